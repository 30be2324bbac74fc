#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "app/panel/airport_session.h"

// Plan data as the home screen and the my-plan page write it.
namespace plan_format {

// Bytes as GiB with one decimal: "1.5 GB".
QString formatPlanGb(qint64 bytes);
// The local date of an expiry ("2025-03-01"); none or 0 is the never-expires text.
QString formatPlanDate(std::optional<qint64> seconds);
// "2025-01-09 07:05".
QString formatStamp(const QDateTime& time);
// The session surely has no plan.
bool planHasNone(const AirportSession& session);

}  // namespace plan_format
