#include "app/panel/airport_session.h"

#include <QCborValue>
#include <QStringView>

#include <cmath>
#include <limits>

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// A double's integer part, saturated at the qint64 limits; none for NaN.
std::optional<qint64> fromDouble(double d) {
    if (std::isnan(d)) return std::nullopt;
    // 2^63 is exact as a double; every double below it and at or above -2^63 fits.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (d >= kTwo63) return kMax;
    if (d < -kTwo63) return kMin;
    return static_cast<qint64>(std::trunc(d));
}

// A decimal integer with an optional sign, saturated at the qint64 limits; none for anything else
// (blank, fractions, exponents, hex, group separators).
std::optional<qint64> parseDecimal(QStringView s) {
    bool negative = false;
    if (!s.isEmpty() && (s.front() == u'+' || s.front() == u'-')) {
        negative = s.front() == u'-';
        s = s.mid(1);
    }
    if (s.isEmpty()) return std::nullopt;
    qint64 n = 0;  // accumulated negatively: the negative range is the larger one
    bool saturated = false;
    for (const QChar c : s) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (saturated) continue;
        if (n < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        n = n * 10 - digit;
    }
    if (saturated) return negative ? kMin : kMax;
    if (negative) return n;
    return n == kMin ? kMax : -n;
}

// A reply value as text: null, missing, arrays and objects give the empty text.
QString toText(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const QCborValue c = QCborValue::fromJsonValue(v);
            if (c.isInteger()) return QString::number(c.toInteger());
            return QString::number(v.toDouble(), 'g', 17);
        }
        default:
            return QString();
    }
}

qint64 nonNegative(std::optional<qint64> n) {
    return n ? qMax<qint64>(*n, 0) : 0;
}

qint64 saturatingAdd(qint64 a, qint64 b) {  // both non-negative
    return a > kMax - b ? kMax : a + b;
}

QJsonValue optionalToJson(const std::optional<qint64>& n) {
    return n ? QJsonValue(*n) : QJsonValue(QJsonValue::Null);
}

std::optional<qint64> planIdOf(const QJsonObject& data) {
    if (auto id = AirportSession::numOrNull(data.value(QLatin1String("plan_id")))) return id;
    const QJsonValue plan = data.value(QLatin1String("plan"));
    if (plan.isObject()) {
        if (auto id = AirportSession::numOrNull(plan.toObject().value(QLatin1String("id")))) {
            return id;
        }
        if (!plan.toObject().isEmpty()) return 1;
    }
    if (plan.isString() && !plan.toString().trimmed().isEmpty()) return 1;
    return std::nullopt;
}

}  // namespace

std::optional<qint64> AirportSession::numOrNull(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return std::nullopt;
        case QJsonValue::Double: {
            // Integers the parser kept exact (up to 64 bits) are taken as they are; only real
            // fractions and huge numbers go through the double.
            const QCborValue c = QCborValue::fromJsonValue(value);
            if (c.isInteger()) return c.toInteger();
            return fromDouble(value.toDouble());
        }
        default:
            return parseDecimal(QStringView(toText(value)).trimmed());
    }
}

std::optional<AirportSession> AirportSession::fromSubscribeApi(
    const QJsonObject& reply, std::optional<QString> keepPlanName,
    std::optional<QString> keepSubscribeUrl) {
    const QJsonValue dataValue = reply.value(QLatin1String("data"));
    if (!dataValue.isObject()) return std::nullopt;
    const QJsonObject data = dataValue.toObject();

    const QString url = toText(data.value(QLatin1String("subscribe_url"))).trimmed();
    const bool hasNumbers = data.contains(QLatin1String("u")) ||
                            data.contains(QLatin1String("d")) ||
                            data.contains(QLatin1String("transfer_enable")) ||
                            data.contains(QLatin1String("expired_at"));
    if (!hasNumbers && url.isEmpty()) return std::nullopt;

    AirportSession s;
    s.subscribeUrl = !url.isEmpty() ? url : keepSubscribeUrl.value_or(QString()).trimmed();
    // A negative byte count is a panel glitch: it counts as nothing rather than eating the rest.
    s.used = saturatingAdd(nonNegative(numOrNull(data.value(QLatin1String("u")))),
                           nonNegative(numOrNull(data.value(QLatin1String("d")))));
    s.total = nonNegative(numOrNull(data.value(QLatin1String("transfer_enable"))));
    s.expiredAt = numOrNull(data.value(QLatin1String("expired_at")));

    const QJsonValue plan = data.value(QLatin1String("plan"));
    if (plan.isObject()) s.planName = toText(plan.toObject().value(QLatin1String("name")));
    if (s.planName.isEmpty()) s.planName = keepPlanName.value_or(QString());

    s.planId = planIdOf(data);
    s.planIdKnown = data.contains(QLatin1String("plan_id"));
    return s;
}

AirportSession AirportSession::fromJson(const QJsonObject& json) {
    AirportSession s;
    s.token = json.value(QLatin1String("token")).toString();
    s.subscribeUrl = json.value(QLatin1String("subscribeUrl")).toString();
    s.planName = json.value(QLatin1String("planName")).toString();
    s.used = numOrNull(json.value(QLatin1String("used"))).value_or(0);
    s.total = numOrNull(json.value(QLatin1String("total"))).value_or(0);
    s.expiredAt = numOrNull(json.value(QLatin1String("expiredAt")));
    s.planId = numOrNull(json.value(QLatin1String("planId")));
    const QJsonValue known = json.value(QLatin1String("planIdKnown"));
    s.planIdKnown = known.isBool() && known.toBool();
    return s;
}

QJsonObject AirportSession::toJson() const {
    // QJsonObject keeps its keys sorted; readers look keys up by name, so the order is moot.
    return QJsonObject{
        {QLatin1String("token"), token},
        {QLatin1String("subscribeUrl"), subscribeUrl},
        {QLatin1String("planName"), planName},
        {QLatin1String("used"), QJsonValue(used)},
        {QLatin1String("total"), QJsonValue(total)},
        {QLatin1String("expiredAt"), optionalToJson(expiredAt)},
        {QLatin1String("planId"), optionalToJson(planId)},
        {QLatin1String("planIdKnown"), planIdKnown},
    };
}

qint64 AirportSession::remaining() const {
    if (total <= 0 || used >= total) return 0;
    if (used <= 0) return total;
    return total - used;
}
