// The TUN way: the helper service runs the core; the runner answers "start" once it has handed
// the configuration on, so the tunnel's fate is learnt from the status poll of the tick.

#include <QPointer>

#include "app/diag/diag_log.h"
#include "app/kernel/kernel_config.h"
#include "app/l10n/loc.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "app/services/win_strings.h"
#include "app/util/formatters.h"

namespace {

// Seconds since the attempt began at which winProgressTick replaces the connecting message.
constexpr int64_t kFirstProgressS = 15;
constexpr int64_t kSecondProgressS = 60;

}  // namespace

// Builds the configuration, notes it as the running one and hands it to the helper. ConnectStarted
// means only that the helper took it; statusPoll finds out whether the tunnel comes up.
QCoro::Task<ConnectResult> VpnController::connectViaNative() {
    QPointer<VpnController> self(this);
    // Copies, so that the build, the log and the switch at the end refer to the same selection
    // even if the members change during the co_await.
    const QList<ProxyNode> nodes = m_nodes;
    const int selected = m_selected;
    const QString geoDir = m_ruleSetDir;
    const QList<CustomRule> rules = effectiveCustomRules();

    KernelBuildOptions options;
    options.winDnsGuard = false;
    options.customRules = rules;
    KernelResult<QString> built =
        KernelConfig::buildMulti(nodes, selected, kernelClockOffsetMs(), geoDir, m_mode, options);
    if (!built.ok()) {
        DiagLog::add(QStringLiteral("连接失败(配置):") + built.error);
        setMessage(loc::L().vpnConfigError(built.error));
        co_return ConnectFailed{built.error, false};
    }
    // Done only after a successful build, so a configuration that cannot be built leaves the
    // record of the running one untouched.
    noteRunningConfig();
    const QString name = inRange(selected) ? nodes[selected].name : QString();
    DiagLog::add(
        QStringLiteral("连接:节点=") + name + QStringLiteral(" 共") +
        QString::number(nodes.size()) + QStringLiteral("个 模式=") + m_mode +
        QStringLiteral(" DNS守卫=关") +
        (rules.isEmpty() ? QString() : QStringLiteral(" 自定义规则=%1条").arg(rules.size())));
    DiagLog::add(QStringLiteral(
        "⚠️ 虚拟网卡模式:geo 分流数据由安装程序放进 "
        "%ProgramData%\\<品牌>\\geo,界面这边传的 "
        "geo_dir "
        "会被小助手丢弃。那个目录要是空的,国内网站会【全部走机场】,而内核不会报任何错。"));
    setMessage(loc::L().vpnConnectingNode(name), MsgKind::connecting);
    m_userStopping = false;

    // The outer optional is empty when the time ran out; the inner one holds an error if the
    // helper reported one. An outer value with an empty inner one is therefore the success case.
    auto start = withTimeout(VpnBridge::start(*built.value), kStartCapMs);
    std::optional<std::optional<PlatformError>> answer = co_await std::move(start);
    if (!self) co_return ConnectStarted{};
    // Kind `failed`: a tunnel that still comes up later must turn the message into "connected".
    if (!answer) {
        m_attemptStartedAt.reset();
        const LocText text = loc::L().vpnStartTimeoutWindows(kStartCapMs / 1000);
        DiagLog::add(QStringLiteral("连接失败:start 调用超时(原生一直没回复)"));
        setMessage(loc::L().vpnConnectFailedWhy(text), MsgKind::failed);
        co_return ConnectFailed{text, true};
    }
    if (*answer) {
        const PlatformError& error = **answer;
        m_attemptStartedAt.reset();
        DiagLog::add(QStringLiteral("连接失败(原生):") + error.code + QLatin1Char(' ') +
                     error.message);
        const LocText text = WinStrings::failure(error.code, error.message);
        setMessage(loc::L().vpnStartFailedWhy(WinStrings::failureLine(error.code, error.message)),
                   MsgKind::failed);
        co_return ConnectFailed{text, true};
    }

    m_attemptStartedAt = appClock().now();
    // The generation from noteRunningConfig goes along, so the switch lapses if another
    // configuration or selection is noted before it fires.
    spawn(delayedSwitch(tagOf(selected), selected, m_runningGeneration));
    co_return ConnectStarted{};
}

// Asks the freshly started core for the chosen line after a pause. It is best effort: a refusal or
// an exception changes nothing and shows no message.
QCoro::Task<> VpnController::delayedSwitch(QString tag, int index, int64_t generation) {
    QPointer<VpnController> self(this);
    auto wait = delay(kSwitchDelayMs);
    co_await std::move(wait);
    if (!self || m_disposed || m_runningGeneration != generation) co_return;
    try {
        auto call = VpnBridge::switchNode(tag);
        QString result = co_await std::move(call);
        // Checked again because a new configuration or pick may have been noted while the call was
        // under way; its record must not be replaced by this older one.
        if (!self || result != QLatin1String("ok") || m_runningGeneration != generation) co_return;
        // The list may have been updated meanwhile. The selection is recorded only if the index
        // still has this tag and its key is the one running under it; contains() keeps an unknown
        // tag from matching an empty key.
        if (inRange(index) && tagOf(index) == tag &&
            m_tagKeys.value(tag, QString()) == connKeyAt(index) && m_tagKeys.contains(tag)) {
            noteRunningSelection(index);
        }
    } catch (...) {
    }
}

// Takes over the helper's state and brings message, times, rates and snapshot in line with it.
// Each co_await is followed by a check that the controller still exists, since it can go away
// during the wait.
QCoro::Task<> VpnController::statusPoll(TickInfo tick) {
    QPointer<VpnController> self(this);
    auto call = VpnBridge::status();
    std::optional<QString> polled = co_await std::move(call);
    if (!self || m_disposed) co_return;
    // Without an answer the last known status stays as it is.
    if (!polled) {
        emitChanged();
        co_return;
    }
    QString word = *polled;
    // A stop the helper acknowledged shows "disconnecting" until a poll sees the tunnel down.
    if (m_awaitingTunDown && word == QLatin1String("connected"))
        word = QStringLiteral("disconnecting");
    // Kept because the steps below depend on the change of state, not just on the new word.
    const QString previous = m_status;
    m_status = word;
    if (word == QLatin1String("unreachable")) {
        helperUnreachable(previous);
        co_return;
    }
    const bool up = word == QLatin1String("connected");
    const bool down = word == QLatin1String("disconnected");
    // A failed message is replaced as well, because a start that timed out can still succeed. Text
    // left by setMode in m_shownWhenUp takes precedence over the plain "connected".
    if (up && (m_msgKind == MsgKind::connecting || m_msgKind == MsgKind::failed)) {
        setMessage(m_shownWhenUp.value_or(loc::L().connected()), MsgKind::connected);
    }
    if (up) m_shownWhenUp.reset();
    // A failed message is left alone, so the reason stays readable after the tunnel is down.
    if (down && (m_msgKind == MsgKind::connected || m_msgKind == MsgKind::connecting)) {
        setMessage(QString());
    }
    // Set at the first poll that sees the tunnel up and not moved by later ones, so the duration
    // counts from there.
    if (up && !m_connectedSince) m_connectedSince = appClock().now();
    if (down) {
        m_upRate = 0;
        m_downRate = 0;
        m_connectedSince.reset();
        if (previous == QLatin1String("connected")) dropDelaysOfChangedMachines();
    }
    // Writes the configuration noted by noteRunningConfig once it is known to run. persistRunning
    // clears the flag, so later polls do not write it again.
    if (up && m_runningDirty) persistRunning();
    auto watch = watchConnectAttempt(word, tick);
    co_await std::move(watch);
    if (!self || m_disposed) co_return;
    emitChanged();
    // Spawned rather than awaited, so a slow answer about the rates does not hold up the poll.
    if (up) spawn(fetchStats());
    if (down) spawn(VpnBridge::stopMonitors());
}

void VpnController::helperUnreachable(const QString& previous) {
    // The tunnel may be up or down: no rates, and no "Connected" under a state nobody knows.
    // The rest (duration, the attempt's guard, the tunnel last seen up) waits for the helper's
    // next answer, which tells what happened meanwhile.
    m_upRate = 0;
    m_downRate = 0;
    // Only the first unreachable poll in a row logs and clears the message; the following ones
    // would repeat it on each tick.
    if (previous != QLatin1String("unreachable")) {
        DiagLog::add(QStringLiteral("虚拟网卡: 连不上小助手了,隧道是开是关不知道"));
        // A stop the user asked for keeps what was said about it.
        if (!m_userStopping &&
            (m_msgKind == MsgKind::connected || m_msgKind == MsgKind::connecting)) {
            setMessage(QString());
        }
    }
    emitChanged();
}

// Rates are a display extra: if the call throws, the previous values stay and the error goes no
// further.
QCoro::Task<> VpnController::fetchStats() {
    QPointer<VpnController> self(this);
    try {
        auto call = VpnBridge::stats();
        VpnBridge::Rates rates = co_await std::move(call);
        if (!self || m_disposed) co_return;
        m_upRate = rates.up;
        m_downRate = rates.down;
        emitChanged();
    } catch (...) {
    }
}

// Moves the connecting text on as the TUN way takes longer. The stage only rises here, so each
// text is set once per stage and not on each tick.
void VpnController::winProgressTick() {
    if (m_way == QLatin1String("fast") || !m_connecting || !m_connectStartedAt) return;
    const int64_t s = m_connectStartedAt->secsTo(appClock().now());
    // The later threshold is tested first. A tick at 20 s gives stage 1 and one at 70 s stage 2;
    // if the first tick comes at 65 s, stage 1 is skipped.
    if (s >= kSecondProgressS && m_progressStage < 2) {
        m_progressStage = 2;
        setMessage(loc::L().vpnWinConnectingStillWaiting(), MsgKind::connecting);
    } else if (s >= kFirstProgressS && m_progressStage == 0) {
        m_progressStage = 1;
        setMessage(loc::L().vpnWinConnectingFirstTime(), MsgKind::connecting);
    }
}

// Stops either way of connecting. For TUN it asks the helper, shows "disconnecting" and then waits
// for the tunnel to go down, leaving the outcome in m_tunStopWaited for disconnectAndConfirmDown.
QCoro::Task<> VpnController::disconnect() {
    QPointer<VpnController> self(this);
    QString part;
    if (m_attemptStartedAt) {
        part = QString::number(m_attemptStartedAt->secsTo(appClock().now())) +
               QStringLiteral("秒前开始连的");
    } else {
        // Up as the way that was in use saw it: the TUN way's last poll, the fast way's status.
        const bool wasUp =
            m_way == QLatin1String("fast") ? m_status == QLatin1String("connected") : m_tunnelWasUp;
        part =
            wasUp ? QStringLiteral("(已连上,不在建连中)") : QStringLiteral("(没在连,空点了一下)");
    }
    DiagLog::add(QStringLiteral("■ 用户点了断开:") + part + QStringLiteral(" 方式=") + wayWord());
    // Flushed before the stop begins, so the entry is already handed to the file if the teardown
    // goes wrong.
    DiagLogFile::flush();
    m_attemptStartedAt.reset();
    m_shownWhenUp.reset();
    // Tells helperUnreachable to keep the message about this stop if the helper drops out
    // meanwhile.
    m_userStopping = true;
    cancelAutoReconnect(false);
    if (m_way == QLatin1String("fast")) {
        auto fast = disconnectFast();
        co_await std::move(fast);
        co_return;
    }
    auto stop = VpnBridge::stop();
    const bool ok = co_await std::move(stop);
    if (!self) co_return;
    m_connectedSince.reset();
    // Emptied so that a stop the helper does not acknowledge cannot be judged by the result of an
    // earlier one.
    m_tunStopWaited.reset();
    // The kind stays, so the poll that sees the tunnel down can still clear the text.
    if (!ok) {
        m_message = loc::L().vpnDisconnectUnconfirmed();
        emitChanged();
        co_return;
    }
    // The helper's answer is only an acknowledgement: the tunnel is down once a poll sees it.
    m_awaitingTunDown = true;
    // Set together with m_awaitingTunDown: polls that run during the wait still see "connected"
    // and would otherwise put that back on the screen.
    m_status = QStringLiteral("disconnecting");
    m_message = loc::L().vpnDisconnecting();
    emitChanged();
    auto wait = VpnBridge::waitUntilDown();
    const bool down = co_await std::move(wait);
    if (!self) co_return;
    // Cleared even when the tunnel did not go down, so the next poll may show it as connected
    // again.
    m_awaitingTunDown = false;
    m_tunStopWaited = down;
    if (down) {
        m_status = QStringLiteral("disconnected");
        m_message = loc::L().vpnDisconnected();
    } else {
        DiagLog::add(QStringLiteral("断开: 小助手答应了,可 8 秒后隧道仍没断"));
        m_message = loc::L().vpnDisconnectUnconfirmed();
    }
    emitChanged();
}

// Returns true only when the old connection is known to be down, which the callers need before
// they start a new one.
QCoro::Task<bool> VpnController::disconnectAndConfirmDown() {
    QPointer<VpnController> self(this);
    auto stop = disconnect();
    co_await std::move(stop);
    if (!self) co_return false;
    // For the fast way an unknown status counts as not confirmed.
    if (m_way == QLatin1String("fast")) co_return m_fastStatusKnown && !m_fastRunning;
    // The stop was acknowledged and already waited for: its verdict stands.
    if (m_tunStopWaited) co_return *m_tunStopWaited;
    // Reached when the stop was not acknowledged, so disconnect() did not wait. The tunnel may
    // still go down, hence the wait here.
    auto wait = VpnBridge::waitUntilDown();
    co_return co_await std::move(wait);
}

// Shows and stores the pick at once, then applies it to a live connection: a restart for the fast
// way, a switch inside the running core where the line is there, a reconnect where it is not.
QCoro::Task<> VpnController::select(int index, bool byUser) {
    QPointer<VpnController> self(this);
    const int previous = m_selected;
    const bool pickedBefore = m_userPicked;
    if (byUser) m_userPicked = true;
    m_selected = index;
    emitChanged();
    Store::saveSelected(index);
    if (!connected()) co_return;
    const QString name = inRange(index) ? m_nodes[index].name : QString();
    // A switch that was refused leaves the line in use as the one shown, checked and stored,
    // unless the user picked yet another one meanwhile.
    auto keepPrevious = [this, index, previous, pickedBefore] {
        // Another pick made during the wait has changed m_selected, and rolling back would undo
        // that newer choice.
        if (m_selected != index) return;
        m_selected = previous;
        m_userPicked = pickedBefore;
        Store::saveSelected(previous);
    };
    if (m_way == QLatin1String("fast")) {
        auto restart = restartFast(loc::L().vpnSwitchedToNode(name));
        const std::optional<LocText> kept = co_await std::move(restart);
        if (!self) co_return;
        // A value means the switch did not happen and says why the old connection was kept; none
        // means it went through.
        if (kept) {
            keepPrevious();
            setMessage(loc::L().vpnFastSwitchFailedKeepOld(*kept));
        }
        co_return;
    }
    const QString tag = tagOf(index);
    // The stored snapshot must be in place first. Without it a tunnel that outlived the app would
    // look unknown, and pickNeedsReconnect would ask for a reconnect that may not be needed.
    auto local = ensureLocalState();
    co_await std::move(local);
    if (!self) co_return;

    if (pickNeedsReconnect(index)) {
        DiagLog::add(QStringLiteral("切节点「") + name +
                     QStringLiteral("」：当前连接里没有这条（") +
                     (runningUnknown() ? QStringLiteral("不知道连接里是哪份线路")
                                       : QStringLiteral("订阅更新过")) +
                     QStringLiteral("），重连一次换过去"));
        auto again = reconnectWithFreshConfig(name);
        co_await std::move(again);
        co_return;
    }
    const std::optional<QString> running =
        m_nodesFp ? runningTagForPick(index) : std::optional<QString>();
    // The core knows lines by the tags it was started with, so the running tag is used where there
    // is one. A line listed as t3 but running as t1 is switched to as t1.
    auto call = VpnBridge::switchNode(running.value_or(tag));
    const QString result = co_await std::move(call);
    if (!self) co_return;
    const bool ok = result == QLatin1String("ok");
    DiagLog::add(QStringLiteral("切节点「") + name + QStringLiteral("」→ ") +
                 (ok ? QStringLiteral("成功") : QStringLiteral("失败:") + result));
    if (ok) {
        noteRunningSelection(index);
        setMessage(loc::L().vpnSwitchedToNode(name));
        co_return;
    }
    keepPrevious();
    QString code = result;
    // Strips the four characters of the prefix, so "err:x" is looked up as x.
    if (code.startsWith(QLatin1String("err:"))) code.remove(0, 4);
    setMessage(loc::L().vpnFastSwitchFailedKeepOld(WinStrings::failure(code, QString())));
}

// Replaces the tunnel by one built from the current list and selection. The plan is checked first
// and the old tunnel confirmed down second, so a refusal by the plan leaves the existing
// connection running.
QCoro::Task<> VpnController::reconnectWithFreshConfig(QString name) {
    QPointer<VpnController> self(this);
    // The flag is shared with setMode, so only one of the two can be replacing the tunnel at a
    // time.
    if (m_reconnecting) {
        setMessage(loc::L().homeSubReconnecting(), MsgKind::connecting);
        co_return;
    }
    setReconnecting(true);
    try {
        auto recheck = planBlockForConnect();
        std::optional<PlanStatus> verdict = co_await std::move(recheck);
        if (!self) co_return;
        if (verdict) {
            // Not marked as failed, since the existing connection goes on; the block after
            // connect() below is, because by then the old tunnel is down.
            showPlanBlock(*verdict, MsgKind::other);
            DiagLog::add(QStringLiteral("切节点「") + name +
                         QStringLiteral("」：套餐不让连，不动现有连接"));
        } else {
            setMessage(loc::L().vpnReconnectForNewNode(name), MsgKind::connecting);
            auto stop = disconnectAndConfirmDown();
            const bool down = co_await std::move(stop);
            if (!self) co_return;
            // Starting while the old tunnel may still be up is avoided; the user gets a message
            // instead.
            if (down) {
                auto again = connect();
                ConnectResult result = co_await std::move(again);
                if (!self) co_return;
                // ConnectFailed has no branch here: connectViaNative has already set the message
                // with its reason.
                if (auto* blocked = std::get_if<ConnectPlanBlocked>(&result)) {
                    showPlanBlock(blocked->planStatus, MsgKind::failed);
                } else if (std::holds_alternative<ConnectNoNodes>(result)) {
                    setMessage(loc::L().homeNoServersTitle(), MsgKind::failed);
                }
            } else {
                setMessage(loc::L().vpnReconnectNotDown());
            }
        }
    } catch (...) {
        // The flag has to be cleared on an exception too, or later reconnects and mode changes
        // would be turned away as already running.
        if (self) setReconnecting(false);
        throw;
    }
    if (self) setReconnecting(false);
}

// The new mode is set before anything else because connectViaNative builds from m_mode. If the old
// connection stays, keepPrevious puts the former mode back.
QCoro::Task<> VpnController::setMode(QString mode) {
    QPointer<VpnController> self(this);
    const QString before = m_mode;
    m_mode = mode;
    emitChanged();
    if (!connected()) co_return;
    // A change that could not be made leaves the mode that carries the traffic as the one shown,
    // unless the user picked yet another one meanwhile.
    auto keepPrevious = [this, mode, before](const LocText& why) {
        // Restores the mode only if it is still the one this call set; a newer pick stays.
        if (m_mode == mode) m_mode = before;
        DiagLog::add(QStringLiteral("切模式 ") + before + QStringLiteral("→") + mode +
                     QStringLiteral(" 没切成,仍是 ") + before + QStringLiteral(":") + why);
        setMessage(loc::L().vpnModeSwitchFailedKeepOld(formatters::modeName(before), why));
    };
    const LocText switched = loc::L().vpnSwitchedToMode(formatters::modeName(mode));
    if (m_way == QLatin1String("fast")) {
        auto restart = restartFast(switched);
        const std::optional<LocText> kept = co_await std::move(restart);
        if (!self) co_return;
        if (kept) keepPrevious(*kept);
        co_return;
    }
    if (m_reconnecting) {
        keepPrevious(loc::L().homeSubReconnecting());
        co_return;
    }
    setReconnecting(true);
    try {
        // The running tunnel is taken down only for a new one the plan lets start.
        auto recheck = planBlockForConnect();
        std::optional<PlanStatus> verdict = co_await std::move(recheck);
        if (!self) co_return;
        if (verdict) {
            keepPrevious(verdict->alert == PlanAlert::expired ? loc::L().planBlockExpired()
                                                              : loc::L().planBlockExhausted());
        } else {
            auto stop = disconnectAndConfirmDown();
            const bool down = co_await std::move(stop);
            if (!self) co_return;
            if (!down) {
                keepPrevious(loc::L().vpnDisconnectUnconfirmed());
            } else {
                auto again = connect();
                ConnectResult result = co_await std::move(again);
                if (!self) co_return;
                if (std::holds_alternative<ConnectStarted>(result)) {
                    // "Switched" once the new tunnel carries the traffic, not at its start.
                    if (m_status == QLatin1String("connected")) {
                        setMessage(switched, MsgKind::connected);
                    } else {
                        // statusPoll shows this at the next poll that finds the tunnel up. It must
                        // be set after the stop above, because disconnect() clears it.
                        m_shownWhenUp = switched;
                    }
                } else if (auto* blocked = std::get_if<ConnectPlanBlocked>(&result)) {
                    showPlanBlock(blocked->planStatus, MsgKind::failed);
                } else if (std::holds_alternative<ConnectNoNodes>(result)) {
                    setMessage(loc::L().homeNoServersTitle(), MsgKind::failed);
                }
            }
        }
    } catch (...) {
        if (self) setReconnecting(false);
        throw;
    }
    if (self) setReconnecting(false);
}
