#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <functional>

#include "app/account/toast_fn.h"
#include "app/panel/v2board_model.h"

class QWidget;

// Renewing buys the account's current plan again: find it among the panel's plans, pick a period
// (last time's first), confirm, then the purchase flow. A plan that cannot be renewed sends the
// user to the plans tab.
namespace renew_flow {

inline constexpr int64_t kOffShelfWaitMs = 900;

QCoro::Task<> runRenew(QWidget* context, std::function<void()> onOpenPlans, qint64 planId,
                       ToastFn toast);
QCoro::Task<bool> confirmRenew(QWidget* context, Plan plan, QString period);

}  // namespace renew_flow
