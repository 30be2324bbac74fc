#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <optional>

// The account's subscription snapshot from the panel's "/api/v1/user/getSubscribe" reply,
// kept in the preference "airport_session" and restored at start.
struct AirportSession {
    QString token;         // carried through the stored form; empty when built from a reply
    QString subscribeUrl;  // trimmed; empty when unknown
    QString planName;      // empty when unknown
    qint64 used = 0;       // bytes used in the period: upload plus download
    qint64 total = 0;      // bytes allowed; 0 = unknown or unlimited
    std::optional<qint64> expiredAt;  // Unix seconds; none, 0 or negative = never / unknown
    std::optional<qint64> planId;     // 1 also stands for a plan whose id the reply did not give
    bool planIdKnown = false;         // the reply carried the key "plan_id" at all

    // The session in the whole decoded reply (the object whose "data" holds the account), or
    // none when it holds nothing usable. The two "keep" values are the previous session's, used
    // where the reply lacks them.
    static std::optional<AirportSession> fromSubscribeApi(
        const QJsonObject& reply, std::optional<QString> keepPlanName = std::nullopt,
        std::optional<QString> keepSubscribeUrl = std::nullopt);

    // The stored form: "token", "subscribeUrl", "planName", "used", "total", "expiredAt",
    // "planId", "planIdKnown".
    static AirportSession fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // total - used, clamped to 0..total (0 when total is 0 or less).
    qint64 remaining() const;

    // The reader of every numeric field of a panel reply: none stays none, a number becomes its
    // integer part, a text is trimmed and read as a decimal integer. Never undefined: NaN gives
    // none, numbers and digit texts beyond 64 bits saturate at the qint64 limits.
    static std::optional<qint64> numOrNull(const QJsonValue& value);

    bool operator==(const AirportSession&) const = default;
};
