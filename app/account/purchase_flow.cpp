#include "app/account/purchase_flow.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <algorithm>

#include "app/account/purchase_views.h"
#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/host/url_launcher.h"
#include "app/l10n/loc.h"
#include "app/panel/v2board.h"
#include "app/services/subscription_refresh.h"
#include "app/ui/glass.h"
#include "app/ui/glass_sheet.h"

namespace {

void info(const ToastFn& toast, const LocText& text) {
    if (toast) toast(text, false, false);
}
void error(const ToastFn& toast, const LocText& text) {
    if (toast) toast(text, true, false);
}
void success(const ToastFn& toast, const LocText& text) {
    if (toast) toast(text, false, true);
}

// The traffic is usable and the plan has not run out.
bool sessionUsable(const AirportSession& s) {
    const bool traffic = s.total <= 0 || s.used < s.total;
    const bool time = !s.expiredAt || *s.expiredAt < 1 ||
                      *s.expiredAt * 1000 > appClock().now().toMSecsSinceEpoch();
    return traffic && time;
}

// Behind the busy dialog: it says the old order is gone only once the panel confirmed that.
QCoro::Task<std::pair<std::optional<QString>, QString>> reorder(QWidget* context, qint64 planId,
                                                                QString period, QString coupon) {
    std::shared_ptr<glass::DialogRoute> route =
        glass::pushBusyDialog(context, loc::L().shopReordering(), LocText());
    std::pair<std::optional<QString>, QString> answer;
    std::exception_ptr failure;
    try {
        auto cancelling = PurchaseFlow::cancelBlockingOrder();
        const bool cancelled = co_await std::move(cancelling);
        if (cancelled) glass::setBusyMessage(*route, loc::L().shopReorderingSub());
        auto ordering = V2Board::createOrder(planId, period, coupon);
        answer = co_await std::move(ordering);
    } catch (...) {
        failure = std::current_exception();
    }
    if (route->isActive()) route->remove();
    if (failure) std::rethrow_exception(failure);
    co_return answer;
}

}  // namespace

QCoro::Task<> PurchaseFlow::buy(QWidget* context, QString period, Plan plan, ToastFn toast) {
    QPointer<QWidget> screen(context);
    const std::optional<QString> coupon = co_await confirmOrder(context, plan, period);
    if (!screen || !coupon) co_return;
    info(toast, loc::L().shopPlacingOrder());
    auto [tradeNo, message] = co_await V2Board::createOrder(plan.id, period, *coupon);
    if (!screen) co_return;
    if ((!tradeNo || tradeNo->isEmpty()) && isPendingConflict(message)) {
        const std::optional<bool> choice = co_await askCancelPending(context);
        if (!screen) co_return;
        if (!choice) {
            info(toast, loc::L().shopKeptOldOrder());
            co_return;
        }
        if (!*choice) {
            co_await resumePendingPayment(context, toast);
            co_return;
        }
        auto busy = reorder(context, plan.id, period, *coupon);
        const auto again = co_await std::move(busy);
        if (!screen) co_return;
        tradeNo = again.first;
        message = again.second;
    }
    if (tradeNo && !tradeNo->isEmpty()) {
        pendingTradeNo = *tradeNo;
        co_await payOrder(context, toast, *tradeNo);
        co_return;
    }
    error(toast, message.isEmpty() ? loc::L().shopCreateOrderFailed() : message);
}

bool PurchaseFlow::isPendingConflict(const QString& message) {
    return message.contains(QStringLiteral("未付")) || message.contains(QStringLiteral("未支付")) ||
           message.contains(QStringLiteral("开通中"));
}

QCoro::Task<> PurchaseFlow::resumePendingPayment(QWidget* context, ToastFn toast) {
    QPointer<QWidget> screen(context);
    QString tradeNo = pendingTradeNo.value_or(QString());
    if (tradeNo.isEmpty()) {
        auto busy = glass::runWithBusy(context, loc::L().shopFindingOrder(),
                                       V2Board::pendingOrders(), loc::L().shopFindingOrderSub());
        const PanelList<Order> pending = co_await std::move(busy);
        if (!screen) co_return;
        // A list that did not load finds nothing, as an empty one does.
        if (pending.isLoaded() && !pending.items.isEmpty()) {
            QList<Order> orders = pending.items;
            std::stable_sort(orders.begin(), orders.end(), [](const Order& a, const Order& b) {
                return a.createdAt.value_or(0) > b.createdAt.value_or(0);
            });
            tradeNo = orders.first().tradeNo;
        }
    }
    if (!tradeNo.isEmpty()) {
        DiagLog::add(QStringLiteral("未付订单: 用户选择去付 ") + tradeNo);
        co_await payOrder(context, toast, tradeNo);
        co_return;
    }
    DiagLog::add(QStringLiteral("未付订单: 用户选了去付,但没找到单号"));
    error(toast, loc::L().shopPendingOrderNotFound());
}

QCoro::Task<bool> PurchaseFlow::cancelBlockingOrder() {
    const QString named = pendingTradeNo.value_or(QString());
    bool cancelled = false;
    if (!named.isEmpty()) {
        DiagLog::add(QStringLiteral("取消订单: 直接点名 ") + named +
                     QStringLiteral("(跳过拉全部订单)"));
        cancelled = co_await V2Board::cancelOrder(named);
        if (!cancelled) {
            DiagLog::add(QStringLiteral("取消订单: 点名没成功,改为翻全部订单历史(会慢)"));
            cancelled = co_await cancelPendingOrders() > 0;
        }
    } else {
        cancelled = co_await cancelPendingOrders() > 0;
    }
    pendingTradeNo.reset();
    co_return cancelled;
}

QCoro::Task<int> PurchaseFlow::cancelPendingOrders() {
    try {
        PanelList<Order> pending = co_await V2Board::pendingOrders();
        if (!pending.isLoaded()) co_return 0;
        int confirmed = 0;
        for (const Order& order : pending.items) {
            if (co_await V2Board::cancelOrder(order.tradeNo)) ++confirmed;
        }
        co_return confirmed;
    } catch (...) {
        co_return 0;
    }
}

QCoro::Task<> PurchaseFlow::payOrder(QWidget* context, ToastFn toast, QString tradeNo) {
    QPointer<QWidget> screen(context);
    const AppLoc& l = loc::L();
    // The status check runs while the methods are fetched.
    auto statusTask = withTimeout(V2Board::orderStatus(tradeNo), kStatusWaitMs);
    const QList<QJsonObject> methods = co_await V2Board::paymentMethods();
    const std::optional<std::optional<qint64>> checked = co_await std::move(statusTask);
    if (!screen) co_return;
    const std::optional<qint64> status = checked ? *checked : std::nullopt;
    if (status && *status != 0) {
        if (*status == 3) {
            pendingTradeNo.reset();
            co_await showPaidDialog(context);
        } else if (*status == 1) {
            success(toast, l.shopOrderActivating());
        } else {
            error(toast, l.shopOrderCanceledReorder());
        }
        co_return;
    }
    pendingTradeNo = tradeNo;
    if (methods.isEmpty()) {
        error(toast, l.shopNoPaymentMethods());
        co_return;
    }
    QSet<QString> tried;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const QString title = attempt == 1 ? l.shopPickPaymentTitle() : l.shopPickAnotherPayment();
        const std::optional<QString> id =
            co_await pickPaymentMethod(context, methods, tried, title);
        if (!screen) co_return;
        if (!id) {
            info(toast, attempt == 1 ? l.shopCanceled() : l.shopOrderKeptInOrders());
            co_return;
        }
        tried.insert(*id);
        info(toast, l.shopCreatingPayment());
        const CheckoutResult r = co_await V2Board::checkout(tradeNo, *id);
        if (!screen) co_return;
        QString failure;
        switch (r.kind) {
            case CheckoutKind::paid:
                pendingTradeNo.reset();
                success(toast, l.shopPaySuccessToast());
                spawn(refreshAfterPaid());
                co_return;
            case CheckoutKind::url: {
                // A page that could not be shown is a method that failed: the list comes back
                // with it greyed, so that trying another method is what the user can do next.
                const bool opened = co_await openPayment(context, r.url, toast);
                if (opened || !screen) co_return;
                failure = r.url.startsWith(QStringLiteral("http"))
                              ? l.shopBrowserOpenFailed()
                              : l.shopPayAppOpenFailedInstall();
                break;
            }
            case CheckoutKind::scheme: {
                const bool ok = launchExternal(r.url, kPayAppSchemes);
                DiagLog::add(QStringLiteral("支付页: 唤起支付App ") +
                             (ok ? QStringLiteral("成功") : QStringLiteral("失败")));
                if (ok) {
                    info(toast, l.shopPayAppOpened());
                    co_return;
                }
                failure = l.shopPayAppOpenFailed();
                break;
            }
            case CheckoutKind::qr:
                failure = l.shopQrNotSupported();
                break;
            case CheckoutKind::failed:
                if (r.message.contains(QStringLiteral("订单不存在")) ||
                    r.message.contains(QStringLiteral("已支付"))) {
                    error(toast, l.shopOrderGone());
                    co_return;
                }
                failure = r.message;
                break;
        }
        error(toast, failure);
        const bool untried = std::any_of(methods.begin(), methods.end(), [&](const QJsonObject& m) {
            return !tried.contains(purchase_views::methodId(m));
        });
        if (!untried) {
            error(toast, l.shopAllPaymentsFailed());
            co_return;
        }
        if (attempt < kMaxAttempts) {
            co_await delay(kRetryGapMs);
            if (!screen) co_return;
        }
    }
}

QCoro::Task<std::optional<QString>> PurchaseFlow::pickPaymentMethod(QWidget* context,
                                                                    QList<QJsonObject> methods,
                                                                    QSet<QString> tried,
                                                                    QString title) {
    QList<QString> untried;
    for (const QJsonObject& method : methods) {
        const QString id = purchase_views::methodId(method);
        if (!tried.contains(id)) untried.append(id);
    }
    if (untried.size() == 1 && tried.isEmpty()) co_return untried.first();
    auto builder = [methods, tried, title](glass::DialogRoute& route) {
        return purchase_views::paymentSheet(route, title, methods, tried);
    };
    const std::optional<QVariant> picked = co_await glass::showGlassSheet(context, builder);
    if (!picked || !picked->isValid()) co_return std::nullopt;
    co_return picked->toString();
}

QCoro::Task<bool> PurchaseFlow::openPayment(QWidget* context, QString url, ToastFn toast) {
    QPointer<QWidget> screen(context);
    const AppLoc& l = loc::L();
    if (url.startsWith(QStringLiteral("http"))) {
        const bool ok = launchExternal(url);
        DiagLog::add(QStringLiteral("支付页: 交给系统浏览器 ") +
                     (ok ? QStringLiteral("已打开") : QStringLiteral("打不开")));
        if (ok && screen) {
            info(toast, l.shopBrowserOpened());
            info(toast, l.shopPaidHint());
        }
        co_return ok;
    }
    const bool ok = launchExternal(url, kPayAppSchemes);
    if (ok && screen) info(toast, l.shopPaidHint());
    co_return ok;
}

bool PurchaseFlow::launchExternal(const QString& address, const QStringList& appSchemes) {
    try {
        return url_launcher::open(QUrl(address.trimmed(), QUrl::StrictMode), appSchemes);
    } catch (...) {
        return false;
    }
}

QCoro::Task<std::optional<QString>> PurchaseFlow::confirmOrder(QWidget* context, Plan plan,
                                                               QString period) {
    purchase_views::CouponCheck check = [planId = plan.id, period](QString code) {
        return V2Board::checkCoupon(code, planId, period);
    };
    auto builder = [plan, period, check](glass::DialogRoute& route) {
        return purchase_views::confirmSheet(route, plan, period, check);
    };
    const std::optional<QVariant> value = co_await glass::showGlassSheet(context, builder);
    if (!value || !value->isValid()) co_return std::nullopt;
    co_return value->toString();
}

QCoro::Task<std::optional<bool>> PurchaseFlow::askCancelPending(QWidget* context) {
    const std::optional<QVariant> value = co_await glass::showGlassDialog(
        context, [](glass::DialogRoute& route) { return purchase_views::pendingDialog(route); });
    if (!value || !value->isValid()) co_return std::nullopt;
    co_return value->toBool();
}

QCoro::Task<> PurchaseFlow::showPaidDialog(QWidget* context) {
    co_await glass::showGlassDialog(
        context, [](glass::DialogRoute& route) { return purchase_views::paidDialog(route); });
}

QCoro::Task<> PurchaseFlow::refreshAfterPaid() {
    for (const int64_t wait : kRefreshWaitsMs) {
        co_await delay(wait);
        const std::optional<AirportSession> session = co_await SubscriptionRefresh::now(false);
        if (session && sessionUsable(*session)) {
            DiagLog::add(QStringLiteral("支付: 套餐已刷新到位"));
            co_return;
        }
    }
    DiagLog::add(QStringLiteral("支付: 刷了几次套餐仍是旧状态,交给连接前复核兜底"));
}
