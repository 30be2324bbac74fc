/*
 * Decides whether a freshly started core really serves its port, and what to do when it does not.
 * WaitForCoreListening repeats SocksProbe, and after a ready answer checks that the core lives and
 * owns the listener, with CoreControlAnswers as the substitute proof. ObserveCoreStart adds the
 * output tail, ClassifyCoreStart reduces the observation to one outcome, and DecideCoreRetry turns
 * that outcome into the next step. The last two work on their arguments alone, while the waiting
 * functions read the shared CoreProcessState.
 */
#include "runner/fastmode/core_probe.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/sockets.h"

namespace runner::fastmode {

namespace {

constexpr int32_t kConnectTimeoutMs = 1000;
constexpr int32_t kSendReceiveTimeoutMs = 1000;

bool Contains(const std::string& text, const char* needle) {
    return text.find(needle) != std::string::npos;
}

// The status of the control endpoint's answer to GET /traffic with that secret; 0 for none.
int ControlStatus(int port, const std::string& secret) {
    // Sockets are not started up here: SocksProbe does that, and it runs before this in
    // WaitForCoreListening.
    auto socket = platform::sockets::Tcp();
    if (!socket || socket->Connect("127.0.0.1", port, kConnectTimeoutMs) != 0) return 0;
    socket->SetTimeouts(kSendReceiveTimeoutMs, kSendReceiveTimeoutMs);
    const std::string request = "GET /traffic HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + secret +
                                "\r\nConnection: close\r\n\r\n";
    // Send may take only part of the request, so the loop goes on from the first unsent byte.
    for (size_t sent = 0; sent < request.size();) {
        const int64_t n = socket->Send(request.data() + sent, request.size() - sent);
        if (n <= 0) return 0;
        sent += static_cast<size_t>(n);
    }
    // Only the status line: the endpoint may stream its body for ever.
    std::string head;
    char c = 0;
    // Read byte by byte so as to stop right at the line's end; 64 bytes bound an answer that never
    // ends its line.
    while (head.size() < 64 && head.find("\r\n") == std::string::npos) {
        if (socket->Receive(&c, 1) != 1) break;
        head += c;
    }
    // In "HTTP/1.1 200 OK" the blank is at index 8 and the status at 9 to 11, hence at least 12
    // characters. Three characters that are no number give 0, the same as no answer.
    if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12 || head[8] != ' ') return 0;
    return std::atoi(head.substr(9, 3).c_str());
}

}  // namespace

std::string ProbeResultName(ProbeResult result) {
    switch (result) {
        case ProbeResult::kReady:
            return "probe_ready";
        case ProbeResult::kNeedsAuth:
            return "probe_needs_auth";
        case ProbeResult::kRejected:
            return "probe_rejected";
        case ProbeResult::kNotSocks:
            return "probe_not_socks";
        case ProbeResult::kShort:
        default:
            return "probe_short";
    }
}

ProbeResult SocksProbe(int32_t port) {
    // Every failure before a full answer is kShort, which WaitForCoreListening treats as "not yet"
    // and asks again.
    if (!platform::sockets::Startup()) return ProbeResult::kShort;
    auto socket = platform::sockets::Tcp();
    if (!socket) return ProbeResult::kShort;
    if (socket->Connect("127.0.0.1", port, kConnectTimeoutMs) != 0) return ProbeResult::kShort;
    socket->SetTimeouts(kSendReceiveTimeoutMs, kSendReceiveTimeoutMs);
    const uint8_t greeting[] = {0x05, 0x01, 0x00};
    for (size_t sent = 0; sent < sizeof(greeting);) {
        const int64_t n = socket->Send(greeting + sent, sizeof(greeting) - sent);
        if (n <= 0) return ProbeResult::kShort;
        sent += static_cast<size_t>(n);
    }
    uint8_t answer[2] = {0, 0};
    size_t got = 0;
    // The two bytes may arrive separately; one byte followed by an end or a timeout still counts
    // as kShort.
    while (got < sizeof(answer)) {
        const int64_t n = socket->Receive(answer + got, sizeof(answer) - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < 2) return ProbeResult::kShort;
    if (answer[0] != 0x05) return ProbeResult::kNotSocks;
    if (answer[1] == 0x00) return ProbeResult::kReady;
    if (answer[1] == 0x02) return ProbeResult::kNeedsAuth;
    return ProbeResult::kRejected;
}

bool CoreControlAnswers(const CoreProcessState& state) {
    constexpr char kLoopbackPrefix[] = "127.0.0.1:";
    if (state.controlSecret.empty() || state.controlAddress.rfind(kLoopbackPrefix, 0) != 0)
        return false;
    const std::string digits = state.controlAddress.substr(sizeof(kLoopbackPrefix) - 1);
    // At most five digits keep the number within int for atoi; the range check after it then
    // refuses 0 and, for example, 70000.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int port = std::atoi(digits.c_str());
    if (port < 1 || port > 65535) return false;
    std::random_device random;
    // Made anew for each call, so a listener cannot know beforehand which secret is the wrong one.
    const std::string wrong = "x" + std::to_string(random()) + std::to_string(random());
    const bool rightFirst = random() % 2 == 0;
    const int first = ControlStatus(port, rightFirst ? state.controlSecret : wrong);
    const int second = ControlStatus(port, rightFirst ? wrong : state.controlSecret);
    const int right = rightFirst ? first : second, refused = rightFirst ? second : first;
    // Both answers are needed: a listener that accepts everything gives 200 twice, one that
    // refuses everything gives 401 twice, and a failed connection gives 0.
    return right == 200 && refused == 401;
}

ListenWait WaitForCoreListening(CoreProcessState& state, int32_t port) {
    const auto interval = std::chrono::milliseconds(state.timings.probeIntervalMs);
    ListenWait wait;
    // `elapsed` adds up the pauses only, not the time spent in probes. With an interval of 100 and
    // a budget of 300 there are four probes, at 0, 100, 200 and 300; the next step to 400 ends the
    // wait. The interval must be above zero, or the budget would never run out.
    for (int32_t elapsed = 0;;) {
        wait.result = SocksProbe(port);
        if (wait.result == ProbeResult::kReady) {
            // Someone answered; it was our core only if the core still runs and owns the
            // listener.
            if (!IsCoreAlive(state)) {
                wait.exited = true;
                break;
            }
            wait.listener = platform::listeners::LoopbackListenerOwner(port, state.process->Id());
            // The second life check comes after the control requests, because the core may have
            // ended while they ran and the proof holds only for a living core.
            if (wait.listener == ListenerOwner::unknown && CoreControlAnswers(state) &&
                IsCoreAlive(state))
                wait.listener = ListenerOwner::process;
            // A foreign owner is as final as the core's own; ClassifyCoreStart tells the two
            // apart. Only `unknown` goes on to another round.
            if (wait.listener == ListenerOwner::process || wait.listener == ListenerOwner::other)
                break;
            // Gone again between the answer and the look, or not proved yet: ask again while
            // the budget lasts.
        }
        // These answers come from a working listener, so waiting longer is not expected to change
        // them. kRejected and kShort are asked again.
        if (wait.result == ProbeResult::kNeedsAuth || wait.result == ProbeResult::kNotSocks) break;
        if (!IsCoreAlive(state)) {
            wait.exited = true;
            std::this_thread::sleep_for(interval);
            // One last probe after the core's end shows whether something else holds the port: a
            // kNotSocks answer makes ClassifyCoreStart report the port as taken, whatever the core
            // printed.
            wait.result = SocksProbe(port);
            break;
        }
        std::this_thread::sleep_for(interval);
        elapsed += state.timings.probeIntervalMs;
        if (elapsed > state.timings.probeBudgetMs) break;
    }
    // Covers the ways out of the loop that did not look at the process, and a core that ended just
    // after the last look.
    if (!IsCoreAlive(state)) wait.exited = true;
    return wait;
}

StartObservation ObserveCoreStart(CoreProcessState& state, int32_t port) {
    const ListenWait wait = WaitForCoreListening(state, port);
    StartObservation observation;
    observation.probeResult = wait.result;
    observation.exited = wait.exited;
    observation.listener = wait.listener;
    // Must come before the tail is copied, since the reader thread may still be taking in the last
    // output. A living core is not waited for, as its output has no end yet.
    if (wait.exited) WaitForCoreOutputEnd(state, state.timings.outputEndWaitMs);
    observation.outputTail = CopyCoreTail(state);
    return observation;
}

std::string CoreStartOutcomeName(CoreStartOutcome outcome) {
    switch (outcome) {
        case CoreStartOutcome::kOk:
            return "ok";
        case CoreStartOutcome::kCoreMissing:
            return "core_missing";
        case CoreStartOutcome::kSpawnFailed:
            return "core_spawn_failed";
        case CoreStartOutcome::kPortInUse:
            return "core_port_in_use";
        case CoreStartOutcome::kStopChannelDenied:
            return "core_stop_channel_denied";
        case CoreStartOutcome::kConfigRejected:
            return "core_config_rejected";
        case CoreStartOutcome::kConfigUnreadable:
            return "core_config_unreadable";
        case CoreStartOutcome::kNeedsAuth:
            return "core_needs_auth";
        case CoreStartOutcome::kPortTakenByOther:
            return "port_taken_by_other";
        case CoreStartOutcome::kProbeTimeout:
            return "core_probe_timeout";
        case CoreStartOutcome::kListenerNotCore:
            return "port_listener_not_core";
        case CoreStartOutcome::kExitedEarly:
        default:
            return "core_exited_early";
    }
}

CoreStartOutcome ClassifyCoreStart(const StartObservation& observation) {
    // A ready answer from an ended core's port came from somebody else: judged as an ended core.
    if (observation.probeResult == ProbeResult::kReady && !observation.exited) {
        // `unknown` fails just as `other` does: without proof of ownership the start is not
        // accepted.
        return observation.listener == ListenerOwner::process ? CoreStartOutcome::kOk
                                                              : CoreStartOutcome::kListenerNotCore;
    }
    if (observation.probeResult == ProbeResult::kNotSocks)
        return CoreStartOutcome::kPortTakenByOther;
    if (observation.probeResult == ProbeResult::kNeedsAuth) return CoreStartOutcome::kNeedsAuth;
    // From here on the core has ended, and its printed words decide. A living core with kShort or
    // kRejected has merely used up its time.
    if (!observation.exited) return CoreStartOutcome::kProbeTimeout;
    // The core's own words for a failed start, a contract with the core.
    if (Contains(observation.outputTail, "优雅停止通道开不起来"))
        return CoreStartOutcome::kStopChannelDenied;
    // The first match wins, so the order matters: a tail with both this word for listening and the
    // general "start failed" below is a port conflict, not a configuration error.
    if (Contains(observation.outputTail, "监听")) return CoreStartOutcome::kPortInUse;
    if (Contains(observation.outputTail, "启动失败")) {
        return observation.configReadable ? CoreStartOutcome::kConfigRejected
                                          : CoreStartOutcome::kConfigUnreadable;
    }
    return CoreStartOutcome::kExitedEarly;
}

std::string ProbeFactName(const StartObservation& observation) {
    // Classifying again keeps this fact in step with the outcome: a ready answer from an ended
    // core stays "probe_ready" and is not blamed on the listener.
    if (ClassifyCoreStart(observation) != CoreStartOutcome::kListenerNotCore)
        return ProbeResultName(observation.probeResult);
    return observation.listener == ListenerOwner::other ? "listener_other" : "listener_unknown";
}

RetryDecision DecideCoreRetry(CoreStartOutcome outcome, int32_t attempt, int32_t maxAttempts,
                              bool usedStopEvent) {
    // `attempt` counts from 0: with 5 attempts, 0 to 3 leave room for another and 4 does not.
    const bool room = attempt + 1 < maxAttempts;
    RetryDecision decision;
    switch (outcome) {
        case CoreStartOutcome::kPortInUse:
        case CoreStartOutcome::kPortTakenByOther:
        case CoreStartOutcome::kListenerNotCore:
        case CoreStartOutcome::kExitedEarly:
            decision.retry = decision.nextPort = room;
            break;
        case CoreStartOutcome::kProbeTimeout:
            // A timeout is retried only after the very first attempt; on attempt 1 or later it
            // ends the enable even with room left.
            decision.retry = decision.nextPort = room && attempt == 0;
            break;
        case CoreStartOutcome::kStopChannelDenied:
            // The port stays the same, since only the stop event was at fault. An attempt that
            // already ran without one cannot be helped this way.
            decision.retry = decision.dropStopEvent = room && usedStopEvent;
            break;
        default:
            // The other outcomes, a success included, would not change with another port or
            // without the stop event.
            break;
    }
    // Also set for a success, whose code is then "ok", so a filled code alone does not mean
    // failure.
    if (!decision.retry) decision.code = CoreStartOutcomeName(outcome);
    return decision;
}

}  // namespace runner::fastmode
