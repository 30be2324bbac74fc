// A runner in miniature for the fault matrix: applies and restores the system proxy as fast mode
// does, and ends itself right after the chosen change.
//   sysproxy_fault_child run STEP HOW FOREIGN   apply, then restore; at change STEP (1-based; 0
//                                               never) end by HOW: kill, crash or logoff; with
//                                               FOREIGN 1 another program takes the proxy first.
//                                               Exits with the number of changes seen.
//   sysproxy_fault_child repair                 the start-up repair; prints its code
//   sysproxy_fault_child --restore-sysproxy     the log-on restore; prints its code
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/crash_guard.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_restore.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"

using namespace runner::fastmode;

namespace {

int g_stopAt = 0;
int g_seen = 0;
std::string g_how;
bool g_foreign = false;

[[gnu::no_sanitize("null")]] void NullWrite() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

void TakeProxyAsAnotherProgram() {
    platform::registry::Key key;
    key.Create(platform::registry::Hive::currentUser, kInternetSettingsKey,
               platform::registry::kSetValue);
    const std::u16string server = u"10.9.8.7:8080";
    key.Set(u"ProxyServer", platform::registry::kTypeString,
            reinterpret_cast<const uint8_t*>(server.c_str()),
            static_cast<uint32_t>((server.size() + 1) * 2));
    const uint32_t one = 1;
    key.Set(u"ProxyEnable", platform::registry::kTypeDword, reinterpret_cast<const uint8_t*>(&one),
            4);
}

void OnStep(const char*) {
    if (++g_seen != g_stopAt) return;
    if (g_foreign) TakeProxyAsAnotherProgram();
    // Ended from outside: nothing of this process runs any more.
    if (g_how == "kill") platform::process_info::TerminateNow(137);
    if (g_how == "crash") NullWrite();
    if (g_how == "logoff") {
        EmergencyProxyRestore();
        platform::process_info::TerminateNow(0);
    }
}

int Run(int stopAt, const std::string& how, bool foreign) {
    g_stopAt = stopAt;
    g_how = how;
    g_foreign = foreign;
    platform::crash_guard::InstallCrashHook(&EmergencyProxyRestore);
    SetSysproxyStepObserver(&OnStep);
    const ProxyOpResult applied = ApplySystemProxy(36600, {"example.org"}, false);
    if (!applied.ok) {
        std::fprintf(stderr, "apply: %s %s\n", applied.code.c_str(), applied.detail.c_str());
        return 250;
    }
    const ProxyOpResult restored = RestoreSystemProxy({36600}, RestoreTrust::live);
    if (!restored.ok) {
        std::fprintf(stderr, "restore: %s %s\n", restored.code.c_str(), restored.detail.c_str());
        return 251;
    }
    return g_seen;
}

int Repair() {
    const ProxyOpResult result = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    std::printf("%s\n", result.code.c_str());
    return result.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && argc == 5) return Run(std::atoi(argv[2]), argv[3], argv[4][0] == '1');
    if (mode == "repair" || mode == "--restore-sysproxy") return Repair();
    std::fprintf(stderr, "usage: sysproxy_fault_child run STEP HOW FOREIGN|repair\n");
    return 2;
}
