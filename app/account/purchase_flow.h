#pragma once

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

#include "app/account/toast_fn.h"
#include "app/host/url_launcher.h"
#include "app/panel/v2board_model.h"

class QWidget;

// From a plan and a period to a paid order: confirmation with a coupon, the order, the old
// unpaid order that blocks it, the payment method, checkout and the hand-over to the browser or
// the payment app. It never waits for the payment itself. Every entry point runs over the screen
// `context`; after every wait the flow ends silently once that screen is gone. An order, payment
// or cancellation whose answer was lost is never tried again on a guess: the panel is asked what
// became of it, and the user is told what it says.
class PurchaseFlow {
  public:
    static constexpr int64_t kStatusWaitMs = 3000;
    // How long the panel is given to say what became of a request whose answer was lost.
    static constexpr int64_t kConfirmWaitMs = 20000;
    static constexpr int64_t kRetryGapMs = 1200;
    static constexpr int kMaxAttempts = 3;
    // Waits before each session refresh after a payment went through.
    static constexpr std::array<int64_t, 3> kRefreshWaitsMs = {2000, 4000, 8000};
    // Payment apps a checkout may hand an address to; nothing else but the web opens.
    static inline const QStringList kPayAppSchemes = {
        QStringLiteral("alipays"), QStringLiteral("alipay"), QStringLiteral("weixin")};

    // The order this process last created or began to pay and has not seen paid.
    static inline std::optional<QString> pendingTradeNo;

    static QCoro::Task<> buy(QWidget* context, QString period, Plan plan, ToastFn toast);
    static QCoro::Task<> payOrder(QWidget* context, ToastFn toast, QString tradeNo);
    // Hands the payment page over; false when the address is none the app opens (the caller
    // offers the other methods with it). Where the system only says it asked a helper, or could
    // start nothing, the address is shown to be copied.
    static QCoro::Task<bool> openPayment(QWidget* context, QString url, ToastFn toast);
    // The id of the method to try, none when the user dismissed the sheet.
    static QCoro::Task<std::optional<QString>> pickPaymentMethod(QWidget* context,
                                                                 QList<QJsonObject> methods,
                                                                 QSet<QString> tried,
                                                                 QString title);
    // How many pending orders the panel confirmed cancelled; 0 on any failure.
    static QCoro::Task<int> cancelPendingOrders();
    // Opens a web address with a host, or an address of one of `appSchemes`; refuses every other
    // address without asking the system. True when the system took it.
    static bool launchExternal(const QString& address, const QStringList& appSchemes = {});
    static url_launcher::Launch launch(const QString& address, const QStringList& appSchemes = {});
    // The coupon text (possibly empty), none when the sheet was cancelled.
    static QCoro::Task<std::optional<QString>> confirmOrder(QWidget* context, Plan plan,
                                                            QString period);
    // True: cancel the old order and order again; false: pay the old one; none: dismissed.
    static QCoro::Task<std::optional<bool>> askCancelPending(QWidget* context);
    static QCoro::Task<> resumePendingPayment(QWidget* context, ToastFn toast);
    static bool isPendingConflict(const QString& message);
    // True when the panel confirmed that an order was cancelled.
    static QCoro::Task<bool> cancelBlockingOrder();
    static QCoro::Task<> refreshAfterPaid();
    static QCoro::Task<> showPaidDialog(QWidget* context);
    // A checkout whose answer was lost: what order/check says of the order.
    static QCoro::Task<> checkLostPayment(QWidget* context, ToastFn toast, QString tradeNo);
    // An order whose answer was lost: a fresh order list shows whether it was placed; a placed
    // one goes on to payment.
    static QCoro::Task<> findLostOrder(QWidget* context, ToastFn toast, qint64 planId,
                                       QString period);

    // The account is leaving: its order is no longer this process's business.
    static void forgetPendingTrade() { pendingTradeNo.reset(); }
};
