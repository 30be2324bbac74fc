#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/fastmode/sysproxy_restore.h"
#include "runner/fastmode/sysproxy_types.h"

namespace runner::fastmode {

// Pointing the user's system proxy at fast mode's core on 127.0.0.1, without administrator
// rights: backed up first, verified, rolled back when it did not take, and guarded by the crash
// image and a log-on restore once it did.

struct ProxyApplyPlan {
    bool ok = false;
    std::string code;
    PerConnOptions clearPac;
    PerConnOptions applyProxy;
};

// In an "ok" apply's detail: dial-up or VPN entries could not be read, so they were left as
// they were and only the rest point at us. The app tells the user so.
inline constexpr const char* kDialUpsLeftNote = "dialup=left";

// "ok", "internal", "bad_port", "backup_write_failed", "wininet_failed", "entry_apply_failed",
// "verify_not_enabled", "verify_wrong_server", "verify_pac_still_there", "session_ending".
// Fast mode's enable and the guard's re-apply alike: the record of what the user had takes in
// what others set since, and is on disk before anything points at us.
ProxyOpResult ApplySystemProxy(int32_t port, const std::vector<std::string>& callerBypass);
ProxyApplyPlan PlanProxyApply(int32_t port, const std::vector<std::string>& callerBypass);
std::string MergeBypassList(const std::vector<std::string>& callerBypass);
const std::vector<std::string>& DefaultBypassList();
void ArmLogonRestore(std::string& detail);
// "\"<exe>\" --restore-sysproxy"; empty for an empty path or one holding a double quote.
std::string LogonRestoreCommand(const std::string& exePath);

}  // namespace runner::fastmode
