/*
 * Drives the subscription page against a scripted panel and checks what it shows, which requests
 * it sends, and how its toasts and buttons answer. Except in the shell test, the path is the same:
 * args() builds callbacks that record into the fixture, open() creates the page, settled() waits
 * for its load, and shown() or text() read visible widgets by object name. `state` points into the
 * page opened last, so tests that open several delete the old one through state->parentWidget()
 * first. Time comes from the fixture's clock, which lets the 30-second gap pass without real
 * waiting.
 */
#include "app/pages/subscription_page.h"

#include <gmock/gmock.h>

#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "app/account/plan_format.h"
#include "app/pages/main_shell.h"
#include "app/prefs/store.h"
#include "app/services/subscription_refresh.h"
#include "app/ui/card_text.h"
#include "app/ui/page_header.h"
#include "app/ui/pull_to_refresh.h"
#include "support/event_wait.h"
#include "support/painted_text.h"
#include "tests/app/account/flow_host.h"

namespace {

using testing::ElementsAre;

const QString kSub = QString::fromLatin1(SubscriptionRefresh::kPath);
const QString kInfo = QStringLiteral("/api/v1/user/info");
// One GiB, 1,073,741,824 bytes. The 64-bit type matters because products such as 150 * kGb
// (161,061,273,600) do not fit in 32 bits.
constexpr qint64 kGb = 1LL << 30;

class SubscriptionPageTest : public flow_test::FlowTest {
  public:
    void SetUp() override {
        // The base class supplies the panel and the window, so its set-up has to run before the
        // account is written.
        FlowTest::SetUp();
        SubscriptionRefresh::resetForTest();
        // Upload and download both count as used: 3 GiB + 1 GiB of 100 GiB is what the tests later
        // read as "4.0 GB / 100.0 GB".
        panel.setAccount({{"u", 3 * kGb},
                          {"d", kGb},
                          {"transfer_enable", 100 * kGb},
                          {"expired_at", 1767225600},
                          {"plan_id", 7},
                          {"plan", QJsonObject{{"id", 7}, {"name", "Premium"}}}});
    }
    void TearDown() override {
        // `state` points into a page owned by the base fixture's window, so it is dropped before
        // the base class tears down.
        state = nullptr;
        SubscriptionRefresh::resetForTest();
        FlowTest::TearDown();
    }

    // Each callback captures the fixture and leaves a trace there for the test to check.
    // onUpdateSubscription stays unset, and the update test relies on that to see the page without
    // its update button.
    SubscriptionPageArgs args() {
        SubscriptionPageArgs a;
        a.config.airportName = QStringLiteral("Stand-in Cloud");
        // Takes the place of a periodic timer: the page's callback is stored and runs when a test
        // calls tick(). The QObject argument is ignored, so nothing clears `tick` when the page is
        // deleted. Call it only while the page that supplied it is open.
        a.refreshTick = [this](QObject*, std::function<void()> onTick) {
            tick = std::move(onTick);
        };
        a.onRenew = [this](qint64 planId, ToastFn notify) -> QCoro::Task<> {
            renewed << planId;
            notify(QStringLiteral("renewing"), false, false);
            // The coroutine keeps its own shared pointer, so the gate it waits on survives when
            // the test puts a fresh one in renewGate for the next case.
            auto release = renewGate;
            // Suspends the renewal until the test sets the gate, which holds the page in its
            // renewing state long enough to be inspected.
            co_await release->wait();
        };
        a.onOpenPlans = [this] { ++plansOpened; };
        a.onOpenOrders = [this] { ++ordersOpened; };
        return a;
    }
    SubscriptionPageState* open(SubscriptionPageArgs a) {
        // The window becomes the Qt parent and so owns the page. A test may still delete the page
        // early, which also takes it off the window's child list.
        auto* page = new SubscriptionPage(std::move(a), window.get());
        page->resize(window->size());
        page->show();
        state = page->state();
        return state;
    }
    bool settled() {
        // Needs an open page, since it reads through `state`. Deleting the page before this
        // returns would leave the condition reading a dead object.
        return advanceUntil([&] { return !state->loadInFlight(); });
    }
    template <class T = QWidget>
    T* shown(const QString& name) const {
        // Widgets that are hidden inside the page are passed over, even when their name matches.
        // The result is null if none is visible, so callers assert it before use, or expect the
        // null as proof of absence.
        for (auto* w : state->findChildren<T*>(name))
            if (w->isVisibleTo(state)) return w;
        return nullptr;
    }
    QString text(const QString& name) const {
        // A missing or hidden label gives an empty string, so a comparison fails with a readable
        // mismatch instead of a null dereference.
        auto* t = shown<CardText>(name);
        return t ? t->text() : QString();
    }
    std::optional<ToastMsg> toastNow() const { return state->toaster()->current(); }

    SubscriptionPageState* state = nullptr;
    std::function<void()> tick;
    QList<qint64> renewed;
    std::shared_ptr<SharedResult<bool>> renewGate = std::make_shared<SharedResult<bool>>();
    int plansOpened = 0;
    int ordersOpened = 0;
};

// Tells the two kinds of load apart: ticks are held to one per 30 s, while the refresh button
// always sends a request. The request counts on the panel are the evidence, so they are compared
// after every step.
TEST_F(SubscriptionPageTest, OpeningLoadsThePlanAndReentriesWithin30sDoNot) {
    open(args());
    // Checked before any waiting, because the loading state ends once the first answer is in.
    EXPECT_TRUE(state->loading());
    ASSERT_TRUE(settled());
    EXPECT_EQ(text("subPlanName"), "Premium");
    EXPECT_EQ(text("subUsedAmount"), "4.0 GB / 100.0 GB");
    EXPECT_EQ(text("subEmail"), panel.email());
    EXPECT_EQ(panel.requestCount(kSub), 1);
    EXPECT_EQ(panel.requestCount(kInfo), 1);

    clock.advance(10 * 1000);
    tick();
    EXPECT_FALSE(state->loadInFlight()) << "within 30 s of the last automatic load";

    auto* refresh = shown<QToolButton>("subRefresh");
    ASSERT_TRUE(refresh);
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel.requestCount(kSub), 2) << "the button ignores the gap";
    ASSERT_TRUE(toastNow());
    EXPECT_EQ(toastNow()->text, "Updated");
    EXPECT_EQ(toastNow()->kind, ToastKind::success);

    // 10 s + 21 s puts this tick 31 s after the opening load but only 21 s after the button's
    // refresh. The load that follows shows that a manual refresh does not restart the automatic
    // gap.
    clock.advance(21 * 1000);
    tick();
    EXPECT_TRUE(state->loadInFlight());
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel.requestCount(kSub), 3);

    // The gap is time that passed: a wall clock set back an hour holds nothing off.
    clock.shiftWall(-3600 * 1000);
    // Measured by the wall clock, the last load would now lie about 3569 s in the future (31 -
    // 3600), and a gap computed from that would block the tick for an hour.
    clock.advance(31 * 1000);
    tick();
    EXPECT_TRUE(state->loadInFlight());
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel.requestCount(kSub), 4);
}

// The first visit measures how many user/info requests one failing background load makes. The
// second visit starts the same load and asks for a manual refresh while it runs. Had the manual
// refresh merely joined it, the second visit would add the same number; if the first made 3, the
// second has to add at least 4.
TEST_F(SubscriptionPageTest, AManualRefreshDoesNotSettleForABackgroundLoadThatBroughtNothing) {
    StandInPanel::Script down;
    down.status = 500;
    // The delay keeps the background load in flight long enough for the manual refresh to overlap
    // it.
    down.delayMs = 100;
    panel.script(kSub, down);
    panel.script(kInfo, down);
    // What a background load alone asks for.
    open(args());
    ASSERT_TRUE(settled());
    const int backgroundOnly = panel.requestCount(kInfo);
    ASSERT_GT(backgroundOnly, 0);
    // The state's parent is the page itself. After this `state` dangles until the next open()
    // assigns it.
    delete state->parentWidget();

    open(args());
    ASSERT_TRUE(state->loadInFlight());
    // Stays empty until the refresh coroutine finishes, so has_value() is the signal to wait for.
    // The result itself is not checked; the toast is.
    std::optional<bool> manual;
    keep(panel_test::finished(state->manualRefresh()), &manual);
    ASSERT_TRUE(advanceUntil([&] { return manual.has_value(); }, 100, 120000));
    EXPECT_GT(panel.requestCount(kInfo) - backgroundOnly, backgroundOnly)
        << "the manual refresh ran a foreground load of its own";
    ASSERT_TRUE(toastNow());
    EXPECT_EQ(toastNow()->text, l().meRefreshFailed()) << "its own load decides the toast";
}

// Loads successfully first so that there is something to keep, then fails both endpoints. The old
// plan name and email must remain beside an error toast.
TEST_F(SubscriptionPageTest, AFailedRefreshKeepsWhatIsShownAndSaysSo) {
    open(args());
    ASSERT_TRUE(settled());
    StandInPanel::Script down;
    down.status = 500;
    panel.script(kSub, down);
    panel.script(kInfo, down);
    std::optional<bool> manual;
    keep(panel_test::finished(state->manualRefresh()), &manual);
    ASSERT_TRUE(advanceUntil([&] { return manual.has_value(); }, 100, 120000));
    EXPECT_EQ(text("subPlanName"), "Premium");
    EXPECT_EQ(text("subEmail"), panel.email());
    ASSERT_TRUE(toastNow());
    EXPECT_EQ(toastNow()->kind, ToastKind::error);
    EXPECT_EQ(toastNow()->text, l().meRefreshFailed());
}

// "Updated" and "up to date" vouch for the session itself and for the last attempt only: the user
// information alone refreshes neither the traffic nor the expiry, a session only read from the
// store tells its age, and so does one fetched before a refresh that failed.
TEST_F(SubscriptionPageTest, OnlyAFetchedSessionIsCalledUpdatedOrSynced) {
    open(args());  // an earlier visit stores the session
    ASSERT_TRUE(settled());
    delete state->parentWidget();
    // Read before the second visit, because the pill must later show the age of this stored
    // session and not the time of the failed attempt.
    const std::optional<QDateTime> storedAt = Store::getSessionAt();
    ASSERT_TRUE(storedAt);

    // Deliberately unlike the stored session (150 of 200 GB against 4 of 100 GB), so the amount on
    // the page reveals which of the two is being shown.
    panel.setAccount({{"u", 150 * kGb},
                      {"d", 0},
                      {"transfer_enable", 200 * kGb},
                      {"expired_at", clock.now().toSecsSinceEpoch() + 5 * 86400},
                      {"plan_id", 7},
                      {"plan", QJsonObject{{"id", 7}, {"name", "Premium"}}}});
    StandInPanel::Script down;
    down.status = 500;
    panel.script(kSub, down);  // user/info still answers
    open(args());
    ASSERT_TRUE(settled());
    std::optional<bool> manual;
    keep(panel_test::finished(state->manualRefresh()), &manual);
    ASSERT_TRUE(advanceUntil([&] { return manual.has_value(); }, 100, 120000));
    ASSERT_TRUE(toastNow());
    EXPECT_EQ(toastNow()->text, l().meRefreshFailed());
    EXPECT_EQ(toastNow()->kind, ToastKind::error);
    EXPECT_EQ(text("subUsedAmount"), "4.0 GB / 100.0 GB") << "the stored session stays";
    // Looks the pill up afresh at each check, so no pointer is kept across a refresh that might
    // replace the widget.
    const auto pill = [&] { return shown<HeaderPill>("subSyncPill"); };
    ASSERT_TRUE(pill());
    EXPECT_EQ(pill()->text(), l().subPlanAsOf(plan_format::formatStamp(*storedAt)));
    EXPECT_FALSE(pill()->good());

    // With the failure script gone getSubscribe answers again, and the same page has to move from
    // the stored figures to the new ones and turn the pill good.
    panel.clearScripts();
    manual.reset();
    keep(panel_test::finished(state->manualRefresh()), &manual);
    ASSERT_TRUE(advanceUntil([&] { return manual.has_value(); }, 100, 120000));
    EXPECT_EQ(toastNow()->text, l().meRefreshDone());
    EXPECT_EQ(text("subUsedAmount"), "150.0 GB / 200.0 GB");
    ASSERT_TRUE(pill());
    EXPECT_EQ(pill()->text(), l().subPlanSynced());
    EXPECT_TRUE(pill()->good());

    const QDateTime fetchedAt = clock.now();  // the fetch ended at most a moment before
    // Three minutes separate the successful fetch from the failed attempt, so a pill that wrongly
    // showed the attempt's time would match neither accepted stamp.
    clock.advance(3 * 60 * 1000);
    panel.script(kSub, down);
    manual.reset();
    keep(panel_test::finished(state->manualRefresh()), &manual);
    ASSERT_TRUE(advanceUntil([&] { return manual.has_value(); }, 100, 120000));
    EXPECT_EQ(toastNow()->text, l().meRefreshFailed());
    EXPECT_EQ(text("subUsedAmount"), "150.0 GB / 200.0 GB");
    ASSERT_TRUE(pill());
    EXPECT_FALSE(pill()->good()) << "nothing up to date beside a refresh that failed";
    const QString stamp = pill()->text();
    // Two stamps are accepted because the fetch may have ended just before a minute turned: ended
    // at 12:00:59 and read here at 12:01:00, it may show either minute.
    EXPECT_TRUE(stamp == l().subPlanAsOf(plan_format::formatStamp(fetchedAt)) ||
                stamp == l().subPlanAsOf(plan_format::formatStamp(fetchedAt.addSecs(-60))))
        << stamp.toStdString();
}

TEST_F(SubscriptionPageTest, RenewTakesTheUsersPlanElseTheStoredOneElseOpensPlans) {
    struct Case {
        const char* name;
        QJsonValue infoPlan;     // user/info's plan id
        QJsonValue sessionPlan;  // getSubscribe's plan id
        std::optional<qint64> renews;
    };
    // The ids differ on purpose: with 7 from user/info and 5 from the session, renewing 7 proves
    // which source wins. Without the first the page falls back to 5, and without both it opens the
    // plans instead of renewing.
    const Case cases[] = {
        {"user's plan", 7, 5, 7},
        {"stored session's plan", QJsonValue::Null, 5, 5},
        {"no plan", QJsonValue::Null, QJsonValue::Null, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubscriptionRefresh::resetForTest();
        renewed.clear();
        plansOpened = 0;
        QJsonObject account{{"u", 0}, {"d", 0}, {"transfer_enable", 10 * kGb}};
        // A session without a plan leaves the key out of the account altogether instead of sending
        // null.
        if (!c.sessionPlan.isNull()) account.insert("plan_id", c.sessionPlan);
        panel.setAccount(account);
        StandInPanel::Script info;
        info.status = 200;
        info.body = QJsonDocument(QJsonObject{{"data", QJsonObject{{"email", panel.email()},
                                                                   {"plan_id", c.infoPlan}}}})
                        .toJson(QJsonDocument::Compact);
        // user/info is scripted separately because the two endpoints have to disagree about the
        // plan, which one shared account could not express.
        panel.script(kInfo, info);
        open(args());
        ASSERT_TRUE(settled());
        auto* button = shown<QPushButton>("subRenew");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), c.renews ? "Renew current plan" : "Subscribe to a plan");
        QTest::mouseClick(button, Qt::LeftButton);
        if (c.renews) {
            EXPECT_THAT(renewed, ElementsAre(*c.renews));
            EXPECT_EQ(plansOpened, 0);
            EXPECT_TRUE(state->renewing());
            EXPECT_EQ(shown<QPushButton>("subRenew")->text(), "Placing your order…");
            EXPECT_FALSE(shown<QPushButton>("subRenew")->isEnabled());
            EXPECT_EQ(toastNow()->text, "renewing") << "the flow toasts on the page";
            // Set first, replace second: the running coroutine waits on the old gate, and
            // replacing it earlier would leave the test no handle to release it.
            renewGate->set(true);
            renewGate = std::make_shared<SharedResult<bool>>();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !state->renewing(); }, kEventWaitMs));
            EXPECT_TRUE(shown<QPushButton>("subRenew")->isEnabled());
        } else {
            EXPECT_TRUE(renewed.isEmpty());
            EXPECT_EQ(plansOpened, 1);
        }
        delete state->parentWidget();
        state = nullptr;
        panel.clearScripts();
    }
}

// The sync card's last line ends in the date or in what to tap; it is read whole in every
// language at every width the window takes, before the first sync and after one. So are the
// traffic card's heading and its pill, "up to date" or the longer age of a stored plan.
TEST_F(SubscriptionPageTest, TheSyncLineIsNeverCut) {
    // The unsynced pass has to come first. It stores the plan that the synced pass falls back to,
    // and the nodes saved below are not removed again within this test.
    for (const bool synced : {false, true}) {
        if (synced) {
            Store::saveNodes({{QStringLiteral("日本 01"), QStringLiteral("trojan://s@jp:443")}});
            StandInPanel::Script down;
            down.status = 500;
            panel.script(kSub, down);  // the plan shown is the one stored before
        }
        for (const QString& tag : painted_text::kLanguages) {
            loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag(tag)));
            for (const int width : painted_text::kWindowWidths) {
                SCOPED_TRACE(QStringLiteral("%1 at %2, synced %3")
                                 .arg(tag)
                                 .arg(width)
                                 .arg(synced)
                                 .toStdString());
                // Resized before open(), which copies the window's size to the page when it
                // creates it.
                window->resize(painted_text::pageWidthIn(width), 820);
                open(args());
                ASSERT_TRUE(settled());  // nothing of the page's is left on the way
                auto* stamp = shown<CardText>("subLastSync");
                ASSERT_TRUE(stamp);
                EXPECT_EQ(stamp->text().startsWith(l().subSyncBody()), !synced);
                EXPECT_TRUE(painted_text::showsWhole(stamp, stamp->text()))
                    << painted_text::of(stamp).join('|').toStdString();
                // Catches a wrapped label that was given fewer lines than its text needs at this
                // width.
                EXPECT_GE(stamp->height(), stamp->heightForWidth(stamp->width()));
                auto* heading = shown<CardText>("subTrafficHeading");
                auto* pill = shown<HeaderPill>("subSyncPill");
                ASSERT_TRUE(heading && pill);
                // The first pass fetches its plan and earns the good pill. The second has
                // getSubscribe failing, so the pill carries the longer "as of" text, the harder
                // one to fit.
                EXPECT_EQ(pill->good(), !synced);
                for (QWidget* widget :
                     {static_cast<QWidget*>(heading), static_cast<QWidget*>(pill)}) {
                    const QString text = widget == heading ? heading->text() : pill->text();
                    EXPECT_TRUE(painted_text::showsWhole(widget, text))
                        << painted_text::of(widget).join('|').toStdString();
                    // geometry() is relative to the parent widget, so this comparison holds only
                    // while heading and pill share one.
                    EXPECT_TRUE(heading->geometry().intersected(pill->geometry()).isEmpty());
                }
                delete state->parentWidget();
                state = nullptr;
            }
        }
    }
}

TEST_F(SubscriptionPageTest, UpdateRunsTheHomeScreensActionThenShowsTheNewSyncTime) {
    open(args());
    ASSERT_TRUE(settled());
    EXPECT_FALSE(shown("subUpdate")) << "plain mode has no update button";
    delete state->parentWidget();

    int updates = 0;
    SubscriptionPageArgs a = args();
    a.onUpdateSubscription = [&]() -> QCoro::Task<> {
        ++updates;
        // Saving nodes is what gives the page a sync time to show; the action returns nothing else
        // for it to read.
        Store::saveNodes(
            {{QStringLiteral("香港 01"), QStringLiteral("trojan://x@hk.example:443")}});
        co_return;
    };
    open(std::move(a));
    ASSERT_TRUE(settled());
    EXPECT_EQ(text("subLastSync"), l().subSyncBody());
    auto* update = shown<QAbstractButton>("subUpdate");
    ASSERT_TRUE(update);
    QTest::mouseClick(update, Qt::LeftButton);
    // A label that vanished would end this wait as well, since text() is then empty. The prefix
    // check below rules that out.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return text("subLastSync") != l().subSyncBody(); }, kEventWaitMs));
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(text("subLastSync").startsWith("Server list updated "))
        << text("subLastSync").toStdString();
}

TEST_F(SubscriptionPageTest, StoreEntriesOpenPlansAndOrders) {
    open(args());
    ASSERT_TRUE(settled());
    QTest::mouseClick(shown<QAbstractButton>("subOpenPlans"), Qt::LeftButton);
    QTest::mouseClick(shown<QAbstractButton>("subOpenOrders"), Qt::LeftButton);
    // Counted straight after the clicks, so both callbacks must run within the click and not from
    // a later event.
    EXPECT_EQ(plansOpened, 1);
    EXPECT_EQ(ordersOpened, 1);
}

TEST_F(SubscriptionPageTest, UsageBarTurnsAmberAtNinetyPercent) {
    struct Case {
        qint64 used, total;
        const char* share;
        bool warning;
    };
    // Covers the edges: a zero total must not divide by zero, exactly 90% already warns, and 150
    // of 100 GB is capped at 100.0%. In 899 * kGb / 10 the multiplication goes first, giving 89.9
    // GiB; dividing first would truncate to 89 and miss the value just under the limit.
    const Case cases[] = {{0, 0, "0.0%", false},
                          {90 * kGb, 100 * kGb, "90.0%", true},
                          {899 * kGb / 10, 100 * kGb, "89.9%", false},
                          {150 * kGb, 100 * kGb, "100.0%", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        SubscriptionRefresh::resetForTest();
        panel.setAccount({{"u", c.used}, {"d", 0}, {"transfer_enable", c.total}, {"plan_id", 7}});
        open(args());
        ASSERT_TRUE(settled());
        QWidget* bar = shown("subUsageBar");
        ASSERT_TRUE(bar);
        // An unset property also reads as false, so it is the two warning cases that prove the bar
        // sets it.
        EXPECT_EQ(bar->property("warning").toBool(), c.warning);
        EXPECT_TRUE(text("subUsedShare").endsWith(c.share)) << text("subUsedShare").toStdString();
        delete state->parentWidget();
        state = nullptr;
    }
}

TEST_F(SubscriptionPageTest, TheShellsTabEntryRefreshesAtMostEvery30s) {
    BrandConfig config;
    config.apiBaseUrls = panel.baseUrls();
    // The shell builds the page here, so args() and its captured tick play no part; changing tabs
    // is what triggers the loads.
    MainShell shell(config, [] {});
    shell.resize(1000, 700);
    shell.show();
    shell.goTab(MainShell::kSubscription);
    auto* page = qobject_cast<SubscriptionPage*>(shell.page(MainShell::kSubscription));
    ASSERT_TRUE(page);
    state = page->state();
    ASSERT_TRUE(settled());
    // The home screen asks for the subscription itself; only this page asks for user/info.
    EXPECT_EQ(panel.requestCount(kInfo), 1);
    EXPECT_TRUE(shown("subUpdate")) << "panel mode has the update button";
    shell.goTab(MainShell::kHome);
    shell.goTab(MainShell::kSubscription);
    EXPECT_FALSE(state->loadInFlight());
    // Gives a request that was started late a moment to reach the panel before the count is taken
    // as final.
    QTest::qWait(20);
    EXPECT_EQ(panel.requestCount(kInfo), 1);
    clock.advance(31 * 1000);
    shell.goTab(MainShell::kHome);
    shell.goTab(MainShell::kSubscription);
    EXPECT_TRUE(state->loadInFlight());
    ASSERT_TRUE(settled());
    EXPECT_GE(panel.requestCount(kInfo), 2);
    // The page dies with the local shell at the end of this scope, so the fixture must not keep
    // pointing into it.
    state = nullptr;
}

}  // namespace
