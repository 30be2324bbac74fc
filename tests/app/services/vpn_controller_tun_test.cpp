#include "app/kernel/kernel_config.h"
#include "app/services/win_strings.h"
#include "vpn_controller_fixture.h"

namespace vpn_test {
namespace {

bool contains(const std::vector<QString>& texts, const QString& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(RealRoad, ATunnelThatComesUpAfterTwoStartingPolls) {
    json script = {{"tunnel", {{"startingPolls", 2}}}};
    // A switch that is not confirmed leaves the snapshot to the first "connected" poll.
    script["commands"]["switchNode"] = stand_in::Command(R"({"ok":true,"data":"busy","proto":2})");
    startHelper(script);
    makeController(threeLines(), 1);
    EXPECT_STREQ(kindOf(connectNow()), "started");
    EXPECT_EQ(ctl->message(), loc::L().vpnConnectingNode("日本 01"));

    ticks(2);
    EXPECT_EQ(ctl->status(), "connecting");
    EXPECT_FALSE(Store::getRunningSnapshot()) << "stored once the tunnel is up";
    EXPECT_TRUE(requests("switchNode").empty());
    clock.advance(500);
    auto switched = [&] { return requests("switchNode").size() == 1; };
    ASSERT_TRUE(QTest::qWaitFor(switched, 5000)) << "2.5 s after the start";
    EXPECT_EQ(json::parse(requests("switchNode")[0])["arg"], "日本 01");

    clock.advance(500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "connected"; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->msgKind() == MsgKind::connected; }, 5000));
    EXPECT_EQ(ctl->message(), loc::L().connected());
    EXPECT_TRUE(ctl->connectedSince());
    std::optional<QJsonObject> stored = Store::getRunningSnapshot();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("selName").toString(), "日本 01");
    EXPECT_EQ(stored->value("nodesFp").toString(), VpnController::fingerprintOf(threeLines()));
}

TEST_F(RealRoad, ARefusedStartFailsWithTheRunnersText) {
    startHelper(stand_in::Script(
        "start", stand_in::Command(R"({"ok":false,"code":"bad_request","error":"no","proto":2})")));
    makeController();
    ConnectResult result = connectNow();
    ASSERT_TRUE(std::holds_alternative<ConnectFailed>(result));
    const ConnectFailed& failed = std::get<ConnectFailed>(result);
    EXPECT_TRUE(failed.native);
    EXPECT_EQ(failed.text, WinStrings::failure("bad_request", ""));
    EXPECT_EQ(ctl->message(), loc::L().vpnStartFailedWhy(failed.text));
    EXPECT_EQ(ctl->msgKind(), MsgKind::failed);
    EXPECT_FALSE(ctl->isConnecting());
}

// Two lines with names of 800 KiB make a configuration over the runner's 3 MiB limit for the
// helper: the user is told the configuration is too large, and nothing reaches the helper.
TEST_F(RealRoad, AConfigurationOverTheHelpersLimitSaysItIsTooLarge) {
    startHelper(json::object());
    const QString longName(800 * 1024, u'n');
    // Lines this long take a while to read back under the sanitizers.
    makeController({line(longName + "1", "hk1.example"), line(longName + "2", "jp1.example")}, 0,
                   60000);
    ConnectResult result = connectNow();
    ASSERT_TRUE(std::holds_alternative<ConnectFailed>(result));
    const ConnectFailed& failed = std::get<ConnectFailed>(result);
    EXPECT_TRUE(failed.native);
    EXPECT_EQ(failed.text, loc::L().winTooLarge());
    EXPECT_EQ(ctl->message(), loc::L().vpnStartFailedWhy(loc::L().winTooLarge()));
    EXPECT_EQ(ctl->msgKind(), MsgKind::failed);
    EXPECT_TRUE(requests("start").empty());
}

// The start call never comes back: progress texts at 15 and 60 s, the cap at 170 s; a tunnel
// that comes up after all turns the failure into "connected" at the next poll.
TEST_F(RealRoad, AStartThatIsNeverAnswered) {
    json script = stand_in::Script("start", stand_in::Command("", "never_reply"));
    json statuses = json::array();
    for (int i = 0; i < 171; ++i)
        statuses.push_back(R"({"ok":true,"status":"starting","proto":2})");
    statuses.push_back(R"({"ok":true,"status":"running","proto":2})");
    script["commands"]["status"]["reply"] = statuses;
    startHelper(script);
    makeController();
    std::optional<ConnectResult> result;
    keep(ctl->connect(), &result);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests("start").size() == 1; }, 5000));

    ticks(14);
    EXPECT_EQ(ctl->message(), loc::L().vpnConnectingNode("香港 01"));
    tick();
    EXPECT_EQ(ctl->message(), loc::L().vpnWinConnectingFirstTime());
    ticks(44);
    EXPECT_EQ(ctl->message(), loc::L().vpnWinConnectingFirstTime());
    tick();
    EXPECT_EQ(ctl->message(), loc::L().vpnWinConnectingStillWaiting());
    ticks(109);
    EXPECT_FALSE(result);
    tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    ASSERT_TRUE(std::holds_alternative<ConnectFailed>(*result));
    const QString text = loc::L().vpnStartTimeoutWindows(170);
    EXPECT_EQ(std::get<ConnectFailed>(*result).text, text);
    EXPECT_EQ(ctl->message(), loc::L().vpnConnectFailedWhy(text));
    EXPECT_EQ(ctl->msgKind(), MsgKind::failed);

    ticks(2);
    EXPECT_EQ(ctl->status(), "connected");
    EXPECT_EQ(ctl->message(), loc::L().connected());
}

TEST_F(RealRoad, ATunnelThatNeverComesUpIsReportedOnce) {
    startHelper({{"tunnel", {{"startingPolls", 0}, {"comesUp", false}}}});
    makeController();
    EXPECT_STREQ(kindOf(connectNow()), "started");
    const QString failure = loc::L().vpnConnectFailedWhy(loc::L().vpnConnectFailedGeneric());
    ticks(3);
    EXPECT_FALSE(contains(shown, failure)) << "3 s of \"disconnected\" are not enough";
    ticks(10);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), failure), 1);
    EXPECT_EQ(ctl->message(), failure);
    EXPECT_FALSE(ctl->reconnectPending()) << "the attempt was the user's own";
    EXPECT_EQ(requests("start").size(), 1u);
}

// "Disconnected" rests on a poll that saw the tunnel down, not on the helper's answer to "stop":
// a helper that acknowledges and keeps the tunnel up leaves "Disconnect not confirmed".
TEST_F(RealRoad, TheUserDisconnects) {
    struct Case {
        const char* what;
        bool stopsTunnel;
    } cases[] = {{"the tunnel goes down", true}, {"acknowledged, the tunnel stays up", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.reset();
        shown.clear();
        json script = {{"tunnel", json::object()}};
        if (!c.stopsTunnel) {
            script["commands"]["stop"] =
                stand_in::Command(R"({"ok":true,"status":"stopped","proto":2})");
        }
        startHelper(script);
        makeController();
        EXPECT_STREQ(kindOf(connectNow()), "started");
        ticks(2);
        ASSERT_EQ(ctl->status(), "connected");
        std::vector<QString> statuses;
        QObject::connect(ctl.get(), &VpnController::changed,
                         [&] { statuses.push_back(ctl->status()); });
        drive(ctl->disconnect());
        EXPECT_EQ(requests("stop").size(), 1u);
        EXPECT_TRUE(contains(shown, loc::L().vpnDisconnecting()));
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), "disconnecting"), statuses.end());
        if (!c.stopsTunnel) {
            EXPECT_FALSE(contains(shown, loc::L().vpnDisconnected()));
            EXPECT_EQ(ctl->message(), loc::L().vpnDisconnectUnconfirmed());
            tick();
            EXPECT_EQ(ctl->status(), "connected");
            EXPECT_EQ(ctl->message(), loc::L().vpnDisconnectUnconfirmed());
            continue;
        }
        EXPECT_EQ(ctl->message(), loc::L().vpnDisconnected());
        EXPECT_EQ(ctl->status(), "disconnected");
        ticks(8);
        EXPECT_EQ(ctl->status(), "disconnected");
        EXPECT_FALSE(contains(shown, loc::L().vpnConnectionLost()));
        EXPECT_TRUE(ctl->message().isEmpty()) << "the poll that sees it down clears the text";
        EXPECT_FALSE(ctl->reconnectPending());
        EXPECT_EQ(requests("start").size(), 1u);
    }
}

// A helper the service manager shows uninstalled or stopped runs no tunnel: the tunnel reads as
// down, a disconnect confirms it and a sign-out's wait ends. One whose service runs but cannot
// be reached leaves the tunnel's state unknown: a stop confirms nothing, and leaving the TUN way
// takes the bounded wait, then says what is unknown.
TEST_F(RealRoad, AHelperStoppedForGood) {
    const AppLoc& t = loc::L();
    struct Case {
        const char* afterStop;
        bool holdsNoTunnel;
    } cases[] = {{"uninstalled", true}, {"stopped", true}, {"running", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterStop);
        ctl.reset();
        shown.clear();
        VpnBridge::resetForTest();
        startHelper({{"tunnel", json::object()}, {"afterStop", c.afterStop}});
        makeController();
        EXPECT_STREQ(kindOf(connectNow()), "started");
        ticks(2);
        ASSERT_EQ(ctl->status(), "connected");
        helper->Stop();
        tick();
        if (c.holdsNoTunnel) {
            EXPECT_EQ(ctl->status(), "disconnected");
            EXPECT_EQ(ctl->statusText(), t.vpnStatusDisconnected());
            drive(ctl->disconnect());
            EXPECT_EQ(ctl->message(), t.vpnDisconnected());
            EXPECT_EQ(ctl->status(), "disconnected");
            EXPECT_TRUE(drive(VpnBridge::waitUntilDown())) << "what the sign-out waits for";
            EXPECT_TRUE(drive(ctl->disconnectAndConfirmDown()));
            EXPECT_FALSE(ctl->reconnectPending());
            EXPECT_EQ(drive(ctl->setWinWay("fast", {})), std::nullopt);
            EXPECT_EQ(ctl->way(), "fast");
            continue;
        }
        EXPECT_EQ(ctl->status(), "unreachable");
        EXPECT_EQ(ctl->statusText(), t.vpnStatusHelperUnreachable());
        drive(ctl->disconnect());
        EXPECT_FALSE(contains(shown, t.vpnDisconnected()));
        EXPECT_EQ(ctl->message(), t.vpnDisconnectUnconfirmed());
        EXPECT_FALSE(drive(VpnBridge::waitUntilDown()));
        EXPECT_FALSE(ctl->reconnectPending());
        EXPECT_EQ(drive(ctl->setWinWay("fast", {})), std::nullopt);
        EXPECT_EQ(ctl->way(), "fast");
        EXPECT_EQ(ctl->message(), t.vpnLeftTunStateUnknown());
    }
}

// With no helper installed and nothing started, a helper that cannot be reached runs nothing of
// ours: "Not connected" as ever, nothing more said, nothing waited for.
TEST_F(RealRoad, WithNoHelperInstalledAnIdleClientIsNotConnected) {
    makeController();
    ticks(3);
    EXPECT_EQ(ctl->status(), "disconnected");
    EXPECT_EQ(ctl->statusText(), loc::L().vpnStatusDisconnected());
    EXPECT_TRUE(ctl->message().isEmpty());
    // The app's clock stands still: only the first poll can answer.
    std::optional<bool> down;
    keep(VpnBridge::waitUntilDown(), &down);
    EXPECT_TRUE(QTest::qWaitFor([&] { return down.has_value(); }, 10000));
    EXPECT_EQ(down, true);
}

// A mode change takes the tunnel down and brings it up on the new mode, and says "switched"
// only once a poll sees the new tunnel up. A tunnel that does not go down keeps its mode, shown
// as the one in effect with words about the mode; no second tunnel is started beside it.
TEST_F(RealRoad, AModeChangeWhileConnectedRestartsTheTunnelOrKeepsTheOldMode) {
    const AppLoc& t = loc::L();
    struct Case {
        const char* what;
        const char* stopReply;  // none: the stand-in's tunnel goes down
    } cases[] = {
        {"switched", nullptr},
        {"stop refused", R"({"ok":false,"code":"busy","error":"busy","proto":2})"},
        {"acknowledged, the tunnel stays up", R"({"ok":true,"status":"stopped","proto":2})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.reset();
        shown.clear();
        json script = {{"tunnel", json::object()}};
        if (c.stopReply) script["commands"]["stop"] = stand_in::Command(c.stopReply);
        startHelper(script);
        makeController();
        EXPECT_STREQ(kindOf(connectNow()), "started");
        tick();
        ASSERT_EQ(ctl->status(), "connected");
        const LocText switched = t.vpnSwitchedToMode(t.homeModeGlobal());
        // What was true when "switched" was first said.
        std::optional<std::pair<QString, size_t>> whenSaid;
        QObject::connect(ctl.get(), &VpnController::changed, [&] {
            if (!whenSaid && ctl->message() == switched)
                whenSaid = {ctl->status(), requests("start").size()};
        });
        drive(ctl->setMode("Global"));
        EXPECT_FALSE(ctl->reconnecting());
        if (!c.stopReply) {
            ticks(2);
            EXPECT_EQ(ctl->status(), "connected");
            EXPECT_EQ(ctl->mode(), "Global");
            EXPECT_EQ(ctl->message(), switched);
            ASSERT_TRUE(whenSaid);
            EXPECT_EQ(whenSaid->first, "connected");
            EXPECT_EQ(whenSaid->second, 2u) << "said once the new tunnel was up";
            ASSERT_EQ(requests("start").size(), 2u);
            auto config = [&](size_t i) {
                return json::parse(requests("start")[i])["config"].get<std::string>();
            };
            EXPECT_NE(config(0).find("GEOIP,cn,DIRECT"), std::string::npos);
            EXPECT_EQ(config(1).find("GEOIP,cn,DIRECT"), std::string::npos)
                << "global sends all through";
            continue;
        }
        EXPECT_FALSE(whenSaid);
        EXPECT_EQ(ctl->mode(), "Rule");
        EXPECT_EQ(ctl->message(),
                  t.vpnModeSwitchFailedKeepOld(t.homeModeRule(), t.vpnDisconnectUnconfirmed()));
        EXPECT_EQ(requests("start").size(), 1u);
        tick();
        EXPECT_EQ(ctl->status(), "connected");
        EXPECT_EQ(ctl->mode(), "Rule");
    }
}

TEST_F(RealRoad, AModeChangeWhileDisconnectedOnlyKeepsTheMode) {
    startHelper({{"tunnel", json::object()}});
    makeController();
    drive(ctl->setMode("Global"));
    EXPECT_EQ(ctl->mode(), "Global");
    EXPECT_TRUE(requests("start").empty());
    EXPECT_TRUE(requests("stop").empty());
}

// A switch the user makes within 2.5 s of the start is newer than the start's own delayed switch,
// which then sends nothing; a switch that failed leaves the delayed one to run.
TEST_F(ScriptedRunner, TheDelayedSwitchGivesWayToANewerSwitch) {
    struct Case {
        const char* answer;  // to the user's switch
        std::vector<std::string> tags;
    } cases[] = {
        {"ok", {"日本 01"}},
        {"busy", {"日本 01", "香港 01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ctl.reset();
        calls.clear();
        Store::remove("running_snapshot");
        Store::saveSelected(0);
        std::vector<std::string> tags;
        always("start", true);
        always("status", "connecting");
        answers["switchNode"] = [&tags, &c](const engine::MethodCall& call,
                                            std::shared_ptr<engine::MethodResult> result) {
            const engine::EncodableValue* tag = call.Argument("tag");
            tags.push_back(tag && tag->As<std::string>() ? *tag->As<std::string>() : "");
            result->Success(engine::EncodableValue(std::string(c.answer)));
        };
        makeController();
        ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "connecting"; }, 5000));
        finish(ctl->select(1));
        ASSERT_EQ(tags.size(), 1u);
        const size_t polls = count("status");
        // Past the delayed switch at 2.5 s, and one tick after it: calls reach the runner in
        // the order they are made, so once that tick's poll is in, a switch would be too.
        clock.advance(2000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return count("status") >= polls + 2; }, 5000));
        EXPECT_EQ(tags, c.tags);
    }
}

// A switch the helper refuses leaves the line in use as the one shown, checked and stored, and
// says why in words; one it takes moves all three.
TEST_F(ScriptedRunner, ARefusedSwitchKeepsTheLineInUse) {
    const AppLoc& t = loc::L();
    struct Case {
        const char* answer;
        int selected;
        LocText message;
    } cases[] = {
        {"ok", 1, t.vpnSwitchedToNode("日本 01")},
        {"err:busy", 0, t.vpnFastSwitchFailedKeepOld(t.winBusy())},
        {"busy", 0, t.vpnFastSwitchFailedKeepOld(t.winBusy())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ctl.reset();
        Store::remove("running_snapshot");
        Store::saveSelected(0);
        always("start", true);
        always("status", "connected");
        always("switchNode", std::string(c.answer));
        makeController();
        ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "connected"; }, 5000));
        finish(ctl->select(1));
        EXPECT_EQ(ctl->selected(), c.selected);
        EXPECT_EQ(Store::getSelected(), c.selected);
        EXPECT_EQ(ctl->message(), c.message);
    }
}

}  // namespace
}  // namespace vpn_test
