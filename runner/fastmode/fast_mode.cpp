#include "runner/fastmode/fast_mode.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "runner/fastmode/core_files.h"
#include "runner/fastmode/core_launch.h"
#include "runner/fastmode/core_probe.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_restore.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace {

constexpr char kBrandId[] = "Halvenor";
constexpr int32_t kMaxPendingStreak = 30;
constexpr int32_t kMaxPendingCooldown = 30;
constexpr uint64_t kConfigReadLimit = 64ull << 20;

// A busy poll reads the flag first and the rest only while it is set, then the flag once more:
// the port goes out before the flag rises, and the flag falls before the rest is cleared.
void Publish(FastModeState& state) {
    if (state.on) {
        state.publishedPort.exchange(state.port);
        state.running.exchange(true);
        return;
    }
    state.running.exchange(false);
    state.publishedPort.exchange(0);
    state.proxyIsOurs.exchange(false);
}

void PublishGuardFailure(FastModeState& state, ProxyGuardFailure failure) {
    std::lock_guard published(state.publishedMutex);
    state.publishedFailure = std::move(failure);
}

void TurnOff(FastModeState& state) {
    state.on = false;
    state.port = 0;
    ForgetProxyOurs(state.proxyWatch);
    state.guardFailure = {};
    PublishGuardFailure(state, {});
    Publish(state);
}

void ClearPending(FastModeState& state) {
    state.pendingRestorePort = 0;
    state.pendingRepair = false;
    state.pendingFailStreak = 0;
    state.pendingCooldown = 0;
    state.publishedLeftBehind.exchange(false);
}

bool Pending(const FastModeState& state) {
    return state.pendingRestorePort > 0 || state.pendingRepair;
}

// The restores still owed, the start-up repair's with our own ports as evidence.
ProxyOpResult RestorePending(const FastModeState& state) {
    if (state.pendingRestorePort > 0) {
        ProxyOpResult restored = RestoreSystemProxy({state.pendingRestorePort}, RestoreTrust::live);
        if (!restored.ok || !state.pendingRepair) return restored;
    }
    return RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
}

// After a failed restore the proxy may point at a port where nothing listens: keep trying.
void PendingFailed(FastModeState& state, int32_t port) {
    if (port > 0) state.pendingRestorePort = port;
    state.publishedLeftBehind.exchange(true);
    if (state.pendingFailStreak < kMaxPendingStreak) ++state.pendingFailStreak;
    state.pendingCooldown =
        std::min(kMaxPendingCooldown, 1 << std::min(state.pendingFailStreak, 5));
}

// A restore whose result the caller does not report; a failure is remembered.
void RestoreOrRemember(FastModeState& state, int32_t port) {
    if (RestoreSystemProxy({port}, RestoreTrust::live).ok) {
        state.pendingRestorePort = 0;
        if (!state.pendingRepair) ClearPending(state);
    } else {
        state.pendingFailStreak = 0;
        PendingFailed(state, port);
    }
}

void RetryPendingRestore(FastModeState& state) {
    if (!Pending(state)) return;
    if (state.pendingCooldown > 0) {
        --state.pendingCooldown;
        return;
    }
    if (RestorePending(state).ok) {
        ClearPending(state);
    } else {
        PendingFailed(state, 0);
    }
}

std::u16string FolderOf(const std::u16string& path) {
    const size_t cut = path.rfind(platform::folders::kSeparator);
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

FastModeReply Refused(std::string code, std::string detail = {}) {
    return {false, std::move(code), std::move(detail), 0};
}

// The core's configuration holds every line's password and the control endpoint's secret; the
// core reads it once at its start.
void RemoveConfig(std::string* detail) {
    const uint32_t error = RemoveFastModeConfig();
    if (error != 0 && detail) AppendDetail(*detail, StepDetail("remove_config", "delete", error));
}

// The core goes down, and with it its configuration.
void StopCore(CoreProcessState& core, std::string* detail) {
    StopCoreProcess(core, detail);
    RemoveConfig(detail);
}

// The attempts of one enable: write the configuration, start the core, prove it listens, and on
// a failed start retry as the start's outcome says.
struct EnableRun {
    FastModeState& state;
    const std::string& config;
    std::vector<int32_t> candidates;
    std::vector<bool> freeFlags;
    int32_t index = 0;
    std::u16string runnerDir, configPath;
    bool exePresent = false;
    FastModeReply reply;

    bool WriteConfig(int32_t port) {
        const RewriteResult rewritten = RewriteCoreConfig(config, port);
        if (!rewritten.ok) {
            reply.code = RewriteStatusName(rewritten.status);
            AppendDetail(reply.detail,
                         StepDetail("write_config", "rewrite",
                                    static_cast<uint32_t>(std::max(0, rewritten.errorOffset))));
            return false;
        }
        if (const std::u16string folder = FolderOf(configPath);
            !folder.empty() && !EnsureDirectory(folder)) {
            reply.code = "write_config_failed";
            AppendDetail(reply.detail,
                         StepDetail("write_config", "mkdir", platform::errors::Last()));
            return false;
        }
        state.core.controlAddress = rewritten.controlAddress;
        state.core.controlSecret = rewritten.controlSecret;
        uint32_t error = 0;
        if (!AtomicWriteFile(configPath, rewritten.text, &error)) {
            reply.code = "write_config_failed";
            AppendDetail(reply.detail, StepDetail("write_config", "write", error));
            return false;
        }
        SysproxyStep("core_config");
        return true;
    }

    // The core is started in its own folder: a path that is not a full one is not the file the
    // runner wrote.
    bool CoreCanReadConfig() const {
        if (!platform::folders::IsFullPath(configPath)) return false;
        // Opened is enough: a file over the limit was opened before its size was checked.
        const platform::files::ReadStatus read =
            platform::files::ReadAll(configPath, kConfigReadLimit).status;
        return read == platform::files::ReadStatus::ok ||
               read == platform::files::ReadStatus::tooLarge;
    }

    // False with the reply's code set; `usedEvent` says whether this start has a stop event.
    bool StartCore(int32_t port, bool noStopEvent, bool& usedEvent) {
        if (!exePresent) {
            reply.code = "core_missing";
            AppendDetail(reply.detail, StepDetail("start_core", "exe_missing", 0));
            return false;
        }
        std::string eventName;
        if (!noStopEvent) {
            std::string full, code;
            const std::string name = state.core.stopEventName.empty() ? StopEventName(kBrandId)
                                                                      : state.core.stopEventName;
            if (NormaliseStopEventName(name, &full, &code)) {
                state.core.stopEvent = CreateStopEvent(full);
                if (state.core.stopEvent) eventName = full;
            }
        }
        usedEvent = !eventName.empty();
        CoreLaunchInput input;
        input.exeFolder = WideToUtf8(runnerDir);
        input.configPath = WideToUtf8(configPath);
        input.port = port;
        input.stopEventName = eventName;
        const CoreLaunchSpec launch = MakeCoreLaunchSpec(input);
        if (!launch.ok) {
            reply.code = launch.code;
            StopCore(state.core, &reply.detail);
            return false;
        }
        if (!StartCoreProcess(state.core, launch, reply.detail)) {
            reply.code = "core_spawn_failed";
            StopCore(state.core, &reply.detail);
            return false;
        }
        state.port = port;
        SysproxyStep("core_start");
        return true;
    }

    // The port the core answers on, or 0 with the reply's code set.
    int32_t Start() {
        int32_t attempt = 0;
        bool noStopEvent = false;
        int32_t port = candidates[static_cast<size_t>(index)];
        for (;;) {
            bool usedEvent = false;
            if (!WriteConfig(port) || !StartCore(port, noStopEvent, usedEvent)) return 0;
            StartObservation seen = ObserveCoreStart(state.core, port);
            if (seen.exited) seen.configReadable = CoreCanReadConfig();
            const CoreStartOutcome outcome = ClassifyCoreStart(seen);
            if (outcome == CoreStartOutcome::kOk) {
                SysproxyStep("core_ready");
                return port;
            }
            StopCore(state.core, &reply.detail);
            state.port = 0;
            const RetryDecision decision =
                DecideCoreRetry(outcome, attempt, kMaxCoreAttempts, usedEvent);
            if (!decision.retry) {
                reply.code = decision.code;
                AppendDetail(reply.detail, StepDetail("probe_listen", ProbeFactName(seen), 0));
                return 0;
            }
            if (decision.dropStopEvent) noStopEvent = true;
            if (decision.nextPort) {
                index = NextFreeCandidate(freeFlags, index);
                if (index < 0) {
                    reply.code = "no_free_port";
                    AppendDetail(reply.detail, StepDetail("probe_listen", "no_more_ports", 0));
                    return 0;
                }
                port = candidates[static_cast<size_t>(index)];
            }
            ++attempt;
        }
    }
};

}  // namespace

FastModeState& TheFastModeState() {
    // Never destroyed: the runner ends without destructors, and a reader thread may still run.
    static FastModeState* const state = new FastModeState;
    return *state;
}

FastModeReply FastModeEnable(const std::string& config, int32_t preferredPort) {
    FastModeState& state = TheFastModeState();
    std::lock_guard lock(state.mutex);
    EnableRun run{state, config, {}, {}, 0, {}, {}, false, {}};
    if (ProxyRestoreIsFinal()) return Refused("session_ending");
    if (state.on) {
        if (IsCoreAlive(state.core)) return {true, "already_on", "", state.port};
        // The core died while on: clear up and start afresh.
        RestoreOrRemember(state, state.port);
        StopCore(state.core, &run.reply.detail);
        TurnOff(state);
    }

    run.candidates = PortCandidates(preferredPort);
    for (int32_t candidate : run.candidates) run.freeFlags.push_back(IsPortFree(candidate));
    const int32_t first = PickFreePort(run.candidates, run.freeFlags);
    if (first < 0) return Refused("no_free_port", run.reply.detail);
    run.index = static_cast<int32_t>(
        std::find(run.candidates.begin(), run.candidates.end(), first) - run.candidates.begin());

    run.runnerDir = CoreRunnerDir(state.core);
    run.configPath = FastModeFilePath("config.json");
    if (run.runnerDir.empty() || run.configPath.empty()) {
        return Refused("paths_failed", run.reply.detail);
    }
    run.exePresent = IsCoreExecutablePresent(run.runnerDir);

    std::string policy;
    if (!CheckProxyPolicy(&policy)) {
        AppendDetail(run.reply.detail, StepDetail("check_policy", "policy", 0));
        return Refused(policy, run.reply.detail);
    }

    const int32_t port = run.Start();
    if (port == 0) return Refused(run.reply.code, run.reply.detail);

    const ProxyOpResult applied = ApplySystemProxy(port, FastModeBypassList());
    if (!applied.ok) {
        RestoreOrRemember(state, port);
        StopCore(state.core, &run.reply.detail);
        state.port = 0;
        AppendDetail(run.reply.detail, applied.detail);
        return Refused(applied.code, run.reply.detail);
    }
    state.on = true;
    state.port = port;
    Publish(state);
    state.guard = ProxyGuardState{};
    ForgetProxyOurs(state.proxyWatch);
    state.guardFailure = {};
    PublishGuardFailure(state, {});
    ClearPending(state);
    if (applied.detail.find(kDialUpsLeftNote) != std::string::npos)
        AppendDetail(run.reply.detail, kDialUpsLeftNote);
    return {true, "ok", run.reply.detail, port};
}

FastModeReply FastModeDisable() {
    FastModeState& state = TheFastModeState();
    std::lock_guard lock(state.mutex);
    if (!state.on && !state.core.process) {
        // Whatever the state: one left by a run that ended without its clean-up goes too.
        std::string removed;
        RemoveConfig(&removed);
        if (!Pending(state)) return {true, "not_on", removed, 0};
        // A restore left over from a core that died or from the start: this disable is the user
        // asking for it.
        const ProxyOpResult restored = RestorePending(state);
        AppendDetail(removed, restored.detail);
        if (!restored.ok) return {false, restored.code, removed, 0};
        ClearPending(state);
        return {true, "not_on", removed, 0};
    }
    FastModeReply reply;
    const ProxyOpResult restored = RestoreSystemProxy({state.port}, RestoreTrust::live);
    AppendDetail(reply.detail, restored.detail);
    if (!restored.ok) {
        // The proxy still points at the core: keep it running so the user stays online. Its
        // configuration goes all the same: the core has read it.
        StopCoreOutput(state.core);
        RemoveConfig(&reply.detail);
        return {false, restored.code, reply.detail, state.port};
    }
    StopCore(state.core, &reply.detail);
    TurnOff(state);
    ClearPending(state);
    return {true, "ok", reply.detail, 0};
}

FastModeSnapshot FastModePoll() {
    FastModeState& state = TheFastModeState();
    std::unique_lock lock(state.mutex, std::try_to_lock);
    FastModeSnapshot snapshot;
    if (!lock.owns_lock()) {
        snapshot.proxyLeftBehind = state.publishedLeftBehind.load();
        snapshot.running = state.running.load();
        if (snapshot.running) {
            snapshot.port = state.publishedPort.load();
            snapshot.proxyIsOurs = state.proxyIsOurs.load();
            if (!snapshot.proxyIsOurs) {
                std::lock_guard published(state.publishedMutex);
                snapshot.reassertFailed = state.publishedFailure.code;
                snapshot.reassertDetail = state.publishedFailure.detail;
            }
            // Turned off while the values were read: they may already be cleared.
            if (!state.running.load())
                snapshot = {false, 0, false, {}, {}, snapshot.proxyLeftBehind};
        }
        return snapshot;
    }
    if (state.on && !IsCoreAlive(state.core)) {
        RestoreOrRemember(state, state.port);
        StopCore(state.core, nullptr);
        TurnOff(state);
    } else if (!state.on) {
        RetryPendingRestore(state);
    }
    snapshot.proxyLeftBehind = !state.on && Pending(state);
    snapshot.running = state.on;
    if (state.on) {
        snapshot.port = state.port;
        snapshot.proxyIsOurs = IsProxyOurs(state.port, state.proxyWatch);
        state.proxyIsOurs.exchange(snapshot.proxyIsOurs);
    }
    // The session is ending and the proxy went back: what a tick would see as "stolen" is the
    // user's again.
    if (ProxyRestoreIsFinal()) return snapshot;
    std::vector<std::string> lines;
    const bool ours = ProxyGuardPollTick(state.guard, state.on, snapshot.proxyIsOurs, state.port,
                                         FastModeBypassList(), lines, &state.guardFailure);
    for (const std::string& line : lines) CoreLogAppendLine(state.core, line);
    if (ours && !snapshot.proxyIsOurs) {
        snapshot.proxyIsOurs = true;
        state.proxyIsOurs.exchange(true);
    }
    if (!ours) {
        snapshot.reassertFailed = state.guardFailure.code;
        snapshot.reassertDetail = state.guardFailure.detail;
    }
    PublishGuardFailure(state, ours ? ProxyGuardFailure{} : state.guardFailure);
    return snapshot;
}

void NoteStartupRepairFailed() {
    FastModeState& state = TheFastModeState();
    std::lock_guard lock(state.mutex);
    state.pendingRepair = true;
    PendingFailed(state, 0);
}

std::u16string CoreLogPath() {
    return FastModeFilePath("core.log");
}

}  // namespace runner::fastmode
