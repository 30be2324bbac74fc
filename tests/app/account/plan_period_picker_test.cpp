/*
 * Checks which billing periods a plan offers, in what order, and what the picker sheet shows and
 * returns. The plan is read from JSON with prices in cents; periodsFor() orders the priced periods
 * and the sheet makes a row of each. The sheet's answer reaches the test through keep(): the outer
 * optional says that the sheet has ended, the inner one which period was chosen, with nullopt for
 * cancel.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

#include <gmock/gmock.h>

#include <memory>

#include "app/account/plan_period_picker.h"
#include "app/l10n/loc.h"
#include "app/ui/glass_sheet.h"
#include "support/await_task.h"
#include "support/event_wait.h"

namespace {

Plan plan() {
    // QJsonObject keeps its keys sorted, which would give month, onetime, year. The expected
    // month, year, onetime can therefore not come from walking the object.
    return Plan::fromJson(QJsonDocument::fromJson(R"({"id":7,"name":"P","onetime_price":100,)"
                                                  R"("year_price":9000,"month_price":900})")
                              .object());
}

TEST(PlanPeriodPicker, PeriodsFollowTheTableWithTheLastOneFirst) {
    struct Case {
        QString last;
        QStringList periods;
    };
    const Case cases[] = {
        {"", {"month_price", "year_price", "onetime_price"}},
        {"year_price", {"year_price", "month_price", "onetime_price"}},
        {"quarter_price", {"month_price", "year_price", "onetime_price"}},  // no longer priced
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan_period_picker::periodsFor(plan(), c.last), c.periods)
            << c.last.toStdString();
}

TEST(PlanPeriodPicker, RowsCarryTheirIdentifiersAndTheLastPeriodIsMarked) {
    auto window = std::make_unique<QWidget>();
    window->resize(640, 560);
    window->show();
    const AppLoc& l = loc::L();
    for (const QString& last : {QString(), QStringLiteral("year_price")}) {
        std::optional<std::optional<QString>> picked;
        keep(plan_period_picker::showPlanPeriodPicker(window.get(), plan(), std::nullopt,
                                                      std::nullopt, last),
             &picked);
        // The newest route is last, and the search stays below its barrier, so the sheet found is
        // the one just opened.
        auto* sheet = glass::openRoutes(window.get())
                          .back()
                          ->barrier()
                          ->findChild<glass::GlassSheet*>("planPeriodSheet");
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->titleLabel()->text(), "P");
        EXPECT_EQ(sheet->subtitleLabel()->text(), l.shopPickPeriod());
        QStringList rows;
        for (auto* row : sheet->findChildren<glass::GlassSheetRow*>()) {
            // The row is flattened to name|title|subtitle|price|icon, where "clock" stands for any
            // glyph other than replay. A price of 900 shows as ¥9.
            const auto& look = row->content();
            rows << QStringList{row->objectName(), look.title, look.subtitle, look.trailing,
                                look.icon == icons::Glyph::replay ? "replay" : "clock"}
                        .join('|');
        }
        const QString same = l.meRenewSameAsLast();
        if (last.isEmpty()) {
            EXPECT_EQ(
                rows,
                (QStringList{
                    "planPeriodChoice:7:month_price|" + l.planPeriodMonth() + "||¥9|clock",
                    "planPeriodChoice:7:year_price|" + l.planPeriodYear() + "||¥90|clock",
                    "planPeriodChoice:7:onetime_price|" + l.planPeriodOnetime() + "||¥1|clock"}));
            QTest::mouseClick(sheet->findChild<QAbstractButton*>("planPeriodCancel"),
                              Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return picked.has_value(); }, kEventWaitMs));
            // The task has ended, and its value is an empty choice.
            EXPECT_EQ(*picked, std::nullopt);
        } else {
            // The last period moves to the top and is the row with a subtitle and the replay
            // glyph.
            EXPECT_EQ(rows.first(), "planPeriodChoice:7:year_price|" + l.planPeriodYear() + "|" +
                                        same + "|¥90|replay");
            QTest::mouseClick(
                sheet->findChild<QAbstractButton*>("planPeriodChoice:7:onetime_price"),
                Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return picked.has_value(); }, kEventWaitMs));
            EXPECT_EQ(*picked, QStringLiteral("onetime_price"));
        }
    }
}

}  // namespace
