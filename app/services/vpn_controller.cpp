/*
 * Runs a controller's life from start to dispose: the start-up loads, a one-second tick that polls
 * the way in use and samples its rates, connect requests, and the change between the fast and the
 * TUN way. A connect request passes the plan check, the line list check and the clock measurement
 * before the m_connecting guard, and only then reaches the code of the chosen way. The work is
 * done in coroutines on shared members, so state can change at each co_await. Those that touch
 * members after one hold a QPointer and check it first, because the controller may be destroyed
 * while they are suspended.
 */
#include "app/services/vpn_controller.h"

#include <QPointer>

#include <algorithm>
#include <utility>

#include "app/diag/diag_log.h"
#include "app/kernel/kernel_config.h"
#include "app/l10n/loc.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/services/win_strings.h"
#include "engine/asset_bundle.h"

namespace {

// Each tick adds one rate sample, so this period also sets the time span of the rate history.
constexpr int64_t kTickMs = 1000;
// A plan check made for connecting is reused for 5 s, and the refresh behind it may hold the user
// up for at most 6 s.
constexpr int64_t kRecheckCacheMs = 5000;
constexpr int64_t kRecheckCapMs = 6000;
// Plan data older than this cannot refuse a connection when no newer data could be fetched.
constexpr int64_t kStaleDataMs = 10 * 60 * 1000;
// The first value is handed to the measurement itself; the second bounds the whole wait, whatever
// the measurement does.
constexpr int64_t kClockProbeMs = 6000;
constexpr int64_t kClockCapMs = 10000;
// Twelve polls have eleven pauses between them, so a wait takes 11 × 500 ms = 5.5 s plus the time
// of the status calls.
constexpr int kTunDownPolls = 12;
constexpr int64_t kTunDownPollMs = 500;

// The files are needed together: if one cannot be read or written, m_ruleSetDir stays empty.
const char* const kRuleSets[] = {"geoip-cn.txt", "geosite-cn.txt"};

// An expiry is judged against the local clock, so it blocks only when that clock is trusted;
// used-up traffic blocks regardless of the clock.
bool blocks(const PlanStatus& verdict) {
    return verdict.alert == PlanAlert::trafficExhausted ||
           (verdict.alert == PlanAlert::expired && verdict.clockTrusted);
}

}  // namespace

QString nodeErrorName(NodeError error) {
    switch (error) {
        case NodeError::none:
            return QStringLiteral("none");
        case NodeError::network:
            return QStringLiteral("network");
        case NodeError::empty:
            return QStringLiteral("empty");
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // about a missing enumerator.
    return {};
}

VpnController::VpnController(BrandConfig config, VpnControllerOptions options, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_options(std::move(options)) {
    // The listener is registered outside this object, so it holds a QPointer and does nothing once
    // the controller is gone.
    QPointer<VpnController> self(this);
    m_refreshListener = SubscriptionRefresh::addListener([self](const AirportSession& session) {
        if (self) self->onSubscriptionRefreshed(session);
    });
    // The last message is what happened last: made again by its key in the new language.
    QObject::connect(&loc::textsNotifier(), &loc::TextsNotifier::changed, this, [this] {
        m_message = m_message.in(loc::L());
        emitChanged();
    });
}

VpnController::~VpnController() {
    // After dispose the listener is already removed; this covers a controller destroyed without
    // it.
    if (!m_disposed) SubscriptionRefresh::removeListener(m_refreshListener);
}

// The tasks are not awaited and may finish in any order, so later code must not count on their
// results. That is why connect awaits ensureLocalState itself.
void VpnController::start() {
    armTick();
    if (airportMode()) startAliveTimer();
    spawn(prepareRuleSets());
    spawn(loadConnectWay());
    spawn(loadAutoReconnect());
    spawn(ensureLocalState());
    spawn(loadNodesAndAutoSelect());
}

// May be called more than once. Coroutines already running are not cancelled; they go on while the
// object exists, but emitChanged is silent from here on.
void VpnController::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    SubscriptionRefresh::removeListener(m_refreshListener);
    m_tickTimer.stop();
    m_reconnectTimer.stop();
    pauseAlive();
}

void VpnController::emitChanged() {
    if (!m_disposed) emit changed();
}

// The list, its cached tags and keys, and the revision must change together, or tagOf and
// connKeyAt would answer for the old lines. The selection is stored unchecked, which is why
// readers go through inRange. No signal is sent here; that is left to the caller.
void VpnController::setNodes(QList<ProxyNode> nodes, int selected) {
    m_nodes = std::move(nodes);
    m_lineKeys.reset();
    ++m_nodesRevision;
    m_selected = selected;
}

// Built on first use after a list change. Both lists run parallel to m_nodes by index. The
// returned reference must not be kept across setNodes, which drops the cache.
const VpnController::LineKeys& VpnController::lineKeys() const {
    if (!m_lineKeys) {
        auto keys = std::make_shared<LineKeys>();
        keys->tags = KernelConfig::tagsFor(m_nodes);
        keys->keys.reserve(m_nodes.size());
        for (const ProxyNode& node : m_nodes) keys->keys << Subscription::connKeyOf(node.link);
        m_lineKeys = std::move(keys);
    }
    return *m_lineKeys;
}

// An index out of range, such as -1 or one past the end, gives an empty string; connKeyAt does the
// same.
QString VpnController::tagOf(int index) const {
    const QStringList& tags = lineKeys().tags;
    return index >= 0 && index < tags.size() ? tags[index] : QString();
}

QString VpnController::connKeyAt(int index) const {
    const QStringList& keys = lineKeys().keys;
    return index >= 0 && index < keys.size() ? keys[index] : QString();
}

QString VpnController::wayWord() const {
    return m_way == QLatin1String("fast") ? QStringLiteral("快速模式") : QStringLiteral("虚拟网卡");
}

// The skew is positive when the local clock runs fast, and the offset is the correction, so the
// sign flips and seconds become milliseconds: a skew of 3 gives -3000. With no measurement the
// offset is 0.
int64_t VpnController::kernelClockOffsetMs() const {
    return net_client::clockSkewSeconds ? -(*net_client::clockSkewSeconds * 1000) : 0;
}

QList<CustomRule> VpnController::effectiveCustomRules() const {
    return m_customRulesOn ? m_customRules : QList<CustomRule>();
}

// ---- read-outs

bool VpnController::connected() const {
    // "connecting" counts as connected here, so callers also treat a tunnel still coming up as one
    // that must be taken down. Compare m_status directly where the difference matters.
    return m_status == QLatin1String("connected") || m_status == QLatin1String("connecting");
}

QString VpnController::nodeName() const {
    return inRange(m_selected) ? m_nodes[m_selected].name : loc::L().vpnNoNodeYet();
}

// All the conditions are needed: without a failure code from the guard, a snapshot that shows a
// foreign proxy is not yet reported as a lost connection.
bool VpnController::proxyNotInEffect() const {
    return m_way == QLatin1String("fast") && m_status == QLatin1String("connected") &&
           m_fastRunning && !m_proxyIsOurs && !m_reassertFailed.isEmpty();
}

QString VpnController::statusText() const {
    // Must come first, since m_status is still "connected" in this case and the next line would
    // hide the problem.
    if (proxyNotInEffect()) return loc::L().vpnStatusProxyNotInEffect();
    if (m_status == QLatin1String("connected")) return loc::L().connected();
    if (m_status == QLatin1String("connecting")) return loc::L().vpnStatusConnecting();
    if (m_status == QLatin1String("disconnecting")) return loc::L().vpnStatusDisconnecting();
    if (m_status == QLatin1String("unreachable")) return loc::L().vpnStatusHelperUnreachable();
    return loc::L().vpnStatusDisconnected();
}

// A settled connection does not block an update; only a test or a connection in transition does.
bool VpnController::subUpdateBlocked() const {
    return m_testing || m_reconnecting || m_connecting || m_status == QLatin1String("connecting") ||
           m_status == QLatin1String("disconnecting");
}

void VpnController::setReconnecting(bool on) {
    if (m_reconnecting == on) return;
    m_reconnecting = on;
    emitChanged();
}

void VpnController::setMessage(const LocText& text, MsgKind kind) {
    // An empty text forces the kind to none, so a kind cannot outlast the message it describes.
    m_msgKind = text.isEmpty() ? MsgKind::none : kind;
    m_message = text;
    emitChanged();
}

// ---- the tick

// Re-armed at every firing rather than periodic: the app clock has one-shot timers only.
void VpnController::armTick() {
    QPointer<VpnController> self(this);
    m_tickTimer.start(kTickMs, [self] {
        if (!self || self->m_disposed) return;
        // Armed before the work starts, so a slow or failed tick cannot stop the heartbeat. The
        // price is that ticks may overlap when a runner call takes longer than a second.
        self->armTick();
        // The pointer is passed as a parameter, not captured: the parameter is copied into the
        // coroutine frame, while captures would die with the temporary lambda at the first
        // suspension.
        spawn([](QPointer<VpnController> me) -> QCoro::Task<> {
            auto running = me->tick();
            co_await std::move(running);
            // Runs after the tick has finished, so the sample holds the rates that tick left
            // behind.
            if (me) me->appendRateSamples();
        }(self));
    });
}

QCoro::Task<> VpnController::tick() {
    QPointer<VpnController> self(this);
    // The previous start is saved before it is overwritten on the next line. Writing the new one
    // before any await lets an overlapping tick see the right predecessor.
    TickInfo info{appClock().now(), m_lastTickStartedAt};
    m_lastTickStartedAt = info.startedAt;
    // Spawned, not awaited, so a slow subscription refresh cannot delay the status poll.
    spawn(maybeDailySubRefresh());
    try {
        winProgressTick();
        if (m_way == QLatin1String("fast")) {
            auto fast = tickFast(info);
            co_await std::move(fast);
        } else {
            auto poll = statusPoll(info);
            co_await std::move(poll);
        }
    } catch (const std::exception& e) {
        if (self) DiagLog::add(QStringLiteral("心跳出错:") + QString::fromUtf8(e.what()));
    } catch (...) {
        if (self) DiagLog::add(QStringLiteral("心跳出错"));
    }
    // Also reached after a caught exception, so a failing tick still counts as finished.
    if (self) m_lastTickAt = info.startedAt;
}

void VpnController::appendRateSamples() {
    m_downSamples.append(m_downRate);
    m_upSamples.append(m_upRate);
    while (m_downSamples.size() > kRateSamples) m_downSamples.removeFirst();
    while (m_upSamples.size() > kRateSamples) m_upSamples.removeFirst();
}

// ---- start-up work

QCoro::Task<> VpnController::prepareRuleSets() {
    // The folder is published only after all the files are written. Each early return leaves
    // m_ruleSetDir empty, which means no direct rules for this run; no assets at all takes the
    // same path as an unreadable one.
    QPointer<VpnController> self(this);
    const int64_t began = appClock().monotonicMs();
    try {
        for (const char* name : kRuleSets) {
            const std::string asset = std::string("assets/rulesets/") + name;
            std::optional<std::vector<uint8_t>> bytes;
            if (m_options.assets) bytes = m_options.assets->Read(asset);
            if (!bytes) {
                DiagLog::add(QStringLiteral("分流数据没能落盘:读不到 ") +
                             QString::fromStdString(asset) +
                             QStringLiteral(" —— 这次不带国内直连规则(全部走机场)"));
                co_return;
            }
            // This constructor makes a deep copy, so the data does not depend on the buffer that
            // was read.
            QByteArray data(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
            auto write = VpnBridge::writeRuleSet(QString::fromLatin1(name), data);
            const bool written = co_await std::move(write);
            if (!self) co_return;
            // A folder without the data would route nothing direct: go without it, as when the
            // asset is missing.
            if (!written) {
                DiagLog::add(QStringLiteral("分流数据没能落盘:") + QString::fromLatin1(name) +
                             QStringLiteral(" 没写成(原因见运行器日志) —— "
                                            "这次不带国内直连规则(全部走机场)"));
                co_return;
            }
        }
        DiagLog::add(
            QStringLiteral("分流数据: 落盘耗时 %1ms").arg(appClock().monotonicMs() - began));
        auto dirCall = VpnBridge::rulesetDir();
        QString dir = co_await std::move(dirCall);
        if (!self) co_return;
        m_ruleSetDir = dir;
        emitChanged();
        if (dir.isEmpty()) {
            DiagLog::add(
                QStringLiteral("分流数据:拿不到规则集目录 —— 这次不带国内直连规则(全部走机场)"));
        }
    } catch (const std::exception& e) {
        if (self) {
            DiagLog::add(QStringLiteral("分流数据没能落盘:") + QString::fromUtf8(e.what()) +
                         QStringLiteral(" —— 这次不带国内直连规则(全部走机场)"));
        }
    }
}

QCoro::Task<> VpnController::loadConnectWay() {
    QPointer<VpnController> self(this);
    m_way = WinPrefs::getConnectWay();
    auto refresh = refreshFastStatus();
    co_await std::move(refresh);
    if (!self) co_return;
    // What is really running wins over the stored choice, and the choice is corrected to match. If
    // the snapshot got no usable answer, the running flag keeps its old value, and at start-up the
    // stored way stands.
    if (m_fastRunning && m_way != QLatin1String("fast")) {
        m_way = QStringLiteral("fast");
        WinPrefs::setConnectWay(m_way);
        DiagLog::add(QStringLiteral("Windows: 开机发现快速模式还开着,界面按实际状态显示"));
    }
    emitChanged();
}

QCoro::Task<> VpnController::loadAutoReconnect() {
    // Written straight into the field: the setter would store it again and cancel things.
    m_autoReconnect = Store::getAutoReconnect();
    co_return;
}

// ---- connect

QCoro::Task<ConnectResult> VpnController::connect(bool fromAutoReconnect) {
    QPointer<VpnController> self(this);
    // A request by the user ends a pending retry series; a retry must not cancel the series it
    // belongs to.
    if (!fromAutoReconnect) cancelAutoReconnect();
    DiagLog::add(QStringLiteral("▶ 用户点了连接:方式=") + wayWord() + QStringLiteral(" 节点=") +
                 (inRange(m_selected) ? m_nodes[m_selected].name : QStringLiteral("(未选)")) +
                 QStringLiteral(" 节点数=") + QString::number(m_nodes.size()));
    DiagLogFile::flush();

    auto recheck = planBlockForConnect();
    std::optional<PlanStatus> verdict = co_await std::move(recheck);
    // ConnectStarted doubles as the neutral answer when the controller is gone, so the caller has
    // nothing to report.
    if (!self) co_return ConnectStarted{};
    if (verdict) co_return ConnectPlanBlocked{*verdict};
    if (m_nodes.isEmpty()) co_return ConnectNoNodes{};

    auto clock = ensureClockMeasured();
    co_await std::move(clock);
    if (!self) co_return ConnectStarted{};

    // Checked after the awaits above and set with no await in between, so of two requests that
    // waited side by side only one goes on; the other just gets the message.
    if (m_connecting) {
        setMessage(loc::L().vpnConnectingPleaseWait(), MsgKind::connecting);
        co_return ConnectStarted{};
    }
    m_connecting = true;
    m_runningNotedThisAttempt = false;
    m_shownWhenUp.reset();
    m_connectStartedAt = appClock().now();
    m_progressStage = 0;
    emitChanged();
    // Runs beside the attempt and only writes to the log, so it neither delays the connection nor
    // fails it.
    spawn(diagnoseConflicts());

    // The exception is held back so that m_connecting is cleared on failure too; otherwise each
    // later request would be turned away as already connecting.
    std::exception_ptr error;
    ConnectResult result = ConnectStarted{};
    try {
        auto local = ensureLocalState();
        co_await std::move(local);
        if (self) {
            // The way is read after the await, so a switch made in the meantime is respected.
            auto way = m_way == QLatin1String("fast") ? connectFast() : connectViaNative();
            result = co_await std::move(way);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return result;
    m_connecting = false;
    m_connectStartedAt.reset();
    emitChanged();
    if (error) std::rethrow_exception(error);
    co_return result;
}

QCoro::Task<> VpnController::diagnoseConflicts() {
    try {
        auto call = VpnBridge::detectNetworkConflicts();
        QStringList found = co_await std::move(call);
        if (!found.isEmpty()) {
            DiagLog::add(QStringLiteral("网络冲突诊断(点连接时): ") +
                         found.join(QStringLiteral(" | ")));
            DiagLogFile::flush();
        }
    } catch (...) {
    }
}

QCoro::Task<std::optional<PlanStatus>> VpnController::planBlockForConnect() {
    QPointer<VpnController> self(this);
    // No verdict yet, or one that does not block, lets the request through without any network
    // call.
    if (!m_planStatus || !blocks(*m_planStatus)) co_return std::nullopt;
    const int64_t now = appClock().monotonicMs();
    // The cached answer may also be "none", meaning let through. A check finished at 10000 ms is
    // reused up to 14999 ms and repeated from 15000 ms.
    if (m_planRecheckAtMs && now - *m_planRecheckAtMs < kRecheckCacheMs)
        co_return m_planRecheckResult;

    m_recheckingPlan = true;
    emitChanged();
    std::optional<PlanStatus> result;
    try {
        auto refresh = withTimeout(refreshForRecheck(), kRecheckCapMs);
        // A refresh that ran into the cap yields no value and counts as not fresh.
        const bool fresh = (co_await std::move(refresh)).value_or(false);
        if (!self) co_return std::nullopt;
        // Read again because the refresh may have replaced the verdict, for example after a
        // renewal.
        if (m_planStatus && blocks(*m_planStatus)) {
            const QDateTime wall = appClock().now();
            // Data of unknown age counts as stale. With a failed refresh, a blocking verdict 9
            // minutes old still refuses the connection, while one 11 minutes old lets the user
            // try.
            const bool stale = !m_planDataAt || m_planDataAt->msecsTo(wall) > kStaleDataMs;
            if (!fresh && stale) {
                DiagLog::add(
                    QStringLiteral("连接前复核:刷不到新数据,而手上这份") +
                    (m_planDataAt
                         ? QStringLiteral("已经 %1 分钟").arg(m_planDataAt->msecsTo(wall) / 60000)
                         : QStringLiteral("年龄不明")) +
                    QStringLiteral(" —— 不拦了,让用户自己试"));
            } else {
                DiagLog::add(QStringLiteral("连接被拦:%1(已用 %2/%3%4)")
                                 .arg(planAlertName(m_planStatus->alert))
                                 .arg(m_planStatus->used)
                                 .arg(m_planStatus->total)
                                 .arg(fresh ? QStringLiteral(",数据是刚拉的")
                                            : QStringLiteral(",数据尚新")));
                result = m_planStatus;
            }
        } else {
            DiagLog::add(QStringLiteral("连接前复核:套餐已恢复正常,放行"));
        }
    } catch (...) {
        // The flag is cleared before the exception goes on, or the check would look endless.
        // Nothing is cached, so the next request checks again.
        if (self) {
            m_recheckingPlan = false;
            emitChanged();
        }
        throw;
    }
    m_planRecheckAtMs = appClock().monotonicMs();
    m_planRecheckResult = result;
    m_recheckingPlan = false;
    emitChanged();
    co_return result;
}

QCoro::Task<bool> VpnController::refreshForRecheck() {
    auto refresh = refreshSubscriptionNow(false);
    co_return co_await std::move(refresh);
}

QCoro::Task<> VpnController::ensureClockMeasured() {
    // A recent enough measurement costs nothing here. Otherwise callers share one run, and a
    // failure is ignored, because connecting goes on without a new reading.
    if (!net_client::clockSkewIsStale()) co_return;
    QPointer<VpnController> self(this);
    try {
        auto run = m_clockMeasure.run([self]() { return self->measureClock(); });
        co_await std::move(run);
    } catch (...) {
    }
}

QCoro::Task<bool> VpnController::measureClock() {
    try {
        auto measure = withTimeout(
            ClockCheck::measure(kClockProbeMs, m_options.clockCheckAddresses), kClockCapMs);
        std::optional<std::optional<int64_t>> skew = co_await std::move(measure);
        // The outer optional is empty on a timeout, the inner one when the measurement got no
        // reading. Only a real value is recorded, so a failure leaves the earlier skew in place.
        if (skew && *skew) {
            net_client::recordClockSkewFromCheck(**skew);
            DiagLog::add(QStringLiteral("时钟: 重新量到偏差 %1 秒(正数=本机快)").arg(**skew));
            co_return true;
        }
    } catch (...) {
    }
    co_return false;
}

// ---- switching the connect way

QCoro::Task<std::optional<QString>> VpnController::setWinWay(
    QString way, std::function<QCoro::Task<>()> reconnect) {
    QPointer<VpnController> self(this);
    // Any word other than "fast" means the TUN way, so no unknown value can reach m_way or the
    // stored preference.
    if (way != QLatin1String("fast")) way = QStringLiteral("tun");
    if (way == m_way) co_return std::nullopt;
    // Taken before anything is stopped: the steps below change m_fastRunning and m_status, and a
    // later reading would lose the fact that a reconnect is due.
    const bool leavingFast = m_way == QLatin1String("fast");
    const bool wasUp = leavingFast ? m_fastRunning : connected();
    // A tunnel whose helper cannot be reached may be up: it is taken down like a connected one.
    const bool tunMayBeUp = connected() || m_status == QLatin1String("unreachable");
    cancelAutoReconnect();
    m_userStopping = true;
    m_shownWhenUp.reset();
    bool tunStateUnknown = false;

    if (leavingFast) {
        auto disable = VpnBridge::fastModeDisable();
        FastModeResult reply = co_await std::move(disable);
        if (!self) co_return std::nullopt;
        // The switch is judged by a new snapshot, not by the reply, which only supplies the text
        // for a refusal.
        auto refresh = refreshFastStatus();
        co_await std::move(refresh);
        if (!self) co_return std::nullopt;
        // A snapshot without a running flag proves nothing: the core may still run.
        if (m_fastRunning || !m_fastStatusKnown) {
            emitChanged();
            co_return WinStrings::failure(reply.code, reply.detail);
        }
    } else if (tunMayBeUp || m_status == QLatin1String("disconnecting")) {
        // Leaving while a stop is under way would leave a tunnel that no tick watches.
        if (tunMayBeUp) {
            auto stop = disconnect();
            co_await std::move(stop);
            if (!self) co_return std::nullopt;
        }
        auto down = waitForTunDown();
        const std::optional<QString> last = co_await std::move(down);
        if (!self) co_return std::nullopt;
        // A helper that cannot be asked will not say "down" however long one waits: after the
        // wait the user may leave, told that the tunnel's state is unknown. One that answers
        // with its tunnel up is waited for.
        tunStateUnknown = last == QLatin1String("unreachable");
        // If no poll got an answer, the value is empty and differs from both words, so the tunnel
        // counts as still up and the switch is refused.
        if (last != QLatin1String("disconnected") && !tunStateUnknown) {
            emitChanged();
            co_return loc::L().vpnTunNotDownYet();
        }
    }

    // The way is committed only here, so each refusal above leaves the old way and the stored
    // choice as they were. Status, start time and rates belonged to the old way and are reset with
    // it.
    m_way = way;
    WinPrefs::setConnectWay(way);
    m_status = QStringLiteral("disconnected");
    m_connectedSince.reset();
    m_upRate = 0;
    m_downRate = 0;
    emitChanged();
    DiagLog::add(QStringLiteral("Windows: 连接方式切到 ") + wayWord());
    if (tunStateUnknown) {
        // Nothing is started beside a tunnel that may still be up: connecting is the user's call.
        DiagLog::add(
            QStringLiteral("Windows: 小助手没回应,虚拟网卡是开是关不知道,照用户的意思换了方式,"
                           "不自动重连"));
        setMessage(loc::L().vpnLeftTunStateUnknown());
        co_return std::nullopt;
    }
    // Runs after m_way has changed, so the reconnect uses the new way. It is awaited, so the
    // switch returns only when that attempt has ended.
    if (wasUp && reconnect) {
        DiagLog::add(QStringLiteral("Windows: 切换前是连着的,自动从") + wayWord() +
                     QStringLiteral("重新连"));
        auto again = reconnect();
        co_await std::move(again);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> VpnController::waitForTunDown() {
    QPointer<VpnController> self(this);
    std::optional<QString> last;
    for (int i = 0; i < kTunDownPolls; ++i) {
        // The first poll is made at once, so a tunnel that is already down costs no pause.
        if (i > 0) {
            auto pause = delay(kTunDownPollMs);
            co_await std::move(pause);
        }
        auto poll = VpnBridge::status();
        std::optional<QString> word = co_await std::move(poll);
        if (!self) co_return std::nullopt;
        // A poll without an answer keeps the earlier word: "disconnecting" followed by two empty
        // answers still ends as "disconnecting".
        if (word) last = word;
        // Only "disconnected" ends the wait early. "unreachable" does not, since the helper may
        // answer again on a later poll.
        if (word == QLatin1String("disconnected")) break;
    }
    co_return last;
}
