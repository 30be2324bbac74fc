/*
 * Lets the user choose a billing period on a glass sheet. showPlanPeriodPicker fixes the texts and
 * awaits the sheet, build fills it with the rows that periodsFor selects, and a click closes the
 * route with the period key, which comes back as the awaited value.
 */
#include "app/account/plan_period_picker.h"

#include <QVBoxLayout>

#include "app/account/plan_period.h"
#include "app/l10n/loc.h"
#include "app/ui/glass_sheet.h"
#include "app/ui/tokens.h"

namespace plan_period_picker {

QStringList periodsFor(const Plan& plan, const QString& lastPeriod) {
    QStringList periods;
    for (const PlanPeriod& p : kPlanPeriods) {
        const QString key = QString::fromLatin1(p.key);
        // Tests that a price is present, not its size, so a period priced at 0 is still offered.
        if (plan.price(key)) periods << key;
    }
    // removeOne is true only when the key was in the list, so a period the plan no longer prices
    // is not brought back. With month, quarter and year priced and year bought last, the order
    // becomes year, month, quarter.
    if (!lastPeriod.isEmpty() && periods.removeOne(lastPeriod)) periods.prepend(lastPeriod);
    return periods;
}

QWidget* build(glass::DialogRoute& route, const Plan& plan, const LocText& title,
               const LocText& subtitle, const QString& lastPeriod) {
    const AppLoc& l = loc::L();
    const QStringList periods = periodsFor(plan, lastPeriod);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const QString& key : periods) {
        const bool last = key == lastPeriod;
        glass::SheetRowContent look;
        look.icon = last ? icons::Glyph::replay : icons::Glyph::clock;
        look.iconColor = tokens::color(last ? tokens::kBrandBlue : tokens::kMuted);
        look.title = plan_period::periodLabel(key);
        if (last) {
            look.subtitle = l.meRenewSameAsLast();
            look.subtitleColor = tokens::color(tokens::kBrandBlue);
        }
        look.trailing = v2board::yuanText(plan.price(key).value_or(0));
        auto* row = new glass::GlassSheetRow(look);
        row->setObjectName(QStringLiteral("planPeriodChoice:%1:%2").arg(plan.id).arg(key));
        // The row is also the context object, so the connection ends with it. The key is captured
        // by value because the loop variable is gone by the time of a click.
        QObject::connect(row, &QAbstractButton::clicked, row, [&route, key] { route.close(key); });
        column->addWidget(row);
    }
    auto* cancel = new glass::GlassButton(l.cancel(), false);
    cancel->setObjectName(QStringLiteral("planPeriodCancel"));
    QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.remove(); });
    auto* sheet = new glass::GlassSheet(title, subtitle, content, cancel);
    sheet->setObjectName(QStringLiteral("planPeriodSheet"));
    return sheet;
}

QCoro::Task<std::optional<QString>> showPlanPeriodPicker(QWidget* context, Plan plan,
                                                         std::optional<QString> title,
                                                         std::optional<QString> subtitle,
                                                         QString lastPeriod) {
    const QString shownTitle = title.value_or(plan.name);
    const QString shownSubtitle = subtitle.value_or(loc::L().shopPickPeriod());
    // The builder holds copies, so it does not depend on the caller's objects while the sheet is
    // open.
    auto builder = [plan, shownTitle, shownSubtitle, lastPeriod](glass::DialogRoute& route) {
        return build(route, plan, shownTitle, shownSubtitle, lastPeriod);
    };
    const std::optional<QVariant> value = co_await glass::showGlassSheet(context, builder);
    // Closing without a choice gives no value or an invalid one; both mean that nothing was
    // picked.
    if (!value || !value->isValid()) co_return std::nullopt;
    co_return value->toString();
}

}  // namespace plan_period_picker
