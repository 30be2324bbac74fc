#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <atomic>
#include <mutex>

#include "runner/fastmode/core_config.h"
#include "runner/fastmode/core_process.h"
#include "runner/fastmode/sysproxy_guard.h"
#include "runner/fastmode/sysproxy_snapshot.h"

namespace runner::fastmode {

// Fast mode: the user-level proxy core on a loopback port with the user's system proxy.

struct FastModeReply {
    bool ok = false;
    std::string code;
    std::string detail;
    int32_t port = 0;  // 0 when none
};

struct FastModeSnapshot {
    bool running = false;
    int32_t port = 0;
    bool proxyIsOurs = false;
    // The guard could not point the proxy back: the last re-apply's code and detail.
    std::string reassertFailed;
    std::string reassertDetail;
    // Off, with a restore that failed: the proxy may still name a port where nothing answers.
    bool proxyLeftBehind = false;
};

// The one fast mode of the process: made on first use, never destroyed (the runner ends without
// destructors). Enable and disable hold the mutex throughout; the poll only tries it and
// otherwise answers from the published values.
struct FastModeState {
    std::mutex mutex;
    bool on = false;
    int32_t port = 0;
    std::atomic<bool> running{false};
    std::atomic<int32_t> publishedPort{0};
    std::atomic<bool> proxyIsOurs{false};
    ProxyGuardState guard;
    ProxyGuardFailure guardFailure;
    // The poll's reading of whether the proxy is still ours, kept while nothing changed.
    ProxyOursWatch proxyWatch;
    // The guard's failure as the poll that cannot take the lock answers it.
    std::mutex publishedMutex;
    ProxyGuardFailure publishedFailure;
    CoreProcessState core;
    // A restore that failed after the core was gone: its port, retried by later polls (spaced
    // like failed reasserts) and by a disable while off, until one works or an enable succeeds.
    int32_t pendingRestorePort = 0;
    // The start-up repair failed: retried the same way, with our own ports as evidence.
    bool pendingRepair = false;
    std::atomic<bool> publishedLeftBehind{false};
    int32_t pendingFailStreak = 0;
    int32_t pendingCooldown = 0;
};

FastModeState& TheFastModeState();

// Starts fast mode; a preferred port of 0 tries the fixed candidates. Failures are in the reply.
FastModeReply FastModeEnable(const std::string& config, int32_t preferredPort);
// Restores the system proxy, then stops the core; a failed restore keeps the core. Failures are
// in the reply.
FastModeReply FastModeDisable();
// Never waits for fast mode's lock. With it, clears up after a dead core and runs one guard tick.
FastModeSnapshot FastModePoll();
// The runner's start-up repair could not give the user's settings back: polls and a disable while
// off try again, and the poll says so until one works.
void NoteStartupRepairFailed();
// Fast mode's "core.log"; empty without a local application data folder.
std::u16string CoreLogPath();

}  // namespace runner::fastmode
