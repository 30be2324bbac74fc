/*
 * Turns helper results and local results into what a routed channel call returns.
 * ExecutePipeCommand makes the call through the transport, ShapePipeReply picks the form from the
 * row's ReplyShape, and OutcomeToReply converts the ShapedReply into a CallOutcome. Local results
 * take the same way through ShapeLocalReply. Most failed calls still become an ordinary value such
 * as "0,0" or "{}"; of the shapes handled here only kStart produces an error outcome. The warnings
 * of the last successful start are kept in the LaneContext under its mutex.
 */
#include "runner/bridge/reply_shaping.h"

#include "runner/bridge/helper_messages.h"
#include "runner/bridge/helper_transport.h"
#include "runner/bridge/work_lanes.h"
#include "runner/log.h"
#include "runner/text_util.h"

namespace runner::bridge {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Empty text is refused, so "12," does not pass as two numbers. Signs and decimal points are
// refused as well.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

ShapedReply Text(std::string text, std::string logText = {}) {
    ShapedReply r;
    r.kind = ShapedReply::kText;
    r.text = std::move(text);
    r.logText = std::move(logText);
    return r;
}

ShapedReply ShapedBool(bool flag) {
    ShapedReply r;
    r.kind = ShapedReply::kBool;
    r.flag = flag;
    return r;
}

}  // namespace

// The result is a view into the caller's text and must not outlive it. Text made only of blanks
// gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The shaping functions only fill in the log text and leave the writing to this step, so passing
// the same reply through twice logs it twice.
CallOutcome OutcomeToReply(const ShapedReply& shaped) {
    if (!shaped.logText.empty()) ChannelLogLine(Utf8ToWide(shaped.logText));
    CallOutcome outcome;
    switch (shaped.kind) {
        // The value stays default-constructed and isError stays false: a status that cannot be
        // read ends here, not as an error.
        case ShapedReply::kNull:
            break;
        case ShapedReply::kText:
            outcome.value = shaped.text;
            break;
        case ShapedReply::kBool:
            outcome.value = shaped.flag;
            break;
        case ShapedReply::kVersion:
            outcome.value =
                engine::EncodableMap{{"name", shaped.versionName}, {"code", shaped.versionCode}};
            break;
        case ShapedReply::kError:
            outcome.isError = true;
            outcome.code = shaped.code;
            outcome.message = shaped.text;
            break;
    }
    return outcome;
}

Failure NotWiredOutcome() {
    return {"channel_not_wired", helper_texts::kChannelNotWired};
}

// Without a reply, the code and message come from the failure or, failing that, from the call
// class. With a reply, ok decides, and on success the data member is taken as the warnings text.
StartResult ShapeStartReply(CallClass cls, const HelperReply& reply, const Failure& failure) {
    StartResult r;
    if (cls != CallClass::kReplied) {
        // Both parts must be present. A code without a message falls through to a general pair, so
        // that the code and the message shown belong together.
        if (!failure.code.empty() && !failure.message.empty()) {
            r.code = failure.code;
            r.message = failure.message;
        } else if (cls == CallClass::kNoAnswer) {
            r.code = "helper_no_answer";
            r.message = helper_texts::kNoAnswer;
        } else if (cls == CallClass::kIdentityRefused) {
            r.code = "helper_untrusted";
            r.message = helper_texts::kUntrusted;
        } else {
            r.code = "helper_unreachable";
            r.message = helper_texts::kUnreachable;
        }
        return r;
    }
    if (reply.ok) {
        r.ok = true;
        r.warnings = reply.data;
        return r;
    }
    // An empty code becomes "start_failed" for the caller, while the lookup below still gets the
    // code as the helper sent it.
    r.code = reply.code.empty() ? "start_failed" : reply.code;
    HelperErrorInfo info = HelperErrorInfoFor(reply.code);
    // The lookup decides who speaks: either the helper's own text is the whole message, or the
    // fixed text leads and the helper's text follows as details.
    if (info.showHelperText) {
        r.message = reply.error.empty() ? "内核拒绝启动(没有给出原因)" : reply.error;
    } else {
        r.message = info.message;
        if (!reply.error.empty()) r.message += "\n\n详细信息:" + reply.error;
    }
    // The message is still empty only when neither the lookup nor the helper supplied any text;
    // the caller then gets a general sentence and not a blank.
    if (r.message.empty())
        r.message = reply.error.empty() ? "连接没有成功(小助手没有给出原因)" : reply.error;
    return r;
}

std::optional<std::string> ShapeStatusReply(CallClass cls, const HelperReply& reply,
                                            const Failure& failure) {
    // A helper known to be absent or stopped runs no tunnel. Any other that cannot be reached
    // may have left its tunnel up, and only the app knows whether one was on.
    if (cls == CallClass::kUnreachable)
        return HolderOfNoTunnel(failure.code) ? "disconnected" : "unreachable";
    // No answer or a refused identity says nothing about the tunnel, so no status is claimed.
    if (cls != CallClass::kReplied) return std::nullopt;
    // The status word alone counts, matched exactly; reply.ok is not consulted. An unfamiliar word
    // gives nothing, not a guess.
    if (reply.status == "running") return "connected";
    if (reply.status == "starting") return "connecting";
    if (reply.status == "stopping") return "disconnecting";
    if (reply.status == "stopped") return "disconnected";
    return std::nullopt;
}

// Takes two runs of digits around the first comma and drops the blanks: " 120 , 45 " becomes
// "120,45". For "1,2,3" the second part is "2,3", which fails the digit test, so the result is
// "0,0". The digits are never converted, so a long counter cannot overflow.
std::string ShapeStatsReply(CallClass cls, const HelperReply& reply) {
    if (cls != CallClass::kReplied) return "0,0";
    std::string_view t = TrimBlanks(reply.data);
    size_t comma = t.find(',');
    if (comma == std::string_view::npos) return "0,0";
    std::string_view up = TrimBlanks(t.substr(0, comma));
    std::string_view down = TrimBlanks(t.substr(comma + 1));
    if (!AllDigits(up) || !AllDigits(down)) return "0,0";
    return std::string(up) + "," + std::string(down);
}

std::string JsonObjectOrEmpty(std::string_view text) {
    std::string_view t = TrimBlanks(text);
    // Only the outer braces are checked, not the JSON between them, so "{x}" passes. The size test
    // has to come first because front and back are undefined on an empty view.
    if (t.size() > 1 && t.front() == '{' && t.back() == '}') return std::string(t);
    return "{}";
}

std::string ShapeDelaysReply(CallClass cls, const HelperReply& reply) {
    return cls == CallClass::kReplied ? JsonObjectOrEmpty(reply.data) : "{}";
}

// Failures travel inside the text, marked by "err:", because this shape is delivered as text and
// never as an error.
std::string ShapeSwitchNodeReply(CallClass cls, const HelperReply& reply) {
    switch (cls) {
        case CallClass::kNoAnswer:
            return "err:小助手没答上话";
        case CallClass::kIdentityRefused:
            return "err:管道对面的身份校验没过";
        case CallClass::kUnreachable:
            return "err:小助手没在跑";
        case CallClass::kReplied:
            break;
    }
    // Success without data becomes "fail", without the "err:" prefix.
    if (reply.ok) return reply.data.empty() ? "fail" : reply.data;
    return "err:" + (reply.code.empty() ? std::string("unknown") : reply.code);
}

// Catches a row that reached the wrong shaper. The kind stays kNull, so the caller gets an empty
// value and only the log names the row.
ShapedReply ShapeName(const RouteSpec& row, const char* words) {
    ShapedReply r;
    r.logText = std::string("★") + row.name + " 走错了成形通道(" + words + ",它这一格写的是 " +
                ShapeMemberName(row.shape) + "),这是 bug";
    return r;
}

ShapedReply ShapePipeReply(const RouteSpec& row, CallClass cls, const HelperReply& reply,
                           const Failure& failure) {
    switch (row.shape) {
        case ReplyShape::kStart: {
            StartResult s = ShapeStartReply(cls, reply, failure);
            ShapedReply r;
            if (s.ok) {
                r = ShapedBool(true);
                // Set even when the text is empty, so that a start without warnings replaces those
                // kept from an earlier start.
                r.hasWarnings = true;
                r.warnings = s.warnings;
                if (!s.warnings.empty()) r.logText = "小助手对这份配置的告警:" + s.warnings;
            } else {
                r.kind = ShapedReply::kError;
                r.code = s.code;
                r.text = s.message;
                r.logText = "连接失败(" + s.code + "):" + s.message;
            }
            return r;
        }
        case ReplyShape::kStop:
            // A stop that reached no helper stopped nothing, unless the helper is known to be
            // absent or stopped, which leaves nothing to stop.
            if (cls == CallClass::kUnreachable) return ShapedBool(HolderOfNoTunnel(failure.code));
            if (cls != CallClass::kReplied) return ShapedBool(false);
            // A reply that is not ok still counts as stopped for these two codes; any other code
            // gives false.
            return ShapedBool(reply.ok || reply.code == "canceled" || reply.code == "not_running");
        case ReplyShape::kStatus: {
            auto status = ShapeStatusReply(cls, reply, failure);
            // An unreadable status is delivered as null, which the caller can tell from any status
            // text.
            return status ? Text(*status) : ShapedReply{};
        }
        case ReplyShape::kStats:
            return Text(ShapeStatsReply(cls, reply));
        case ReplyShape::kDelays:
            return Text(ShapeDelaysReply(cls, reply));
        case ReplyShape::kSwitchNode:
            return Text(ShapeSwitchNodeReply(cls, reply));
        case ReplyShape::kFireAndForget:
            if (cls != CallClass::kReplied)
                return Text("", std::string(row.name) + ":没问到小助手");
            // The data goes back even when ok is false; the failure itself appears only in the
            // log.
            return Text(reply.data, reply.ok ? std::string() : ErrorTag(row.name, reply));
        default:
            return ShapeName(row, "它不走管道");
    }
}

ShapedReply ShapeLocalReply(const RouteSpec& row, const LocalResult& result) {
    switch (row.shape) {
        case ReplyShape::kAppVersion: {
            ShapedReply r;
            r.kind = ShapedReply::kVersion;
            r.versionName = result.name;
            r.versionCode = result.number;
            return r;
        }
        case ReplyShape::kNoop:
            return ShapedBool(true);
        case ReplyShape::kRuleSetDir:
            // The text of a failed result is dropped here, whereas kKernelLog below passes its
            // text on whatever ok says.
            return Text(result.ok ? result.text : std::string());
        case ReplyShape::kKernelLog:
            return Text(result.text);
        case ReplyShape::kUrlTest:
        case ReplyShape::kFastModeEnable:
        case ReplyShape::kFastModeDisable:
        case ReplyShape::kFastModeStatus:
            // These shapes ignore ok: the text must tell success from failure itself, and text not
            // framed by braces becomes "{}".
            return Text(JsonObjectOrEmpty(result.text));
        case ReplyShape::kNetConflicts:
            return Text(result.text.empty() ? "[]" : result.text);
        case ReplyShape::kWriteRuleSet:
        case ReplyShape::kAutoStartGet:
        case ReplyShape::kAutoStartSet:
            return ShapedBool(result.ok);
        default:
            return ShapeName(row, "它要走管道");
    }
}

CallOutcome ExecutePipeCommand(LaneContext& context, const RouteSpec& row,
                               const std::string& config, const std::string& arg) {
    // The starting values describe a context without a transport: unreachable, with the not-wired
    // failure. A call replaces all three, even when its own code and message are empty.
    CallClass cls = CallClass::kUnreachable;
    HelperReply reply;
    Failure failure = NotWiredOutcome();
    if (context.transport) {
        HelperCallResult result = context.transport->Call(row.command, config, arg);
        cls = result.cls;
        reply = result.reply;
        failure = {result.code, result.message};
    }
    ShapedReply shaped = ShapePipeReply(row, cls, reply, failure);
    if (shaped.hasWarnings) {
        // Taken only after the helper call is over, so a reader of the warnings does not wait for
        // the exchange.
        std::lock_guard lock(context.warningsMutex);
        context.lastWarnings = shaped.warnings;
    }
    return OutcomeToReply(shaped);
}

}  // namespace runner::bridge
