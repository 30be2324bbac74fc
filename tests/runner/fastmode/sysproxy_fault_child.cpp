// A runner in miniature for the fault matrix: applies and restores the system proxy as fast mode
// does, and ends itself right after the chosen change.
//   sysproxy_fault_child run STEP HOW FOREIGN   apply, then restore; at change STEP (1-based; 0
//                                               never) end by HOW: kill, crash or logoff; with
//                                               FOREIGN 1 another program takes the proxy first.
//                                               Prints each change's name; exits with the number
//                                               of changes seen.
//   sysproxy_fault_child fast STEP HOW          fast mode on, then off, against the stand-in core;
//                                               ended by HOW at change STEP (0: never). Prints
//                                               each change's name and every core's process id.
//                                               Exits with the number of changes seen.
//   sysproxy_fault_child fast-core-dies         fast mode on, its core killed, then one poll
//   sysproxy_fault_child fast-pending END       fast mode on, restores made impossible, its core
//                                               killed, polls; then by END: "polls" restores are
//                                               possible again and polls go on until one works,
//                                               "disable" a disable does it, "kill" the process is
//                                               killed with the restore still pending
//   sysproxy_fault_child fast-session-end       fast mode on, the end-of-session restore, then
//                                               status polls until the process is ended
//   sysproxy_fault_child fast-hang              fast mode on, then an emergency restore that
//                                               never ends (as one stuck on a lock the crash
//                                               left held): the watchdog must end the process
//   sysproxy_fault_child fast-slow-restore LIMIT STEP STUCK
//                                               fast mode on, then an emergency restore with a
//                                               watchdog limit of LIMIT ms whose every change
//                                               takes STEP ms more, as on a loaded registry; at
//                                               change STUCK (0: never) it stops for good. Prints
//                                               each change and how long the restore took, then
//                                               ends with 0
//   sysproxy_fault_child quit-fallback-stuck    the runner's quit order with fast mode on while
//                                               no restore can work (another program's address
//                                               too long to read), and the emergency restore it
//                                               falls back to stuck: the watchdog must end it
//   sysproxy_fault_child fast-toolkit-exit      fast mode on with the product's final-restore
//                                               hooks, then exit(1) from another thread, as the
//                                               toolkit's X11 plug-in ends the process when the
//                                               display goes away
//   sysproxy_fault_child repair                 the start-up repair; prints its code, then its
//                                               detail
//   sysproxy_fault_child --restore-sysproxy     the log-on restore; prints the same
// Fast mode's ports and stop event are the ones the test gave (HALVENOR_TEST_FAST_PORTS,
// HALVENOR_TEST_STOP_EVENT), else the shipped ones; "run" applies on the first of the ports.
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/crash_guard.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/sockets.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_record.h"
#include "runner/fastmode/sysproxy_restore.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/log.h"
#include "runner/startup.h"
#include "support/fast_mode_names.h"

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

#ifdef _WIN32
// Wine answers a fault that no filter takes by starting its debugger from the crashed process:
// one more process started from inside a crashed one, which attaches to the child as its debugger,
// reads the program's debug information and lists every process before it ends the child: seconds
// of work under load for every crash. A row that crashes its child at every step once had Wine
// refuse a start of its own after two crashes (ERROR_INTERNAL_ERROR: the new process ended before
// it was set up).
// The product's filter, with its final restore, still runs first; then the process ends with the
// fault's code, as on Windows once its error reporting is done.
LPTOP_LEVEL_EXCEPTION_FILTER g_productFilter = nullptr;

LONG WINAPI EndWithoutDebugger(EXCEPTION_POINTERS* fault) {
    const LONG product = g_productFilter ? g_productFilter(fault) : EXCEPTION_CONTINUE_SEARCH;
    return product == EXCEPTION_CONTINUE_SEARCH ? EXCEPTION_EXECUTE_HANDLER : product;
}

void Crash() {
    // Taken over only now: fast mode installs the product's filter when it starts.
    g_productFilter = SetUnhandledExceptionFilter(EndWithoutDebugger);
    NullWrite();
}
#else
void Crash() {
    NullWrite();
}
#endif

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

// To the standard output, which the test reads (Windows' standard error goes nowhere there).
void Complain(const char* what, const std::string& code, const std::string& detail) {
    std::printf("%s: %s %s\n", what, code.c_str(), detail.c_str());
    std::fflush(stdout);
}

// Each change's name, to the test: a row proves its child got as far as the step it ends at.
void OnStep(const char* step) {
    // The ending's own changes (a crash's or a log-off's restore) are not the run's.
    if (g_stopAt > 0 && g_seen >= g_stopAt) return;
    std::printf("step %s\n", step);
    std::fflush(stdout);
    if (++g_seen != g_stopAt) return;
    if (g_foreign) TakeProxyAsAnotherProgram();
    // Ended from outside: nothing of this process runs any more.
    if (g_how == "kill") platform::process_info::TerminateNow(137);
    if (g_how == "crash") Crash();
    if (g_how == "logoff") {
        FinalProxyRestore();
        platform::process_info::TerminateNow(0);
    }
}

int Run(int stopAt, const std::string& how, bool foreign) {
    g_stopAt = stopAt;
    g_how = how;
    g_foreign = foreign;
    platform::crash_guard::InstallCrashHook(&FinalProxyRestore);
    SetSysproxyStepObserver(&OnStep);
    const int32_t port = OwnProxyPorts().front();
    const ProxyOpResult applied = ApplySystemProxy(port, {"example.org"});
    if (!applied.ok) {
        Complain("apply", applied.code, applied.detail);
        return 250;
    }
    const ProxyOpResult restored = RestoreSystemProxy({port}, RestoreTrust::live);
    if (!restored.ok) {
        Complain("restore", restored.code, restored.detail);
        return 251;
    }
    return g_seen;
}

// Fast mode's files go under the local data folder the test gives; the stand-in core sits beside
// this program as the real one beside the runner. With a control endpoint and secret: where the
// system names no listener's owner (Wine), the core proves itself through them.
std::string FastConfig() {
    platform::sockets::Startup();
    auto free = platform::sockets::Tcp();
    free->Bind("127.0.0.1", 0);
    return R"({"log":{"level":"warn"},"external_controller":"127.0.0.1:)" +
           std::to_string(free->LocalPort()) + R"(","secret":"fault-child","stand_in":{}})";
}

void PrintCore() {
    if (const auto& process = TheFastModeState().core.process)
        std::printf("core %u\n", process->Id());
    std::fflush(stdout);
}

void OnFastStep(const char* step) {
    if (std::string(step) == "core_start") PrintCore();
    OnStep(step);
}

void QuickWaits() {
    CoreTimings& timings = TheFastModeState().core.timings;
    timings.probeIntervalMs = 50;
    timings.stopWaitWithoutEventMs = 100;
}

bool EnableFastMode() {
    const FastModeReply on = FastModeEnable(FastConfig(), 0);
    if (!on.ok) Complain("enable", on.code, on.detail);
    return on.ok;
}

int RunFast(int stopAt, const std::string& how) {
    g_stopAt = stopAt;
    g_how = how;
    platform::crash_guard::InstallCrashHook(&FinalProxyRestore);
    QuickWaits();
    SetSysproxyStepObserver(&OnFastStep);
    if (!EnableFastMode()) return 250;
    const FastModeReply off = FastModeDisable();
    if (!off.ok) {
        Complain("disable", off.code, off.detail);
        return 251;
    }
    return g_seen;
}

void KillCore() {
    auto& process = TheFastModeState().core.process;
    process->Terminate(9);
    process->Wait(5000);
}

int CoreDies() {
    QuickWaits();
    if (!EnableFastMode()) return 250;
    PrintCore();
    KillCore();
    std::printf("running=%d\n", FastModePoll().running ? 1 : 0);
    return 0;
}

// Another program's automatic-configuration address, too long to read: no restore can read the
// live settings while it is there.
void SetPacValue(bool tooLong) {
    platform::registry::Key key;
    key.Create(platform::registry::Hive::currentUser, kInternetSettingsKey,
               platform::registry::kSetValue);
    if (!tooLong) {
        key.Delete(u"AutoConfigURL");
        return;
    }
    const std::u16string pac = u"http://pac/" + std::u16string(9000, u'a');
    key.Set(u"AutoConfigURL", platform::registry::kTypeString,
            reinterpret_cast<const uint8_t*>(pac.c_str()),
            static_cast<uint32_t>((pac.size() + 1) * 2));
}

int Pending(const std::string& end) {
    QuickWaits();
    if (!EnableFastMode()) return 250;
    PrintCore();
    SetPacValue(true);
    KillCore();
    for (int poll = 0; poll < 6; ++poll) FastModePoll();
    if (TheFastModeState().pendingRestorePort == 0) return 252;
    if (end == "kill") platform::process_info::TerminateNow(137);
    SetPacValue(false);
    if (end == "disable") {
        const FastModeReply off = FastModeDisable();
        std::printf("disable %s\n", off.code.c_str());
        return off.ok ? 0 : 253;
    }
    for (int poll = 1; poll <= 40; ++poll) {
        FastModePoll();
        if (TheFastModeState().pendingRestorePort == 0) {
            std::printf("restored at poll %d\n", poll);
            return 0;
        }
    }
    return 254;
}

// The window's end-of-session path runs the restore; the app's polls go on until the session
// takes the process.
int SessionEnd() {
    QuickWaits();
    platform::crash_guard::InstallCrashHook(&FinalProxyRestore);
    if (!EnableFastMode()) return 250;
    PrintCore();
    FinalProxyRestore();
    for (int poll = 0; poll < 3; ++poll) {
        const FastModeSnapshot seen = FastModePoll();
        std::printf("poll running=%d ours=%d\n", seen.running ? 1 : 0, seen.proxyIsOurs ? 1 : 0);
    }
    std::fflush(stdout);
    platform::process_info::TerminateNow(0);
    return 0;
}

bool IsEmergencyStep(const char* step) {
    return std::string(step).rfind("emergency", 0) == 0;
}

[[noreturn]] void HangAt(const char* step) {
    std::printf("hung at %s\n", step);
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void HangInTheRestore(const char* step) {
    if (IsEmergencyStep(step)) HangAt(step);
}

int HangingRestore() {
    QuickWaits();
    SetEmergencyRestoreLimitMs(300);
    if (!EnableFastMode()) return 250;
    PrintCore();
    SetSysproxyStepObserver(&HangInTheRestore);
    FinalProxyRestore();
    return 0;
}

int g_stepMs = 0;
int g_stuckAt = 0;
int g_changes = 0;

void SlowRestoreStep(const char* step) {
    if (!IsEmergencyStep(step)) return;
    if (++g_changes == g_stuckAt) HangAt(step);
    std::printf("moved %s\n", step);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_stepMs));
}

int SlowRestore(int limitMs, int stepMs, int stuckAt) {
    QuickWaits();
    SetEmergencyRestoreLimitMs(limitMs);
    g_stepMs = stepMs;
    g_stuckAt = stuckAt;
    if (!EnableFastMode()) return 250;
    PrintCore();
    SetSysproxyStepObserver(&SlowRestoreStep);
    const auto began = std::chrono::steady_clock::now();
    FinalProxyRestore();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    std::printf("took %lld\n", static_cast<long long>(took.count()));
    std::fflush(stdout);
    platform::process_info::TerminateNow(0);
    return 0;
}

// The runner's own order with the real proxy, fast-mode and log pieces; the rest of the shell is
// left out.
class QuittingRunner : public runner::RunnerHost {
  public:
    void Log(std::u16string_view text) override { runner::LogLine(text); }
    std::u16string CurrentUserName() override { return u"alice"; }
    bool IsProcessElevated() override { return false; }
    ProxyOpResult RestoreSystemProxy() override {
        return runner::fastmode::RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    }
    void EmergencyProxyRestore() override { FinalProxyRestore(); }
    FastModeReply FastModeDisable() override { return runner::fastmode::FastModeDisable(); }
    void NoteStartupRepairFailed() override { runner::fastmode::NoteStartupRepairFailed(); }
    std::string ProxyLeftOnUs() override { return ConnectionLeftOnUs(); }
    void ShowProxyLeftBehind(const std::string& server) override {
        std::printf("told %s\n", server.c_str());
        std::fflush(stdout);
    }
    bool ClaimSingleInstance() override { return true; }
    void ShowFirstInstance() override {}
    void ForgetLeftConfigurations() override {}
    void InstallCrashHandler() override { InstallFinalRestoreHooks(); }
    void WatchQuitSignals() override {}
    void PrepareWebViewFolder() override {}
    void BuildHelperTransport() override {}
    void PrepareWindow(bool, std::vector<std::string>) override {}
    bool CreateTray() override { return true; }
    void ShowWindowAtStart() override {}
    void PublishTray() override {}
    void DestroyTray() override {}
    bool CreateMainWindow() override { return true; }
    void RunMessageLoop() override {
        if (!EnableFastMode()) platform::process_info::TerminateNow(250);
        PrintCore();
        SetPacValue(true);
        SetSysproxyStepObserver(&HangInTheRestore);
    }
    void HideWindow() override {}
    void ShutdownHelper() override {}
    void PostQuit() override {}
    void TerminateProcess(int code) override { platform::process_info::TerminateNow(code); }
};

int QuitFallbackStuck() {
    QuickWaits();
    SetEmergencyRestoreLimitMs(300);
    QuittingRunner host;
    return runner::RunnerMain({}, host);
}

int ToolkitExit() {
    QuickWaits();
    InstallFinalRestoreHooks();
    if (!EnableFastMode()) return 250;
    PrintCore();
    std::thread([] { std::exit(1); }).join();
    return 0;
}

int Repair() {
    const ProxyOpResult result = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    std::printf("%s\n", result.code.c_str());
    return result.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    TakeFastModeNamesFromEnvironment();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && argc == 5) return Run(std::atoi(argv[2]), argv[3], argv[4][0] == '1');
    if (mode == "fast" && argc == 4) return RunFast(std::atoi(argv[2]), argv[3]);
    if (mode == "fast-core-dies") return CoreDies();
    if (mode == "fast-pending" && argc == 3) return Pending(argv[2]);
    if (mode == "fast-session-end") return SessionEnd();
    if (mode == "fast-hang") return HangingRestore();
    if (mode == "fast-slow-restore" && argc == 5) {
        return SlowRestore(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (mode == "quit-fallback-stuck") return QuitFallbackStuck();
    if (mode == "fast-toolkit-exit") return ToolkitExit();
    if (mode == "repair" || mode == "--restore-sysproxy") return Repair();
    std::fprintf(stderr,
                 "usage: sysproxy_fault_child run STEP HOW FOREIGN|fast STEP HOW|fast-core-dies|"
                 "fast-pending END|fast-session-end|fast-hang|fast-slow-restore LIMIT STEP "
                 "STUCK|quit-fallback-stuck|fast-toolkit-exit|repair\n");
    return 2;
}
