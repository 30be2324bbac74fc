/*
 * Gives the user's proxy settings back from the backup record, or clears ours when there is no
 * usable record. RestoreFromRecord reads the live settings and the record, lets ChoosePortEvidence
 * and DecideRestore judge the LAN, and then writes the dial-up entries, the LAN and the
 * notifications in that order. The decision functions touch no settings; they return plans that
 * SetPerConnOptions and WriteRegOps carry out. The record, the crash snapshot and the log-on
 * restore are dropped together, and only once nothing is known to point at us any more.
 */
#include "runner/fastmode/sysproxy_restore.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/registry.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_options.h"
#include "runner/fastmode/sysproxy_record.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace registry = platform::registry;

// Windows runs the values under this key once at the user's next log-on, so a value left here
// after a finished restore would start another one.
const char16_t kRunOnceKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const char16_t kLogonRestoreValue[] = u"Halvenor-restore-sysproxy";

namespace {

// An empty server text is not loopback: it names no proxy at all, and the saved flags are then
// kept as they are.
bool LoopbackOnly(bool has, const std::string& server) {
    return has && !server.empty() && AllServersLoopback(server);
}

RegOp SetDword(const char* name, uint32_t value) {
    return {name, RegAction::setDword, {}, value};
}
RegOp SetString(const char* name, const std::string& value) {
    return {name, RegAction::setString, value, 0};
}
RegOp Remove(const char* name) {
    return {name, RegAction::remove, {}, 0};
}

// A saved entry pointing at a local proxy is never brought back, like the LAN's server.
PerConnOptions EntryToConnOptions(const PerConnOptions& saved) {
    // Every text is written, so none of ours stays behind where the entry had none.
    PerConnOptions out = saved;
    out.hasServer = out.hasBypass = out.hasPac = true;
    // The saved address may belong to a local proxy that no longer runs. The proxy flag goes with
    // it, while the bypass list, the PAC address and the other flags come back as saved.
    if (LoopbackOnly(saved.hasServer, saved.server)) {
        out.flags &= ~kProxyTypeProxy;
        out.server.clear();
    }
    return out;
}

// Our proxy outlived a restore of the values alone (an older runner's crash image): the LAN's own
// options have the proxy on where the values have it off, or name one of our ports.
bool LanStillOurs(const ProxySnapshot& live, const PerConnOptions& lan,
                  const std::vector<int32_t>& ours) {
    if (!(lan.flags & kProxyTypeProxy)) return false;
    // With the values off, the flag alone is enough. With them on, the LAN's own server must be on
    // one of our ports, or a proxy the user has chosen would be overwritten.
    return !(live.hasEnable && live.enable == 1) ||
           (lan.hasServer && IsOurServerAnyPort(lan.server, ours));
}

}  // namespace

const char* RestoreKindName(RestoreKind kind) {
    switch (kind) {
        case RestoreKind::restored:
            return "restored";
        case RestoreKind::cleared:
            return "cleared";
        case RestoreKind::skip_foreign:
            return "skip_foreign";
        case RestoreKind::skip_no_proxy:
            return "skip_no_proxy";
    }
    return "";
}

const char* PortSourceName(PortSource source) {
    switch (source) {
        case PortSource::none:
            return "none";
        case PortSource::backup:
            return "backup";
        case PortSource::hint:
            return "hint";
        case PortSource::hint_extra:
            return "hint_extra";
    }
    return "";
}

// Looks for proof that the live LAN proxy is ours: the record's port first, then the hints in the
// caller's order. The first match wins and its source is reported along with it.
PortEvidence ChoosePortEvidence(const ProxySnapshot& live, const RestoreInputs& inputs) {
    const bool valid = inputs.backupState == BackupState::valid;
    PortEvidence evidence;
    // Only a port to report while `found` is false: the first hint, else the record's, else 0.
    // RestoreFromRecord does not act on it.
    evidence.port = !inputs.hintPorts.empty() ? inputs.hintPorts.front()
                    : valid                   ? inputs.backupPort
                                              : 0;
    if (!live.hasEnable || live.enable != 1) return evidence;
    if (valid && live.hasServer && IsOurServer(live.server, inputs.backupPort)) {
        return {true, inputs.backupPort, PortSource::backup};
    }
    for (size_t i = 0; i < inputs.hintPorts.size(); ++i) {
        // Without any backup only the caller's own port counts, and only when it ran it.
        if (inputs.backupState == BackupState::absent &&
            (i > 0 || inputs.trust == RestoreTrust::evidence)) {
            // With no backup and live trust the first hint is tried and the second ends the loop;
            // with evidence trust not even the first is tried. A backup that exists but is
            // unusable does not limit the hints.
            break;
        }
        if (live.hasServer && IsOurServer(live.server, inputs.hintPorts[i])) {
            return {true, inputs.hintPorts[i], i == 0 ? PortSource::hint : PortSource::hint_extra};
        }
    }
    return evidence;
}

PerConnOptions BackupToConnOptions(const ProxySnapshot& backup) {
    PerConnOptions options;
    const bool loopbackOnly = LoopbackOnly(backup.hasServer, backup.server);
    uint32_t flags = 0;
    // Flags saved from the connection itself win, since they also hold what the values cannot
    // show, such as automatic detection. Without them the flags are rebuilt from the values.
    if (backup.hasConnFlags) {
        flags = backup.connFlags;
    } else {
        if (backup.hasEnable && backup.enable == 1) flags |= kProxyTypeProxy;
        // A PAC address comes back with its flag even when the manual proxy was off.
        if (backup.hasPac && !backup.pac.empty()) flags |= kProxyTypeAutoProxyUrl;
    }
    flags |= kProxyTypeDirect;
    // Comes after the flags are put together, so it also takes the proxy flag out of saved ones.
    if (loopbackOnly) flags &= ~kProxyTypeProxy;
    options.flags = flags;
    // Every text is marked as present, even when empty, so that what we wrote is overwritten where
    // the user had nothing.
    options.hasServer = true;
    options.server = backup.hasServer && !loopbackOnly ? backup.server : std::string();
    options.hasBypass = true;
    options.bypass = backup.hasOverride ? backup.override : std::string();
    options.hasPac = true;
    options.autoConfigUrl = backup.hasPac ? backup.pac : std::string();
    return options;
}

// Describes the same saved settings in two forms, the connection's options and the Internet
// Settings values, because the LAN keeps both and restoring one alone can leave our proxy on in
// the other.
RestorePlan RestoredPlan(const ProxySnapshot& saved) {
    RestorePlan plan;
    plan.kind = RestoreKind::restored;
    plan.writeConnections = true;
    plan.notify = true;
    plan.connOptions = BackupToConnOptions(saved);
    for (const SavedEntry& entry : saved.entries) {
        plan.entryOptions.push_back({entry.name, EntryToConnOptions(entry.options)});
    }
    const bool loopbackOnly = LoopbackOnly(saved.hasServer, saved.server);
    // A value the user did not have is removed and not written as 0 or empty. A loopback server
    // turns the proxy off even if the record says ProxyEnable was 1, and its address is removed
    // below.
    plan.regOps.push_back(loopbackOnly      ? SetDword("ProxyEnable", 0)
                          : saved.hasEnable ? SetDword("ProxyEnable", saved.enable)
                                            : Remove("ProxyEnable"));
    plan.regOps.push_back(saved.hasServer && !loopbackOnly ? SetString("ProxyServer", saved.server)
                                                           : Remove("ProxyServer"));
    plan.regOps.push_back(saved.hasOverride ? SetString("ProxyOverride", saved.override)
                                            : Remove("ProxyOverride"));
    plan.regOps.push_back(saved.hasPac ? SetString("AutoConfigURL", saved.pac)
                                       : Remove("AutoConfigURL"));
    return plan;
}

// Acts only when the live values have the proxy on and the server is on `port`. With it off the
// plan goes back as constructed, and with another server it becomes skip_foreign; neither asks for
// a write.
RestorePlan DecideRestore(const ProxySnapshot& backup, bool haveBackup, const ProxySnapshot& live,
                          int32_t port) {
    RestorePlan plan;
    if (!live.hasEnable || live.enable != 1) return plan;
    if (!live.hasServer || !IsOurServer(live.server, port)) {
        plan.kind = RestoreKind::skip_foreign;
        return plan;
    }
    if (haveBackup) return RestoredPlan(backup);
    plan.kind = RestoreKind::cleared;
    plan.writeConnections = true;
    plan.notify = true;
    plan.connOptions.flags = kProxyTypeDirect;
    plan.connOptions.hasServer = true;
    // There is nothing saved to give back, so only the switch and the server go; ProxyOverride and
    // AutoConfigURL are left as they are.
    plan.regOps = {SetDword("ProxyEnable", 0), Remove("ProxyServer")};
    return plan;
}

bool WriteRegOps(const std::vector<RegOp>& ops, std::string& detail) {
    if (ops.empty()) return true;
    registry::Key key;
    if (!OpenInternetSettings(registry::kSetValue, key, detail)) return false;
    bool ok = true;
    for (const RegOp& op : ops) {
        const std::u16string name = Utf8ToWide(op.name);
        uint32_t error = 0;
        switch (op.action) {
            case RegAction::setDword: {
                // The registry keeps a REG_DWORD in little-endian order, so 1 is stored as 01 00
                // 00 00.
                const uint8_t bytes[4] = {uint8_t(op.dword), uint8_t(op.dword >> 8),
                                          uint8_t(op.dword >> 16), uint8_t(op.dword >> 24)};
                error = key.Set(name.c_str(), registry::kTypeDword, bytes, 4);
                break;
            }
            case RegAction::setString: {
                const std::u16string text = Utf8ToWide(op.text);
                // The size is in bytes and includes the terminator: a text of two UTF-16 units
                // gives (2 + 1) * 2 = 6.
                error = key.Set(name.c_str(), registry::kTypeString,
                                reinterpret_cast<const uint8_t*>(text.c_str()),
                                static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t)));
                break;
            }
            case RegAction::remove:
                error = key.Delete(name.c_str());
                // A value that is already gone is what the removal wanted, so it is no failure.
                if (error == platform::errors::kFileNotFound) error = 0;
                break;
        }
        if (error != 0) {
            AppendNote(detail, "reg_write", error);
            ok = false;
            // The remaining values are still written: one failure makes the result false but does
            // not hold back the rest.
            continue;
        }
        SysproxyStep("reg_write");
    }
    return ok;
}

// Picks out a record whose port is not among our own ports and which the live server does not use
// either. RestoreFromRecord has already deleted the record when it asks; the answer only chooses
// the note.
bool IsLegacyBackupStale(const ProxySnapshot& live, const RestoreInputs& inputs, RestoreKind kind,
                         const std::vector<int32_t>& ownPorts) {
    const bool ownPort =
        std::find(ownPorts.begin(), ownPorts.end(), inputs.backupPort) != ownPorts.end();
    return inputs.trust == RestoreTrust::evidence && inputs.backupState == BackupState::valid &&
           !ownPort && (kind == RestoreKind::skip_foreign || kind == RestoreKind::skip_no_proxy) &&
           (!live.hasServer || !IsOurServer(live.server, inputs.backupPort));
}

void DisarmLogonRestore() {
    registry::Key key;
    if (key.Create(registry::Hive::currentUser, kRunOnceKey, registry::kSetValue) != 0) return;
    // The step is reported only when a value was really deleted; a missing value passes silently.
    if (key.Delete(kLogonRestoreValue) == 0) SysproxyStep("logon_disarm");
}

ProxyOpResult RestoreSystemProxy(const std::vector<int32_t>& ports, RestoreTrust trust) {
    return RestoreFromRecord(ports, trust, {});
}

ProxyOpResult RestoreFromRecord(const std::vector<int32_t>& ports, RestoreTrust trust,
                                const RestoreForce& force) {
    std::string detail;
    ProxySnapshot live;
    // Without the live settings nothing can be proved ours, so nothing is written and the record
    // stays.
    if (!ReadProxySnapshot(live, detail)) return {false, "internal", detail};

    ProxySnapshot record;
    RestoreInputs inputs;
    inputs.backupState = ReadBackupFile(record, inputs.backupPort, detail);
    inputs.hintPorts = ports;
    inputs.trust = trust;
    const bool valid = inputs.backupState == BackupState::valid;

    const PortEvidence evidence = ChoosePortEvidence(live, inputs);
    AppendText(detail, "port=" + std::to_string(evidence.port) +
                           " port_src=" + PortSourceName(evidence.source) +
                           (trust == RestoreTrust::live ? " trust=live" : " trust=evidence"));
    if (valid && inputs.backupPort != evidence.port) {
        AppendText(detail, "backup_port=" + std::to_string(inputs.backupPort));
    }
    // The port to report may be a mere fallback, so DecideRestore gets it only when the live
    // server matched it.
    const int32_t port = evidence.found ? evidence.port : 0;
    const RestorePlan plan = DecideRestore(record, valid, live, port);
    AppendText(detail, std::string("own=") + LiveProxyOwnerName(ClassifyLiveProxy(live, port)));

    // What is ours to give back: the ports offered and the record's. Anything on another of our
    // ports keeps the record for a later restore that is offered it.
    std::vector<int32_t> ours = ports;
    if (valid) ours.push_back(inputs.backupPort);
    // With 5001 offered, 5002 in the record and 5003 another of our ports, an entry on 5002 is
    // restored, while one on 5003 is left alone and only keeps the record from being deleted.
    std::vector<int32_t> anyOurs = ours;
    for (int32_t own : OwnProxyPorts()) anyOurs.push_back(own);
    const RestorePlan saved = RestoredPlan(record);
    std::vector<SavedEntry> entries;
    std::vector<std::string> unread;
    const PhoneBookRead book = ReadEntryOptions(entries, detail, &unread);
    PerConnOptions lan;
    const bool lanRead = ReadLanOptions(lan, detail);

    // The LAN: as the live values prove it ours; or, with a record, when an apply just touched
    // it, or its own options outlived a restore of the values alone.
    const RestorePlan* lanPlan = nullptr;
    if (plan.kind == RestoreKind::restored || plan.kind == RestoreKind::cleared) {
        lanPlan = &plan;
    } else if (valid && (force.lan || (lanRead && LanStillOurs(live, lan, ours)))) {
        // The address also serves as a mark: the code below compares `lanPlan` with `&saved` and
        // `&plan` to tell which of them was used.
        lanPlan = &saved;
    }

    // The entries first: a restore cut short leaves the LAN still pointing at us, so the next
    // one finds it.
    bool ok = true;
    // Set when a connection is still on one of our ports or could not be written; it keeps the
    // record without making the result a failure by itself.
    bool left = false;
    bool wrote = false;
    for (const SavedEntry& entry : entries) {
        auto own = std::find_if(saved.entryOptions.begin(), saved.entryOptions.end(),
                                [&](const SavedEntry& item) { return item.name == entry.name; });
        // Force works only for an entry the record holds. Any other is written only if it points
        // at us, since there would be nothing to put in place of its settings.
        const bool forced = own != saved.entryOptions.end() &&
                            std::find(force.entries.begin(), force.entries.end(), entry.name) !=
                                force.entries.end();
        if (!forced && !EntryIsOurs(entry.options, ours)) {
            left = left || EntryIsOurs(entry.options, anyOurs);
            continue;
        }
        // One the record never saw (a record lost, or an older runner's) goes direct.
        PerConnOptions direct;
        // Marked as present with an empty text, so that our address is cleared from the entry too.
        direct.hasServer = true;
        const std::u16string name = Utf8ToWide(entry.name);
        uint32_t error = 0;
        // Set before the attempt, so programs are told to look again even if the write fails.
        wrote = true;
        if (!SetPerConnOptions(&name, own == saved.entryOptions.end() ? direct : own->options,
                               error)) {
            AppendNote(detail, "ras_apply", error);
            AppendText(detail, EntryFact(entry.name));
            ok = false;
            left = true;
            continue;
        }
        SysproxyStep("ras_apply");
        if (!lanPlan) AppendText(detail, "stray_entry=restored");
    }
    if (lanPlan) {
        wrote = true;
        uint32_t error = 0;
        bool lanOk = true;
        if (SetPerConnOptions(nullptr, lanPlan->connOptions, error)) {
            SysproxyStep("lan_apply");
        } else {
            AppendNote(detail, "lan_apply", error);
            lanOk = false;
        }
        // Written even if the options failed, so that as much as possible comes back. Coming
        // second, the values have the last word, and one the user never had ends up removed.
        if (!WriteRegOps(lanPlan->regOps, detail)) lanOk = false;
        if (lanOk && lanPlan == &saved && !force.lan) AppendText(detail, "lan_options=restored");
        ok = ok && lanOk;
        left = left || !lanOk;
    } else {
        // The LAN was not written, so if its values still point at any of our ports the record has
        // to wait for a later restore.
        left = left || LanIsOurs(live, anyOurs);
    }
    if (wrote) {
        // Sent once, after all entries and the LAN, so that programs read the finished settings. A
        // failure here is noted in the detail and does not change the result.
        NotifyProxyChanged(detail);
        NotifyRefresh(detail);
    }

    // An entry the record holds that could not be read may still be on our port: the record
    // stays for it.
    const bool savedUnread = valid && SavedEntryUnread(book, unread, record.entries);
    if (savedUnread) AppendText(detail, "entries_unread=" + std::to_string(unread.size()));
    const bool done = ok && !left && !savedUnread;
    const bool skipped = !lanPlan || lanPlan != &plan;
    // A valid record is spent once nothing needs it, even if this call wrote nothing. Without one,
    // the clean-up follows only when the plan cleared the LAN.
    if (done && (valid || !skipped)) {
        DeleteBackupFile();
        DisarmCrashSnapshot();
        DisarmLogonRestore();
        // The LAN was not written here, so the detail says why the record went all the same.
        if (valid && skipped && lanPlan != &saved) {
            if (IsLegacyBackupStale(live, inputs, plan.kind, OwnProxyPorts())) {
                AppendText(detail, "legacy_backup_stale=deleted backup_port=" +
                                       std::to_string(inputs.backupPort));
            } else {
                AppendText(detail, "backup=spent");
            }
        }
    } else if (valid) {
        AppendText(detail, "backup=kept");
    }
    // Describes the LAN only: entries may have been restored while the code is still skip_foreign
    // or skip_no_proxy.
    const char* code =
        lanPlan == &saved ? RestoreKindName(RestoreKind::restored) : RestoreKindName(plan.kind);
    // `ok` covers the writes that were tried. A connection left on another of our ports still
    // gives success, with backup=kept in the detail when there is a valid record.
    return {ok, ok ? code : "restore_failed", detail};
}

bool HasRestoreSysproxySwitch(const std::vector<std::string>& arguments) {
    // The whole argument must match; the switch with anything added to it is not recognised.
    return std::find(arguments.begin(), arguments.end(), "--restore-sysproxy") != arguments.end();
}

}  // namespace runner::fastmode
