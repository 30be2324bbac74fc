#include "runner/fastmode/sysproxy_restore.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/registry.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_options.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace registry = platform::registry;

const char16_t kRunOnceKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const char16_t kLogonRestoreValue[] = u"Halvenor-restore-sysproxy";

namespace {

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
    if (LoopbackOnly(saved.hasServer, saved.server)) {
        out.flags &= ~kProxyTypeProxy;
        out.server.clear();
    }
    return out;
}

std::string TextOf(bool has, const std::string& text) {
    return has ? text : std::string();
}

// The values are already as a restore of the backup writes them: a crash image put them back,
// or a restore was ended before it could delete the backup.
bool ValuesAreBack(const ProxySnapshot& live, const std::vector<RegOp>& ops) {
    for (const RegOp& op : ops) {
        if (op.name == "ProxyEnable") {
            const bool match = op.action == RegAction::setDword
                                   ? live.hasEnable && live.enable == op.dword
                                   : !live.hasEnable;
            if (!match) return false;
            continue;
        }
        const bool& has = op.name == "ProxyServer"     ? live.hasServer
                          : op.name == "ProxyOverride" ? live.hasOverride
                                                       : live.hasPac;
        const std::string& text = op.name == "ProxyServer"     ? live.server
                                  : op.name == "ProxyOverride" ? live.override
                                                               : live.pac;
        const bool match = op.action == RegAction::setString ? has && text == op.text : !has;
        if (!match) return false;
    }
    return true;
}

// A missing text and an empty one alike, as programs read them; a restore always adds the
// direct flag, so it does not count either.
bool SameOptions(const PerConnOptions& a, const PerConnOptions& b) {
    return (a.flags | kProxyTypeDirect) == (b.flags | kProxyTypeDirect) &&
           TextOf(a.hasServer, a.server) == TextOf(b.hasServer, b.server) &&
           TextOf(a.hasBypass, a.bypass) == TextOf(b.hasBypass, b.bypass) &&
           TextOf(a.hasPac, a.autoConfigUrl) == TextOf(b.hasPac, b.autoConfigUrl);
}

// Our proxy outlived a restore of the values alone (an older runner's crash image): the LAN's own
// options have the proxy on where the values have it off, or name one of our ports.
bool LanStillOurs(const ProxySnapshot& live, const PerConnOptions& lan,
                  const std::vector<int32_t>& ours) {
    if (!(lan.flags & kProxyTypeProxy)) return false;
    return !(live.hasEnable && live.enable == 1) ||
           (lan.hasServer && IsOurServerAnyPort(lan.server, ours));
}

// Conditions of a row of the repair's table.
enum class Need : uint8_t { any, yes, no };

bool Meets(Need need, bool fact) {
    return need == Need::any || (need == Need::yes) == fact;
}

struct RepairRow {
    Need valuesOurs, backupValid, entriesRead, valuesAsBackup, lanOurs, lanAsBackup, legacyStale;
    RepairAction action;
};

constexpr Need Y = Need::yes, N = Need::no, _ = Need::any;

// Read top to bottom; the first row that fits decides. Clean-up after any row still needs every
// write to have taken and every entry to be back.
constexpr RepairRow kRepairTable[] = {
    // values  backup  entries values  LAN     LAN     legacy
    // ours    valid   read    as bkp  ours    as bkp  stale
    {Y, _, _, _, _, _, _, RepairAction::restore},      // the live values are ours: the plan
    {N, _, N, _, _, _, _, RepairAction::keep},         // an unread phone book is never "none"
    {N, Y, Y, Y, Y, _, _, RepairAction::finish},       // values back, the LAN's options still ours
    {N, Y, Y, Y, N, Y, _, RepairAction::spent},        // everything back
    {N, _, _, _, _, _, Y, RepairAction::legacyStale},  // an old port nothing points at
    {_, _, _, _, _, _, _, RepairAction::keep},         // not ours, or not all back: wait
};

}  // namespace

const char* RepairActionName(RepairAction action) {
    switch (action) {
        case RepairAction::restore:
            return "restore";
        case RepairAction::finish:
            return "finish";
        case RepairAction::spent:
            return "spent";
        case RepairAction::legacyStale:
            return "legacy_stale";
        case RepairAction::keep:
            return "keep";
    }
    return "";
}

RepairAction DecideRepair(const RepairFacts& facts) {
    const bool valuesOurs =
        facts.values == RestoreKind::restored || facts.values == RestoreKind::cleared;
    for (const RepairRow& row : kRepairTable) {
        if (Meets(row.valuesOurs, valuesOurs) && Meets(row.backupValid, facts.backupValid) &&
            Meets(row.entriesRead, facts.entriesRead) &&
            Meets(row.valuesAsBackup, facts.valuesAsBackup) && Meets(row.lanOurs, facts.lanOurs) &&
            Meets(row.lanAsBackup, facts.lanAsBackup) &&
            Meets(row.legacyStale, facts.legacyStale)) {
            return row.action;
        }
    }
    return RepairAction::keep;
}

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

PortEvidence ChoosePortEvidence(const ProxySnapshot& live, const RestoreInputs& inputs) {
    const bool valid = inputs.backupState == BackupState::valid;
    PortEvidence evidence;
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
    if (backup.hasConnFlags) {
        flags = backup.connFlags;
    } else {
        if (backup.hasEnable && backup.enable == 1) flags |= kProxyTypeProxy;
        // A PAC address comes back with its flag even when the manual proxy was off.
        if (backup.hasPac && !backup.pac.empty()) flags |= kProxyTypeAutoProxyUrl;
    }
    flags |= kProxyTypeDirect;
    if (loopbackOnly) flags &= ~kProxyTypeProxy;
    options.flags = flags;
    options.hasServer = true;
    options.server = backup.hasServer && !loopbackOnly ? backup.server : std::string();
    options.hasBypass = true;
    options.bypass = backup.hasOverride ? backup.override : std::string();
    options.hasPac = true;
    options.autoConfigUrl = backup.hasPac ? backup.pac : std::string();
    return options;
}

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
                const uint8_t bytes[4] = {uint8_t(op.dword), uint8_t(op.dword >> 8),
                                          uint8_t(op.dword >> 16), uint8_t(op.dword >> 24)};
                error = key.Set(name.c_str(), registry::kTypeDword, bytes, 4);
                break;
            }
            case RegAction::setString: {
                const std::u16string text = Utf8ToWide(op.text);
                error = key.Set(name.c_str(), registry::kTypeString,
                                reinterpret_cast<const uint8_t*>(text.c_str()),
                                static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t)));
                break;
            }
            case RegAction::remove:
                error = key.Delete(name.c_str());
                if (error == platform::errors::kFileNotFound) error = 0;
                break;
        }
        if (error != 0) {
            AppendNote(detail, "reg_write", error);
            ok = false;
            continue;
        }
        SysproxyStep("reg_write");
    }
    return ok;
}

bool CarryOutRestorePlan(const RestorePlan& plan, const std::vector<int32_t>& ports,
                         std::string& detail, bool* entriesBack) {
    bool ok = true;
    if (entriesBack) *entriesBack = true;
    if (plan.writeConnections) {
        // The entries first: a restore cut short leaves the LAN still pointing at us, so the
        // next one finds it.
        std::vector<SavedEntry> live;
        std::vector<std::string> unread;
        const PhoneBookRead read = ReadEntryOptions(live, detail, &unread);
        const bool back =
            RestoreEntriesStillOurs(live, plan.entryOptions, plan.connOptions, ports, detail);
        // An entry that could not be read matters only where it was saved: no other was changed.
        if (entriesBack) *entriesBack = !SavedEntryUnread(read, unread, plan.entryOptions) && back;
        uint32_t error = 0;
        if (SetPerConnOptions(nullptr, plan.connOptions, error)) {
            SysproxyStep("lan_apply");
        } else {
            AppendNote(detail, "lan_apply", error);
            ok = false;
        }
    }
    if (!WriteRegOps(plan.regOps, detail)) ok = false;
    if (plan.notify) {
        NotifyProxyChanged(detail);
        NotifyRefresh(detail);
    }
    return ok;
}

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
    if (key.Delete(kLogonRestoreValue) == 0) SysproxyStep("logon_disarm");
}

ProxyOpResult RestoreSystemProxy(const std::vector<int32_t>& ports, RestoreTrust trust) {
    std::string detail;
    ProxySnapshot live;
    if (!ReadProxySnapshot(live, detail)) return {false, "internal", detail};

    ProxySnapshot backup;
    RestoreInputs inputs;
    inputs.backupState = ReadBackupFile(backup, inputs.backupPort, detail);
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
    const int32_t port = evidence.found ? evidence.port : 0;
    const RestorePlan plan = DecideRestore(backup, valid, live, port);
    AppendText(detail, std::string("own=") + LiveProxyOwnerName(ClassifyLiveProxy(live, port)));

    // What is ours: the ports offered and the backup's.
    std::vector<int32_t> ours = ports;
    if (valid) ours.push_back(inputs.backupPort);
    const RestorePlan saved = RestoredPlan(backup);
    std::vector<SavedEntry> entries;
    std::vector<std::string> unread;
    const PhoneBookRead book = ReadEntryOptions(entries, detail, &unread);
    PerConnOptions lan;
    const bool lanRead = ReadLanOptions(lan, detail);

    RepairFacts facts;
    facts.values = plan.kind;
    facts.backupValid = valid;
    // Without entries saved, none was ours to change. Entries that can be read are repaired
    // however many others cannot: one broken entry must not keep the rest on a dead port.
    facts.entriesRead = book == PhoneBookRead::read || book == PhoneBookRead::partly || !valid ||
                        backup.entries.empty();
    const bool savedUnread = valid && SavedEntryUnread(book, unread, backup.entries);
    facts.valuesAsBackup = valid && ValuesAreBack(live, saved.regOps);
    facts.lanOurs = lanRead && LanStillOurs(live, lan, ours);
    facts.lanAsBackup = lanRead && valid && SameOptions(lan, saved.connOptions);
    facts.legacyStale = IsLegacyBackupStale(live, inputs, plan.kind, OwnProxyPorts());
    const RepairAction action = DecideRepair(facts);

    bool ok = true;
    bool entriesBack = facts.entriesRead;
    if (action == RepairAction::restore || action == RepairAction::finish) {
        bool back = false;
        ok =
            CarryOutRestorePlan(action == RepairAction::finish ? saved : plan, ours, detail, &back);
        entriesBack = entriesBack && back;
        if (action == RepairAction::finish && ok) AppendText(detail, "lan_options=restored");
    } else if (facts.entriesRead) {
        // The values are not ours; entries a crash image or an ended restore left on our port go
        // back all the same.
        PerConnOptions none;
        none.flags = kProxyTypeDirect;
        none.hasServer = true;
        entriesBack = RestoreEntriesStillOurs(entries, saved.entryOptions, none, ours, detail,
                                              "stray_entry=restored");
    }
    if (savedUnread) {
        // Only these hold the backup now: it stays until they can be read and are back.
        entriesBack = false;
        AppendText(detail, "entries_unread=" + std::to_string(unread.size()));
    }
    if (action == RepairAction::spent) AppendText(detail, "backup=spent");
    const bool done = action == RepairAction::restore || action == RepairAction::finish ||
                      action == RepairAction::spent;
    if (ok && done && entriesBack) {
        DeleteBackupFile();
        DisarmCrashSnapshot();
        DisarmLogonRestore();
    } else if (done || (action == RepairAction::legacyStale && !entriesBack)) {
        // Until every entry was read and is back, the backup and both safety nets stay.
        AppendText(detail, "backup=kept");
    } else if (action == RepairAction::legacyStale) {
        DeleteBackupFile();
        AppendText(detail,
                   "legacy_backup_stale=deleted backup_port=" + std::to_string(inputs.backupPort));
    }
    const char* code = action == RepairAction::finish ? RestoreKindName(RestoreKind::restored)
                                                      : RestoreKindName(plan.kind);
    return {ok, ok ? code : "restore_failed", detail};
}

bool HasRestoreSysproxySwitch(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--restore-sysproxy") != arguments.end();
}

}  // namespace runner::fastmode
