#pragma once

#include <cstdint>
#include <string>

#include "platform/listeners.h"
#include "runner/fastmode/core_process.h"

namespace runner::fastmode {

// Whether a started core serves as a SOCKS5 proxy on its port, what went wrong when it does not,
// and whether to try again.

enum class ProbeResult : int32_t {
    kReady = 0,      // 05 00
    kNeedsAuth = 1,  // 05 02
    kRejected = 2,   // 05 and any other method
    kNotSocks = 3,   // a first byte other than 05
    kShort = 4,      // no two-byte answer at all
};

// "probe_ready", ...; anything unknown is "probe_short".
std::string ProbeResultName(ProbeResult result);
// One SOCKS5 greeting (05 01 00) to 127.0.0.1:port: connect within 1 s, 1 s for each send and
// receive.
ProbeResult SocksProbe(int32_t port);

using ListenerOwner = platform::listeners::Owner;

struct ListenWait {
    ProbeResult result = ProbeResult::kShort;
    bool exited = false;  // the core had ended (or none was held) when the wait finished
    // Whose listener gave the ready answer; the core's only when all of them are its own.
    ListenerOwner listener = ListenerOwner::unknown;
};

// Probes every probeIntervalMs for probeBudgetMs while the core lives. A ready answer counts only
// while the core lives and from the core's own listener: another program may have bound the port
// between the free-port test and the core's own bind, and would then see the user's traffic.
// Where the system cannot tell a listener's owner (Wine), the core must prove itself instead
// through its control endpoint (CoreControlAnswers): a core whose bind failed has ended.
ListenWait WaitForCoreListening(CoreProcessState& state, int32_t port);

// The control endpoint of the state's configuration (on 127.0.0.1 only) answers a request with
// the configuration's secret and refuses one with a wrong secret, asked in a random order: only
// the core, which knows the secret, tells the two apart.
bool CoreControlAnswers(const CoreProcessState& state);

struct StartObservation {
    ProbeResult probeResult = ProbeResult::kShort;
    bool exited = false;
    std::string outputTail;
    // Whether the configuration can be read where the core looks for it: a core that cannot
    // read it says no more than for one it refuses.
    bool configReadable = true;
    ListenerOwner listener = ListenerOwner::unknown;
};

// The wait, then the tail: for an ended core once its output has reached its end (at most
// outputEndWaitMs), so its last words are in it.
StartObservation ObserveCoreStart(CoreProcessState& state, int32_t port);

enum class CoreStartOutcome : int32_t {
    kOk = 0,
    kCoreMissing = 1,
    kSpawnFailed = 2,
    kPortInUse = 3,
    kStopChannelDenied = 4,
    kConfigRejected = 5,
    kExitedEarly = 6,
    kNeedsAuth = 7,
    kPortTakenByOther = 8,
    kProbeTimeout = 9,
    kConfigUnreadable = 10,
    // A SOCKS5 answer from a listener that is not the core's (or whose owner cannot be told).
    kListenerNotCore = 11,
};

// "ok", "core_missing", ...; anything unknown is "core_exited_early".
std::string CoreStartOutcomeName(CoreStartOutcome outcome);
CoreStartOutcome ClassifyCoreStart(const StartObservation& observation);
// The operation of the "probe_listen" fact that ends an enable: the probe's result, or for a
// listener not the core's "listener_other" or "listener_unknown".
std::string ProbeFactName(const StartObservation& observation);

inline constexpr int32_t kMaxCoreAttempts = 5;

struct RetryDecision {
    bool retry = false;
    bool nextPort = false;
    bool dropStopEvent = false;  // this and every later attempt of the enable run without one
    std::string code;            // the outcome's code when there is no retry
};

RetryDecision DecideCoreRetry(CoreStartOutcome outcome, int32_t attempt, int32_t maxAttempts,
                              bool usedStopEvent);

}  // namespace runner::fastmode
