/*
 * Runs the subscription refresh against a panel on loopback and checks what it stores, what it
 * logs and what its callers and listeners get. RefreshTest starts a refresh without blocking,
 * turns the event loop until a request or result turns up, then compares the panel's request
 * count, the diagnostic log and the store. Timeouts hang on fake clocks while replies travel over
 * real sockets, so a test waits for a request to arrive before it moves the clock. The tests at
 * the end cover the stored connect way and the choice of the fastest line.
 */
#include <gmock/gmock.h>

#include <QCoreApplication>

#include "support/await_task.h"

#include <QTest>

#include <stdexcept>
#include <vector>

#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "app/net/net_client.h"
#include "app/prefs/store.h"
#include "app/services/subscription_refresh.h"
#include "fixtures/stand_in_panel.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

namespace {

using testing::ElementsAre;

// Only the start of the line: the traffic figures after it depend on the reply, so IsStoredLine
// compares this prefix and a single test checks a whole line with its numbers.
const QString kStored = QStringLiteral("刷新订阅: 已更新(已用 ");
const QString kNoAnswer = QStringLiteral("刷新订阅: 服务器没答话");
const QString kUnusable =
    QStringLiteral("刷新订阅: 返回体里没有可用数据(可能是登录过期),这次不更新");
const QString kAbandoned = QStringLiteral("刷新订阅: 这一轮已被放弃(超时兜底),结果丢弃不落盘");
const QString kAccountChanged = QStringLiteral("刷新订阅: 拿到数据时账号已经变了,丢弃");

MATCHER(IsStoredLine, "") {
    return arg.startsWith(kStored);
}

// Fires only the timers the test names by their length. A body can outlast its 45 s cap only
// while its own 20 s reply wait has not fired; this clock lets a test hold that wait back.
class SelectiveClock final : public Clock {
  public:
    QDateTime now() const override { return QDateTime(QDate(2025, 1, 9), QTime(12, 0)); }
    // Time stands still on this clock, so no timer comes due by itself and fire() is the one way
    // to run a callback.
    int64_t monotonicMs() const override { return 0; }
    TimerId startTimer(int64_t ms, std::function<void()> fn) override {
        TimerId id = nextTimerId();
        m_timers.push_back({id, ms, std::move(fn)});
        return id;
    }
    void stopTimer(TimerId id) override {
        std::erase_if(m_timers, [id](const Timer& t) { return t.id == id; });
    }
    // Fires every pending timer that was started for `ms`; answers how many.
    int fire(int64_t ms) {
        std::vector<Timer> due;
        for (const Timer& t : m_timers) {
            if (t.ms == ms) due.push_back(t);
        }
        // The due timers are copied out and dropped from the list before a callback runs. A
        // callback may start or stop timers, which would otherwise change m_timers under the loop,
        // and a timer it starts with the same length waits for the next call of fire().
        for (const Timer& t : due) stopTimer(t.id);
        for (Timer& t : due) t.fn();
        return int(due.size());
    }

  private:
    struct Timer {
        TimerId id;
        int64_t ms;
        std::function<void()> fn;
    };
    std::vector<Timer> m_timers;
};

// The refresh against the stand-in panel on loopback, through the real gateway and store.
class RefreshTest : public testing::Test {
  protected:
    // The table tests call this again for each case, to start with a valid login and an empty
    // diagnostic log. It leaves the panel alone, so faults set there and requests counted there
    // carry over from case to case.
    void SetUp() override {
        SubscriptionRefresh::resetForTest();
        AirportGateway::resetForTest();
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
        DiagLog::load();
        AirportGateway::instance().setBases(panel.baseUrls());
        Store::saveAuth(panel.authToken(), "user@example.org");
    }
    void TearDown() override {
        SubscriptionRefresh::resetForTest();
        AirportGateway::resetForTest();
        // The old gateway goes at a turn of the event loop, which the last case must give it.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    using Result = std::optional<std::optional<AirportSession>>;
    // Returns while the refresh is still running. The outer optional of `out` stays empty until it
    // ends; the inner one is then its answer. So `out.has_value()` asks whether it is over, and
    // `*out == std::nullopt` says it ended without a session.
    void start(Result* out, bool background = false) {
        keep(SubscriptionRefresh::now(background), out);
    }
    // The 10 s are real time and do not move the fake clock; the event loop turns meanwhile, which
    // the sockets need in order to deliver a reply.
    bool wait(const Result& out) {
        return QTest::qWaitFor([&] { return out.has_value(); }, 10000);
    }
    // Counts over the panel's whole life, not since the last SetUp(), so a test with several cases
    // has to compare with the count it took before. Matching the start of the target lets a query
    // string follow the path.
    int subscribeRequests() {
        int n = 0;
        for (const FixtureRequest& r : panel.mirror(0).requests()) {
            if (r.target.startsWith(SubscriptionRefresh::kPath)) ++n;
        }
        return n;
    }
    bool requestArrived(int count) {
        return QTest::qWaitFor([&] { return subscribeRequests() >= count; }, 10000);
    }
    // Log lines of the refresh, without their time stamps.
    QStringList refreshLines() {
        QStringList lines;
        for (const QString& line : DiagLog::load().split('\n')) {
            // Cuts off whatever stands before the marker and skips lines without it, so that other
            // parts of the app may log in between without upsetting an exact comparison.
            int at = line.indexOf("刷新订阅");
            if (at >= 0) lines << line.mid(at);
        }
        return lines;
    }
    // Opens a gap between the arrival of a request and its reply, in which a test can fire a timer
    // or change the account.
    void slowPanel(int ms) {
        StandInPanel::Fault slow;
        slow.delayMs = ms;
        panel.setFault(0, slow);
    }
    std::optional<AirportSession> storedSession() {
        auto json = Store::getSession();
        if (!json) return std::nullopt;
        return AirportSession::fromJson(*json);
    }

    // The order of these members matters: they are destroyed from the bottom up, so the fake clock
    // outlives both its installation and the panel.
    FakeClock clock;
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    StandInPanel panel;
};

// The three calls are made before the event loop turns again, so the later two find the first
// refresh under way. A background caller may join a foreground refresh just as a foreground one
// may.
TEST_F(RefreshTest, CallersDuringARefreshShareItsOneRequest) {
    Result first, second, joinedInBackground;
    start(&first);
    start(&second);
    start(&joinedInBackground, true);
    ASSERT_TRUE(wait(first) && wait(second) && wait(joinedInBackground));
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(**second, **first);
    EXPECT_EQ(**joinedInBackground, **first);
    EXPECT_EQ(subscribeRequests(), 1);
    // An empty optional never equals a session, so this also proves that something was stored.
    EXPECT_EQ(storedSession(), **first);
    EXPECT_EQ((*first)->subscribeUrl, panel.subscribeUrl());
    EXPECT_EQ((*first)->planName, "标准套餐");

    // Once it is over, the next caller starts afresh.
    Result later;
    start(&later);
    ASSERT_TRUE(wait(later));
    EXPECT_TRUE(later->has_value());
    EXPECT_EQ(subscribeRequests(), 2);
}

// Timeline on the fake clock: the first attempt ends at 15 s and the second starts; at 20 s the
// background refresh stops waiting and the foreground one sends request three. Moving on to 35 s
// ends both hanging attempts, the background's second (due at 30 s) and the foreground's first,
// whose retry then meets a healthy panel.
TEST_F(RefreshTest, ABackgroundRefreshWithoutAnAnswerMakesAForegroundCallerAskAgain) {
    StandInPanel::Fault hang;
    hang.hang = true;
    panel.setFault(0, hang);
    Result background, foreground;
    start(&background, true);
    start(&foreground);
    ASSERT_TRUE(requestArrived(1));
    // The gateway gives each attempt 15 s and tries twice; the second one hangs too.
    clock.advance(net_client::kAttemptCapMs);
    ASSERT_TRUE(requestArrived(2));

    // 20 s less the 15 s already spent: this step of 5 s reaches the reply wait but not the end of
    // the second attempt.
    clock.advance(SubscriptionRefresh::kReplyWaitMs - net_client::kAttemptCapMs);
    ASSERT_TRUE(background.has_value());
    EXPECT_EQ(*background, std::nullopt);
    EXPECT_FALSE(foreground.has_value());
    // The background request is still out; the foreground refresh sends its own.
    ASSERT_TRUE(requestArrived(3));

    // Must come before the clock moves, or the retry of the foreground request would hang as well.
    panel.clearFaults();
    clock.advance(net_client::kAttemptCapMs);
    ASSERT_TRUE(wait(foreground));
    EXPECT_TRUE(foreground->has_value());
    EXPECT_THAT(refreshLines(), ElementsAre(kNoAnswer, IsStoredLine()));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return DiagLog::load().contains("后台请求全挂,不启动网页兜底"); }, 10000))
        << "the background request ended on its own";
}

// The reverse of the test before: here the shared refresh is a foreground one, so its failure is
// final for both callers, with one request and one log line.
TEST_F(RefreshTest, AForegroundRefreshWithNothingUsableIsNoneForABackgroundCallerToo) {
    StandInPanel::Fault failing;
    failing.status = 500;
    panel.setFault(0, failing);
    Result foreground, background;
    start(&foreground);
    start(&background, true);
    ASSERT_TRUE(wait(foreground) && wait(background));
    EXPECT_EQ(*foreground, std::nullopt);
    EXPECT_EQ(*background, std::nullopt);
    EXPECT_EQ(subscribeRequests(), 1);
    EXPECT_THAT(refreshLines(), ElementsAre(kUnusable));
    EXPECT_EQ(Store::getSession(), std::nullopt);
}

TEST_F(RefreshTest, AnAnswerOverItsBoundIsCutOffAsItArrivesAndStoresNothing) {
    const AirportSession before{"", "https://old.example.org/s", "旧套餐", 1, 2, {}, {}, false};
    Store::saveSession(before.toJson());
    StandInPanel::Script endless;
    endless.body = QByteArray(64 * 1024, ' ');
    // Sixteen times the bound, so a client that read to the end before checking the size would let
    // the panel send all of it. The last check allows half, eight times the bound, as bytes may
    // already be on their way when the client hangs up.
    endless.streamBytes = 16 * net_client::kMaxAnswerBytes;
    panel.script(SubscriptionRefresh::kPath, endless);
    Result out;
    start(&out, true);
    ASSERT_TRUE(wait(out));
    EXPECT_EQ(*out, std::nullopt);
    EXPECT_THAT(refreshLines(), ElementsAre(kNoAnswer));
    EXPECT_EQ(storedSession(), before);
    EXPECT_EQ(subscribeRequests(), 1) << "not asked again";
    EXPECT_LT(panel.mirror(0).streamed(), endless.streamBytes / 2);
}

TEST_F(RefreshTest, EndsWithNoneWhenThereIsNoAccountOrTheLoginExpired) {
    struct Case {
        const char* name;
        QString token;
        int requests;
        QStringList lines;
    };
    // Without a token the refresh ends before any request and logs nothing; with an expired one it
    // has to ask the panel to find out, which costs one request and leaves a line.
    const Case cases[] = {
        {"signed out", "", 0, {}},
        {"login expired", "auth-no-longer-valid", 1, {kUnusable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        int before = subscribeRequests();
        if (c.token.isEmpty()) {
            Store::clearAuth();
        } else {
            Store::saveAuth(c.token, "user@example.org");
        }
        Result out;
        start(&out);
        ASSERT_TRUE(wait(out));
        EXPECT_EQ(*out, std::nullopt);
        EXPECT_EQ(subscribeRequests() - before, c.requests);
        EXPECT_EQ(refreshLines(), c.lines);
        EXPECT_EQ(Store::getSession(), std::nullopt);
    }
}

TEST_F(RefreshTest, AfterItsCapARefreshIsNoneAndItsLateReplyIsThrownAway) {
    SelectiveClock held;
    struct Use {
        // Puts the fixture's clock back even when an ASSERT leaves the test early. `use` is
        // declared after `held` and so destroyed before it, which keeps the app from pointing to a
        // dead clock.
        Use(Clock* c, Clock* after) : back(after) { setAppClock(c); }
        ~Use() { setAppClock(back); }
        Clock* back;
    } use(&held, &clock);
    slowPanel(1000);
    int heard = 0;
    SubscriptionRefresh::addListener([&](const AirportSession&) { ++heard; });

    Result first, second;
    start(&first);
    start(&second, true);
    ASSERT_TRUE(requestArrived(1));
    // Exactly one cap timer for two callers: the second joined the refresh and started none of its
    // own. The reply wait has another length and stays pending, so the abandoned body is still
    // there when the reply comes.
    ASSERT_EQ(held.fire(SubscriptionRefresh::kCapMs), 1);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first, std::nullopt);
    EXPECT_EQ(*second, std::nullopt);

    // A new refresh; it joins the request still in flight, whose reply then reaches both bodies.
    Result next;
    start(&next);
    ASSERT_TRUE(wait(next));
    ASSERT_TRUE(next->has_value());
    EXPECT_EQ(subscribeRequests(), 1);
    // One reply, two outcomes: the abandoned body logs that it drops the data, and only the new
    // refresh stores it and tells the listener.
    EXPECT_THAT(refreshLines(), ElementsAre(kAbandoned, IsStoredLine()));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(storedSession(), **next);
}

TEST_F(RefreshTest, AnAccountChangeDuringTheRequestStoresNothing) {
    struct Case {
        const char* name;
        QString tokenAfter;  // empty: signed out
    };
    const Case cases[] = {{"signed out", ""}, {"another account", "auth-of-someone-else"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const AirportSession before{"", "https://old.example.org/s", "旧套餐", 1, 2, {}, {}, false};
        Store::saveSession(before.toJson());
        slowPanel(1000);
        int heard = 0;
        SubscriptionRefresh::addListener([&](const AirportSession&) { ++heard; });
        int requests = subscribeRequests();

        Result out;
        start(&out);
        // The account may change only once the request is out; changed earlier, the refresh would
        // simply start with the new account.
        ASSERT_TRUE(requestArrived(requests + 1));
        if (c.tokenAfter.isEmpty()) {
            Store::clearAuth();
        } else {
            Store::saveAuth(c.tokenAfter, "other@example.org");
        }
        ASSERT_TRUE(wait(out));
        EXPECT_EQ(*out, std::nullopt);
        EXPECT_THAT(refreshLines(), ElementsAre(kAccountChanged));
        EXPECT_EQ(heard, 0);
        // Signing out removes the stored session itself, so none may come back with the late
        // reply. With another account the old session stays as it was.
        if (c.tokenAfter.isEmpty()) {
            EXPECT_EQ(Store::getSession(), std::nullopt);
        } else {
            EXPECT_EQ(storedSession(), before);
        }
    }
}

TEST_F(RefreshTest, StoresTheSessionLogsItsTrafficAndTellsEveryListener) {
    // u + d = 1073741824 + 536870912 = 1610612736 bytes, logged as 1.5GB, and transfer_enable is
    // 10 times 1073741824, logged as 10.0GB. The plan carries an id but no name, so the name has
    // to come from the stored session.
    panel.setAccount(QJsonObject{{"plan_id", 3},
                                 {"u", 1073741824LL},
                                 {"d", 536870912LL},
                                 {"transfer_enable", 10737418240LL},
                                 {"expired_at", 1893456000},
                                 {"plan", QJsonObject{{"id", 3}}}});
    // What the reply lacks comes from the session stored before.
    Store::saveSession(
        AirportSession{"", "https://old.example.org/s", "旧套餐", 0, 0, {}, {}, false}.toJson());

    std::vector<AirportSession> heard;
    std::vector<int> order;
    SubscriptionRefresh::ListenerId selfRemoving = 0;
    // A listener that throws must neither keep the later ones from being called nor make the
    // refresh fail.
    SubscriptionRefresh::addListener([&](const AirportSession&) {
        order.push_back(1);
        throw std::runtime_error("listener trouble");
    });
    // Removes itself in the middle of the round, and the listener after it must still be reached.
    // The id is captured by reference because it is known only once addListener() has returned.
    selfRemoving = SubscriptionRefresh::addListener([&](const AirportSession&) {
        order.push_back(2);
        SubscriptionRefresh::removeListener(selfRemoving);
    });
    const auto recorder = SubscriptionRefresh::addListener([&](const AirportSession& s) {
        order.push_back(3);
        heard.push_back(s);
    });

    Result out;
    start(&out);
    ASSERT_TRUE(wait(out));
    ASSERT_TRUE(out->has_value());
    const AirportSession& session = **out;
    EXPECT_EQ(session.used, 1610612736);
    EXPECT_EQ(session.planName, "旧套餐");
    EXPECT_EQ(session.subscribeUrl, panel.subscribeUrl()) << "the reply's own address wins";
    EXPECT_EQ(storedSession(), session);
    EXPECT_THAT(refreshLines(), ElementsAre("刷新订阅: 已更新(已用 1.5GB/共 10.0GB)"));
    EXPECT_THAT(order, ElementsAre(1, 2, 3));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.front(), session);

    // The self-removed listener is gone; so is the recorder once removed.
    SubscriptionRefresh::removeListener(recorder);
    order.clear();
    Result again;
    start(&again, true);
    ASSERT_TRUE(wait(again));
    EXPECT_TRUE(again->has_value());
    EXPECT_THAT(order, ElementsAre(1));
    EXPECT_EQ(heard.size(), 1u);
}

// Reading and writing fall back to opposite sides: a stored value other than exactly "tun" reads
// as "fast", while a written value other than exactly "fast" is stored as "tun". So "TUN" in the
// store reads as "fast", yet setting "Fast" stores "tun".
TEST(WinPrefs, ReadsTunOnlyWhenStoredExactlySo) {
    ScopedPrefs prefs;
    EXPECT_EQ(WinPrefs::getConnectWay(), "fast") << "nothing stored";
    const std::pair<const char*, const char*> reads[] = {
        {"tun", "tun"}, {"TUN", "fast"}, {" tun", "fast"}, {"fast", "fast"}, {"", "fast"}};
    for (const auto& [stored, expected] : reads) {
        Store::setString("win_connect_way", stored);
        EXPECT_EQ(WinPrefs::getConnectWay(), expected) << "stored \"" << stored << "\"";
    }
    const std::pair<const char*, const char*> writes[] = {
        {"fast", "fast"}, {"Fast", "tun"}, {"tun", "tun"}, {"", "tun"}, {"wireguard", "tun"}};
    for (const auto& [way, expected] : writes) {
        WinPrefs::setConnectWay(way);
        EXPECT_EQ(Store::getString("win_connect_way"), expected) << "way \"" << way << "\"";
    }
}

// The answer is a pair of delay and index into `lines`. In the first case Frankfurt is fastest at
// 40, but Los Angeles wins with (80, 1), because the other regions count only when no preferred
// one has a positive delay. The two Tokyo lines share a name, so the second is looked up as "🇯🇵 东京
// (2)" and wins as (50, 5).
TEST(PreferredFastestNode, PrefersTheRegionsUsersAskForThenTheFastestOverall) {
    const QList<ProxyNode> lines = {
        {"🇭🇰 香港 01", "trojan://pw@hk.example.org:443"},
        {"🇺🇸 洛杉矶 02", "trojan://pw@us.example.org:443"},
        {"🇩🇪 法兰克福 03", "trojan://pw@de.example.org:443"},
        {"🇳🇱 阿姆斯特丹 04", "trojan://pw@nl.example.org:443"},
        {"🇯🇵 东京", "trojan://pw@jp1.example.org:443"},
        {"🇯🇵 东京", "trojan://pw@jp2.example.org:443"},
    };
    using Pick = std::optional<std::pair<int, int>>;
    struct Case {
        const char* name;
        QHash<QString, int> delays;
        Pick expected;
    };
    const Case cases[] = {
        {"preferred region first",
         {{"🇭🇰 香港 01", 120}, {"🇺🇸 洛杉矶 02", 80}, {"🇩🇪 法兰克福 03", 40}},
         std::make_pair(80, 1)},
        {"only others", {{"🇩🇪 法兰克福 03", 40}, {"🇳🇱 阿姆斯特丹 04", 35}}, std::make_pair(35, 3)},
        {"every test failed",
         {{"🇭🇰 香港 01", -1}, {"🇺🇸 洛杉矶 02", -1}, {"🇩🇪 法兰克福 03", -1}},
         std::nullopt},
        {"equal delays keep the earlier line",
         {{"🇭🇰 香港 01", 80}, {"🇺🇸 洛杉矶 02", 80}},
         std::make_pair(80, 0)},
        {"zero is no result",
         {{"🇭🇰 香港 01", 0}, {"🇳🇱 阿姆斯特丹 04", 200}},
         std::make_pair(200, 3)},
        {"delays are by tag, repeats numbered",
         {{"🇯🇵 东京", 0}, {"🇯🇵 东京 (2)", 50}, {"🇺🇸 洛杉矶 02", 60}},
         std::make_pair(50, 5)},
        {"nothing measured", {}, std::nullopt},
        {"unknown tags only", {{"🇭🇰 香港", 10}}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(auto_node_selection::preferredFastestNode(lines, c.delays), c.expected) << c.name;
    }
    EXPECT_EQ(auto_node_selection::preferredFastestNode({}, {{"x", 1}}), std::nullopt);

    // A line whose name names no place counts among the others.
    const QList<ProxyNode> unnamed = {{"线路 A", "trojan://pw@a.example.org:443"},
                                      {"🇩🇪 法兰克福", "trojan://pw@de.example.org:443"}};
    EXPECT_EQ(
        auto_node_selection::preferredFastestNode(unnamed, {{"线路 A", 30}, {"🇩🇪 法兰克福", 90}}),
        std::make_pair(30, 0));
}

}  // namespace
