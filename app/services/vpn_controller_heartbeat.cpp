/*
 * Asks the provider for the account record at a fixed interval and brings the device count, the
 * plan status and the stored session up to date. The timer half decides when to ask and can be
 * paused and resumed; refreshAliveIp() makes the request, one at a time through m_aliveInFlight.
 * Tickets taken before the request keep a late answer from replacing a newer one. A fresh record
 * can also lead to a reload of the lines, and a reload that could not run is remembered for a
 * later heartbeat.
 */
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_controller.h"
#include "app/services/vpn_controller_panel.h"

namespace {

using vpn_controller_panel::authHeaders;
using vpn_controller_panel::kSubscribeApiPath;

constexpr int64_t kAliveCapMs = 8000;
constexpr int64_t kNetworkRetryMs = 30 * 60 * 1000;

// Decides between saving the record and only renewing its time stamp. A field left out here would
// not reach the file when it alone changes.
bool sameSessionData(const AirportSession& a, const AirportSession& b) {
    return a.used == b.used && a.total == b.total && a.expiredAt == b.expiredAt &&
           a.subscribeUrl == b.subscribeUrl && a.planName == b.planName && a.planId == b.planId &&
           a.planIdKnown == b.planIdKnown;
}

}  // namespace

void VpnController::startAliveTimer(bool immediate) {
    m_aliveTimer.stop();
    m_aliveTimerOn = true;
    armAlive();
    if (immediate) spawn(refreshAliveIp());
}

// Re-armed at every firing: the app clock has one-shot timers only.
void VpnController::armAlive() {
    QPointer<VpnController> self(this);
    m_aliveTimer.start(int64_t(m_config.aliveRefreshInterval()) * 1000, [self] {
        if (!self || self->m_disposed || !self->m_aliveTimerOn) return;
        // Armed before the request starts, so the period runs from firing to firing and a slow
        // answer does not stretch it.
        self->armAlive();
        spawn(self->refreshAliveIp());
    });
}

void VpnController::pauseAlive() {
    m_aliveTimerOn = false;
    m_aliveTimer.stop();
}

// With an interval of 60 s and the last request 45 s ago nothing is asked now, and a full new
// period begins; at 60 s or more the request goes out at once.
void VpnController::resumeAlive() {
    if (!airportMode() || m_disposed || m_aliveTimerOn) return;
    const int64_t period = int64_t(m_config.aliveRefreshInterval()) * 1000;
    const bool due = !m_lastAliveAtMs || appClock().monotonicMs() - *m_lastAliveAtMs >= period;
    startAliveTimer(due);
}

QCoro::Task<> VpnController::refreshAliveIp() {
    QPointer<VpnController> self(this);
    if (!airportMode() || m_aliveInFlight) co_return;
    // From here on every exit has to clear the flag, or no later heartbeat would run.
    m_aliveInFlight = true;
    const QString token = Store::getToken();
    if (token.isEmpty()) {
        m_aliveInFlight = false;
        co_return;
    }
    // Drawn before asking, so answers are ordered by when they were requested. Device numbers and
    // plan data have separate tickets because either can be accepted without the other.
    const AnswerOrder::Ticket planTicket = m_planAnswers.begin();
    const AnswerOrder::Ticket deviceTicket = m_deviceAnswers.begin();
    try {
        m_lastAliveAtMs = appClock().monotonicMs();
        // The controller and token are parameters, not captures: a coroutine copies its parameters
        // into its frame, while captures would die with this temporary lambda.
        auto request = [](QPointer<VpnController> me,
                          QString auth) -> QCoro::Task<std::optional<QJsonObject>> {
            std::optional<QJsonObject> answer;
            try {
                auto ask =
                    AirportGateway::instance().json(kSubscribeApiPath, authHeaders(auth), true);
                answer = co_await std::move(ask);
            } catch (...) {
            }
            // Cleared by the request itself, not by the cap, so a request still running after 8 s
            // keeps a second one from starting.
            if (me) me->m_aliveInFlight = false;
            co_return answer;
        }(self, token);
        auto capped = withTimeout(std::move(request), kAliveCapMs);
        std::optional<std::optional<QJsonObject>> got = co_await std::move(capped);
        if (!self) co_return;
        // The outer optional is empty when the cap ran out, the inner one when the request failed.
        const bool answered = got && *got;
        if (m_panelReached != answered) {
            m_panelReached = answered;
            if (!answered)
                DiagLog::add(QStringLiteral("心跳: 服务商没答话,首页只显示本机存着的套餐"));
            emitChanged();
        }
        if (!answered) co_return;
        const QJsonObject answer = **got;
        const QJsonValue data = answer.value(QStringLiteral("data"));
        if (data.isObject() && m_deviceAnswers.accept(deviceTicket)) {
            m_aliveIp =
                AirportSession::numOrNull(data.toObject().value(QStringLiteral("alive_ip")));
            m_deviceLimit =
                AirportSession::numOrNull(data.toObject().value(QStringLiteral("device_limit")));
            emitChanged();
        }
        std::optional<AirportSession> old;
        if (auto stored = Store::getSession()) old = AirportSession::fromJson(*stored);
        std::optional<AirportSession> fresh = AirportSession::fromSubscribeApi(
            answer, old ? std::optional<QString>(old->planName) : std::nullopt,
            old ? std::optional<QString>(old->subscribeUrl) : std::nullopt);
        if (!fresh) {
            DiagLog::add(QStringLiteral("心跳: 订阅返回里没有可用数据,这次没刷新套餐状态"));
            co_return;
        }
        // The account may have changed during the wait; this record would then be saved under the
        // wrong one.
        if (Store::getToken() != token) {
            DiagLog::add(QStringLiteral("心跳: 拿到数据时账号已经变了,丢弃"));
            co_return;
        }
        // A record read after this one was asked for has been shown: neither the screen nor the
        // stored record goes back to this older one.
        if (!m_planAnswers.accept(planTicket)) {
            DiagLog::add(QStringLiteral("心跳: 这次的套餐数据比已显示的旧,丢弃"));
            co_return;
        }
        m_session = *fresh;
        setPlanStatus(*fresh, false);
        if (old && sameSessionData(*old, *fresh)) {
            Store::touchSessionAt();
        } else if (!Store::saveSession(fresh->toJson())) {
            DiagLog::add(QStringLiteral("心跳: 套餐状态没写进文件(%1)")
                             .arg(PrefStore::instance().lastError()));
        }
        // Without a stored session the old address counts as empty, so a first address is a change
        // and loads the lines.
        const bool urlChanged = (old ? old->subscribeUrl : QString()) != fresh->subscribeUrl;
        const int64_t now = appClock().monotonicMs();
        const bool networkRetry =
            m_nodes.isEmpty() && m_nodeError == NodeError::network &&
            (!m_networkRetryAtMs || now - *m_networkRetryAtMs > kNetworkRetryMs);
        if ((urlChanged && !fresh->subscribeUrl.isEmpty()) || networkRetry || m_aliveOwesReload) {
            if (urlChanged) {
                DiagLog::add(QStringLiteral("心跳: 订阅地址变了,顺手把线路也拉一遍"));
            } else if (m_aliveOwesReload) {
                DiagLog::add(QStringLiteral("心跳: 上次撞车欠着一发,补上"));
            } else {
                DiagLog::add(QStringLiteral("心跳: 上次是网络原因没拉到线路,补拉一次"));
            }
            auto reload = refreshSubKeepingSelection();
            KeepResult r = co_await std::move(reload);
            if (!self) co_return;
            // A reload that did not run is owed to a later heartbeat, and the 30-minute pause
            // starts only after a network retry that did run.
            m_aliveOwesReload = !r.ran;
            if (r.ran && networkRetry) m_networkRetryAtMs = appClock().monotonicMs();
        }
    } catch (const std::exception& e) {
        if (self) DiagLog::add(QStringLiteral("心跳失败:") + QString::fromUtf8(e.what()));
    }
}
