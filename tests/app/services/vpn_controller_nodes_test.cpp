#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "app/prefs/pref_store.h"
#include "fixtures/stand_in_panel.h"
#include "vpn_controller_fixture.h"

namespace vpn_test {
namespace {

const QString kSubscribe = QStringLiteral("/api/v1/user/getSubscribe");
const QString kDailyStart = QStringLiteral("订阅: 到点了(");

QStringList links(const QList<ProxyNode>& lines) {
    QStringList out;
    for (const ProxyNode& node : lines) out << node.link;
    return out;
}

QStringList names(const QList<ProxyNode>& lines) {
    QStringList out;
    for (const ProxyNode& node : lines) out << node.name;
    return out;
}

// The controller in panel mode against the stand-in panel on loopback; the runner's side
// answers nothing, which is all the line list needs.
class PanelRoad : public ScriptedRunner {
  protected:
    void SetUp() override {
        ScriptedRunner::SetUp();
        AirportGateway::resetForTest();
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
        DiagLog::load();
        AirportGateway::instance().setBases(panel.baseUrls());
        Store::saveAuth(panel.authToken(), "user@example.org");
        panel.setDevices(2, 5);
    }
    void TearDown() override {
        ScriptedRunner::TearDown();
        SubscriptionRefresh::resetForTest();
        AirportGateway::resetForTest();
        settle(clock);  // the old gateway goes at a turn of the event loop
    }

    // The session as the app stored it at its last sign-in, `ageMs` ago.
    void storeSession(qint64 used, qint64 total, int64_t ageMs = 0, bool withAddress = true) {
        AirportSession session;
        if (withAddress) session.subscribeUrl = panel.subscribeUrl();
        session.planName = QStringLiteral("标准套餐");
        session.used = used;
        session.total = total;
        session.expiredAt = 1893456000;
        session.planId = 1;
        session.planIdKnown = true;
        clock.shiftWall(-ageMs);
        Store::saveSession(session.toJson());
        clock.shiftWall(ageMs);
    }

    // A started panel-mode controller whose first load and first heartbeat have finished.
    // With the panel away, the stored list and session are what it has.
    void startPanel(const QList<ProxyNode>& lines, int selected = 0, bool panelUp = true) {
        panel.setNodes(links(lines));
        Store::saveNodes(lines);
        if (!Store::getSession()) storeSession(3072, 107374182400LL);
        Store::saveSelected(selected);
        Store::setAutoFastest(false);
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        BrandConfig config;
        config.apiBaseUrls = panel.baseUrls();
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        ctl = std::make_unique<VpnController>(config, options);
        ctl->start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return names(ctl->nodes()) == names(lines) &&
                       (panelUp ? ctl->aliveIp().has_value() : ctl->nodeError() != NodeError::none);
            },
            10000));
    }

    // One tick, waited for to its end.
    void tick() {
        const QDateTime before = clock.now();
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->lastTickAt() > before; }, 5000));
    }

    static int logged(const QString& text) { return int(DiagLog::load().count(text)); }

    StandInPanel panel;
};

// Reloads keep the user's line: by server and rank when lines move or change their names,
// and a fallback that is not a loopback line when it is gone.
TEST_F(PanelRoad, TheSelectionFollowsItsLineAcrossReloads) {
    struct Case {
        const char* what;
        QList<ProxyNode> before;
        int selected;
        QList<ProxyNode> after;
        int nowSelected;
        std::optional<QString> lost;
        SubUpdateKind kind;
    } cases[] = {
        {"swapped",
         {line("香港 01", "hk1.example"), line("日本 01", "jp1.example")},
         1,
         {line("日本 01", "jp1.example"), line("香港 01", "hk1.example")},
         0,
         std::nullopt,
         SubUpdateKind::unchanged},  // the same servers
        {"renamed, two lines on one server",
         {line("A1", "s1.example"), line("A2", "s1.example"), line("B", "s2.example")},
         1,
         {line("B", "s2.example"), line("新 1", "s1.example"), line("新 2", "s1.example")},
         2,
         std::nullopt,
         SubUpdateKind::unchanged},
        {"vanished",
         {line("香港 01", "hk1.example"), line("日本 01", "jp1.example")},
         1,
         {line("本地", "127.0.0.1"), line("美国 01", "us1.example")},
         1,
         QStringLiteral("日本 01"),
         SubUpdateKind::updated},
        {"unchanged",
         {line("香港 01", "hk1.example"), line("日本 01", "jp1.example")},
         1,
         {line("香港 01", "hk1.example"), line("日本 01", "jp1.example")},
         1,
         std::nullopt,
         SubUpdateKind::unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.reset();
        startPanel(c.before, c.selected);
        ASSERT_EQ(ctl->selected(), c.selected);
        panel.setNodes(links(c.after));
        SubUpdateResult result = drive(ctl->refreshSubscriptionNodes());
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.count, c.after.size());
        EXPECT_EQ(result.lostName, c.lost);
        EXPECT_EQ(result.nowName, c.after[c.nowSelected].name);
        EXPECT_EQ(ctl->selected(), c.nowSelected);
        EXPECT_EQ(Store::getSelected(), c.nowSelected);
    }
}

// The heartbeat reads online devices; a failed download keeps the stored list and says why.
TEST_F(PanelRoad, HeartbeatAndAFailedUpdate) {
    startPanel(threeLines());
    EXPECT_EQ(ctl->aliveIp(), 2);
    EXPECT_EQ(ctl->deviceLimit(), 5);
    panel.setFault(0, {.status = 500});
    SubUpdateResult result = drive(ctl->refreshSubscriptionNodes());
    EXPECT_EQ(result.kind, SubUpdateKind::failed);
    EXPECT_EQ(result.error, NodeError::network);
    EXPECT_EQ(names(ctl->nodes()), names(threeLines()));
}

// A session without a subscription address (the plan ran out): "empty", and the stored list stays.
TEST_F(PanelRoad, ASessionWithoutAnAddressLeavesTheStoredList) {
    storeSession(0, 100, 0, false);
    panel.setFault(0, {.drop = true});  // the heartbeat must not bring an address meanwhile
    startPanel(threeLines(), 2, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->nodeError() == NodeError::empty; }, 5000));
    EXPECT_EQ(names(ctl->nodes()), names(threeLines()));
    EXPECT_EQ(ctl->selected(), 2);
    EXPECT_EQ(panel.requestCount("/api/v1/client/subscribe"), 0);
}

// Refresh at 04:00 with 59 minutes of jitter: the first tick at 04:59 runs it, once that day.
TEST_F(PanelRoad, TheDailyRefreshRunsOnceAtItsMinute) {
    PrefStore::instance().setInt("pref_sub_refresh_jitter", 59);
    startPanel(threeLines());
    // The next day, shortly before the minute; the start's download counted for the first day.
    const QDateTime next(clock.now().date().addDays(1), QTime(4, 57, 30));
    clock.shiftWall(clock.now().msecsTo(next));
    const int before = panel.requestCount("/api/v1/client/subscribe");
    while (clock.now().time() < QTime(4, 58, 59)) tick();
    EXPECT_EQ(logged(kDailyStart), 0);
    EXPECT_EQ(panel.requestCount("/api/v1/client/subscribe"), before);
    while (clock.now().time() < QTime(5, 1)) tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ctl->refreshingSub(); }, 5000));
    EXPECT_EQ(logged(kDailyStart), 1);
    EXPECT_GT(panel.requestCount("/api/v1/client/subscribe"), before);
    EXPECT_EQ(Store::getSubRefreshDay(), next.date().toString("yyyy-MM-dd"));
}

// A connect re-checks a blocking verdict with the panel: twice within 5 s asks once.
TEST_F(PanelRoad, TwoConnectsWithinFiveSecondsAskThePanelOnce) {
    storeSession(200, 100);
    panel.setAccount(QJsonObject{{"plan_id", 1},
                                 {"u", 100},
                                 {"d", 100},
                                 {"transfer_enable", 100},
                                 {"expired_at", 1893456000},
                                 {"plan", QJsonObject{{"id", 1}, {"name", "标准套餐"}}}});
    startPanel(threeLines());
    ASSERT_TRUE(ctl->planStatus());
    EXPECT_EQ(ctl->planStatus()->alert, PlanAlert::trafficExhausted);
    const int before = panel.requestCount(kSubscribe);
    EXPECT_STREQ(kindOf(drive(ctl->connect())), "planBlocked");
    clock.advance(3000);
    EXPECT_STREQ(kindOf(drive(ctl->connect())), "planBlocked");
    EXPECT_EQ(panel.requestCount(kSubscribe), before + 1);
    clock.advance(6000);
    EXPECT_STREQ(kindOf(drive(ctl->connect())), "planBlocked");
    EXPECT_EQ(panel.requestCount(kSubscribe), before + 2);
}

// With the panel unreachable, blocking data over 10 minutes old no longer stops the user.
TEST_F(PanelRoad, StaleBlockingDataLetsTheUserConnectWhenThePanelIsAway) {
    struct Case {
        int64_t ageMs;
        bool blocked;
    } cases[] = {{11 * 60 * 1000, false}, {2 * 60 * 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ageMs);
        ctl.reset();
        panel.clearFaults();
        storeSession(200, 100, c.ageMs);
        panel.setFault(0, {.drop = true});
        startPanel(threeLines(), 0, false);
        ASSERT_TRUE(ctl->planStatus());
        ASSERT_TRUE(ctl->planFromStored());
        const char* kind = kindOf(drive(ctl->connect()));
        if (c.blocked) {
            EXPECT_STREQ(kind, "planBlocked");
        } else {
            EXPECT_STRNE(kind, "planBlocked");
            EXPECT_EQ(logged(QStringLiteral("不拦了,让用户自己试")), 1);
        }
    }
}

}  // namespace
}  // namespace vpn_test
