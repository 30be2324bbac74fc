#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/diag/diag_log.h"
#include "app/prefs/pref_store.h"
#include "app/services/tray_bridge.h"
#include "app/services/win_strings.h"
#include "fixtures/http_fixture.h"
#include "vpn_controller_fixture.h"

using engine::EncodableValue;

namespace vpn_test {
namespace {

const QString kConnected = QStringLiteral("connected");
const QString kDisconnected = QStringLiteral("disconnected");

TEST(FastTickView, MapsTheSnapshotOntoStatusMessageAndKind) {
    const AppLoc& t = loc::L();
    const QString old = QStringLiteral("旧消息");
    const QString gone = QStringLiteral("快速模式:内核意外退出");
    using K = MsgKind;
    struct Case {
        const char* what;
        K kind;
        bool ours, running, busy, stopping, wasRunning;
        bool keep;
        QString status, message;
        K shownKind;
        QString log;
    } cases[] = {
        {"busy changes nothing", K::connecting, false, false, true, false, true, true, "connecting",
         old, K::connecting, ""},
        // Running, the proxy ours: texts of a connect in progress or failed turn into
        // "connected", so does a hijack that ended; other texts stay.
        {"running, none", K::none, true, true, false, false, false, false, kConnected, old, K::none,
         ""},
        {"running, other", K::other, true, true, false, false, true, false, kConnected, old,
         K::other, ""},
        {"running, connecting", K::connecting, true, true, false, false, false, false, kConnected,
         t.connected(), K::connected, ""},
        {"running, connected", K::connected, true, true, false, false, true, false, kConnected, old,
         K::connected, ""},
        {"running, failed", K::failed, true, true, false, false, false, false, kConnected,
         t.connected(), K::connected, ""},
        {"running, autoReconnect", K::autoReconnect, true, true, false, false, false, false,
         kConnected, old, K::autoReconnect, ""},
        {"running, hijack over", K::proxyHijacked, true, true, false, false, true, false,
         kConnected, t.connected(), K::connected, ""},
        // Running, the proxy taken: the hijack text whatever was shown.
        {"taken, none", K::none, false, true, false, false, true, false, kConnected,
         t.vpnFastProxyHijacked(), K::proxyHijacked, ""},
        {"taken, connecting", K::connecting, false, true, false, false, false, false, kConnected,
         t.vpnFastProxyHijacked(), K::proxyHijacked, ""},
        {"taken, failed", K::failed, false, true, false, false, true, false, kConnected,
         t.vpnFastProxyHijacked(), K::proxyHijacked, ""},
        {"taken, still", K::proxyHijacked, false, true, false, true, true, false, kConnected,
         t.vpnFastProxyHijacked(), K::proxyHijacked, ""},
        // Not running: connection texts go; a core that was running and nobody stopped is gone.
        {"stopped, connected", K::connected, true, false, false, false, false, false, kDisconnected,
         "", K::none, ""},
        {"stopped, connecting", K::connecting, true, false, false, true, false, false,
         kDisconnected, "", K::none, ""},
        {"stopped, hijacked", K::proxyHijacked, false, false, false, false, false, false,
         kDisconnected, "", K::none, ""},
        {"stopped, other stays", K::other, true, false, false, false, false, false, kDisconnected,
         old, K::other, ""},
        {"stopped, failed stays", K::failed, true, false, false, false, false, false, kDisconnected,
         old, K::failed, ""},
        {"gone", K::connected, true, false, false, false, true, false, kDisconnected,
         t.vpnFastKernelGone(), K::failed, gone},
        {"gone over another text", K::autoReconnect, true, false, false, false, true, false,
         kDisconnected, t.vpnFastKernelGone(), K::failed, gone},
        {"stopped by the user", K::connected, true, false, false, true, true, false, kDisconnected,
         "", K::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString status = c.busy ? QStringLiteral("connecting") : QStringLiteral("connected");
        FastTickView view = VpnController::fastTickView(c.kind, old, c.ours, c.running, c.busy,
                                                        status, c.stopping, c.wasRunning);
        EXPECT_EQ(view.keep, c.keep);
        EXPECT_EQ(view.status, c.status);
        EXPECT_EQ(view.message, c.message);
        EXPECT_EQ(view.kind, c.shownKind);
        EXPECT_EQ(view.logLine, c.log);
    }
}

// bridge/vpn's fast-mode methods played by the test with the real stand-in core: an enable
// starts the core on the configuration the controller sent, with the "listen" member that fast
// mode's rewrite adds, and the snapshot follows the core's life unless a test scripts it.
class FastRoad : public ScriptedRunner {
  protected:
    void SetUp() override {
        ScriptedRunner::SetUp();
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
        answers["fastModeEnable"] = [this](const engine::MethodCall& call,
                                           std::shared_ptr<engine::MethodResult> result) {
            const std::string* text = call.Argument("config")->As<std::string>();
            sent.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(*text)).object());
            if (!enableReply.empty()) return result->Success(EncodableValue(enableReply));
            startCore(sent.back());
            result->Success(EncodableValue(R"({"ok":true,"code":"ok","detail":")" + enableDetail +
                                           R"(","port":)" + std::to_string(listenPort) + "}"));
        };
        answers["fastModeDisable"] = [this](const engine::MethodCall&,
                                            std::shared_ptr<engine::MethodResult> result) {
            if (!disableReply.empty()) return result->Success(EncodableValue(disableReply));
            stopCore();
            result->Success(EncodableValue(R"({"ok":true,"code":"ok","detail":"","port":0})"));
        };
        answers["fastModeStatus"] = [this](const engine::MethodCall&,
                                           std::shared_ptr<engine::MethodResult> result) {
            if (statusFails) return result->Error("channel_error", "管道断了");
            if (statusReply) return result->Success(EncodableValue(*statusReply));
            result->Success(EncodableValue(std::string(R"({"running":)") +
                                           (coreAlive() ? "true" : "false") + R"(,"port":)" +
                                           std::to_string(listenPort) + R"(,"proxyIsOurs":)" +
                                           (proxyOurs ? "true" : "false") + reassertFailed + "}"));
        };
    }
    void TearDown() override {
        ScriptedRunner::TearDown();
        stopCore();
    }

    // Between the cases of a table: no controller, no core, no script, an empty log.
    void fresh() {
        ctl.reset();
        settle(clock);
        stopCore();
        enableReply.clear();
        disableReply.clear();
        statusReply.reset();
        statusFails = false;
        sent.clear();
        shown.clear();
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
    }

    void makeFast(const QList<ProxyNode>& lines = threeLines()) {
        Store::saveSelected(0);
        makeController(lines, QStringLiteral("fast"));
        QObject::connect(ctl.get(), &VpnController::changed, [this] {
            if (shown.empty() || shown.back() != ctl->message()) shown.push_back(ctl->message());
        });
    }

    // Starts the stand-in on `config` plus "listen" and waits until it answers there.
    void startCore(QJsonObject config) {
        stopCore();
        // The core takes a free port itself and names it: no other program can take it between.
        config.insert("listen", QStringLiteral("127.0.0.1:0"));
        if (!secretSeenByCore.isEmpty()) config.insert("secret", secretSeenByCore);
        if (!ownEndpoint) {
            QJsonObject faults = coreFaults;
            config.insert("stand_in", faults);
        } else {
            config.remove("external_controller");
        }
        const QString path = QString::fromStdU16String((m_dir.path() / "config.json").u16string());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(config).toJson());
        file.close();
        core = std::make_unique<QProcess>();
        core->setProcessChannelMode(QProcess::MergedChannels);
        core->start(QCoreApplication::applicationDirPath() + "/ulvan-core", {"-c", path});
        ASSERT_TRUE(core->waitForStarted(5000));
        // "started" comes once both the proxy port and the traffic endpoint listen.
        QByteArray output;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                output += core->readAll();
                return output.contains("started\n");
            },
            20000))
            << output.toStdString();
        const qsizetype at = output.indexOf("listening ");
        ASSERT_GE(at, 0) << output.toStdString();
        listenPort = output.mid(at + 10, output.indexOf('\n', at) - at - 10).toInt();
        ASSERT_GT(listenPort, 0);
    }
    void stopCore() {
        if (!core) return;
        core->kill();
        core->waitForFinished(5000);
        core.reset();
    }
    bool coreAlive() const { return core && core->state() == QProcess::Running; }

    // One tick of the app clock, waited for to its end.
    void tick() {
        const QDateTime before = clock.now();
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->lastTickAt() > before; }, 8000))
            << "the tick after " << before.toString().toStdString() << " did not finish";
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }

    void finish(QCoro::Task<> task) {
        auto done = [](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        };
        awaitTask(done(std::move(task)));
    }

    bool everShown(const QString& text) const {
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    }
    int logged(const QString& text) const { return int(DiagLog::load().count(text)); }

    std::string enableReply;                 // empty: start the core and answer ok
    std::string enableDetail;                // the detail of that ok
    std::string disableReply;                // empty: stop the core and answer ok
    std::optional<std::string> statusReply;  // none: the core's life
    bool statusFails = false;
    bool proxyOurs = true;
    // Members the snapshot adds while the guard fails to take the proxy back.
    std::string reassertFailed;
    QJsonObject coreFaults;    // the stand-in's "stand_in" object
    QString secretSeenByCore;  // non-empty: the core gets this secret instead
    bool ownEndpoint = false;  // the test serves the control endpoint itself

    std::vector<QJsonObject> sent;  // every configuration of an enable
    std::vector<QString> shown;
    std::unique_ptr<QProcess> core;
    int listenPort = 0;
    TempDir m_dir;
};

TEST_F(FastRoad, ConnectOutcomes) {
    const AppLoc& t = loc::L();
    struct Case {
        const char* what;
        std::string enable;
        std::optional<std::string> status;
        const char* kind;
        QString shownStatus;
        std::function<QString()> message;
        MsgKind msgKind;
        QString failure;  // the ConnectFailed text
    } cases[] = {
        {"enable ok, core running", "", std::nullopt, "started", kConnected,
         [&] { return t.vpnConnectedFast(listenPort); }, MsgKind::connected, ""},
        {"enable refused", R"({"ok":false,"code":"core_missing","detail":"exe_missing"})",
         std::nullopt, "failed", kDisconnected,
         [&] { return t.vpnConnectFailedWhy(WinStrings::failure("core_missing", "exe_missing")); },
         MsgKind::failed, WinStrings::failure("core_missing", "exe_missing")},
        {"ok, but the snapshot says not running", R"({"ok":true,"code":"ok","detail":"","port":1})",
         R"({"running":false,"port":0})", "failed", kDisconnected,
         [&] { return t.vpnConnectFailedWhy(WinStrings::failure("ok", "")); }, MsgKind::failed,
         WinStrings::failure("ok", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        Store::saveRunningSnapshot({});
        enableReply = c.enable;
        statusReply = c.status;
        makeFast();
        ConnectResult result = awaitTask(ctl->connect());
        EXPECT_STREQ(kindOf(result), c.kind);
        EXPECT_EQ(ctl->status(), c.shownStatus);
        EXPECT_EQ(ctl->message(), c.message());
        EXPECT_EQ(ctl->msgKind(), c.msgKind);
        EXPECT_TRUE(everShown(t.vpnConnectingNodeFast("香港 01")));
        EXPECT_FALSE(ctl->isConnecting());
        if (auto* failed = std::get_if<ConnectFailed>(&result)) {
            EXPECT_EQ(failed->text, c.failure);
            EXPECT_TRUE(failed->native);
        } else {
            EXPECT_EQ(Store::getRunningSnapshot()->value("selName").toString(), "香港 01");
            EXPECT_TRUE(ctl->connectedSince().has_value());
        }
    }
}

// Dial-up connections the runner could not read were left as they were: "Connected" says so.
TEST_F(FastRoad, ConnectedSaysWhenDialUpConnectionsWereLeftAsTheyWere) {
    enableDetail = "policy=policy_ok dialup=left";
    makeFast();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    EXPECT_EQ(ctl->message(), loc::L().vpnConnectedFastDialUpsLeft(listenPort));
    EXPECT_EQ(ctl->msgKind(), MsgKind::connected);
}

// The core's control endpoint: a loopback port of its own and a fresh secret at every connect,
// which the controller never logs or stores.
TEST_F(FastRoad, EveryConnectGivesTheCoreAFreshSecretThatStaysInMemory) {
    makeFast();
    QStringList secrets;
    for (int i = 0; i < 2; ++i) {
        ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
        const QJsonObject& config = sent.back();
        EXPECT_EQ(config.value("external_controller").toString(),
                  QStringLiteral("127.0.0.1:%1").arg(ctl->ctlPort()));
        const QString secret = config.value("secret").toString();
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(secret).hasMatch())
            << secret.toStdString();
        secrets << secret;
        finish(ctl->disconnect());
    }
    EXPECT_NE(secrets[0], secrets[1]);
    DiagLogFile::flush();
    for (const QString& secret : secrets) {
        EXPECT_FALSE(DiagLog::load().contains(secret));
        EXPECT_FALSE(prefs.fileBytes().contains(secret.toLatin1()));
    }
    EXPECT_EQ(
        logged(QStringLiteral("快速模式:控制口 127.0.0.1:%1(取上下行速度用)").arg(ctl->ctlPort())),
        1);
}

TEST_F(FastRoad, DisconnectOutcomes) {
    const AppLoc& t = loc::L();
    struct Case {
        const char* what;
        std::string disable;
        std::optional<std::string> statusAfter;
        bool statusFails;
        QString status;
        QString message;
        const char* log;
    } cases[] = {
        {"ok", "", std::nullopt, false, kDisconnected, t.vpnDisconnected(), ""},
        {"core keeps running", R"({"ok":false,"code":"restore_failed","detail":"拒绝访问"})",
         std::nullopt, false, kConnected,
         t.vpnDisconnectFailedWhy(WinStrings::failure("restore_failed", "拒绝访问")),
         "快速模式:关不掉(restore_failed)"},
        {"no running flag", "", R"({"port":0})", false, kConnected,
         t.vpnDisconnectFailedWhy(WinStrings::failure("ok", "")),
         "快速模式:关不掉(ok,而且没问出状态)"},
        {"snapshot call failed", "", std::nullopt, true, kConnected,
         t.vpnDisconnectFailedWhy(WinStrings::failure("ok", "")),
         "快速模式:关不掉(ok,而且没问出状态)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        makeFast();
        ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
        disableReply = c.disable;
        statusReply = c.statusAfter;
        statusFails = c.statusFails;
        finish(ctl->disconnect());
        EXPECT_EQ(logged("■ 用户点了断开:(已连上,不在建连中) 方式=快速模式"), 1);
        EXPECT_EQ(ctl->status(), c.status);
        EXPECT_EQ(ctl->message(), c.message);
        EXPECT_EQ(ctl->upRate(), 0);
        EXPECT_FALSE(ctl->connectedSince().has_value());
        if (*c.log) {
            EXPECT_EQ(logged(c.log), 1);
        }
    }
}

// A switch stops the old core first; a core that may still run is kept, with its line, and no
// second enable meets it.
TEST_F(FastRoad, SwitchingLineRestartsTheCoreOrKeepsTheOldOne) {
    const AppLoc& t = loc::L();
    struct Case {
        const char* what;
        std::string disable;
        std::optional<std::string> statusAfter;
        bool statusFails;
        bool switched;
        QString failure;
    } cases[] = {
        {"switched", "", std::nullopt, false, true, ""},
        {"old core kept", R"({"ok":false,"code":"restore_failed","detail":"拒绝访问"})",
         std::nullopt, false, false, WinStrings::failure("restore_failed", "拒绝访问")},
        {"no running flag", R"({"ok":false,"code":"channel_error","detail":"no_reply"})",
         R"({"port":0})", false, false, WinStrings::failure("channel_error", "no_reply")},
        {"snapshot call failed", R"({"ok":false,"code":"channel_error","detail":"no_reply"})",
         std::nullopt, true, false, WinStrings::failure("channel_error", "no_reply")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        makeFast();
        ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
        disableReply = c.disable;
        statusReply = c.statusAfter;
        statusFails = c.statusFails;
        finish(ctl->select(1));
        EXPECT_EQ(ctl->status(), kConnected);
        EXPECT_FALSE(ctl->isConnecting());
        EXPECT_TRUE(everShown(t.vpnFastSwitching()));
        ASSERT_EQ(sent.size(), c.switched ? 2u : 1u);
        // The core that runs now was started on this line.
        EXPECT_EQ(sent.back()["groups"][0]["default"].toString(),
                  c.switched ? "日本 01" : "香港 01");
        // The line shown, checked and stored is the one the running core uses.
        EXPECT_EQ(ctl->selected(), c.switched ? 1 : 0);
        EXPECT_EQ(Store::getSelected(), c.switched ? 1 : 0);
        if (c.switched) {
            EXPECT_EQ(ctl->message(), t.vpnSwitchedToNode("日本 01"));
            EXPECT_EQ(Store::getRunningSnapshot()->value("selName").toString(), "日本 01");
        } else {
            EXPECT_EQ(ctl->message(), t.vpnFastSwitchFailedKeepOld(c.failure));
            EXPECT_TRUE(coreAlive());
        }
    }
}

// A mode change restarts the core on the new mode; an old core that may still run keeps its
// mode, shown as the one in effect with words about the mode, not about a server.
TEST_F(FastRoad, AModeChangeRestartsTheCoreOrKeepsTheOldMode) {
    const AppLoc& t = loc::L();
    struct Case {
        const char* what;
        std::string disable;
        bool switched;
    } cases[] = {
        {"switched", "", true},
        {"old core kept", R"({"ok":false,"code":"restore_failed","detail":"拒绝访问"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        makeFast();
        ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
        disableReply = c.disable;
        finish(ctl->setMode("Global"));
        EXPECT_EQ(ctl->status(), kConnected);
        ASSERT_EQ(sent.size(), c.switched ? 2u : 1u);
        // Only the global mode sends what no rule matched through the proxy.
        const bool runsGlobal =
            sent.back()["rules"].toArray().contains(QStringLiteral("MATCH,proxy"));
        EXPECT_EQ(runsGlobal, c.switched);
        EXPECT_EQ(ctl->mode(), c.switched ? "Global" : "Rule");
        EXPECT_EQ(ctl->message(),
                  c.switched
                      ? t.vpnSwitchedToMode(t.homeModeGlobal())
                      : t.vpnModeSwitchFailedKeepOld(
                            t.homeModeRule(), WinStrings::failure("restore_failed", "拒绝访问")));
    }
}

// Once the guard failed to take the proxy back, neither Home nor the tray says "Connected"
// unqualified: the note says it could not be restored and why, the status that it is not in
// effect; both go once the proxy points back.
TEST_F(FastRoad, AProxyTheGuardCannotTakeBackIsNotInEffect) {
    const AppLoc& t = loc::L();
    makeFast();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    proxyOurs = false;
    tick();
    EXPECT_FALSE(ctl->proxyNotInEffect()) << "the guard has not failed yet";
    EXPECT_EQ(ctl->statusText(), t.connected());
    reassertFailed = R"(,"reassertFailed":"wininet_failed","reassertDetail":"op=lan_apply err=5")";
    tick();
    EXPECT_EQ(ctl->message(), t.vpnFastProxyNotRestored(t.winWininetFailed()));
    EXPECT_TRUE(ctl->proxyNotInEffect());
    EXPECT_EQ(ctl->statusText(), t.vpnStatusProxyNotInEffect());
    EXPECT_EQ(TrayBridge::connStatusOf(QStringLiteral("notInEffect")), "not_in_effect");
    proxyOurs = true;
    reassertFailed.clear();
    tick();
    EXPECT_FALSE(ctl->proxyNotInEffect());
    EXPECT_EQ(ctl->statusText(), t.connected());
    EXPECT_EQ(ctl->message(), t.connected());
}

TEST_F(FastRoad, AProxyTakenOverShowsItUntilItPointsBack) {
    const AppLoc& t = loc::L();
    makeFast();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    proxyOurs = false;
    tick();
    EXPECT_EQ(ctl->message(), t.vpnFastProxyHijacked());
    EXPECT_EQ(ctl->msgKind(), MsgKind::proxyHijacked);
    EXPECT_EQ(ctl->status(), kConnected);
    tick();
    EXPECT_EQ(ctl->msgKind(), MsgKind::proxyHijacked);
    proxyOurs = true;
    tick();
    EXPECT_EQ(ctl->message(), t.connected());
    EXPECT_EQ(ctl->msgKind(), MsgKind::connected);
}

TEST_F(FastRoad, ACoreThatVanishesIsReconnectedOnce) {
    const AppLoc& t = loc::L();
    makeFast();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    tick();
    stopCore();
    tick();
    EXPECT_TRUE(everShown(t.vpnFastKernelGone()));
    EXPECT_EQ(logged("快速模式:内核意外退出"), 1);
    EXPECT_EQ(ctl->status(), kDisconnected);
    EXPECT_TRUE(ctl->reconnectPending());
    EXPECT_EQ(ctl->message(), t.vpnAutoReconnectIn(5, 1, 3));
    ticks(4);
    EXPECT_EQ(sent.size(), 1u) << "not before 5 s";
    tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == kConnected; }, 5000));
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(coreAlive());
    ticks(3);
    EXPECT_EQ(ctl->status(), kConnected);
    EXPECT_FALSE(ctl->reconnectPending());
}

TEST_F(FastRoad, ARefusedReconnectEndsTheChain) {
    makeFast();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    tick();
    stopCore();
    enableReply = R"({"ok":false,"code":"core_missing","detail":""})";
    ticks(6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() == 2 && !ctl->isConnecting(); }, 5000));
    EXPECT_EQ(ctl->message(),
              loc::L().vpnConnectFailedWhy(WinStrings::failure("core_missing", "")));
    ticks(60);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_FALSE(ctl->reconnectPending());
}

// A snapshot without a running flag says the core is gone but not that it ran: the text, no
// reconnect. A call that got no answer says nothing at all: the next tick asks again.
TEST_F(FastRoad, SnapshotsWithoutARunningFlagOrWithoutAnAnswer) {
    const AppLoc& t = loc::L();
    makeFast();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    tick();
    statusFails = true;
    ticks(3);
    EXPECT_EQ(ctl->status(), kConnected);
    EXPECT_EQ(ctl->message(), t.vpnConnectedFast(listenPort));
    EXPECT_FALSE(everShown(t.vpnFastKernelGone()));
    statusFails = false;
    tick();
    EXPECT_EQ(ctl->status(), kConnected);

    statusReply = R"({"port":0})";
    tick();
    EXPECT_EQ(ctl->status(), kDisconnected);
    EXPECT_EQ(ctl->message(), t.vpnFastKernelGone());
    EXPECT_FALSE(ctl->reconnectPending());
    ticks(10);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(FastRoad, AUserStopShowsNoLossAndReconnectsNothing) {
    const AppLoc& t = loc::L();
    makeFast();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    tick();
    finish(ctl->disconnect());
    ticks(8);
    EXPECT_FALSE(everShown(t.vpnFastKernelGone()));
    EXPECT_EQ(logged("快速模式:内核意外退出"), 0);
    EXPECT_EQ(ctl->message(), t.vpnDisconnected());
    EXPECT_EQ(sent.size(), 1u);
}

// ---- traffic rates from the core's control endpoint

// Sends `request` through the core's SOCKS5 listener to a loopback server and reads the answer to
// its end; the byte counts the core relayed each way.
std::pair<int64_t, int64_t> throughSocks(int socksPort, quint16 target, const QByteArray& request) {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, quint16(socksPort));
    EXPECT_TRUE(socket.waitForConnected(2000));
    auto readExactly = [&socket](int n) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket.bytesAvailable() >= n; }, 3000));
        return socket.read(n);
    };
    socket.write(QByteArray("\x05\x01\x00", 3));
    EXPECT_EQ(readExactly(2), QByteArray("\x05\x00", 2));
    QByteArray connect("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    connect.append(char(target >> 8)).append(char(target & 0xff));
    socket.write(connect);
    EXPECT_EQ(readExactly(10).left(2), QByteArray("\x05\x00", 2));
    socket.write(request);
    QByteArray answer;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    answer += socket.readAll();
    return {request.size(), answer.size()};
}

// A control endpoint that keeps its connections, as HTTP/1.1 servers do: totals that grow
// 1000 bytes up and 2000 down a reading, each answer sized. With `closeKept` a connection that
// answered once is closed at its next request with no answer, as by a server whose idle timer ran
// out just then.
class KeptEndpoint {
  public:
    KeptEndpoint(int port, bool closeKept) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, quint16(port)));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, closeKept] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                auto answered = std::make_shared<int>(0);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
                    if (!socket->canReadLine()) return;
                    socket->readAll();
                    if (closeKept && *answered > 0) {
                        socket->disconnectFromHost();
                        return;
                    }
                    ++*answered;
                    total += 1000;
                    const QByteArray body = QStringLiteral(R"({"upTotal":%1,"downTotal":%2})")
                                                .arg(total)
                                                .arg(total * 2)
                                                .toLatin1();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                });
            }
        });
    }
    int connections = 0;
    int64_t total = 0;

  private:
    QTcpServer m_server;
};

class FastTraffic : public FastRoad {
  protected:
    void connectAndPrime() {
        makeFast();
        ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
        tick();  // the first reading only primes the totals
        EXPECT_EQ(ctl->upRate(), 0);
        EXPECT_EQ(ctl->downRate(), 0);
    }
    std::pair<int64_t, int64_t> loadPage() {
        const QByteArray request =
            "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        return throughSocks(listenPort, page.serverPort(), request);
    }

    // Five readings over an endpoint the test serves: each after the first gives rates.
    void readOverOwnEndpoint(bool closeKept) {
        ownEndpoint = true;
        makeFast();
        ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
        kept = std::make_unique<KeptEndpoint>(ctl->ctlPort(), closeKept);
        tick();  // primes the totals
        for (int i = 0; i < 4; ++i) {
            tick();
            EXPECT_EQ(ctl->upRate(), 1000) << "reading " << i + 2;
            EXPECT_EQ(ctl->downRate(), 2000);
        }
    }

    std::unique_ptr<KeptEndpoint> kept;
    HttpFixture page;
    void SetUp() override {
        FastRoad::SetUp();
        page.respond({200, {}, QByteArray(5000, 'x')});
    }
};

TEST_F(FastTraffic, BytesThroughTheCoreGiveRatesAtTheSecondReading) {
    connectAndPrime();
    const auto [up, down] = loadPage();
    ASSERT_GT(down, 5000);
    tick();
    EXPECT_EQ(ctl->upRate(), up);
    EXPECT_EQ(ctl->downRate(), down);
    tick();
    EXPECT_EQ(ctl->upRate(), 0) << "nothing moved since";
    EXPECT_EQ(ctl->downRate(), 0);
}

TEST_F(FastTraffic, AWrongSecretGivesNoRates) {
    secretSeenByCore = QStringLiteral("0123456789abcdef0123456789abcdef");
    connectAndPrime();
    loadPage();
    tick();
    EXPECT_EQ(ctl->upRate(), 0);
    EXPECT_EQ(ctl->downRate(), 0);
    EXPECT_EQ(ctl->status(), kConnected) << "only the rates are lost";
}

// A core that restarted counts from zero: that reading is only the new base.
TEST_F(FastTraffic, TotalsThatGoDownAreTheNewBase) {
    connectAndPrime();
    const auto [up, down] = loadPage();
    tick();
    ASSERT_EQ(ctl->upRate(), up);
    coreFaults = QJsonObject{{"traffic", QJsonObject{{"up", 1}, {"down", 2}}}};
    startCore(sent.back());
    tick();
    EXPECT_EQ(ctl->upRate(), up) << "no rate for this reading";
    EXPECT_EQ(ctl->downRate(), down);
    tick();
    EXPECT_EQ(ctl->upRate(), 0);
    EXPECT_EQ(ctl->downRate(), 0);
}

TEST_F(FastTraffic, AnEndlessBodyFailsTheReadingWithoutHoldingTheTick) {
    coreFaults = QJsonObject{{"endlessTraffic", true}};
    connectAndPrime();
    loadPage();
    tick();  // ends on its own: no clock moved past the tick
    EXPECT_EQ(ctl->upRate(), 0);
    EXPECT_EQ(ctl->downRate(), 0);
    EXPECT_EQ(ctl->status(), kConnected);
}

// A control endpoint that takes the request and never answers holds the tick 2 s at most.
TEST_F(FastTraffic, ASilentEndpointEndsTheTickAtTheAnswerCap) {
    ownEndpoint = true;
    makeFast();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, quint16(ctl->ctlPort())));
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) held << socket;
    });
    const QDateTime start = clock.now().addMSecs(1000);
    clock.advance(1000);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !held.isEmpty() && held.first()->bytesAvailable() > 0; }, 5000));
    QTest::qWait(100);  // the client hears that its request went out
    clock.advance(1900);
    QTest::qWait(100);
    EXPECT_FALSE(ctl->lastTickAt() >= start);
    clock.advance(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->lastTickAt() >= start; }, 3000));
    EXPECT_EQ(ctl->upRate(), 0);
    // A controller that goes while its reading hangs takes the reading with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.size() >= 2; }, 5000));
    ctl.reset();
    settle(clock);
}

// Idle, every reading gives the same rates: their line is logged once, not every ten readings
// (each line rewrites the log's ring in the preferences and appends to the log file), and again
// once the rates change.
TEST_F(FastTraffic, TheRatesLineIsLoggedAgainOnlyWhenTheRatesChange) {
    ownEndpoint = true;
    makeFast();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    int64_t total = 0;
    QTcpServer endpoint;
    ASSERT_TRUE(endpoint.listen(QHostAddress::LocalHost, quint16(ctl->ctlPort())));
    QObject::connect(&endpoint, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = endpoint.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &total] {
                socket->readAll();
                const QByteArray body = QStringLiteral(R"({"upTotal":%1,"downTotal":%2})")
                                            .arg(total)
                                            .arg(total * 2)
                                            .toLatin1();
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
    const QString still = QStringLiteral("上下行: 上行 0B/s 下行 0B/s(取自快速模式控制口)");
    const QString moving = QStringLiteral("上下行: 上行 1000B/s 下行 2000B/s(取自快速模式控制口)");
    ticks(26);  // the totals primed, then 25 readings of nothing
    EXPECT_EQ(logged(still), 1);
    for (int i = 0; i < 10; ++i) {
        total += 1000;
        tick();
    }
    EXPECT_EQ(ctl->downRate(), 2000);
    EXPECT_EQ(logged(moving), 1);
    EXPECT_EQ(logged(still), 1);
}

// The control connection carries reading after reading while the core keeps it open; one the
// core closed meanwhile costs no reading, only a new connection.
TEST_F(FastTraffic, AKeptConnectionCarriesReadingAfterReading) {
    readOverOwnEndpoint(false);
    EXPECT_EQ(kept->connections, 1);
}

TEST_F(FastTraffic, AKeptConnectionTheCoreClosedIsMadeAgain) {
    readOverOwnEndpoint(true);
    EXPECT_EQ(kept->connections, 5) << "one a reading";
}

// A control endpoint that redirects is not followed anywhere, not even on the loopback.
TEST_F(FastTraffic, ARedirectIsAFailedReading) {
    ownEndpoint = true;
    makeFast();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    HttpFixture elsewhere;
    elsewhere.respond({200, {}, R"({"upTotal":1,"downTotal":1})"});
    QTcpServer endpoint;
    ASSERT_TRUE(endpoint.listen(QHostAddress::LocalHost, quint16(ctl->ctlPort())));
    QObject::connect(&endpoint, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = endpoint.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &elsewhere] {
                socket->readAll();
                socket->write("HTTP/1.1 302 Found\r\nLocation: " + elsewhere.baseUrl().toLatin1() +
                              "/traffic\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        }
    });
    ticks(3);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_EQ(ctl->upRate(), 0);
    EXPECT_EQ(ctl->status(), kConnected);
}

}  // namespace
}  // namespace vpn_test
