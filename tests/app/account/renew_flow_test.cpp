// Renewing the account's plan against the stand-in panel.
#include "tests/app/account/flow_host.h"

#include "app/account/renew_flow.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_sheet.h"
#include "support/event_wait.h"

namespace {

const QString kPlans = QStringLiteral("/api/v1/user/plan/fetch");

class RenewFlowTest : public flow_test::FlowTest {
  public:
    // A plan id of 0 stands for no known plan. The callback handed over here is the flow's way to
    // the plans tab, so plansOpened counts how often it is taken.
    void renew(qint64 planId) {
        start(renew_flow::runRenew(
            window.get(), [this] { ++plansOpened; }, planId, toast()));
    }
    void setPlans(const QByteArray& json) { panel.setPlansJson(json); }
    // The period rows of the sheet on top, in order, with the row's subtitle.
    QStringList periodRows() const {
        QStringList rows;
        const auto open = glass::openRoutes(window.get());
        // Rows are read from the route opened last, so those of a lower sheet do not mix in. With
        // no route open the list stays empty, and back() is not called on an empty container.
        if (open.empty()) return rows;
        for (auto* row : open.back()->barrier()->findChildren<glass::GlassSheetRow*>()) {
            rows << row->objectName() + (row->content().subtitle.isEmpty()
                                             ? QString()
                                             : " (" + row->content().subtitle + ")");
        }
        return rows;
    }

    int plansOpened = 0;
};

TEST_F(RenewFlowTest, WithoutAKnownPlanThePlansTabOpensAtOnce) {
    renew(0);
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(plansOpened, 1);
    // The empty log shows that the missing plan is settled locally, before a request goes out.
    EXPECT_TRUE(panel.requestLog().isEmpty());
}

TEST_F(RenewFlowTest, APlanListThatDoesNotLoadLeavesTheUserWhereTheyAre) {
    StandInPanel::Script broken;
    broken.status = 500;
    broken.body = "{}";
    panel.script(kPlans, broken);
    renew(2);
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(toasts, QStringList{error(l().mePlanFetchFailed())});
    EXPECT_EQ(plansOpened, 0);
}

TEST_F(RenewFlowTest, APlanWithOnePriceGoesStraightToTheConfirmationAndThenToBuying) {
    setPlans(R"([{"id":2,"name":"尊享套餐","year_price":24000}])");
    renew(2);
    auto* dialog = waitFor<glass::GlassDialog>("renewDialog");
    ASSERT_TRUE(dialog);
    // Prices are in hundredths: 24000 shows as ¥240.
    EXPECT_EQ(dialog->findChild<QLabel*>("orderPrice")->text(), "¥240");
    ASSERT_TRUE(click("renewConfirm"));
    ASSERT_TRUE(waitFor("confirmOrderSheet")) << "the purchase flow takes over";
    // Backing out here ends the whole flow, and the zero count below shows that confirming the
    // renewal places no order by itself.
    ASSERT_TRUE(click("confirmCancel"));
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(panel.requestCount("/api/v1/user/order/save"), 0);
}

TEST_F(RenewFlowTest, TheLastPeriodBoughtComesFirstAndNothingHappensUntilConfirmed) {
    setPlans(R"([{"id":2,"name":"尊享套餐","month_price":2500,"year_price":24000}])");
    // The plan lists the month first, while the past order is for plan 2 by the year, so the year
    // row has to move up and carry the same-as-last subtitle.
    panel.setOrders({QJsonObject{{"trade_no", "2024120112000001"},
                                 {"plan_id", 2},
                                 {"period", "year_price"},
                                 {"status", 3},
                                 {"total_amount", 24000},
                                 {"created_at", 1733025600}}});
    renew(2);
    auto* sheet = waitFor<glass::GlassSheet>("planPeriodSheet");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleLabel()->text(), l().meRenewPlanTitle("尊享套餐"));
    EXPECT_EQ(sheet->subtitleLabel()->text(), l().meRenewPickPeriod());
    EXPECT_EQ(periodRows(),
              (QStringList{"planPeriodChoice:2:year_price (" + l().meRenewSameAsLast() + ")",
                           "planPeriodChoice:2:month_price"}));
    ASSERT_TRUE(click("planPeriodChoice:2:month_price"));
    ASSERT_TRUE(waitFor("renewDialog"));
    ASSERT_TRUE(click("renewCancel"));
    ASSERT_TRUE(endsSoon());
    EXPECT_THAT(toasts, testing::IsEmpty());
    EXPECT_EQ(panel.requestCount("/api/v1/user/order/save"), 0);
}

TEST_F(RenewFlowTest, APlanThatIsGoneOrUnpricedSendsTheUserToThePlansAfter900Ms) {
    // Plan 2 is missing from the first list and priced at 0 in the second; both must end alike.
    for (const char* plans : {R"([{"id":1,"name":"标准套餐","month_price":1200}])",
                              R"([{"id":2,"name":"尊享套餐","month_price":0}])"}) {
        SCOPED_TRACE(plans);
        setPlans(plans);
        // Both passes share one fixture. A toast or an end left from the first would satisfy the
        // waits of the second at once.
        toasts.clear();
        ended.reset();
        plansOpened = 0;
        renew(2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !toasts.isEmpty(); }, kEventWaitMs));
        EXPECT_EQ(toasts, QStringList{error(l().mePlanOffShelf())});
        // The toast above shows that the flow has got as far as its wait. 899 of the 900 ms pass
        // first, and 20 ms of real event handling let an early opening show up; the last 1 ms then
        // has to trigger it.
        clock.advance(renew_flow::kOffShelfWaitMs - 1);
        QTest::qWait(20);
        EXPECT_EQ(plansOpened, 0);
        clock.advance(1);
        ASSERT_TRUE(endsSoon());
        EXPECT_EQ(plansOpened, 1);
    }
}

}  // namespace
