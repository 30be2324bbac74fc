#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/fastmode/sysproxy_types.h"

namespace runner::fastmode {

// Writing per-connection proxy options to the LAN and every dial-up or VPN entry, and telling
// running programs. Only the LAN's failure is an error; the rest are notes in `detail`.

// `connection` null for the LAN.
bool SetPerConnOptions(const std::u16string* connection, const PerConnOptions& options,
                       uint32_t& error);
// The LAN, then every entry with the same options; false only when the LAN failed.
bool ApplyPerConnOptions(const PerConnOptions& options, std::string& detail);
// Each entry with its own saved options (an unsaved one with `options`), then the LAN with
// `options`: a restore cut short leaves the LAN still pointing at us, so the next restore finds
// it. False only when the LAN failed.
bool RestorePerConnOptions(const PerConnOptions& options, const std::vector<SavedEntry>& saved,
                           std::string& detail);
// Entries still pointing at one of `ports` go back to their saved options, or to none; false
// when one of them could not be set.
bool RestoreStrayEntries(const std::vector<SavedEntry>& saved, const std::vector<int32_t>& ports,
                         std::string& detail);
void ApplyToRasEntries(const PerConnOptions& options, const std::vector<SavedEntry>& saved,
                       std::string& detail);
// The phone book's entry names; empty when there is no phone-book library.
std::vector<std::u16string> RasEntryNames(std::string& detail);
// Each entry's own options, as they are now.
std::vector<SavedEntry> ReadEntryOptions(std::string& detail);
// The LAN's own options, which WinINet keeps apart from the Internet Settings values; a text the
// LAN does not have is absent.
bool ReadLanOptions(PerConnOptions& out, std::string& detail);

bool NotifyProxyChanged(std::string& detail);
bool NotifyRefresh(std::string& detail);

}  // namespace runner::fastmode
