#pragma once

#include <QString>

// The localised names of the panel's billing periods.
namespace plan_period {

// "month_price" -> "Monthly" in the current language; an unknown key is returned as it is.
QString periodLabel(const QString& key);

}  // namespace plan_period
