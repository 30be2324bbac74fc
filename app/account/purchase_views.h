#pragma once

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

#include "app/l10n/loc_text.h"
#include "app/panel/v2board_model.h"
#include "app/ui/glass_route.h"

// The sheets and dialogs of buying a plan. Each builder makes the surface for a route the flow
// opened; the route ends with the user's answer.
namespace purchase_views {

// (usable, text for the user) of a coupon code.
using CouponCheck = std::function<QCoro::Task<std::pair<bool, QString>>(QString code)>;

// Confirmation sheet: the plan and period with the price, a coupon field with its check, cancel
// and pay. Pay closes the route with the coupon text (trimmed, possibly empty); cancel removes it.
QWidget* confirmSheet(glass::DialogRoute& route, const Plan& plan, const QString& period,
                      CouponCheck check);
// Payment-method sheet: one row per method ("paymentMethod:" + id); a tried method is greyed with
// its failure note. A tap closes the route with the method's id.
QWidget* paymentSheet(glass::DialogRoute& route, const LocText& title,
                      const QList<QJsonObject>& methods, const QSet<QString>& tried);
// Closes with true (cancel the old order and order again) or false (go and pay the old one).
QWidget* pendingDialog(glass::DialogRoute& route);
QWidget* paidDialog(glass::DialogRoute& route);
// The payment page's address to copy, when the browser could not be started (`failed`) or the
// system only said it asked one to open it.
QWidget* payPageDialog(glass::DialogRoute& route, const QString& url, bool failed);
// Closes with true when the renewal is confirmed.
QWidget* renewDialog(glass::DialogRoute& route, const Plan& plan, const QString& period);

// "Plan  ·  Monthly" in at most two lines, the period's price at its end.
QWidget* summaryRow(const Plan& plan, const QString& period);
// A method's "id" as text, empty when absent.
QString methodId(const QJsonObject& method);

}  // namespace purchase_views
