// Watching a TUN attempt until the tunnel is up, telling the user when it drops or fails, and
// reconnecting by itself after a drop: three attempts, 5, 15 and 45 seconds apart.

#include <QPointer>

#include "app/diag/diag_log.h"
#include "app/l10n/loc.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"

namespace {

// A "disconnected" status counts as a failed attempt only once the attempt is more than 3 s old;
// an earlier one is passed over.
constexpr int64_t kFailAfterDownMs = 3000;
constexpr int64_t kStillTryingS = 75;
constexpr int64_t kTicksStoppedMs = 3000;
// A tunnel has to stay up this long before the attempt count goes back to 0.
constexpr int64_t kUpResetsAttemptsS = 60;
// Indexed by the attempts already counted, so the length must match kMaxAttempts: a missing entry
// would be filled with 0 and mean no wait at all.
constexpr int64_t kDelaysS[VpnController::kMaxAttempts] = {5, 15, 45};

bool stopping(bool userStopping) {
    return userStopping || VpnBridge::stopRequestedRecently();
}

}  // namespace

// Ends the whole chain: the wait is dropped and the count starts again at 0. The message is
// cleared only when a wait was pending and its countdown is still the one shown, so a failure text
// set just before the call stays.
void VpnController::cancelAutoReconnect(bool quiet) {
    const bool wasPending = m_reconnectTimer.isActive();
    m_reconnectTimer.stop();
    m_attempts = 0;
    if (wasPending && !quiet && m_msgKind == MsgKind::autoReconnect) setMessage(QString());
}

// With the start time gone the watch has no attempt left to report as failed; the flag holds until
// a tick sees "connected" or "disconnected".
void VpnController::markUserStopping() {
    m_attemptStartedAt.reset();
    m_userStopping = true;
}

void VpnController::setAutoReconnect(bool on) {
    if (m_autoReconnect == on) return;
    m_autoReconnect = on;
    if (!on) cancelAutoReconnect(false);
    emitChanged();
}

QCoro::Task<> VpnController::watchConnectAttempt(QString status, TickInfo tick) {
    QPointer<VpnController> self(this);
    // Taken before the flag is cleared further down. Otherwise the tick that sees the user's own
    // stop finish would treat it as a drop.
    const bool isStopping = stopping(m_userStopping);
    const bool wasUp = m_tunnelWasUp;
    const bool up = status == QLatin1String("connected");
    const bool down = status == QLatin1String("disconnected");
    // Stored before the first co_await, so a tick that runs during the wait compares with this
    // status and does not report the same drop again.
    m_tunnelWasUp = up;
    if (up) {
        m_attemptStartedAt.reset();
        m_userStopping = false;
        noteConnectedForAutoReconnect();
        co_return;
    }
    if (down) m_userStopping = false;

    // Only a direct step from "connected" to "disconnected" is a drop. A "disconnecting" tick in
    // between has already cleared m_tunnelWasUp.
    if (wasUp && down && !isStopping) {
        auto call = VpnBridge::lastError();
        const QString text = co_await std::move(call);
        if (!self) co_return;
        const LocText shown =
            text.isEmpty() ? loc::L().vpnConnectionLost() : loc::L().vpnConnectionLostWhy(text);
        setMessage(shown, MsgKind::failed);
        DiagLog::add(shown);
        m_attemptStartedAt.reset();
        emitChanged();
        if (VpnBridge::lastStopRevoked()) {
            DiagLog::add(QStringLiteral("自动重连:这次是用户自己关的 VPN,不重连"));
            cancelAutoReconnect();
        } else {
            scheduleAutoReconnect(tick, text);
        }
        co_return;
    }

    // With a start time set, "disconnected" after 2 s does nothing and after 4 s reports a
    // failure; any other status here is reported as still trying after 76 s.
    if (m_attemptStartedAt && !isStopping && status != QLatin1String("disconnecting")) {
        const int64_t elapsed = m_attemptStartedAt->msecsTo(appClock().now());
        if (down && elapsed > kFailAfterDownMs) {
            auto report = reportConnectFailure(tick);
            co_await std::move(report);
        } else if (elapsed > kStillTryingS * 1000) {
            auto report = reportConnectFailure(tick, true);
            co_await std::move(report);
        }
    }
}

QCoro::Task<> VpnController::reportConnectFailure(TickInfo tick, bool timedOut) {
    QPointer<VpnController> self(this);
    // Cleared before any wait, so each attempt is reported once, by whichever tick comes first.
    m_attemptStartedAt.reset();
    // Only a failure within a running chain is retried. A connect that fails with m_attempts at 0
    // just shows its message.
    const bool retry = !timedOut && m_autoReconnect && m_attempts >= 1;
    if (timedOut) {
        setMessage(loc::L().vpnStillTrying(kStillTryingS), MsgKind::connecting);
        DiagLog::add(QStringLiteral("连接看门狗:75 秒仍未连上"));
        co_return;
    }
    auto call = VpnBridge::lastError();
    LocText text = co_await std::move(call);
    if (!self) co_return;
    if (text.isEmpty()) text = loc::L().vpnConnectFailedGeneric();
    m_shownWhenUp.reset();
    DiagLog::add(QStringLiteral("连接失败:") + text);
    // When a retry follows, scheduleAutoReconnect() normally replaces this text with the
    // countdown, which carries the same reason.
    setMessage(loc::L().vpnConnectFailedWhy(text), MsgKind::failed);
    if (retry) scheduleAutoReconnect(tick, text);
}

// `tick` is the tick that saw the drop: when it began more than 3 s after the tick before it,
// the computer slept or hung and whatever happened meanwhile is unknown.
void VpnController::scheduleAutoReconnect(const TickInfo& tick, const QString& why) {
    if (m_disposed || !m_autoReconnect) return;
    // Ticks begun 4 s apart give 4000 > 3000 and end the chain, including a wait already pending.
    // Without an earlier tick there is no gap to judge, and the reconnect goes ahead.
    if (tick.previousStartedAt &&
        tick.previousStartedAt->msecsTo(tick.startedAt) > kTicksStoppedMs) {
        DiagLog::add(QStringLiteral("自动重连:心跳断过一截(我们没看见中间发生了什么),这次不重连"));
        cancelAutoReconnect();
        return;
    }
    if (m_reconnecting || m_reconnectTimer.isActive() || m_connecting) return;
    const int n = m_attempts;
    if (n >= kMaxAttempts) {
        setMessage(loc::L().vpnAutoReconnectGaveUp(), MsgKind::failed);
        DiagLog::add(QStringLiteral("自动重连:试满 3 次仍未连上,停手"));
        return;
    }
    // The count rises when the wait begins, not when the connect starts. n = 0 waits 5 s and is
    // shown as attempt 1; n = 2 waits 45 s as attempt 3, and the next call gives up.
    const int64_t delayS = kDelaysS[n];
    m_attempts = n + 1;
    DiagLog::add(QStringLiteral("自动重连:%1 秒后第 %2 次").arg(delayS).arg(n + 1));
    setMessage(why.isEmpty() ? loc::L().vpnAutoReconnectIn(delayS, n + 1, kMaxAttempts)
                             : loc::L().vpnAutoReconnectInWhy(why, delayS, n + 1, kMaxAttempts),
               MsgKind::autoReconnect);
    QPointer<VpnController> self(this);
    const int attempt = n + 1;
    m_reconnectTimer.start(delayS * 1000, [self, attempt] {
        if (self) spawn(self->runAutoReconnect(attempt));
    });
}

QCoro::Task<> VpnController::runAutoReconnect(int attempt) {
    QPointer<VpnController> self(this);
    m_reconnectTimer.stop();
    // Everything is checked again because the user may have connected, stopped or switched the
    // feature off during the wait.
    if (m_disposed || !m_autoReconnect || m_reconnecting || m_connecting ||
        stopping(m_userStopping) || m_status != QLatin1String("disconnected")) {
        co_return;
    }
    DiagLog::add(QStringLiteral("自动重连:第 %1 次,开始").arg(attempt));
    setMessage(loc::L().vpnAutoReconnectTrying(attempt, kMaxAttempts), MsgKind::autoReconnect);
    try {
        auto again = connect(true);
        ConnectResult result = co_await std::move(again);
        if (!self) co_return;
        // A blocked plan or an empty line list ends the chain, since another try would meet the
        // same obstacle.
        if (auto* blocked = std::get_if<ConnectPlanBlocked>(&result)) {
            showPlanBlock(blocked->planStatus, MsgKind::failed);
            DiagLog::add(QStringLiteral("自动重连:套餐不让连,停手(") + m_message +
                         QStringLiteral(")"));
            cancelAutoReconnect();
            emitChanged();
        } else if (std::holds_alternative<ConnectNoNodes>(result)) {
            setMessage(loc::L().homeNoServersTitle(), MsgKind::failed);
            DiagLog::add(QStringLiteral("自动重连:一条线路都没有,停手"));
            cancelAutoReconnect();
            emitChanged();
        }
    } catch (const std::exception& e) {
        if (self) {
            DiagLog::add(QStringLiteral("自动重连:第 %1 次抛错 ").arg(attempt) +
                         QString::fromUtf8(e.what()));
        }
    }
}

// Runs on every connected tick. A tunnel that comes up for 20 s and drops again keeps its count,
// so the next wait is 15 s rather than 5 s.
void VpnController::noteConnectedForAutoReconnect() {
    m_reconnectTimer.stop();
    if (m_connectedSince && m_connectedSince->secsTo(appClock().now()) >= kUpResetsAttemptsS) {
        m_attempts = 0;
    }
}

void VpnController::showPlanBlock(const PlanStatus& verdict, MsgKind kind) {
    setMessage(verdict.alert == PlanAlert::expired ? loc::L().planBlockExpired()
                                                   : loc::L().planBlockExhausted(),
               kind);
}
