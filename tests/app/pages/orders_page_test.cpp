#include "app/pages/orders_page.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "app/home/cards/brand_card.h"
#include "app/host/url_launcher.h"
#include "app/ui/card_text.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/pull_to_refresh.h"
#include "app/ui/tokens.h"
#include "support/event_wait.h"
#include "tests/app/account/flow_host.h"

namespace {

using testing::ElementsAre;

// Both paths serve as keys, for scripting the panel's answers and for counting the requests it
// got.
const QString kFetch = QStringLiteral("/api/v1/user/order/fetch");
const QString kCancel = QStringLiteral("/api/v1/user/order/cancel");

// Builds one order as the panel's list holds it. The amount is in hundredths, so the default 1200
// is shown as ¥12; it is a raw JSON value so that a case can also pass one of the wrong type.
QJsonObject order(const QString& tradeNo, int status, QJsonValue amount = 1200,
                  const QString& plan = QStringLiteral("标准套餐")) {
    return {{"trade_no", tradeNo},
            {"plan_id", 1},
            {"period", "month_price"},
            {"status", status},
            {"total_amount", amount},
            {"created_at", 1736300000},
            {"plan", QJsonObject{{"id", 1}, {"name", plan}}}};
}

// Adds the page under test and lookups by object name to the shared flow fixture. The lookups
// search the widget tree afresh on every call, so they keep working after the list is rebuilt,
// while a card pointer kept across a reload may not.
class OrdersPageTest : public flow_test::FlowTest {
  public:
    // The pointer is only borrowed, as the page hangs under the fixture's window; it is dropped
    // before the base class tears down.
    void TearDown() override {
        page = nullptr;
        FlowTest::TearDown();
    }

    // The window owns the new page as its parent, so nothing here deletes it. What is kept is the
    // inner state widget; cases reach the tab around it through parentWidget().
    OrdersPageState* open() {
        auto* shown = new OrdersPage(window.get());
        shown->resize(window->size());
        shown->show();
        page = shown->state();
        return page;
    }
    // Waits in real time and leaves the fake clock alone. It returns true at once when nothing is
    // loading, so it does not prove that a load took place.
    bool loaded() {
        return QTest::qWaitFor([&] { return !page->loading(); }, 10000);
    }
    QList<BrandCard*> cards() const {
        QList<BrandCard*> out;
        for (auto* card : page->findChildren<BrandCard*>()) {
            // isVisibleTo(page) looks only at hiding below the page, so cards in a hidden part are
            // left out whether or not the page itself is on screen.
            if (card->objectName().startsWith("orderCard:") && card->isVisibleTo(page)) out << card;
        }
        return out;
    }
    // Null when no visible card has this trade number, which lets waits use it as their condition.
    BrandCard* card(const QString& tradeNo) const {
        for (auto* c : cards())
            if (c->property("tradeNo").toString() == tradeNo) return c;
        return nullptr;
    }
    // Several widgets may share a name, so hidden ones are passed over and the first visible one
    // is returned, or null.
    QWidget* visible(const QString& name) const {
        for (auto* w : page->findChildren<QWidget*>(name))
            if (w->isVisibleTo(page)) return w;
        return nullptr;
    }
    QString emptyText() const {
        auto* label = qobject_cast<QLabel*>(visible("ordersEmptyText"));
        return label ? label->text() : QString();
    }
    QString statusOf(const QString& tradeNo) const {
        BrandCard* c = card(tradeNo);
        return c ? c->findChild<QWidget*>("orderStatus")->property("statusText").toString()
                 : QString();
    }
    // Empty when the banner is hidden or absent as well as when its text is empty, so comparing
    // with "" checks that no message shows.
    QString banner() const {
        auto* label = qobject_cast<QLabel*>(visible("ordersBannerText"));
        return label ? label->text() : QString();
    }
    void refresh() {
        auto* button = qobject_cast<QToolButton*>(visible("ordersRefresh"));
        // A failed ASSERT leaves only this helper; the calling case runs on.
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Sends two upward wheel steps of 120 each to the list's viewport, 240 in all, in place of a
    // drag. sendEvent delivers each before returning, so the events can live on the stack.
    void pull() {
        QWidget* viewport = page->scrollArea()->viewport();
        for (int i = 0; i < 2; ++i) {
            QWheelEvent e(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &e);
        }
    }
    // The card must not be null, as it is used unchecked; cases look it up or wait for it first.
    void clickIn(BrandCard* c, const QString& name) {
        auto* button = c->findChild<QPushButton*>(name);
        ASSERT_TRUE(button) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    OrdersPageState* page = nullptr;
};

TEST_F(OrdersPageTest, FirstShowIsASpinnerThenTheEmptyViewOrTheList) {
    panel.setOrders({});
    open();
    // Read straight after open(), before the event loop has run, so no answer can have arrived
    // yet.
    EXPECT_TRUE(page->loading());
    EXPECT_TRUE(visible("ordersSpinner"));
    EXPECT_FALSE(page->scrollArea()->isVisibleTo(page));
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(visible("ordersSpinner"));
    EXPECT_EQ(emptyText(), "No orders yet");
    // The empty view serves both an empty list and a failed load; this property tells them apart.
    EXPECT_FALSE(visible("ordersEmpty")->property("failed").toBool());
    EXPECT_TRUE(cards().isEmpty());
}

TEST_F(OrdersPageTest, AFailedFirstLoadShowsTheAmberEmptyViewAndAPullRetries) {
    StandInPanel::Script broken;
    broken.status = 500;
    panel.script(kFetch, broken);
    open();
    ASSERT_TRUE(advanceUntil([&] { return !page->loading(); }));
    EXPECT_TRUE(page->failed());
    EXPECT_EQ(emptyText(), l().shopOrdersLoadFailed());
    EXPECT_TRUE(visible("ordersEmpty")->property("failed").toBool());

    // The script must go before the pull, or the retry would get the 500 again.
    panel.clearScripts();
    panel.setOrders({order("T1", 3)});
    pull();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cards().size() == 1; }, 10000));
    EXPECT_FALSE(page->failed());
    EXPECT_EQ(banner(), "");
}

TEST_F(OrdersPageTest, StatusesHaveTheirColoursAndOnlyPendingOrdersHaveActions) {
    // TX has the same status as T3 but carries its amount as the string "12.5", which must show as
    // unreadable and not as a number. It is therefore left out of the table below.
    panel.setOrders({order("T0", 0), order("T1", 1), order("T2", 2), order("T3", 3), order("T5", 5),
                     order("TX", 3, "12.5")});
    open();
    ASSERT_TRUE(loaded());
    ASSERT_EQ(cards().size(), 6);
    struct Row {
        const char* tradeNo;
        QString text;
        QRgb color;
        bool actions;
    };
    const Row rows[] = {
        {"T0", "Unpaid", tokens::kWarningAmber, true},
        {"T1", "Activating", tokens::kBrandBlue, false},
        {"T2", "Canceled", tokens::kMuted, false},
        {"T3", "Completed", tokens::kSuccessGreen, false},
        {"T5", "Unknown status", tokens::kMuted, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tradeNo);
        BrandCard* c = card(row.tradeNo);
        ASSERT_TRUE(c);
        QWidget* badge = c->findChild<QWidget*>("orderStatus");
        EXPECT_EQ(badge->property("statusText").toString(), row.text);
        EXPECT_EQ(badge->property("statusColor").value<QColor>(), tokens::color(row.color));
        // The buttons must not exist at all on other orders; a hidden one would fail here too.
        EXPECT_EQ(c->findChild<QPushButton*>("orderPay") != nullptr, row.actions);
        EXPECT_EQ(c->findChild<QPushButton*>("orderCancel") != nullptr, row.actions);
        EXPECT_EQ(c->findChild<QLabel*>("orderAmount")->text(), "¥12");
        EXPECT_EQ(c->findChild<CardText*>("orderDate")->text(), orders_page::date(1736300000));
    }
    EXPECT_EQ(card("TX")->findChild<QLabel*>("orderAmount")->text(), l().shopAmountUnreadable());
}

TEST_F(OrdersPageTest, RefreshesWithinNinetySecondsShareOneRequest) {
    panel.setOrders({order("T0", 0)});
    open();
    ASSERT_TRUE(loaded());
    refresh();
    ASSERT_TRUE(loaded());
    refresh();
    ASSERT_TRUE(loaded());
    // The clock has not moved since the first load, so both refreshes were served from the cache.
    EXPECT_EQ(panel.requestCount(kFetch), 1);
    // One second past the 90 s life of the cache, so the next refresh must ask the panel.
    clock.advance(91 * 1000);
    refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kFetch) == 2 && !page->loading(); },
                                kEventWaitMs));
}

// The shell keeps the tab once made. An order placed elsewhere (the plans tab) empties the order
// cache; coming back to the tab shows it without a tap on refresh, and a return with nothing new
// keeps to the 90 s cache.
TEST_F(OrdersPageTest, ComingBackAfterTheCacheWasEmptiedLoadsElseTheCacheStands) {
    panel.setOrders({order("T3", 3)});
    open();
    ASSERT_TRUE(loaded());
    QWidget* tab = page->parentWidget();
    // A fetch the visit started is marked in flight until the panel answered it, and the panel
    // counts a request as it reads it.
    const auto visit = [&] {
        tab->hide();
        tab->show();
        // Delivers what the hide and show have queued, so a fetch they cause is under way before
        // the wait below looks for one. Without it the wait could end too early.
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loading() && !V2Board::ordersInFlight; },
                                    kEventWaitMs));
    };
    visit();
    EXPECT_EQ(panel.requestCount(kFetch), 1) << "nothing new: no request";

    tab->hide();
    // Placed through the API layer and not through the page, which is hidden and gets no click.
    const auto placed = awaitTask(V2Board::createOrder(1, QStringLiteral("month_price"), {}));
    ASSERT_TRUE(placed.tradeNo.has_value());
    // 27 s is well inside the 90 s, so a second request can only come from the emptied cache, not
    // from its age.
    clock.advance(27 * 1000);
    tab->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card(*placed.tradeNo) != nullptr; }, kEventWaitMs));
    EXPECT_EQ(panel.requestCount(kFetch), 2);
    EXPECT_TRUE(card("T3"));

    visit();
    EXPECT_EQ(panel.requestCount(kFetch), 2) << "loaded since the order was placed";
}

// The tab's first load is on its way when an order is placed elsewhere; the panel then answers
// the list as it was. That answer may miss the order: the tab asks again instead of showing it.
TEST_F(OrdersPageTest, AnOrderPlacedWhileTheListIsOnItsWayIsFetchedAgain) {
    panel.setOrders({order("T3", 3)});
    StandInPanel::Script held;
    // A held request is counted by the panel but not answered until releaseHeld().
    held.hold = true;
    panel.script(kFetch, held);
    open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kFetch) == 1; }, kEventWaitMs));
    const auto placed = awaitTask(V2Board::createOrder(1, QStringLiteral("month_price"), {}));
    ASSERT_TRUE(placed.tradeNo.has_value());
    // Cleared before the release, so the repeated fetch is answered normally and not held as well.
    panel.clearScripts();
    panel.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card(*placed.tradeNo) != nullptr; }, kEventWaitMs));
    // The held request and one repeat, no more.
    EXPECT_EQ(panel.requestCount(kFetch), 2);
    EXPECT_TRUE(card("T3"));
    EXPECT_FALSE(page->loading());
}

TEST_F(OrdersPageTest, CancellingAsksFirstAndAConfirmedCancelReloadsFromThePanel) {
    panel.setOrders({order("T0", 0), order("T3", 3)});
    open();
    ASSERT_TRUE(loaded());

    clickIn(card("T0"), "orderCancel");
    auto* dialog = waitFor<glass::GlassDialog>("cancelOrderDialog");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(click("cancelOrderKeep"));
    ASSERT_TRUE(noRoutesSoon());
    // Gives a wrongly sent cancel time to reach the panel; without this pause the zero below would
    // prove little.
    QTest::qWait(20);
    EXPECT_EQ(panel.requestCount(kCancel), 0) << "declined";
    clickIn(card("T0"), "orderCancel");
    ASSERT_TRUE(waitFor("cancelOrderDialog"));
    ASSERT_TRUE(dismissTop());
    QTest::qWait(20);
    EXPECT_EQ(panel.requestCount(kCancel), 0) << "dismissed";

    clickIn(card("T0"), "orderCancel");
    ASSERT_TRUE(click("cancelOrderConfirm"));
    // The first load and the reload after the cancel make two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kFetch) == 2 && !page->loading(); },
                                kEventWaitMs));
    ASSERT_EQ(panel.requestsTo(kCancel).size(), 1);
    EXPECT_EQ(panel.requestsTo(kCancel).first().formValue("trade_no"), "T0");
    // The cards may be rebuilt after loading ends, so the new one is waited for before it is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card("T0") != nullptr; }, kEventWaitMs));
    EXPECT_EQ(card("T0")->findChild<QWidget*>("orderStatus")->property("statusText"), "Canceled");
    EXPECT_FALSE(card("T0")->findChild<QPushButton*>("orderPay"));
}

TEST_F(OrdersPageTest, ARefusedCancelShowsItInTheBannerAndKeepsTheList) {
    panel.setOrders({order("T0", 0)});
    open();
    ASSERT_TRUE(loaded());
    StandInPanel::Script refused;
    refused.status = 500;
    panel.script(kCancel, refused);
    clickIn(card("T0"), "orderCancel");
    ASSERT_TRUE(click("cancelOrderConfirm"));
    ASSERT_TRUE(advanceUntil([&] { return banner() == "Couldn't cancel"; }));
    // Still the first load alone: a clear refusal changes nothing on the panel, so the list on
    // screen stays valid.
    EXPECT_EQ(panel.requestCount(kFetch), 1) << "not reloaded";
    EXPECT_TRUE(card("T0"));
}

// A cancel whose answer was lost is neither "Couldn't cancel" nor a success: the list is read
// again and shows what the panel holds, with a word only where that is still unpaid or unknown.
TEST_F(OrdersPageTest, ACancelWhoseAnswerIsLostShowsWhatThePanelSays) {
    // One way of losing the answer, with the status and banner the page must end on.
    struct Case {
        const char* name;
        bool cancelled;    // the panel cancelled it, and answered too late
        bool listAnswers;  // the reload reads the list
        QString status;
        QString banner;
    };
    const Case cases[] = {
        {"cancelled, answered late", true, true, "Canceled", ""},
        {"lost before the panel", false, true, "Unpaid", l().shopCancelUnconfirmedPending()},
        {"list unreadable", false, false, "Unpaid", l().shopCancelUnconfirmed()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.clearScripts();
        panel.setOrders({order("T0", 0), order("T3", 3)});
        // Clears what the previous row left in the API layer, so that each row's first load asks
        // the panel.
        V2Board::resetForTest();
        // Deletes the previous row's whole tab, and page with it; open() then sets the pointer
        // anew. In the first row it is still null.
        if (page) delete page->parentWidget();
        open();
        ASSERT_TRUE(loaded());
        // The panel's counts run on from row to row, so each row compares with its own starting
        // value.
        const int cancels = panel.requestCount(kCancel);
        StandInPanel::Script lost;
        // A row either holds the answer or drops the request, never both: held, the panel has
        // cancelled the order; dropped, it has not.
        lost.hold = c.cancelled;
        lost.drop = !c.cancelled;
        panel.script(kCancel, lost);
        if (!c.listAnswers) {
            StandInPanel::Script down;
            down.status = 500;
            panel.script(kFetch, down);
        }
        clickIn(card("T0"), "orderCancel");
        ASSERT_TRUE(click("cancelOrderConfirm"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kCancel) == cancels + 1; },
                                    kEventWaitMs));
        // Taken once the cancel has reached the panel, so the next list request is the reload that
        // follows the lost answer.
        const int fetches = panel.requestCount(kFetch);
        ASSERT_TRUE(advanceUntil([&] { return panel.requestCount(kFetch) > fetches; }));
        // Both conditions are needed: loading can end before the banner is set, and in the first
        // row the banner is empty from the start.
        ASSERT_TRUE(advanceUntil([&] { return !page->loading() && banner() == c.banner; }))
            << banner().toStdString();
        // The late answer is let go only now, when the page has already settled without it.
        panel.releaseHeld();
        // In the last row the reload fails, so "Unpaid" is the list loaded before the cancel,
        // still on screen.
        EXPECT_EQ(statusOf("T0"), c.status);
        EXPECT_EQ(panel.requestCount(kCancel), cancels + 1) << "not sent again";
    }
}

// Paid in the browser after the hand-over: a refresh, or coming back to the tab, asks the panel
// rather than the cache, until the list shows the order paid.
TEST_F(OrdersPageTest, APaymentMadeInTheBrowserShowsWithoutWaitingForTheCache) {
    // The browser takes the page, as on Windows: the flow ends with its toasts.
    struct SystemOpensItself {
        SystemOpensItself() { url_launcher::setConfirmsForTest(true); }
        // The destructor takes the setting back even when a failed ASSERT leaves the case early.
        ~SystemOpensItself() { url_launcher::setConfirmsForTest(std::nullopt); }
    } opens;
    panel.setOrders({order("T0", 0)});
    open();
    ASSERT_TRUE(loaded());
    clickIn(card("T0"), "orderPay");
    ASSERT_TRUE(click("paymentMethod:1"));
    // The second request follows the hand-over to the browser. The order has not been marked paid
    // yet, so it still reads "Unpaid".
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kFetch) == 2 && !page->loading(); },
                                kEventWaitMs));
    EXPECT_EQ(statusOf("T0"), "Unpaid");
    QWidget* tab = page->parentWidget();
    tab->hide();
    tab->show();
    // The clock is not advanced by the case, yet coming back asks a third time: while a payment
    // may be pending the cache is not relied on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kFetch) == 3 && !page->loading(); },
                                kEventWaitMs))
        << "the payment may have been made meanwhile";

    panel.markPaid("T0");
    refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf("T0") == "Completed"; }, kEventWaitMs));
    EXPECT_EQ(panel.requestCount(kFetch), 4);
    tab->hide();
    tab->show();
    // Neither the return nor this refresh adds to the four requests, since the list already shows
    // the order paid.
    refresh();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(panel.requestCount(kFetch), 4) << "shown paid: the cache stands";
}

// "Continue payment" on an order paid in the browser meanwhile: the paid dialog, and the list under
// it shows the order paid, not the cached "Unpaid".
TEST_F(OrdersPageTest, AnOrderFoundPaidIsShownPaidUnderThePaidDialog) {
    panel.setOrders({order("T0", 0)});
    open();
    ASSERT_TRUE(loaded());
    // Marked after the list has loaded, so the page still holds the order as unpaid when the
    // button is clicked.
    panel.markPaid("T0");
    clickIn(card("T0"), "orderPay");
    ASSERT_TRUE(click("paidGotIt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf("T0") == "Completed"; }, kEventWaitMs));
    EXPECT_EQ(panel.requestCount(kFetch), 2);
    // The flow found the order paid before reaching checkout, so no second payment was begun.
    EXPECT_EQ(panel.requestCount("/api/v1/user/order/checkout"), 0);
}

TEST_F(OrdersPageTest, PayingRunsThePurchaseFlowWithThePagesToastsThenReloads) {
    panel.setOrders({order("T0", 0)});
    open();
    ASSERT_TRUE(loaded());
    clickIn(card("T0"), "orderPay");
    // The methods must be on screen before the clock jumps, so that the jump falls between loading
    // them and paying.
    ASSERT_TRUE(waitFor("paymentMethod:4"));
    clock.advance(91 * 1000);  // the reload after paying fetches anew
    ASSERT_TRUE(click("paymentMethod:4"));
    ASSERT_TRUE(advanceUntil([&] {
        BrandCard* c = card("T0");
        // The card can be missing while the list reloads, hence the null check before its status
        // is read.
        return c && c->findChild<QWidget*>("orderStatus")->property("statusText") == "Completed";
    }));
    ASSERT_TRUE(page->toaster()->current());
    EXPECT_EQ(page->toaster()->current()->kind, ToastKind::success);
    // The account refresh after paying ends within the case, so nothing runs on after it.
    ASSERT_TRUE(advanceUntil([&] {
        // Either line ends the wait: the first says the plan was refreshed, the second that it
        // still read as old after a few tries and is left to the check before connecting.
        const QStringList lines = logLines();
        return lines.contains("支付: 套餐已刷新到位") ||
               lines.contains("支付: 刷了几次套餐仍是旧状态,交给连接前复核兜底");
    }));
}

TEST(OrdersPageFormat, DateAndStatusColour) {
    EXPECT_EQ(orders_page::date(std::nullopt), "");
    // Zero counts as no date, the same as a missing value, and does not print as 1970.
    EXPECT_EQ(orders_page::date(0), "");
    // Built in local time and turned into seconds, so the expected text holds in any time zone.
    // The single digits check the padding: 9:05 becomes 09:05.
    const QDateTime local(QDate(2025, 1, 8), QTime(9, 5));
    EXPECT_EQ(orders_page::date(local.toSecsSinceEpoch()), "2025-01-08 09:05");
    const QDateTime late(QDate(2024, 12, 31), QTime(23, 59));
    EXPECT_EQ(orders_page::date(late.toSecsSinceEpoch()), "2024-12-31 23:59");

    // Besides the four statuses with a meaning of their own, 4 and -1 stand for values outside
    // them and fall back to the muted colour.
    const std::pair<qint64, QRgb> colours[] = {
        {0, tokens::kWarningAmber}, {1, tokens::kBrandBlue}, {2, tokens::kMuted},
        {3, tokens::kSuccessGreen}, {4, tokens::kMuted},     {-1, tokens::kMuted}};
    for (const auto& [status, colour] : colours)
        EXPECT_EQ(orders_page::statusColor(status), tokens::color(colour)) << status;
}

}  // namespace
