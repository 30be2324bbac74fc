/*
 * Runs the gateway, session and subscription code against a panel served by the test itself. The
 * session is read from the gateway's JSON reply and names the address from which the nodes are
 * then fetched. The gateway is one shared instance, so it is replaced around each test and given
 * the panel's addresses before use. Asynchronous steps are awaited one after the other.
 */
#include <gmock/gmock.h>

#include "support/await_task.h"

#include <QCoreApplication>
#include <QTest>

#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "app/nodes/subscription.h"
#include "app/panel/airport_session.h"
#include "fixtures/stand_in_panel.h"
#include "support/scoped_prefs.h"

namespace {

const QStringList kLinks = {
    "trojan://secret@hk.example.net:443?sni=hk.example.net#香港%2001",
    "vless://3f1c2b9e-5d7a-4c1e-9b2f-7a6d5e4c3b2a@jp.example.net:443?security=tls&type=ws#JP",
    "ss://YWVzLTI1Ni1nY206cGFzcw@sg.example.net:8388#SG",
};

// A new gateway, the old one deleted now: no turn of the event loop follows the last test.
void freshGateway() {
    AirportGateway::resetForTest();
    // Must follow the reset: with a null receiver Qt delivers the deferred deletes already posted,
    // for all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class PanelReachTest : public testing::TestWithParam<StandInPanel::SubFormat> {
  protected:
    void SetUp() override { freshGateway(); }
    void TearDown() override { freshGateway(); }
    // As a member it exists before SetUp and until after TearDown, so both gateway resets happen
    // within its scope.
    ScopedPrefs prefs;
};

// Sign-in state to node list through the stand-in panel: the primary mirror is blocked, the
// gateway finds the other, the session names the subscription and the subscription gives nodes.
TEST_P(PanelReachTest, FromTheSessionToTheNodesThroughAMirror) {
    StandInPanel panel(2);
    panel.setNodes(kLinks);
    panel.setSubFormat(GetParam());
    panel.setFault(0, {.challenge = true});
    AirportGateway& gateway = AirportGateway::instance();
    gateway.setBases(panel.baseUrls());

    auto reply = awaitTask(
        gateway.json("/api/v1/user/getSubscribe", {{"Authorization", panel.authToken()}}, true));
    ASSERT_TRUE(reply.has_value());
    auto session = AirportSession::fromSubscribeApi(*reply);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->planName, "标准套餐");
    EXPECT_EQ(session->used, 3072);
    // Counted from zero: the gateway has settled on the second mirror, as the first one has the
    // fault.
    EXPECT_EQ(gateway.currentIndex(), 1);

    SubscriptionFetch fetched = awaitTask(Subscription::fetch(session->subscribeUrl, true));
    ASSERT_TRUE(fetched.ok()) << fetched.failure.value_or("").toStdString();
    ASSERT_EQ(fetched.nodes.size(), 3);
    EXPECT_EQ(fetched.nodes[0].name, "香港 01");
    EXPECT_EQ(fetched.nodes[2].link, kLinks[2]);
    // Compares two booleans, so the decryption line must be in the log for the encrypted format
    // and absent for the other two.
    EXPECT_EQ(DiagLog::load().contains("订阅: 已解密"),
              GetParam() == StandInPanel::SubFormat::encrypted);
}

INSTANTIATE_TEST_SUITE_P(Formats, PanelReachTest,
                         testing::Values(StandInPanel::SubFormat::plain,
                                         StandInPanel::SubFormat::base64,
                                         StandInPanel::SubFormat::encrypted));

TEST(PanelReach, AnExpiredAccountAndAStrangerGetWhatThePanelSays) {
    // No fixture here, so the test resets the gateway itself, at the start and at the end.
    freshGateway();
    ScopedPrefs prefs;
    StandInPanel panel;
    AirportGateway::instance().setBases(panel.baseUrls());
    panel.setNodes({"hysteria2://pw@hy.example.net:443#only-unsupported-lines"});
    SubscriptionFetch unusable = awaitTask(Subscription::fetch(panel.subscribeUrl(), true));
    EXPECT_TRUE(unusable.emptySubscription);
    // An empty list is reported as a failed fetch, unlike the unsupported line above, which sets
    // emptySubscription.
    panel.setNodes({});
    SubscriptionFetch nothing = awaitTask(Subscription::fetch(panel.subscribeUrl(), true));
    EXPECT_EQ(nothing.failure, "订阅拉取失败(连不上或空响应) ← 127.0.0.1");

    auto stranger = awaitTask(AirportGateway::instance().json("/api/v1/user/getSubscribe",
                                                              {{"Authorization", "guess"}}, true));
    // The panel does answer a wrong token; it is the session parser that turns the reply down.
    ASSERT_TRUE(stranger.has_value());
    EXPECT_FALSE(AirportSession::fromSubscribeApi(*stranger).has_value());
    freshGateway();
}

}  // namespace
