/*
 * Finds out how the background helper service is doing and picks the next action; it logs and
 * reports but carries nothing out. ProbeHelperHealth joins two sources in a HelperProbe, the
 * service manager's state and the reply to a "version" request, and DecideRow turns that into a
 * reach, an action, a delay and a message. The adapter keeps the last decision for a limited time
 * and counts probes, so that repeated waiting can end in a firmer action. One thread probes at a
 * time under m_probeMutex; m_stateMutex covers the cached decision and the last log line.
 */
#include "runner/bridge/helper_health.h"

#include "platform/service_query.h"
#include "runner/bridge/helper_transport.h"
#include "runner/log.h"
#include "runner/text_util.h"

namespace runner::bridge {

namespace {

// True once the probe counter has reached its cap; the rows that test it then stop advising a wait
// and ask for a restart or manual help.
bool AtLeastFive(const HelperProbe& p) {
    return p.attempts >= kMaxProbeAttempts;
}

HelperDecision Row(HelperReach reach, HelperAction action, int32_t delay, std::string message) {
    return {reach, action, std::move(message), delay};
}

}  // namespace

const char* ReachName(HelperReach reach) {
    switch (reach) {
        case HelperReach::kOutOfReach:
            return "够不着";
        case HelperReach::kReachableUnhealthy:
            return "够得着但不健康";
        case HelperReach::kHealthy:
            return "健康";
    }
    return "非法状态";
}

const char* ActionName(HelperAction action) {
    switch (action) {
        case HelperAction::kUse:
            return "直接用";
        case HelperAction::kInstall:
            return "安装";
        case HelperAction::kStartService:
            return "启动服务";
        case HelperAction::kWaitAndProbe:
            return "等一下再探";
        case HelperAction::kUpgrade:
            return "升级";
        case HelperAction::kRestartService:
            return "重启服务";
        case HelperAction::kUpdateApp:
            return "请更新 App";
        case HelperAction::kManual:
            return "需要人工处理";
    }
    return "非法动作";
}

const char* VerdictName(VersionVerdict verdict) {
    switch (verdict) {
        case VersionVerdict::kVersionMatch:
            return "版本对得上";
        case VersionVerdict::kHelperOld:
            return "小助手是旧版,该升级小助手";
        case VersionVerdict::kHelperNewer:
            return "小助手比 App 还新,该更新 App";
        case VersionVerdict::kNoVersion:
            return "没问出版本";
    }
    return "未知判词";
}

const char* ServiceStateName(int32_t state) {
    // The Win32 service states, 1 for stopped to 7 for paused; 0, which ApplyServiceState uses for
    // an unknown state, takes the default.
    switch (state) {
        case 1:
            return "已停止";
        case 2:
            return "正在启动";
        case 3:
            return "正在停止";
        case 4:
            return "运行中";
        case 5:
            return "正在恢复";
        case 6:
            return "正在暂停";
        case 7:
            return "已暂停";
        default:
            return "未知状态";
    }
}

HelperServiceState QueryHelperService(std::u16string_view serviceName) {
    auto status = platform::service_query::QueryStatus(serviceName);
    return {status.managerOpened, status.serviceOpened, status.openError, status.statusQueried,
            status.currentState};
}

// A service that does not exist is a definite answer, so both flags stay false. Any other failure
// to open the manager or the service sets queryFailed, which DecideRow must not take for an absent
// service. A service that opens but gives no status is both found and failed, with state 0.
void ApplyServiceState(const HelperServiceState& state, HelperProbe& probe) {
    probe.serviceFound = false;
    probe.queryFailed = false;
    probe.state = 0;
    if (!state.managerOpened) {
        probe.queryFailed = true;
    } else if (!state.serviceOpened) {
        probe.queryFailed = state.openError != platform::service_query::kErrorServiceDoesNotExist;
    } else {
        probe.serviceFound = true;
        if (state.statusQueried) {
            probe.state = state.currentState >= 1 && state.currentState <= 7
                              ? int32_t(state.currentState)
                              : 0;
        } else {
            probe.queryFailed = true;
        }
    }
}

// The checks depend on their order: the protocol is compared before the text is required, so a
// reply with too high a protocol and no version text is newer, not missing. A protocol of 0 is old
// even with the expected text. Within the known range any different text counts as old, since the
// comparison is for equality only.
VersionVerdict HelperVersionVerdict(const HelperReply& reply) {
    if (!reply.ok) return VersionVerdict::kNoVersion;
    if (reply.proto > kHelperProtocolVersion) return VersionVerdict::kHelperNewer;
    if (reply.helper.empty()) return VersionVerdict::kNoVersion;
    if (reply.proto < 1) return VersionVerdict::kHelperOld;
    return reply.helper == kExpectedHelperVersion ? VersionVerdict::kVersionMatch
                                                  : VersionVerdict::kHelperOld;
}

namespace {

// The first matching row wins. Rows for a helper that is shutting down stand first, because it may
// still be restoring routes and DNS, and a restart or reinstall would cut that short. So a
// matching version that reports "stopping" gets a 2000 ms wait, not kUse.
HelperDecision DecideRow(const HelperProbe& p) {
    HelperReply asReply;
    asReply.ok = p.replyOk;
    asReply.proto = p.proto;
    asReply.helper = p.helperText;
    const VersionVerdict verdict = HelperVersionVerdict(asReply);

    HelperReach reach;
    if (p.versionAnswered) {
        reach = verdict == VersionVerdict::kVersionMatch ? HelperReach::kHealthy
                                                         : HelperReach::kReachableUnhealthy;
    } else {
        // Out of reach only when the service is known to be absent or known to be stopped: a
        // service manager that refuses to answer says nothing about a tunnel that may still run.
        const bool knownAbsent = !p.serviceFound && !p.queryFailed;
        const bool knownStopped = p.serviceFound && p.state == 1;
        reach = knownAbsent || knownStopped ? HelperReach::kOutOfReach
                                            : HelperReach::kReachableUnhealthy;
    }
    using A = HelperAction;
    const bool many = AtLeastFive(p);
    const std::string stateName = ServiceStateName(p.state);
    if (p.versionAnswered && p.status == "stopping") {
        return Row(reach, A::kWaitAndProbe, 2000,
                   "小助手正在断开收尾(还在还原系统路由和 DNS)—— "
                   "这时候【绝不能】停它或重装它,等它收完再说");
    }
    // Stands before the version rows, so even an old helper is not upgraded while it stops; after
    // too many probes a person is asked, not a restart.
    if (p.serviceFound && p.state == 3) {
        return many ? Row(reach, A::kManual, 0,
                          "小助手服务一直停在「正在停止」——它可能卡在还原网络的半路上。请不要重装,"
                          "先去「服务」里看它的状态,"
                          "并把小助手日志回传")
                    : Row(reach, A::kWaitAndProbe, 2000,
                          "小助手服务正在停止(可能正在还原网络),等它停稳");
    }
    // An answer to "version" outweighs a failed service query, so only a silent helper lands here.
    if (p.queryFailed && !p.versionAnswered) {
        return many ? Row(reach, A::kManual, 0,
                          "既连不上小助手,也查不到它的服务状态(多半是权限不足或被安全软件挡了)"
                          "。请用管理员身份重新运行一次安装"
                          "程序;若仍不行,把安全软件的拦截记录一起回传")
                    : Row(reach, A::kWaitAndProbe, 800, "暂时查不到小助手服务的状态,再试一次");
    }
    if (reach == HelperReach::kHealthy) return Row(reach, A::kUse, 0, "小助手在跑,版本也对得上");
    if (p.versionAnswered && verdict == VersionVerdict::kHelperNewer) {
        return Row(reach, A::kUpdateApp, 0,
                   "这台机器上的小助手比当前 App 还新。请更新 App,不要降级小助手");
    }
    if (p.versionAnswered && verdict == VersionVerdict::kHelperOld) {
        return Row(reach, A::kUpgrade, 0,
                   "小助手是旧版,升级它(经服务管理器正常停服务,绝不强杀、绝不直接删文件)");
    }
    // Only kNoVersion is left here, such as a decoded reply that was not ok.
    if (p.versionAnswered) {
        return many ? Row(reach, A::kRestartService, 0,
                          "小助手连得上但一直回不出正经回复,重启一次它的服务")
                    : Row(reach, A::kWaitAndProbe, 800, "小助手回复不正常,再试一次");
    }
    // A failed query returned above, so here the service is known to be absent.
    if (!p.serviceFound) return Row(reach, A::kInstall, 0, "还没装小助手,装一次(需要管理员授权)");
    if (p.state == 1) return Row(reach, A::kStartService, 0, "小助手服务没在跑,起它");
    if (p.state == 7) return Row(reach, A::kRestartService, 0, "小助手服务被暂停了,重启一次");
    if (p.state == 2 || p.state == 5 || p.state == 6) {
        return many ? Row(reach, A::kRestartService, 0,
                          "小助手服务一直停在「" + stateName + "」,重启一次它的服务")
                    : Row(reach, A::kWaitAndProbe, 1000,
                          "小助手服务正在「" + stateName + "」,等它稳定下来");
    }
    if (p.state == 4) {
        return many ? Row(reach, A::kRestartService, 0,
                          "小助手服务在跑,但一直连不上它的通道,重启一次它的服务")
                    : Row(reach, A::kWaitAndProbe, 800, "小助手服务在跑,等它把通道建好");
    }
    // State 0 is left: the status was read but lay outside 1 to 7.
    return many ? Row(reach, A::kManual, 0,
                      "小助手服务的状态说不清楚,已经试了好几次。请把小助手日志回传")
                : Row(reach, A::kWaitAndProbe, 800, "小助手服务的状态说不清楚,再试一次");
}

}  // namespace

HelperDecision DecideHelperAction(const HelperProbe& p) {
    HelperDecision decision = DecideRow(p);
    decision.answered = p.versionAnswered;
    return decision;
}

namespace {

std::string ServicePart(const HelperProbe& p) {
    std::string text = "服务";
    text += p.queryFailed ? "状态问不出来" : p.serviceFound ? "装着" : "没装";
    if (p.serviceFound) text += std::string("、") + ServiceStateName(p.state);
    return text;
}

}  // namespace

// An unchanged finding gives an identical line, with no time or attempt count in it;
// ProbeHelperHealth hands it to Remember to decide whether to log.
std::string DescribeProbe(const HelperProbe& p, const HelperDecision& d) {
    std::string line = "探了一次后台小助手:" + ServicePart(p);
    line += std::string(";通道") + (p.versionAnswered ? "连得上" : "连不上");
    if (p.versionAnswered) {
        HelperReply asReply;
        asReply.ok = p.replyOk;
        asReply.proto = p.proto;
        asReply.helper = p.helperText;
        line += std::string("、版本判词=") + VerdictName(HelperVersionVerdict(asReply));
        if (!p.helperText.empty() && p.helperText != kExpectedHelperVersion) line += "(要升级)";
        if (!p.status.empty()) line += "、它说自己 " + p.status;
    }
    line +=
        std::string(";判定=") + ReachName(d.reach) + "/" + ActionName(d.action) + ";" + d.message;
    if (d.retryDelayMs > 0) line += "(等 " + std::to_string(d.retryDelayMs) + " 毫秒再探)";
    return line;
}

// Failing to get a line back leaves answered false; a line that cannot be parsed leaves answered
// true and decoded false.
VersionProbe ProbeHelperVersion(HelperTransportAdapter& adapter) {
    VersionProbe result;
    auto line = EncodeForPipe("version", "", "");
    if (!line) return result;
    auto token = std::make_shared<CancelToken>();
    // A successful Enter is paired with one Leave for the same token, also when Call throws, hence
    // the catch that rethrows.
    if (!adapter.m_gate.Enter(token)) return result;
    Response response;
    try {
        response = adapter.m_client.Call({"version", *line}, token);
    } catch (...) {
        adapter.m_gate.Leave(token);
        throw;
    }
    adapter.m_gate.Leave(token);
    if (response.kind != TransportKind::kReplied) return result;
    result.answered = true;
    result.decoded = DecodeReply(response.line, &result.reply, nullptr) == DecodeResult::kOk;
    return result;
}

bool ProbeHelperHealth(HelperTransportAdapter& adapter, bool isStart, HelperDecision* decision) {
    using Clock = HelperTransportAdapter::MonoClock;
    bool valid;
    Clock::time_point stamp;
    HelperDecision cached;
    {
        std::lock_guard lock(adapter.m_stateMutex);
        valid = adapter.m_cacheValid;
        stamp = adapter.m_cacheTime;
        cached = adapter.m_cachedDecision;
    }
    const auto now = Clock::now();
    // A start does not accept a recent cache entry, and a stamp later than now counts as stale
    // instead of giving a negative age. An age of exactly kProbeCacheMs is stale too.
    const bool stale =
        !valid || isStart || now < stamp ||
        std::chrono::duration_cast<std::chrono::milliseconds>(now - stamp).count() >= kProbeCacheMs;
    if (!stale) {
        if (decision) *decision = cached;
        return true;
    }
    // While another thread probes, this one does not wait: it takes the older decision, even for a
    // start, or returns false and leaves `decision` alone when nothing is cached.
    std::unique_lock probeLock(adapter.m_probeMutex, std::try_to_lock);
    if (!probeLock.owns_lock()) {
        if (!valid) return false;
        if (decision) *decision = cached;
        return true;
    }

    HelperProbe probe;
    probe.attempts = std::clamp(adapter.m_probeAttempts.load(), 0, kMaxProbeAttempts);
    ApplyServiceState(QueryHelperService(adapter.serviceName()), probe);
    VersionProbe version = ProbeHelperVersion(adapter);
    // An undecodable line counts as no answer, which leaves the decision to the service state.
    if (version.answered && version.decoded) {
        probe.versionAnswered = true;
        probe.replyOk = version.reply.ok;
        probe.helperText = version.reply.helper;
        probe.proto = version.reply.proto;
        probe.status = version.reply.status;
    }
    HelperDecision fresh = DecideHelperAction(probe);

    int32_t previous = adapter.m_probeAttempts.load();
    int32_t next;
    // Adds one up to the cap. A failed exchange reloads previous, so a value another thread stored
    // meanwhile is counted from, not overwritten.
    do {
        next = previous < 0 ? 0 : previous < kMaxProbeAttempts ? previous + 1 : kMaxProbeAttempts;
    } while (!adapter.m_probeAttempts.compare_exchange_weak(previous, next));

    const std::string line = DescribeProbe(probe, fresh);
    bool newLine;
    {
        std::lock_guard lock(adapter.m_stateMutex);
        newLine = adapter.Remember(adapter.m_lastProbeLine, line);
        adapter.m_cacheValid = true;
        // Stamped after the probe, so a slow round trip does not use up the cache's time.
        adapter.m_cacheTime = Clock::now();
        adapter.m_cachedDecision = fresh;
    }
    if (newLine) LogLine(Utf8ToWide(line));
    if (decision) *decision = std::move(fresh);
    return true;
}

// Asks the service manager only: no pipe is opened, and the cache and the probe counter stay as
// they are.
void LogStartupHelperState(HelperTransportAdapter& adapter) {
    HelperProbe probe;
    ApplyServiceState(QueryHelperService(adapter.serviceName()), probe);
    LogLine(
        Utf8ToWide("启动时查了一次后台小助手:" + ServicePart(probe) +
                   "(★把停着的服务起起来、或者装服务,都要管理员授权 —— 那是安装器的活,本版不做)"));
}

}  // namespace runner::bridge
