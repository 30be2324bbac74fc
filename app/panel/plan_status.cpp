/*
 * Turns expiry, traffic and clock skew into one alert for the account's plan, along with the
 * figures behind it. PlanStatus::of clamps its inputs, works out four facts, and lets one of two
 * priority orders pick the alert, depending on whether the clock is trusted. A separate function
 * judges from a session whether the account has a plan at all.
 */
#include "app/panel/plan_status.h"

#include <limits>

namespace {

constexpr qint64 kI64Max = std::numeric_limits<qint64>::max();
constexpr qint64 kI64Min = std::numeric_limits<qint64>::min();
constexpr qint64 kMsPerDay = 24 * 60 * 60 * 1000;

// Saturating arithmetic: panel values and skews are untrusted, overflow must not happen.
qint64 saturatingSub(qint64 a, qint64 b) {
    // The bound is checked before subtracting because signed overflow is undefined. With these
    // signs of b, neither bound can overflow itself.
    if (b < 0 && a > kI64Max + b) return kI64Max;
    if (b > 0 && a < kI64Min + b) return kI64Min;
    return a - b;
}

qint64 secondsToMs(qint64 s) {
    if (s > kI64Max / 1000) return kI64Max;
    if (s < kI64Min / 1000) return kI64Min;
    return s * 1000;
}

qint64 clampedRemaining(qint64 total, qint64 used) {
    if (total <= 0 || used >= total) return 0;
    if (used <= 0) return total;
    return total - used;
}

// With a trusted clock an expiry beats everything and an imminent one beats low traffic.
PlanAlert trustedVerdict(bool expired, bool exhausted, bool soon, bool low) {
    if (expired) return PlanAlert::expired;
    if (exhausted) return PlanAlert::trafficExhausted;
    if (soon) return PlanAlert::expiringSoon;
    if (low) return PlanAlert::trafficLow;
    return PlanAlert::none;
}

// With an untrusted clock the traffic facts, which need no clock, come first.
PlanAlert untrustedVerdict(bool expired, bool exhausted, bool soon, bool low) {
    if (exhausted) return PlanAlert::trafficExhausted;
    if (low) return PlanAlert::trafficLow;
    if (expired) return PlanAlert::expired;
    if (soon) return PlanAlert::expiringSoon;
    return PlanAlert::none;
}

}  // namespace

QString planAlertName(PlanAlert alert) {
    switch (alert) {
        case PlanAlert::none:
            return QStringLiteral("none");
        case PlanAlert::trafficExhausted:
            return QStringLiteral("trafficExhausted");
        case PlanAlert::expired:
            return QStringLiteral("expired");
        case PlanAlert::trafficLow:
            return QStringLiteral("trafficLow");
        case PlanAlert::expiringSoon:
            return QStringLiteral("expiringSoon");
    }
    return QString::number(static_cast<int>(alert));  // only reachable through a bad cast
}

PlanStatus PlanStatus::of(std::optional<qint64> clockSkew, bool skewTrusted,
                          std::optional<qint64> expiredAt, qint64 total, qint64 used,
                          const QDateTime& now) {
    used = qMax<qint64>(used, 0);
    total = qMax<qint64>(total, 0);

    qint64 nowMs = now.toMSecsSinceEpoch();
    // A positive skew moves the time back: 120 makes it two minutes earlier. Without trust the
    // skew is ignored and the given time stands.
    if (skewTrusted && clockSkew) nowMs = saturatingSub(nowMs, secondsToMs(*clockSkew));

    bool expired = false;
    std::optional<qint64> days;
    // No expiry, 0 or a negative one leaves the plan neither expired nor expiring soon.
    if (expiredAt && *expiredAt >= 1) {
        const qint64 expiryMs = secondsToMs(*expiredAt);
        // Over from its expiry moment on, as the plan pill reads it.
        expired = expiryMs <= nowMs;
        // 3 days 23 hours left gives 3 and still counts as soon, exactly 4 days does not. Half a
        // day past expiry gives 0, so soon is true too, and both verdicts must test expired first.
        days = saturatingSub(expiryMs, nowMs) / kMsPerDay;  // C++ division truncates toward zero
    }

    bool exhausted = false;
    bool low = false;
    if (total >= 1) {
        exhausted = used >= total;
        // With a total of 100, low starts at 90 used. An exhausted plan is never also low.
        low = !exhausted && static_cast<double>(total - used) <= 0.1 * static_cast<double>(total);
    }
    const bool soon = days && *days >= 0 && *days <= 3;

    const PlanAlert alert = skewTrusted ? trustedVerdict(expired, exhausted, soon, low)
                                        : untrustedVerdict(expired, exhausted, soon, low);

    PlanStatus s;
    s.alert = alert;
    s.used = used;
    s.total = total;
    s.expiredAt = expiredAt;
    // An untrusted clock hides the day count, though it may still have led to the alert above.
    s.daysLeft = skewTrusted ? days : std::nullopt;
    s.clockTrusted = skewTrusted;
    return s;
}

std::optional<qint64> PlanStatus::remaining() const {
    // A total of 0 gives none rather than 0, which would read as used up.
    if (total < 1) return std::nullopt;
    return clampedRemaining(total, used);
}

QString PlanStatus::dayKey(const QDate& localDate) const {
    return planAlertName(alert) + u'@' + QString::number(localDate.year()) + u'-' +
           QString::number(localDate.month()) + u'-' + QString::number(localDate.day());
}

namespace plan_status {

PlanOwnership planOwnershipOf(const AirportSession& session) {
    // Having no plan needs proof: the reply carried "plan_id", yet there is no positive id, expiry
    // or traffic. A null id with a total of 100 stays unknown.
    if (session.planId && *session.planId >= 1) return PlanOwnership::has;
    if (!session.planIdKnown) return PlanOwnership::unknown;
    const bool noExpiry = !session.expiredAt || *session.expiredAt < 1;
    return noExpiry && session.total < 1 ? PlanOwnership::none : PlanOwnership::unknown;
}

}  // namespace plan_status
