// The fast way: the runner starts the core itself on a loopback port and points the user's
// system proxy at it. The enable's answer already says whether the core runs, so the controller
// sets the status itself; each tick then reads the runner's snapshot and the core's traffic
// totals from the control endpoint the configuration gave it.

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <limits>
#include <memory>

#include "app/diag/diag_log.h"
#include "app/kernel/kernel_config.h"
#include "app/l10n/loc.h"
#include "app/services/core_output.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "app/services/win_strings.h"
#include "platform/crypto_library.h"

namespace {

constexpr int kSecretBytes = 16;  // 32 hex digits
// The runner's word in an enable's detail: dial-up or VPN connections it could not read were
// left as they were.
constexpr char kFastDialUpsLeftNote[] = "dialup=left";
constexpr int64_t kCtlConnectCapMs = 2000;
constexpr int64_t kCtlAnswerCapMs = 2000;
constexpr int kRatesLogEvery = 10;

bool stoppingNow(bool userStopping) {
    return userStopping || VpnBridge::stopRequestedRecently();
}

std::optional<QString> newCtlSecret() {
    unsigned char bytes[kSecretBytes];
    const auto* crypto = platform::crypto_library::Get();
    if (!crypto || crypto->RAND_bytes(bytes, kSecretBytes) != 1) return std::nullopt;
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), kSecretBytes).toHex());
}

// Wakes the reading at the socket's next signal, or when its cap on the app clock runs out.
// Signals arrive queued, so the reading never resumes inside one of the socket's own signals.
class SocketWatch : public QObject {
  public:
    explicit SocketWatch(QTcpSocket* socket) {
        for (auto signal : {&QAbstractSocket::connected, &QAbstractSocket::disconnected})
            connect(socket, signal, this, &SocketWatch::poke, Qt::QueuedConnection);
        connect(socket, &QIODevice::readyRead, this, &SocketWatch::poke, Qt::QueuedConnection);
        connect(socket, &QIODevice::bytesWritten, this, &SocketWatch::poke, Qt::QueuedConnection);
        connect(socket, &QAbstractSocket::errorOccurred, this, &SocketWatch::poke,
                Qt::QueuedConnection);
        connect(socket, &QObject::destroyed, this, &SocketWatch::poke, Qt::QueuedConnection);
    }

    // True at the next signal, false when `ms` passed first.
    QCoro::Task<bool> next(int64_t ms) {
        auto slot = std::make_shared<Slot>();
        m_slot = slot;
        Clock& clock = appClock();
        async_detail::TimerGuard guard(
            clock, clock.startTimer(std::max<int64_t>(ms, 0), [slot] { Slot::set(slot, false); }));
        co_return co_await Slot::Awaiter(slot);
    }

  private:
    using Slot = async_detail::Slot<bool>;
    void poke() {
        if (m_slot) Slot::set(m_slot, true);
    }
    std::shared_ptr<Slot> m_slot;
};

struct TrafficReading {
    std::optional<QByteArray> body;  // the body of a 200 answer that ended cleanly
    QTcpSocket* kept = nullptr;      // the connection, left open for the next reading
};

void dropSocket(QTcpSocket* socket) {
    if (!socket) return;
    socket->abort();
    socket->deleteLater();
}

// One GET of "/traffic" straight to the loopback port over a socket of its own (no client
// machinery and no thread for a reading a second): the connection within 2 s, the answer's head
// within 2 s of the request, and the whole reading within 4 s with a body of at most 64 KiB, so
// a stuck or babbling core fails the reading instead of holding the tick. A redirect is a failed
// reading like any other answer but 200. The sockets are `owner`'s children, so they go with the
// controller.
//
// The connection the last reading left open (`open`) is used again while the core keeps it: a
// connection made and closed every second costs more than the rest of the reading. When the core
// closed it meanwhile (nothing heard, the connection ended), the reading takes a new one.
QCoro::Task<TrafficReading> readTraffic(QObject* owner, int port, QString secret,
                                        QPointer<QTcpSocket> open) {
    QPointer<QTcpSocket> socket;
    TrafficReading reading;
    const auto release = qScopeGuard([&socket, &open, &reading] {
        if (socket != reading.kept) dropSocket(socket);
        if (open != reading.kept) dropSocket(open);
    });
    QByteArray request = "GET /traffic HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                         "\r\nAccept: application/json\r\n";
    if (!secret.isEmpty()) {
        // Our own hex digits; anything else could end the header.
        const QByteArray token = secret.toLatin1();
        if (std::any_of(token.begin(), token.end(), [](char c) { return c <= ' ' || c > '~'; }))
            co_return reading;
        request += "Authorization: Bearer " + token + "\r\n";
    }
    request += "\r\n";
    const int64_t began = appClock().monotonicMs();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = attempt == 0 && open &&
                            open->state() == QAbstractSocket::ConnectedState &&
                            open->peerPort() == port && open->bytesAvailable() == 0;
        if (reused) {
            socket = std::exchange(open, nullptr);
        } else {
            dropSocket(std::exchange(open, nullptr));
            socket = new QTcpSocket(owner);
            // The system proxy may point at this very core: never go through it.
            socket->setProxy(QNetworkProxy::NoProxy);
        }
        std::unique_ptr<SocketWatch, net_client::LaterDelete> watch(new SocketWatch(socket.data()));
        if (!reused) socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
        core_output::HttpAnswerReader answer(VpnController::kCtlBodyCap);
        const int64_t tried = appClock().monotonicMs();
        bool requested = false;
        bool heard = false;
        std::optional<int64_t> sentAt;
        using Reading = core_output::HttpAnswerReader::State;
        Reading state = Reading::more;
        for (;;) {
            if (!socket) co_return reading;
            const int64_t now = appClock().monotonicMs();
            if (!requested && socket->state() == QAbstractSocket::ConnectedState) {
                requested = true;
                socket->write(request);
            }
            if (requested && !sentAt && socket->bytesToWrite() == 0) sentAt = now;
            const QByteArray bytes = socket->readAll();
            heard = heard || !bytes.isEmpty();
            state = answer.feed(bytes);
            if (state == Reading::more && socket->state() == QAbstractSocket::UnconnectedState)
                state = sentAt && socket->error() == QAbstractSocket::RemoteHostClosedError
                            ? answer.end()
                            : Reading::bad;
            if (state != Reading::more || (answer.status() != 0 && answer.status() != 200)) break;
            int64_t deadline = began + VpnController::kCtlReadCapMs;
            if (!sentAt) {
                deadline = std::min(deadline, tried + kCtlConnectCapMs);
            } else if (answer.status() == 0) {
                deadline = std::min(deadline, *sentAt + kCtlAnswerCapMs);
            }
            if (now >= deadline) co_return reading;
            auto wait = watch->next(deadline - now);
            co_await std::move(wait);
        }
        if (state == Reading::done && answer.status() == 200) {
            reading.body = answer.body();
            if (answer.reusable() && socket->state() == QAbstractSocket::ConnectedState)
                reading.kept = socket;
            co_return reading;
        }
        // A kept connection the core closed before a byte of the answer: once more on a new one.
        if (!reused || heard || socket->state() != QAbstractSocket::UnconnectedState)
            co_return reading;
        dropSocket(std::exchange(socket, nullptr));
    }
    co_return reading;
}

}  // namespace

// ---- the runner's snapshot and the tick's view

QCoro::Task<bool> VpnController::refreshFastStatus() {
    QPointer<VpnController> self(this);
    auto call = VpnBridge::fastModeStatus();
    FastModeStatus snapshot = co_await std::move(call);
    if (!self) co_return false;
    m_fastStatusKnown = snapshot.known;
    // A call that failed says nothing about the core; only an answer does.
    if (!snapshot.answered) co_return false;
    m_fastRunning = snapshot.running;
    m_fastPort = snapshot.port;
    m_proxyIsOurs = snapshot.proxyIsOurs;
    m_reassertFailed = snapshot.reassertFailed;
    m_reassertDetail = snapshot.reassertDetail;
    if (snapshot.proxyLeftBehind != m_proxyLeftBehind) {
        m_proxyLeftBehind = snapshot.proxyLeftBehind;
        DiagLog::add(m_proxyLeftBehind
                         ? QStringLiteral("系统代理还指着本程序的端口(没能改回去),主界面已提示")
                         : QStringLiteral("系统代理已改回用户自己的设置"));
        emitChanged();
    }
    co_return true;
}

QCoro::Task<> VpnController::retryProxyRestore() {
    QPointer<VpnController> self(this);
    // While fast mode runs or starts, a disable would take the connection down.
    if (m_retryingRestore || m_fastRunning || m_connecting) co_return;
    m_retryingRestore = true;
    emitChanged();
    // Fast mode's disable while off is the runner's restore of what was left behind.
    auto disable = VpnBridge::fastModeDisable();
    const FastModeResult reply = co_await std::move(disable);
    if (!self) co_return;
    DiagLog::add(QStringLiteral("用户点了重试还原系统代理:") + reply.code + QLatin1Char(' ') +
                 reply.detail);
    auto refresh = refreshFastStatus();
    co_await std::move(refresh);
    if (!self) co_return;
    m_retryingRestore = false;
    emitChanged();
}

FastTickView VpnController::fastTickView(MsgKind kind, const LocText& message, bool proxyIsOurs,
                                         bool running, bool busy, const QString& status,
                                         bool stopping, bool wasRunning,
                                         const LocText& notRestored) {
    FastTickView view;
    if (busy) {
        view.keep = true;
        view.status = status;
        view.message = message;
        view.kind = kind;
        return view;
    }
    view.message = message;
    view.kind = kind;
    if (running) {
        view.status = QStringLiteral("connected");
        if (kind == MsgKind::connecting || kind == MsgKind::failed) {
            view.message = loc::L().connected();
            view.kind = MsgKind::connected;
        }
        if (!proxyIsOurs) {
            // Past the guard's first failed re-apply "restoring it automatically" is no longer
            // true: say it could not be, and why.
            view.message = notRestored.isEmpty() ? loc::L().vpnFastProxyHijacked()
                                                 : loc::L().vpnFastProxyNotRestored(notRestored);
            view.kind = MsgKind::proxyHijacked;
        } else if (kind == MsgKind::proxyHijacked) {
            view.message = loc::L().connected();
            view.kind = MsgKind::connected;
        }
        return view;
    }
    view.status = QStringLiteral("disconnected");
    if (kind == MsgKind::connected || kind == MsgKind::connecting ||
        kind == MsgKind::proxyHijacked) {
        view.message.clear();
        view.kind = MsgKind::none;
    }
    if (wasRunning && !stopping) {
        view.message = loc::L().vpnFastKernelGone();
        view.kind = MsgKind::failed;
        view.logLine = QStringLiteral("快速模式:内核意外退出");
    }
    return view;
}

QCoro::Task<> VpnController::tickFast(TickInfo tick) {
    QPointer<VpnController> self(this);
    const bool wasRunning = m_fastRunning;
    const bool stopping = stoppingNow(m_userStopping);
    const bool busy = m_connecting;
    if (!busy) {
        auto refresh = refreshFastStatus();
        const bool answered = co_await std::move(refresh);
        if (!self || m_disposed) co_return;
        // No answer is no news: the next tick asks again.
        if (!answered) {
            emitChanged();
            co_return;
        }
    }
    const LocText notRestored = m_reassertFailed.isEmpty()
                                    ? LocText()
                                    : WinStrings::failure(m_reassertFailed, m_reassertDetail);
    const FastTickView view = fastTickView(m_msgKind, m_message, m_proxyIsOurs, m_fastRunning, busy,
                                           m_status, stopping, wasRunning, notRestored);
    if (!view.keep) {
        m_status = view.status;
        const bool changed = m_message != view.message;
        m_message = view.message;
        m_msgKind = view.kind;
        if (!view.logLine.isEmpty()) DiagLog::add(view.logLine);
        if (changed) emitChanged();
        const bool up = view.status == QLatin1String("connected");
        if (up) {
            if (!m_connectedSince) m_connectedSince = appClock().now();
            noteConnectedForAutoReconnect();
        } else {
            m_connectedSince.reset();
            m_userStopping = false;
        }
        if (wasRunning && m_fastStatusKnown && !stopping && !up) scheduleAutoReconnect(tick);
        if (up) {
            auto read = fetchStatsFromCtl();
            const bool usable = co_await std::move(read);
            if (!self || m_disposed) co_return;
            if (!usable) m_upRate = m_downRate = 0;
        } else {
            m_upRate = m_downRate = 0;
            dropCtlLink();
        }
    }
    emitChanged();
}

void VpnController::dropCtlLink() {
    dropSocket(m_ctlLink);
    m_ctlLink = nullptr;
}

// ---- connecting, stopping and switching

QCoro::Task<> VpnController::prepareCtlEndpoint() {
    // The core binds the port itself; here it is only chosen.
    QTcpServer probe;
    std::optional<QString> secret;
    QString error;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        error = probe.errorString();
    } else if (secret = newCtlSecret(); !secret) {
        error = QStringLiteral("没有安全随机数");
    }
    const int port = error.isEmpty() ? probe.serverPort() : 0;
    probe.close();
    dropCtlLink();
    m_lastUpTotal = 0;
    m_lastDownTotal = 0;
    m_lastTrafficAtMs.reset();
    m_ratesLogged.reset();
    if (!error.isEmpty()) {
        m_ctlPort = 0;
        m_ctlSecret.clear();
        DiagLog::add(QStringLiteral("快速模式:挑控制口失败 ") + error +
                     QStringLiteral(" —— 这次取不到上下行速度,不影响连接"));
        co_return;
    }
    m_ctlPort = port;
    m_ctlSecret = *secret;
    DiagLog::add(QStringLiteral("快速模式:控制口 127.0.0.1:%1(取上下行速度用)").arg(port));
}

QCoro::Task<ConnectResult> VpnController::connectFast() {
    QPointer<VpnController> self(this);
    const QString name = inRange(m_selected) ? m_nodes[m_selected].name : QString();
    auto ctl = prepareCtlEndpoint();
    co_await std::move(ctl);
    if (!self) co_return ConnectStarted{};

    const QList<CustomRule> rules = effectiveCustomRules();
    KernelBuildOptions options;
    options.ctlPort = m_ctlPort;
    options.ctlSecret = m_ctlSecret;
    options.customRules = rules;
    KernelResult<QString> built = KernelConfig::buildMulti(
        m_nodes, m_selected, kernelClockOffsetMs(), m_ruleSetDir, m_mode, options);
    if (!built.ok()) {
        m_status = QStringLiteral("disconnected");
        DiagLog::add(QStringLiteral("快速模式失败(配置):") + built.error);
        setMessage(loc::L().vpnConfigError(built.error));
        co_return ConnectFailed{built.error, false};
    }
    noteRunningConfig();
    DiagLog::add(
        QStringLiteral("快速模式:起内核 节点=") + name + QStringLiteral(" 共") +
        QString::number(m_nodes.size()) + QStringLiteral("个 模式=") + m_mode +
        (rules.isEmpty() ? QString() : QStringLiteral(" 自定义规则=%1条").arg(rules.size())));
    if (m_ruleSetDir.isEmpty()) {
        DiagLog::add(
            QStringLiteral("⚠️ "
                           "这次连接【不带】国内直连规则(分流数据没准备好),所有流量都走机场。"));
    }
    m_userStopping = false;
    m_status = QStringLiteral("connecting");
    setMessage(loc::L().vpnConnectingNodeFast(name), MsgKind::connecting);

    auto enable = VpnBridge::fastModeEnable(*built.value);
    const FastModeResult result = co_await std::move(enable);
    if (!self) co_return ConnectStarted{};
    auto refresh = refreshFastStatus();
    co_await std::move(refresh);
    if (!self) co_return ConnectStarted{};

    if (result.ok && m_fastStatusKnown && m_fastRunning) {
        if (result.port > 0) m_fastPort = result.port;
        m_status = QStringLiteral("connected");
        if (m_runningDirty) persistRunning();
        if (!m_connectedSince) m_connectedSince = appClock().now();
        // The runner could not read the dial-up connections and left them as they were.
        const bool dialUpsLeft =
            result.detail.split(QLatin1Char(' ')).contains(QLatin1String(kFastDialUpsLeftNote));
        setMessage(dialUpsLeft ? loc::L().vpnConnectedFastDialUpsLeft(m_fastPort)
                               : loc::L().vpnConnectedFast(m_fastPort),
                   MsgKind::connected);
        DiagLog::add(
            QStringLiteral("快速模式:已开,端口 %1%2")
                .arg(m_fastPort)
                .arg(dialUpsLeft ? QStringLiteral("(拨号/VPN 连接读不了,没改)") : QString()));
        co_return ConnectStarted{};
    }
    m_status = QStringLiteral("disconnected");
    const LocText text = WinStrings::failure(result.code, result.detail);
    DiagLog::add(QStringLiteral("快速模式失败(") + result.code + QStringLiteral("):") +
                 result.detail);
    setMessage(loc::L().vpnConnectFailedWhy(WinStrings::failureLine(result.code, result.detail)),
               MsgKind::failed);
    co_return ConnectFailed{text, true};
}

QCoro::Task<> VpnController::disconnectFast() {
    QPointer<VpnController> self(this);
    m_status = QStringLiteral("disconnecting");
    setMessage(loc::L().vpnDisconnecting());
    auto disable = VpnBridge::fastModeDisable();
    const FastModeResult result = co_await std::move(disable);
    if (!self) co_return;
    auto refresh = refreshFastStatus();
    co_await std::move(refresh);
    if (!self) co_return;
    m_connectedSince.reset();
    m_upRate = m_downRate = 0;
    // Without a running flag the core may well still run: only a snapshot proves it stopped.
    if (m_fastRunning || !m_fastStatusKnown) {
        m_status = QStringLiteral("connected");
        m_message =
            loc::L().vpnDisconnectFailedWhy(WinStrings::failure(result.code, result.detail));
        DiagLog::add(QStringLiteral("快速模式:关不掉(") + result.code +
                     (m_fastStatusKnown ? QString() : QStringLiteral(",而且没问出状态")) +
                     QStringLiteral(")"));
    } else {
        m_status = QStringLiteral("disconnected");
        m_message = loc::L().vpnDisconnected();
        dropDelaysOfChangedMachines();
    }
    emitChanged();
}

QCoro::Task<std::optional<LocText>> VpnController::restartFast(LocText shownOnSuccess) {
    QPointer<VpnController> self(this);
    setMessage(loc::L().vpnFastSwitching());
    m_userStopping = true;
    auto disable = VpnBridge::fastModeDisable();
    const FastModeResult result = co_await std::move(disable);
    if (!self) co_return std::nullopt;
    auto refresh = refreshFastStatus();
    co_await std::move(refresh);
    if (!self) co_return std::nullopt;
    m_userStopping = false;
    // A core whose state went unreported counts as still running: the enable that followed
    // would meet it, hear "already_on" and report a switch that never happened.
    if (m_fastRunning || !m_fastStatusKnown) {
        m_status = QStringLiteral("connected");
        DiagLog::add(QStringLiteral("快速模式:切换时旧内核没停下来(") + result.code +
                     (m_fastStatusKnown ? QString() : QStringLiteral(",而且没问出状态")) +
                     QStringLiteral("),维持原样"));
        co_return WinStrings::failure(result.code, result.detail);
    }
    m_connecting = true;
    m_runningNotedThisAttempt = false;
    emitChanged();
    std::exception_ptr error;
    try {
        auto again = connectFast();
        ConnectResult outcome = co_await std::move(again);
        if (self && std::holds_alternative<ConnectStarted>(outcome)) setMessage(shownOnSuccess);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    m_connecting = false;
    emitChanged();
    if (error) std::rethrow_exception(error);
    co_return std::nullopt;
}

// ---- traffic rates

QCoro::Task<bool> VpnController::fetchStatsFromCtl() {
    QPointer<VpnController> self(this);
    if (m_ctlPort <= 0) co_return false;
    std::optional<QByteArray> body;
    try {
        auto read = readTraffic(this, m_ctlPort, m_ctlSecret, std::exchange(m_ctlLink, nullptr));
        TrafficReading reading = co_await std::move(read);
        if (!self) co_return false;
        dropCtlLink();  // one a reading ended while this one ran
        m_ctlLink = reading.kept;
        body = std::move(reading.body);
    } catch (...) {
    }
    if (!self || !body) co_return false;
    const std::optional<core_output::TrafficTotals> totals = core_output::parseTrafficTotals(*body);
    if (!totals) co_return false;
    const int64_t up = totals->up;
    const int64_t down = totals->down;

    const std::optional<int64_t> previous = m_lastTrafficAtMs;
    const int64_t now = appClock().monotonicMs();
    m_lastTrafficAtMs = now;
    if (!previous) {
        m_lastUpTotal = up;
        m_lastDownTotal = down;
        co_return true;
    }
    const int64_t ms = now - *previous;
    const std::optional<int64_t> upRate = core_output::trafficRate(up, m_lastUpTotal, ms);
    const std::optional<int64_t> downRate = core_output::trafficRate(down, m_lastDownTotal, ms);
    m_lastUpTotal = up;
    m_lastDownTotal = down;
    // Totals that went down belong to a new core: they are only the new base. A rate too large
    // to hold is no reading either.
    if (!upRate || !downRate) co_return true;
    m_upRate = *upRate;
    m_downRate = *downRate;
    // Rates that did not change since the last line say nothing new: idle, nothing is written.
    const std::pair<int64_t, int64_t> rates{m_upRate, m_downRate};
    if (++m_trafficSampleCount % kRatesLogEvery == 0 && m_ratesLogged != rates) {
        m_ratesLogged = rates;
        DiagLog::add(QStringLiteral("上下行: 上行 %1B/s 下行 %2B/s(取自快速模式控制口)")
                         .arg(m_upRate)
                         .arg(m_downRate));
    }
    // The tick that asked notifies right after: one notice a tick repaints the screen once.
    co_return true;
}
