/*
 * Turns byte counts, expiry times and timestamps into short display text, and asks plan_status
 * whether a session has no plan. Dates are built digit by digit, not by locale, so their shape is
 * the same in every language.
 */
#include "app/account/plan_format.h"

#include "app/l10n/loc.h"
#include "app/panel/plan_status.h"

namespace plan_format {

QString formatPlanGb(qint64 bytes) {
    // 1073741824 is 1024 cubed, so 1610612736 bytes give "1.5 GB".
    return QString::number(double(bytes) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
}

QString formatPlanDate(std::optional<qint64> seconds) {
    if (!seconds || *seconds == 0) return loc::L().meNeverExpire();
    const QDate date = QDateTime::fromSecsSinceEpoch(*seconds).toLocalTime().date();
    // Width 2 with a '0' fill turns month 3 into "03".
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString formatStamp(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

bool planHasNone(const AirportSession& session) {
    return plan_status::planOwnershipOf(session) == PlanOwnership::none;
}

}  // namespace plan_format
