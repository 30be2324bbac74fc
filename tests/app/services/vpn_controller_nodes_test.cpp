#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "app/prefs/pref_store.h"
#include "fixtures/stand_in_panel.h"
#include "vpn_controller_fixture.h"

namespace vpn_test {
namespace {

const QString kSubscribe = QStringLiteral("/api/v1/user/getSubscribe");
const QString kSubscription = QStringLiteral("/api/v1/client/subscribe");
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
    // With the panel away, the stored list and session are what it has. The panel serves
    // `served` when given, else the stored lines.
    void startPanel(const QList<ProxyNode>& lines, int selected = 0, bool panelUp = true,
                    std::optional<QList<ProxyNode>> served = std::nullopt) {
        panel.setNodes(links(served.value_or(lines)));
        Store::saveNodes(lines);
        if (!Store::getSession()) storeSession(3072, 107374182400LL);
        Store::saveSelected(selected);
        Store::setAutoFastest(false);
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        BrandConfig config = brand;
        config.apiBaseUrls = panel.baseUrls();
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        ctl = std::make_unique<VpnController>(config, options);
        ctl->start();
        const QStringList shown = names(panelUp ? served.value_or(lines) : lines);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return names(ctl->nodes()) == shown &&
                       (panelUp ? ctl->aliveIp().has_value() : ctl->nodeError() != NodeError::none);
            },
            10000));
        // The start's own load may still run when the list already shows: a load the test starts
        // now would meet it and be skipped.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !ctl->loadNodesInFlight() && !ctl->aliveInFlight(); }, 30000));
    }

    // Until neither a load of the lines nor a heartbeat runs.
    void settled() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !ctl->loadNodesInFlight() && !ctl->aliveInFlight(); }, 10000));
    }

    // The stored session names this subscription address.
    static void storeAddress(const QString& address) {
        AirportSession session = AirportSession::fromJson(*Store::getSession());
        session.subscribeUrl = address;
        Store::saveSession(session.toJson());
    }

    // The panel's account data: its traffic used up, or far from it.
    void setExhausted(bool exhausted) {
        panel.setAccount(QJsonObject{{"plan_id", 1},
                                     {"u", exhausted ? 50000 : 0},
                                     {"d", exhausted ? 50000 : 10},
                                     {"transfer_enable", 100000},
                                     {"expired_at", 1893456000},
                                     {"plan", QJsonObject{{"id", 1}, {"name", "标准套餐"}}}});
    }

    // One tick, waited for to its end.
    void tick() {
        const QDateTime before = clock.now();
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->lastTickAt() > before; }, 5000));
    }

    static int logged(const QString& text) { return int(DiagLog::load().count(text)); }

    // The brand the controller is made with (panel addresses aside).
    BrandConfig brand;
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

// A body over the size bound, though every line of it reads, is refused with the download's
// failure text, and nothing stored changes.
TEST_F(PanelRoad, AnOverSizeSubscriptionIsRefusedAndNothingStoredChanges) {
    startPanel(threeLines(), 1);
    const QString refreshDay = Store::getSubRefreshDay();
    QByteArray body;
    for (int i = 0; body.size() <= 8 * 1024 * 1024; ++i) {
        body += QByteArray("trojan://secret@h") + QByteArray::number(i) +
                ".example:443?sni=h.example#line" + QByteArray::number(i) + "\n";
    }
    panel.script(kSubscription, {.status = 200, .body = body, .contentType = "text/plain"});
    SubUpdateResult result = drive(ctl->refreshSubscriptionNodes());
    EXPECT_EQ(result.kind, SubUpdateKind::failed);
    EXPECT_EQ(result.error, NodeError::network);
    EXPECT_EQ(names(ctl->nodes()), names(threeLines()));
    EXPECT_EQ(Store::getNodes(), threeLines());
    EXPECT_EQ(Store::getSelected(), 1);
    EXPECT_EQ(Store::getSubRefreshDay(), refreshDay);
    EXPECT_EQ(logged("订阅拉取失败:订阅拉取失败(订阅太大,超过 8 MiB) ← 127.0.0.1"), 1);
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

// The refresh minute plus the install's jitter, clamped to the day's last minute: the first tick
// at that minute runs the refresh, once that day.
TEST_F(PanelRoad, TheDailyRefreshRunsOnceAtItsMinute) {
    struct Case {
        const char* at;
        QTime from, quietUntil, until;
    } cases[] = {
        {"04:00", QTime(4, 57, 30), QTime(4, 58, 59), QTime(5, 1)},
        {"23:30", QTime(23, 57, 30), QTime(23, 58, 59),
         QTime(23, 59, 50)},  // 24:29 is past the day
    };
    PrefStore::instance().setInt("pref_sub_refresh_jitter", 59);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        ctl.reset();
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
        brand.subRefreshAt = c.at;
        startPanel(threeLines());
        settled();
        // The next day, shortly before the minute; the start's download counted for the first day.
        const QDateTime next(clock.now().date().addDays(1), c.from);
        clock.shiftWall(clock.now().msecsTo(next));
        const int before = panel.requestCount(kSubscription);
        while (clock.now().time() < c.quietUntil) tick();
        EXPECT_EQ(logged(kDailyStart), 0);
        EXPECT_EQ(panel.requestCount(kSubscription), before);
        while (clock.now().time() < c.until) tick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ctl->loadNodesInFlight(); }, 5000));
        EXPECT_EQ(logged(kDailyStart), 1);
        EXPECT_GT(panel.requestCount(kSubscription), before);
        EXPECT_EQ(Store::getSubRefreshDay(), next.date().toString("yyyy-MM-dd"));
    }
}

// Once the panel refused the stored token (a token reset on the website, which also ends the old
// subscription address), asking again cannot help: the daily refresh gives up for the day rather
// than every 5 minutes.
TEST_F(PanelRoad, TheDailyRefreshGivesUpForTheDayOnceThePanelEndedTheSession) {
    brand.subRefreshAt = QStringLiteral("04:00");
    PrefStore::instance().setInt("pref_sub_refresh_jitter", 0);
    startPanel(threeLines());
    settled();
    ctl->pauseAlive();  // beats only when the test asks
    Store::saveAuth(QStringLiteral("auth-before-the-reset"), panel.email());
    panel.script(kSubscription,
                 {.status = 403, .body = QByteArray(R"({"message":"未登录或登陆已过期"})")});
    finish(ctl->refreshAliveIp());

    const QDateTime next(clock.now().date().addDays(1), QTime(3, 59, 50));
    clock.shiftWall(clock.now().msecsTo(next));
    const int before = panel.requestCount(kSubscription);
    for (int step = 0; step < 12 * 6; ++step) {  // twelve minutes, 10 s at a time
        const QDateTime at = clock.now();
        clock.advance(10000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->lastTickAt() > at; }, 5000));
        settled();
    }
    EXPECT_EQ(logged(kDailyStart), 1);
    EXPECT_EQ(panel.requestCount(kSubscription), before + 1);
    EXPECT_EQ(Store::getSubRefreshDay().toStdString(),
              next.date().toString("yyyy-MM-dd").toStdString());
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

// The downloads of the subscription at the panel's own address (not at an address the test made
// up).
int downloadsAtThePanelsAddress(const StandInPanel& panel) {
    int count = 0;
    for (const StandInPanel::Request& request : panel.requestsTo(kSubscription))
        count += request.hasQuery("old") ? 0 : 1;
    return count;
}

// A reload the heartbeat could not run (another load was running) is owed to the next beat, which
// pays it once.
TEST_F(PanelRoad, TheHeartbeatOwesAReloadThatCollided) {
    brand.subRefreshAt.clear();  // no daily refresh in between
    startPanel(threeLines());
    settled();
    ctl->pauseAlive();  // beats only when the test asks
    // The stored session names an older address than the panel's, and a load hangs meanwhile.
    storeAddress(panel.subscribeUrl() + "&old=1");
    StandInPanel::Script hang;
    hang.hang = true;
    panel.script(kSubscription, hang);
    std::optional<bool> held;
    keep(ctl->loadNodes(), &held);
    ASSERT_TRUE(ctl->loadNodesInFlight());
    finish(ctl->refreshAliveIp());  // the app clock stands still: the load hangs on
    EXPECT_EQ(logged("心跳: 订阅地址变了,顺手把线路也拉一遍"), 1);
    EXPECT_EQ(logged("订阅: 已经有一发在拉了,这次跳过"), 1);

    panel.clearScripts();
    clock.advance(Subscription::kFetchCapMs);  // the hung download gives up
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.has_value(); }, 5000));
    const QString owed = QStringLiteral("心跳: 上次撞车欠着一发,补上");
    const int before = downloadsAtThePanelsAddress(panel);
    finish(ctl->refreshAliveIp());
    EXPECT_EQ(logged(owed), 1);
    EXPECT_EQ(downloadsAtThePanelsAddress(panel), before + 1);
    finish(ctl->refreshAliveIp());
    EXPECT_EQ(logged(owed), 1) << "paid once";
    EXPECT_EQ(downloadsAtThePanelsAddress(panel), before + 1);
}

// With no lines after a network failure, the heartbeat downloads again, at most once in 30
// minutes, until lines come.
TEST_F(PanelRoad, AfterANetworkFailureTheHeartbeatRetriesEveryThirtyMinutes) {
    brand.subRefreshAt.clear();
    Store::clearAuth();  // no beat of its own at the start: the test beats
    panel.script(kSubscription, {.status = 500, .body = QByteArray("down")});
    startPanel({}, 0, false);
    settled();
    ASSERT_EQ(ctl->nodeError(), NodeError::network);
    ctl->pauseAlive();
    Store::saveAuth(panel.authToken(), panel.email());
    constexpr int64_t kHalfHour = 30 * 60 * 1000;
    struct Beat {
        const char* what;
        int64_t afterMs;  // since the beat before
        bool panelServes;
        int downloads;
    } beats[] = {
        {"the first beat", 0, false, 1},
        {"30 minutes after that retry", kHalfHour, false, 0},
        {"just over 30 minutes after it", 1, false, 1},
        {"the panel serves lines again", kHalfHour + 1, true, 1},
        {"with lines", kHalfHour + 1, true, 0},
    };
    for (const Beat& b : beats) {
        SCOPED_TRACE(b.what);
        clock.advance(b.afterMs);
        if (b.panelServes) {
            panel.clearScripts();
            panel.setNodes(links(threeLines()));
        }
        const int before = panel.requestCount(kSubscription);
        finish(ctl->refreshAliveIp());
        EXPECT_EQ(panel.requestCount(kSubscription), before + b.downloads);
    }
    EXPECT_EQ(names(ctl->nodes()), names(threeLines()));
    EXPECT_EQ(logged("心跳: 上次是网络原因没拉到线路,补拉一次"), 3);
}

// A plan back to normal brings a reload of the lines, at most once in 30 minutes.
TEST_F(PanelRoad, APlanBackToNormalReloadsTheLinesAtMostEveryThirtyMinutes) {
    brand.subRefreshAt.clear();
    storeSession(200, 100);
    setExhausted(true);
    startPanel(threeLines());
    settled();
    ctl->pauseAlive();
    ASSERT_EQ(ctl->planStatus()->alert, PlanAlert::trafficExhausted);
    constexpr int64_t kMinute = 60 * 1000;
    struct Beat {
        const char* what;
        int64_t afterMs;  // since the beat before
        bool exhausted;
        int reloads;  // so far
    } beats[] = {
        {"back to normal", 0, false, 1},
        {"used up again", kMinute, true, 1},
        {"back to normal 29 minutes after the reload", 28 * kMinute, false, 1},
        {"used up again", 0, true, 1},
        {"back to normal 30 minutes after the reload", kMinute, false, 2},
    };
    const QString reload = QStringLiteral("订阅: 套餐恢复正常,补拉一次线路");
    int reloads = 0;
    for (const Beat& b : beats) {
        SCOPED_TRACE(b.what);
        clock.advance(b.afterMs);
        setExhausted(b.exhausted);
        const int before = panel.requestCount(kSubscription);
        finish(ctl->refreshAliveIp());
        EXPECT_EQ(ctl->planStatus()->alert,
                  b.exhausted ? PlanAlert::trafficExhausted : PlanAlert::none);
        EXPECT_EQ(logged(reload), b.reloads);
        if (b.reloads > reloads) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return panel.requestCount(kSubscription) == before + 1; }, 5000));
        }
        reloads = b.reloads;
        settled();
    }
}

// A paused heartbeat stays silent; resumed, it beats at once only when a period has passed since
// the last beat, and then every period from the resume on.
TEST_F(PanelRoad, APausedHeartbeatResumesAtOnceOnlyWhenABeatIsDue) {
    brand.subRefreshAt.clear();
    const int64_t period = int64_t(brand.aliveRefreshInterval()) * 1000;
    struct Case {
        const char* what;
        int64_t pausedMs;
        bool atOnce;
    } cases[] = {
        {"paused for less than a period", period - 1000, false},
        {"paused for a whole period", period, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.reset();
        startPanel(threeLines());
        settled();  // the start's beat
        ctl->pauseAlive();
        clock.advance(c.pausedMs);
        EXPECT_FALSE(ctl->aliveInFlight()) << "no beat while paused";
        ctl->resumeAlive();
        EXPECT_EQ(ctl->aliveInFlight(), c.atOnce);
        settled();
        clock.advance(1000);
        ctl->resumeAlive();  // already running: no beat, although the first case has one due now
        EXPECT_FALSE(ctl->aliveInFlight());
        clock.advance(period - 1000 - 1);
        EXPECT_FALSE(ctl->aliveInFlight());
        clock.advance(1);
        EXPECT_TRUE(ctl->aliveInFlight()) << "a period after the resume";
        settled();
    }
    ctl->pauseAlive();
    ctl->dispose();
    clock.advance(period);
    ctl->resumeAlive();
    EXPECT_FALSE(ctl->aliveInFlight()) << "none after dispose";
}

// While connected with a known running configuration, an update is judged against the lines the
// tunnel runs, not against the list before the update; the running line is lost only when no
// line has its name or its server.
TEST_F(PanelRoad, WhileConnectedAnUpdateIsJudgedAgainstTheRunningLines) {
    brand.subRefreshAt.clear();
    always("status", "connected");
    const QList<ProxyNode> all = threeLines();
    const QList<ProxyNode> noUs = {all[0], all[1]};
    const QList<ProxyNode> usRenamed = {all[0], all[1], line("美国 新", "us1.example")};
    struct Case {
        const char* what;
        QList<ProxyNode> before, after;
        SubUpdateKind kind;
        std::optional<QString> lost;
    } cases[] = {
        {"the update brings back the running lines", noUs, all, SubUpdateKind::unchanged,
         std::nullopt},
        {"nothing new, but the tunnel runs other lines", noUs, noUs, SubUpdateKind::updated,
         QStringLiteral("美国 01")},
        {"the running line renamed", all, usRenamed, SubUpdateKind::unchanged, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.reset();
        // The tunnel runs all three lines, on the American one.
        Store::saveRunningSnapshot(QJsonObject{{"nodesFp", VpnController::fingerprintOf(all)},
                                               {"tagKeys", QJsonObject{}},
                                               {"selName", all[2].name},
                                               {"selKey", Subscription::connKeyOf(all[2].link)}});
        startPanel(c.before);
        settled();
        tick();
        ASSERT_EQ(ctl->status(), "connected");
        panel.setNodes(links(c.after));
        SubUpdateResult result = drive(ctl->refreshSubscriptionNodes());
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.lostName, c.lost);
        EXPECT_EQ(result.nowName, all[0].name);
    }
}

// A stored selection past the end of the list falls back to the first line; panel mode stores
// that, manual mode leaves the stored value.
TEST_F(PanelRoad, AStoredSelectionPastTheEndFallsBackToTheFirstLine) {
    const QList<ProxyNode> all = threeLines();
    struct Case {
        const char* what;
        bool panelMode;
        int stored;
        std::optional<QList<ProxyNode>> served;  // none: the download fails
        int storedAfter;
    } cases[] = {
        {"a shorter download", true, 2, QList<ProxyNode>{all[0], all[1]}, 0},
        {"a failed download", true, 5, std::nullopt, 0},
        {"manual mode", false, 5, std::nullopt, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.reset();
        panel.clearScripts();
        if (c.panelMode) {
            if (!c.served) panel.script(kSubscription, {.status = 500, .body = QByteArray("down")});
            startPanel(all, c.stored, c.served.has_value(), c.served);
            settled();
        } else {
            Store::saveSelected(c.stored);
            makeController(all);
        }
        EXPECT_EQ(ctl->selected(), 0);
        EXPECT_EQ(ctl->nodeName(), all[0].name);
        EXPECT_EQ(Store::getSelected(), c.storedAfter);
    }
}

// The plan is checked before the list: a used-up plan is what a connect with no lines reports.
TEST_F(PanelRoad, AConnectWithNoLinesReportsABlockingPlanFirst) {
    struct Case {
        bool exhausted;
        const char* kind;
    } cases[] = {{true, "planBlocked"}, {false, "noNodes"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ctl.reset();
        storeSession(c.exhausted ? 100000 : 0, 100000);
        setExhausted(c.exhausted);
        startPanel({});  // the panel has no lines either
        settled();
        ASSERT_TRUE(ctl->nodes().isEmpty());
        EXPECT_STREQ(kindOf(drive(ctl->connect())), c.kind);
    }
}

// The home screen's plan status comes from two requests that may overlap: the heartbeat and the
// refresh after a purchase or a check. A heartbeat the panel answers late, with the account as it
// was, does not bring back what a newer refresh replaced.
TEST_F(PanelRoad, AHeartbeatAnsweredAfterANewerRefreshKeepsTheNewerPlanStatus) {
    setExhausted(true);
    startPanel(threeLines());
    ctl->pauseAlive();
    ASSERT_EQ(ctl->planStatus()->alert, PlanAlert::trafficExhausted);
    const QString account = QStringLiteral("/api/v1/user/getSubscribe");
    const int before = panel.requestCount(account);
    StandInPanel::Script held;
    held.hold = true;
    panel.script(account, held);
    auto beat = ctl->refreshAliveIp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(account) == before + 1; }, 5000));
    panel.clearScripts();
    setExhausted(false);
    EXPECT_TRUE(awaitTask(ctl->refreshSubscriptionNow(false)));
    ASSERT_EQ(ctl->planStatus()->alert, PlanAlert::none);

    panel.releaseHeld();
    finish(std::move(beat));
    EXPECT_EQ(ctl->planStatus()->alert, PlanAlert::none);
    EXPECT_EQ(AirportSession::fromJson(*Store::getSession()).used, 10) << "the stored record too";
}

}  // namespace
}  // namespace vpn_test
