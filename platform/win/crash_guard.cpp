#include "platform/crash_guard.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

namespace platform::crash_guard {
namespace {

std::atomic<void (*)()> g_hook{nullptr};
std::atomic<bool> g_fired{false};

// Once: a fault inside the hook comes back through one of these paths.
void RunHookOnce() {
    if (!g_fired.exchange(true)) {
        if (auto hook = g_hook.load()) hook();
    }
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS*) {
    RunHookOnce();
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort() (also what an uncaught exception and a fatal toolkit message end in) raises SIGABRT
// through the C runtime, which never reaches the exception filter.
void OnAbort(int) {
    RunHookOnce();
    std::signal(SIGABRT, SIG_DFL);  // abort goes on and ends the process
}

[[noreturn]] void OnTerminate() {
    RunHookOnce();
    std::abort();
}

}  // namespace

void InstallCrashHook(void (*hook)()) {
    g_hook.store(hook);
    SetUnhandledExceptionFilter(CrashFilter);
    std::signal(SIGABRT, OnAbort);
    std::set_terminate(OnTerminate);
}

}  // namespace platform::crash_guard
