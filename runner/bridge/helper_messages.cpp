/*
 * Turns helper error codes and the facts of a call into a code, a reachability class and text for
 * the user. Codes that arrive in a decoded reply go through HelperErrorInfoFor and ErrorTag, while
 * failures on the runner's side and health probe verdicts go through TextOf and ActionCode.
 * CallFailureMessage picks one case from the facts by fixed precedence, then makes a last pass
 * over the wording about the installer. No state is kept between calls.
 */
#include "runner/bridge/helper_messages.h"

#include <array>

namespace runner::bridge {

namespace {

const char* const kAppBugText = "App 发出的指令不合规(这是 App 自己的 bug),已记进日志";
const char* const kTimeoutText =
    "后台小助手没在预算内答话(隧道很可能还开着,不许当成已断开)。请等几秒再试一次。";
const char* const kUnreadableText =
    "后台小助手回了一句我们看不懂的话。请等几秒再试一次,并把诊断信息回传给我们。";
const char* const kIdentityMismatchText =
    "占着后台服务通信入口的那个程序,身份核对没通过 —— "
    "它不是我们的后台小助手。为安全起见这次没有连接。";
const char* const kIdentityUnknownText =
    "没法核对后台服务的身份(多半是权限不足,或被安全软件挡了;公司域环境里也常见)"
    "。为安全起见这次没有连接。"
    "★这不是「没装」,请不要去停服务、也不要重跑它;请把诊断信息回传给我们。";

// The message of a call code that has one of its own.
std::string TextOf(std::string_view code) {
    static const std::array<std::pair<std::string_view, const char*>, 12> texts = {{
        {"app_quitting", "App 正在退出,这次指令没有发出去。"},
        {"gui_encode_failed", "App 自己把指令拼错了(这是我们的 bug),这次没有发出去。"},
        {"request_too_large", "App 把这条指令拼得太大了(这是我们的 bug),这次没有发出去。"},
        {"helper_timeout", kTimeoutText},
        {"first_write_too_slow", kTimeoutText},
        {"helper_io", "和后台小助手的这次通话中途断了(隧道很可能还开着)。请等几秒再试一次。"},
        {"reply_unparsable", kUnreadableText},
        {"reply_too_large", kUnreadableText},
        {"pipe_error", "连后台小助手的时候出了别的错误,过几秒再试一次。"},
        {"helper_not_running", "后台小助手没有在运行(通信入口不存在),现在没有隧道在跑。"},
        {"helper_busy",
         "后台小助手正忙(多半在处理上一次的断开)。请等几秒再试;★这时候绝不能去停它或重装它。"},
        {"pipe_denied",
         "后台小助手的通信入口把我们挡在门外(系统错误码 "
         "5)。这不是「没装」,请把诊断信息回传给我们。"},
    }};
    for (const auto& [name, text] : texts) {
        if (name == code) return text;
    }
    // A code missing from the table, such as one from ActionCode, yields an empty string, which
    // CallFailureMessage would pass on as an empty message.
    return {};
}

// These strings become CallFailure::code, and HolderOfNoTunnel compares against them through this
// same function, so a renamed code stays in step on both sides.
const char* ActionCode(HelperAction action) {
    switch (action) {
        case HelperAction::kUse:
            return "helper_ok_but_dial_failed";
        case HelperAction::kInstall:
            return "helper_not_installed";
        case HelperAction::kStartService:
            return "helper_service_stopped";
        case HelperAction::kWaitAndProbe:
            return "helper_busy_wait";
        case HelperAction::kUpgrade:
            return "helper_too_old";
        case HelperAction::kRestartService:
            return "helper_unhealthy";
        case HelperAction::kUpdateApp:
            return "app_too_old";
        case HelperAction::kManual:
            return "helper_manual_fix";
    }
    // The switch has no default, so a value outside the enumerators, such as 8 cast to
    // HelperAction, ends here instead of running off the end of the function.
    return "helper_unknown_action";
}

}  // namespace

bool HolderOfNoTunnel(std::string_view code) {
    // "helper_not_running" gives false: CallFailureMessage takes that kind of code from the
    // transport outcome when it has no probe verdict, so no service manager reading stands behind
    // it.
    return code == ActionCode(HelperAction::kInstall) ||
           code == ActionCode(HelperAction::kStartService);
}

// Matching is exact, and a branch sets at most one flag. The message stays empty for quiet codes
// and for those that show the helper's own text, so callers must look at the flags before using
// it.
HelperErrorInfo HelperErrorInfoFor(std::string_view code) {
    HelperErrorInfo info;
    if (code == "bad_request" || code == "too_large") {
        info.appBug = true;
        info.message = kAppBugText;
    } else if (code == "unknown_cmd") {
        info.versionMismatch = true;
        info.message = "小助手不认识这条指令,多半版本不匹配,正在检查升级";
    } else if (code == "proto_mismatch") {
        info.versionMismatch = true;
        info.message = "小助手与 App 的版本对不上,正在检查该升级哪一边";
    } else if (code == "busy") {
        info.retryLater = true;
        info.message = "小助手正在忙(上一件动网络的事还在收尾),请稍后再试";
    } else if (code == "shutting_down") {
        info.retryLater = true;
        info.message = "小助手正在退出,请稍后再试";
    } else if (code == "canceled" || code == "not_running") {
        info.quiet = true;
    } else if (code == "unauthorized") {
        info.message = "请用当前登录这台电脑的这个 Windows 用户来运行本程序";
    } else if (code == "foreign_owner") {
        info.message = "隧道正被这台电脑上的另一个登录用户使用";
    } else if (code == "core_killed") {
        info.retryLater = true;
        info.message = "内核被别的程序结束了(多半是另一款加速器在安装或卸载),请再连一次";
    } else if (code == "tun_create_stuck") {
        info.retryLater = true;
        info.message = "建虚拟网卡卡住了(Windows 网卡驱动正忙),请稍后再试;反复出现请重启电脑";
    } else if (code == "tun_address_conflict") {
        info.message = "虚拟网卡的地址被别的 VPN 占着,请先断开其它 VPN 再连";
    } else {
        info.showHelperText = true;  // core_refused, internal, core_crashed and unknown codes
    }
    return info;
}

std::string ErrorTag(std::string_view verb, const HelperReply& reply) {
    HelperErrorInfo info = HelperErrorInfoFor(reply.code);
    if (info.quiet) return {};
    // With verb "start" and code "busy" the result reads "start 失败[可以过几秒重试](busy):" followed by
    // the catalogue text. A code without a flag, such as "foreign_owner", gets no tag, and an
    // unknown code ends with reply.error instead.
    const char* tag = info.appBug            ? "[这是 App 自己的 bug]"
                      : info.versionMismatch ? "[版本对不上,走升级判定,★不是重装]"
                      : info.retryLater      ? "[可以过几秒重试]"
                                             : "";
    return std::string(verb) + " 失败" + tag + "(" + reply.code +
           "):" + (info.showHelperText ? reply.error : info.message);
}

CallFailure CallFailureMessage(const CallFailureFacts& facts) {
    CallFailure result;
    bool needsAdministrator = false;
    bool identityMismatch = false;
    // These two cases must come first: a call that was never sent leaves transport at its default,
    // kConnectFailed, and would otherwise be explained as a connection failure.
    if (facts.gateRefused) {
        result = {CallClass::kNoAnswer, "app_quitting", TextOf("app_quitting")};
    } else if (facts.encodeFailed) {
        result = {CallClass::kNoAnswer, "gui_encode_failed", TextOf("gui_encode_failed")};
    } else if (facts.transport == TransportKind::kConnectFailed) {
        if (facts.probed) {
            const HelperAction action = facts.decision.action;
            result.code = ActionCode(action);
            result.message = facts.decision.message;
            if (action == HelperAction::kUpgrade || action == HelperAction::kRestartService) {
                result.message += helper_texts::kServiceManagerRemark;
            }
            // The administrator hint is reserved for a start whose probe found that installing is
            // the remedy; the same verdict on another command does not earn it.
            needsAdministrator = facts.isStart && action == HelperAction::kInstall;
            // Neither the call nor the probe's round trip reached the helper.
            bool unreachable = facts.isStart ? needsAdministrator : !facts.decision.answered;
            // A start counts as unreachable just for kInstall, other commands whenever the probe
            // got no answer. With kStartService and no answer, a start is kNoAnswer and a stop is
            // kUnreachable, both with code "helper_service_stopped".
            result.cls = unreachable ? CallClass::kUnreachable : CallClass::kNoAnswer;
        } else if (facts.connectFailure == ConnectFailure::kNotRunning && facts.isStart) {
            // A missing pipe alone cannot tell a stopped service from one that is not installed,
            // so without a probe a start gets neither remedy and is classed as kNoAnswer.
            result = {
                CallClass::kNoAnswer, "helper_unprobed",
                "连不上后台小助手,而且这次没能查清它到底是没装还是停着。先别动它,过几秒再试一次。"};
        } else {
            // Reached without a probe verdict, for example when the pipe was busy, so the code
            // comes from the transport outcome.
            const char* name =
                ClassifyOutcome(facts.transport, {}, facts.connectFailure, facts.verdict).name;
            result.code = name;
            result.message = TextOf(name);
            result.cls = facts.connectFailure == ConnectFailure::kNotRunning
                             ? CallClass::kUnreachable
                             : CallClass::kNoAnswer;
        }
    } else if (facts.transport == TransportKind::kIdentityFailed) {
        // These two verdicts mean the identity was checked and did not fit. The remaining ones
        // mean it could not be established, and their text tells the user to leave the service
        // alone, so they get no installer hint.
        identityMismatch = facts.verdict == IdentityVerdict::kPidMismatch ||
                           facts.verdict == IdentityVerdict::kWrongAccount;
        result = {CallClass::kIdentityRefused,
                  ClassifyOutcome(facts.transport, {}, facts.connectFailure, facts.verdict).name,
                  identityMismatch ? kIdentityMismatchText : kIdentityUnknownText};
    } else if (facts.decoded) {
        // "ok" means only that a reply was decoded. A command the helper refused also lands here,
        // and its refusal has to be read from the reply.
        result = {CallClass::kReplied, "ok", {}};
    } else {
        const char* name =
            ClassifyOutcome(facts.transport, {}, facts.connectFailure, facts.verdict).name;
        result = {CallClass::kNoAnswer, name, TextOf(name)};
    }

    if (!needsAdministrator && !identityMismatch) {
        // Advice to rerun the installer, given when neither the pipe nor the service could be
        // reached, becomes advice to leave the service alone.
        if (result.message.find("安装") != std::string::npos)
            result.message = helper_texts::kSecuritySoftware;
    } else {
        // The hint is appended after a space, so the text chosen above is kept; an empty text gets
        // the hint alone.
        if (!result.message.empty()) result.message += ' ';
        result.message += helper_texts::kAdministratorHint;
    }
    return result;
}

}  // namespace runner::bridge
