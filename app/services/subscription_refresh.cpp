/*
 * Fetches the account's subscription from the panel, saves it as the session and tells the
 * listeners; it also keeps the connect-way preference and picks the fastest node. A call to now()
 * goes through start() into the single flight, then capped(), body() and bodySteps(), which gets
 * its reply from a panel request that several bodies may share. The shared data sits in one State,
 * and each coroutine holds its own pointer to it, so a reset cannot pull it away. Since a body may
 * outlive its cap, each run carries a generation number that tells a late body whether its result
 * still counts.
 */
#include "app/services/subscription_refresh.h"

#include <QJsonObject>
#include <QStringList>

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/kernel/kernel_config.h"
#include "app/net/airport_gateway.h"
#include "app/nodes/region_table.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"

namespace {

using Session = std::optional<AirportSession>;
using Reply = std::optional<QJsonObject>;

struct State {
    SingleFlight<Session> flight;
    bool runningBackground = false;
    // Raised for each run that starts and at a reset; a body whose own number differs has been
    // superseded.
    int64_t generation = 0;
    // The panel request in flight, shared by bodies that may wait on it.
    std::shared_ptr<SharedResult<Reply>> request;
    // The token the request was sent with. A body joins only on an equal token, so it never takes
    // a reply fetched for another account.
    QString requestToken;
    bool requestBackground = false;
    std::vector<std::pair<SubscriptionRefresh::ListenerId, SubscriptionRefresh::Listener>>
        listeners;
};

// Returned by reference so that resetForTest() can swap the state. Code that waits must copy the
// pointer first, or it could go on with a different state.
std::shared_ptr<State>& current() {
    static std::shared_ptr<State> state = std::make_shared<State>();
    return state;
}

// Ids stay unique across resets, so a stale id never removes someone else's listener.
std::atomic<SubscriptionRefresh::ListenerId> g_lastListenerId{0};

void refreshLog(const QString& text) {
    DiagLog::add(text);
}

// Counts in units of 2^30 bytes with one decimal: 1610612736 gives "1.5GB".
QString gigabytes(qint64 bytes) {
    return QString::number(double(bytes) / double(qint64{1} << 30), 'f', 1) + QStringLiteral("GB");
}

// Settles the shared reply; the record is dropped first so that a body woken by it sees no stale
// request.
QCoro::Task<> settle(std::shared_ptr<State> st, std::shared_ptr<SharedResult<Reply>> pending,
                     QCoro::Task<Reply> task) {
    Reply value;
    std::exception_ptr error;
    try {
        value = co_await std::move(task);
    } catch (...) {
        // Kept instead of rethrown, so the record below is dropped after a failure too.
        error = std::current_exception();
    }
    // A foreground call or a new token may have put a newer request in this place; clearing
    // without the check would drop that one.
    if (st->request == pending) {
        st->request.reset();
        st->requestToken.clear();
        st->requestBackground = false;
    }
    if (error) {
        pending->fail(error);
    } else {
        pending->set(std::move(value));
    }
}

// A foreground caller never waits on a background request: that one may give up early (no web
// fallback), and the user is looking.
std::shared_ptr<SharedResult<Reply>> sendOrJoin(const std::shared_ptr<State>& st, bool background,
                                                const QString& token) {
    // With the same token, a background caller joins either kind of request and a foreground
    // caller only a foreground one. Otherwise a new request takes over the record, while bodies
    // waiting on the old one keep their own pointer to it.
    if (st->request && st->requestToken == token && (background || !st->requestBackground)) {
        return st->request;
    }
    auto pending = std::make_shared<SharedResult<Reply>>();
    // Recorded before spawn(): had settle() finished first, it would have found nothing to clear,
    // and the finished request would stay on record.
    st->request = pending;
    st->requestToken = token;
    st->requestBackground = background;
    AirportGateway::Headers headers;
    headers.append(qMakePair(QStringLiteral("Authorization"), token));
    spawn(settle(st, pending,
                 AirportGateway::instance().json(QString::fromLatin1(SubscriptionRefresh::kPath),
                                                 headers, background)));
    return pending;
}

void notify(const std::shared_ptr<State>& st, const AirportSession& session) {
    // A listener may add or remove listeners while it runs.
    const auto listeners = st->listeners;
    // Because the list is a copy, a listener removed during this round is still called once more.
    for (const auto& entry : listeners) {
        try {
            entry.second(session);
        } catch (...) {
            // One listener's trouble is not the refresh's.
        }
    }
}

QCoro::Task<Session> bodySteps(std::shared_ptr<State> st, bool background, int64_t generation) {
    // Read before the wait and compared again after it, since the user may sign out or change
    // accounts meanwhile.
    const QString token = Store::getToken();
    if (token.isEmpty()) co_return std::nullopt;
    std::shared_ptr<SharedResult<Reply>> request = sendOrJoin(st, background, token);
    QCoro::Task<Reply> waiting = request->wait();
    std::optional<Reply> reply =
        co_await withTimeout(std::move(waiting), SubscriptionRefresh::kReplyWaitMs);
    // The outer optional is empty when the wait ran out, the inner one when the request ended
    // without an object; both leave the stored session as it is.
    if (!reply || !*reply) {
        refreshLog(QStringLiteral("刷新订阅: 服务器没答话"));
        co_return std::nullopt;
    }
    std::optional<QString> keepPlanName;
    std::optional<QString> keepSubscribeUrl;
    // Read after the wait, so the kept plan name and address come from the session stored now, not
    // from the one before the request.
    if (std::optional<QJsonObject> stored = Store::getSession()) {
        const AirportSession previous = AirportSession::fromJson(*stored);
        keepPlanName = previous.planName;
        keepSubscribeUrl = previous.subscribeUrl;
    }
    Session session = AirportSession::fromSubscribeApi(**reply, keepPlanName, keepSubscribeUrl);
    if (!session) {
        refreshLog(QStringLiteral("刷新订阅: 返回体里没有可用数据(可能是登录过期),这次不更新"));
        co_return std::nullopt;
    }
    const QString tokenNow = Store::getToken();
    // If run 4 hangs past its cap and run 5 starts, body 4 finds 5 here and drops its result. When
    // no run has started since, a late body still saves and notifies, though its callers already
    // got nothing.
    if (st->generation != generation) {
        refreshLog(QStringLiteral("刷新订阅: 这一轮已被放弃(超时兜底),结果丢弃不落盘"));
        co_return std::nullopt;
    }
    // From this check to the save there is no co_await, so no other coroutine on this thread can
    // change the account in between.
    if (tokenNow.isEmpty() || tokenNow != token) {
        refreshLog(QStringLiteral("刷新订阅: 拿到数据时账号已经变了,丢弃"));
        co_return std::nullopt;
    }
    if (Store::saveSession(session->toJson())) {
        refreshLog(QStringLiteral("刷新订阅: 已更新(已用 %1/共 %2)")
                       .arg(gigabytes(session->used), gigabytes(session->total)));
    } else {
        // Shown for this run all the same: it is what the panel said.
        refreshLog(
            QStringLiteral("刷新订阅: 拿到了(已用 %1/共 %2),但没写进文件(%3),下次启动还是旧的")
                .arg(gigabytes(session->used), gigabytes(session->total),
                     PrefStore::instance().lastError()));
    }
    notify(st, *session);
    co_return session;
}

QCoro::Task<Session> body(std::shared_ptr<State> st, bool background, int64_t generation) {
    Session result;
    QString failure;
    bool failed = false;
    // Exceptions end here as a log line and an empty result: once the cap has passed, no caller is
    // left to catch them.
    try {
        result = co_await bodySteps(st, background, generation);
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        failure = QStringLiteral("unknown error");
    }
    if (failed) refreshLog(QStringLiteral("刷新订阅失败:") + failure);
    co_return result;
}

// The cap keeps callers from hanging on a body that is stuck; the body itself runs on.
QCoro::Task<Session> capped(std::shared_ptr<State> st, bool background, int64_t generation) {
    // Two layers again: the outer one stays empty when the cap ran out or the wait threw, the
    // inner one is the refresh's own answer. Callers see the same nothing for both.
    std::optional<Session> result;
    try {
        QCoro::Task<Session> run = body(st, background, generation);
        result = co_await withTimeout(std::move(run), SubscriptionRefresh::kCapMs);
    } catch (...) {
    }
    if (!result) co_return std::nullopt;
    co_return std::move(*result);
}

// Joins the running refresh, or starts one with this caller's flag.
QCoro::Task<Session> start(const std::shared_ptr<State>& st, bool background) {
    // Set only by the caller that starts the run. A joining caller must leave it alone, because
    // now() reads it to decide on a second try.
    if (!st->flight.running()) st->runningBackground = background;
    std::function<QCoro::Task<Session>()> run = [st, background] {
        // Raised inside the closure, not before it: a caller that merely joins must not move the
        // number on, or the running body would discard its result.
        ++st->generation;
        return capped(st, background, st->generation);
    };
    return st->flight.run(std::move(run));
}

}  // namespace

QCoro::Task<std::optional<AirportSession>> SubscriptionRefresh::now(bool background) {
    std::shared_ptr<State> st = current();
    if (!st->flight.running()) co_return co_await start(st, background);
    // Taken before the wait; by the time it ends, another run may have changed the flag.
    const bool waitedOnBackground = st->runningBackground;
    Session result = co_await start(st, background);
    // A background refresh may have given up where a foreground one would not.
    if (!result && !background && waitedOnBackground) co_return co_await start(st, false);
    co_return result;
}

SubscriptionRefresh::ListenerId SubscriptionRefresh::addListener(Listener listener) {
    const ListenerId id = ++g_lastListenerId;
    current()->listeners.emplace_back(id, std::move(listener));
    return id;
}

// An id that is not in the list, such as one from before a reset, changes nothing.
void SubscriptionRefresh::removeListener(ListenerId id) {
    auto& listeners = current()->listeners;
    std::erase_if(listeners, [id](const auto& entry) { return entry.first == id; });
}

void SubscriptionRefresh::resetForTest() {
    // Bodies still running hold the old state; moving its generation on makes them discard.
    ++current()->generation;
    // Comes last, since current() means the new state from here on. The old listeners go with the
    // old state.
    current() = std::make_shared<State>();
}

// Only the exact text "tun" reads as "tun"; an unset or unknown value reads as "fast".
QString WinPrefs::getConnectWay() {
    return Store::getString(QStringLiteral("win_connect_way")) == QLatin1String("tun")
               ? QStringLiteral("tun")
               : QStringLiteral("fast");
}

void WinPrefs::setConnectWay(const QString& way) {
    Store::setString(QStringLiteral("win_connect_way"),
                     way == QLatin1String("fast") ? QStringLiteral("fast") : QStringLiteral("tun"));
}

namespace auto_node_selection {

// Gives the delay and the index in `nodes`, or nothing when no node has a usable delay. A
// preferred region wins over a faster node elsewhere: with HK 80, DE 30 and JP 60 in that order,
// the answer is (60, 2).
std::optional<std::pair<int, int>> preferredFastestNode(const QList<ProxyNode>& nodes,
                                                        const QHash<QString, int>& delays) {
    static const QStringList preferredRegions = {QStringLiteral("HK"), QStringLiteral("TW"),
                                                 QStringLiteral("JP"), QStringLiteral("US"),
                                                 QStringLiteral("SG")};
    // Both lists are read by the node's index and must stay in step with `nodes`; the delays are
    // looked up by tag.
    const QStringList regions = node_regions::nodeRegionCodes(nodes);
    const QStringList tags = KernelConfig::tagsFor(nodes);
    std::optional<std::pair<int, int>> preferred;
    std::optional<std::pair<int, int>> other;
    for (int i = 0; i < nodes.size(); ++i) {
        auto found = delays.constFind(tags.value(i));
        // Zero and negative values are no measured latency: -1 stands for no result and -2 for
        // unreachable, and either would otherwise win as the smallest.
        if (found == delays.constEnd() || found.value() <= 0) continue;
        auto& best = preferredRegions.contains(regions.value(i)) ? preferred : other;
        // Strictly smaller only: among equal delays the earlier line stays.
        if (!best || found.value() < best->first) best = std::make_pair(found.value(), i);
    }
    // The other regions count only when no preferred one has a usable delay.
    return preferred ? preferred : other;
}

}  // namespace auto_node_selection
