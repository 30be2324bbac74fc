#pragma once

// The controller on the real road: the app's VpnBridge, bridge/vpn, the runner's lanes, the
// helper transport, the pipe and the stand-in helper service; the app's time is a fake clock.

#include <gmock/gmock.h>

#include <QCoreApplication>

#include <QDeadlineTimer>
#include <QTest>

#include <memory>
#include <variant>

#include "app/host/channel_call.h"
#include "app/l10n/loc.h"
#include "app/prefs/store.h"
#include "app/services/subscription_refresh.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "engine/engine.h"
#include "runner/bridge/helper_transport.h"
#include "runner/bridge/pipe_names.h"
#include "runner/bridge/vpn_channel.h"
#include "runner/shell/qt_task_runner.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/scoped_env.h"
#include "support/scoped_prefs.h"
#include "support/stand_in_helper.h"
#include "support/temp_dir.h"

namespace vpn_test {

using json = nlohmann::json;

inline ProxyNode line(const QString& name, const QString& server) {
    return {name, QStringLiteral("trojan://secret@%1:443?sni=%1#%2").arg(server, name)};
}

inline QList<ProxyNode> threeLines() {
    return {line("香港 01", "hk1.example"), line("日本 01", "jp1.example"),
            line("美国 01", "us1.example")};
}

inline const char* kindOf(const ConnectResult& result) {
    static const char* const names[] = {"started", "noNodes", "planBlocked", "failed"};
    return names[result.index()];
}

// Runs a task that waits on the app clock, moving the clock on in small steps meanwhile.
template <class T>
T driveWith(FakeClock& clock, QCoro::Task<T> task, int64_t limitMs = 30000) {
    std::optional<T> out;
    keep(std::move(task), &out);
    for (int64_t spent = 0; !out && spent < limitMs; spent += 100) {
        QTest::qWait(5);
        if (!out) clock.advance(100);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 5000));
    return std::move(*out);
}
inline void driveWith(FakeClock& clock, QCoro::Task<> task) {
    auto done = [](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    driveWith(clock, done(std::move(task)));
}

// Runs a task to its end while the app clock stands still.
inline void finish(QCoro::Task<> task) {
    auto done = [](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    awaitTask(done(std::move(task)));
}

// Lets every task still waiting on the app clock or on a runner reply run out (a destroyed
// controller's tasks end at their guards), so no coroutine frame outlives the test.
inline void settle(FakeClock& clock) {
    // Replies from the runner's lanes arrive in real time, however long a loaded machine takes.
    const QDeadlineTimer deadline(30000);
    for (int round = 0; round < 40 || (callsInFlight() > 0 && !deadline.hasExpired()); ++round) {
        QTest::qWait(5);
        if (clock.pendingTimers() > 0) clock.advance(60000);
    }
}

class RealRoad : public testing::Test {
  protected:
    void SetUp() override {
        runner::bridge::PipeNameForBrandW("Halvenor", &m_pipe, nullptr);
        runner::bridge::ServiceNameForBrandW("Halvenor", &m_service, nullptr);
        m_transport = std::make_unique<runner::bridge::HelperTransportAdapter>(m_pipe, m_service);
        auto taskRunner = std::make_shared<runner::QtTaskRunner>();
        m_engine = std::make_unique<engine::Engine>(
            engine::Project{}, taskRunner, std::make_unique<engine::DirectoryAssetBundle>(""));
        m_channels = std::make_unique<runner::bridge::VpnChannelHost>(
            m_engine->GetRegistrarForPlugin("HalvenorVpnChannel").messenger(), m_transport.get(),
            runner::bridge::PlatformThreadDispatcher::OverTaskRunner(taskRunner.get()));
        m_app = std::make_unique<engine::MethodChannel>(&m_engine->app_messenger(), "bridge/vpn");
        VpnBridge::attach(m_app.get());
        SubscriptionRefresh::resetForTest();
        VpnBridge::resetForTest();
    }
    void TearDown() override {
        ctl.reset();
        m_transport->Shutdown();  // answers the calls still in flight
        settle(clock);
        VpnBridge::attach(nullptr);
        m_channels.reset();
        helper.reset();
    }

    // A fresh stand-in with an empty log.
    void startHelper(const json& script) {
        helper.reset();
        std::filesystem::remove(m_dir.path() / "log.txt");
        helper = std::make_unique<stand_in::StandIn>(m_dir.path(), script);
    }

    // A started controller on the TUN way with these lines stored; `waitMs` for it to read them
    // and, unless `withRuleSets` is false, to have its rule-set folder.
    void makeController(const QList<ProxyNode>& lines = threeLines(), int selected = 0,
                        int waitMs = 5000, bool withRuleSets = true) {
        Store::saveNodes(lines);
        Store::saveSelected(selected);
        Store::setAutoFastest(false);  // no latency test of its own at start
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        options.assets = &m_assets;
        ctl = std::make_unique<VpnController>(BrandConfig{}, options);
        QObject::connect(ctl.get(), &VpnController::changed, [this] {
            ++notified;
            if (shown.empty() || shown.back() != ctl->message()) shown.push_back(ctl->message());
        });
        ctl->start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return ctl->nodes().size() == lines.size() &&
                       (!withRuleSets || !ctl->ruleSetDir().isEmpty());
            },
            waitMs));
    }

    // One tick, waited for to its end.
    void tick() {
        const QDateTime before = clock.now();
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->lastTickAt() > before; }, 5000))
            << "the tick after " << before.toString().toStdString() << " did not finish";
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }

    ConnectResult connectNow() { return awaitTask(ctl->connect()); }

    template <class T>
    T drive(QCoro::Task<T> task) {
        return driveWith(clock, std::move(task));
    }
    void drive(QCoro::Task<> task) { driveWith(clock, std::move(task)); }

    // Every message the controller showed, in order, without repeats.
    std::vector<QString> shown;

    // The helper's requests of one command, in order.
    std::vector<std::string> requests(const std::string& command) const {
        std::vector<std::string> out;
        for (const std::string& line : helper->Log()) {
            json request = json::parse(line, nullptr, false);
            if (request.is_object() && request.value("cmd", "") == command) out.push_back(line);
        }
        return out;
    }

    FakeClock clock;
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    engine::DirectoryAssetBundle m_assets{HALVENOR_SOURCE_DIR};
    TempDir m_dir;
    ScopedEnv m_runtime{u"XDG_RUNTIME_DIR", m_dir.u16()};
    std::u16string m_pipe, m_service;
    std::unique_ptr<runner::bridge::HelperTransportAdapter> m_transport;
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<runner::bridge::VpnChannelHost> m_channels;
    std::unique_ptr<engine::MethodChannel> m_app;
    std::unique_ptr<stand_in::StandIn> helper;
    std::unique_ptr<VpnController> ctl;
    int notified = 0;
};

// The runner's side of bridge/vpn played by the test: each method answers from `answers`;
// methods without one are unknown to it.
class ScriptedRunner : public testing::Test {
  protected:
    using Respond =
        std::function<void(const engine::MethodCall&, std::shared_ptr<engine::MethodResult>)>;

    void SetUp() override {
        runnerSide.SetMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                calls.push_back(call.method_name());
                std::shared_ptr<engine::MethodResult> shared(std::move(result));
                auto it = answers.find(call.method_name());
                if (it == answers.end()) {
                    shared->NotImplemented();
                } else {
                    it->second(call, shared);
                }
            });
        VpnBridge::attach(&appSide);
        VpnBridge::resetForTest();
        SubscriptionRefresh::resetForTest();
    }
    void TearDown() override {
        ctl.reset();
        settle(clock);
        VpnBridge::attach(nullptr);
    }

    void always(const std::string& method, engine::EncodableValue value) {
        answers[method] = [value](const engine::MethodCall&,
                                  std::shared_ptr<engine::MethodResult> result) {
            result->Success(value);
        };
    }
    // The answer comes `ms` later on the app clock.
    void after(const std::string& method, int64_t ms,
               std::function<engine::EncodableValue()> value) {
        answers[method] = [this, ms, value](const engine::MethodCall&,
                                            std::shared_ptr<engine::MethodResult> result) {
            clock.startTimer(ms, [result, value] { result->Success(value()); });
        };
    }
    template <class T>
    T drive(QCoro::Task<T> task) {
        return driveWith(clock, std::move(task));
    }
    void drive(QCoro::Task<> task) { driveWith(clock, std::move(task)); }

    size_t count(const std::string& method) const {
        return size_t(std::count(calls.begin(), calls.end(), method));
    }

    void makeController(const QList<ProxyNode>& lines = threeLines(),
                        const QString& way = QStringLiteral("tun")) {
        Store::saveNodes(lines);
        Store::setAutoFastest(false);  // no latency test of its own at start
        WinPrefs::setConnectWay(way);
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        ctl = std::make_unique<VpnController>(BrandConfig{}, options);
        QObject::connect(ctl.get(), &VpnController::changed, [this] { ++notified; });
        ctl->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->nodes().size() == lines.size(); }, 5000));
    }

    FakeClock clock;
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    engine::Engine host{engine::Project{}, std::make_shared<runner::QtTaskRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("test").messenger(), "bridge/vpn"};
    engine::MethodChannel appSide{&host.app_messenger(), "bridge/vpn"};
    std::map<std::string, Respond> answers;
    std::vector<std::string> calls;
    std::unique_ptr<VpnController> ctl;
    int notified = 0;
};

}  // namespace vpn_test
