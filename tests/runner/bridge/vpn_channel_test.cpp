#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "runner/bridge/helper_transport.h"
#include "runner/bridge/pipe_names.h"
#include "runner/bridge/vpn_channel.h"
#include "support/fast_mode_names.h"
#include "support/manual_task_runner.h"
#include "support/scoped_env.h"
#include "support/stand_in_helper.h"
#include "support/temp_dir.h"

using namespace runner::bridge;

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using stand_in::Command;
using stand_in::StandIn;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// What one call received: "ok <value text>", "error <code>", or "missing".

std::string Describe(const EncodableValue& v) {
    // Types other than null, bool and string collapse to "?", which is why the map from appVersion
    // shows up as "appVersion ?" in a later test.
    if (v.IsNull()) return "null";
    if (auto b = v.As<bool>()) return *b ? "true" : "false";
    if (auto s = v.As<std::string>()) return *s;
    return "?";
}

// Covers the whole process, because /proc/self/task holds one entry per live thread. A test
// therefore compares two readings instead of expecting an absolute number.
size_t ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return size_t(std::distance(begin(tasks), end(tasks)));
}

// The app's end of bridge/vpn over a real engine, the runner's channel host with its lanes, and
// the platform thread pumped by the test.
class ChannelTest : public testing::Test {
  protected:
    void Wire(HelperTransport* transport) {
        m_host = std::make_unique<VpnChannelHost>(
            m_engine.GetRegistrarForPlugin("HalvenorVpnChannel").messenger(), transport,
            PlatformThreadDispatcher::OverTaskRunner(m_runner.get()));
    }
    // Built on first use and reused afterwards. The pipe and service names come from the same
    // brand, so they belong together.
    HelperTransportAdapter& Transport() {
        if (!m_transport) {
            std::u16string pipe, service;
            PipeNameForBrandW("Halvenor", &pipe, nullptr);
            ServiceNameForBrandW("Halvenor", &service, nullptr);
            m_transport = std::make_unique<HelperTransportAdapter>(pipe, service);
        }
        return *m_transport;
    }
    // Calls a method; the answer lands in `answers` in the order answers arrive.
    void Call(const std::string& method, EncodableValue args = {}) {
        // Each of the three outcomes adds one line that begins with the method name, so the size
        // of `answers` tells how many calls were answered. An error keeps its code and message,
        // while its details value is dropped.
        m_app.InvokeMethod(method, std::move(args),
                           std::make_unique<engine::MethodResultFunctions>(
                               [this, method](const EncodableValue& v) {
                                   answers.push_back(method + " " + Describe(v));
                               },
                               [this, method](const std::string& code, const std::string& message,
                                              const EncodableValue&) {
                                   answers.push_back(method + " error " + code + " " + message);
                               },
                               [this, method] { answers.push_back(method + " missing"); }));
    }
    // `count` is the total since the fixture was set up, not the number of new answers: after
    // three answers, the fourth is awaited with PumpUntil(4). The callbacks run inside
    // RunUntilIdle on the test's own thread, so `answers` needs no lock. The loop sleeps only when
    // RunUntilIdle returns 0, and a timeout gives false unless enough answers are in.
    bool PumpUntil(size_t count, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (answers.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (m_runner->RunUntilIdle() == 0) std::this_thread::sleep_for(1ms);
        }
        return answers.size() >= count;
    }

    // The order of these members matters. The directory has to exist before the environment
    // variable names it, and the runner before the engine that takes it. Destruction goes in
    // reverse, so the host, which was given raw pointers to the transport and the runner, goes
    // before both.
    TempDir m_dir;
    ScopedEnv m_runtime{u"XDG_RUNTIME_DIR", m_dir.u16()};
    std::shared_ptr<ManualTaskRunner> m_runner = std::make_shared<ManualTaskRunner>();
    engine::Engine m_engine{engine::Project{}, m_runner,
                            std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel m_app{&m_engine.app_messenger(), kVpnChannelName};
    std::unique_ptr<HelperTransportAdapter> m_transport;
    std::unique_ptr<VpnChannelHost> m_host;
    std::vector<std::string> answers;
};

// The runner registers the channels while another thread maps the app library: a thread started
// then would wait for the whole load.
TEST_F(ChannelTest, TheLanesStartTheirThreadsWhenAskedNotWhenRegistered) {
    HelperTransportAdapter& transport = Transport();
    // Read after the transport and engine exist, so that only threads added by Wire and StartLanes
    // can change the count.
    const size_t before = ThreadCount();
    Wire(&transport);
    EXPECT_EQ(ThreadCount(), before);
    m_host->context().StartLanes();
    // The second call must add nothing, so the growth stays at 5 and does not become 10.
    m_host->context().StartLanes();
    EXPECT_EQ(ThreadCount(), before + 5);
}

TEST_F(ChannelTest, StatusCallsDuringOneExchangeShareIt) {
    StandIn helper(m_dir.path(),
                   stand_in::Script("status", Command(R"({"ok":true,"status":"running","proto":2})",
                                                      "none", 300)));
    Wire(&Transport());
    // All three calls are made before anything is pumped, so they overlap. One request reaches the
    // helper and its reply answers all of them, with the helper's "running" turned into
    // "connected" for the app.
    for (int i = 0; i < 3; ++i) Call("status");
    ASSERT_TRUE(PumpUntil(3));
    EXPECT_THAT(answers,
                testing::ElementsAre("status connected", "status connected", "status connected"));
    EXPECT_EQ(helper.Log().size(), 1u) << "one round trip for three calls";
    // The shared exchange has been answered by now, and its result must not be kept for later
    // callers: the log grows from one entry to two.
    Call("status");
    ASSERT_TRUE(PumpUntil(4));
    EXPECT_EQ(helper.WaitForLog(2).size(), 2u) << "a later call starts a new exchange";
}

TEST_F(ChannelTest, AStopWaitsBehindAStartWhileStatusGoesAhead) {
    json script = {{"commands",
                    {{"start", Command(R"({"ok":true,"proto":2})", "none", 600)},
                     {"stop", Command(R"({"ok":true,"proto":2})")},
                     {"status", Command(R"({"ok":true,"status":"starting","proto":2})")}}}};
    StandIn helper(m_dir.path(), script);
    Wire(&Transport());
    Call("start", EncodableMap{{"config", R"({"log":{}})"}});
    while (helper.Log().empty()) {  // the start reaches the helper before the others are made
        m_runner->RunUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    Call("stop");
    Call("status");
    ASSERT_TRUE(PumpUntil(3));
    // The stop was called before the status, yet the status is answered first. The stop's answer
    // comes after the start's because it queues behind it, and "starting" reaches the app as
    // "connecting".
    EXPECT_THAT(answers, testing::ElementsAre("status connecting", "start true", "stop true"));
}

TEST_F(ChannelTest, RefusedArgumentsNeverReachTheHelper) {
    StandIn helper(m_dir.path(), json::object());
    Wire(&Transport());
    // Missing arguments and a list in place of a map are both treated as an empty config.
    Call("start");
    Call("start", EncodableList{"config"});
    // 3 MiB is 3 * 1024 * 1024 = 3145728 bytes, so this config is one byte over.
    Call("start", EncodableMap{{"config", std::string(3145729, ' ')}});
    // A tag with a tab in it and a tag of 4097 characters give the same err:bad_arg, which arrives
    // as an ordinary string answer and not as a channel error.
    Call("switchNode", EncodableMap{{"tag", "a\tb"}});
    Call("switchNode", EncodableMap{{"tag", std::string(4097, 'x')}});
    Call("fastModeEnable");
    Call("urltestConfig");
    ASSERT_TRUE(PumpUntil(7));
    EXPECT_THAT(answers,
                testing::ElementsAre(
                    "start error bad_request 配置是空的(这是 App 自己的 bug)",
                    "start error bad_request 配置是空的(这是 App 自己的 bug)",
                    "start error too_large 配置太大了,超过 3 MiB(这是 App 自己的 bug)",
                    "switchNode err:bad_arg", "switchNode err:bad_arg",
                    R"(fastModeEnable {"ok":false,"code":"config_empty"})", "urltestConfig {}"));
    // The absence of a request cannot be awaited, so a wrongly sent one gets 50 ms to show up in
    // the log.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(helper.Log().empty());
}

TEST_F(ChannelTest, RuleSetBytesThatWouldWrapAreRefused) {
    Wire(nullptr);
    // 322 is 256 + 66, so a plain cast to one byte would turn it into 66, the very value the
    // second call sends. The first call has to answer false instead of storing a changed byte. The
    // second shows that 32-bit and 64-bit integers may be mixed in one list.
    Call("writeRuleSet", EncodableMap{{"name", "geoip-cn.txt"},
                                      {"bytes", EncodableList{int32_t{65}, int32_t{322}}}});
    Call("writeRuleSet", EncodableMap{{"name", "geoip-cn.txt"},
                                      {"bytes", EncodableList{int32_t{65}, int64_t{66}}}});
    ASSERT_TRUE(PumpUntil(2));
    EXPECT_THAT(answers, testing::ElementsAre("writeRuleSet false", "writeRuleSet true"));
}

TEST_F(ChannelTest, ModesAreSentTrimmedAndInLowerCase) {
    StandIn helper(m_dir.path(), json::object());
    Wire(&Transport());
    Call("setMode", EncodableMap{{"mode", "  GLOBAL "}});
    // A mode made only of blanks is empty after trimming and is sent as "rule".
    Call("setMode", EncodableMap{{"mode", "   "}});
    ASSERT_TRUE(PumpUntil(2));
    auto log = helper.WaitForLog(2);
    EXPECT_THAT(log, testing::Contains(R"({"cmd":"setMode","arg":"global","proto":2})"));
    EXPECT_THAT(log, testing::Contains(R"({"cmd":"setMode","arg":"rule","proto":2})"));
}

TEST_F(ChannelTest, WithoutATransportEveryPipeMethodAnswersAsUnreachable) {
    // With a null transport each pipe method has its own fallback: false for stop, "0,0" for
    // stats, a text for status and switchNode, and a channel error for start alone. appVersion
    // needs no helper and still succeeds.
    Wire(nullptr);
    Call("start", EncodableMap{{"config", "{}"}});
    Call("stop");
    Call("status");
    Call("stats");
    Call("switchNode", EncodableMap{{"tag", "HK"}});
    Call("appVersion");
    Call("lastError");
    ASSERT_TRUE(PumpUntil(7));
    std::sort(answers.begin(), answers.end());
    EXPECT_THAT(answers, testing::UnorderedElementsAre(
                             testing::StartsWith("start error channel_not_wired "), "stop false",
                             "status unreachable", "stats 0,0", "switchNode err:小助手没在跑",
                             "appVersion ?", "lastError missing"));
}

}  // namespace

// Fast mode's enable runs on its lane against the stand-in core while a status poll, answered on
// the platform thread, never waits for it.
TEST_F(ChannelTest, FastModeSwitchesOnItsLaneWhileStatusAnswersAtOnce) {
    const OwnFastModeNames names;
    Wire(nullptr);
    // The 500 ms listen delay keeps the enable busy, so the status call made after it is answered
    // first and still reports that nothing runs.
    Call("fastModeEnable",
         EncodableMap{{"config", R"({"log":{"level":"warn"},"stand_in":{"listenDelayMs":500}})"}});
    Call("fastModeStatus");
    ASSERT_TRUE(PumpUntil(2));
    EXPECT_EQ(answers[0], R"(fastModeStatus {"running":false,"port":0,"proxyIsOurs":false})");
    ASSERT_THAT(answers[1], testing::StartsWith(R"(fastModeEnable {"ok":true,"code":"ok")"));
    // The recorded answer begins with the method name, so parsing starts at the first brace. The
    // port is not known beforehand and is kept to compare with the later status.
    const int port = json::parse(answers[1].substr(answers[1].find('{')))["port"];
    // Both calls are made before the next pump. The status must still show the running port, as it
    // is answered ahead of the disable that was called after it.
    Call("fastModeStatus");
    Call("fastModeDisable");
    ASSERT_TRUE(PumpUntil(4));
    // Asked only once the disable has been answered, so this status has to show the port back at
    // 0.
    Call("fastModeStatus");
    ASSERT_TRUE(PumpUntil(5));
    EXPECT_EQ(answers[2], R"(fastModeStatus {"running":true,"port":)" + std::to_string(port) +
                              R"(,"proxyIsOurs":true})");
    EXPECT_THAT(answers[3], testing::StartsWith(R"(fastModeDisable {"ok":true,"code":"ok")"));
    EXPECT_EQ(answers[4], R"(fastModeStatus {"running":false,"port":0,"proxyIsOurs":false})");
}
