/*
 * Holds one process-wide observer in an atomic and hands it each step's name; with none set, steps
 * do nothing.
 */
#include "runner/fastmode/sysproxy_steps.h"

#include <atomic>

namespace runner::fastmode {

namespace {
std::atomic<SysproxyStepObserver> g_observer{nullptr};
}

void SetSysproxyStepObserver(SysproxyStepObserver observer) {
    g_observer.store(observer);
}

void SysproxyStep(const char* step) {
    if (SysproxyStepObserver observer = g_observer.load()) observer(step);
}

}  // namespace runner::fastmode
