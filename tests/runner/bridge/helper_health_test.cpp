/*
 * Checks how the facts gathered about the background helper turn into a decision, a log line and
 * the text a user reads. Small builders make HelperProbe values for DecideHelperAction, whose
 * decision then feeds DescribeProbe. A second table gives CallFailureMessage the facts of one
 * failed call, some of them carrying such a decision, and the last test covers the texts for error
 * codes that the helper itself sends. Messages are compared whole, so a change of wording or
 * punctuation has to be made here too.
 */
#include <gmock/gmock.h>

#include "runner/bridge/helper_health.h"
#include "runner/bridge/helper_messages.h"

using namespace runner::bridge;

namespace {

using A = HelperAction;
using R = HelperReach;

// Builds a probe that found the service but got no version answer, since versionAnswered keeps its
// default. The state is a Windows service state number: 1 stopped, 2 start pending, 3 stop
// pending, 4 running, 6 pause pending, 7 paused.
HelperProbe Service(int32_t state, int32_t attempts = 0) {
    HelperProbe p;
    p.serviceFound = true;
    p.state = state;
    p.attempts = attempts;
    return p;
}

// Starts from a running service (state 4), because a helper that answers over its pipe must be
// running. With ok false it still counts as answered: the round trip worked and only the reply was
// bad, which separates rows 9 and 10 from rows 16 and 17.
HelperProbe Answered(bool ok, int32_t proto, std::string helper, std::string status = "",
                     int32_t attempts = 0) {
    HelperProbe p = Service(4, attempts);
    p.versionAnswered = true;
    p.replyOk = ok;
    p.proto = proto;
    p.helperText = std::move(helper);
    p.status = std::move(status);
    return p;
}

// Leaves serviceFound and state at their defaults, so the failed query is the one fact the
// decision has. That must not read as "not installed", which is what an entirely default probe
// means in row 11.
HelperProbe QueryFailed(int32_t attempts) {
    HelperProbe p;
    p.queryFailed = true;
    p.attempts = attempts;
    return p;
}

// Walks the decision table in order of precedence. The number in a row's name is the rule it
// exercises, so rule 6 and rule 15 each appear twice with different inputs.
TEST(HelperDecisionTable, EveryRow) {
    struct Row {
        const char* name;
        HelperProbe probe;
        R reach;
        A action;
        // Milliseconds until the next probe. It is above zero for the kWaitAndProbe rows and 0 for
        // the others, where the next move is not another probe.
        int32_t delay;
        std::string message;
    };
    // Rows 1 and 6 differ in the status text alone: "stopping" turns a healthy helper from kUse
    // into a wait, because it is still restoring routes and DNS. The attempt count separates
    // patience from action: a failed query waits 800 ms at 4 attempts and goes to kManual at 5.
    // What follows at 5 depends on the state: a stuck start or a missing pipe leads to a restart,
    // while a stuck stop goes to kManual, as a restart could cut the network restore short.
    const std::vector<Row> rows = {
        {"1 stopping while the version matches", Answered(true, 2, "3", "stopping"), R::kHealthy,
         A::kWaitAndProbe, 2000,
         "小助手正在断开收尾(还在还原系统路由和 DNS)—— 这时候【绝不能】停它或重装它,等它收完再说"},
        {"2 stop pending for long", Service(3, 5), R::kReachableUnhealthy, A::kManual, 0,
         "小助手服务一直停在「正在停止」——它可能卡在还原网络的半路上。请不要重装,"
         "先去「服务」里看它的状态,并把小助手日志回传"},
        {"3 stop pending", Service(3), R::kReachableUnhealthy, A::kWaitAndProbe, 2000,
         "小助手服务正在停止(可能正在还原网络),等它停稳"},
        {"4 query failed for long", QueryFailed(5), R::kReachableUnhealthy, A::kManual, 0,
         "既连不上小助手,也查不到它的服务状态(多半是权限不足或被安全软件挡了)"
         "。请用管理员身份重新运行一次安装程序;若仍不行,"
         "把安全软件的拦截记录一起回传"},
        {"5 query failed", QueryFailed(4), R::kReachableUnhealthy, A::kWaitAndProbe, 800,
         "暂时查不到小助手服务的状态,再试一次"},
        {"6 healthy", Answered(true, 2, "3"), R::kHealthy, A::kUse, 0, "小助手在跑,版本也对得上"},
        {"6 protocol 1 is accepted", Answered(true, 1, "3"), R::kHealthy, A::kUse, 0,
         "小助手在跑,版本也对得上"},
        {"7 helper newer", Answered(true, 3, "3"), R::kReachableUnhealthy, A::kUpdateApp, 0,
         "这台机器上的小助手比当前 App 还新。请更新 App,不要降级小助手"},
        {"8 helper old", Answered(true, 2, "2"), R::kReachableUnhealthy, A::kUpgrade, 0,
         "小助手是旧版,升级它(经服务管理器正常停服务,绝不强杀、绝不直接删文件)"},
        {"9 bad replies for long", Answered(false, 2, "3", "", 5), R::kReachableUnhealthy,
         A::kRestartService, 0, "小助手连得上但一直回不出正经回复,重启一次它的服务"},
        {"10 bad reply", Answered(false, 2, "3"), R::kReachableUnhealthy, A::kWaitAndProbe, 800,
         "小助手回复不正常,再试一次"},
        {"11 not installed", HelperProbe{}, R::kOutOfReach, A::kInstall, 0,
         "还没装小助手,装一次(需要管理员授权)"},
        {"12 stopped", Service(1), R::kOutOfReach, A::kStartService, 0, "小助手服务没在跑,起它"},
        {"13 paused", Service(7), R::kReachableUnhealthy, A::kRestartService, 0,
         "小助手服务被暂停了,重启一次"},
        {"14 start pending for long", Service(2, 5), R::kReachableUnhealthy, A::kRestartService, 0,
         "小助手服务一直停在「正在启动」,重启一次它的服务"},
        {"15 start pending", Service(2), R::kReachableUnhealthy, A::kWaitAndProbe, 1000,
         "小助手服务正在「正在启动」,等它稳定下来"},
        {"15 pause pending", Service(6), R::kReachableUnhealthy, A::kWaitAndProbe, 1000,
         "小助手服务正在「正在暂停」,等它稳定下来"},
        {"16 running, no pipe, for long", Service(4, 5), R::kReachableUnhealthy, A::kRestartService,
         0, "小助手服务在跑,但一直连不上它的通道,重启一次它的服务"},
        {"17 running, no pipe", Service(4), R::kReachableUnhealthy, A::kWaitAndProbe, 800,
         "小助手服务在跑,等它把通道建好"},
        {"18 unknown state for long", Service(0, 5), R::kReachableUnhealthy, A::kManual, 0,
         "小助手服务的状态说不清楚,已经试了好几次。请把小助手日志回传"},
        {"19 unknown state", Service(0), R::kReachableUnhealthy, A::kWaitAndProbe, 800,
         "小助手服务的状态说不清楚,再试一次"},
    };
    // The checks below are EXPECTs tagged with the row name, so one broken row does not hide the
    // rows after it.
    for (const Row& row : rows) {
        HelperDecision d = DecideHelperAction(row.probe);
        EXPECT_EQ(d.reach, row.reach) << row.name;
        EXPECT_EQ(d.action, row.action) << row.name;
        EXPECT_EQ(d.retryDelayMs, row.delay) << row.name;
        EXPECT_EQ(d.message, row.message) << row.name;
        // The decision has to carry over whether the helper answered at all, even with a bad reply
        // as in row 9, because CallFailureMessage later chooses its class by that flag.
        EXPECT_EQ(d.answered, row.probe.versionAnswered) << row.name;
    }
}

// Covers the two ends of the decision: turning a raw service query into probe fields, and turning
// a probe plus its decision into one log line.
TEST(HelperDecisionTable, ServiceFactsAndTheProbeLine) {
    struct Case {
        HelperServiceState state;
        bool found, failed;
        int32_t stateValue;
    };
    // Error 1060 is Windows' "service does not exist", a definite answer, so it sets neither found
    // nor failed; error 5, access denied, proves nothing and counts as a failed query. State 9 is
    // outside the service states and becomes 0, the unknown state of rows 18 and 19. The last row
    // shows that found and failed can both be true: the service opened but its status could not be
    // read.
    const std::vector<Case> cases = {
        {{false, false, 0, false, 0}, false, true, 0},     // no service manager
        {{true, false, 1060, false, 0}, false, false, 0},  // not installed
        {{true, false, 5, false, 0}, false, true, 0},      // refused
        {{true, true, 0, true, 4}, true, false, 4},
        {{true, true, 0, true, 9}, true, false, 0},
        {{true, true, 0, false, 0}, true, true, 0},
    };
    for (const Case& c : cases) {
        // A fresh probe for each case, so a field that ApplyServiceState leaves alone shows its
        // default and not the previous case's value.
        HelperProbe p;
        ApplyServiceState(c.state, p);
        EXPECT_EQ(p.serviceFound, c.found);
        EXPECT_EQ(p.queryFailed, c.failed);
        EXPECT_EQ(p.state, c.stateValue);
    }
    // Helper text "2" makes this helper old, so the line carries a version verdict and the
    // reported status "running". The decision has no delay, and the line therefore ends with the
    // message.
    HelperProbe probe = Answered(true, 2, "2", "running");
    EXPECT_EQ(DescribeProbe(probe, DecideHelperAction(probe)),
              "探了一次后台小助手:服务装着、运行中;通道连得上、版本判词=小助手是旧版,该升级小助手("
              "要升级)、它说自己 running;"
              "判定=够得着但不健康/"
              "升级;小助手是旧版,升级它(经服务管理器正常停服务,绝不强杀、绝不直接删文件)");
    // With no answer over the pipe, the version and status clauses drop out of the line, and the
    // 800 ms delay of the wait decision is added at its end.
    HelperProbe waiting = Service(4);
    EXPECT_EQ(DescribeProbe(waiting, DecideHelperAction(waiting)),
              "探了一次后台小助手:服务装着、运行中;通道连不上;判定=够得着但不健康/"
              "等一下再探;小助手服务在跑,等它把通道建好"
              "(等 800 毫秒再探)");
}

// Gives each way a call can fail its class, code and text. The class matters most: kUnreachable
// lets the caller conclude that no helper is working, while kNoAnswer leaves open that a tunnel is
// still up.
TEST(CallFailureMessages, EverySituation) {
    // `answered`: the probe's own round trip reached the helper.
    auto probed = [](A action, R reach, std::string message, bool answered = false) {
        // Models a call that found no pipe and then ran a probe, so the texts come from the
        // decision and not from the connect failure.
        CallFailureFacts f;
        f.connectFailure = ConnectFailure::kNotRunning;
        f.probed = true;
        // The order here follows the decision's fields, reach before action, while the lambda
        // takes the action first. The 0 is the retry delay, which does not appear in the expected
        // messages.
        f.decision = {reach, action, std::move(message), 0, answered};
        return f;
    };
    struct Case {
        const char* name;
        CallFailureFacts facts;
        // Kept beside the facts because the same failure can mean different things to a start and
        // to a status call; the loop copies it into the facts.
        bool isStart;
        CallClass cls;
        std::string code;
        std::string message;
    };
    // Sets the transport kind and nothing else, so no probe result can influence the text.
    auto transport = [](TransportKind kind) {
        CallFailureFacts f;
        f.transport = kind;
        return f;
    };
    // Describes a failed connect that no probe followed up. The missing pipe then counts as
    // kUnreachable for a status call, but a start gets helper_unprobed, since it cannot tell "not
    // installed" from "stopped".
    auto connect = [](ConnectFailure failure) {
        CallFailureFacts f;
        f.connectFailure = failure;
        return f;
    };
    // An identity failure needs both values: the kind says that the check failed, and the verdict
    // picks the code.
    auto identity = [](IdentityVerdict verdict) {
        CallFailureFacts f;
        f.transport = TransportKind::kIdentityFailed;
        f.verdict = verdict;
        return f;
    };
    // Refused before anything was sent, so no transport or connect fact is set.
    CallFailureFacts gate;
    gate.gateRefused = true;
    CallFailureFacts encode;
    encode.encodeFailed = true;
    // kReplied alone means that a line came back. Only the decoded flag makes it a usable reply;
    // without it the same kind gives reply_unparsable.
    CallFailureFacts replied = transport(TransportKind::kReplied);
    replied.decoded = true;
    // Added after a space when the user needs administrator rights: for a start without an
    // installed helper and for two identity refusals. A status call on the same uninstalled helper
    // gets the bare text.
    const std::string admin = helper_texts::kAdministratorHint;
    // Shared by the wrong process and the wrong account, which differ in their code but not in
    // what the user is told.
    const std::string mismatchText =
        "占着后台服务通信入口的那个程序,身份核对没通过 —— "
        "它不是我们的后台小助手。为安全起见这次没有连接。";
    // For probed calls the answered flag outweighs the action: an unanswered wait gives
    // kUnreachable on a status call but kNoAnswer on a start. An unanswered kManual replaces the
    // decision's message with the security software text, and the upgrade and restart rows append
    // the service manager remark. Action 42 lies outside the enum and must still give a code, with
    // the decision's message kept.
    const std::vector<Case> cases = {
        {"gate closed", gate, false, CallClass::kNoAnswer, "app_quitting",
         "App 正在退出,这次指令没有发出去。"},
        {"encode failed", encode, false, CallClass::kNoAnswer, "gui_encode_failed",
         "App 自己把指令拼错了(这是我们的 bug),这次没有发出去。"},
        {"timed out", transport(TransportKind::kTimedOut), false, CallClass::kNoAnswer,
         "helper_timeout",
         "后台小助手没在预算内答话(隧道很可能还开着,不许当成已断开)。请等几秒再试一次。"},
        {"first write too slow", transport(TransportKind::kFirstWriteTooSlow), false,
         CallClass::kNoAnswer, "first_write_too_slow",
         "后台小助手没在预算内答话(隧道很可能还开着,不许当成已断开)。请等几秒再试一次。"},
        {"no reply line", transport(TransportKind::kNoReplyLine), false, CallClass::kNoAnswer,
         "helper_io", "和后台小助手的这次通话中途断了(隧道很可能还开着)。请等几秒再试一次。"},
        {"reply too large", transport(TransportKind::kReplyTooLarge), false, CallClass::kNoAnswer,
         "reply_too_large",
         "后台小助手回了一句我们看不懂的话。请等几秒再试一次,并把诊断信息回传给我们。"},
        {"unreadable reply", transport(TransportKind::kReplied), false, CallClass::kNoAnswer,
         "reply_unparsable",
         "后台小助手回了一句我们看不懂的话。请等几秒再试一次,并把诊断信息回传给我们。"},
        {"request too large", transport(TransportKind::kRequestTooLarge), false,
         CallClass::kNoAnswer, "request_too_large",
         "App 把这条指令拼得太大了(这是我们的 bug),这次没有发出去。"},
        {"decoded reply", replied, false, CallClass::kReplied, "ok", ""},
        {"busy, never probed", connect(ConnectFailure::kBusy), false, CallClass::kNoAnswer,
         "helper_busy",
         "后台小助手正忙(多半在处理上一次的断开)。请等几秒再试;★这时候绝不能去停它或重装它。"},
        {"missing pipe, unprobed", connect(ConnectFailure::kNotRunning), false,
         CallClass::kUnreachable, "helper_not_running",
         "后台小助手没有在运行(通信入口不存在),现在没有隧道在跑。"},
        {"missing pipe on start, unprobed", connect(ConnectFailure::kNotRunning), true,
         CallClass::kNoAnswer, "helper_unprobed",
         "连不上后台小助手,而且这次没能查清它到底是没装还是停着。先别动它,过几秒再试一次。"},
        {"denied", connect(ConnectFailure::kDenied), false, CallClass::kNoAnswer, "pipe_denied",
         "后台小助手的通信入口把我们挡在门外(系统错误码 "
         "5)。这不是「没装」,请把诊断信息回传给我们。"},
        {"other", connect(ConnectFailure::kOther), false, CallClass::kNoAnswer, "pipe_error",
         "连后台小助手的时候出了别的错误,过几秒再试一次。"},
        {"pid mismatch", identity(IdentityVerdict::kPidMismatch), false,
         CallClass::kIdentityRefused, "identity_pid_mismatch", mismatchText + " " + admin},
        {"wrong account", identity(IdentityVerdict::kWrongAccount), false,
         CallClass::kIdentityRefused, "identity_account", mismatchText + " " + admin},
        {"identity unknown", identity(IdentityVerdict::kServiceStatusFailed), false,
         CallClass::kIdentityRefused, "identity_query_failed",
         "没法核对后台服务的身份(多半是权限不足,或被安全软件挡了;公司域环境里也常见)"
         "。为安全起见这次没有连接。★这不是「没装」,"
         "请不要去停服务、也不要重跑它;请把诊断信息回传给我们。"},
        {"start, not installed",
         probed(A::kInstall, R::kOutOfReach, "还没装小助手,装一次(需要管理员授权)"), true,
         CallClass::kUnreachable, "helper_not_installed",
         "还没装小助手,装一次(需要管理员授权) " + admin},
        {"status, not installed",
         probed(A::kInstall, R::kOutOfReach, "还没装小助手,装一次(需要管理员授权)"), false,
         CallClass::kUnreachable, "helper_not_installed", "还没装小助手,装一次(需要管理员授权)"},
        // A service that runs but whose pipe and probe both go unanswered cannot be reached.
        {"running without pipe",
         probed(A::kWaitAndProbe, R::kReachableUnhealthy, "小助手服务在跑,等它把通道建好"), false,
         CallClass::kUnreachable, "helper_busy_wait", "小助手服务在跑,等它把通道建好"},
        {"running without pipe on start",
         probed(A::kWaitAndProbe, R::kReachableUnhealthy, "小助手服务在跑,等它把通道建好"), true,
         CallClass::kNoAnswer, "helper_busy_wait", "小助手服务在跑,等它把通道建好"},
        {"sixth blind probe",
         probed(A::kManual, R::kReachableUnhealthy, "请用管理员身份重新运行一次安装程序"), false,
         CallClass::kUnreachable, "helper_manual_fix", helper_texts::kSecuritySoftware},
        // The probe's round trip was answered: this call's failure was passing.
        {"upgrade", probed(A::kUpgrade, R::kReachableUnhealthy, "旧版", true), false,
         CallClass::kNoAnswer, "helper_too_old",
         std::string("旧版") + helper_texts::kServiceManagerRemark},
        {"restart", probed(A::kRestartService, R::kReachableUnhealthy, "重启", true), false,
         CallClass::kNoAnswer, "helper_unhealthy",
         std::string("重启") + helper_texts::kServiceManagerRemark},
        {"use", probed(A::kUse, R::kHealthy, "在跑", true), false, CallClass::kNoAnswer,
         "helper_ok_but_dial_failed", "在跑"},
        {"start service", probed(A::kStartService, R::kOutOfReach, "起它"), false,
         CallClass::kUnreachable, "helper_service_stopped", "起它"},
        {"update app", probed(A::kUpdateApp, R::kReachableUnhealthy, "更新", true), false,
         CallClass::kNoAnswer, "app_too_old", "更新"},
        {"odd action", probed(HelperAction(42), R::kReachableUnhealthy, "?", true), false,
         CallClass::kNoAnswer, "helper_unknown_action", "?"},
    };
    // Copied by value, since the loop writes isStart into the facts and the table is const.
    for (Case c : cases) {
        c.facts.isStart = c.isStart;
        CallFailure f = CallFailureMessage(c.facts);
        EXPECT_EQ(f.cls, c.cls) << c.name;
        EXPECT_EQ(f.code, c.code) << c.name;
        EXPECT_EQ(f.message, c.message) << c.name;
    }
}

// Checks which text wins for a helper error: the App's own wording for a known code, or the
// helper's error text. The bracketed hint appears for codes marked as retryable or as an App bug.
TEST(HelperErrorCodes, TagsAndTexts) {
    HelperReply busy;
    busy.code = "busy";
    EXPECT_EQ(
        ErrorTag("setMode", busy),
        "setMode 失败[可以过几秒重试](busy):小助手正在忙(上一件动网络的事还在收尾),请稍后再试");
    // A cancelled call is no failure to report, so the tag is empty and not a sentence with an
    // empty reason.
    HelperReply canceled;
    canceled.code = "canceled";
    EXPECT_EQ(ErrorTag("setMode", canceled), "");
    // For core_refused the helper's own error says what was wrong with the configuration, so it is
    // passed through unchanged.
    HelperReply refused;
    refused.code = "core_refused";
    refused.error = "outbound HK: unknown transport";
    EXPECT_EQ(ErrorTag("urltest", refused),
              "urltest 失败(core_refused):outbound HK: unknown transport");
    // A code the App does not know keeps the helper's text and shows the raw code, so a newer
    // helper's errors stay readable.
    refused.code = "something_new";
    EXPECT_EQ(ErrorTag("urltest", refused),
              "urltest 失败(something_new):outbound HK: unknown transport");
    HelperReply bad;
    bad.code = "too_large";
    EXPECT_EQ(ErrorTag("switchNode", bad),
              "switchNode 失败[这是 App 自己的 bug](too_large):App 发出的指令不合规(这是 App "
              "自己的 bug),已记进日志");
    // proto_mismatch has to be flagged as a version problem, and an empty code has to fall back to
    // the helper's text, because no wording can be looked up for it.
    EXPECT_TRUE(HelperErrorInfoFor("proto_mismatch").versionMismatch);
    EXPECT_TRUE(HelperErrorInfoFor("").showHelperText);
}

}  // namespace
