/*
 * Carries out the signed-in user's panel calls: requests go through the gateway, the body is
 * decoded to a JSON object, and its "data" is turned into model types or a "nothing" value. Orders
 * also share static state: a cached list, the fetch under way, a generation number and the set of
 * payments handed over. Placing, cancelling or seeing a changed status empties the cache and
 * raises the generation, and rawOrderFetch stores its list only if the generation has not moved
 * since it began. Code that changes orders must therefore go through clearOrderCache rather than
 * reset single members.
 */
#include "app/panel/v2board.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <memory>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "app/panel/airport_session.h"
#include "app/prefs/store.h"

namespace {

using OrderList = PanelList<Order>;

// Less than `ms` since `since`; a clock set back counts as expired.
bool within(const QDateTime& since, int64_t ms) {
    const int64_t passed = since.msecsTo(appClock().now());
    return passed >= 0 && passed < ms;
}

QString messageOf(const std::optional<QJsonObject>& answer) {
    return answer ? v2board::textOf(answer->value(QLatin1String("message"))) : QString();
}

// Null without an answer, undefined when the key is missing; both fail the callers' type tests, so
// they need not tell the two apart.
QJsonValue dataOf(const std::optional<QJsonObject>& answer) {
    return answer ? answer->value(QLatin1String("data")) : QJsonValue(QJsonValue::Null);
}

// Every element must be an object; the first that is not breaks the whole list.
template <class T>
PanelList<T> listOf(const QJsonValue& data, const char* what) {
    // No answer ends here as well, since dataOf then gives null. An empty array is different: it
    // loads as an empty list.
    if (!data.isArray()) return PanelList<T>::none();
    QList<T> items;
    const QJsonArray array = data.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject()) {
            return PanelList<T>::broken(QStringLiteral("%1第 %2 项不是对象(是 %3)")
                                            .arg(QString::fromUtf8(what))
                                            .arg(i + 1)
                                            .arg(v2board::typeName(array.at(i))));
        }
        items.append(T::fromJson(array.at(i).toObject()));
    }
    return PanelList<T>::loaded(std::move(items));
}

// An integer from a number or a decimal text; none otherwise.
std::optional<qint64> statusNumber(const QJsonValue& value) {
    // Keeps booleans and null out of the conversion, so neither can pass for a status.
    if (!value.isDouble() && !value.isString()) return std::nullopt;
    return AirportSession::numOrNull(value);
}

// order/check's "data": a number, a numeric text, or an object's "status" (else "order_status").
std::optional<qint64> statusOf(const QJsonValue& data) {
    if (data.isObject()) {
        const QJsonObject object = data.toObject();
        // The test is whether a number was found, not its value: status 0 is returned and does not
        // fall through to "order_status".
        if (auto status = statusNumber(object.value(QLatin1String("status")))) return status;
        return statusNumber(object.value(QLatin1String("order_status")));
    }
    return statusNumber(data);
}

// The trade number in an order/save answer's "data": a non-empty text, a number other than 0,
// or an object's non-empty "trade_no" (else "tradeNo"). Anything else is a refusal.
std::optional<QString> tradeNoOf(const QJsonValue& data, bool nested = false) {
    if (data.isString()) {
        const QString text = data.toString().trimmed();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    if (data.isDouble()) {
        const QString text = v2board::textOf(data);
        return data.toDouble() == 0 ? std::nullopt : std::optional<QString>(text);
    }
    // The nested flag limits the search to one level: {"trade_no": "A1"} gives "A1", but an object
    // inside "trade_no" gives none. A blank "trade_no" still lets "tradeNo" be tried.
    if (data.isObject() && !nested) {
        const QJsonObject object = data.toObject();
        if (auto no = tradeNoOf(object.value(QLatin1String("trade_no")), true)) return no;
        return tradeNoOf(object.value(QLatin1String("tradeNo")), true);
    }
    return std::nullopt;
}

}  // namespace

// Resetting the marker does not stop a running fetch: its task and its waiters hold their own
// references to the shared result.
void V2Board::clearOrderCache() {
    ordersCache.reset();
    ordersCachedAt.reset();
    // A fetch on its way read the list before this change: its answer goes to its own callers
    // but fills no cache, and a later list is asked for afresh instead of joining it.
    ordersInFlight.reset();
    ++ordersGeneration;
    ++ordersCleared;
}

QCoro::Task<OrderList> V2Board::rawOrderFetch() {
    const QString path = QStringLiteral("/api/v1/user/order/fetch");
    // Noted before the wait. If it is 4 here and an order placed meanwhile makes it 5, the list
    // goes back to the callers but is not cached.
    const int generation = ordersGeneration;
    std::optional<QJsonObject> answer = co_await get(path);
    OrderList list = listOf<Order>(dataOf(answer), "订单列表");
    // A missing or broken list leaves the earlier cache and the awaited payments as they were.
    if (list.isLoaded() && generation == ordersGeneration) {
        ordersCache = list.items;
        ordersCachedAt = appClock().now();
        // A payment this list shows settled (or no longer lists) is no longer waited for.
        QSet<QString> unpaid;
        for (const Order& order : list.items) {
            if (order.status == 0) unpaid.insert(order.tradeNo);
        }
        paymentsHandedOver.intersect(unpaid);
    }
    co_return list;
}

bool V2Board::awaitsPayment(const QList<Order>& orders) {
    return std::any_of(orders.begin(), orders.end(), [](const Order& order) {
        return order.status == 0 && paymentsHandedOver.contains(order.tradeNo);
    });
}

// Both parts must match. Any real HTTP status means that an answer came back, so the outcome is
// not in doubt.
bool V2Board::mayHaveArrived(int status, const QString& body) {
    return status == 0 && body == QLatin1String("gateway-maybe-sent");
}

// The token is read from the store for each request, so a new sign-in takes effect with the next
// call.
net_client::Headers V2Board::auth() {
    return {{QStringLiteral("Authorization"), Store::getToken()}};
}

std::optional<QString> V2Board::endedSession() {
    return AirportGateway::instance().sessionEndedSignal().messageFor(Store::getToken());
}

// An empty body, invalid JSON and a top-level array or plain value all count as no answer.
std::optional<QJsonObject> V2Board::decode(const QString& body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// A plus in the text is already encoded when blanks are turned into pluses, so the two stay
// distinct: "a b+c" becomes "a+b%2Bc".
QString V2Board::queryComponent(const QString& text) {
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(text));
    encoded.replace(QLatin1String("%20"), QLatin1String("+"));
    return encoded;
}

QString V2Board::form(const Fields& fields) {
    QStringList pairs;
    for (const auto& [key, value] : fields) {
        // An order without a coupon thus sends no coupon_code field at all.
        if (value.isEmpty()) continue;
        pairs << queryComponent(key) + QLatin1Char('=') + queryComponent(value);
    }
    return pairs.join(QLatin1Char('&'));
}

// Collapsing white space first keeps a multi-line error page on one log line; the 60 counts UTF-16
// units after that.
QString V2Board::head60(const QString& text) {
    const QString simple = text.simplified();
    if (simple.size() <= 60) return simple;
    // Never half of a surrogate pair.
    const qsizetype cut = simple.at(59).isHighSurrogate() ? 59 : 60;
    return simple.left(cut) + QStringLiteral("…");
}

QCoro::Task<std::optional<QJsonObject>> V2Board::get(QString path, bool background) {
    AirportGateway::Response response = co_await AirportGateway::instance().request(
        path, auth(), QStringLiteral("GET"), std::nullopt, background);
    std::optional<QJsonObject> answer = decode(response.body);
    // An error status is only logged. The decoded body is still returned, and callers judge by its
    // "data"; a status of 0 lands here too.
    if (response.status < 200 || response.status >= 300) {
        const QString message = messageOf(answer);
        DiagLog::add(QStringLiteral("接口 ") + path +
                     QStringLiteral(": HTTP=%1").arg(response.status) +
                     (message.isEmpty() ? QStringLiteral(" 正文头=") + head60(response.body)
                                        : QStringLiteral(" 后台说=") + message));
    }
    co_return answer;
}

// Writes no log line itself. It hands back the status and raw body along with the JSON so that the
// caller can log the outcome in its own terms.
QCoro::Task<V2Board::Posted> V2Board::postRaw(QString path, Fields fields, bool sendOnce) {
    net_client::Headers headers = auth();
    headers.append(
        {QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")});
    const QString body = form(fields);
    AirportGateway::Response response = co_await AirportGateway::instance().request(
        path, headers, QStringLiteral("POST"), body, false, sendOnce);
    Posted posted;
    posted.status = response.status;
    posted.json = decode(response.body);
    posted.body = response.body;
    // Only a request sent once can be unconfirmed; without sendOnce the flag stays false whatever
    // the gateway reports.
    posted.unconfirmed = sendOnce && mayHaveArrived(response.status, response.body);
    co_return posted;
}

QCoro::Task<std::optional<UserInfo>> V2Board::userInfo(bool background) {
    std::optional<QJsonObject> answer =
        co_await get(QStringLiteral("/api/v1/user/info"), background);
    const QJsonValue data = dataOf(answer);
    if (!data.isObject()) co_return std::nullopt;
    co_return UserInfo::fromJson(data.toObject());
}

QCoro::Task<PanelList<Plan>> V2Board::fetchPlansOrNull() {
    std::optional<QJsonObject> answer = co_await get(QStringLiteral("/api/v1/user/plan/fetch"));
    co_return listOf<Plan>(dataOf(answer), "套餐列表");
}

// Tries the fresh cache, then a fetch already under way, then a new one. A forced call skips the
// first two and takes over the marker, so later unforced callers join the forced fetch.
QCoro::Task<OrderList> V2Board::fetchOrdersOrNull(bool force) {
    if (!force) {
        if (ordersCache && ordersCachedAt && within(*ordersCachedAt, kOrdersFreshMs) &&
            !awaitsPayment(*ordersCache)) {
            co_return OrderList::loaded(*ordersCache);
        }
        if (ordersInFlight) {
            DiagLog::add(QStringLiteral("订单: 已有一次拉取在路上,合并等它(不重复拉)"));
            // The local copy keeps the result alive if the marker is reset or replaced during the
            // wait.
            auto running = ordersInFlight;
            co_return co_await running->wait();
        }
    }
    auto fetch = std::make_shared<SharedResult<OrderList>>();
    ordersInFlight = fetch;
    // The fetch runs in a task of its own, so it can finish and fill the cache after a caller such
    // as lastPeriodOfPlan has stopped waiting. The pointer is a parameter, not a capture:
    // parameters live in the coroutine frame, while captures would die with the temporary lambda
    // at the first suspension.
    spawn([](std::shared_ptr<SharedResult<OrderList>> mine) -> QCoro::Task<> {
        OrderList list = co_await rawOrderFetch();
        // A forced fetch that started later owns the marker now.
        if (ordersInFlight == mine) ordersInFlight.reset();
        // Comes after the marker is cleared, so a caller woken by it that asks again does not join
        // a finished fetch.
        mine->set(std::move(list));
    }(fetch));
    co_return co_await fetch->wait();
}

QCoro::Task<OrderList> V2Board::fetchOrders() {
    OrderList list = co_await fetchOrdersOrNull(true);
    // An empty list from here can also mean that no answer came. A caller that must tell the two
    // apart needs fetchOrdersOrNull.
    if (list.state == OrderList::State::none) co_return OrderList::loaded({});
    co_return list;
}

// Keeps the orders with status 0. A broken list is passed on as it is, while no answer has already
// become an empty list in fetchOrders.
QCoro::Task<OrderList> V2Board::pendingOrders() {
    OrderList list = co_await fetchOrders();
    if (!list.isLoaded()) co_return list;
    QList<Order> pending;
    std::copy_if(list.items.begin(), list.items.end(), std::back_inserter(pending),
                 [](const Order& o) { return o.status == 0; });
    co_return OrderList::loaded(std::move(pending));
}

// Success is judged by the trade number alone, not by the HTTP status. The request is sent once,
// because a repeat could place a second order.
QCoro::Task<V2Board::PlacedOrder> V2Board::createOrder(qint64 planId, QString period,
                                                       QString couponCode) {
    Fields fields{{QStringLiteral("plan_id"), QString::number(planId)},
                  {QStringLiteral("period"), period},
                  {QStringLiteral("coupon_code"), couponCode}};
    Posted posted = co_await postRaw(QStringLiteral("/api/v1/user/order/save"), fields, true);
    PlacedOrder placed;
    placed.message = messageOf(posted.json);
    placed.tradeNo = tradeNoOf(dataOf(posted.json));
    placed.unconfirmed = posted.unconfirmed;
    QString line = QStringLiteral("下单: HTTP=%1 套餐=%2 周期=%3 ")
                       .arg(posted.status)
                       .arg(planId)
                       .arg(period) +
                   (placed.tradeNo       ? QStringLiteral("成功")
                    : placed.unconfirmed ? QStringLiteral("没等到回音(后台可能已下单)")
                                         : QStringLiteral("失败"));
    if (!placed.message.isEmpty()) line += QStringLiteral(" 后台说=") + placed.message;
    // The raw text is logged only when it was not a JSON object and so could give no message.
    if (!posted.json) line += QStringLiteral(" 正文头=") + head60(posted.body);
    DiagLog::add(line);
    // Cleared after the log line is built: the log keeps what the panel said, while the caller
    // gets a message only without a trade number.
    if (placed.tradeNo) placed.message.clear();
    // An order that may exist makes the cached list as doubtful as one that does.
    if (placed.tradeNo || placed.unconfirmed) clearOrderCache();
    co_return placed;
}

QCoro::Task<V2Board::CancelOutcome> V2Board::cancelOrder(QString tradeNo) {
    Fields fields{{QStringLiteral("trade_no"), tradeNo}};
    Posted posted = co_await postRaw(QStringLiteral("/api/v1/user/order/cancel"), fields, true);
    const QJsonValue data = dataOf(posted.json);
    // Only true or the number 1 confirms a cancellation; a text "1" or an object does not.
    const bool ok = (data.isBool() && data.toBool()) || (data.isDouble() && data.toDouble() == 1);
    const CancelOutcome outcome = ok                   ? CancelOutcome::cancelled
                                  : posted.unconfirmed ? CancelOutcome::unconfirmed
                                                       : CancelOutcome::refused;
    const QString message = messageOf(posted.json);
    QString line = QStringLiteral("取消订单: HTTP=%1 ").arg(posted.status) +
                   (ok                   ? QStringLiteral("成功")
                    : posted.unconfirmed ? QStringLiteral("没等到回音(后台可能已取消)")
                                         : QStringLiteral("失败"));
    if (!message.isEmpty()) line += QStringLiteral(" 后台说=") + message;
    DiagLog::add(line);
    // A lost answer also empties the cache, since the order may be cancelled by now; a refusal
    // keeps the list.
    if (outcome != CancelOutcome::refused) clearOrderCache();
    co_return outcome;
}

QCoro::Task<std::optional<qint64>> V2Board::orderStatus(QString tradeNo) {
    std::optional<QJsonObject> answer = co_await get(
        QStringLiteral("/api/v1/user/order/check?trade_no=") + queryComponent(tradeNo));
    const std::optional<qint64> status = statusOf(dataOf(answer));
    // Without a readable status nothing is known, so the cache and the awaited payments stay
    // untouched.
    if (!status) co_return status;
    // Any status but 0 ends the wait for this payment, so the order no longer keeps
    // fetchOrdersOrNull from using the cache.
    if (*status != 0) paymentsHandedOver.remove(tradeNo);
    // The cached list shows this order otherwise: a list asked for after this is asked anew.
    if (ordersCache) {
        // Cached as 0 and now reported as 3, the order makes the list stale. An order that the
        // cached list does not contain changes nothing.
        const bool stale = std::any_of(
            ordersCache->begin(), ordersCache->end(),
            [&](const Order& o) { return o.tradeNo == tradeNo && o.status != *status; });
        if (stale) clearOrderCache();
    }
    co_return status;
}

QCoro::Task<QList<QJsonObject>> V2Board::paymentMethods() {
    std::optional<QJsonObject> answer =
        co_await get(QStringLiteral("/api/v1/user/order/getPaymentMethod"));
    QList<QJsonObject> methods;
    // Anything but an array converts to an empty one, so a failed request gives no methods.
    const QJsonValue data = dataOf(answer);
    // Elements that are no object have no id or name the purchase flow could use.
    for (const QJsonValue& element : data.toArray()) {
        if (element.isObject()) methods.append(element.toObject());
    }
    co_return methods;
}

QCoro::Task<QList<Notice>> V2Board::fetchNotices() {
    std::optional<QJsonObject> answer =
        co_await get(QStringLiteral("/api/v1/user/notice/fetch?current=1&pageSize=5"));
    QJsonValue data = dataOf(answer);
    // The list may sit directly in "data" or one level deeper, in an object with its own "data".
    if (!data.isArray() && data.isObject()) data = data.toObject().value(QLatin1String("data"));
    QList<Notice> notices;
    for (const QJsonValue& element : data.toArray()) {
        // Unlike in listOf, an odd element is skipped and the other notices are kept. Below, a
        // notice is dropped only when title and content are both empty.
        if (!element.isObject()) continue;
        Notice notice = Notice::fromJson(element.toObject());
        if (!notice.title.isEmpty() || !notice.content.isEmpty()) notices.append(notice);
    }
    co_return notices;
}

// Identifies the user by the token passed in the query, not by the stored sign-in token that
// auth() sends. UpdateChecker passes the one from the subscription address.
QCoro::Task<std::pair<QString, QString>> V2Board::appVersion(QString token) {
    std::optional<QJsonObject> answer = co_await AirportGateway::instance().json(
        QStringLiteral("/api/v1/client/app/getVersion?token=") + queryComponent(token));
    const QJsonValue data = dataOf(answer);
    if (!data.isObject()) co_return std::make_pair(QString(), QString());
    const QJsonObject object = data.toObject();
    co_return std::make_pair(v2board::textOf(object.value(QLatin1String("windows_version"))),
                             v2board::textOf(object.value(QLatin1String("windows_download_url"))));
}

// Unforced, so a fresh cache answers without a request. Otherwise it waits at most 2 seconds, and
// a timeout gives the same empty text as finding no order.
QCoro::Task<QString> V2Board::lastPeriodOfPlan(qint64 planId) {
    std::optional<OrderList> list = co_await withTimeout(fetchOrdersOrNull(), kLastPeriodWaitMs);
    if (!list || !list->isLoaded()) co_return QString();
    co_return pickLastPeriod(list->items, planId);
}

QString V2Board::pickLastPeriod(const QList<Order>& orders, qint64 planId) {
    const Order* newest = nullptr;
    for (const Order& order : orders) {
        if (order.planId != planId || order.status != 3 || order.period.isEmpty()) continue;
        // A missing creation time counts as 0, and on a tie the order that comes first in the list
        // stays. With times 100 and 200, the period of the second is returned.
        if (!newest || order.createdAt.value_or(0) > newest->createdAt.value_or(0)) newest = &order;
    }
    return newest ? newest->period : QString();
}

// Clearing the cache alone keeps the handed-over payments, which still matter after an order is
// placed or cancelled; here they must go too, as they belong to the account that left.
void V2Board::forgetOrders() {
    clearOrderCache();
    paymentsHandedOver.clear();
}

void V2Board::resetForTest() {
    forgetOrders();
}
