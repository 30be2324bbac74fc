#pragma once

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

#include "app/async/async.h"
#include "app/net/net_client.h"
#include "app/panel/v2board_model.h"

// A list from the panel: loaded, not there (no answer, or "data" was no list), or broken (an
// element of the wrong shape). Callers treat broken as a failed load and log its `error`.
template <class T>
struct PanelList {
    enum class State { loaded, none, broken };
    State state = State::none;
    QList<T> items;
    QString error;

    static PanelList loaded(QList<T> items) { return {State::loaded, std::move(items), {}}; }
    static PanelList none() { return {}; }
    static PanelList broken(QString why) { return {State::broken, {}, std::move(why)}; }
    bool isLoaded() const { return state == State::loaded; }
    bool isBroken() const { return state == State::broken; }
};

// `unconfirmed`: the request may have reached the panel but no answer came back; only the
// order's status can tell what became of it.
enum class CheckoutKind { paid, url, scheme, qr, failed, unconfirmed };

// What one checkout answer asks the app to do.
struct CheckoutResult {
    CheckoutKind kind = CheckoutKind::failed;
    int panelType = -999;  // the answer's "type"; -999 when absent or without JSON
    QString url;           // url and scheme only
    QString message;       // failed only: for the user
    QString detail;        // the shape of "data", for the log

    static CheckoutResult fromJson(const std::optional<QJsonObject>& answer, int status);
    static QString tail(const QJsonObject& answer);
    static QString kindName(CheckoutKind kind);
};

// The signed-in user's half of the panel API. Static, without state but the order cache; every
// request goes through the panel gateway with the stored token. Nothing here throws: no answer or
// an odd one gives the operation's "nothing" value and, where the panel is written to or answers
// with an error status, one log line.
class V2Board {
  public:
    using Fields = QList<QPair<QString, QString>>;
    struct Posted {
        int status = 0;
        std::optional<QJsonObject> json;
        QString body;
        // Sent once, and the answer was lost on the way back: the panel may have run it.
        bool unconfirmed = false;
    };
    // An order placed: its trade number, or none with the panel's message; or unconfirmed.
    struct PlacedOrder {
        std::optional<QString> tradeNo;
        QString message;
        bool unconfirmed = false;
    };
    enum class CancelOutcome { cancelled, refused, unconfirmed };

    static constexpr int64_t kOrdersFreshMs = 90 * 1000;
    static constexpr int64_t kLastPeriodWaitMs = 2000;

    static QCoro::Task<std::optional<UserInfo>> userInfo(bool background = false);
    static QCoro::Task<PanelList<Plan>> fetchPlansOrNull();
    // The cached list within 90 s of the last good fetch; joins a fetch in flight. `force` always
    // fetches anew.
    static QCoro::Task<PanelList<Order>> fetchOrdersOrNull(bool force = false);
    // A forced fetch; no list counts as an empty one (a broken one stays broken).
    static QCoro::Task<PanelList<Order>> fetchOrders();
    static QCoro::Task<PanelList<Order>> pendingOrders();
    static QCoro::Task<PlacedOrder> createOrder(qint64 planId, QString period, QString couponCode);
    static QCoro::Task<CancelOutcome> cancelOrder(QString tradeNo);
    static QCoro::Task<std::optional<qint64>> orderStatus(QString tradeNo);
    static QCoro::Task<QList<QJsonObject>> paymentMethods();
    static QCoro::Task<QList<Notice>> fetchNotices();
    // (version, download address) of the Windows client; both empty without an answer.
    static QCoro::Task<std::pair<QString, QString>> appVersion(QString token);
    // The period of the newest completed order of the plan; "" when none or on any problem.
    static QCoro::Task<QString> lastPeriodOfPlan(qint64 planId);
    static QString pickLastPeriod(const QList<Order>& orders, qint64 planId);

    static QCoro::Task<CheckoutResult> checkout(QString tradeNo, QString method);
    // (usable, text for the user).
    static QCoro::Task<std::pair<bool, QString>> checkCoupon(QString code, qint64 planId,
                                                             QString period);
    static QString couponText(const QJsonValue& data);

    static net_client::Headers auth();
    // The panel's message when it refused the stored token: the session has ended. None while it
    // has not, and for a refusal of a token signed out since.
    static std::optional<QString> endedSession();
    static QCoro::Task<std::optional<QJsonObject>> get(QString path, bool background = false);
    // `sendOnce` for requests the panel must not run twice (orders, payments, cancellations).
    static QCoro::Task<Posted> postRaw(QString path, Fields fields, bool sendOnce = false);
    static std::optional<QJsonObject> decode(const QString& body);
    // The gateway's word for a request sent once whose answer was lost after sending.
    static bool mayHaveArrived(int status, const QString& body);
    // Fields in order, empty values left out, each side form-encoded (blank as "+").
    static QString form(const Fields& fields);
    static QString queryComponent(const QString& text);
    static QString head60(const QString& text);

    // The order cache: the last good list, when it came (wall clock), and the fetch under way.
    static inline std::optional<QList<Order>> ordersCache;
    static inline std::optional<QDateTime> ordersCachedAt;
    static inline std::shared_ptr<SharedResult<PanelList<Order>>> ordersInFlight;
    // Counts the times the cache was emptied: a fetch that began before the last one keeps its
    // list to itself.
    static inline int ordersGeneration = 0;
    // Counts the times the cache was emptied (an order placed or cancelled, a payment handed
    // over, a status seen changed, a sign-out): a view that noted it at its last load knows when
    // its list may be out of date.
    static inline int ordersCleared = 0;
    // Orders whose payment went to the browser, a payment app or a checkout without answer, and
    // that no answer has shown settled since: a list that shows one of them unpaid is asked for
    // again rather than taken from the cache, as the payment may have been made meanwhile.
    static inline QSet<QString> paymentsHandedOver;
    static bool awaitsPayment(const QList<Order>& orders);

    // Forgets the cached orders and the fetch under way, whose answer then fills no cache: the
    // account that asked for them is gone.
    static void forgetOrders();
    // Forgets the order cache and any fetch in flight (tests).
    static void resetForTest();

  private:
    static QCoro::Task<PanelList<Order>> rawOrderFetch();
    static void clearOrderCache();
};
