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
// The LAN, then each of `entries` (the ones read before) with the same options; false when the
// LAN or an entry failed. The name of an entry that failed goes to `failedEntry` when given: a
// connection left direct must not pass for one on our proxy. The entries set go to `written`.
bool ApplyPerConnOptions(const PerConnOptions& options, const std::vector<SavedEntry>& entries,
                         std::string& detail, std::string* failedEntry = nullptr,
                         std::vector<std::string>* written = nullptr);
// The first of `names` that can be read and does not point at `port`; empty when none.
std::string EntryNotOurs(const std::vector<std::string>& names, int32_t port);
// `name` as one space-free fact "entry=..." for a detail, its bytes outside [A-Za-z0-9._-]
// percent-encoded.
std::string EntryFact(const std::string& name);

// What came of reading the phone book. A failed read is never "no entries"; `partly`: the names
// were read, but some entry's own options could not be.
enum class PhoneBookRead { read, noLibrary, failed, partly };

// The phone book's entry names. `noLibrary` (no entries) on a system without remote access.
PhoneBookRead RasEntryNames(std::vector<std::u16string>& names, std::string& detail);
// Each entry's own options, as they are now; the names of entries that could not be read go to
// `unread` when given, and the phone book's names as read to `names`.
PhoneBookRead ReadEntryOptions(std::vector<SavedEntry>& entries, std::string& detail,
                               std::vector<std::string>* unread = nullptr,
                               std::vector<std::u16string>* names = nullptr);
// Whether an entry `saved` holds could not be read: it may still point at us, so what it needs
// to come back must be kept. Without a phone book read every saved entry counts.
bool SavedEntryUnread(PhoneBookRead read, const std::vector<std::string>& unread,
                      const std::vector<SavedEntry>& saved);
// Whether the entry's options point at one of `ports`.
bool EntryIsOurs(const PerConnOptions& options, const std::vector<int32_t>& ports);
// The LAN's own options, which WinINet keeps apart from the Internet Settings values; a text the
// LAN does not have is absent.
bool ReadLanOptions(PerConnOptions& out, std::string& detail);

bool NotifyProxyChanged(std::string& detail);
bool NotifyRefresh(std::string& detail);

}  // namespace runner::fastmode
