#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

class AppLoc;

// One billing period: the panel's price field (also the order's period) and its built-in label,
// which only the coupon message uses; screens show their own localised names.
struct PlanPeriod {
    const char* key;
    const char* label;
};

// Every period, in the order screens show them.
inline constexpr std::array<PlanPeriod, 7> kPlanPeriods = {{
    {"month_price", "月付"},
    {"quarter_price", "季付"},
    {"half_year_price", "半年付"},
    {"year_price", "年付"},
    {"two_year_price", "两年付"},
    {"three_year_price", "三年付"},
    {"onetime_price", "一次性"},
}};

// Money is whole cents (1/100 yuan) in a signed 64-bit integer.
namespace v2board {

// A panel amount in cents: integers as they are, whole numbers and numeric texts read exactly;
// fractions, other texts and anything outside the 64-bit range are unreadable (logged, none).
std::optional<qint64> centsOrNull(const QJsonValue& value, const QString& fieldName = {});
// "¥15", "¥15.50", "¥0.05".
QString yuanText(qint64 cents);
// The plain text of a panel's HTML snippet: line breaks for block ends, "· " for list items,
// common entities and numeric references decoded, blank runs around breaks tidied.
QString htmlToPlainText(const QString& html);
// A reply value as text: numbers in decimal, booleans as "true"/"false", nothing else ("" for
// null, lists and objects).
QString textOf(const QJsonValue& value);
// The name of a value's JSON type, for log lines.
QString typeName(const QJsonValue& value);

}  // namespace v2board

// How a plan's traffic comes back: the plans page reads it from `Plan::resetTrafficMethod`.
enum class PlanReset { monthly, yearly, never, unknown };

struct Plan {
    qint64 id = 0;
    QString name;
    QString content;                           // HTML, Markdown or plain, as the panel keeps it
    std::optional<qint64> transferEnable;      // GB, as the panel sends it
    QList<QPair<QString, qint64>> prices;      // period key -> cents above 0, in period order
    std::optional<qint64> resetTrafficMethod;  // the panel's number

    static Plan fromJson(const QJsonObject& element);
    std::optional<qint64> price(const QString& period) const;
    PlanReset reset() const;
};

struct Order {
    QString tradeNo;
    QString planName;
    std::optional<qint64> totalAmount;  // cents
    qint64 status = 0;                  // 0 pending, 1 activating, 2 cancelled, 3 completed
    QString period;
    std::optional<qint64> createdAt;  // Unix seconds
    std::optional<qint64> planId;

    static Order fromJson(const QJsonObject& element);
    QString statusText(const AppLoc& loc) const;
};

struct UserInfo {
    QString email;
    std::optional<qint64> balance;  // cents
    std::optional<qint64> planId;

    static UserInfo fromJson(const QJsonObject& data);
};

struct Notice {
    QString title;
    QString content;  // plain text

    static Notice fromJson(const QJsonObject& element);
};
