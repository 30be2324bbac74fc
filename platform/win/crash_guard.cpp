#include "platform/crash_guard.h"

#include <windows.h>

#include <atomic>

namespace platform::crash_guard {
namespace {

std::atomic<void (*)()> g_hook{nullptr};
std::atomic<bool> g_fired{false};

LONG WINAPI CrashFilter(EXCEPTION_POINTERS*) {
    // Once: a fault inside the hook comes back here.
    if (!g_fired.exchange(true)) {
        if (auto hook = g_hook.load()) hook();
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallCrashHook(void (*hook)()) {
    g_hook.store(hook);
    SetUnhandledExceptionFilter(CrashFilter);
}

}  // namespace platform::crash_guard
