/*
 * Decides whether a plan's state calls for a dialog, words it and waits for the answer. Each of
 * the two coroutine entry points takes its own flag, then awaits a Locked twin that fills an
 * AlertContent, lets plan_alert_views::build draw it on a route and calls onRenew only if the
 * route closed with true. The warning is also held back by a key in Store that stands for the
 * status and today's date; the explanation of a refused connection has no such limit.
 */
#include "app/account/plan_alert_dialog.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include "app/account/plan_alert_views.h"
#include "app/account/plan_format.h"
#include "app/async/clock.h"
#include "app/diag/diag_log.h"
#include "app/l10n/loc.h"
#include "app/prefs/store.h"
#include "app/ui/glass_route.h"

namespace {

// Clears a guard flag however the run ends.
class Lowered {
  public:
    // Used as a local of a coroutine, it lives in the coroutine's frame: the flag stays up across
    // each co_await and drops on a co_return or an exception alike.
    explicit Lowered(bool& flag) : m_flag(flag) { m_flag = true; }
    ~Lowered() { m_flag = false; }
    // A copy would lower the flag when it is destroyed, while the first run is still going on.
    Lowered(const Lowered&) = delete;
    Lowered& operator=(const Lowered&) = delete;

  private:
    bool& m_flag;
};

// A total of zero or less gives an empty string, for which the view adds no usage line.
QString usageLine(const PlanStatus& status) {
    if (status.total <= 0) return {};
    return loc::L().planAlertUsage(plan_format::formatPlanGb(status.used),
                                   plan_format::formatPlanGb(status.total));
}

// The check and the mark both take their key from here, so they compare like with like.
QString todayKey(const PlanStatus& status) {
    return status.dayKey(appClock().now().date());
}

}  // namespace

QCoro::Task<bool> PlanAlertDialog::maybeShow(QWidget* context, std::function<void()> onRenew,
                                             PlanStatus status) {
    // Nothing suspends between this test and the guard below, so a second call on the same thread
    // cannot slip in between.
    if (status.alert == PlanAlert::none || showing) co_return false;
    Lowered guard(showing);
    // Awaited here, not handed on as a task, so that the guard lives until the dialog has closed.
    co_return co_await maybeShowLocked(context, std::move(onRenew), status);
}

QCoro::Task<bool> PlanAlertDialog::maybeShowLocked(QWidget* context, std::function<void()> onRenew,
                                                   PlanStatus status) {
    // The widget may be destroyed while the dialog is awaited; the pointer then turns null and
    // onRenew is not called.
    QPointer<QWidget> screen(context);
    const QString name = planAlertName(status.alert);
    if (alreadyShownToday(status)) {
        DiagLog::add(QStringLiteral("套餐提醒: ") + name +
                     QStringLiteral(" 今天已经提醒过,不重复弹"));
        co_return false;
    }
    // Tested before the mark, so that a call without a screen does not use up today's warning.
    if (!screen) co_return false;
    // Written before the dialog: one closed by leaving the screen still counts as shown.
    markShownToday(status);
    QString line = QStringLiteral("套餐提醒: 弹窗 ") + name;
    if (!status.clockTrusted) line += QStringLiteral("(时钟未确认)");
    line += QStringLiteral("(已用 ") + plan_format::formatPlanGb(status.used) + QLatin1Char('/') +
            plan_format::formatPlanGb(status.total);
    if (status.clockTrusted && status.daysLeft) {
        line += QStringLiteral(",剩 ") + QString::number(*status.daysLeft) + QStringLiteral(" 天");
    }
    DiagLog::add(line + QLatin1Char(')'));

    const plan_alert_views::AlertContent look = warningContent(status, bool(onRenew));
    // The content is captured by value, so the builder does not depend on this function's locals.
    auto builder = [look](glass::DialogRoute& route) {
        return plan_alert_views::build(route, look);
    };
    // The last argument is false for a blocking alert, which then has to be answered by a button.
    const std::optional<QVariant> answer =
        co_await glass::showGlassDialog(context, builder, !blocking(status));
    // The answer is empty when the route closed without a value. An empty onRenew must not be
    // called, as std::function would throw. `showing` is still set while onRenew runs, so a
    // maybeShow started from it returns false.
    if (screen && answer && answer->toBool() && onRenew) onRenew();
    co_return true;
}

QCoro::Task<> PlanAlertDialog::showBlocked(QWidget* context, std::function<void()> onRenew,
                                           PlanStatus status) {
    // This flag is separate from `showing`, so a refused connection is explained even while a
    // warning is open.
    if (blockedShowing) co_return;
    Lowered guard(blockedShowing);
    co_await showBlockedLocked(context, std::move(onRenew), status);
}

QCoro::Task<> PlanAlertDialog::showBlockedLocked(QWidget* context, std::function<void()> onRenew,
                                                 PlanStatus status) {
    QPointer<QWidget> screen(context);
    DiagLog::add(QStringLiteral("套餐提醒: 连接被拦,弹说明框 ") + planAlertName(status.alert));
    const plan_alert_views::AlertContent look = blockedContent(status, bool(onRenew));
    auto builder = [look](glass::DialogRoute& route) {
        return plan_alert_views::build(route, look);
    };
    const std::optional<QVariant> answer = co_await glass::showGlassDialog(context, builder, false);
    if (screen && answer && answer->toBool() && onRenew) onRenew();
}

plan_alert_views::AlertContent PlanAlertDialog::warningContent(const PlanStatus& status,
                                                               bool renew) {
    plan_alert_views::AlertContent look;
    look.objectName = QStringLiteral("planAlertDialog");
    look.title = title(status);
    look.body = body(status);
    look.usage = usageLine(status);
    // An alert about the expiry itself shows its date even with an unconfirmed clock; a trafficLow
    // alert shows one only when the clock is trusted.
    const bool dated = status.clockTrusted || status.alert == PlanAlert::expired ||
                       status.alert == PlanAlert::expiringSoon;
    if (status.expiredAt && *status.expiredAt > 0 && dated) {
        look.expiry = loc::L().planAlertExpireAt(date(*status.expiredAt));
    }
    look.closeLabel = loc::L().planAlertNotToday();
    look.renew = renew;
    return look;
}

// Leaves `expiry` empty, so this dialog has no date line even for an expired plan.
plan_alert_views::AlertContent PlanAlertDialog::blockedContent(const PlanStatus& status,
                                                               bool renew) {
    const AppLoc& l = loc::L();
    // Every verdict but an expiry is explained as used-up data.
    const bool expired = status.alert == PlanAlert::expired;
    plan_alert_views::AlertContent look;
    look.objectName = QStringLiteral("planBlockedDialog");
    look.title = expired ? l.planAlertTitleExpired() : l.planAlertTitleExhausted();
    look.body = expired ? l.planBlockExpired() : l.planBlockExhausted();
    look.usage = usageLine(status);
    look.closeLabel = l.confirm();
    look.renew = renew;
    return look;
}

bool PlanAlertDialog::alreadyShownToday(const PlanStatus& status) {
    return Store::getString(QLatin1String(kShownKey)) == todayKey(status);
}

// One stored string is overwritten each time, so old keys do not pile up.
void PlanAlertDialog::markShownToday(const PlanStatus& status) {
    Store::setString(QLatin1String(kShownKey), todayKey(status));
}

// Used-up data does not depend on the clock, so it blocks either way. An expiry blocks only with a
// trusted clock, since a wrong device time could make a valid plan look expired.
bool PlanAlertDialog::blocking(const PlanStatus& status) {
    return status.alert == PlanAlert::trafficExhausted ||
           (status.alert == PlanAlert::expired && status.clockTrusted);
}

QString PlanAlertDialog::title(const PlanStatus& status) {
    const AppLoc& l = loc::L();
    switch (status.alert) {
        case PlanAlert::trafficExhausted:
            return l.planAlertTitleExhausted();
        case PlanAlert::expired:
            return status.clockTrusted ? l.planAlertTitleExpired() : l.planAlertTitleMaybeExpired();
        case PlanAlert::trafficLow:
            return l.planAlertTitleTrafficLow();
        case PlanAlert::expiringSoon:
            return status.clockTrusted ? l.planAlertTitleExpiring()
                                       : l.planAlertTitleMaybeExpiring();
        // Listed in place of a default, so that compilers can warn here when a new alert kind is
        // added.
        case PlanAlert::none:
            break;
    }
    return {};
}

QString PlanAlertDialog::body(const PlanStatus& status) {
    const AppLoc& l = loc::L();
    switch (status.alert) {
        case PlanAlert::trafficExhausted:
            return l.planAlertBodyExhausted();
        case PlanAlert::expired:
            return status.clockTrusted ? l.planAlertBodyExpired() : l.planAlertBodyMaybeExpired();
        case PlanAlert::trafficLow:
            // An unknown remainder is worded as 0.
            return l.planAlertBodyTrafficLow(
                plan_format::formatPlanGb(status.remaining().value_or(0)));
        case PlanAlert::expiringSoon:
            if (!status.clockTrusted) return l.planAlertBodyMaybeExpiring();
            // With 3 days left the text names the 3; with 0, or no count at all, it falls through
            // to the wording for today.
            if (status.daysLeft && *status.daysLeft > 0)
                return l.planAlertBodyExpiring(*status.daysLeft);
            return l.planAlertBodyExpiringToday();
        case PlanAlert::none:
            break;
    }
    return {};
}

// The day depends on the device's time zone: 1740787200 is midnight UTC on 1 March 2025, so it
// gives "2025-03-01" in UTC but "2025-02-28" anywhere west of it. Month and day are padded to two
// digits.
QString PlanAlertDialog::date(qint64 seconds) {
    const QDate d = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}
