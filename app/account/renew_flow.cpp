/*
 * Takes a plan id through to a purchase, one awaited step after another: fetch the plans, look up
 * the last period, choose a period, confirm, buy. A failed fetch ends with a toast, and backing
 * out of the picker or the confirmation ends silently. An id of zero or less opens the plans at
 * once, and a plan that is missing or has no prices does so after a toast and a short wait.
 */
#include "app/account/renew_flow.h"

#include <QPointer>
#include <QWidget>

#include "app/account/plan_period_picker.h"
#include "app/account/purchase_flow.h"
#include "app/account/purchase_views.h"
#include "app/async/async.h"
#include "app/l10n/loc.h"
#include "app/panel/v2board.h"
#include "app/ui/glass_route.h"

namespace renew_flow {

QCoro::Task<> runRenew(QWidget* context, std::function<void()> onOpenPlans, qint64 planId,
                       ToastFn toast) {
    // The widget can be deleted during any wait, so screen is tested after a co_await before
    // context or a callback is used again.
    QPointer<QWidget> screen(context);
    if (planId <= 0) {
        if (onOpenPlans) onOpenPlans();
        co_return;
    }
    const PanelList<Plan> plans = co_await V2Board::fetchPlansOrNull();
    if (!screen) co_return;
    if (!plans.isLoaded()) {
        if (toast) toast(loc::L().mePlanFetchFailed(), true, false);
        co_return;
    }
    std::optional<Plan> plan;
    for (const Plan& p : plans.items) {
        if (p.id == planId) plan = p;  // the last one when the panel lists it twice
    }
    QString lastPeriod;
    if (plan) {
        lastPeriod = co_await V2Board::lastPeriodOfPlan(planId);
        if (!screen) co_return;
    }
    if (plan && !plan->prices.isEmpty()) {
        QString period;
        if (plan->prices.size() == 1) {
            // A single price leaves nothing to pick, so the picker is skipped.
            period = plan->prices.first().first;
        } else {
            const std::optional<QString> title = loc::L().meRenewPlanTitle(plan->name);
            const std::optional<QString> subtitle = loc::L().meRenewPickPeriod();
            auto picker = plan_period_picker::showPlanPeriodPicker(context, *plan, title, subtitle,
                                                                   lastPeriod);
            const std::optional<QString> picked = co_await std::move(picker);
            if (!screen || !picked) co_return;
            period = *picked;
        }
        const bool confirmed = co_await confirmRenew(context, *plan, period);
        if (confirmed && screen) co_await PurchaseFlow::buy(context, period, *plan, toast);
        co_return;
    }
    if (toast) toast(loc::L().mePlanOffShelf(), true, false);
    co_await delay(kOffShelfWaitMs);
    // onOpenPlans may be empty, and the screen may have closed during the wait.
    if (screen && onOpenPlans) onOpenPlans();
}

QCoro::Task<bool> confirmRenew(QWidget* context, Plan plan, QString period) {
    auto builder = [plan, period](glass::DialogRoute& route) {
        return purchase_views::renewDialog(route, plan, period);
    };
    const std::optional<QVariant> value = co_await glass::showGlassDialog(context, builder);
    // No answer, an invalid value and false all count as not confirmed.
    co_return value && value->isValid() && value->toBool();
}

}  // namespace renew_flow
