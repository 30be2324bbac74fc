#include "platform/crash_guard.h"

#include <signal.h>

#include <atomic>

namespace platform::crash_guard {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<void (*)()> g_hook{nullptr};
std::atomic<bool> g_fired{false};
// Static: a crashed process must not allocate, and an overflowed stack cannot run the handler.
alignas(16) char g_alternateStack[64 * 1024];

void OnCrash(int signal) {
    // Once: a crash inside the hook lands here again (as the same or another signal).
    if (!g_fired.exchange(true)) {
        if (auto hook = g_hook.load()) hook();
    }
    // SA_RESETHAND put the default action back; it takes effect once this handler returns (or
    // at once for a fault, which repeats when the instruction runs again).
    raise(signal);
}

}  // namespace

void InstallCrashHook(void (*hook)()) {
    static_assert(std::atomic<bool>::is_always_lock_free);
    g_hook.store(hook);
    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof(g_alternateStack);
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

}  // namespace platform::crash_guard
