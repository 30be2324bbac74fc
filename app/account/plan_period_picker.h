#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

#include "app/l10n/loc_text.h"
#include "app/panel/v2board_model.h"
#include "app/ui/glass_route.h"

// The billing-period sheet: one row per priced period ("planPeriodChoice:" + plan id + ":" +
// period), the one bought last time first and marked.
namespace plan_period_picker {

// The plan's priced periods in table order, `lastPeriod` moved to the front when it is one.
QStringList periodsFor(const Plan& plan, const QString& lastPeriod);
QWidget* build(glass::DialogRoute& route, const Plan& plan, const LocText& title,
               const LocText& subtitle, const QString& lastPeriod);
// The chosen period key; none when cancelled or dismissed. Title and subtitle default to the
// plan's name and the standard question.
QCoro::Task<std::optional<QString>> showPlanPeriodPicker(
    QWidget* context, Plan plan, std::optional<QString> title = std::nullopt,
    std::optional<QString> subtitle = std::nullopt, QString lastPeriod = {});

}  // namespace plan_period_picker
