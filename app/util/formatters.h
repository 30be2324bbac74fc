#pragma once

#include <QDateTime>
#include <QString>

#include "app/l10n/loc_text.h"

#include <cstdint>
#include <optional>

// Short texts the home screen and the connection messages share.
namespace formatters {

// The localised name of a routing mode ("Rule", "Global", "Direct"); any other word as it is.
LocText modeName(const QString& mode);
// A traffic rate: "812 B/s", "1.5 KB/s", "2.25 MB/s" (1 KB = 1024 B).
QString formatSpeed(int64_t bytesPerSecond);
// HH:MM:SS since `start` on the app clock (hours not wrapped); empty without a start. A start
// in the future (the clock was set back) counts as 00:00:00.
QString formatDuration(const std::optional<QDateTime>& start);
QString formatDuration(const std::optional<QDateTime>& start, const QDateTime& now);

}  // namespace formatters
