#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/fastmode/sysproxy_options.h"
#include "runner/fastmode/sysproxy_types.h"

namespace runner::fastmode {

// The one record of what the user had in their proxy settings, per connection: the LAN (the
// Internet Settings values and its flags) and every dial-up or VPN entry, each holding the latest
// value someone other than us set. It is the backup file's content. It is on disk before anything
// points a connection at us, and the rollback, every restore, the crash image and the log-on
// restore all give back what it holds.

// The live settings as one read gives them.
struct LiveProxy {
    ProxySnapshot values;  // the LAN's values and flags; `entries` unused
    std::vector<SavedEntry> entries;
    std::vector<std::string> unread;  // entries listed whose options could not be read
    PhoneBookRead book = PhoneBookRead::read;
};

bool ReadLiveProxy(LiveProxy& out, std::string& detail);

// Whether the LAN's values point at one of `ports`.
bool LanIsOurs(const ProxySnapshot& values, const std::vector<int32_t>& ports);

// The record after `live` was read (`had`: the record so far, null when there is none): a
// connection that does not point at one of `ours` is recorded as it is now, since someone else
// set it, save a server on our port or our own bypass list (`ourBypass`) still in it, which a
// program that changed one value left as we wrote them: those keep what the record had. One
// that points at us keeps what the record has for it, or is recorded as it is when the record has
// nothing (a restore never gives back a local server). What the read did not give stays as it
// was; only an entry that a complete listing of the phone book no longer names goes.
ProxySnapshot MergeRecord(const ProxySnapshot* had, const LiveProxy& live,
                          const std::vector<int32_t>& ours, const std::string& ourBypass);

// The server text of the first connection (the LAN, then each dial-up entry that can be read)
// that still points at one of our ports or the record's; empty when none does.
std::string ConnectionLeftOnUs();

}  // namespace runner::fastmode
