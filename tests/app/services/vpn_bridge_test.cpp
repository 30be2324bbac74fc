/*
 * Drives the static VpnBridge calls against a scripted handler at the other end of the same
 * channel, with both ends served by one in-process engine. A test puts answers into a table keyed
 * by method name, runs an operation as a coroutine that yields one line of text, and compares that
 * line and the recorded calls with its expectations. Replies travel through the real Qt event
 * loop, which the waits keep turning, while the app's time is a fake clock that the tests move by
 * hand. The attached channel is static state, so set-up attaches it and tear-down detaches it
 * around each test.
 */
#include <gmock/gmock.h>

#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/vpn_bridge.h"
#include "engine/engine.h"
#include "runner/shell/qt_task_runner.h"
#include "support/fake_clock.h"

using namespace runner;

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;
using testing::StartsWith;

namespace {

// How the scripted runner answers one call.
struct Answer {
    enum class Kind { value, error, notImplemented };
    Kind kind = Kind::value;
    // Left at its default this is the null reply: a success without a value, which the tests keep
    // apart from an error and from notImplemented.
    EncodableValue value;
    std::string code;
    std::string message;
};

Answer reply(EncodableValue value) {
    Answer a;
    a.value = std::move(value);
    return a;
}
Answer failWith(std::string code, std::string message) {
    Answer a;
    a.kind = Answer::Kind::error;
    a.code = std::move(code);
    a.message = std::move(message);
    return a;
}
// Also what the handler gives for a method that has no entry in the script, so a test that forgets
// one sees a failure rather than a hang.
Answer unknownMethod() {
    Answer a;
    a.kind = Answer::Kind::notImplemented;
    return a;
}

// Every result as one line, so that one table can hold every operation.
std::string describe(bool v) {
    // A string literal passed to describe would pick this overload, because pointer to bool is a
    // standard conversion and beats the one to QString. Pass typed values.
    return v ? "true" : "false";
}
std::string describe(const QString& v) {
    return v.toStdString();
}
std::string describe(const std::optional<QString>& v) {
    // An absent text reads "none" and an empty one reads "", so a table row can tell the two
    // apart.
    return v ? v->toStdString() : "none";
}
std::string describe(const QStringList& v) {
    // An empty list and a list of one empty string both give "", so this line cannot tell them
    // apart.
    return v.join('|').toStdString();
}
std::string describe(const VpnBridge::Rates& v) {
    // Download comes first here although the runner's text has upload first: the reply "1024,2048"
    // is shown as "down=2048 up=1024".
    return "down=" + std::to_string(v.down) + " up=" + std::to_string(v.up);
}
std::string describe(const VpnBridge::Version& v) {
    return "code=" + std::to_string(v.code) + " name=" + v.name.toStdString();
}
std::string describe(const std::optional<PlatformError>& v) {
    return v ? v->code.toStdString() + ": " + v->message.toStdString() : "none";
}
std::string describe(const FastModeStatus& v) {
    // The left-behind flag is added only when set, so rows that don't concern it can leave it out
    // of their expected text.
    return "running=" + describe(v.running) + " port=" + std::to_string(v.port) +
           " ours=" + describe(v.proxyIsOurs) + " known=" + describe(v.known) +
           " answered=" + describe(v.answered) + (v.proxyLeftBehind ? " left=true" : "");
}
std::string describe(const FastModeResult& v) {
    return "ok=" + describe(v.ok) + " code=" + v.code.toStdString() +
           " detail=" + v.detail.toStdString() + " port=" + std::to_string(v.port);
}

// Turns a task of any result type into one of text by way of the describe overloads. The task is
// taken by value, so it lives in this coroutine's frame across the await.
template <class T>
QCoro::Task<std::string> shown(QCoro::Task<T> task) {
    // A void task has no result to store or describe. The discarded branch is not instantiated,
    // which is what lets both kinds share one template.
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        co_return "done";
    } else {
        T value = co_await std::move(task);
        co_return describe(value);
    }
}

// The error text is followed by the revoked flag it leaves behind.
QCoro::Task<std::string> lastErrorShown() {
    // The await has to be complete before the flag is read, because it is the answer to lastError
    // that sets or clears it.
    QString text = co_await VpnBridge::lastError();
    co_return text.toStdString() + " revoked=" + describe(VpnBridge::lastStopRevoked());
}

// Stores the result in shared storage. The frame holds its own reference to it, so a reply that
// comes after the waiting test gave up still has a valid place to go.
template <class T>
QCoro::Task<> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    *out = co_await std::move(task);
}

using Operation = std::function<QCoro::Task<std::string>()>;

class VpnBridgeTest : public testing::Test {
  protected:
    void SetUp() override {
        runnerSide.SetMethodCallHandler(
            [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                // Recorded before the script is consulted, so the number handed to the script
                // counts from 1 and includes this call. It counts calls of every method since the
                // list was last cleared, not calls of this one.
                calls.push_back(call);
                // Takes the stop time as it stands when the runner sees the call, one entry per
                // call. A later look could not show whether the bridge recorded it before or after
                // sending.
                stopSeenAt.push_back(VpnBridge::stopRequestedAt());
                auto it = script.find(call.method_name());
                Answer a = it == script.end() ? unknownMethod() : it->second(calls.size());
                if (a.kind == Answer::Kind::value) result->Success(a.value);
                if (a.kind == Answer::Kind::error) result->Error(a.code, a.message);
                if (a.kind == Answer::Kind::notImplemented) result->NotImplemented();
            });
        VpnBridge::attach(&appSide);
    }
    // The bridge was given the address of a fixture member, so it is detached before the members
    // are destroyed.
    void TearDown() override { VpnBridge::attach(nullptr); }

    void answerAlways(const std::string& method, Answer a) {
        // The answer is copied into the closure and the call number ignored. An earlier script for
        // the same method is replaced.
        script[method] = [a](size_t) { return a; };
    }

    // Starts the task without waiting for it, for tests that must move the clock while it runs.
    // QCoro tasks start eagerly and go on after their Task object is dropped, so the one that keep
    // returns need not be held.
    template <class T>
    std::shared_ptr<std::optional<T>> begin(QCoro::Task<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        keep(std::move(task), out);
        return out;
    }

    // Waits up to 5 s of real time with the event loop turning, independent of the fake clock. On
    // a timeout the check fails and a placeholder is returned instead of reading an empty
    // optional.
    std::string run(const Operation& op) {
        auto out = begin(op());
        EXPECT_TRUE(QTest::qWaitFor([&] { return out->has_value(); }, 5000));
        return out->value_or("<no answer>");
    }

    // The poll has asked `asked` times and now sleeps until the next question.
    bool pollWaiting(size_t asked) {
        // Both conditions matter: the call is counted before its reply has reached the poll.
        // Moving the clock before the sleep's timer exists would not wake that sleep.
        return QTest::qWaitFor([&] { return calls.size() == asked && clock.pendingTimers() == 1; },
                               5000);
    }

    // Members are built in this order and destroyed in reverse: the clock outlives its
    // installation, and the engine outlives the two channels that use its messengers.
    FakeClock clock;
    ScopedFakeClock installed{clock};
    engine::Engine host{engine::Project{}, std::make_shared<QtTaskRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("test").messenger(), "bridge/vpn"};
    engine::MethodChannel appSide{&host.app_messenger(), "bridge/vpn"};
    std::map<std::string, std::function<Answer(size_t)>> script;
    std::vector<MethodCall> calls;
    std::vector<std::optional<QDateTime>> stopSeenAt;
};

struct OperationCase {
    // Serves both as the key for the scripted answer and as the method name the recorded call must
    // carry.
    const char* method;
    Operation op;
    // What the runner must receive; a null value stands for a call without arguments.
    EncodableValue arguments;
    EncodableValue good;  // a typical reply
    std::string onGood;
    std::string onNull;
    std::string onFailure;  // "{why}" stands for the failure's text
    // Set where any successful reply counts as success whatever it holds. For such rows onNull is
    // not consulted: a null reply is expected to give onGood too.
    bool replyIgnored = false;
};

std::vector<OperationCase> operationCases() {
    using V = VpnBridge;
    const EncodableValue none;
    // Some rows turn on their values. The stop row replies false because a null reply already
    // reads as true there. The two setClockOffsetMs rows expect different integer widths: -3000
    // fits in 32 bits, while 5'000'000'000 is above 2'147'483'647 and is expected as int64_t.
    return {
        {"start", [] { return shown(V::start("{\"log\":{}}")); },
         EncodableMap{{"config", "{\"log\":{}}"}}, true, "none", "none", "{why}", true},
        {"stop", [] { return shown(V::stop()); }, none, false, "false", "true", "false"},
        {"status", [] { return shown(V::status()); }, none, "connecting", "connecting", "none",
         "none"},
        {"switchNode", [] { return shown(V::switchNode("香港 01")); },
         EncodableMap{{"tag", "香港 01"}}, "ok", "ok", "err", "err:{why}"},
        {"stats", [] { return shown(V::stats()); }, none, "1024,2048", "down=2048 up=1024",
         "down=0 up=0", "down=0 up=0"},
        {"lastError", [] { return lastErrorShown(); }, none, "revoked|用户关了",
         "用户关了 revoked=true", " revoked=false", " revoked=false"},
        {"stopMonitors", [] { return shown(V::stopMonitors()); }, none, true, "done", "done",
         "done", true},
        {"rulesetDir", [] { return shown(V::rulesetDir()); }, none, "/data/rulesets",
         "/data/rulesets", "", ""},
        {"writeRuleSet",
         [] { return shown(V::writeRuleSet("geoip-cn.txt", QByteArray("a\0\xff", 3))); },
         EncodableMap{{"name", "geoip-cn.txt"}, {"bytes", std::vector<uint8_t>{'a', 0, 0xff}}},
         true, "true", "false", "false"},
        {"fastModeStatus", [] { return shown(V::fastModeStatus()); }, none,
         R"({"running":true,"port":36601,"proxyIsOurs":true})",
         "running=true port=36601 ours=true known=true answered=true",
         "running=false port=0 ours=false known=false answered=true",
         "running=false port=0 ours=false known=false answered=false"},
        {"fastModeEnable", [] { return shown(V::fastModeEnable("{}")); },
         EncodableMap{{"config", "{}"}}, R"({"ok":true,"code":"","detail":"","port":36600})",
         "ok=true code= detail= port=36600", "ok=false code= detail= port=0",
         "ok=false code=channel_error detail={why} port=0"},
        {"fastModeDisable", [] { return shown(V::fastModeDisable()); }, none,
         R"({"ok":false,"code":"restore_failed","detail":"拒绝访问"})",
         "ok=false code=restore_failed detail=拒绝访问 port=0", "ok=false code= detail= port=0",
         "ok=false code=channel_error detail={why} port=0"},
        {"detectNetworkConflicts", [] { return shown(V::detectNetworkConflicts()); }, none,
         R"(["clash","verdict:clash"])", "clash|verdict:clash", "", ""},
        {"setClockOffsetMs", [] { return shown(V::setClockOffsetMs(-3000)); },
         EncodableMap{{"ms", int32_t{-3000}}}, none, "true", "true", "false", true},
        {"setClockOffsetMs", [] { return shown(V::setClockOffsetMs(5'000'000'000)); },
         EncodableMap{{"ms", int64_t{5'000'000'000}}}, none, "true", "true", "false", true},
        {"setUrlTestTargets", [] { return shown(V::setUrlTestTargets("https://a/\nhttps://b/")); },
         EncodableMap{{"targets", "https://a/\nhttps://b/"}}, none, "true", "true", "false", true},
        {"setUrlTestMode", [] { return shown(V::setUrlTestMode("fastest")); },
         EncodableMap{{"mode", "fastest"}}, none, "true", "true", "false", true},
        {"appVersion", [] { return shown(V::appVersion()); }, none,
         EncodableMap{{"name", "1.7.2"}, {"code", int32_t{110}}}, "code=110 name=1.7.2",
         "code=0 name=", "code=0 name="},
        {"autoStartGet", [] { return shown(V::autoStartGet()); }, none, true, "true", "false",
         "false"},
        {"autoStartSet", [] { return shown(V::autoStartSet(true)); }, EncodableMap{{"on", true}},
         true, "true", "false", "false"},
        {"neLog", [] { return shown(V::kernelLog()); }, none, "== 诊断 ==", "== 诊断 ==", "(空)",
         "读取失败:{why}"},
        {"readCrashLog", [] { return shown(V::crashLog()); }, none, "boom at 0x1", "boom at 0x1",
         "", ""},
    };
}

// Replaces the first "{why}", five characters long, and returns a pattern without it unchanged.
// For example "err:{why}" with "a: b" becomes "err:a: b".
std::string withWhy(std::string pattern, const std::string& why) {
    auto at = pattern.find("{why}");
    if (at != std::string::npos) pattern.replace(at, 5, why);
    return pattern;
}

TEST_F(VpnBridgeTest, EachOperationCallsItsMethodAndReadsEveryKindOfAnswer) {
    struct Way {
        const char* what;
        std::optional<Answer> answer;  // nothing: the row's typical reply
        std::string why;               // the failure's text, when it fails
    };
    // The last two failure texts are made on the app's side, since the runner sends no code or
    // message in those cases. A list of doubles is a type that none of the operations reads.
    const std::vector<Way> ways = {
        {"typical reply", std::nullopt, ""},
        {"null reply", reply({}), ""},
        {"error", failWith("helper_timeout", "小助手超时"), "helper_timeout: 小助手超时"},
        {"not implemented", unknownMethod(),
         "not_implemented: the runner does not serve this method"},
        {"reply of another type", reply(std::vector<double>{1.5}),
         "bad_reply: unexpected reply type"},
    };
    for (const OperationCase& row : operationCases()) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(row.method) + ", " + way.what);
            answerAlways(row.method, way.answer.value_or(reply(row.good)));
            // Emptied for each combination, so that the count of one and the entry at index 0
            // belong to this run.
            calls.clear();

            std::string got = run(row.op);

            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].method_name(), row.method);
            EXPECT_TRUE(calls[0].arguments() == row.arguments);
            // Starts from the failure text, which then stands for an error, an unserved method and
            // a reply of the wrong type. The branches below replace it for the replies that count
            // as readable.
            std::string expected = row.onFailure;
            if (!way.answer || (row.replyIgnored && way.answer->kind == Answer::Kind::value)) {
                expected = row.onGood;
            } else if (way.answer->kind == Answer::Kind::value && way.answer->value.IsNull()) {
                expected = row.onNull;
            }
            EXPECT_EQ(got, withWhy(expected, way.why));
        }
    }
}

TEST_F(VpnBridgeTest, WithoutAChannelEveryOperationGivesItsFailureValue) {
    // Undoes the attachment made in set-up. Operations must still finish with their failure value,
    // and the empty call list at the end shows that nothing reached the runner.
    VpnBridge::attach(nullptr);
    for (const OperationCase& row : operationCases()) {
        SCOPED_TRACE(row.method);
        EXPECT_EQ(run(row.op),
                  withWhy(row.onFailure, "channel_not_wired: no bridge/vpn channel attached"));
    }
    EXPECT_TRUE(calls.empty());
}

struct ReadingCase {
    const char* method;
    Operation op;
    Answer answer;
    // A plain string here matches by equality. A matcher such as StartsWith serves where the rest
    // of the text comes from the JSON parser.
    testing::Matcher<std::string> expected;
};

TEST_F(VpnBridgeTest, ReadsTheRunnersTextsAndMaps) {
    using V = VpnBridge;
    Operation stats = [] { return shown(V::stats()); };
    Operation fastStatus = [] { return shown(V::fastModeStatus()); };
    Operation enable = [] { return shown(V::fastModeEnable("{}")); };
    Operation conflicts = [] { return shown(V::detectNetworkConflicts()); };
    Operation version = [] { return shown(V::appVersion()); };
    Operation start = [] { return shown(V::start("{}")); };
    const std::string unknown = "running=false port=0 ours=false known=false answered=false";
    // The rows fix how much of a damaged reply survives. For stats, "lots,2048" loses only the
    // upload, but "1,2,3" loses both numbers. For the status, "running":1 reads as false yet
    // known, while a port given as text discards the whole snapshot. For the version, 4294967296
    // needs more than 32 bits, and a code given as text drops the name as well.
    const std::vector<ReadingCase> cases = {
        {"stats", stats, reply("0,0"), "down=0 up=0"},
        {"stats", stats, reply("1024"), "down=0 up=0"},
        {"stats", stats, reply("1,2,3"), "down=0 up=0"},
        {"stats", stats, reply(""), "down=0 up=0"},
        {"stats", stats, reply("lots,2048"), "down=2048 up=0"},
        {"stats", stats, reply("7,"), "down=0 up=7"},

        {"fastModeStatus", fastStatus, reply(R"({"port":36602})"),
         "running=false port=36602 ours=false known=false answered=true"},
        {"fastModeStatus", fastStatus, reply(R"({"running":1,"port":36603.9,"proxyIsOurs":"yes"})"),
         "running=false port=36603 ours=false known=true answered=true"},
        {"fastModeStatus", fastStatus, reply(R"({"running":false,"port":null})"),
         "running=false port=0 ours=false known=true answered=true"},
        {"fastModeStatus", fastStatus,
         reply(R"({"running":false,"port":0,"proxyIsOurs":false,"proxyLeftBehind":true})"),
         "running=false port=0 ours=false known=true answered=true left=true"},
        {"fastModeStatus", fastStatus, reply("[]"), unknown},
        {"fastModeStatus", fastStatus, reply(R"({"running":true,"port":"36600"})"), unknown},
        {"fastModeStatus", fastStatus, reply("running"), unknown},

        {"fastModeEnable", enable, reply("[]"), "ok=false code=bad_reply detail= port=0"},
        {"fastModeEnable", enable, reply("42"), "ok=false code=bad_reply detail= port=0"},
        {"fastModeEnable", enable, reply("{\"ok\":true"),
         StartsWith("ok=false code=channel_error detail=bad_json: ")},
        {"fastModeEnable", enable, reply(R"({"ok":true,"port":"36600"})"),
         "ok=false code=channel_error detail=bad_json: \"port\" is not a number port=0"},
        {"fastModeEnable", enable, reply(R"({"ok":"true","code":7,"detail":null})"),
         "ok=false code=7 detail= port=0"},

        {"detectNetworkConflicts", conflicts, reply(R"(["",7])"), "7"},
        {"detectNetworkConflicts", conflicts, reply(R"({"a":"b"})"), ""},
        {"detectNetworkConflicts", conflicts, reply("not json"), ""},
        {"detectNetworkConflicts", conflicts, reply(R"(["pac:http://x/p.pac","","verdict:pac"])"),
         "pac:http://x/p.pac|verdict:pac"},

        {"appVersion", version,
         reply(EncodableMap{{"name", "2.0.0"}, {"code", int64_t{4294967296}}}),
         "code=4294967296 name=2.0.0"},
        {"appVersion", version, reply(EncodableMap{{"code", 12.9}}), "code=12 name="},
        {"appVersion", version, reply(EncodableMap{{"name", "1.7.2"}}), "code=0 name=1.7.2"},
        {"appVersion", version, reply(EncodableMap{{"name", "1.7.2"}, {"code", "110"}}),
         "code=0 name="},
        {"appVersion", version, reply("1.7.2+110"), "code=0 name="},

        {"start", start, failWith("bad_request", "配置是空的(这是 App 自己的 bug)"),
         "bad_request: 配置是空的(这是 App 自己的 bug)"},
        {"start", start, failWith("helper_not_installed", ""), "helper_not_installed: "},
    };
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.method);
        answerAlways(c.method, c.answer);
        EXPECT_THAT(run(c.op), c.expected);
    }
}

TEST_F(VpnBridgeTest, TheRevokedMarkHoldsOnlyUntilTheNextLastError) {
    std::vector<Answer> answers = {reply("revoked|用户在外面关了"), reply("核心崩了"),
                                   reply("revoked|"), failWith("x", "y"), reply("revoked")};
    // Call numbers start at 1, hence the index n - 1. The list has exactly one answer for each of
    // the five runs below.
    script["lastError"] = [&answers](size_t n) { return answers[n - 1]; };
    EXPECT_EQ(run(lastErrorShown), "用户在外面关了 revoked=true");
    EXPECT_EQ(run(lastErrorShown), "核心崩了 revoked=false");
    // An empty text after the bar still marks the stop as revoked. The failed call that follows
    // must clear that mark, and the last reply, which has no bar, is ordinary text.
    EXPECT_EQ(run(lastErrorShown), " revoked=true");
    EXPECT_EQ(run(lastErrorShown), " revoked=false");
    EXPECT_EQ(run(lastErrorShown), "revoked revoked=false");
}

TEST_F(VpnBridgeTest, StopIsRecordedBeforeTheCallAndCountsAsRecentFor15Seconds) {
    Operation stop = [] { return shown(VpnBridge::stop()); };
    // One round succeeds and one fails, since the time of the request must be recorded whatever
    // the runner answers.
    for (Answer answer : {reply(true), failWith("helper_io", "断了")}) {
        clock.advance(60'000);
        // Secures the starting point: if a stop already counted as recent here, the later check
        // for a recent one would prove nothing.
        ASSERT_FALSE(VpnBridge::stopRequestedRecently());
        answerAlways("stop", answer);
        stopSeenAt.clear();
        const QDateTime asked = clock.now();

        EXPECT_EQ(run(stop), describe(answer.kind == Answer::Kind::value));

        ASSERT_EQ(stopSeenAt.size(), 1u);
        EXPECT_EQ(stopSeenAt[0], asked) << "recorded before the runner saw the call";
        EXPECT_EQ(VpnBridge::stopRequestedAt(), asked);
        // Tests both sides of the limit: 14'999 ms after the request it is still recent, and at
        // exactly 15'000 ms it no longer is.
        clock.advance(14'999);
        EXPECT_TRUE(VpnBridge::stopRequestedRecently());
        clock.advance(1);
        EXPECT_FALSE(VpnBridge::stopRequestedRecently());
    }
}

TEST_F(VpnBridgeTest, WaitUntilDownGivesUpAfterEightSecondsOfPolling) {
    answerAlways("status", reply("disconnecting"));
    auto down = begin(VpnBridge::waitUntilDown());
    ASSERT_TRUE(pollWaiting(1)) << "asks at once";
    // Question n comes at (n - 1) × 200 ms, so the 40th falls at 7.8 s. The clock moves one step
    // at a time because each sleep is set up only after the previous reply has been handled.
    for (size_t asked = 2; asked <= 40; ++asked) {
        clock.advance(200);
        ASSERT_TRUE(pollWaiting(asked));
    }
    EXPECT_FALSE(down->has_value()) << "still waiting at 7.8 s";
    clock.advance(200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return down->has_value(); }, 5000));
    // The first star reads the shared pointer and the second the optional, which leaves the task's
    // own bool.
    EXPECT_FALSE(**down);
    EXPECT_EQ(calls.size(), 40u) << "no question at the deadline";
}

TEST_F(VpnBridgeTest, WaitUntilDownEndsWhenTheTunnelSaysDisconnected) {
    // A failed first question must not pass for a tunnel that is down, nor end the wait. The
    // second reply is "disconnecting" and the third "disconnected", so the wait ends at 400 ms.
    script["status"] = [](size_t n) {
        if (n == 1) return failWith("helper_timeout", "");
        return reply(n < 3 ? "disconnecting" : "disconnected");
    };
    auto down = begin(VpnBridge::waitUntilDown());
    ASSERT_TRUE(pollWaiting(1));
    clock.advance(200);
    ASSERT_TRUE(pollWaiting(2));
    clock.advance(200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return down->has_value(); }, 5000));
    EXPECT_TRUE(**down);
    EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
