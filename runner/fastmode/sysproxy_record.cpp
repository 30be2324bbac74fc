#include "runner/fastmode/sysproxy_record.h"

#include <algorithm>

#include "runner/fastmode/core_config.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_snapshot.h"

namespace runner::fastmode {

namespace {

// The LAN's proxy flag on where the values have the proxy off: left by a restore of the values
// alone (an older runner's crash image), or by a "proxy off" that wrote the value alone. The
// values say the proxy was off; the other bits (automatic detection, PAC) are still the user's.
ProxySnapshot WithoutOurStaleFlag(ProxySnapshot values) {
    if (values.hasConnFlags && (values.connFlags & kProxyTypeProxy) &&
        !(values.hasEnable && values.enable == 1)) {
        values.connFlags &= ~kProxyTypeProxy;
    }
    values.entries.clear();
    return values;
}

bool Listed(const LiveProxy& live, const std::string& name) {
    auto named = [&](const SavedEntry& entry) { return entry.name == name; };
    return std::any_of(live.entries.begin(), live.entries.end(), named) ||
           std::find(live.unread.begin(), live.unread.end(), name) != live.unread.end();
}

}  // namespace

bool ReadLiveProxy(LiveProxy& out, std::string& detail) {
    if (!ReadProxySnapshot(out.values, detail)) return false;
    out.book = ReadEntryOptions(out.entries, detail, &out.unread);
    return true;
}

bool LanIsOurs(const ProxySnapshot& values, const std::vector<int32_t>& ports) {
    return values.hasEnable && values.enable == 1 && values.hasServer &&
           IsOurServerAnyPort(values.server, ports);
}

ProxySnapshot MergeRecord(const ProxySnapshot* had, const LiveProxy& live,
                          const std::vector<int32_t>& ours, const std::string& ourBypass) {
    ProxySnapshot record;
    if (!had || !LanIsOurs(live.values, ours)) {
        record = WithoutOurStaleFlag(live.values);
        if (had && record.hasServer && IsOurServerAnyPort(record.server, ours)) {
            record.hasServer = had->hasServer;
            record.server = had->server;
        }
        if (had && record.hasOverride && record.override == ourBypass) {
            record.hasOverride = had->hasOverride;
            record.override = had->override;
        }
    } else {
        record = *had;
        record.entries.clear();
    }
    // A failed read lists nothing, and an unread entry says nothing: only a complete listing
    // tells an entry is gone.
    const bool listed = live.book == PhoneBookRead::read || live.book == PhoneBookRead::partly;
    if (had) {
        for (const SavedEntry& entry : had->entries) {
            if (!listed || Listed(live, entry.name)) record.entries.push_back(entry);
        }
    }
    for (const SavedEntry& entry : live.entries) {
        auto kept = std::find_if(record.entries.begin(), record.entries.end(),
                                 [&](const SavedEntry& item) { return item.name == entry.name; });
        if (kept == record.entries.end()) {
            record.entries.push_back(entry);
        } else if (!EntryIsOurs(entry.options, ours)) {
            const PerConnOptions before = kept->options;
            kept->options = entry.options;
            PerConnOptions& now = kept->options;
            if (now.hasServer && IsOurServerAnyPort(now.server, ours)) {
                now.hasServer = before.hasServer;
                now.server = before.server;
            }
            if (now.hasBypass && now.bypass == ourBypass) {
                now.hasBypass = before.hasBypass;
                now.bypass = before.bypass;
            }
        }
    }
    return record;
}

std::string ConnectionLeftOnUs() {
    std::string detail;
    LiveProxy live;
    if (!ReadLiveProxy(live, detail)) return {};
    std::vector<int32_t> ours = OwnProxyPorts();
    ProxySnapshot record;
    int32_t port = 0;
    if (ReadBackupFile(record, port, detail) == BackupState::valid) ours.push_back(port);
    if (LanIsOurs(live.values, ours)) return live.values.server;
    for (const SavedEntry& entry : live.entries) {
        if (EntryIsOurs(entry.options, ours)) return entry.options.server;
    }
    return {};
}

}  // namespace runner::fastmode
