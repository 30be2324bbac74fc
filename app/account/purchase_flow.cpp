/*
 * Runs a purchase as a chain of coroutines over one screen. buy confirms and places the order,
 * then payOrder checks its status and tries payment methods until one is handed over. A conflict
 * with an older unpaid order leads either to resumePendingPayment or to reorder, which cancels
 * first; lost answers go to findLostOrder or checkLostPayment. These steps share the static
 * pendingTradeNo: it is set once an order is known, read when resuming or cancelling, and cleared
 * once the order is paid or a cancellation was attempted.
 */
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
#include "app/ui/glass_busy.h"
#include "app/ui/glass_route.h"
#include "app/ui/glass_sheet.h"

namespace {

// The two flags of a toast are error and success; an info toast sets neither. An empty ToastFn is
// accepted and the message is dropped.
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
    // A total of 0 or less counts as no limit. Otherwise usage must stay below the total: 100 used
    // of 100 is not usable.
    const bool traffic = s.total <= 0 || s.used < s.total;
    // A missing expiry, or one below 1, never runs out. expiredAt is in seconds and the clock in
    // milliseconds, hence the factor: 1700000000 is compared as 1700000000000.
    const bool time = !s.expiredAt || *s.expiredAt < 1 ||
                      *s.expiredAt * 1000 > appClock().now().toMSecsSinceEpoch();
    return traffic && time;
}

// Behind the busy dialog: it says the old order is gone only once the panel confirmed that.
QCoro::Task<V2Board::PlacedOrder> reorder(QWidget* context, qint64 planId, QString period,
                                          QString coupon) {
    std::shared_ptr<glass::DialogRoute> route =
        glass::pushBusyDialog(context, loc::L().shopReordering(), LocText());
    V2Board::PlacedOrder placed;
    std::exception_ptr failure;
    try {
        auto cancelling = PurchaseFlow::cancelBlockingOrder();
        const bool cancelled = co_await std::move(cancelling);
        if (cancelled) glass::setBusyMessage(*route, loc::L().shopReorderingSub());
        // The order is requested even when no cancellation was confirmed; the panel's answer then
        // decides. Only the busy text differs, staying at its first wording.
        auto ordering = V2Board::createOrder(planId, period, coupon);
        placed = co_await std::move(ordering);
    } catch (...) {
        // The exception is held until the busy dialog has been taken down, so success and failure
        // share the same closing step and the dialog does not stay over the screen.
        failure = std::current_exception();
    }
    if (route->isActive()) route->remove();
    if (failure) std::rethrow_exception(failure);
    co_return placed;
}

// The newest unpaid order of the plan and period: the one a lost order request placed, if any.
// The panel keeps one unpaid order at a time.
std::optional<QString> unpaidOrderOf(const QList<Order>& orders, qint64 planId,
                                     const QString& period) {
    const Order* newest = nullptr;
    for (const Order& order : orders) {
        if (order.status != 0 || order.planId != planId || order.period != period) continue;
        // A missing creation time counts as 0, and the comparison is strict, so of two orders with
        // equal times the one earlier in the list stays. Times 100, none and 300 select 300.
        if (!newest || order.createdAt.value_or(0) > newest->createdAt.value_or(0)) newest = &order;
    }
    if (!newest || newest->tradeNo.isEmpty()) return std::nullopt;
    return newest->tradeNo;
}

QString launchWord(url_launcher::Launch how) {
    switch (how) {
        case url_launcher::Launch::opened:
            return QStringLiteral("已打开");
        case url_launcher::Launch::asked:
            return QStringLiteral("已请系统打开(打没打开不知道)");
        // Both outcomes mean nothing was started, so they share the word after the switch.
        case url_launcher::Launch::failed:
        case url_launcher::Launch::refused:
            break;
    }
    return QStringLiteral("打不开");
}

}  // namespace

QCoro::Task<> PurchaseFlow::buy(QWidget* context, QString period, Plan plan, ToastFn toast) {
    // The guard turns null when the widget is destroyed during a wait. Test it after each co_await
    // here before context is used again, since the raw pointer would dangle.
    QPointer<QWidget> screen(context);
    const std::optional<QString> coupon = co_await confirmOrder(context, plan, period);
    // An empty coupon is a confirmed order without a discount and goes on; only a missing value
    // means that the sheet was dismissed.
    if (!screen || !coupon) co_return;
    info(toast, loc::L().shopPlacingOrder());
    V2Board::PlacedOrder placed = co_await V2Board::createOrder(plan.id, period, *coupon);
    if (!screen) co_return;
    // Only a definite refusal may open the conflict question. With a trade number the order
    // exists, and with an unconfirmed answer it may exist, so neither may lead to cancelling.
    if (!placed.tradeNo && !placed.unconfirmed && isPendingConflict(placed.message)) {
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
        // The result replaces the first answer and passes through the same checks below. A second
        // conflict is not asked about again; it ends as an error toast with the panel's message.
        auto busy = reorder(context, plan.id, period, *coupon);
        placed = co_await std::move(busy);
        if (!screen) co_return;
    }
    if (placed.unconfirmed) {
        co_await findLostOrder(context, toast, plan.id, period);
        co_return;
    }
    if (placed.tradeNo && !placed.tradeNo->isEmpty()) {
        // Remembered before payment starts, so that leaving the payment sheet still lets a later
        // conflict find this order without fetching the list.
        pendingTradeNo = *placed.tradeNo;
        co_await payOrder(context, toast, *placed.tradeNo);
        co_return;
    }
    error(toast, placed.message.isEmpty() ? loc::L().shopCreateOrderFailed() : placed.message);
}

QCoro::Task<> PurchaseFlow::findLostOrder(QWidget* context, ToastFn toast, qint64 planId,
                                          QString period) {
    QPointer<QWidget> screen(context);
    const AppLoc& l = loc::L();
    DiagLog::add(QStringLiteral("下单: 没等到回音,拉一次订单核实"));
    info(toast, l.shopOrderUnconfirmedChecking());
    std::optional<PanelList<Order>> list;
    try {
        // Timeouts and exceptions both end as an empty list result, which is reported below as not
        // verified.
        auto fetching = withTimeout(V2Board::fetchOrdersOrNull(true), kConfirmWaitMs);
        list = co_await std::move(fetching);
    } catch (...) {
        list.reset();
    }
    if (!screen) co_return;
    // A list that did not load says nothing about the order, so this message is kept apart from
    // the one for a loaded list without a match.
    if (!list || !list->isLoaded()) {
        DiagLog::add(QStringLiteral("下单: 核实没成(订单列表没拉到)"));
        error(toast, l.shopOrderUnconfirmed());
        co_return;
    }
    const std::optional<QString> tradeNo = unpaidOrderOf(list->items, planId, period);
    if (!tradeNo) {
        DiagLog::add(QStringLiteral("下单: 核实过,后台暂时没有这笔未付订单"));
        error(toast, l.shopOrderUnconfirmedNone());
        co_return;
    }
    DiagLog::add(QStringLiteral("下单: 核实过,后台已有这笔订单 ") + *tradeNo);
    // From here the found order is treated like one whose answer arrived normally.
    pendingTradeNo = *tradeNo;
    co_await payOrder(context, toast, *tradeNo);
}

bool PurchaseFlow::isPendingConflict(const QString& message) {
    // The conflict is recognised only by the wording of the panel's message. The first two phrases
    // are both needed, because "未付" does not occur inside "未支付".
    return message.contains(QStringLiteral("未付")) || message.contains(QStringLiteral("未支付")) ||
           message.contains(QStringLiteral("开通中"));
}

QCoro::Task<> PurchaseFlow::resumePendingPayment(QWidget* context, ToastFn toast) {
    QPointer<QWidget> screen(context);
    // The remembered number is tried first and spares the lookup; the panel's pending orders are
    // fetched only when there is none.
    QString tradeNo = pendingTradeNo.value_or(QString());
    if (tradeNo.isEmpty()) {
        auto busy = glass::runWithBusy(context, loc::L().shopFindingOrder(),
                                       V2Board::pendingOrders(), loc::L().shopFindingOrderSub());
        const PanelList<Order> pending = co_await std::move(busy);
        if (!screen) co_return;
        // A list that did not load finds nothing, as an empty one does.
        if (pending.isLoaded() && !pending.items.isEmpty()) {
            QList<Order> orders = pending.items;
            // Newest first, with a missing creation time counted as 0 and so sorted behind dated
            // orders. Creation times 100, none and 300 put 300 first, and that order is the one
            // paid.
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
    // Naming the order takes one request. The walk over all pending orders is the slower fallback,
    // used when no number is known or the named cancellation was not confirmed.
    if (!named.isEmpty()) {
        DiagLog::add(QStringLiteral("取消订单: 直接点名 ") + named +
                     QStringLiteral("(跳过拉全部订单)"));
        const V2Board::CancelOutcome outcome = co_await V2Board::cancelOrder(named);
        cancelled = outcome == V2Board::CancelOutcome::cancelled;
        if (!cancelled) {
            // The walk reads a fresh list: an order the lost answer cancelled is no longer in it.
            DiagLog::add(outcome == V2Board::CancelOutcome::unconfirmed
                             ? QStringLiteral("取消订单: 点名没等到回音,翻全部订单历史核实")
                             : QStringLiteral("取消订单: 点名没成功,改为翻全部订单历史(会慢)"));
            cancelled = co_await cancelPendingOrders() > 0;
        }
    } else {
        cancelled = co_await cancelPendingOrders() > 0;
    }
    // Cleared whatever the outcome, so a later resume asks the panel for its pending orders
    // instead of relying on this number.
    pendingTradeNo.reset();
    co_return cancelled;
}

QCoro::Task<int> PurchaseFlow::cancelPendingOrders() {
    try {
        PanelList<Order> pending = co_await V2Board::pendingOrders();
        if (!pending.isLoaded()) co_return 0;
        int confirmed = 0;
        for (const Order& order : pending.items) {
            const V2Board::CancelOutcome outcome = co_await V2Board::cancelOrder(order.tradeNo);
            // Each order is tried even if an earlier one was not cancelled, and an unconfirmed
            // answer is not counted. With three orders and one lost answer the result is 2.
            if (outcome == V2Board::CancelOutcome::cancelled) ++confirmed;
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
    // The outer optional is empty when no answer came in time, the inner one when the answer held
    // no status. Both become an unknown status, which does not block payment.
    const std::optional<qint64> status = checked ? *checked : std::nullopt;
    // Only a known status other than 0 stops here: 3 shows the paid dialog, 1 says the order is
    // being activated, and the rest ask the user to order again. Going on would start a payment
    // for an order that no longer awaits one.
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
    // Set here as well as in buy, since payOrder can be entered directly with a trade number. It
    // comes before the check for methods, so the order is remembered even if none can be offered.
    pendingTradeNo = tradeNo;
    if (methods.isEmpty()) {
        error(toast, l.shopNoPaymentMethods());
        co_return;
    }
    QSet<QString> tried;
    // Each round picks one method and checks it out; a failed one stays in tried. With methods A
    // and B, A failing brings the sheet back, and B failing too ends with the message that all
    // failed. With four methods the loop stops after the third failure, with one still untried.
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const QString title = attempt == 1 ? l.shopPickPaymentTitle() : l.shopPickAnotherPayment();
        const std::optional<QString> id =
            co_await pickPaymentMethod(context, methods, tried, title);
        if (!screen) co_return;
        if (!id) {
            info(toast, attempt == 1 ? l.shopCanceled() : l.shopOrderKeptInOrders());
            co_return;
        }
        // Marked before checkout, so every way of failing below counts this method as used.
        tried.insert(*id);
        info(toast, l.shopCreatingPayment());
        const CheckoutResult r = co_await V2Board::checkout(tradeNo, *id);
        if (!screen) co_return;
        QString failure;
        switch (r.kind) {
            case CheckoutKind::paid:
                pendingTradeNo.reset();
                success(toast, l.shopPaySuccessToast());
                // Runs detached, so the flow ends at once while the session is refreshed in the
                // background.
                spawn(refreshAfterPaid());
                co_return;
            case CheckoutKind::url: {
                // An address the app does not open is a method that failed: the list comes back
                // with it greyed, so that trying another method is what the user can do next.
                const bool handed = co_await openPayment(context, r.url, toast);
                // A hand-over ends the flow, since the payment then continues outside it.
                // pendingTradeNo stays set because nothing here has shown the order as paid.
                if (handed || !screen) co_return;
                failure = r.url.startsWith(QStringLiteral("http"))
                              ? l.shopBrowserOpenFailed()
                              : l.shopPayAppOpenFailedInstall();
                break;
            }
            case CheckoutKind::scheme: {
                const url_launcher::Launch how = launch(r.url, kPayAppSchemes);
                DiagLog::add(QStringLiteral("支付页: 唤起支付App ") +
                             (how == url_launcher::Launch::opened  ? QStringLiteral("成功")
                              : how == url_launcher::Launch::asked ? launchWord(how)
                                                                   : QStringLiteral("失败")));
                // Opened and asked both end the flow, because the payment app may now be in use;
                // offering another method could lead to paying twice. Failed and refused fall
                // through to the retry below.
                if (how == url_launcher::Launch::opened) {
                    info(toast, l.shopPayAppOpened());
                    co_return;
                }
                if (how == url_launcher::Launch::asked) {
                    info(toast, l.shopPayAppAsked());
                    co_return;
                }
                failure = l.shopPayAppOpenFailed();
                break;
            }
            case CheckoutKind::unconfirmed:
                // Never another method while this payment may be on its way.
                co_await checkLostPayment(context, toast, tradeNo);
                co_return;
            case CheckoutKind::qr:
                failure = l.shopQrNotSupported();
                break;
            case CheckoutKind::failed:
                // These two answers concern the order, not the method, so trying another method
                // would not help and the flow ends.
                if (r.message.contains(QStringLiteral("订单不存在")) ||
                    r.message.contains(QStringLiteral("已支付"))) {
                    error(toast, l.shopOrderGone());
                    co_return;
                }
                failure = r.message;
                break;
        }
        error(toast, failure);
        // Looks for a method not yet tried, so that the user is not sent back to a sheet on which
        // every entry has already failed.
        const bool untried = std::any_of(methods.begin(), methods.end(), [&](const QJsonObject& m) {
            return !tried.contains(purchase_views::methodId(m));
        });
        if (!untried) {
            error(toast, l.shopAllPaymentsFailed());
            co_return;
        }
        // The pause leaves the error toast some time before the next sheet covers the screen;
        // after the last attempt there is no next sheet to wait for.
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
    // A single method is used without asking, but only on the first round. When A of A and B has
    // failed, B is also the only one left, yet the sheet is shown so that the user decides whether
    // to go on.
    if (untried.size() == 1 && tried.isEmpty()) co_return untried.first();
    auto builder = [methods, tried, title](glass::DialogRoute& route) {
        return purchase_views::paymentSheet(route, title, methods, tried);
    };
    const std::optional<QVariant> picked = co_await glass::showGlassSheet(context, builder);
    if (!picked || !picked->isValid()) co_return std::nullopt;
    co_return picked->toString();
}

QCoro::Task<> PurchaseFlow::checkLostPayment(QWidget* context, ToastFn toast, QString tradeNo) {
    QPointer<QWidget> screen(context);
    const AppLoc& l = loc::L();
    DiagLog::add(QStringLiteral("支付: 没等到回音(可能已到后台),去问订单状态 ") + tradeNo);
    info(toast, l.shopPayUnconfirmedChecking());
    std::optional<std::optional<qint64>> checked;
    try {
        auto checking = withTimeout(V2Board::orderStatus(tradeNo), kConfirmWaitMs);
        checked = co_await std::move(checking);
    } catch (...) {
        checked.reset();
    }
    if (!screen) co_return;
    // No answer in time and an answer without a status are treated alike: the user hears that the
    // payment is unconfirmed, not that it failed.
    const std::optional<qint64> status = checked ? *checked : std::nullopt;
    DiagLog::add(QStringLiteral("支付: 后台说订单状态=") +
                 (status ? QString::number(*status) : QStringLiteral("(没问到)")));
    if (!status) {
        error(toast, l.shopPayUnconfirmed());
    } else if (*status == 3) {
        pendingTradeNo.reset();
        // Started before the dialog is awaited, so the refresh runs while the dialog is still
        // open.
        spawn(refreshAfterPaid());
        co_await showPaidDialog(context);
    } else if (*status == 1) {
        success(toast, l.shopOrderActivating());
    } else if (*status == 0) {
        error(toast, l.shopPayUnconfirmedUnpaid());
    } else {
        error(toast, l.shopOrderCanceledReorder());
    }
}

QCoro::Task<bool> PurchaseFlow::openPayment(QWidget* context, QString url, ToastFn toast) {
    QPointer<QWidget> screen(context);
    const AppLoc& l = loc::L();
    const bool web = url.startsWith(QStringLiteral("http"));
    // A web address passes no app schemes, while any other address must match one of the listed
    // payment apps.
    const url_launcher::Launch how = launch(url, web ? QStringList() : kPayAppSchemes);
    if (web) DiagLog::add(QStringLiteral("支付页: 交给系统浏览器 ") + launchWord(how));
    switch (how) {
        // False without a toast: payOrder chooses the message and offers the remaining methods.
        case url_launcher::Launch::refused:
            co_return false;
        case url_launcher::Launch::opened:
            if (screen && web) info(toast, l.shopBrowserOpened());
            if (screen) info(toast, l.shopPaidHint());
            co_return true;
        case url_launcher::Launch::asked:
        case url_launcher::Launch::failed:
            break;
    }
    // For an app address, failed returns false so that another method can be tried, while asked
    // counts as handed over. Only web addresses reach the dialog below.
    if (!web) {
        if (how == url_launcher::Launch::failed) co_return false;
        if (screen) info(toast, l.shopPayAppAsked());
        co_return true;
    }
    // Nobody knows that a page is showing: the address is there to be copied.
    if (!screen) co_return true;
    const bool failed = how == url_launcher::Launch::failed;
    // The dialog is told whether the launch failed outright or the system was merely asked. Either
    // way the result is true, so the caller does not start another method while the user may be
    // paying on the copied page.
    auto builder = [url, failed](glass::DialogRoute& route) {
        return purchase_views::payPageDialog(route, url, failed);
    };
    auto shown = glass::showGlassDialog(context, builder);
    co_await std::move(shown);
    co_return true;
}

bool PurchaseFlow::launchExternal(const QString& address, const QStringList& appSchemes) {
    const url_launcher::Launch how = launch(address, appSchemes);
    return how == url_launcher::Launch::asked || how == url_launcher::Launch::opened;
}

url_launcher::Launch PurchaseFlow::launch(const QString& address, const QStringList& appSchemes) {
    try {
        // Strict parsing leaves a malformed address as an invalid QUrl instead of repairing it;
        // surrounding whitespace is trimmed first because it would make the address invalid.
        return url_launcher::launch(QUrl(address.trimmed(), QUrl::StrictMode), appSchemes);
    } catch (...) {
        return url_launcher::Launch::failed;
    }
}

QCoro::Task<std::optional<QString>> PurchaseFlow::confirmOrder(QWidget* context, Plan plan,
                                                               QString period) {
    // The check holds its own copies of the plan id and period, so a coupon typed later is tested
    // against the same plan and period that the order will use.
    purchase_views::CouponCheck check = [planId = plan.id, period](QString code) {
        return V2Board::checkCoupon(code, planId, period);
    };
    auto builder = [plan, period, check](glass::DialogRoute& route) {
        return purchase_views::confirmSheet(route, plan, period, check);
    };
    const std::optional<QVariant> value = co_await glass::showGlassSheet(context, builder);
    // No value or an invalid one means dismissed. An empty string is a valid QVariant and passes
    // as no coupon.
    if (!value || !value->isValid()) co_return std::nullopt;
    co_return value->toString();
}

QCoro::Task<std::optional<bool>> PurchaseFlow::askCancelPending(QWidget* context) {
    const std::optional<QVariant> value = co_await glass::showGlassDialog(
        context, [](glass::DialogRoute& route) { return purchase_views::pendingDialog(route); });
    // Dismissal must stay distinct from false: toBool on an invalid value would give false, and
    // buy would then start paying the old order.
    if (!value || !value->isValid()) co_return std::nullopt;
    co_return value->toBool();
}

QCoro::Task<> PurchaseFlow::showPaidDialog(QWidget* context) {
    co_await glass::showGlassDialog(
        context, [](glass::DialogRoute& route) { return purchase_views::paidDialog(route); });
}

QCoro::Task<> PurchaseFlow::refreshAfterPaid() {
    // Waits 2, 4 and then 8 seconds, 14 in all besides the requests, and stops at the first usable
    // session. It takes no screen, so it goes on after the purchase screen has closed.
    for (const int64_t wait : kRefreshWaitsMs) {
        co_await delay(wait);
        const std::optional<AirportSession> session = co_await SubscriptionRefresh::now(false);
        // A missing session counts as not ready yet and leads to the next wait. The test is for
        // usable traffic and time, so a plan that was already usable before the payment ends the
        // loop on the first refresh.
        if (session && sessionUsable(*session)) {
            DiagLog::add(QStringLiteral("支付: 套餐已刷新到位"));
            co_return;
        }
    }
    DiagLog::add(QStringLiteral("支付: 刷了几次套餐仍是旧状态,交给连接前复核兜底"));
}
