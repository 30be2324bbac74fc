// Logging out with a recording runner on the far side of `bridge/vpn` and the stand-in panel:
// what is sent to the runner, how long the flow waits for the connection, what is forgotten.
#include "tests/app/account/flow_host.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include "app/account/logout_dialogs.h"
#include "app/account/logout_flow.h"
#include "app/brand_config.h"
#include "app/pages/login_screen.h"
#include "app/panel/v2board.h"
#include "app/prefs/app_paths.h"
#include "app/services/support_bridge.h"
#include "app/services/vpn_controller.h"
#include "support/event_wait.h"
#include "support/scripted_runner.h"

namespace {

constexpr const char* kFastUp = R"({"running":true,"port":36600,"proxyIsOurs":true})";
constexpr const char* kFastDown = R"({"running":false,"port":0,"proxyIsOurs":false})";

// Each test scripts the runner's replies, calls logout(), answers the confirmation and then moves
// the fake clock, because the wait for the connection runs on that clock and not on real time.
// SetUp plants traces of the account in several places (session, alert mark, latency files,
// cookie) so that expectAccountForgotten() has something to look for; the cancelled case checks
// that some of the same traces are still there.
class LogoutFlowTest : public flow_test::FlowTest {
  public:
    void SetUp() override {
        FlowTest::SetUp();
        VpnBridge::resetForTest();
        // Both take-down calls succeed by default. The replies to status and fastModeStatus are
        // left to the tests, since these decide how long the logout waits.
        runner.answer("stop", engine::EncodableValue());
        runner.answer("fastModeDisable", std::string(R"({"ok":true,"code":"ok","detail":""})"));
        Store::saveSession(QJsonObject{{"planName", "尊享套餐"}});
        Store::setString("plan_alert_shown", "trafficLow@2025-1-9");
        // What a latency test killed half-way leaves: every line's password.
        QDir().mkpath(app_paths::appDataDir());
        // Either file alone would keep the password on disk, so both the finished and the
        // temporary name are planted and both are checked later. A file that cannot be opened ends
        // SetUp here, and the test body does not run.
        for (const QString& name : {urlTest(), urlTest() + ".tmp"}) {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(R"({"outbounds":[{"password":"line-secret"}]})");
        }
        net_client::sharedCookies().take(panelUrl(), {"laravel_session=alice; Path=/"});
    }
    static QString urlTest() { return app_paths::appDataDir() + "/urltest.json"; }
    QUrl panelUrl() const { return QUrl(panel.baseUrls().first() + "/api/v1/user/info"); }

    // The predicate is never true, so advanceUntil() runs its full range. With a bound of 8000 ms
    // that is 46 steps of 200 ms, from 0 to 9000 inclusive, which moves the clock 9200 ms. The
    // base TearDown has to come after it.
    void TearDown() override {
        // The flow stops waiting after its bound, but the polls it started run on until their
        // own deadline on this test's clock: let them end before the clock goes.
        advanceUntil([] { return false; }, 200, logout_flow::kDownWaitMs + 1000);
        FlowTest::TearDown();
    }

    // Starts the flow and returns without waiting for its end: ended gets a value when the flow is
    // over, done counts the calls of its callback. Before a second run in the same test ended must
    // be reset, or endsSoon() returns true at once.
    void logout() {
        start(logout_flow::runLogout(
            window.get(), [this] { ++done; }, &controller));
    }
    bool sent(const char* method) const {
        const auto& calls = runner.calls();
        return std::find(calls.begin(), calls.end(), method) != calls.end();
    }
    // The same end state is expected whether the connection came down or the wait ran out. A test
    // that wants the pending order number checked has to set one first, as SetUp clears it.
    void expectAccountForgotten() {
        EXPECT_EQ(Store::getToken(), "");
        EXPECT_EQ(Store::getEmail(), "");
        EXPECT_EQ(Store::getSession(), std::nullopt);
        EXPECT_EQ(Store::getString("plan_alert_shown"), "") << "the next account is warned again";
        EXPECT_EQ(V2Board::ordersCache, std::nullopt);
        EXPECT_EQ(PurchaseFlow::pendingTradeNo, std::nullopt);
        EXPECT_TRUE(SupportBridge::shouldReset());
        EXPECT_EQ(PrefStore(prefs.file()).getBool("support_reset_pending"), true)
            << "the next run still starts the chat afresh";
        EXPECT_EQ(topChild<QWidget>("disconnectingDialog"), nullptr);
        EXPECT_FALSE(QFile::exists(urlTest())) << "the latency test's configuration stayed";
        EXPECT_FALSE(QFile::exists(urlTest() + ".tmp"));
        EXPECT_EQ(net_client::sharedCookies().headerFor(panelUrl()), "")
            << "no cookie of the account goes out with the next one's first call";
    }

    ScriptedRunner runner;
    VpnController controller{BrandConfig{}};
    int done = 0;
};

// Both ways out of the dialog are tried, the button and Escape. Each round opens one route, so a
// count of 2 at the end leaves no room for a disconnecting dialog.
TEST_F(LogoutFlowTest, ACancelledConfirmationChangesNothing) {
    for (bool viaButton : {true, false}) {
        SCOPED_TRACE(viaButton);
        ended.reset();
        logout();
        ASSERT_TRUE(waitFor("logoutDialog"));
        if (viaButton) {
            ASSERT_TRUE(click("logoutCancel"));
        } else {
            ASSERT_TRUE(dismissTop());
        }
        ASSERT_TRUE(endsSoon());
    }
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_EQ(routesOpened.opened, 2) << "no second dialog";
    EXPECT_EQ(Store::getToken(), panel.authToken());
    EXPECT_EQ(Store::getString("plan_alert_shown"), "trafficLow@2025-1-9");
    EXPECT_EQ(net_client::sharedCookies().headerFor(panelUrl()), "laravel_session=alice");
    EXPECT_EQ(done, 0);
}

TEST_F(LogoutFlowTest, AConnectionThatStaysUpHoldsTheLogoutForEightSecondsOnly) {
    runner.answer("status", std::string("connected"));
    runner.answer("fastModeStatus", std::string(kFastUp));
    // Without a value here the later check that it is cleared would prove nothing.
    PurchaseFlow::pendingTradeNo = QStringLiteral("2025010900000001");
    logout();
    ASSERT_TRUE(click("logoutConfirm"));
    ASSERT_TRUE(waitFor<DisconnectingDialog>("disconnectingDialog"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sent("stop") && sent("fastModeDisable"); }, kEventWaitMs));
    // Waiting for the two calls above takes real time but leaves the fake clock still, so the span
    // measured from here is the flow's own wait.
    const int64_t startedAt = clock.monotonicMs();
    ASSERT_TRUE(advanceUntil([&] { return done > 0; }, 200));
    const int64_t waited = clock.monotonicMs() - startedAt;
    EXPECT_GE(waited, logout_flow::kDownWaitMs);
    // The clock moves in steps of 200 ms, so the end may be seen up to two steps late: with a
    // bound of 8000 ms, anything from 8000 to 8400 passes.
    EXPECT_LE(waited, logout_flow::kDownWaitMs + 400);
    EXPECT_TRUE(sent("status"));
    EXPECT_TRUE(sent("fastModeStatus"));
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(done, 1);
    expectAccountForgotten();
    EXPECT_EQ(controller.attempts(), 0);
    EXPECT_FALSE(controller.reconnectPending());
}

// One way down is not enough: the tunnel reports disconnected from the start, but the flow stays
// until fastModeStatus says so too.
TEST_F(LogoutFlowTest, ThePanelIsLeftAsSoonAsBothWaysAreDown) {
    runner.answer("status", std::string("disconnected"));
    runner.answer("fastModeStatus", std::string(kFastUp));
    logout();
    ASSERT_TRUE(click("logoutConfirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent("fastModeStatus"); }, kEventWaitMs));
    // Gives the first reply real time to be handled. The fake clock stands still, so the check
    // below sees the flow before any further poll falls due.
    QTest::qWait(20);
    EXPECT_EQ(done, 0) << "fast mode still runs";
    runner.answer("fastModeStatus", std::string(kFastDown));
    const int64_t startedAt = clock.monotonicMs();
    ASSERT_TRUE(advanceUntil([&] { return done > 0; }, 200));
    EXPECT_LE(clock.monotonicMs() - startedAt, 400);
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(done, 1);
    expectAccountForgotten();
}

// A helper that cannot be reached says nothing of a tunnel this run saw on: the sign-out waits
// its 8 s and tells the sign-in screen. With no tunnel seen on (no helper installed, the fast way)
// it is the tunnel down, as ever.
TEST_F(LogoutFlowTest, AnUnreachableHelperHoldsTheSignOutOnlyForATunnelSeenOn) {
    struct Case {
        const char* what;
        bool seenOn;
    } cases[] = {{"no tunnel seen on", false}, {"a tunnel seen on", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the reset and the new sign-in are needed in each round: the first clears what the
        // bridge remembers of a tunnel, the second restores the account that the round before has
        // logged out.
        VpnBridge::resetForTest();
        ASSERT_TRUE(Store::saveAuth(panel.authToken(), panel.email()));
        done = 0;
        ended.reset();
        runner.answer("fastModeStatus", std::string(kFastDown));
        if (c.seenOn) {
            runner.answer("status", std::string("connected"));
            ASSERT_EQ(awaitTask(VpnBridge::status()), QStringLiteral("connected"));
        }
        runner.answer("status", std::string("unreachable"));
        logout();
        ASSERT_TRUE(click("logoutConfirm"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sent("status"); }, kEventWaitMs));
        const int64_t startedAt = clock.monotonicMs();
        ASSERT_TRUE(advanceUntil([&] { return done > 0; }, 200));
        const int64_t waited = clock.monotonicMs() - startedAt;
        if (c.seenOn) {
            EXPECT_GE(waited, logout_flow::kDownWaitMs);
        } else {
            EXPECT_LE(waited, 400);
        }
        ASSERT_TRUE(endsSoon());
        expectAccountForgotten();
        // True after the wait ran out, false when the logout took the tunnel as down; the sign-in
        // screen shows its notice by it.
        EXPECT_EQ(VpnBridge::leftOn(), c.seenOn);
    }
}

// The fetch starts before the logout and its reply is held back for 500 ms, so it comes in after
// the account has gone.
TEST_F(LogoutFlowTest, AnOrderFetchUnderWayDoesNotFillTheCacheForTheNextAccount) {
    runner.answer("status", std::string("disconnected"));
    runner.answer("fastModeStatus", std::string(kFastDown));
    StandInPanel::Script slow;
    slow.delayMs = 500;
    panel.script("/api/v1/user/order/fetch", slow);
    std::optional<PanelList<Order>> fetched;
    keep(V2Board::fetchOrdersOrNull(), &fetched);
    logout();
    ASSERT_TRUE(click("logoutConfirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done > 0; }, kEventWaitMs));
    // Guards the test itself: a reply that had come before the logout ended would make the checks
    // below meaningless.
    ASSERT_FALSE(fetched.has_value()) << "the fetch is still under way";
    EXPECT_EQ(V2Board::ordersInFlight, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched.has_value(); }, kEventWaitMs));
    EXPECT_TRUE(fetched->isLoaded()) << "the old screen still gets its answer";
    EXPECT_EQ(V2Board::ordersCache, std::nullopt) << "but no cache is filled with it";
}

// A sign-out whose restore of the system proxy is refused: the 8 s bound holds, the account goes,
// and the sign-in screen says the connection may still be on and turns it off from there. The
// next account signs in to none of the first account's lines, so there is nothing to connect.
TEST_F(LogoutFlowTest, AConnectionTheSignOutCouldNotTakeDownIsSaidAndEndedOnTheSignInScreen) {
    QList<ProxyNode> lines;
    for (int i = 1; i <= 12; ++i)
        lines << ProxyNode{QStringLiteral("香港 %1").arg(i),
                           QStringLiteral("trojan://first-secret@hk%1.example:443#x").arg(i)};
    ASSERT_TRUE(Store::saveNodes(lines));
    // The tunnel is down, but the fast way keeps running because its switch-off is refused, so the
    // wait lasts to its bound.
    runner.answer("status", std::string("disconnected"));
    runner.answer("fastModeStatus", std::string(kFastUp));
    runner.answer("fastModeDisable",
                  std::string(R"({"ok":false,"code":"restore_failed","detail":"拒绝访问"})"));
    logout();
    ASSERT_TRUE(click("logoutConfirm"));
    ASSERT_TRUE(advanceUntil([&] { return done > 0; }, 200));
    ASSERT_TRUE(endsSoon());
    expectAccountForgotten();
    EXPECT_TRUE(VpnBridge::leftOn());

    // Built after the logout, because the notice is made together with the screen and only if
    // something was left on.
    LoginScreen screen(BrandConfig{}, [] {});
    auto* text = screen.findChild<QLabel*>("loginLeftOnText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), l().authConnectionLeftOn());
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    auto* off = screen.findChild<QAbstractButton*>("loginLeftOnOff");
    ASSERT_NE(off, nullptr);
    // Still refused: the screen says so and keeps the way to try again.
    off->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return text->text() == l().authConnectionStillOn(); }, kEventWaitMs));
    EXPECT_TRUE(off->isEnabled());
    runner.answer("fastModeDisable", std::string(R"({"ok":true,"code":"ok","detail":""})"));
    runner.answer("fastModeStatus", std::string(kFastDown));
    off->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !VpnBridge::leftOn(); }, kEventWaitMs));
    // The notice already on screen is hidden, not deleted, so findChild still finds it; a new
    // screen does not make one.
    EXPECT_TRUE(screen.findChild<QWidget*>("loginLeftOn")->isHidden());
    LoginScreen next(BrandConfig{}, [] {});
    EXPECT_EQ(next.findChild<QWidget*>("loginLeftOn"), nullptr) << "nothing left on to say";

    // The second account: the first one's lines are neither shown nor used.
    ASSERT_TRUE(Store::saveAuth(QStringLiteral("second-token"), QStringLiteral("b@example.com")));
    EXPECT_TRUE(Store::getNodes().isEmpty());
    VpnController second{BrandConfig{}};
    second.start();
    QTest::qWait(50);
    EXPECT_TRUE(second.nodes().isEmpty());
    std::optional<ConnectResult> result;
    keep(second.connect(), &result);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kEventWaitMs));
    EXPECT_TRUE(std::holds_alternative<ConnectNoNodes>(*result));
    second.dispose();

    // Its own download refused by the panel, it still falls back on none of them.
    ASSERT_TRUE(Store::saveAuth(panel.authToken(), QStringLiteral("b@example.com")));
    StandInPanel::Script unavailable;
    unavailable.status = 503;
    panel.script(QStringLiteral("/api/v1/client/subscribe"), unavailable);
    BrandConfig withPanel;
    withPanel.apiBaseUrls = panel.baseUrls();
    VpnController refused{withPanel};
    refused.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The in-flight flag is also false before a load begins, so the request count has to
            // show first that one did.
            return panel.requestCount(QStringLiteral("/api/v1/client/subscribe")) > 0 &&
                   !refused.loadNodesInFlight();
        },
        kEventWaitMs));
    EXPECT_TRUE(refused.nodes().isEmpty());
    EXPECT_EQ(refused.nodeError(), NodeError::network);
    result.reset();
    keep(refused.connect(), &result);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kEventWaitMs));
    EXPECT_TRUE(std::holds_alternative<ConnectNoNodes>(*result));
    EXPECT_FALSE(sent("start"));
    EXPECT_FALSE(sent("fastModeEnable"));
    EXPECT_TRUE(Store::getNodes().isEmpty());
    refused.dispose();
}

}  // namespace
