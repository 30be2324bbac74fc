#include <gmock/gmock.h>

#include "support/await_task.h"
#include "support/fast_mode_names.h"

#include <QTest>
#include <QThread>

#include "app/host/channel_call.h"
#include "app/services/vpn_bridge.h"
#include "engine/engine.h"
#include "runner/bridge/helper_transport.h"
#include "runner/bridge/pipe_names.h"
#include "runner/bridge/vpn_channel.h"
#include "runner/diagnostics_report.h"
#include "runner/env_util.h"
#include "runner/fastmode/core_config.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/shell/qt_task_runner.h"
#include "runner/text_util.h"
#include "runner/tray/autostart.h"
#include "support/scoped_env.h"
#include "support/stand_in_helper.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

using namespace runner;
using namespace runner::bridge;

using json = nlohmann::json;
using stand_in::Command;
using stand_in::StandIn;

namespace {

// The whole road: the app's VpnBridge, the codec, bridge/vpn, the runner's lanes, the helper
// transport, the pipe, the stand-in helper service, and back on the platform thread.
class VpnBridgeEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        // Both names come from the same brand text, one for the pipe and one for the service the
        // transport looks for.
        std::u16string pipe, service;
        PipeNameForBrandW("Halvenor", &pipe, nullptr);
        ServiceNameForBrandW("Halvenor", &service, nullptr);
        m_transport = std::make_unique<HelperTransportAdapter>(pipe, service);
        auto runner = std::make_shared<QtTaskRunner>();
        // The project is empty and the assets have no folder: the engine is here for its
        // messengers only.
        m_engine = std::make_unique<engine::Engine>(
            engine::Project{}, runner, std::make_unique<engine::DirectoryAssetBundle>(""));
        // The host gets the transport as a raw pointer, so the transport is made before it and
        // must outlive it. The dispatcher also takes the task runner raw. After this function
        // returns, only the share handed to the engine can keep that runner alive.
        m_channels = std::make_unique<VpnChannelHost>(
            m_engine->GetRegistrarForPlugin("HalvenorVpnChannel").messenger(), m_transport.get(),
            PlatformThreadDispatcher::OverTaskRunner(runner.get()));
        // The app's end of the road: the same engine, but its app messenger, under the channel
        // name the runner's host serves. VpnBridge works through static calls, so it has to be
        // given this channel before a test uses it.
        m_app = std::make_unique<engine::MethodChannel>(&m_engine->app_messenger(), "bridge/vpn");
        VpnBridge::attach(m_app.get());
    }
    // The order matters. The static bridge first lets go of a channel that dies with the fixture,
    // then the transport is shut down while the host still exists, and the host goes before the
    // transport it points to.
    void TearDown() override {
        VpnBridge::attach(nullptr);
        m_transport->Shutdown();
        m_channels.reset();
    }

    // Declared before the variable below, whose initialiser reads this path. Members are destroyed
    // in reverse order, so the folder also outlasts everything that uses it.
    TempDir m_dir;
    ScopedEnv m_runtime{u"XDG_RUNTIME_DIR", m_dir.u16()};
    std::unique_ptr<HelperTransportAdapter> m_transport;
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<VpnChannelHost> m_channels;
    std::unique_ptr<engine::MethodChannel> m_app;
};

TEST_F(VpnBridgeEndToEnd, ConnectUseAndDisconnect) {
    // One fixed reply for each command. The values differ from what the app reports where the
    // bridge translates: the helper's "running" must come out as "connected", and "1024,2048" as
    // up 1024 and down 2048.
    json script = {{"commands",
                    {{"start", Command(R"({"ok":true,"data":"","proto":2})")},
                     {"status", Command(R"({"ok":true,"status":"running","proto":2})")},
                     {"stats", Command(R"({"ok":true,"data":"1024,2048","proto":2})")},
                     {"switchNode", Command(R"({"ok":true,"data":"ok","proto":2})")},
                     {"setMode", Command(R"({"ok":true,"data":"global","proto":2})")},
                     {"stop", Command(R"({"ok":true,"status":"stopped","proto":2})")}}}};
    StandIn helper(m_dir.path(), script);

    EXPECT_EQ(awaitTask(VpnBridge::start(R"({"outbounds":[{"tag":"香港 01"}]})")), std::nullopt);
    EXPECT_EQ(awaitTask(VpnBridge::status()), QString("connected"));
    VpnBridge::Rates rates = awaitTask(VpnBridge::stats());
    EXPECT_EQ(rates.up, 1024);
    EXPECT_EQ(rates.down, 2048);
    EXPECT_EQ(awaitTask(VpnBridge::switchNode("香港 01")), "ok");
    // Called on the raw channel to send an untidy mode. The reply is scripted and would say
    // "global" anyway. The proof that " GLOBAL " was trimmed and lowered on the way is the setMode
    // line in the log below.
    ChannelReply mode =
        awaitTask(callMethod(*m_app, "setMode", engine::EncodableMap{{"mode", " GLOBAL "}}));
    EXPECT_EQ(mode.value, engine::EncodableValue("global"));
    EXPECT_TRUE(awaitTask(VpnBridge::stop()));
    EXPECT_TRUE(VpnBridge::stopRequestedRecently());

    // Six calls, six lines, in the order they were awaited. The configuration travels as a JSON
    // string inside the request, hence the escaped quotes, and the node's name arrives unchanged.
    EXPECT_THAT(
        helper.WaitForLog(6),
        testing::ElementsAre(
            R"({"cmd":"start","config":"{\"outbounds\":[{\"tag\":\"香港 01\"}]}","proto":2})",
            R"({"cmd":"status","proto":2})", R"({"cmd":"stats","proto":2})",
            R"({"cmd":"switchNode","arg":"香港 01","proto":2})",
            R"({"cmd":"setMode","arg":"global","proto":2})", R"({"cmd":"stop","proto":2})"));
}

// The stand-in's tunnel: each start follows its plan, polls move it on, "stop" ends it.
TEST_F(VpnBridgeEndToEnd, TheStandInKeepsATunnel) {
    json script;
    // One plan for each start, in order. The first gives two polls of "connecting", one of
    // "connected", then "disconnected" from the fourth on. The second gives one "connecting" and
    // then fails. The empty third is up at its first poll.
    script["tunnel"] = json::array({{{"startingPolls", 2}, {"dropAfterPolls", 1}},
                                    {{"startingPolls", 1}, {"comesUp", false}},
                                    json::object()});
    script["commands"]["stats"]["reply"] = {R"({"ok":true,"data":"1,2","proto":2})",
                                            R"({"ok":true,"data":"3,4","proto":2})"};
    StandIn helper(m_dir.path(), script);
    // The status is optional. "none" matches no expected state, so a missing answer fails the
    // comparison.
    auto poll = [] { return awaitTask(VpnBridge::status()).value_or("none").toStdString(); };

    EXPECT_EQ(poll(), "disconnected") << "nothing runs before a start";
    EXPECT_EQ(awaitTask(VpnBridge::start("{}")), std::nullopt);
    std::vector<std::string> first;
    for (int i = 0; i < 5; ++i) first.push_back(poll());
    EXPECT_THAT(first, testing::ElementsAre("connecting", "connecting", "connected", "disconnected",
                                            "disconnected"));

    EXPECT_EQ(awaitTask(VpnBridge::start("{}")), std::nullopt);
    EXPECT_EQ(poll(), "connecting");
    EXPECT_EQ(poll(), "disconnected") << "a start that never comes up";

    EXPECT_EQ(awaitTask(VpnBridge::start("{}")), std::nullopt);
    EXPECT_EQ(poll(), "connected");
    EXPECT_EQ(awaitTask(VpnBridge::switchNode("香港 01")), "ok");
    EXPECT_TRUE(awaitTask(VpnBridge::stop()));
    EXPECT_EQ(poll(), "disconnected");

    // Two replies for three calls: 1, then 3, then 3 again. They are served although the tunnel
    // has been stopped.
    EXPECT_EQ(awaitTask(VpnBridge::stats()).up, 1);
    EXPECT_EQ(awaitTask(VpnBridge::stats()).up, 3);
    EXPECT_EQ(awaitTask(VpnBridge::stats()).up, 3) << "the last reply of a list repeats";
}

TEST_F(VpnBridgeEndToEnd, ARefusedStartComesBackAsTheHelpersError) {
    // The helper's "code" and "error" must reach the app as the error's code and message, word for
    // word.
    StandIn helper(
        m_dir.path(),
        stand_in::Script(
            "start",
            Command(
                R"({"ok":false,"code":"core_refused","error":"outbound HK: bad uuid","proto":2})")));
    auto error = awaitTask(VpnBridge::start("{}"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, "core_refused");
    EXPECT_EQ(error->message, "outbound HK: bad uuid");
}

TEST_F(VpnBridgeEndToEnd, WithTheHelperGoneTheBridgeFallsBack) {
    auto error = awaitTask(VpnBridge::start("{}"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, "helper_not_installed");
    EXPECT_EQ(awaitTask(VpnBridge::status()), QString("disconnected"))
        << "no tunnel was ever on in this run";
    EXPECT_TRUE(awaitTask(VpnBridge::stop())) << "a helper not installed holds nothing to stop";
}

// The report on the "file" lane: the helper's log with a byte that is no UTF-8 arrives as valid
// UTF-8 text, both as the channel carries it and as the app reads it.
TEST_F(VpnBridgeEndToEnd, TheReportArrivesAsValidText) {
    // Points the program data folder at the temporary one, so the log written below is the one the
    // report picks up.
    ScopedEnv programData(platform::env::kProgramDataVar, m_dir.u16());
    const std::u16string logs = Utf8ToWide(HelperLogDir(WideToUtf8(m_dir.u16())));
    ASSERT_TRUE(MakeDirs(logs));
    // The stream is a temporary, closed at the end of this statement, so the whole log is on disk
    // before the report is asked for.
    std::ofstream(std::filesystem::path(test_files::Join(logs, u"helper.log")), std::ios::binary)
        << "小助手 第一行\n坏字节 \xFF 之后\n";

    ChannelReply raw = awaitTask(callMethod(*m_app, "neLog"));
    ASSERT_EQ(raw.kind, ChannelReply::Kind::success);
    const std::string* bytes = raw.value.As<std::string>();
    ASSERT_NE(bytes, nullptr);
    // Repairing text that is already valid changes nothing, so equality shows that the channel
    // carried valid UTF-8. The lone FF byte must have become EF BF BD, the replacement character,
    // with the text around it kept.
    EXPECT_EQ(ValidUtf8(*bytes), *bytes);
    EXPECT_THAT(*bytes, testing::HasSubstr("==== 后台小助手 helper.log ====\n小助手 第一行\n坏字节 "
                                           "\xEF\xBF\xBD 之后\n"));

    const QString report = awaitTask(VpnBridge::kernelLog());
    EXPECT_TRUE(report.startsWith(QStringLiteral("==== 装机环境体检(Windows)====\n")));
    EXPECT_EQ(report.toStdString(), *bytes);
}

// Each switch is checked twice, through the bridge and in the stored value itself. Off means the
// value is gone, not that it is empty.
TEST_F(VpnBridgeEndToEnd, AutostartSwitchesTheRunValue) {
    EXPECT_FALSE(awaitTask(VpnBridge::autoStartGet()));
    EXPECT_TRUE(awaitTask(VpnBridge::autoStartSet(true)));
    std::u16string stored;
    ASSERT_TRUE(tray::ReadRunValue(stored));
    EXPECT_EQ(stored, tray::AutoStartCommand(ExePath()));
    EXPECT_TRUE(awaitTask(VpnBridge::autoStartGet()));
    EXPECT_TRUE(awaitTask(VpnBridge::autoStartSet(false)));
    EXPECT_FALSE(tray::ReadRunValue(stored));
    EXPECT_FALSE(awaitTask(VpnBridge::autoStartGet()));
    // A missing or mistyped "on" reads as off.
    ASSERT_TRUE(awaitTask(VpnBridge::autoStartSet(true)));
    // Autostart was turned on just before, so reading the text "yes" as off makes a visible
    // change. The reply is true because the call succeeded; it does not tell the new state.
    ChannelReply off =
        awaitTask(callMethod(*m_app, "autoStartSet", engine::EncodableMap{{"on", "yes"}}));
    EXPECT_EQ(off.value, engine::EncodableValue(true));
    EXPECT_FALSE(awaitTask(VpnBridge::autoStartGet()));
}

// Fast mode from the app: "fastModeEnable", "fastModeStatus" and "fastModeDisable" through the
// codec and the channel's "fastmode" lane to the stand-in core (beside this program, as the real
// one beside the runner) and the user's proxy settings in the store.
TEST_F(VpnBridgeEndToEnd, FastModeOnAndOff) {
    using namespace runner::fastmode;
    // Made before the first fast mode call and kept to the end of the test, so all of them run
    // under these names.
    const OwnFastModeNames names;
    // Reads the proxy store directly, so the bridge's answers are checked against the real
    // settings. EXPECT is used because ASSERT cannot stand in a lambda that returns a value.
    auto live = [] {
        ProxySnapshot snapshot;
        EXPECT_TRUE(ReadProxySnapshot(snapshot));
        return snapshot;
    };
    const FastModeStatus off = awaitTask(VpnBridge::fastModeStatus());
    EXPECT_TRUE(off.known);
    EXPECT_FALSE(off.running);

    const FastModeResult on =
        awaitTask(VpnBridge::fastModeEnable(R"({"log":{"level":"warn"},"stand_in":{}})"));
    ASSERT_TRUE(on.ok) << on.code.toStdString() << " " << on.detail.toStdString();
    EXPECT_EQ(on.code, "ok");
    EXPECT_THAT(OwnProxyPorts(), testing::Contains(on.port));
    EXPECT_EQ(live().server, OwnServerText(on.port));
    const FastModeStatus running = awaitTask(VpnBridge::fastModeStatus());
    EXPECT_TRUE(running.running);
    EXPECT_EQ(running.port, on.port);
    EXPECT_TRUE(running.proxyIsOurs);
    // A second enable leaves the running core alone and answers with its port. An empty
    // configuration is refused even now, so that check wins over "already_on".
    const FastModeResult again = awaitTask(VpnBridge::fastModeEnable("{}"));
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.code, "already_on");
    EXPECT_EQ(again.port, on.port);
    const FastModeResult empty = awaitTask(VpnBridge::fastModeEnable(""));
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.code, "config_empty");

    const FastModeResult stopped = awaitTask(VpnBridge::fastModeDisable());
    EXPECT_TRUE(stopped.ok) << stopped.code.toStdString();
    EXPECT_EQ(stopped.code, "ok");
    EXPECT_EQ(stopped.port, 0);
    const ProxySnapshot after = live();
    // Off may be stored as a missing value or as one other than 1; both pass.
    EXPECT_FALSE(after.hasEnable && after.enable == 1);
    EXPECT_FALSE(TheFastModeState().core.process);
    EXPECT_FALSE(awaitTask(VpnBridge::fastModeStatus()).running);
    EXPECT_EQ(awaitTask(VpnBridge::fastModeDisable()).code, "not_on");
}

}  // namespace
