#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/fastmode/sysproxy_types.h"

namespace runner::fastmode {

// The user's proxy settings from before fast mode changed them, with the port it set: the only
// record that survives crashes, log-offs and restarts. A small strict text file, replaced whole.

enum class BackupState { absent = 0, unusable = 1, valid = 2 };

inline constexpr uint64_t kBackupMaxBytes = 262144;

// <local app data>/Halvenor/sysproxy-backup.txt; empty when there is no local app data folder.
std::u16string BackupFilePath();

std::string EscapeBackupValue(std::string_view text);
bool UnescapeBackupValue(std::string_view text, std::string& out);
// The dial-up entries' own options follow the LAN's values under "ras" keys, which older readers
// pass over.
std::string EncodeBackup(const ProxySnapshot& snapshot, int32_t port);
// Strict: anything damaged rejects the whole text. The outputs are written only on success.
bool DecodeBackup(std::string_view text, ProxySnapshot& snapshot, int32_t& port);

bool WriteBackupFile(const ProxySnapshot& snapshot, int32_t port, std::string& detail);
BackupState ReadBackupFile(ProxySnapshot& snapshot, int32_t& port, std::string& detail);
void DeleteBackupFile();

}  // namespace runner::fastmode
