#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "app/panel/airport_session.h"

// The plan verdict. The order is relied upon: the alert dialog switches on the
// index and day keys use the member name.
enum class PlanAlert { none, trafficExhausted, expired, trafficLow, expiringSoon };

// The member name, as it appears in log lines and day keys ("trafficLow").
QString planAlertName(PlanAlert alert);

// Whether a session surely has a plan, surely has none, or cannot tell.
enum class PlanOwnership { has, none, unknown };

struct PlanStatus {
    PlanAlert alert = PlanAlert::none;
    qint64 used = 0;                  // never negative
    qint64 total = 0;                 // never negative; 0 = unknown or unlimited
    std::optional<qint64> expiredAt;  // Unix seconds, as given
    // Whole days from the corrected now to the expiry, truncated toward zero (0 during the last
    // day and the first day after expiry); none with an untrusted clock or without an expiry.
    std::optional<qint64> daysLeft;
    bool clockTrusted = false;

    // The verdict for a session's `expiredAt`, `total` and `used`. `clockSkew` is the last
    // measured skew (local minus true time, whole seconds; none = never measured), applied only
    // when `skewTrusted`; `now` is the local wall clock.
    static PlanStatus of(std::optional<qint64> clockSkew, bool skewTrusted,
                         std::optional<qint64> expiredAt, qint64 total, qint64 used,
                         const QDateTime& now);

    // Bytes left clamped to 0..total; none when total is below 1.
    std::optional<qint64> remaining() const;

    // The alert's name, "@" and the date as year-month-day without zero padding
    // ("trafficLow@2025-1-9"): the alert dialog shows each alert at most once a day.
    QString dayKey(const QDate& localDate) const;

    bool operator==(const PlanStatus&) const = default;
};

namespace plan_status {

PlanOwnership planOwnershipOf(const AirportSession& session);

}  // namespace plan_status
