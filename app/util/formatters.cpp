/*
 * Turns routing modes, byte rates and elapsed time into display text; the one-argument
 * formatDuration reads the app clock and leaves the work to the two-argument one.
 */
#include "app/util/formatters.h"

#include <algorithm>

#include "app/async/clock.h"
#include "app/l10n/loc.h"

namespace formatters {

LocText modeName(const QString& mode) {
    if (mode == QLatin1String("Rule")) return loc::L().homeModeRule();
    if (mode == QLatin1String("Global")) return loc::L().homeModeGlobal();
    if (mode == QLatin1String("Direct")) return loc::L().homeModeDirect();
    return mode;
}

QString formatSpeed(int64_t n) {
    if (n < 1024) return QString::number(n) + QLatin1String(" B/s");
    // The unit is picked before rounding, so 1048575 still prints as "1024.0 KB/s".
    if (n < 1048576) return QString::number(n / 1024.0, 'f', 1) + QLatin1String(" KB/s");
    return QString::number(n / 1024.0 / 1024.0, 'f', 2) + QLatin1String(" MB/s");
}

QString formatDuration(const std::optional<QDateTime>& start) {
    return formatDuration(start, appClock().now());
}

QString formatDuration(const std::optional<QDateTime>& start, const QDateTime& now) {
    if (!start) return {};
    const qint64 seconds = std::max<qint64>(0, start->secsTo(now));
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // Two digits are a minimum width: 90061 s gives 25:01:01, and 100 hours print three digits.
    return two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') +
           two(seconds % 60);
}

}  // namespace formatters
