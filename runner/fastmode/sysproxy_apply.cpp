#include "runner/fastmode/sysproxy_apply.h"

#include <algorithm>
#include <optional>

#include "platform/errors.h"
#include "platform/registry.h"
#include "runner/env_util.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_guard.h"
#include "runner/fastmode/sysproxy_options.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace registry = platform::registry;

namespace {

// Back to the settings read before anything changed, dial-up entries included. A backup this
// apply wrote, and the safety nets it armed, go once they are back: nothing of ours is left to
// restore. Its notes join the others; the "rollback=" note is left to the caller, to come last.
const char* RollBack(const ProxySnapshot& before, int32_t port, bool wroteBackup, bool armed,
                     std::string& detail) {
    const bool ok = CarryOutRestorePlan(RestoredPlan(before), {port}, detail);
    if (ok && wroteBackup) DeleteBackupFile();
    if (ok && armed) {
        DisarmCrashSnapshot();
        DisarmLogonRestore();
    }
    return ok ? "rollback=restored" : "rollback=restore_failed";
}

// The LAN's proxy flag on where the values have the proxy off: left by a restore of the values
// alone (an older runner's crash image), or by a "proxy off" that wrote the value alone. The
// values say the proxy was off; the other bits (automatic detection, PAC) are still the user's.
void ForgetOurStaleFlag(ProxySnapshot& before) {
    if (before.hasConnFlags && (before.connFlags & kProxyTypeProxy) &&
        !(before.hasEnable && before.enable == 1)) {
        before.connFlags &= ~kProxyTypeProxy;
    }
}

ProxyOpResult Failed(const char* code, std::string detail) {
    return {false, code, std::move(detail)};
}

bool Named(const std::vector<SavedEntry>& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const SavedEntry& entry) { return entry.name == name; });
}

// The entries an apply without a fresh backup may point at us: those whose own options the backup
// on disk holds, and those already on one of our ports (their own options are not known either
// way). An entry added since the backup was written (or one the phone book did not give then) has
// its options added to the backup first; when that write fails it is left as it is, since a
// restore could not give its options back.
// The backup file as read: its settings, its port, and whether it could be used.
struct BackupOnDisk {
    ProxySnapshot saved;
    int32_t port = 0;
    bool valid = false;
};

BackupOnDisk ReadBackup(std::string& detail) {
    BackupOnDisk backup;
    backup.valid = ReadBackupFile(backup.saved, backup.port, detail) == BackupState::valid;
    return backup;
}

// `backup` follows the file: it holds the added entries once they were written.
std::vector<SavedEntry> EntriesBackedUp(const std::vector<SavedEntry>& live,
                                        const std::vector<int32_t>& ownPorts, BackupOnDisk& backup,
                                        bool& rewritten, std::string& detail) {
    rewritten = false;
    std::vector<SavedEntry> taken, added;
    for (const SavedEntry& entry : live) {
        if ((backup.valid && Named(backup.saved.entries, entry.name)) ||
            EntryIsOurs(entry.options, ownPorts)) {
            taken.push_back(entry);
        } else {
            added.push_back(entry);
        }
    }
    if (added.empty()) return taken;
    if (backup.valid) {
        ProxySnapshot grown = backup.saved;
        grown.entries.insert(grown.entries.end(), added.begin(), added.end());
        if (WriteBackupFile(grown, backup.port, detail)) {
            backup.saved = std::move(grown);
            taken.insert(taken.end(), added.begin(), added.end());
            AppendText(detail, "backup_entries_added=" + std::to_string(added.size()));
            rewritten = true;
            return taken;
        }
    }
    AppendText(detail, "entries_left_unsaved=" + std::to_string(added.size()));
    return taken;
}

}  // namespace

const std::vector<std::string>& DefaultBypassList() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out = {"localhost", "127.*", "10.*"};
        for (int octet = 16; octet <= 31; ++octet)
            out.push_back("172." + std::to_string(octet) + ".*");
        out.push_back("192.168.*");
        return out;
    }();
    return list;
}

std::string MergeBypassList(const std::vector<std::string>& callerBypass) {
    std::vector<std::string> output, seen;
    auto offer = [&](std::string_view piece) {
        const std::string trimmed = TrimBlank(piece);
        if (trimmed.empty()) return;
        const std::string key = AsciiLower(trimmed);
        if (key == "<local>" || std::find(seen.begin(), seen.end(), key) != seen.end()) return;
        seen.push_back(key);
        output.push_back(trimmed);
    };
    for (const std::string& entry : DefaultBypassList()) offer(entry);
    for (const std::string& element : callerBypass) {
        for (const std::string& piece : SplitText(element, ';')) offer(piece);
    }
    std::string joined;
    for (const std::string& piece : output) {
        if (!joined.empty()) joined += ';';
        joined += piece;
    }
    return joined.empty() ? "<local>" : joined + ";<local>";
}

ProxyApplyPlan PlanProxyApply(const ProxySnapshot& before, int32_t port,
                              const std::vector<std::string>& callerBypass, bool haveBackup,
                              const std::vector<int32_t>& ownPorts, bool validBackupOnDisk) {
    ProxyApplyPlan plan;
    if (port < 1 || port > 65535) {
        plan.code = "bad_port";
        return plan;
    }
    plan.ok = true;
    plan.code = "ok";
    // A live proxy on one of our ports (left by a crash) is not the user's: the backup from before
    // stays, but only when there is one to keep.
    const bool leftByUs =
        before.hasServer && !before.server.empty() && IsOurServerAnyPort(before.server, ownPorts);
    plan.needBackup = !haveBackup && !(leftByUs && validBackupOnDisk);
    plan.clearPac.flags = kProxyTypeDirect;
    plan.clearPac.hasPac = true;
    plan.applyProxy.flags = kProxyTypeDirect | kProxyTypeProxy;
    plan.applyProxy.hasServer = true;
    plan.applyProxy.server = OwnServerText(port);
    plan.applyProxy.hasBypass = true;
    plan.applyProxy.bypass = MergeBypassList(callerBypass);
    return plan;
}

std::string LogonRestoreCommand(const std::string& exePath) {
    if (exePath.empty() || exePath.find('"') != std::string::npos) return {};
    return "\"" + exePath + "\" --restore-sysproxy";
}

void ArmLogonRestore(std::string& detail) {
    const std::u16string exe = ExePath();
    if (exe.empty() || exe.size() > 519) {
        AppendNote(detail, "logon_exe_path", platform::errors::Last());
        return;
    }
    const std::u16string command = Utf8ToWide(LogonRestoreCommand(WideToUtf8(exe)));
    if (command.empty()) {
        AppendText(detail, "op=logon_cmd_empty err=0");
        return;
    }
    registry::Key key;
    if (const uint32_t error =
            key.Create(registry::Hive::currentUser, kRunOnceKey, registry::kSetValue)) {
        AppendNote(detail, "logon_open", error);
        return;
    }
    const uint32_t error = key.Set(kLogonRestoreValue, registry::kTypeString,
                                   reinterpret_cast<const uint8_t*>(command.c_str()),
                                   static_cast<uint32_t>((command.size() + 1) * sizeof(char16_t)));
    if (error != 0) {
        AppendNote(detail, "logon_set", error);
        return;
    }
    SysproxyStep("logon_arm");
    AppendText(detail, "logon_restore=armed");
}

ProxyOpResult ApplySystemProxy(int32_t port, const std::vector<std::string>& callerBypass,
                               bool haveBackup) {
    std::string detail;
    // The process is ending and its emergency restore has run: the proxy stays the user's.
    if (ProxyRestoreIsFinal()) return Failed("session_ending", {});
    ProxySnapshot before;
    if (!ReadProxySnapshot(before, detail)) return Failed("internal", detail);
    ForgetOurStaleFlag(before);
    // Entries that cannot be read are left as they are: nothing could bring their options back.
    const PhoneBookRead book = ReadEntryOptions(before.entries, detail);

    const std::vector<int32_t> ownPorts = OwnProxyPorts();
    // Read once where this apply keeps the backup on disk; a fresh one is read back for the image.
    std::optional<BackupOnDisk> backup;
    if (haveBackup || (before.hasServer && IsOurServerAnyPort(before.server, ownPorts)))
        backup = ReadBackup(detail);
    const ProxyApplyPlan plan = PlanProxyApply(before, port, callerBypass, haveBackup, ownPorts,
                                               !haveBackup && backup && backup->valid);
    if (!plan.ok) return Failed(plan.code.c_str(), {});
    if (plan.needBackup) {
        if (!WriteBackupFile(before, port, detail)) return Failed("backup_write_failed", detail);
        backup.reset();
    }

    // Without a fresh backup, only entries whose own options the backup holds are changed.
    bool backupGrew = false;
    const std::vector<SavedEntry> targets =
        plan.needBackup ? before.entries
                        : EntriesBackedUp(before.entries, ownPorts, *backup, backupGrew, detail);

    std::string policy;
    CheckProxyPolicy(&policy);
    if (ProxyRestoreIsFinal()) {
        if (plan.needBackup) DeleteBackupFile();
        return Failed("session_ending", detail);
    }

    // Both safety nets go up before the first of the user's values changes: a power cut or a
    // log-off in the middle of the writes leaves the log-on restore to finish the job. The
    // image is what a restore would write once our proxy is set; a backup that grew needs a new
    // one.
    const bool armHere = backupGrew || !(haveBackup && IsCrashSnapshotArmed());
    if (armHere) {
        if (!backup) backup = ReadBackup(detail);
        ProxySnapshot set;
        set.hasEnable = true;
        set.enable = 1;
        set.hasServer = true;
        set.server = OwnServerText(port);
        ArmCrashSnapshot(DecideRestore(backup->saved, backup->valid, set, port), port);
        ArmLogonRestore(detail);
    }

    // The PAC address goes in the same write as our proxy: a process ended between two writes
    // would leave the user's proxy off with nothing to show it was us, and nothing would put it
    // back.
    PerConnOptions ours = plan.applyProxy;
    ours.hasPac = plan.clearPac.hasPac;
    ours.autoConfigUrl = plan.clearPac.autoConfigUrl;
    std::string failedEntry;
    if (!ApplyPerConnOptions(ours, targets, detail, &failedEntry)) {
        AppendText(detail, RollBack(before, port, plan.needBackup, armHere, detail));
        return Failed(failedEntry.empty() ? "wininet_failed" : "entry_apply_failed", detail);
    }
    std::vector<std::string> written;
    for (const SavedEntry& entry : targets) written.push_back(entry.name);
    RememberAppliedEntries(written);
    NotifyProxyChanged(detail);
    NotifyRefresh(detail);

    ProxySnapshot after;
    if (!ReadProxySnapshot(after, detail)) {
        AppendText(detail, RollBack(before, port, plan.needBackup, armHere, detail));
        return Failed("internal", detail);
    }
    const VerifyResult verified = VerifyProxyApplied(after, port);
    if (verified == VerifyResult::applied && ProxyRestoreIsFinal()) {
        // The emergency restore ran while this apply wrote: what it wrote goes back too.
        AppendText(detail, RollBack(before, port, plan.needBackup, armHere, detail));
        return Failed("session_ending", detail);
    }
    // Every entry written must read back as ours too: one left direct would carry traffic past
    // the proxy while the LAN says "connected".
    if (verified == VerifyResult::applied) {
        const std::string notOurs = AppliedEntryNotOurs(port);
        if (!notOurs.empty()) {
            AppendText(detail, "op=ras_verify err=0 " + EntryFact(notOurs));
            AppendText(detail, RollBack(before, port, plan.needBackup, armHere, detail));
            return Failed("entry_apply_failed", detail);
        }
    }
    if (verified != VerifyResult::applied) {
        const char* rollback = RollBack(before, port, plan.needBackup, armHere, detail);
        AppendText(detail, "policy=" + policy);
        AppendText(detail, rollback);
        return Failed(VerifyResultName(verified), detail);
    }

    AppendText(detail, "policy=" + policy);
    if (book == PhoneBookRead::failed || book == PhoneBookRead::partly)
        AppendText(detail, kDialUpsLeftNote);
    return {true, "ok", detail};
}

}  // namespace runner::fastmode
