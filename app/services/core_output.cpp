#include "app/services/core_output.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <limits>

namespace core_output {
namespace {

// A JSON number as an int, its fraction dropped; nothing when the whole part does not fit (a
// cast would be undefined then).
std::optional<int> wholeInt(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double whole = std::trunc(value.toDouble());
    if (!(whole >= double(std::numeric_limits<int>::min()) &&
          whole <= double(std::numeric_limits<int>::max())))
        return std::nullopt;
    return int(whole);
}

// A whole number under `key` that fits, else nothing.
std::optional<int64_t> integerAt(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble()) return std::nullopt;
    constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    const qint64 number = value.toInteger(kNone);
    if (number == kNone) return std::nullopt;
    return number;
}

int64_t totalOf(const QJsonObject& object, const char* total, const char* plain) {
    return integerAt(object, total).value_or(integerAt(object, plain).value_or(0));
}

}  // namespace

int storedDelay(const UrlTestLine& line) {
    if (line.delay >= 0) return line.delay;
    static const QStringList kDialFailures = {
        QStringLiteral("DIAL_REFUSED"), QStringLiteral("DIAL_UNREACHABLE"),
        QStringLiteral("DIAL_RESET"), QStringLiteral("DIAL_ERR")};
    const QString key = line.reason.section(QLatin1Char('|'), 0, 0).section(QLatin1Char(':'), 0, 0);
    return kDialFailures.contains(key) ? kUnreachable : line.delay;
}

UrlTestLine parseUrlTestLine(const QByteArray& raw) {
    UrlTestLine line;
    const QString text = QString::fromUtf8(raw).trimmed();
    if (text.isEmpty()) return line;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) return line;
    const QJsonObject object = doc.object();
    if (object.value(QStringLiteral("done")).toBool(false)) {
        line.kind = UrlTestLine::Kind::end;
        line.total = wholeInt(object.value(QStringLiteral("total")));
        line.timeout = object.value(QStringLiteral("timeout")).toBool(false);
        return line;
    }
    line.node = object.value(QStringLiteral("node")).toString();
    if (line.node.isEmpty()) return line;
    const QJsonValue delay = object.value(QStringLiteral("delay"));
    const std::optional<int> ms = wholeInt(delay);
    if (!delay.isUndefined() && !ms) {
        line.kind = UrlTestLine::Kind::badDelay;
        line.error =
            QStringLiteral("「") + line.node + QStringLiteral("」的延迟不是数字: ") +
            QString::fromUtf8(
                QJsonDocument(QJsonObject{{"delay", delay}}).toJson(QJsonDocument::Compact));
        return line;
    }
    line.kind = UrlTestLine::Kind::result;
    line.delay = ms.value_or(-1);
    line.reason = object.value(QStringLiteral("reason")).toString();
    return line;
}

std::optional<TrafficTotals> parseTrafficTotals(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject totals = document.object();
    return TrafficTotals{totalOf(totals, "upTotal", "up"), totalOf(totals, "downTotal", "down")};
}

std::optional<int64_t> trafficRate(int64_t total, int64_t last, int64_t ms) {
    if (ms <= 0 || total < 0 || last < 0 || total < last) return std::nullopt;
    // Wide enough that neither the difference nor its thousandfold can overflow.
    __extension__ using Wide = __int128;
    const Wide rate = Wide(total - last) * 1000 / ms;
    if (rate > std::numeric_limits<int64_t>::max()) return std::nullopt;
    return int64_t(rate);
}

}  // namespace core_output
