/*
 * Turns the panel's loosely typed JSON into plans, orders, user details and notices, and supplies
 * the conversions they share. Texts pass through textOf(), money through centsOrNull(), and ids,
 * times and other numbers through AirportSession::numOrNull(). An amount that cannot be read stays
 * empty rather than becoming zero, and the log records what was sent. Notice content is flattened
 * from HTML while it is read, whereas a plan keeps its content as sent.
 */
#include "app/panel/v2board_model.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

#include "app/diag/diag_log.h"
#include "app/l10n/app_loc.h"
#include "app/panel/airport_session.h"

namespace {

constexpr double kTwo63 = 9223372036854775808.0;  // exact as a double

// A whole double inside the qint64 range, as an integer.
std::optional<qint64> wholeInRange(double d) {
    // The upper bound is excluded and the lower one included: 2^63 is one past the largest qint64,
    // -2^63 is the smallest. Casting a double outside this range, or a NaN, would be undefined
    // behaviour.
    if (!std::isfinite(d) || d != std::trunc(d) || d >= kTwo63 || d < -kTwo63) return std::nullopt;
    return static_cast<qint64>(d);
}

// A decimal text read exactly ("1200", " -3 ", "1200.00", "1.5e3"): its value when it is whole
// and inside the qint64 range; none for anything else, hex and group separators included.
std::optional<qint64> wholeDecimal(const QString& text) {
    // Blanks are not matched, so the caller trims first. The exponent is held to six digits, which
    // keeps toInt() from failing and bounds the loop below even for "0e999999".
    static const QRegularExpression number(
        QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?(?:[eE]([+-]?[0-9]{1,6}))?$"));
    const QRegularExpressionMatch m = number.match(text);
    // The pattern lets both digit groups be empty, so "." or "e5" would match without a single
    // digit.
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty())) return std::nullopt;
    const QString digits = m.captured(2) + m.captured(3);
    // Where the decimal point falls in `digits` once the exponent has moved it.
    const qsizetype point = m.captured(2).size() + m.captured(4).toInt();
    // Every digit from the point on must be 0. "1200.00" has digits "120000" and point 4, so only
    // zeros follow; "1.5" has point 1 and stops at the 5. A negative point, as in "5e-3", starts
    // the check at the first digit.
    for (qsizetype i = std::max<qsizetype>(point, 0); i < digits.size(); ++i) {
        if (digits.at(i) != u'0') return std::nullopt;  // a fraction
    }
    const bool negative = m.captured(1) == QLatin1String("-");
    qint64 n = 0;  // accumulated negatively: the negative range is the larger one
    for (qsizetype i = 0; i < point; ++i) {
        // Positions past the written digits count as 0: "1.5e3" has digits "15" and point 4, which
        // reads 1, 5, 0, 0 and gives 1500.
        const int digit = i < digits.size() ? digits.at(i).unicode() - u'0' : 0;
        // Tests before multiplying, as signed overflow is undefined. With n at -922337203685477580
        // the digit 8 passes and gives exactly the minimum; for the digit 9 the limit becomes
        // -922337203685477579 and the text is refused.
        if (n < (std::numeric_limits<qint64>::min() + digit) / 10) return std::nullopt;
        n = n * 10 - digit;
    }
    if (negative) return n;
    // The minimum has no positive counterpart, so 9223372036854775808 is readable only with a
    // minus sign.
    if (n == std::numeric_limits<qint64>::min()) return std::nullopt;
    return -n;
}

// Uses the fewest digits that still read back as the same double, so 0.1 is shown as 0.1.
QString shortest(double d) {
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

void logUnreadable(const QString& fieldName, const QString& shown) {
    QString line = QStringLiteral("金额看不懂,当没读到");
    if (!fieldName.isEmpty()) line += QLatin1Char('(') + fieldName + QLatin1Char(')');
    DiagLog::add(line + QStringLiteral(": ") + shown);
}

// A numeric character reference's character, or nothing when the reference is to be removed.
QString referenced(const QString& digits, bool hex) {
    bool ok = false;
    const qulonglong code = digits.toULongLong(&ok, hex ? 16 : 10);
    // Also catches a decimal reference with hex letters, such as "&#1F;", and a number too long
    // for 64 bits. 0x10FFFF is the last Unicode code point.
    if (!ok || code > 0x10FFFF) return {};
    // Control characters are dropped, tab and carriage return included; only the line feed is
    // kept.
    if (code != 10 && code <= 31) return {};
    if (code >= 0xD800 && code <= 0xDFFF) return {};  // half a pair is no character
    const char32_t c = static_cast<char32_t>(code);
    return QString::fromUcs4(&c, 1);
}

}  // namespace

namespace v2board {

QString textOf(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const QCborValue c = QCborValue::fromJsonValue(value);
            if (c.isInteger()) return QString::number(c.toInteger());
            const double d = value.toDouble();
            // Whole doubles are printed as integers because the 'g' format may pick an exponent
            // form for them.
            if (auto whole = wholeInRange(d)) return QString::number(*whole);
            return shortest(d);
        }
        default:
            return QString();
    }
}

// Null and a missing member share one name, so a log line does not tell them apart.
QString typeName(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return QStringLiteral("boolean");
        case QJsonValue::Double:
            return QStringLiteral("number");
        case QJsonValue::String:
            return QStringLiteral("text");
        case QJsonValue::Array:
            return QStringLiteral("list");
        case QJsonValue::Object:
            return QStringLiteral("map");
    }
    return QStringLiteral("?");
}

// Null, missing and blank values give none without a log line, since nothing was sent. Whatever
// else cannot be read is logged with the field name; a boolean ends there too, through its text
// "true" or "false".
std::optional<qint64> centsOrNull(const QJsonValue& value, const QString& fieldName) {
    if (value.isNull() || value.isUndefined()) return std::nullopt;
    if (value.isDouble()) {
        const QCborValue c = QCborValue::fromJsonValue(value);
        if (c.isInteger()) return c.toInteger();
        // Nothing is rounded: 15.0 is 15 cents, but 15.5 is logged and dropped.
        if (auto whole = wholeInRange(value.toDouble())) return whole;
        logUnreadable(fieldName, shortest(value.toDouble()));
        return std::nullopt;
    }
    if (value.isArray() || value.isObject()) {
        // QJsonDocument is built from an array or an object, hence the two cases; the compact form
        // keeps the entry on one line.
        const QJsonDocument doc =
            value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
        logUnreadable(fieldName, QLatin1Char('"') +
                                     QString::fromUtf8(doc.toJson(QJsonDocument::Compact)) +
                                     QLatin1Char('"'));
        return std::nullopt;
    }
    const QString text = textOf(value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    // The text is already in cents, so "1200.00" means 1200 cents, not 1200 yuan.
    if (auto n = wholeDecimal(text)) return n;
    logUnreadable(fieldName, QLatin1Char('"') + text + QLatin1Char('"'));
    return std::nullopt;
}

// The sign goes after the currency mark: -1550 gives "¥-15.50".
QString yuanText(qint64 cents) {
    // Unsigned, so that the smallest qint64 has a magnitude too.
    const quint64 magnitude = cents < 0 ? 0 - static_cast<quint64>(cents) : quint64(cents);
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    const quint64 yuan = magnitude / 100;
    const quint64 rest = magnitude % 100;
    QString text = QStringLiteral("¥") + sign + QString::number(yuan);
    // Whole yuan get no decimals; otherwise the cents are padded to two digits, so 5 gives "¥0.05"
    // and not "¥0.5".
    if (rest != 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0'));
    return text;
}

// Works in passes whose order matters: tags that carry layout become characters, other tags go,
// then entities and numeric references are decoded, and the blanks are tidied last.
QString htmlToPlainText(const QString& html) {
    if (html.isEmpty()) return QString();
    using RE = QRegularExpression;
    const auto ci = RE::CaseInsensitiveOption;
    // Removes the contents together with the tags; the general tag pass would leave the code
    // behind as text. The back-reference makes a script end only at a script's closing tag.
    static const RE scripts(QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1\\s*>"),
                            ci | RE::DotMatchesEverythingOption);
    static const RE breaks(QStringLiteral("<br\\b[^>]*>"), ci);
    static const RE blockEnds(QStringLiteral("</(p|div|li|h[1-6]|tr)\\s*>"), ci);
    static const RE items(QStringLiteral("<li\\b[^>]*>"), ci);
    static const RE tags(QStringLiteral("<[^>]+>"));
    static const RE references(QStringLiteral("&#([xX]?)([0-9A-Fa-f]+);"));
    static const RE blanksBeforeBreak(QStringLiteral("[ \\t]+\\n"));
    static const RE manyBreaks(QStringLiteral("\\n{3,}"));

    QString text = html;
    text.replace(scripts, QString());
    text.replace(breaks, QStringLiteral("\n"));
    text.replace(blockEnds, QStringLiteral("\n"));
    text.replace(items, QStringLiteral("· "));
    // Has to follow the break and list passes, whose tags it would delete, and precede the
    // decoding, so that "&lt;b&gt;" survives as the visible text "<b>".
    text.replace(tags, QString());
    static const std::array<std::pair<const char*, const char*>, 9> entities = {{
        {"&nbsp;", " "},
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&apos;", "'"},
        {"&mdash;", "—"},
        {"&hellip;", "…"},
    }};
    for (const auto& [entity, character] : entities) {
        text.replace(QString::fromUtf8(entity), QString::fromUtf8(character));
    }
    QString decoded;
    qsizetype from = 0;
    // The result is built in a second string, so match positions in text stay valid. For "A&#66;C"
    // it copies "A", adds "B", moves from to 6, and the tail after the loop adds "C".
    for (auto it = references.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        decoded += QStringView(text).mid(from, m.capturedStart() - from);
        decoded += referenced(m.captured(2), !m.captured(1).isEmpty());
        from = m.capturedEnd();
    }
    decoded += QStringView(text).mid(from);
    // Blanks go first so that lines holding only spaces collapse too: "a\n \n \nb" becomes
    // "a\n\n\nb" and then "a\n\nb".
    decoded.replace(blanksBeforeBreak, QStringLiteral("\n"));
    decoded.replace(manyBreaks, QStringLiteral("\n\n"));
    return decoded.trimmed();
}

}  // namespace v2board

Plan Plan::fromJson(const QJsonObject& element) {
    Plan plan;
    plan.id = AirportSession::numOrNull(element.value(QLatin1String("id"))).value_or(0);
    const QJsonValue name = element.value(QLatin1String("name"));
    // Only a null or missing name gets the default; an empty text stays empty.
    plan.name =
        name.isNull() || name.isUndefined() ? QStringLiteral("套餐") : v2board::textOf(name);
    plan.content = v2board::textOf(element.value(QLatin1String("content")));
    plan.transferEnable =
        AirportSession::numOrNull(element.value(QLatin1String("transfer_enable")));
    // Walking the table rather than the reply gives prices their fixed order. A period with an
    // unreadable, zero or negative amount is left out, so price() returns none for it.
    for (const PlanPeriod& period : kPlanPeriods) {
        const QString key = QString::fromLatin1(period.key);
        auto cents = v2board::centsOrNull(element.value(key), key);
        if (cents && *cents > 0) plan.prices.append({key, *cents});
    }
    plan.resetTrafficMethod =
        AirportSession::numOrNull(element.value(QLatin1String("reset_traffic_method")));
    return plan;
}

std::optional<qint64> Plan::price(const QString& period) const {
    for (const auto& [key, cents] : prices) {
        if (key == period) return cents;
    }
    return std::nullopt;
}

// A missing number counts as monthly, while one that is present but not listed is unknown.
PlanReset Plan::reset() const {
    if (!resetTrafficMethod) return PlanReset::monthly;
    switch (*resetTrafficMethod) {
        case 0:
        case 1:
            return PlanReset::monthly;
        case 2:
            return PlanReset::never;
        case 3:
        case 4:
            return PlanReset::yearly;
        default:
            return PlanReset::unknown;
    }
}

Order Order::fromJson(const QJsonObject& element) {
    Order order;
    order.tradeNo = v2board::textOf(element.value(QLatin1String("trade_no")));
    const QJsonValue plan = element.value(QLatin1String("plan"));
    // A plan that is no object reads as an empty one, so the name falls back to the default.
    const QJsonObject planObject = plan.toObject();
    const QJsonValue planName = planObject.value(QLatin1String("name"));
    order.planName = planName.isNull() || planName.isUndefined() ? QStringLiteral("套餐")
                                                                 : v2board::textOf(planName);
    order.totalAmount = v2board::centsOrNull(element.value(QLatin1String("total_amount")),
                                             QStringLiteral("total_amount"));
    // An unreadable status becomes 0 and is therefore shown as pending.
    order.status = AirportSession::numOrNull(element.value(QLatin1String("status"))).value_or(0);
    order.period = v2board::textOf(element.value(QLatin1String("period")));
    order.createdAt = AirportSession::numOrNull(element.value(QLatin1String("created_at")));
    order.planId = AirportSession::numOrNull(element.value(QLatin1String("plan_id")));
    // The order's own plan_id takes precedence; the id in the nested plan is used only when that
    // gave nothing.
    if (!order.planId && plan.isObject()) {
        order.planId = AirportSession::numOrNull(planObject.value(QLatin1String("id")));
    }
    return order;
}

QString Order::statusText(const AppLoc& loc) const {
    switch (status) {
        case 0:
            return loc.orderStatusPending();
        case 1:
            return loc.orderStatusOpening();
        case 2:
            return loc.orderStatusCanceled();
        case 3:
            return loc.orderStatusDone();
        default:
            return loc.orderStatusUnknown();
    }
}

UserInfo UserInfo::fromJson(const QJsonObject& data) {
    UserInfo info;
    info.email = v2board::textOf(data.value(QLatin1String("email")));
    info.balance =
        v2board::centsOrNull(data.value(QLatin1String("balance")), QStringLiteral("balance"));
    info.planId = AirportSession::numOrNull(data.value(QLatin1String("plan_id")));
    return info;
}

// Only the content is flattened from HTML; the title is just trimmed, so markup in it would stay.
Notice Notice::fromJson(const QJsonObject& element) {
    Notice notice;
    notice.title = v2board::textOf(element.value(QLatin1String("title"))).trimmed();
    notice.content =
        v2board::htmlToPlainText(v2board::textOf(element.value(QLatin1String("content"))));
    return notice;
}
