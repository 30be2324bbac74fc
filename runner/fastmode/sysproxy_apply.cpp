#include "runner/fastmode/sysproxy_apply.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/registry.h"
#include "runner/env_util.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_guard.h"
#include "runner/fastmode/sysproxy_options.h"
#include "runner/fastmode/sysproxy_record.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace registry = platform::registry;

namespace {

// Back to the record for the connections this apply touched, whatever they read as now (the LAN,
// whose failed write may have changed part of it, and every entry it wrote), and for every other
// still on our port. Its notes join the others; the "rollback=" note is left to the caller, to
// come last.
std::string RollBack(int32_t port, const std::vector<std::string>& written, std::string& detail) {
    RestoreForce force;
    force.lan = true;
    force.entries = written;
    const ProxyOpResult back = RestoreFromRecord({port}, RestoreTrust::live, force);
    AppendText(detail, back.detail);
    return "rollback=" + back.code;
}

ProxyOpResult Failed(const char* code, std::string detail) {
    return {false, code, std::move(detail)};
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

ProxyApplyPlan PlanProxyApply(int32_t port, const std::vector<std::string>& callerBypass) {
    ProxyApplyPlan plan;
    if (port < 1 || port > 65535) {
        plan.code = "bad_port";
        return plan;
    }
    plan.ok = true;
    plan.code = "ok";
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

ProxyOpResult ApplySystemProxy(int32_t port, const std::vector<std::string>& callerBypass) {
    std::string detail;
    // The process is ending and its emergency restore has run: the proxy stays the user's.
    if (ProxyRestoreIsFinal()) return Failed("session_ending", {});
    LiveProxy live;
    if (!ReadLiveProxy(live, detail)) return Failed("internal", detail);
    const ProxyApplyPlan plan = PlanProxyApply(port, callerBypass);
    if (!plan.ok) return Failed(plan.code.c_str(), {});

    // What the user had, with what others set since, goes to disk before anything points at us.
    // A damaged record is no record: nothing in it could come back.
    ProxySnapshot had;
    int32_t hadPort = 0;
    const BackupState state = ReadBackupFile(had, hadPort, detail);
    const bool valid = state == BackupState::valid;
    std::vector<int32_t> ourPorts = OwnProxyPorts();
    ourPorts.push_back(port);
    if (valid) ourPorts.push_back(hadPort);
    const ProxySnapshot record =
        MergeRecord(valid ? &had : nullptr, live, ourPorts, plan.applyProxy.bypass);
    const bool changed = !valid || hadPort != port || !(record == had);
    if (changed) {
        if (!WriteBackupFile(record, port, detail)) return Failed("backup_write_failed", detail);
        if (valid) AppendText(detail, "backup=updated");
    }

    std::string policy;
    CheckProxyPolicy(&policy);
    if (ProxyRestoreIsFinal()) {
        if (state == BackupState::absent) DeleteBackupFile();
        return Failed("session_ending", detail);
    }

    // Both safety nets go up before the first of the user's values changes, with what the record
    // now holds: a power cut or a log-off in the middle of the writes leaves the log-on restore
    // to finish the job.
    if (changed || !IsCrashSnapshotArmed()) {
        ArmCrashSnapshot(RestoredPlan(record), port);
        ArmLogonRestore(detail);
    }

    // The PAC address goes in the same write as our proxy: a process ended between two writes
    // would leave the user's proxy off with nothing to show it was us, and nothing would put it
    // back. Entries that cannot be read are left as they are: nothing could bring them back.
    PerConnOptions ours = plan.applyProxy;
    ours.hasPac = plan.clearPac.hasPac;
    ours.autoConfigUrl = plan.clearPac.autoConfigUrl;
    std::string failedEntry;
    std::vector<std::string> written;
    if (!ApplyPerConnOptions(ours, live.entries, detail, &failedEntry, &written)) {
        AppendText(detail, RollBack(port, written, detail));
        return Failed(failedEntry.empty() ? "wininet_failed" : "entry_apply_failed", detail);
    }
    NotifyProxyChanged(detail);
    NotifyRefresh(detail);

    ProxySnapshot after;
    if (!ReadProxySnapshot(after, detail)) {
        AppendText(detail, RollBack(port, written, detail));
        return Failed("internal", detail);
    }
    const VerifyResult verified = VerifyProxyApplied(after, port);
    if (verified == VerifyResult::applied && ProxyRestoreIsFinal()) {
        // The emergency restore ran while this apply wrote: what it wrote goes back too.
        AppendText(detail, RollBack(port, written, detail));
        return Failed("session_ending", detail);
    }
    // Every entry written must read back as ours too: one left direct would carry traffic past
    // the proxy while the LAN says "connected".
    if (verified == VerifyResult::applied) {
        const std::string notOurs = EntryNotOurs(written, port);
        if (!notOurs.empty()) {
            AppendText(detail, "op=ras_verify err=0 " + EntryFact(notOurs));
            AppendText(detail, RollBack(port, written, detail));
            return Failed("entry_apply_failed", detail);
        }
    }
    if (verified != VerifyResult::applied) {
        const std::string rollback = RollBack(port, written, detail);
        AppendText(detail, "policy=" + policy);
        AppendText(detail, rollback);
        return Failed(VerifyResultName(verified), detail);
    }

    AppendText(detail, "policy=" + policy);
    if (live.book == PhoneBookRead::failed || live.book == PhoneBookRead::partly)
        AppendText(detail, kDialUpsLeftNote);
    return {true, "ok", detail};
}

}  // namespace runner::fastmode
