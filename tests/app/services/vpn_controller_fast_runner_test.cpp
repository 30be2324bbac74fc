// The fast way end to end: the controller, the app's VpnBridge, the runner's bridge/vpn with its
// lanes, the runner's fast mode with the system proxy (the registry store on Linux) and the
// stand-in core as a real process. Fast mode takes ports and a stop event of this program's own.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <mutex>

#include "app/l10n/loc.h"
#include "app/prefs/store.h"
#include "app/services/subscription_refresh.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "engine/engine.h"
#include "fixtures/http_fixture.h"
#include "runner/bridge/vpn_channel.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_store.h"
#include "runner/shell/qt_task_runner.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/fast_mode_names.h"
#include "support/scoped_prefs.h"

namespace {

// The order matters to the tests: index 0 is the line stored as selected and index 1 the one they
// switch to.
QList<ProxyNode> threeLines() {
    QList<ProxyNode> out;
    for (const char* name : {"香港 01", "日本 01", "美国 01"}) {
        out << ProxyNode{name, QStringLiteral("trojan://secret@example.org:443#%1").arg(name)};
    }
    return out;
}

// The names follow the order of the alternatives in ConnectResult, so a change to that order has
// to be repeated here.
const char* kindOf(const ConnectResult& result) {
    static const char* const names[] = {"started", "noNodes", "planBlocked", "failed"};
    return names[result.index()];
}

// Lets every task still waiting on the app clock or on a runner reply run out.
void settle(FakeClock& clock) {
    // Each round first lets replies arrive in real time and then moves the app clock by a minute,
    // because a reply may lead a task to set another timer. The number of rounds bounds the wait,
    // and nothing checks that all work has ended.
    for (int round = 0; round < 40; ++round) {
        QTest::qWait(5);
        if (clock.pendingTimers() > 0) clock.advance(60000);
    }
}

class FastModeRoad : public SysproxyStore {
  protected:
    void SetUp() override {
        auto taskRunner = std::make_shared<runner::QtTaskRunner>();
        m_engine = std::make_unique<engine::Engine>(
            engine::Project{}, taskRunner, std::make_unique<engine::DirectoryAssetBundle>(""));
        m_channels = std::make_unique<runner::bridge::VpnChannelHost>(
            m_engine->GetRegistrarForPlugin("HalvenorVpnChannel").messenger(), nullptr,
            runner::bridge::PlatformThreadDispatcher::OverTaskRunner(taskRunner.get()));
        m_app = std::make_unique<engine::MethodChannel>(&m_engine->app_messenger(), "bridge/vpn");
        VpnBridge::attach(m_app.get());
        VpnBridge::resetForTest();
        SubscriptionRefresh::resetForTest();
        page.respond({200, {}, QByteArray(20000, 'p')});
        // What the user had before fast mode took over.
        SetDword(u"ProxyEnable", 1);
        SetString(u"ProxyServer", "10.1.2.3:3128");
        SetString(u"ProxyOverride", "*.corp;<local>");
        // Read back after the three writes, so that later comparisons cover the whole of what the
        // user had set.
        userBefore = ReadUser();
    }
    // The order matters. The controller goes first, and its outstanding tasks run out while the
    // bridge and the runner's channel can still answer them. Fast mode is then switched off
    // directly, which covers a test that ended while connected, and the channel goes last.
    void TearDown() override {
        ctl.reset();
        settle(clock);
        runner::fastmode::FastModeDisable();
        VpnBridge::attach(nullptr);
        m_channels.reset();
    }

    void makeController() {
        Store::saveNodes(threeLines());
        Store::saveSelected(0);
        Store::setAutoFastest(false);
        WinPrefs::setConnectWay(QStringLiteral("fast"));
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        ctl = std::make_unique<VpnController>(BrandConfig{}, options);
        ctl->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->nodes().size() == 3; }, 5000));
    }

    void tick() {
        // Taken before the clock moves, so that only a tick finished after the move satisfies the
        // wait. A failed ASSERT leaves this helper but not the test that called it.
        const QDateTime before = clock.now();
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->lastTickAt() > before; }, 10000));
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }

    // The page through the proxy the user's settings name now.
    QByteArray loadThroughSystemProxy() {
        const std::string server = ReadUser().server;
        const size_t colon = server.rfind(':');
        EXPECT_NE(colon, std::string::npos) << server;
        QNetworkAccessManager client;
        // Set on this client alone, so the rest of the program's network traffic keeps its own
        // proxy settings.
        client.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                                      QString::fromStdString(server.substr(0, colon)),
                                      quint16(std::stoi(server.substr(colon + 1)))));
        // Declared after the client and therefore destroyed before it. The client is the reply's
        // parent and would otherwise delete it a second time.
        std::unique_ptr<QNetworkReply> reply(
            client.get(QNetworkRequest(QUrl(page.baseUrl() + "/page"))));
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 30000));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError)
            << reply->errorString().toStdString() << " through " << server;
        return reply->readAll();
    }

    // The core's starts so far, each with the configuration fast mode gave it.
    std::vector<QJsonObject> coreStarts() const {
        std::vector<QJsonObject> out;
        QFile file(QString::fromStdU16String((m_record.path() / "record.jsonl").u16string()));
        // No file means that no start has been recorded yet, which gives an empty list rather than
        // a failure.
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject start = QJsonDocument::fromJson(line).object();
            // The empty piece after the last line break parses to an empty object and is passed
            // over here. The configuration is JSON held as text inside JSON, so it is parsed a
            // second time.
            if (start.contains("config")) {
                out.push_back(
                    QJsonDocument::fromJson(start.value("config").toString().toUtf8()).object());
            }
        }
        return out;
    }

    FakeClock clock;
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    // Must come before the environment variable below, whose value is built from this directory's
    // path.
    TempDir m_record;
    ScopedEnv m_recordVar{u"HALVENOR_STAND_IN_CORE_RECORD",
                          (m_record.path() / "record.jsonl").u16string()};
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<runner::bridge::VpnChannelHost> m_channels;
    std::unique_ptr<engine::MethodChannel> m_app;
    std::unique_ptr<VpnController> ctl;
    HttpFixture page;
    UserProxy userBefore;
    OwnFastModeNames names;
};

TEST_F(FastModeRoad, ConnectBrowseSwitchAndDisconnect) {
    makeController();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect(), 30000)), "started");
    EXPECT_EQ(ctl->status(), "connected");
    const int port = ctl->fastPort();
    EXPECT_THAT(names.ports(), testing::Contains(port));
    EXPECT_EQ(ctl->message(), loc::L().vpnConnectedFast(port));
    EXPECT_EQ(ReadUser().enable, 1u);
    EXPECT_NE(ReadUser().server.find(std::to_string(port)), std::string::npos) << ReadUser().server;

    // The first reading of the core's totals is only a base. The page is loaded between the two
    // ticks, so the second shows it as a rate, above 20000 because the response headers count as
    // well.
    tick();
    EXPECT_EQ(loadThroughSystemProxy(), QByteArray(20000, 'p'));
    tick();
    EXPECT_GT(ctl->downRate(), 20000);
    EXPECT_GT(ctl->upRate(), 0);

    awaitTask(
        [](VpnController* c) -> QCoro::Task<bool> {
            co_await c->select(1);
            co_return true;
        }(ctl.get()),
        30000);
    EXPECT_EQ(ctl->status(), "connected");
    EXPECT_EQ(ctl->message(), loc::L().vpnSwitchedToNode("日本 01"));
    const std::vector<QJsonObject> starts = coreStarts();
    // One start came from connecting and one from the switch. The count is asserted because the
    // entries are indexed next.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["groups"][0]["default"].toString(), "香港 01");
    EXPECT_EQ(starts[1]["groups"][0]["default"].toString(), "日本 01");
    EXPECT_EQ(loadThroughSystemProxy(), QByteArray(20000, 'p'));

    awaitTask(
        [](VpnController* c) -> QCoro::Task<bool> {
            co_await c->disconnect();
            co_return true;
        }(ctl.get()),
        30000);
    EXPECT_EQ(ctl->status(), "disconnected");
    EXPECT_EQ(ctl->message(), loc::L().vpnDisconnected());
    EXPECT_FALSE(runner::fastmode::FastModePoll().running);
    // Disconnecting must bring back the user's own proxy settings, not merely turn the proxy off.
    EXPECT_EQ(ReadUser(), userBefore);
    tick();
    EXPECT_EQ(ctl->status(), "disconnected");
}

TEST_F(FastModeRoad, ACoreKilledMidwayIsReconnectedOnce) {
    makeController();
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect(), 30000)), "started");
    // Lets the controller see the core running once. A core that vanishes counts as lost only if
    // an earlier tick saw it alive.
    tick();
    std::vector<QString> shown;
    // Every message is collected because the notice of the lost core is soon replaced by the
    // reconnect countdown, so the final message alone would not show it.
    QObject::connect(ctl.get(), &VpnController::changed, [&] { shown.push_back(ctl->message()); });
    {
        runner::fastmode::FastModeState& state = runner::fastmode::TheFastModeState();
        // Held only within this block, so that the next tick's status request finds the state
        // free. Waiting for the process to end makes sure that tick sees it gone.
        std::lock_guard lock(state.mutex);
        state.core.process->Terminate(1);
        ASSERT_TRUE(state.core.process->Wait(5000));
    }
    tick();
    EXPECT_NE(std::find(shown.begin(), shown.end(), loc::L().vpnFastKernelGone()), shown.end());
    EXPECT_EQ(ctl->status(), "disconnected");
    EXPECT_TRUE(ctl->reconnectPending());
    EXPECT_EQ(ReadUser(), userBefore) << "fast mode put the user's settings back";

    // Five ticks of one second cover the delay before the first automatic reconnect. The longer
    // wait after them is real time for the core process to start.
    ticks(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "connected"; }, 30000));
    EXPECT_EQ(coreStarts().size(), 2u);
    EXPECT_EQ(ctl->attempts(), 1);
    // Further ticks show that the new connection holds and that no second reconnect follows: the
    // number of core starts stays at two.
    ticks(3);
    EXPECT_EQ(ctl->status(), "connected");
    EXPECT_FALSE(ctl->reconnectPending());
    EXPECT_EQ(coreStarts().size(), 2u);
    EXPECT_EQ(loadThroughSystemProxy(), QByteArray(20000, 'p'));
}

}  // namespace
