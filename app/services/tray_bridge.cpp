#include "app/services/tray_bridge.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/host/channel_call.h"
#include "app/l10n/loc.h"
#include "app/services/vpn_bridge.h"

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

struct TrayState {
    engine::MethodChannel* channel = nullptr;
    bool attached = false;  // some screen attached once: the runner's calls are wanted
    bool wired = false;     // the handler of the runner's calls sits on `channel`
    TrayBridge::ConnectHandler onConnect;
    TrayBridge::LineHandler onLine;
    TrayBridge::WayHandler onWay;
    std::optional<QStringList> lastLabels;  // the texts sent last, or being sent
    std::optional<QString> lastSignature;   // the model sent last, or being sent
};

TrayState& state() {
    static TrayState s;
    return s;
}

QString failureOf(const ChannelReply& reply) {
    switch (reply.kind) {
        case ChannelReply::Kind::success:
            return {};
        case ChannelReply::Kind::error:
            return QString::fromStdString(reply.code) + QLatin1Char(' ') +
                   QString::fromStdString(reply.message);
        case ChannelReply::Kind::notImplemented:
            break;
    }
    return QStringLiteral("not implemented");
}

// One call to the runner; the empty text on success, else why it failed.
QCoro::Task<QString> send(std::string method, EncodableValue arguments) {
    engine::MethodChannel* channel = state().channel;
    if (!channel) co_return QStringLiteral("no channel");
    auto call = callMethod(*channel, std::move(method), std::move(arguments));
    ChannelReply reply = co_await std::move(call);
    co_return failureOf(reply);
}

// The runner's call, answered with no value once its handler has run, whatever happened.
QCoro::Task<> handle(engine::MethodCall call, std::shared_ptr<engine::MethodResult> result) {
    const std::string& method = call.method_name();
    const EncodableValue& argument = call.arguments();
    try {
        if (method == "trayConnect") {
            DiagLog::add(QStringLiteral("托盘: 用户点了连接"));
            if (TrayBridge::ConnectHandler handler = state().onConnect) {
                auto run = handler();
                co_await std::move(run);
            } else {
                // Signed out nothing can connect: the press can only mean off, for a connection
                // a sign-out could not take down.
                auto stop = VpnBridge::stopWithoutAccount();
                const bool down = co_await std::move(stop);
                // Kept on the fast way's road: the next press comes here again, not to the
                // helper alone.
                const QString status =
                    down ? QStringLiteral("disconnected") : QStringLiteral("connected");
                auto pushed = TrayBridge::push(false, QStringList(), 0, status, true);
                co_await std::move(pushed);
            }
        } else if (method == "trayPickWay") {
            const bool* flag = argument.As<bool>();
            const bool fast = flag && *flag;
            DiagLog::add(QStringLiteral("托盘: 用户选了") +
                         (fast ? QStringLiteral("快速模式") : QStringLiteral("虚拟网卡")));
            if (TrayBridge::WayHandler handler = state().onWay) {
                auto run = handler(fast);
                co_await std::move(run);
            }
        } else if (method == "trayPickNode") {
            int64_t index = -1;
            // An index past int's range names no line either.
            if (argument.GetInteger(index) && index >= 0 &&
                index <= std::numeric_limits<int>::max()) {
                DiagLog::add(QStringLiteral("托盘: 用户选了第 %1 条线路").arg(index));
                if (TrayBridge::LineHandler handler = state().onLine) {
                    auto run = handler(int(index));
                    co_await std::move(run);
                }
            }
        }
    } catch (const std::exception& e) {
        DiagLog::add(QStringLiteral("托盘: 处理 ") + QString::fromStdString(method) +
                     QStringLiteral(" 出错 ") + QString::fromUtf8(e.what()));
    } catch (...) {
        DiagLog::add(QStringLiteral("托盘: 处理 ") + QString::fromStdString(method) +
                     QStringLiteral(" 出错 "));
    }
    result->Success();
}

void wire() {
    TrayState& s = state();
    if (s.wired || !s.attached || !s.channel) return;
    s.channel->SetMethodCallHandler(
        [](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            spawn(handle(call, std::shared_ptr<engine::MethodResult>(std::move(result))));
        });
    s.wired = true;
}

void unwire() {
    TrayState& s = state();
    if (s.wired && s.channel) s.channel->SetMethodCallHandler(nullptr);
    s.wired = false;
}

QCoro::Task<> pushLabels() {
    const auto entries = TrayBridge::labels();
    QStringList texts;
    texts.reserve(qsizetype(entries.size()));
    for (const auto& entry : entries) texts << entry.second;
    // Asked at every change of the model: the message is made only when the texts changed.
    if (state().lastLabels == texts) co_return;
    EncodableMap map;
    for (const auto& [key, text] : entries) map.emplace(key, text.toStdString());
    // Remembered before sending, so that a push meanwhile (a language change makes two: the
    // change itself and the controller's message said anew) sends them once.
    const std::optional<QStringList> before = state().lastLabels;
    state().lastLabels = texts;
    auto call = send("labels", std::move(map));
    const QString failure = co_await std::move(call);
    if (!failure.isEmpty()) {
        if (state().lastLabels == texts) state().lastLabels = before;
        DiagLog::add(QStringLiteral("托盘: 推送译文失败 ") + failure);
    }
}

}  // namespace

void TrayBridge::setChannel(engine::MethodChannel* channel) {
    // The menu's texts follow the language at once, not at the next change of the model.
    static const QMetaObject::Connection relabel =
        QObject::connect(&loc::textsNotifier(), &loc::TextsNotifier::changed, [] {
            if (state().channel) spawn(pushLabels());
        });
    if (state().channel == channel) return;
    unwire();
    state().channel = channel;
    wire();
}

void TrayBridge::attach(ConnectHandler onConnect, LineHandler onLine, WayHandler onWay) {
    TrayState& s = state();
    s.onConnect = std::move(onConnect);
    s.onLine = std::move(onLine);
    s.onWay = std::move(onWay);
    s.attached = true;
    wire();
}

void TrayBridge::detach() {
    TrayState& s = state();
    s.onConnect = nullptr;
    s.onLine = nullptr;
    s.onWay = nullptr;
}

std::vector<std::pair<std::string, QString>> TrayBridge::labels() {
    const AppLoc& t = loc::L();
    QString more = t.trayMoreNodes(0);
    const qsizetype zero = more.indexOf(QLatin1Char('0'));
    if (zero >= 0) more.replace(zero, 1, QStringLiteral("{n}"));
    return {
        {"showWindow", t.trayShowWindow()},
        {"connect", t.trayConnect()},
        {"disconnect", t.disconnect()},
        {"quit", t.trayQuit()},
        {"wayMenu", t.trayWayMenu()},
        {"wayFast", t.homeWayFast()},
        {"wayTun", t.homeWayTun()},
        {"nodesMenu", t.trayNodesMenu()},
        {"nodesEmpty", t.trayNodesEmpty()},
        {"moreNodes", more},
        {"stRunning", t.connected()},
        {"stStarting", t.vpnStatusConnecting()},
        {"stStopping", t.vpnStatusDisconnecting()},
        {"stStopped", t.vpnStatusDisconnected()},
        {"stUnknown", t.trayStatusUnknown()},
        {"disconnectFailed", t.trayDisconnectFailed()},
        {"closeHintTitle", t.trayCloseHintTitle()},
        {"closeHintBody", t.trayCloseHintBody()},
        {"stNotInEffect", t.trayStatusNotInEffect()},
        {"stUnreachable", t.vpnStatusHelperUnreachable()},
        {"proxyLeftTitle", t.trayProxyLeftTitle()},
        // The runner puts the address left in the settings where the marker is.
        {"proxyLeftBody", t.trayProxyLeftBody(QStringLiteral("{server}"))},
    };
}

QString TrayBridge::connStatusOf(const QString& status) {
    if (status == QLatin1String("connected")) return QStringLiteral("running");
    if (status == QLatin1String("disconnected")) return QStringLiteral("stopped");
    if (status == QLatin1String("connecting")) return QStringLiteral("starting");
    if (status == QLatin1String("disconnecting")) return QStringLiteral("stopping");
    if (status == QLatin1String("notInEffect")) return QStringLiteral("not_in_effect");
    if (status == QLatin1String("unreachable")) return QStringLiteral("unreachable");
    return {};
}

QString TrayBridge::signatureOf(bool canConnect, const QStringList& names, int selected,
                                const QString& connStatus, bool wayFast, bool commands) {
    auto flag = [](bool on) { return on ? QStringLiteral("true|") : QStringLiteral("false|"); };
    QString signature = flag(canConnect) + flag(wayFast) + flag(commands) +
                        QString::number(selected) + QLatin1Char('|') + connStatus +
                        QLatin1Char('|') + QString::number(names.size()) + QLatin1Char('|');
    const qsizetype shown = std::min<qsizetype>(names.size(), kSignatureNames);
    for (qsizetype i = 0; i < shown; ++i) {
        signature += QString::number(names[i].size()) + QLatin1Char(':') + names[i];
    }
    return signature;
}

QCoro::Task<> TrayBridge::push(bool canConnect, QStringList names, int selected, QString status,
                               bool wayFast) {
    auto labelsSent = pushLabels();
    co_await std::move(labelsSent);

    const QString connStatus = connStatusOf(status);
    const bool commands = bool(state().onConnect);
    const QString signature =
        signatureOf(canConnect, names, selected, connStatus, wayFast, commands);
    if (state().lastSignature == signature) co_return;
    // Remembered before sending, so a second equal push meanwhile sends nothing.
    state().lastSignature = signature;
    EncodableList list;
    list.reserve(size_t(names.size()));
    for (const QString& name : names) list.emplace_back(name.toStdString());
    // Emplaced, not listed: an initialiser list would copy every name once more.
    EncodableMap model;
    model.emplace("canConnect", canConnect);
    model.emplace("wayFast", wayFast);
    model.emplace("nodes", std::move(list));
    model.emplace("selected", int32_t(selected));
    model.emplace("connStatus", connStatus.toStdString());
    model.emplace("commands", commands);
    auto call = send("model", std::move(model));
    const QString failure = co_await std::move(call);
    if (!failure.isEmpty()) {
        state().lastSignature.reset();
        DiagLog::add(QStringLiteral("托盘: 推送状态失败 ") + failure);
    }
}

void TrayBridge::resetForTest() {
    unwire();
    state() = TrayState{};
}
