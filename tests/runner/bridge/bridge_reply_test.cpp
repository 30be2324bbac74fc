/*
 * Pins down what the app receives for each bridge method and each way a call can end. A reply from
 * the helper goes through ShapePipeReply together with its route, call class and failure, a result
 * produced locally goes through ShapeLocalReply, and OutcomeToReply turns either into the final
 * value or error. Received flattens that to one string, so a table row can state its expectation
 * as text. The remaining tests cover the readers and checks for incoming arguments, the replies to
 * bad ones, and the route table in which FindRoute looks up every method used here.
 */
#include <gmock/gmock.h>

#include "runner/bridge/reply_shaping.h"
#include "runner/bridge/route_table.h"
#include "runner/bridge/vpn_channel.h"

using namespace runner::bridge;

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// The order is data, code, status, error, so Reply(false, "", "busy") is a refusal with a code and
// no data.
HelperReply Reply(bool ok, std::string data = "", std::string code = "", std::string status = "",
                  std::string error = "") {
    HelperReply r;
    r.ok = ok;
    r.data = std::move(data);
    r.code = std::move(code);
    r.status = std::move(status);
    r.error = std::move(error);
    r.proto = 2;
    return r;
}

// The value the app receives, as text for one table: "null", "true"/"false", the text, or
// "error code: message".
std::string Received(const CallOutcome& outcome) {
    // A value that is neither null, a flag nor a text ends as "?", which no row expects, so a map
    // sent by mistake fails the comparison. The flag true and the text "true" come out alike: a
    // row checks the content, not the type.
    if (outcome.isError) return "error " + outcome.code + ": " + outcome.message;
    if (outcome.value.IsNull()) return "null";
    if (auto flag = outcome.value.As<bool>()) return *flag ? "true" : "false";
    if (auto text = outcome.value.As<std::string>()) return *text;
    return "?";
}

// FindRoute gives null for an unknown name and its result is dereferenced at once, so method must
// be in the route table.
std::string Shape(const char* method, CallClass cls, const HelperReply& reply,
                  const Failure& failure = {}) {
    return Received(OutcomeToReply(ShapePipeReply(*FindRoute(method), cls, reply, failure)));
}

// In these rows only start reaches the app as an error. The others fall back to a value of their
// own kind when the helper gives no usable answer: stop to false, status to null or "unreachable",
// stats to "0,0", delays to "{}", switchNode to a text beginning "err:", setMode and urltest to an
// empty text.
TEST(BridgeReplies, EveryMethodByOutcomeClass) {
    const HelperReply none;
    // This failure replaces start's code and message but leaves status at "unreachable". Of the
    // failures tried here, only helper_not_installed and helper_service_stopped turn an
    // unreachable status into "disconnected".
    const Failure notWired = NotWiredOutcome();
    struct Row {
        const char* method;
        CallClass cls;
        HelperReply reply;
        Failure failure;
        std::string received;
    };
    // The text start gives when the failure is empty. A filled failure supplies its own code and
    // message instead, as in the helper_timeout row.
    const std::string noAnswer =
        "后台小助手没有答话(可能正在处理上一次的断开)。请等几秒再点一次连接。";
    // For a refused start the helper's code picks the message: busy has a fixed text with the
    // helper's own error appended as details, while a reply without a code becomes start_failed
    // and shows the error itself, or a default text if that is empty too. stop counts not_running
    // and canceled as success. stats and delays use the data even when ok is false: " 1024 , 2048
    // " is trimmed to "1024,2048", but one negative, missing or split number turns the whole pair
    // into "0,0".
    const std::vector<Row> rows = {
        {"start", CallClass::kReplied, Reply(true, "warn"), {}, "true"},
        {"start", CallClass::kNoAnswer, none, {}, "error helper_no_answer: " + noAnswer},
        {"start", CallClass::kNoAnswer, none, {"helper_timeout", "慢"}, "error helper_timeout: 慢"},
        {"start",
         CallClass::kIdentityRefused,
         none,
         {},
         "error helper_untrusted: " +
             std::string(
                 "占着后台服务通信入口的那个程序,身份核对没通过 —— "
                 "它可能不是我们的后台小助手。为安全起见这次没有连接。请把诊断信息回传给我们。")},
        {"start",
         CallClass::kUnreachable,
         none,
         {},
         "error helper_unreachable: "
         "连不上后台小助手(它没有安装,或者没有在运行)。请用管理员身份重新运行一次安装程序。"},
        {"start", CallClass::kUnreachable, none, notWired,
         "error channel_not_wired: " + notWired.message},
        {"start",
         CallClass::kReplied,
         Reply(false, "", "core_refused"),
         {},
         "error core_refused: 内核拒绝启动(没有给出原因)"},
        {"start",
         CallClass::kReplied,
         Reply(false, "", "busy", "", "上一次还没完"),
         {},
         "error busy: 小助手正在忙(上一件动网络的事还在收尾),请稍后再试\n\n详细信息:上一次还没完"},
        {"start",
         CallClass::kReplied,
         Reply(false, "", "", "", "坏了"),
         {},
         "error start_failed: 坏了"},
        {"start",
         CallClass::kReplied,
         Reply(false),
         {},
         "error start_failed: 内核拒绝启动(没有给出原因)"},
        {"stop", CallClass::kReplied, Reply(true), {}, "true"},
        {"stop", CallClass::kReplied, Reply(false, "", "not_running"), {}, "true"},
        {"stop", CallClass::kReplied, Reply(false, "", "canceled"), {}, "true"},
        {"stop", CallClass::kReplied, Reply(false, "", "busy"), {}, "false"},
        {"stop", CallClass::kNoAnswer, none, {}, "false"},
        {"stop", CallClass::kIdentityRefused, none, {}, "false"},
        // An unreachable helper stopped nothing, and its tunnel's state is not known here,
        // unless the service manager shows it absent or stopped: then it runs no tunnel.
        {"stop", CallClass::kUnreachable, none, {}, "false"},
        {"stop", CallClass::kUnreachable, none, {"helper_busy_wait", "等"}, "false"},
        {"stop", CallClass::kUnreachable, none, {"helper_not_installed", "没装"}, "true"},
        {"stop", CallClass::kUnreachable, none, {"helper_service_stopped", "停着"}, "true"},
        {"status", CallClass::kReplied, Reply(true, "", "", "running"), {}, "connected"},
        {"status", CallClass::kReplied, Reply(false, "", "", "stopped"), {}, "disconnected"},
        {"status", CallClass::kReplied, Reply(true, "", "", "starting"), {}, "connecting"},
        {"status", CallClass::kReplied, Reply(true, "", "", "stopping"), {}, "disconnecting"},
        {"status", CallClass::kReplied, Reply(true, "", "", "weird"), {}, "null"},
        {"status", CallClass::kNoAnswer, none, {}, "null"},
        {"status", CallClass::kIdentityRefused, none, {}, "null"},
        {"status", CallClass::kUnreachable, none, {}, "unreachable"},
        {"status", CallClass::kUnreachable, none, notWired, "unreachable"},
        {"status", CallClass::kUnreachable, none, {"helper_busy_wait", "等"}, "unreachable"},
        {"status", CallClass::kUnreachable, none, {"helper_not_installed", "没装"}, "disconnected"},
        {"status",
         CallClass::kUnreachable,
         none,
         {"helper_service_stopped", "停着"},
         "disconnected"},
        {"stats", CallClass::kReplied, Reply(false, " 1024 , 2048 "), {}, "1024,2048"},
        {"stats", CallClass::kReplied, Reply(true, "-1,2"), {}, "0,0"},
        {"stats", CallClass::kReplied, Reply(true, "12"), {}, "0,0"},
        {"stats", CallClass::kReplied, Reply(true, ",12"), {}, "0,0"},
        {"stats", CallClass::kReplied, Reply(true, "1 2,3"), {}, "0,0"},
        {"stats", CallClass::kNoAnswer, none, {}, "0,0"},
        {"stats", CallClass::kUnreachable, none, {}, "0,0"},
        {"delays", CallClass::kReplied, Reply(false, " {\"HK\":80} "), {}, "{\"HK\":80}"},
        {"delays", CallClass::kReplied, Reply(true, "[]"), {}, "{}"},
        {"delays", CallClass::kReplied, Reply(true, "{"), {}, "{}"},
        {"delays", CallClass::kIdentityRefused, none, {}, "{}"},
        {"switchNode", CallClass::kReplied, Reply(true, "ok"), {}, "ok"},
        {"switchNode", CallClass::kReplied, Reply(true), {}, "fail"},
        {"switchNode", CallClass::kReplied, Reply(false), {}, "err:unknown"},
        {"switchNode", CallClass::kReplied, Reply(false, "", "busy"), {}, "err:busy"},
        {"switchNode", CallClass::kNoAnswer, none, {}, "err:小助手没答上话"},
        {"switchNode", CallClass::kIdentityRefused, none, {}, "err:管道对面的身份校验没过"},
        {"switchNode", CallClass::kUnreachable, none, {}, "err:小助手没在跑"},
        {"setMode", CallClass::kReplied, Reply(false, "kept", "busy"), {}, "kept"},
        {"setMode", CallClass::kNoAnswer, none, {}, ""},
        {"urltest", CallClass::kReplied, Reply(true, "{}"), {}, "{}"},
        {"urltest", CallClass::kUnreachable, none, {}, ""},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports each row that differs.
    for (const Row& row : rows) {
        EXPECT_EQ(Shape(row.method, row.cls, row.reply, row.failure), row.received)
            << row.method << " class " << int(row.cls);
    }
}

TEST(BridgeReplies, StartKeepsWarningsOnlyWhenItSucceeds) {
    // An empty warnings text does not mean failure; hasWarnings is what separates a start that
    // succeeded without warnings from one that did not succeed.
    ShapedReply ok = ShapePipeReply(*FindRoute("start"), CallClass::kReplied, Reply(true), {});
    EXPECT_TRUE(ok.hasWarnings);
    EXPECT_EQ(ok.warnings, "");
    EXPECT_EQ(ok.logText, "") << "no warnings, no log line";
    ShapedReply warned =
        ShapePipeReply(*FindRoute("start"), CallClass::kReplied, Reply(true, "dns fallback"), {});
    // The app gets just true for such a reply, so the helper's warning text has to travel beside
    // the value, here into the log line.
    EXPECT_EQ(warned.logText, "小助手对这份配置的告警:dns fallback");
    ShapedReply failed =
        ShapePipeReply(*FindRoute("start"), CallClass::kNoAnswer, HelperReply{}, {});
    EXPECT_FALSE(failed.hasWarnings);
}

TEST(BridgeReplies, LocalShapesAndTheWrongChannelGuard) {
    // The braces hold a success flag, the text, the version name and the version code; the last
    // two are filled only for appVersion.
    auto local = [](const char* method, LocalResult r) {
        return Received(OutcomeToReply(ShapeLocalReply(*FindRoute(method), r)));
    };
    // With the flag false the path is dropped although it is filled in.
    EXPECT_EQ(local("rulesetDir", {false, "C:/x", "", 0}), "");
    EXPECT_EQ(local("rulesetDir", {true, "C:/x", "", 0}), "C:/x");
    // An empty text becomes an empty JSON value of the kind the method returns: an object here, a
    // list for detectNetworkConflicts.
    EXPECT_EQ(local("urltestConfig", {true, "", "", 0}), "{}");
    EXPECT_EQ(local("fastModeStatus", {true, R"({"running":false})", "", 0}),
              R"({"running":false})");
    EXPECT_EQ(local("detectNetworkConflicts", {true, "", "", 0}), "[]");
    EXPECT_EQ(local("writeRuleSet", {true, "", "", 0}), "true");
    EXPECT_EQ(local("stopMonitors", {}), "true");
    // Compared as a value, because Received would show a map only as "?".
    CallOutcome version =
        OutcomeToReply(ShapeLocalReply(*FindRoute("appVersion"), {true, "", "1.7.2", 110}));
    EXPECT_EQ(version.value,
              (EncodableValue(EncodableMap{{"name", "1.7.2"}, {"code", int32_t{110}}})));

    // status is answered through the pipe, so shaping it as a local result is a programming
    // mistake; it must give null and a log line, not an invented state.
    ShapedReply guard = ShapeLocalReply(*FindRoute("status"), {});
    EXPECT_EQ(guard.kind, ShapedReply::kNull);
    EXPECT_EQ(guard.logText, "★status 走错了成形通道(它要走管道,它这一格写的是 kStatus),这是 bug");
}

TEST(BridgeArguments, ReadingAndChecking) {
    EncodableValue args = EncodableMap{{"config", "{}"},
                                       {"on", "true"},
                                       {"tag", int32_t{5}},
                                       {"bytes", EncodableList{int32_t{65}, int64_t{322}, "x"}}};
    EXPECT_EQ(ReadStringArg(args, "config"), "{}");
    EXPECT_EQ(ReadStringArg(args, "tag"), "") << "another type reads empty";
    // A list has no named arguments, so it reads as empty too.
    EXPECT_EQ(ReadStringArg(EncodableList{"config"}, "config"), "");
    // Reading does not reject anything: 322 is 0x142 and keeps only its low byte 0x42, and the
    // text is skipped. A caller that needs the exact bytes has to ask BytesArgInRange as well.
    EXPECT_EQ(ReadBytesArg(args, "bytes"), (std::vector<uint8_t>{0x41, 0x42}));
    EXPECT_FALSE(BytesArgInRange(args, "bytes")) << "322 and a text are not bytes";
    // 0 and 255 are the two ends of the allowed range, and both integer widths are accepted.
    EXPECT_TRUE(
        BytesArgInRange(EncodableMap{{"bytes", EncodableList{int32_t{0}, int64_t{255}}}}, "bytes"));
    EXPECT_FALSE(BytesArgInRange(EncodableMap{{"bytes", EncodableList{int32_t{-1}}}}, "bytes"));
    EXPECT_TRUE(BytesArgInRange(EncodableMap{{"bytes", std::vector<uint8_t>{7}}}, "bytes"));
    EXPECT_EQ(ReadBytesArg(EncodableMap{{"bytes", std::vector<uint8_t>{1, 2}}}, "bytes"),
              (std::vector<uint8_t>{1, 2}));

    // 0 means accepted, 1 empty and 2 too large. The limit is 3 * 1024 * 1024 = 3145728, and that
    // size itself still passes.
    EXPECT_EQ(CheckConfigArg(0), 1);
    EXPECT_EQ(CheckConfigArg(3145728), 0);
    EXPECT_EQ(CheckConfigArg(3145729), 2);
    // Unlike a config, a text may be empty. 1 means too long, 2 broken UTF-8 (here a lead byte
    // with nothing after it) and 3 a control character such as a tab.
    EXPECT_EQ(CheckTextArg(""), 0);
    EXPECT_EQ(CheckTextArg(std::string(4097, 'a')), 1);
    EXPECT_EQ(CheckTextArg("\xC3"), 2);
    EXPECT_EQ(CheckTextArg("a\tb"), 3);
    EXPECT_EQ(CheckTextArg("香港 01"), 0);
    // Spaces and line ends are trimmed and the rest is lower-cased; if nothing is left, the mode
    // is "rule".
    EXPECT_EQ(NormaliseMode("  GLOBAL \r\n"), "global");
    EXPECT_EQ(NormaliseMode("   "), "rule");

    // These reasons are numbered differently from the checks' results: an empty config is 1 from
    // CheckConfigArg but reason 0 here, and one too large is 2 there but 1 here. Passing a result
    // straight on would pick the wrong message.
    auto bad = [](const char* method, int reason) {
        return Received(OutcomeToReply(BadArgumentReply(*FindRoute(method), reason)));
    };
    // A bad argument is answered in the form each method's caller already handles: an error for
    // start, JSON for fastModeEnable and urltestConfig, plain text for switchNode and setMode.
    EXPECT_EQ(bad("start", 0), "error bad_request: 配置是空的(这是 App 自己的 bug)");
    EXPECT_EQ(bad("start", 1), "error too_large: 配置太大了,超过 3 MiB(这是 App 自己的 bug)");
    EXPECT_EQ(bad("fastModeEnable", 0), R"({"ok":false,"code":"config_empty"})");
    EXPECT_EQ(bad("fastModeEnable", 1), R"({"ok":false,"code":"config_too_large"})");
    EXPECT_EQ(bad("urltestConfig", 0), "{}");
    EXPECT_EQ(bad("switchNode", 2), "err:bad_arg");
    EXPECT_EQ(bad("setMode", 2), "");
}

TEST(BridgeRoutes, TheTableIsFixed) {
    // The lookup is exact, so a different case finds nothing.
    EXPECT_EQ(FindRoute("Start"), nullptr);
    EXPECT_EQ(FindRoute("lastError"), nullptr);
    int joined = 0, pipes = 0;
    for (int i = 0; i < kRouteCount; ++i) {
        const RouteSpec& row = RouteTable()[i];
        // Addresses are compared, not contents, so two rows with the same name could not both
        // pass.
        EXPECT_EQ(FindRoute(row.name), &row);
        joined += row.joinInFlight;
        pipes += row.route == RouteKind::kPipe;
        if (row.route == RouteKind::kPipe) {
            // A pipe method's name is also the command sent to the helper, so the two have to be
            // renamed together.
            EXPECT_STREQ(row.command, row.name);
        }
    }
    EXPECT_EQ(joined, 3);
    // The reply table above covers eight methods as well, so a ninth pipe route needs rows there
    // and a new total here.
    EXPECT_EQ(pipes, 8);
}

}  // namespace
