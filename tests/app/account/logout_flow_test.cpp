// Logging out with a recording runner on the far side of `bridge/vpn` and the stand-in panel:
// what is sent to the runner, how long the flow waits for the connection, what is forgotten.
#include "tests/app/account/flow_host.h"

#include <algorithm>

#include "app/account/logout_dialogs.h"
#include "app/account/logout_flow.h"
#include "app/brand_config.h"
#include "app/panel/v2board.h"
#include "app/services/support_bridge.h"
#include "app/services/vpn_controller.h"
#include "support/event_wait.h"
#include "support/scripted_runner.h"

namespace {

constexpr const char* kFastUp = R"({"running":true,"port":36600,"proxyIsOurs":true})";
constexpr const char* kFastDown = R"({"running":false,"port":0,"proxyIsOurs":false})";

class LogoutFlowTest : public flow_test::FlowTest {
  public:
    void SetUp() override {
        FlowTest::SetUp();
        VpnBridge::resetForTest();
        runner.answer("stop", engine::EncodableValue());
        runner.answer("fastModeDisable", std::string(R"({"ok":true,"code":"ok","detail":""})"));
        Store::saveSession(QJsonObject{{"planName", "尊享套餐"}});
        Store::setString("plan_alert_shown", "trafficLow@2025-1-9");
    }

    void logout() {
        start(logout_flow::runLogout(
            window.get(), [this] { ++done; }, &controller));
    }
    bool sent(const char* method) const {
        const auto& calls = runner.calls();
        return std::find(calls.begin(), calls.end(), method) != calls.end();
    }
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
    }

    ScriptedRunner runner;
    VpnController controller{BrandConfig{}};
    int done = 0;
};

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
    EXPECT_EQ(done, 0);
}

TEST_F(LogoutFlowTest, AConnectionThatStaysUpHoldsTheLogoutForEightSecondsOnly) {
    runner.answer("status", std::string("connected"));
    runner.answer("fastModeStatus", std::string(kFastUp));
    PurchaseFlow::pendingTradeNo = QStringLiteral("2025010900000001");
    logout();
    ASSERT_TRUE(click("logoutConfirm"));
    ASSERT_TRUE(waitFor<DisconnectingDialog>("disconnectingDialog"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sent("stop") && sent("fastModeDisable"); }, kEventWaitMs));
    const int64_t startedAt = clock.monotonicMs();
    ASSERT_TRUE(advanceUntil([&] { return done > 0; }, 200));
    const int64_t waited = clock.monotonicMs() - startedAt;
    EXPECT_GE(waited, logout_flow::kDownWaitMs);
    EXPECT_LE(waited, logout_flow::kDownWaitMs + 400);
    EXPECT_TRUE(sent("status"));
    EXPECT_TRUE(sent("fastModeStatus"));
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(done, 1);
    expectAccountForgotten();
    EXPECT_EQ(controller.attempts(), 0);
    EXPECT_FALSE(controller.reconnectPending());
}

TEST_F(LogoutFlowTest, ThePanelIsLeftAsSoonAsBothWaysAreDown) {
    runner.answer("status", std::string("disconnected"));
    runner.answer("fastModeStatus", std::string(kFastUp));
    logout();
    ASSERT_TRUE(click("logoutConfirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent("fastModeStatus"); }, kEventWaitMs));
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
    ASSERT_FALSE(fetched.has_value()) << "the fetch is still under way";
    EXPECT_EQ(V2Board::ordersInFlight, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched.has_value(); }, kEventWaitMs));
    EXPECT_TRUE(fetched->isLoaded()) << "the old screen still gets its answer";
    EXPECT_EQ(V2Board::ordersCache, std::nullopt) << "but no cache is filled with it";
}

}  // namespace
