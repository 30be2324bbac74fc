// Every page that loads on its own asks the panel again while an older request is still on its
// way; the panel answers the newer one first. The older answer, read before the change, must not
// replace what the newer one showed.

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "app/pages/orders_page.h"
#include "app/pages/plans_page.h"
#include "app/pages/subscription_page.h"
#include "app/panel/notice_feed.h"
#include "app/services/subscription_refresh.h"
#include "support/await_task.h"
#include "support/event_wait.h"
#include "tests/app/account/flow_host.h"

namespace {

QJsonObject orderJson(const QString& tradeNo) {
    return {{"trade_no", tradeNo},
            {"plan_id", 1},
            {"period", "month_price"},
            {"status", 3},
            {"total_amount", 1200},
            {"created_at", 1736300000},
            {"plan", QJsonObject{{"id", 1}, {"name", "标准套餐"}}}};
}

QByteArray plansJson(const QString& name) {
    const QJsonObject plan{{"id", 1}, {"name", name}, {"month_price", 1200}};
    return QJsonDocument(QJsonArray{plan}).toJson(QJsonDocument::Compact);
}

class LateAnswerTest;

struct Case {
    const char* name;
    QString path;  // the request whose first answer is held back
    // Starts the first load; changes what the panel holds; starts the second load.
    std::function<void(LateAnswerTest&)> first;
    std::function<void(LateAnswerTest&)> change;
    std::function<void(LateAnswerTest&)> second;
    std::function<bool(LateAnswerTest&)> showsNew;
};

class LateAnswerTest : public flow_test::FlowTest, public testing::WithParamInterface<Case> {
  public:
    void SetUp() override {
        FlowTest::SetUp();
        NoticeFeed::resetForTest();
    }
    void TearDown() override {
        delete orders.data();
        delete plans.data();
        delete subscription.data();
        NoticeFeed::resetForTest();
        SubscriptionRefresh::resetForTest();
        FlowTest::TearDown();
    }
    template <class T>
    T* show(T* page) {
        page->resize(window->size());
        page->show();
        return page;
    }

    QPointer<OrdersPage> orders;
    QPointer<PlansPage> plans;
    QPointer<SubscriptionPage> subscription;
};

TEST_P(LateAnswerTest, TheOlderAnswerArrivingLastIsNotShown) {
    const Case& c = GetParam();
    StandInPanel::Script held;
    held.hold = true;
    panel.script(c.path, held);
    c.first(*this);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(c.path) == 1; }, kEventWaitMs));
    panel.clearScripts();
    c.change(*this);
    c.second(*this);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.showsNew(*this); }, kEventWaitMs))
        << "the newer answer is shown";
    panel.releaseHeld();
    EXPECT_FALSE(QTest::qWaitFor([&] { return !c.showsNew(*this); }, 1500))
        << "the older answer replaced it";
}

const QString kOrders = QStringLiteral("/api/v1/user/order/fetch");

bool ordersShow(LateAnswerTest& t, const QString& tradeNo) {
    if (!t.orders) return false;
    for (const Order& o : t.orders->state()->orders())
        if (o.tradeNo == tradeNo) return true;
    return false;
}

std::vector<Case> cases() {
    return {
        // An order placed from the plans page while the orders tab's first list is on its way;
        // coming back to the tab loads again.
        Case{"orders", kOrders,
             [](LateAnswerTest& t) {
                 t.panel.setOrders({orderJson("OLD")});
                 t.orders = t.show(new OrdersPage(t.window.get()));
             },
             [](LateAnswerTest& t) {
                 t.orders->hide();
                 const auto placed =
                     awaitTask(V2Board::createOrder(1, QStringLiteral("month_price"), {}));
                 ASSERT_TRUE(placed.tradeNo.has_value());
                 t.panel.setOrders({orderJson("OLD"), orderJson("NEW")});
             },
             [](LateAnswerTest& t) { t.orders->show(); },
             [](LateAnswerTest& t) { return ordersShow(t, "NEW"); }},
        Case{"plans", QStringLiteral("/api/v1/user/plan/fetch"),
             [](LateAnswerTest& t) {
                 t.panel.setPlansJson(plansJson("Old plan"));
                 t.plans = t.show(new PlansPage(0, t.window.get()));
             },
             [](LateAnswerTest& t) { t.panel.setPlansJson(plansJson("New plan")); },
             [](LateAnswerTest& t) { spawn(t.plans->load()); },
             [](LateAnswerTest& t) {
                 return t.plans && !t.plans->loading() && t.plans->plans().size() == 1 &&
                        t.plans->plans().first().name == "New plan";
             }},
        // The account's plan changes between the two reads of the account.
        Case{"subscription page", QStringLiteral("/api/v1/user/info"),
             [](LateAnswerTest& t) {
                 SubscriptionPageArgs args;
                 args.refreshTick = [](QObject*, std::function<void()>) {};
                 // Its first load starts as it opens.
                 t.subscription = t.show(new SubscriptionPage(std::move(args), t.window.get()));
             },
             [](LateAnswerTest& t) {
                 QJsonObject account{{"plan_id", 7}};
                 t.panel.setAccount(account);
             },
             // A second read past the page's own single flight, as a manual refresh after a
             // failed background one makes.
             [](LateAnswerTest& t) {
                 spawn([](QPointer<SubscriptionPage> page) -> QCoro::Task<> {
                     if (page) co_await page->state()->loadOnce(false);
                 }(t.subscription));
             },
             [](LateAnswerTest& t) {
                 if (!t.subscription) return false;
                 const auto& info = t.subscription->state()->userInfo();
                 return info && info->planId == 7;
             }},
        // The feed is loaded again for another account while the first account's is on its way.
        Case{"notices", QStringLiteral("/api/v1/user/notice/fetch"),
             [](LateAnswerTest& t) {
                 t.panel.setNotices(QJsonArray{QJsonObject{{"title", "Old"}, {"content", "a"}}});
                 spawn(NoticeFeed::load());
             },
             [](LateAnswerTest& t) {
                 NoticeFeed::resetForTest();
                 t.panel.setNotices(QJsonArray{QJsonObject{{"title", "New"}, {"content", "b"}}});
             },
             [](LateAnswerTest&) { spawn(NoticeFeed::load()); },
             [](LateAnswerTest&) {
                 const QList<Notice>& list = NoticeFeed::notices().value();
                 return list.size() == 1 && list.first().title == "New";
             }}};
}

std::string caseName(const testing::TestParamInfo<Case>& param) {
    std::string name = param.param.name;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Pages, LateAnswerTest, testing::ValuesIn(cases()), caseName);

}  // namespace
