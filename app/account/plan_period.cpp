/*
 * Maps a billing-period key to its display name by exact, case-sensitive comparison, looking the
 * language up on each call.
 */
#include "app/account/plan_period.h"

#include "app/l10n/loc.h"

namespace plan_period {

QString periodLabel(const QString& key) {
    const AppLoc& l = loc::L();
    if (key == QLatin1String("month_price")) return l.planPeriodMonth();
    if (key == QLatin1String("quarter_price")) return l.planPeriodQuarter();
    if (key == QLatin1String("half_year_price")) return l.planPeriodHalfYear();
    if (key == QLatin1String("year_price")) return l.planPeriodYear();
    if (key == QLatin1String("two_year_price")) return l.planPeriodTwoYear();
    if (key == QLatin1String("three_year_price")) return l.planPeriodThreeYear();
    if (key == QLatin1String("onetime_price")) return l.planPeriodOnetime();
    // The raw key stands in for a missing name, so a picker row still has a title.
    return key;
}

}  // namespace plan_period
