#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>

#include "app/account/plan_alert_views.h"
#include "app/panel/plan_status.h"

class QWidget;

// The two dialogs that explain the plan's state: the warning the home screen's plan check shows
// at most once a day per kind of alert, and the explanation of a refused connection. Either can
// offer a renew button that calls back into the caller.
class PlanAlertDialog {
  public:
    static constexpr const char* kShownKey = "plan_alert_shown";

    // True when the warning was shown; delivered once it closed.
    static QCoro::Task<bool> maybeShow(QWidget* context, std::function<void()> onRenew,
                                       PlanStatus status);
    // Completes once the explanation closed.
    static QCoro::Task<> showBlocked(QWidget* context, std::function<void()> onRenew,
                                     PlanStatus status);

    static bool alreadyShownToday(const PlanStatus& status);
    static void markShownToday(const PlanStatus& status);
    static QString title(const PlanStatus& status);
    static QString body(const PlanStatus& status);
    // The local calendar date, "2025-03-01".
    static QString date(qint64 seconds);
    // Whether the warning must be answered by a button.
    static bool blocking(const PlanStatus& status);
    // What the warning and the explanation show; `renew` adds the renew action.
    static plan_alert_views::AlertContent warningContent(const PlanStatus& status, bool renew);
    static plan_alert_views::AlertContent blockedContent(const PlanStatus& status, bool renew);

    // A warning run is in progress; an explanation is on screen. A call that finds its flag set
    // returns at once.
    static inline bool showing = false;
    static inline bool blockedShowing = false;

  private:
    static QCoro::Task<bool> maybeShowLocked(QWidget* context, std::function<void()> onRenew,
                                             PlanStatus status);
    static QCoro::Task<> showBlockedLocked(QWidget* context, std::function<void()> onRenew,
                                           PlanStatus status);
};
