/*
 * Keeps the controller's list of lines and its plan status in step with the subscription, in
 * airport mode and in manual mode. Airport-mode loads pass through loadNodes, which lets one run
 * at a time, into loadNodesLocked, which shows the stored list first and replaces it once a
 * non-empty download arrives. refreshSubKeepingSelection wraps such a load and moves the selection
 * to wherever its server went; the requested update, the daily refresh and the reload after a plan
 * recovers all use it. Outcomes travel through m_nodeError rather than through return values, so
 * callers read it after the load. The controller can be destroyed while a coroutine is suspended,
 * so a QPointer is checked before members are touched again.
 */
#include <QPointer>
#include <QRandomGenerator>

#include <QSet>

#include <algorithm>
#include <climits>
#include <utility>

#include "app/diag/diag_log.h"
#include "app/kernel/kernel_config.h"
#include "app/l10n/loc.h"
#include "app/net/airport_gateway.h"
#include "app/panel/v2board.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_controller.h"
#include "app/services/vpn_controller_panel.h"

namespace {

using vpn_controller_panel::authHeaders;
using vpn_controller_panel::kSubscribeApiPath;

// Longest wait for the getSubscribe request that rebuilds a missing session. Without a cap, a
// silent server would hold up the load, and with it every later caller that joins it.
constexpr int64_t kRepairCapMs = 20000;
// Shortest gap between two reloads caused by a recovered plan, so a status that flips back and
// forth does not start a download each time.
constexpr int64_t kRecoveredReloadMs = 30 * 60 * 1000;
// Kept in minutes because the log messages print this number too; the wait itself is 5 * 60 * 1000
// = 300000 ms.
constexpr int kDailyRetryMinutes = 5;
constexpr int64_t kDailyRetryMs = kDailyRetryMinutes * 60 * 1000;

// Builds a result without error or names, for outcomes where no load of our own was judged:
// notAirport and busy.
SubUpdateResult judged(SubUpdateKind kind, int count) {
    return {kind, count, NodeError::none, std::nullopt, std::nullopt};
}

}  // namespace

// The text is compared with the day read back from the store, so a changed format would make a
// stored day look like a different one and the refresh due again.
QString VpnController::dayKey(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// ---- loading the lines

QCoro::Task<bool> VpnController::loadNodes(bool bustCache, bool joinInFlight) {
    // The result says whether a load ran or was joined, not whether it succeeded: a failed
    // download still gives true and leaves its reason in m_nodeError. False means another load was
    // running and the caller did not want to wait.
    QPointer<VpnController> self(this);
    if (m_loadNodes.running()) {
        if (!joinInFlight) {
            DiagLog::add(QStringLiteral("订阅: 已经有一发在拉了,这次跳过"));
            co_return false;
        }
        DiagLog::add(QStringLiteral("订阅: 已经有一发在拉了,等它"));
        try {
            // No new load is started here, hence the null callable. An exception from the joined
            // load is dropped and true is returned all the same.
            auto join = m_loadNodes.run(nullptr);
            co_await std::move(join);
        } catch (...) {
        }
        co_return true;
    }
    // Both captures are read before the first suspension. They live in the closure and not in the
    // coroutine frame, so using them after the co_await would require the closure to be still
    // alive.
    auto load = m_loadNodes.run([self, bustCache]() -> QCoro::Task<bool> {
        if (!self) co_return true;
        auto locked = self->loadNodesLocked(bustCache);
        co_return co_await std::move(locked);
    });
    co_return co_await std::move(load);
}

// Meant to be entered through loadNodes: two interleaved runs would overwrite each other's list,
// selection and error. In airport mode it goes from stored list to session to download, and a
// failure at any step leaves the stored list in place.
QCoro::Task<bool> VpnController::loadNodesLocked(bool bustCache) {
    QPointer<VpnController> self(this);
    if (!airportMode()) {
        m_subUrl = Store::getSub();
        QList<ProxyNode> nodes = Store::getNodes();
        const int64_t stored = Store::getSelected();
        // Nothing is downloaded in manual mode, so the index can be checked against the final list
        // at once: a stored 7 with 5 lines becomes 0.
        const int selected = stored >= 0 && stored < nodes.size() ? int(stored) : 0;
        setNodes(std::move(nodes), selected);
        emitChanged();
        co_return true;
    }

    {
        QList<ProxyNode> nodes = Store::getNodes();
        const int64_t stored = Store::getSelected();
        // Clamped only to what an int can hold, not to the list. The download may bring a list of
        // another length, so the check against the size waits until after it.
        setNodes(std::move(nodes), int(std::clamp<int64_t>(stored, INT_MIN, INT_MAX)));
        emitChanged();  // the stored list is shown while the download runs
    }
    std::optional<QJsonObject> stored = Store::getSession();
    // A missing session is rebuilt from the login token. With no token there is nothing to ask
    // with, and the branch for a missing session below sets the error.
    if (!stored) {
        const QString token = Store::getToken();
        if (!token.isEmpty()) {
            try {
                auto ask = withTimeout(
                    AirportGateway::instance().json(kSubscribeApiPath, authHeaders(token)),
                    kRepairCapMs);
                // Two layers of optional: the outer one is empty when the time ran out, the inner
                // one when the request brought no JSON object. Both count as a network error.
                std::optional<std::optional<QJsonObject>> answer = co_await std::move(ask);
                if (!self) co_return true;
                if (!answer || !*answer) {
                    m_nodeError = NodeError::network;
                    DiagLog::add(QStringLiteral("补会话:服务器没答话"));
                } else if (auto session = AirportSession::fromSubscribeApi(**answer)) {
                    // Set before saving, so the lines can be downloaded in this run even when the
                    // write fails.
                    stored = session->toJson();
                    DiagLog::add(Store::saveSession(*stored)
                                     ? QStringLiteral("会话缺失,已用 getSubscribe 补回")
                                     : QStringLiteral("会话缺失,用 getSubscribe 补回了,但没写进"
                                                      "文件(%1)")
                                           .arg(PrefStore::instance().lastError()));
                } else {
                    // The server answered, but without a usable session. The difference from a
                    // network error matters to the daily refresh, which gives up for the day on
                    // empty and tries again on network.
                    m_nodeError = NodeError::empty;
                    DiagLog::add(QStringLiteral("补会话:账号无有效订阅"));
                }
            } catch (const std::exception& e) {
                if (!self) co_return true;
                m_nodeError = NodeError::network;
                DiagLog::add(QStringLiteral("补取会话失败:") + QString::fromUtf8(e.what()));
            }
        }
    }

    if (stored) {
        const AirportSession session = AirportSession::fromJson(*stored);
        // A session already in memory may come from a live answer and be newer than the stored
        // one, so it is not replaced.
        if (!m_session) m_session = session;
        setPlanStatus(session, true, Store::getSessionAt());
        if (!session.subscribeUrl.isEmpty()) {
            // A failed write is only logged, because the download below takes the address from the
            // session and not from the store.
            if (!Store::saveSub(session.subscribeUrl)) {
                DiagLog::add(QStringLiteral("订阅: 订阅地址没写进文件(%1)")
                                 .arg(PrefStore::instance().lastError()));
            }
            auto fetch = Subscription::fetch(session.subscribeUrl, true, bustCache);
            SubscriptionFetch got = co_await std::move(fetch);
            if (!self) co_return true;
            // Tested before ok(), so a subscription without lines is reported as empty and not as
            // a failed download.
            if (got.emptySubscription) {
                m_nodeError = NodeError::empty;
            } else if (!got.ok()) {
                m_nodeError = NodeError::network;
                DiagLog::add(QStringLiteral("订阅拉取失败:") + *got.failure);
            } else if (!got.nodes.isEmpty()) {
                // Saving has to come first, since the next line moves the nodes away.
                const bool saved = Store::saveNodes(got.nodes);
                setNodes(std::move(got.nodes), m_selected);
                m_nodeError = NodeError::none;
                if (saved) {
                    // A fresh download counts as the day's refresh.
                    m_subRefreshDay = dayKey(appClock().now().date());
                    Store::setSubRefreshDay(m_subRefreshDay);
                } else {
                    // Used for this run; the day's refresh stays due, so it is stored later.
                    DiagLog::add(
                        QStringLiteral("订阅: 新线路没写进文件(%1),这次先用着,下次启动还是旧的")
                            .arg(PrefStore::instance().lastError()));
                }
            }
        } else {
            m_nodeError = NodeError::empty;
            DiagLog::add(
                QStringLiteral("订阅: 会话里没有订阅地址(多半是套餐到期后台停发),拉不了线路"));
        }
        // The new list may be shorter: a selection of 12 with 10 lines left becomes 0.
        // refreshSubKeepingSelection noted the name and key before the load, so it can still move
        // the selection to the right line afterwards.
        if (m_selected < 0 || m_selected >= m_nodes.size()) {
            m_selected = 0;
            Store::saveSelected(0);
        }
    } else {
        // Keeps a more exact reason if one is set. Without this, a load that had no session and no
        // token would look like a success, because the stored lines are still there to be counted.
        if (m_nodeError == NodeError::none) m_nodeError = NodeError::network;
        // Without a session the stored list stays; the selection must still point into it.
        if (m_selected < 0 || m_selected >= m_nodes.size()) m_selected = 0;
    }
    emitChanged();
    co_return true;
}

// ---- reloads that keep the selection

QHash<QString, QString> VpnController::tagKeys() const {
    QHash<QString, QString> out;
    const LineKeys& keys = lineKeys();
    // Stops at the shorter of the two lists. If a tag occurs twice, the later key wins.
    for (qsizetype i = 0; i < std::min(keys.tags.size(), keys.keys.size()); ++i)
        out.insert(keys.tags[i], keys.keys[i]);
    return out;
}

// Tags that now name another server (or none) lose their latency, and a test still running
// must not bring theirs back.
void VpnController::dropMovedDelays(const QHash<QString, QString>& before) {
    // The caller must take the earlier map before the list is replaced. With {a: k1, b: k2} before
    // and {a: k1, b: k3} now, only b loses its latency; a tag that is new in the list is not
    // counted as moved.
    const QHash<QString, QString> now = tagKeys();
    QSet<QString> moved;
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        auto found = now.constFind(it.key());
        if (found == now.constEnd() || found.value() != it.value()) moved.insert(it.key());
    }
    // Returning before the generation is raised keeps the results of a running test valid when no
    // line moved.
    if (moved.isEmpty()) return;
    QHash<QString, int> kept;
    for (auto it = m_delays.constBegin(); it != m_delays.constEnd(); ++it) {
        if (!moved.contains(it.key())) kept.insert(it.key(), it.value());
    }
    m_delays = kept;
    ++m_delaysGeneration;
    DiagLog::add(QStringLiteral("测速: %1 条线路换了机器,那几条的旧成绩已作废").arg(moved.size()));
}

// Takes the first line in list order with a positive latency, not the fastest: delays of -1, 180
// and 90 give index 1. Failing that, the first line whose host looks real, and otherwise 0. An
// empty list gives 0 as well, so the result may not be a valid index.
int VpnController::fallbackIndex() const {
    if (m_nodes.isEmpty()) return 0;
    for (int i = 0; i < m_nodes.size(); ++i) {
        if (m_delays.value(tagOf(i), -1) > 0) return i;
    }
    for (int i = 0; i < m_nodes.size(); ++i) {
        if (!looksUnreachable(m_nodes[i].link)) return i;
    }
    return 0;
}

// Judges by the host in the link alone, without any network access. Loopback and wildcard
// addresses or an empty host cannot lead to a remote server, so such entries are passed over as a
// fallback.
bool VpnController::looksUnreachable(const QString& link) {
    const QString host = Subscription::hostOf(link).toLower();
    return host.isEmpty() || host == QLatin1String("localhost") || host == QLatin1String("::1") ||
           host == QLatin1String("0.0.0.0") || host.startsWith(QLatin1String("127."));
}

QCoro::Task<VpnController::KeepResult> VpnController::refreshSubKeepingSelection(bool bustCache) {
    // The selection is an index, which means nothing once the order changes. It is therefore
    // remembered by connection key and name, and looked up again in this order: same key and name,
    // the only line with that key, the line at the same rank among several with that key, the
    // first line with that name, and last fallbackIndex.
    QPointer<VpnController> self(this);
    QString key0, name0;
    int rank = -1;
    if (inRange(m_selected)) {
        key0 = connKeyAt(m_selected);
        name0 = m_nodes[m_selected].name;
    }
    if (!key0.isEmpty()) {
        rank = 0;
        for (int i = 0; i < m_selected; ++i) {
            if (connKeyAt(i) == key0) ++rank;
        }
    }
    // Fingerprint and tags must be taken before the load, which replaces m_nodes.
    const QString fpBefore = fingerprintOf(m_nodes);
    const QHash<QString, QString> mapBefore = tagKeys();

    auto load = loadNodes(bustCache);
    const bool ok = co_await std::move(load);
    if (!self) co_return KeepResult{};
    // A skipped load gives the default result with ran left unset, which the callers treat as a
    // clash with another load.
    if (!ok) co_return KeepResult{};

    KeepResult result;
    result.ran = true;
    result.changed = fingerprintOf(m_nodes) != fpBefore;

    // Has to run before fallbackIndex, which would otherwise pick a line by a latency measured on
    // another server.
    dropMovedDelays(mapBefore);

    // With no valid selection or a nameless line there is nothing to look up, and the selection
    // stays as the load left it.
    if (!name0.isEmpty()) {
        int found = -1;
        if (!key0.isEmpty()) {
            QList<int> sameServer;
            for (int i = 0; i < m_nodes.size(); ++i) {
                if (connKeyAt(i) != key0) continue;
                sameServer << i;
                if (found < 0 && m_nodes[i].name == name0) found = i;
            }
            if (found < 0 && sameServer.size() == 1) {
                found = sameServer.first();
            } else if (found < 0 && sameServer.size() > 1 && rank >= 0) {
                // The group may have shrunk: rank 2 with two lines left is clamped to 1, the last
                // of them.
                found = sameServer[std::clamp(rank, 0, int(sameServer.size()) - 1)];
            }
        }
        // The key is gone or was empty, so a line that kept its name is taken as the same choice
        // on another server.
        if (found < 0) {
            for (int i = 0; i < m_nodes.size() && found < 0; ++i) {
                if (m_nodes[i].name == name0) found = i;
            }
        }
        if (found >= 0) {
            if (found != m_selected) {
                m_selected = found;
                Store::saveSelected(found);
                DiagLog::add(QStringLiteral("订阅: 顺序/名字变了,已把选中项跟着挪到「") +
                             m_nodes[found].name + QStringLiteral("」"));
            }
        } else {
            // The lost name goes back to the caller so the user can be told. The index may be 0
            // for an empty list, hence the inRange test in the log message.
            const int idx = fallbackIndex();
            if (idx != m_selected) {
                m_selected = idx;
                Store::saveSelected(idx);
            }
            DiagLog::add(QStringLiteral("订阅: 你选的「") + name0 +
                         QStringLiteral("」这次更新后没有了,已暂时选中「") +
                         (inRange(idx) ? m_nodes[idx].name : QStringLiteral("(空)")) +
                         QStringLiteral("」"));
            result.lostName = name0;
        }
    }
    emitChanged();
    if (inRange(m_selected)) result.nowName = m_nodes[m_selected].name;
    co_return result;
}

SubUpdateResult VpnController::judgeSubUpdate(bool changed, int count, NodeError error,
                                              std::optional<QString> lostName,
                                              std::optional<QString> nowName) {
    // An error outweighs the count, since stored lines remain after a failed download. No error
    // but zero lines is also a failure, and the names are dropped in both cases.
    if (error == NodeError::none && count > 0) {
        return {changed ? SubUpdateKind::updated : SubUpdateKind::unchanged, count, NodeError::none,
                std::move(lostName), std::move(nowName)};
    }
    return {SubUpdateKind::failed, count, error, std::nullopt, std::nullopt};
}

QCoro::Task<SubUpdateResult> VpnController::refreshSubscriptionNodes() {
    QPointer<VpnController> self(this);
    const int before = int(m_nodes.size());
    if (!airportMode()) co_return judged(SubUpdateKind::notAirport, before);
    if (m_refreshingSub) co_return judged(SubUpdateKind::busy, before);
    // There is no suspension between the check above and this line, so a second call is bound to
    // see the flag and report busy.
    m_refreshingSub = true;
    emitChanged();
    // The exception is held here until the flag is cleared and the change announced. Thrown at
    // once, it would leave m_refreshingSub set and every later update would report busy.
    std::exception_ptr error;
    SubUpdateResult result;
    try {
        auto local = ensureLocalState();
        co_await std::move(local);
        if (!self) co_return result;
        auto reload = refreshSubKeepingSelection(true);
        KeepResult r = co_await std::move(reload);
        if (!self) co_return result;
        const int count = int(m_nodes.size());
        if (!r.ran) {
            result = judged(SubUpdateKind::busy, count);
        } else {
            const bool knownRunning = m_status == QLatin1String("connected") && !runningUnknown();
            bool changed = r.changed;
            // While connected, the new list is measured against m_nodesFp instead of the list held
            // before this load. If what is running is unknown there is nothing to compare with, so
            // a change is assumed.
            if (knownRunning) {
                changed = fingerprintOf(m_nodes) != m_nodesFp;
            } else if (runningUnknown()) {
                changed = true;
            }
            std::optional<QString> lost = r.lostName, now = r.nowName;
            if (knownRunning && m_selName) {
                bool present = false;
                for (int i = 0; i < m_nodes.size() && !present; ++i) {
                    // Either match is enough: a renamed server is found by its key and a moved one
                    // by its name, and neither is reported as lost.
                    present =
                        m_nodes[i].name == *m_selName || (m_selKey && connKeyAt(i) == *m_selKey);
                }
                lost = present ? std::nullopt : m_selName;
                now = inRange(m_selected) ? std::optional<QString>(m_nodes[m_selected].name)
                                          : std::nullopt;
            }
            result = judgeSubUpdate(changed, count, m_nodeError, lost, now);
        }
        QString word;
        switch (result.kind) {
            case SubUpdateKind::updated:
                word = QStringLiteral("线路有变化");
                break;
            case SubUpdateKind::unchanged:
                word = QStringLiteral("和现在这份一样");
                break;
            case SubUpdateKind::failed:
                word =
                    QStringLiteral("没拉到(") + nodeErrorName(result.error) + QStringLiteral(")");
                break;
            case SubUpdateKind::notAirport:
                word = QStringLiteral("手动订阅模式");
                break;
            case SubUpdateKind::busy:
                word = QStringLiteral("撞上了另一发,跳过");
                break;
        }
        DiagLog::add(QStringLiteral("更新订阅: ") + word + QStringLiteral("(共 %1 条)").arg(count));
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return result;
    m_refreshingSub = false;
    emitChanged();
    if (error) std::rethrow_exception(error);
    co_return result;
}

// ---- manual mode

QCoro::Task<> VpnController::updateSubscription(QString address) {
    // Manual mode downloads directly and does not pass through loadNodes. The current address and
    // lines stay in use unless the download has lines and both writes succeed.
    QPointer<VpnController> self(this);
    address = address.trimmed();
    if (address.isEmpty()) {
        setMessage(loc::L().vpnSubUrlRequired(), MsgKind::other);
        co_return;
    }
    m_fetchingSub = true;
    m_message = loc::L().vpnFetchingSub();
    emitChanged();
    auto fetch = Subscription::fetch(address);
    SubscriptionFetch got = co_await std::move(fetch);
    if (!self) co_return;
    if (!got.ok() && !got.emptySubscription) {
        m_message = loc::L().vpnFetchFailed(*got.failure);
    } else if (got.nodes.isEmpty()) {
        m_message = loc::L().vpnSubNoSupportedNodes();
    } else if (!Store::saveSub(address) || !Store::saveNodes(got.nodes)) {
        // Taken only when stored: the next start would show the previous subscription's lines.
        // An address stored without its lines is put back.
        const QString reason = PrefStore::instance().lastError();
        // Comes after the reason is read, as another write could change lastError(). Nothing is
        // written when the address never reached the store.
        if (Store::getSub() != m_subUrl) Store::saveSub(m_subUrl);
        m_message = loc::L().vpnSubNotSaved(reason);
        DiagLog::add(QStringLiteral("更新订阅: 下载到 %1 条,但没写进文件(%2),还用原来的")
                         .arg(got.nodes.size())
                         .arg(reason));
    } else {
        const int count = int(got.nodes.size());
        // Only the position is kept here, not the server: index 5 stays 5 while the new list is
        // long enough, and becomes 0 if it has 3 lines.
        const int selected = m_selected >= 0 && m_selected < count ? m_selected : 0;
        Store::saveSelected(selected);
        // Old latencies of tags that now name another server would sit beside the wrong line.
        const QHash<QString, QString> before = tagKeys();
        // Must stand between tagKeys and dropMovedDelays, which compares the tags from before with
        // those of the list now in place.
        setNodes(std::move(got.nodes), selected);
        m_subUrl = address;
        dropMovedDelays(before);
        m_message = loc::L().vpnSubUpdatedCount(count);
    }
    m_fetchingSub = false;
    emitChanged();
}

// ---- plan status

QCoro::Task<bool> VpnController::refreshSubscriptionNow(bool awaitClock) {
    // True means the server gave a session, even if a newer one was shown meanwhile and this one
    // was not used. With awaitClock the plan is judged after the clock has been measured;
    // otherwise the measurement runs alongside and the verdict may rest on the earlier skew.
    QPointer<VpnController> self(this);
    if (!airportMode()) co_return false;
    try {
        if (awaitClock) {
            auto clock = ensureClockMeasured();
            co_await std::move(clock);
            if (!self) co_return false;
        } else {
            spawn(ensureClockMeasured());
        }
        emitChanged();
        // Taken right before the request, so answers are ranked by when they were asked for and
        // not by when they arrive.
        const AnswerOrder::Ticket ticket = m_planAnswers.begin();
        auto refresh = SubscriptionRefresh::now(true);
        std::optional<AirportSession> session = co_await std::move(refresh);
        if (!self) co_return false;
        if (!session) {
            emitChanged();
            co_return false;
        }
        // A newer record has been shown meanwhile: this one is still a fresh answer, only older.
        if (m_planAnswers.accept(ticket)) {
            m_session = *session;
            setPlanStatus(*session, false);
        }
        emitChanged();
        co_return true;
    } catch (...) {
        // Announces the state for the caller's sake before the exception is passed on.
        if (self) emitChanged();
        throw;
    }
}

void VpnController::setPlanStatus(const AirportSession& session, bool fromStored,
                                  std::optional<QDateTime> dataAt) {
    // Stored data never replaces a verdict from live data.
    if (fromStored && m_planStatus && !m_planFromStored) return;
    // Kept to detect the step from an alert to no alert. On the first call it is empty, so a plan
    // that starts out fine does not count as recovered.
    const std::optional<PlanStatus> previous = m_planStatus;
    const bool trusted =
        net_client::clockSkewSource == QStringLiteral("ntp") && !net_client::clockSkewIsStale();
    const QDateTime now = appClock().now();
    m_planStatus = PlanStatus::of(net_client::clockSkewSeconds, trusted, session.expiredAt,
                                  session.total, session.used, now);
    m_planStatusAt = now;
    // Live data is as old as this moment; stored data carries the time it was saved, which may be
    // unknown.
    m_planDataAt = fromStored ? dataAt : std::optional<QDateTime>(now);
    m_planFromStored = fromStored;
    // Stays last, after all plan fields are set: the reload it spawns can come back into
    // setPlanStatus, and must then find the new status as the previous one.
    if (previous && previous->alert != PlanAlert::none && m_planStatus->alert == PlanAlert::none)
        onPlanRecovered();
}

void VpnController::onPlanRecovered() {
    if (!airportMode()) return;
    const int64_t now = appClock().monotonicMs();
    // Uses the monotonic clock, so a changed system time does not matter. A recovery 10 minutes
    // after the last reload is ignored without extending the wait; one after 31 minutes loads
    // again.
    if (m_planRecoveredAtMs && now - *m_planRecoveredAtMs < kRecoveredReloadMs) return;
    m_planRecoveredAtMs = now;
    DiagLog::add(QStringLiteral("订阅: 套餐恢复正常,补拉一次线路"));
    // Lifts the wait left by an earlier failed daily refresh, so the next check need not sit it
    // out.
    m_dailyRetryAtMs.reset();
    // The pointer is passed as a parameter, not captured: parameters are copied into the coroutine
    // frame, while the temporary lambda is gone once spawn returns.
    spawn([](QPointer<VpnController> self) -> QCoro::Task<> {
        auto reload = self->refreshSubKeepingSelection();
        co_await std::move(reload);
    }(this));
}

void VpnController::onSubscriptionRefreshed(const AirportSession& session) {
    if (m_disposed) return;
    // Arrives as it was read: newer than every request still on its way.
    if (!m_planAnswers.accept(m_planAnswers.begin())) return;
    m_session = session;
    // Counts as live data, so it can replace a stored verdict and set off the recovery reload.
    setPlanStatus(session, false);
    emitChanged();
}

// ---- daily refresh

QCoro::Task<> VpnController::maybeDailySubRefresh() {
    // Can be called as often as needed: it leaves early unless a refresh time is configured and no
    // earlier check is still waiting for its download.
    QPointer<VpnController> self(this);
    if (!airportMode() || m_dailyRefreshRunning) co_return;
    const std::optional<int> minute = m_config.subRefreshMinuteOfDay();
    if (!minute) co_return;
    m_dailyRefreshRunning = true;
    try {
        auto check = maybeDailySubRefreshLocked(*minute);
        co_await std::move(check);
    } catch (...) {
    }
    // Reached after an exception too, because the catch above swallows it; otherwise the daily
    // refresh would stay blocked for the rest of the run.
    if (self) m_dailyRefreshRunning = false;
}

QCoro::Task<> VpnController::maybeDailySubRefreshLocked(int minuteOfDay) {
    QPointer<VpnController> self(this);
    // -1 means not read yet, so the offset is fetched from the store on the first check.
    if (m_subRefreshJitter == -1) m_subRefreshJitter = Store::getSubRefreshJitter();
    // Keeps the due time inside the day. A setting of 1430 with an offset of 15 gives 1445, a
    // minute no day reaches, so it becomes 1439, which is 23:59.
    const int due = std::clamp(minuteOfDay + m_subRefreshJitter, 0, 1439);
    const QDateTime now = appClock().now();
    if (now.time().hour() * 60 + now.time().minute() < due) co_return;
    if (m_dailyRetryAtMs && appClock().monotonicMs() < *m_dailyRetryAtMs) co_return;
    const QString today = dayKey(now.date());
    if (m_subRefreshDay == today) co_return;
    // The stored day is needed only while none is in memory, as after a start; it prevents a
    // second refresh on a day that already had one.
    if (m_subRefreshDay.isEmpty()) {
        m_subRefreshDay = Store::getSubRefreshDay();
        if (m_subRefreshDay == today) co_return;
    }
    // Captures this directly, so it may be called only after self has been checked.
    const auto retryLater = [this] { m_dailyRetryAtMs = appClock().monotonicMs() + kDailyRetryMs; };
    try {
        DiagLog::add(QStringLiteral("订阅: 到点了(") + m_config.subRefreshAt +
                     QStringLiteral("),开始每日自动更新"));
        auto reload = refreshSubKeepingSelection();
        KeepResult r = co_await std::move(reload);
        if (!self) co_return;
        // The other load may do the day's work: if it stores new lines, loadNodesLocked marks the
        // day and the retry ends at the day check above.
        if (!r.ran) {
            DiagLog::add(QStringLiteral("订阅: 撞上了另一发,今天的自动更新稍后再试"));
            retryLater();
        } else if (m_nodeError == NodeError::empty) {
            DiagLog::add(QStringLiteral("订阅: 每日自动更新——这个账号没有可用订阅,今天不再重试"));
            // Marking the day ends the attempts until tomorrow, since asking again in five minutes
            // would not give the account a subscription.
            m_subRefreshDay = today;
            Store::setSubRefreshDay(today);
        } else if (m_nodeError != NodeError::none && V2Board::endedSession()) {
            // Asking again cannot bring back a token the panel refused.
            DiagLog::add(
                QStringLiteral("订阅: 每日自动更新——后台说登录已失效,要重新登录,今天不再重试"));
            m_subRefreshDay = today;
            Store::setSubRefreshDay(today);
        } else if (m_nodeError != NodeError::none) {
            DiagLog::add(QStringLiteral("订阅: 每日自动更新没拉到(") + nodeErrorName(m_nodeError) +
                         QStringLiteral("),%1 分钟后再试").arg(kDailyRetryMinutes));
            retryLater();
        } else {
            m_subRefreshDay = today;
            m_dailyRetryAtMs.reset();
            Store::setSubRefreshDay(today);
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        // Handled like a network error: the day stays unmarked and the next attempt is allowed
        // after 5 minutes.
        retryLater();
        DiagLog::add(QStringLiteral("订阅: 每日自动更新没成功(") + QString::fromUtf8(e.what()) +
                     QStringLiteral("),%1 分钟后再试").arg(kDailyRetryMinutes));
    }
}
