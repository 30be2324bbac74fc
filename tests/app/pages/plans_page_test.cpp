#include "app/pages/plans_page.h"

#include <gmock/gmock.h>

#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/account/plan_content_view.h"
#include "support/event_wait.h"
#include "support/painted_text.h"
#include "tests/app/account/flow_host.h"

namespace {

using plans_page::columnsFor;
using plans_page::layoutGrid;

// The prices become top-level fields of the plan, each keyed by its period, so an empty object
// makes a plan with nothing to buy. A null `gb` makes a plan that names no traffic.
QJsonObject planJson(int id, QJsonObject prices, QJsonValue reset = QJsonValue::Null,
                     QJsonValue gb = 100, QString content = "<p>线路 <b>全部</b></p>") {
    QJsonObject plan = prices;
    plan.insert("id", id);
    plan.insert("name", QStringLiteral("套餐 %1").arg(id));
    plan.insert("content", content);
    plan.insert("transfer_enable", gb);
    plan.insert("reset_traffic_method", reset);
    return plan;
}

QByteArray plansJson(const QList<QJsonObject>& plans) {
    QJsonArray array;
    for (const QJsonObject& plan : plans) array.append(plan);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

Plan planOf(const QJsonObject& json) {
    return Plan::fromJson(json);
}

// The steps fit cards 316 wide with gaps of 16: two need 2 * 316 + 16 = 648 and three need 3 * 316
// + 2 * 16 = 980. One pixel less drops a column, and a width of 0 still gives one.
TEST(PlansPageParts, ColumnsFollowTheWidth) {
    const std::pair<int, int> cases[] = {{980, 3}, {979, 2}, {648, 2}, {647, 1}, {0, 1}};
    for (const auto& [width, columns] : cases) EXPECT_EQ(columnsFor(width), columns) << width;
}

TEST(PlansPageParts, GridRowsShareTheTallestHeightAndCentreTheLastRow) {
    const QList<int> heights = {100, 150, 120, 90, 200};
    // The height depends on the index alone, so the expected rows can be worked out without regard
    // to the card width passed in.
    auto heightOf = [&](int index, int) { return heights.at(index); };

    const auto two = layoutGrid(980, 2, heightOf);
    EXPECT_EQ(two.columns, 2) << "never more columns than plans";
    // Two plans share the full width: (980 - 16) / 2 = 482 each, the second starting at 482 + 16 =
    // 498. Both take the taller height, 150.
    EXPECT_EQ(two.cards, (QList<QRect>{QRect(0, 0, 482, 150), QRect(498, 0, 482, 150)}));
    EXPECT_EQ(two.height, 150);

    const auto five = layoutGrid(980, 5, heightOf);
    EXPECT_EQ(five.columns, 3);
    EXPECT_EQ(five.cardWidth, 316);
    // The first row is as tall as its tallest card, 150, so the second starts at 150 + 16 = 166
    // and is 200 high. Its two cards span 2 * 316 + 16 = 648, and half of the remaining 332 puts
    // the first at x = 166.
    EXPECT_EQ(five.cards,
              (QList<QRect>{QRect(0, 0, 316, 150), QRect(332, 0, 316, 150), QRect(664, 0, 316, 150),
                            QRect(166, 166, 316, 200), QRect(498, 166, 316, 200)}));
    EXPECT_EQ(five.height, 366);

    const auto narrow = layoutGrid(500, 3, heightOf);
    EXPECT_EQ(narrow.columns, 1);
    // With one column each card is a row of its own and keeps its own height: the tops are 0, 100
    // + 16 = 116 and 116 + 150 + 16 = 282.
    EXPECT_EQ(narrow.cards, (QList<QRect>{QRect(0, 0, 500, 100), QRect(0, 116, 500, 150),
                                          QRect(0, 282, 500, 120)}));
    EXPECT_TRUE(layoutGrid(980, 0, heightOf).cards.isEmpty());
}

TEST(PlansPageParts, PricesPerMonthFirstPeriodAndTrafficBadge) {
    // The badge texts below are compared in English. The current language outlives the test, so it
    // is put back to Chinese at the end.
    loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
    // A period has a monthly figure only if it spans several months, so month, week and one-time
    // prices give none. The quotient is rounded to the nearest cent with halves going up: 1000 / 3
    // gives 333, 1005 / 6 = 167.5 gives 168 and 6 / 12 = 0.5 gives 1.
    const struct {
        qint64 cents;
        const char* period;
        std::optional<qint64> perMonth;
    } prices[] = {{9000, "quarter_price", 3000},        {1200, "month_price", std::nullopt},
                  {990, "onetime_price", std::nullopt}, {1000, "quarter_price", 333},
                  {1005, "half_year_price", 168},       {6, "year_price", 1},
                  {2400, "two_year_price", 100},        {3600, "three_year_price", 100},
                  {500, "weekly_price", std::nullopt}};
    for (const auto& c : prices)
        EXPECT_EQ(plans_page::perMonthCents(c.cents, c.period), c.perMonth) << c.period;

    EXPECT_EQ(plans_page::firstPeriodOf(
                  planOf(planJson(1, {{"year_price", 100}, {"quarter_price", 50}}))),
              "quarter_price");
    // A price of 0 does not count as an offer, so no period is found and the result is empty.
    EXPECT_EQ(plans_page::firstPeriodOf(planOf(planJson(1, {{"month_price", 0}}))), "");

    // The last entry is a reset value without a wording of its own: the amount then stands alone.
    const std::pair<int, const char*> badges[] = {
        {1, "100GB/month"}, {4, "100GB/year"}, {2, "100GB total"}, {7, "100GB"}};
    for (const auto& [reset, text] : badges)
        EXPECT_EQ(plans_page::trafficText(planOf(planJson(1, {}, reset))), text) << reset;
    // Without a traffic amount there is no badge at all, even though the reset value is one that
    // has a wording.
    EXPECT_EQ(plans_page::trafficText(planOf(planJson(1, {}, 1, QJsonValue::Null))), "");
    loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
}

class PlansPageTest : public flow_test::FlowTest {
  public:
    // The page goes while its window and the panel still exist; deleting is harmless if no page
    // was opened. The clock then jumps well past the attempt cap, so that waits of that length
    // come due before the base class tears down.
    void TearDown() override {
        delete page.data();
        clock.advance(10 * net_client::kAttemptCapMs);
        FlowTest::TearDown();
    }
    // The page as the shell shows it; waits for its first load to end.
    PlansPage* open(qint64 highlight = 0) {
        page = new PlansPage(highlight, window.get());
        page->setGeometry(window->rect());
        page->show();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value: a timeout is recorded as a failure and the page is still returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }, kEventWaitMs));
        return page;
    }
    // The end of the plans load says nothing about the account request, so this waits for it
    // separately. The panel counts a request when it arrives, hence the extra 50 ms for the answer
    // to reach the page.
    bool userInfoSettled() {
        return QTest::qWaitFor([&] { return panel.requestCount("/api/v1/user/info") > 0; },
                               kEventWaitMs) &&
               (QTest::qWait(50), true);
    }
    PlansEmptyView* emptyView() const { return page->findChild<PlansEmptyView*>(); }
    BalanceCard* balance() const { return page->findChild<BalanceCard*>(); }
    // True means that the button was found and sent a click, not that it reacted. It does not
    // wait, so the button must already be there.
    bool clickOnPage(const QString& name) {
        auto* button = page->findChild<QAbstractButton*>(name);
        if (!button) return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // Clears itself when the window deletes the page as its child, so the teardown cannot delete
    // it twice.
    QPointer<PlansPage> page;
};

// In the narrowest window the store is no wider than the window in any language: the refresh
// button and every card's right side stay in reach, and the notice's title is read whole.
TEST_F(PlansPageTest, NothingIsWiderThanTheNarrowestWindow) {
    // Must come before open(), which gives the page the window's size at that moment.
    window->resize(420, 820);
    for (const QString& tag : painted_text::kLanguages) {
        SCOPED_TRACE(tag.toStdString());
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag(tag)));
        delete page.data();
        open();
        ASSERT_TRUE(userInfoSettled());
        QTest::qWait(5);
        auto* list = page->findChild<QScrollArea*>(QStringLiteral("plansList"));
        ASSERT_TRUE(list && list->widget());
        EXPECT_LE(list->widget()->width(), list->viewport()->width());
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        auto* refresh = page->findChild<QWidget*>(QStringLiteral("plansRefresh"));
        ASSERT_TRUE(refresh);
        EXPECT_LE(refresh->mapTo(page, QPoint(refresh->width(), 0)).x(), page->width());
        auto* title = page->findChild<QLabel*>(QStringLiteral("onePlanTitle"));
        ASSERT_TRUE(title);
        EXPECT_TRUE(painted_text::showsWhole(title, loc::L().shopOnePlanTitle()))
            << painted_text::of(title).join('|').toStdString();
    }
    loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
}

TEST_F(PlansPageTest, AFailedLoadAndAnEmptyListShowTheirEmptyViews) {
    // The script stays in force for later fetches until it is cleared.
    panel.script("/api/v1/user/plan/fetch", StandInPanel::Script{500, QByteArray("{}")});
    open();
    ASSERT_NE(emptyView(), nullptr);
    EXPECT_TRUE(page->loadFailed());
    EXPECT_TRUE(emptyView()->failed());
    EXPECT_EQ(emptyView()->hint(), l().shopPlansLoadFailed());
    EXPECT_EQ(page->findChild<PlanCard*>(), nullptr);

    panel.clearScripts();
    panel.setPlansJson("[]");
    ASSERT_TRUE(clickOnPage("plansEmptyRetry"));
    // Right after the click loading() alone could still be false from the load that failed; asking
    // for loadFailed() to clear as well keeps the wait open until the retry has succeeded.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !page->loading() && !page->loadFailed(); }, kEventWaitMs));
    ASSERT_NE(emptyView(), nullptr);
    EXPECT_FALSE(emptyView()->failed());
    EXPECT_EQ(emptyView()->hint(), l().shopNoPlansHint());

    panel.setPlansJson(plansJson({planJson(1, {{"month_price", 1200}})}));
    ASSERT_TRUE(clickOnPage("plansEmptyRetry"));
    // Waits for the card, because the empty list was already neither loading nor failed and such a
    // wait could end at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->cardOf(1) != nullptr; }, kEventWaitMs));
    EXPECT_EQ(emptyView(), nullptr);
    // One fetch for each of the failed, empty and filled loads: the page does not repeat a failed
    // one by itself.
    EXPECT_EQ(panel.requestCount("/api/v1/user/plan/fetch"), 3);
}

TEST_F(PlansPageTest, TheBalanceCardFollowsWhatTheAccountSays) {
    const struct {
        const char* what;
        std::optional<QByteArray> infoBody;  // none: the panel's own answer (1250 cents)
        int status;
        std::optional<QString> shown;  // none: no card
    } cases[] = {
        {"known", std::nullopt, 200, "¥12.50"},
        {"unreadable", QByteArray(R"({"data":{"email":"a@b.c","balance":"lots"}})"), 200,
         loc::L().shopAmountUnreadable()},
        {"missing", QByteArray(R"({"message":"down"})"), 500, std::nullopt},
    };
    loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panel.clearScripts();
        if (c.infoBody)
            panel.script("/api/v1/user/info", StandInPanel::Script{c.status, *c.infoBody});
        // Each round has to ask the panel again and not start from account state left by the round
        // before.
        V2Board::resetForTest();
        // The panel's count runs on over the rounds, so a new request shows only as a rise above
        // this value.
        const int before = panel.requestCount("/api/v1/user/info");
        delete page.data();
        open();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return panel.requestCount("/api/v1/user/info") > before; }, kEventWaitMs));
        if (c.shown) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return balance() != nullptr; }, kEventWaitMs));
            EXPECT_EQ(balance()->amountText(), *c.shown);
        } else {
            // A card that must not appear gives nothing to wait for, so the test allows a fixed
            // time in which a wrong one would show.
            QTest::qWait(100);
            EXPECT_EQ(balance(), nullptr);
        }
    }
}

TEST_F(PlansPageTest, OnlyAYearPriceSkipsThePickerAndASecondBuyWaits) {
    // One plan for each case: a sole year price, a sole month price and no price at all.
    panel.setPlansJson(plansJson({planJson(1, {{"year_price", 24000}}),
                                  planJson(2, {{"month_price", 1200}}), planJson(3, {})}));
    open();
    PlanCard* noPrice = page->cardOf(3);
    ASSERT_NE(noPrice, nullptr);
    EXPECT_FALSE(noPrice->buyButton()->isEnabled());

    ASSERT_TRUE(clickOnPage("planBuy:1"));
    ASSERT_NE(waitFor("confirmOrderSheet"), nullptr) << "straight to the purchase";
    EXPECT_TRUE(page->buying());
    EXPECT_EQ(glass::openRoutes(window.get()).size(), 1u);
    EXPECT_FALSE(page->cardOf(2)->buyButton()->isEnabled());
    // A tap on another card while the purchase runs does nothing.
    page->cardOf(2)->tap();
    // Calls the purchase directly, past the disabled button, so the page itself has to refuse a
    // second one while the first runs.
    spawn(page->buyPlan(page->cardOf(2)->plan()));
    QTest::qWait(50);
    EXPECT_EQ(glass::openRoutes(window.get()).size(), 1u);
    ASSERT_TRUE(dismissTop());
    // Closing the sheet does not end the purchase at once; the other buttons are enabled again
    // only after it has wound up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->buying(); }, kEventWaitMs));
    EXPECT_TRUE(page->cardOf(2)->buyButton()->isEnabled());

    // One month price still asks for the period.
    ASSERT_TRUE(clickOnPage("planBuy:2"));
    ASSERT_NE(waitFor("planPeriodSheet"), nullptr);
    EXPECT_NE(topChild<QWidget>("planPeriodChoice:2:month_price"), nullptr);
    ASSERT_TRUE(dismissTop());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->buying(); }, kEventWaitMs));
    // Both purchases were dismissed before being confirmed, so no order may have reached the
    // panel.
    EXPECT_EQ(panel.requestCount("/api/v1/user/order/save"), 0);
}

TEST_F(PlansPageTest, TheHighlightedPlanIsMarkedAndScrolledTo) {
    QList<QJsonObject> plans;
    for (int id = 1; id <= 6; ++id) plans << planJson(id, {{"month_price", 100 * id}});
    panel.setPlansJson(plansJson(plans));
    // At this width the cards stand in one column, and the low window leaves the sixth out of
    // sight until the list scrolls.
    window->resize(420, 560);
    open(6);
    PlanCard* marked = page->cardOf(6);
    ASSERT_NE(marked, nullptr);
    EXPECT_TRUE(marked->highlighted());
    EXPECT_FALSE(page->cardOf(1)->highlighted());
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(marked);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->role(), QAccessible::Button);
    EXPECT_TRUE(told->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(page->cardOf(1))->state().selected);
    QScrollBar* bar = page->list()->verticalScrollBar();
    // The scroll comes some time after the load. A value above 0 shows that the list moved, and
    // the card's bottom corner inside the viewport shows that it moved far enough.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QRect seen = page->list()->viewport()->rect();
            const QRect card(marked->mapTo(page->list()->viewport(), QPoint(0, 0)), marked->size());
            return bar->value() > 0 && seen.contains(card.bottomLeft());
        },
        kEventWaitMs));

    delete page.data();
    // No plan has this id, so nothing may be marked or scrolled to; the pause gives a mistaken
    // scroll time to happen.
    open(99);
    QTest::qWait(400);
    for (PlanCard* card : page->findChildren<PlanCard*>()) EXPECT_FALSE(card->highlighted());
    EXPECT_EQ(page->list()->verticalScrollBar()->value(), 0);
}

TEST_F(PlansPageTest, PanelTextsArePlainAndCardsCarryTheirNames) {
    QJsonObject named = planJson(6, {});
    named.insert("name", "<i>名字</i>");
    // Plan 5 costs 9000 cents a quarter, which is 3000 a month and reads as ¥30. Plan 6 has no
    // price, so its card is told as a grouping and not as a button.
    panel.setPlansJson(
        plansJson({planJson(5, {{"quarter_price", 9000}}, 1, 100, "<b>快</b>"), named}));
    open();
    PlanCard* card = page->cardOf(6);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->objectName(), "planCard:6");
    auto* name = card->findChild<QLabel*>("planName");
    EXPECT_EQ(name->text(), "<i>名字</i>");
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card)->role(), QAccessible::Grouping);
    EXPECT_EQ(page->cardOf(5)->findChild<QLabel*>("planPerMonth")->text(),
              l().shopPerMonthApprox("¥30"));
    EXPECT_NE(page->cardOf(5)->findChild<PlanContent*>(), nullptr);
}

// The stand-in panel's own plans (the demo's) carry descriptions of the shapes panels write, and
// each reads as such: HTML blocks, the feature list with its marks, a plain line.
TEST_F(PlansPageTest, TheStandInPanelsPlansReadInTheirThreeShapes) {
    open();
    // A missing card or description gives the empty form, so the comparison fails instead of
    // following a null pointer.
    const auto formOf = [&](qint64 id) {
        PlanCard* card = page->cardOf(id);
        auto* content = card ? card->findChild<PlanContent*>() : nullptr;
        return content ? content->form() : PlanContent::Form::empty;
    };
    EXPECT_EQ(formOf(1), PlanContent::Form::html);
    EXPECT_EQ(formOf(2), PlanContent::Form::json);
    // Text without tags is one loose line of the HTML reader, never raw markup.
    EXPECT_EQ(formOf(3), PlanContent::Form::html);
}

}  // namespace
