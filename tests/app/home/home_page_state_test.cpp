// The home screen's flows with the real controller on the fake clock: the stand-in panel on
// loopback behind the gateway, and on the far side of bridge/vpn either a scripted runner
// (dialog-only flows) or the real channel with the stand-in helper service (flows that connect
// and disconnect). Dialogs are found by object name over the page.

#include <QGuiApplication>
#include <QLabel>
#include <QTextDocument>

#include "app/account/plan_alert_dialog.h"
#include "app/home/home_layout.h"
#include "app/home/home_page_state.h"
#include "app/panel/notice_feed.h"
#include "app/panel/update_checker.h"
#include "app/services/tray_bridge.h"
#include "app/services/win_strings.h"
#include "runner/text_util.h"
#include "runner/tray/tray_channel.h"
#include "runner/tray/tray_context.h"
#include "runner/tray/tray_labels.h"
#include "support/event_wait.h"
#include "support/quiet_notify_area.h"
#include "support/scripted_runner.h"
#include "tests/app/account/flow_host.h"
#include "tests/app/services/vpn_controller_fixture.h"

namespace {

using vpn_test::line;
using vpn_test::threeLines;

const QString kGetSubscribe = QStringLiteral("/api/v1/user/getSubscribe");
const QString kSubscription = QStringLiteral("/api/v1/client/subscribe");
const QString kPlanRetryLog = QStringLiteral("套餐提醒: 这次没拉到新数据,不拿旧数据下结论");

QStringList links(const QList<ProxyNode>& lines) {
    QStringList out;
    for (const ProxyNode& node : lines) out << node.link;
    return out;
}

QCoro::Task<bool> done(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

// Every text a dialog shows, title first, as the user reads it.
QString textOf(const QWidget* dialog) {
    QStringList texts;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->textFormat() != Qt::RichText) {
            texts << label->text();
            continue;
        }
        QTextDocument document;
        document.setHtml(label->text());
        texts << document.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
    }
    return texts.join(QLatin1Char('\n'));
}

class HomeHost : public flow_test::FlowTest {
  public:
    void SetUp() override {
        FlowTest::SetUp();
        SubscriptionRefresh::resetForTest();
        VpnBridge::resetForTest();
        NoticeFeed::resetForTest();
        TrayBridge::resetForTest();
        PlanAlertDialog::showing = false;
        PlanAlertDialog::blockedShowing = false;
        UpdateChecker::resetForTest();
        UpdateChecker::lastAttempt = clock.now();  // no update offer in the way
        panel.setDevices(2, 5);
        trayRunner.SetMethodCallHandler(
            [](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> result) {
                result->Success(engine::EncodableValue());
            });
        TrayBridge::setChannel(&trayApp);
    }
    void TearDown() override {
        state.reset();
        ctl.reset();
        vpn_test::settle(clock);
        UpdateChecker::resetForTest();
        TrayBridge::setChannel(nullptr);
        TrayBridge::resetForTest();
        SubscriptionRefresh::resetForTest();
        FlowTest::TearDown();
    }

    // The session as stored at sign-in; without a plan it says so as the panel would.
    void storeSession(bool withPlan = true, qint64 used = 3072, qint64 total = 107374182400LL) {
        AirportSession session;
        session.subscribeUrl = panel.subscribeUrl();
        session.planIdKnown = true;
        if (withPlan) {
            session.planName = QStringLiteral("标准套餐");
            session.used = used;
            session.total = total;
            session.expiredAt = 1893456000;
            session.planId = 1;
        }
        Store::saveSession(session.toJson());
    }

    // A started panel-mode controller whose first load and heartbeat have ended.
    void startPanel(const QList<ProxyNode>& lines) {
        setPanelLines(lines);
        Store::saveNodes(lines);
        if (!Store::getSession()) storeSession();
        Store::saveSelected(0);
        Store::setAutoFastest(false);
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        BrandConfig config;
        config.apiBaseUrls = panel.baseUrls();
        ctl = std::make_unique<VpnController>(config, options());
        ctl->start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return ctl->nodes().size() == lines.size() && ctl->aliveIp().has_value() &&
                       !ctl->loadNodesInFlight() && !ctl->ruleSetDir().isEmpty();
            },
            10000));
    }
    // An empty subscription still has a body, as a panel sends it for an account without lines.
    void setPanelLines(const QList<ProxyNode>& lines) {
        panel.setNodes(lines.isEmpty() ? QStringList{QStringLiteral("# no lines")} : links(lines));
    }
    VpnControllerOptions options() {
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        options.assets = &assets;
        return options;
    }

    void startState(HomePageArgs args = {}) {
        if (ctl) {
            args.controller = ctl.get();
            args.config.apiBaseUrls = panel.baseUrls();
        } else {
            args.controllerOptions = options();
        }
        state = std::make_unique<HomePageState>(std::move(args), window.get());
        state->onStart();
    }

    // Runs a flow of the state, kept until it ends.
    void run(QCoro::Task<> flow) { start(std::move(flow)); }

    // The dialog on top with this object name, once it shows these words.
    QWidget* dialogWith(const QString& name, const QString& words, int ms = 10000) {
        auto find = [&]() -> QWidget* {
            QWidget* found = topChild<QWidget>(name);
            return found && textOf(found).contains(words) ? found : nullptr;
        };
        if (ms > 0 && !QTest::qWaitFor([&] { return find() != nullptr; }, ms)) return nullptr;
        return find();
    }
    QStringList openNames() const {
        QStringList names;
        for (const auto& route : glass::openRoutes(window.get())) {
            for (QWidget* w : route->barrier()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                names << w->objectName() + ":" + textOf(w);
        }
        return names;
    }
    size_t openDialogs() const { return glass::openRoutes(window.get()).size(); }

    void tick() {
        const QDateTime before = clock.now();
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->lastTickAt() > before; }, 5000));
    }

    engine::DirectoryAssetBundle assets{HALVENOR_SOURCE_DIR};
    engine::Engine trayHost{engine::Project{}, std::make_shared<runner::QtTaskRunner>(),
                            std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel trayRunner{trayHost.GetRegistrarForPlugin("tray").messenger(),
                                     "bridge/tray"};
    engine::MethodChannel trayApp{&trayHost.app_messenger(), "bridge/tray"};
    std::unique_ptr<VpnController> ctl;
    std::unique_ptr<HomePageState> state;
};

// The runner's side answers from a script: no tunnel ever comes up or goes down.
class HomeScripted : public HomeHost {
  public:
    void SetUp() override {
        HomeHost::SetUp();
        runner.answer("status", std::string("disconnected"));
        runner.answer("start", engine::EncodableValue());
        runner.answer("writeRuleSet", true);
        runner.answer("rulesetDir", std::string("/tmp/halvenor-rules"));
    }
    int calls(const char* method) const {
        return int(std::count(runner.calls().begin(), runner.calls().end(), method));
    }
    ScriptedRunner runner;
};

// The real bridge/vpn channel and helper transport facing the stand-in helper service.
class HomeRealRoad : public HomeHost {
  public:
    void SetUp() override {
        HomeHost::SetUp();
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
        VpnBridge::resetForTest();
    }
    void TearDown() override {
        state.reset();
        ctl.reset();
        m_transport->Shutdown();
        vpn_test::settle(clock);
        VpnBridge::attach(nullptr);
        m_channels.reset();
        helper.reset();
        HomeHost::TearDown();
    }
    void startHelper(const nlohmann::json& script) {
        helper.reset();
        std::filesystem::remove(m_dir.path() / "log.txt");
        helper = std::make_unique<stand_in::StandIn>(m_dir.path(), script);
    }
    int requests(const std::string& command) const {
        int n = 0;
        for (const std::string& entry : helper->Log()) {
            auto request = nlohmann::json::parse(entry, nullptr, false);
            if (request.is_object() && request.value("cmd", "") == command) ++n;
        }
        return n;
    }
    // Connects through the state and ticks until the tunnel is up.
    void connectUp() {
        run(state->toggle());
        ASSERT_TRUE(endsSoon());
        for (int i = 0; i < 10 && ctl->status() != "connected"; ++i) tick();
        ASSERT_EQ(ctl->status(), "connected");
    }

    TempDir m_dir;
    ScopedEnv m_runtime{u"XDG_RUNTIME_DIR", m_dir.u16()};
    std::u16string m_pipe, m_service;
    std::unique_ptr<runner::bridge::HelperTransportAdapter> m_transport;
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<runner::bridge::VpnChannelHost> m_channels;
    std::unique_ptr<engine::MethodChannel> m_app;
    std::unique_ptr<stand_in::StandIn> helper;
};

// While the tunnel goes down, or while the screen reconnects with fresh servers, the connect
// button only explains; nothing reaches the runner.
TEST_F(HomeScripted, ConnectWhileDisconnectingOrReconnectingOnlyExplains) {
    startPanel(threeLines());
    startState();
    runner.answer("status", std::string("disconnecting"));
    tick();
    ASSERT_EQ(ctl->status(), "disconnecting");
    run(state->toggle());
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(ctl->message(), l().homeDisconnectingWait());

    runner.answer("status", std::string("disconnected"));
    tick();
    ctl->setReconnecting(true);
    ended.reset();
    run(state->toggle());
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(ctl->message(), l().homeSubReconnecting());
    EXPECT_EQ(calls("start"), 0);
    EXPECT_EQ(calls("stop"), 0);
    EXPECT_EQ(openDialogs(), 0u);
    ctl->setReconnecting(false);
}

// The fresh recheck refuses the plan: its explanation, and no connect.
TEST_F(HomeScripted, APlanRefusedByTheRecheckExplainsAndDoesNotConnect) {
    storeSession(true, 200, 100);
    panel.setAccount(QJsonObject{{"plan_id", 1},
                                 {"u", 100},
                                 {"d", 100},
                                 {"transfer_enable", 100},
                                 {"expired_at", 1893456000},
                                 {"plan", QJsonObject{{"id", 1}, {"name", "标准套餐"}}}});
    startPanel(threeLines());
    int plansOpened = 0;
    HomePageArgs args;
    args.onOpenPlans = [&] { ++plansOpened; };
    startState(std::move(args));
    run(state->toggle());
    ASSERT_TRUE(waitFor("planBlockedDialog"));
    ASSERT_TRUE(click("planAlertClose"));
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(calls("start"), 0);
    EXPECT_EQ(ctl->status(), "disconnected");
}

// An empty list in panel mode: one progress dialog however often the user asks, then a connect
// (the connect button) or the server sheet (the empty server card).
TEST_F(HomeScripted, AnEmptyListIsRecoveredThenConnectsOrOpensTheSheet) {
    for (bool thenConnect : {true, false}) {
        SCOPED_TRACE(thenConnect);
        state.reset();
        ctl.reset();
        ended.reset();
        runner.answer("status", std::string("disconnected"));
        startPanel({});
        ASSERT_EQ(ctl->nodeError(), NodeError::empty);
        int sheets = 0;
        startState();
        state->setOpenNodeSheet([&] { ++sheets; });
        panel.setNodes(links(threeLines()));
        StandInPanel::Script slow;
        slow.delayMs = 300;
        panel.script(kSubscription, slow);
        const int startsBefore = calls("start");

        run(state->recoverNoNodes(thenConnect));
        ASSERT_TRUE(dialogWith("homeBusyDialog", l().homeLoadingServersTitle()));
        spawn(state->recoverNoNodes(thenConnect));
        EXPECT_EQ(ctl->message(), l().homeLoadingServersHint());
        EXPECT_EQ(openDialogs(), 1u);
        ASSERT_TRUE(endsSoon());
        panel.clearScripts();
        EXPECT_EQ(ctl->nodes().size(), 3);
        EXPECT_EQ(openDialogs(), 0u);
        EXPECT_FALSE(state->recoveringNodes());
        EXPECT_EQ(calls("start") - startsBefore, thenConnect ? 1 : 0);
        EXPECT_EQ(sheets, thenConnect ? 0 : 1);
        if (!thenConnect) {
            EXPECT_EQ(ctl->message(), l().homeGotServers(3));
        }
    }
}

// A server list that does not come: the progress dialog is gone within 45 s of app time and the
// failure is explained by the controller's error.
TEST_F(HomeScripted, ARecoveryThatGetsNothingEndsWithinItsCap) {
    startPanel({});
    startState();
    StandInPanel::Script hang;
    hang.hang = true;
    panel.script(kSubscription, hang);
    const int64_t startedAt = clock.monotonicMs();
    run(state->recoverNoNodes(true));
    ASSERT_TRUE(dialogWith("homeBusyDialog", l().homeLoadingServersTitle()));
    ASSERT_TRUE(advanceUntil([&] { return !topChild<QWidget>("homeBusyDialog"); }, 250, 46000));
    EXPECT_LE(clock.monotonicMs() - startedAt, HomePageState::kRecoverCapMs);
    ASSERT_TRUE(dialogWith("infoDialog", l().homeLoadServersFailedTitle()));
    EXPECT_EQ(ctl->message(), l().homeNoServersAvailable());
    ASSERT_TRUE(click("infoOk"));
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(calls("start"), 0);
}

// The panel answers with no lines: the no-plan dialog only when a fresh refresh confirms it,
// else after at most 6 s the vaguer no-servers dialog.
TEST_F(HomeScripted, NoPlanOnlyWhenAFreshAnswerConfirmsIt) {
    struct Case {
        const char* what;
        bool hang;
        QString expected;
    } cases[] = {
        {"confirmed", false, QStringLiteral("noPlanDialog")},
        {"no fresh answer", true, QStringLiteral("infoDialog")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.reset();
        ctl.reset();
        ended.reset();
        panel.clearScripts();
        Store::clearAuth();
        Store::saveAuth(panel.authToken(), panel.email());
        storeSession(false);
        panel.setAccount(QJsonObject{{"plan_id", QJsonValue::Null},
                                     {"u", 0},
                                     {"d", 0},
                                     {"transfer_enable", 0},
                                     {"expired_at", QJsonValue::Null}});
        startPanel({});
        int plansOpened = 0;
        HomePageArgs args;
        args.onOpenPlans = [&] { ++plansOpened; };
        startState(std::move(args));
        if (c.hang) {
            StandInPanel::Script hang;
            hang.hang = true;
            panel.script(kGetSubscribe, hang);
        }
        run(state->recoverNoNodes(false));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !topChild<QWidget>("homeBusyDialog"); }, kEventWaitMs));
        const int64_t busyGone = clock.monotonicMs();
        if (c.hang) {
            ASSERT_TRUE(
                advanceUntil([&] { return topChild<QWidget>(c.expected) != nullptr; }, 100, 7000));
            EXPECT_LE(clock.monotonicMs() - busyGone, HomePageState::kNoPlanCapMs);
            ASSERT_TRUE(dialogWith(c.expected, l().homeAccountNoServersTitle()));
            ASSERT_TRUE(click("infoOk"));
        } else {
            ASSERT_TRUE(dialogWith(c.expected, l().homeNoPlanTitle()));
            ASSERT_TRUE(click("noPlanGoStore"));
        }
        ASSERT_TRUE(endsSoon());
        EXPECT_EQ(plansOpened, c.hang ? 0 : 1);
        EXPECT_EQ(openDialogs(), 0u);
    }
}

// The update flow's variant: unsure and connected says nothing, so the caller can ask.
TEST_F(HomeScripted, SayNoPlanOrVagueByFreshness) {
    storeSession(false);
    panel.setAccount(QJsonObject{{"plan_id", QJsonValue::Null}, {"transfer_enable", 0}});
    startPanel({});
    startState();
    StandInPanel::Script hang;
    hang.hang = true;
    panel.script(kGetSubscribe, hang);
    std::optional<bool> told;
    keep(state->sayNoPlanOrVague(false), &told);
    ASSERT_TRUE(dialogWith("homeBusyDialog", l().homeCheckingPlanHint()));
    ASSERT_TRUE(advanceUntil([&] { return told.has_value(); }, 100, 6100));
    EXPECT_EQ(told, false);
    EXPECT_EQ(openDialogs(), 0u);
    EXPECT_THAT(
        logLines(),
        testing::Contains(QStringLiteral("没套餐提示: 拉不到新数据,不下这个结论(改说那句含糊的)")));
}

// Plan health: 8 s after start, then at most three retries 47 s apart; no check within 45 s of
// an attempt or 300 s of a success; the throttles run on the monotonic clock, so a wall clock
// set back does not hold checks off.
TEST_F(HomeScripted, PlanHealthRetriesAndThrottles) {
    startPanel(threeLines());
    StandInPanel::Script broken;
    broken.status = 500;
    panel.script(kGetSubscribe, broken);
    clearLog();
    startState();
    auto failures = [&] { return int(logLines().count(kPlanRetryLog)); };
    auto settleCheck = [&] {
        return QTest::qWaitFor([&] { return !state->planCheckRunning(); }, 10000);
    };

    clock.advance(HomePageState::kPlanHealthFirstMs - 100);
    EXPECT_FALSE(state->planCheckRunning());
    clock.advance(100);
    EXPECT_TRUE(state->planCheckRunning());
    ASSERT_TRUE(settleCheck());
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(state->planCheckRetries(), 1);
    for (int retry = 1; retry <= 3; ++retry) {
        EXPECT_TRUE(state->planHealthPending());
        clock.advance(HomePageState::kPlanHealthRetryMs - 100);
        EXPECT_FALSE(state->planCheckRunning());
        clock.advance(100);
        EXPECT_TRUE(state->planCheckRunning()) << "retry " << retry;
        ASSERT_TRUE(settleCheck());
        EXPECT_EQ(state->planCheckRetries(), std::min(retry + 1, 3));
    }
    EXPECT_FALSE(state->planHealthPending()) << "three retries at most";

    // Within 45 s of the last attempt a resume checks nothing.
    clock.advance(30000);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(state->planCheckRunning());

    // The clock is set back an hour; 45 s after the attempt the resume checks, and succeeds.
    panel.clearScripts();
    clock.shiftWall(-3600 * 1000);
    clock.advance(15000);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(state->planCheckRunning());
    ASSERT_TRUE(settleCheck());
    EXPECT_EQ(state->planCheckRetries(), 0) << "a success resets the count";
    EXPECT_FALSE(state->planHealthPending());

    // Within 300 s of the success nothing; then, after another step back, a check again.
    clock.advance(299000);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(state->planCheckRunning());
    clock.shiftWall(-3600 * 1000);
    clock.advance(1000);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(state->planCheckRunning());
    ASSERT_TRUE(settleCheck());
}

// The tray's line pick: inside the list it selects; outside it, or after the screen went, it
// does nothing.
TEST_F(HomeScripted, TrayPicksOutsideTheListDoNothing) {
    auto pick = [&](int index) {
        std::optional<bool> answered;
        trayRunner.InvokeMethod(
            "trayPickNode", engine::EncodableValue(int32_t(index)),
            std::make_unique<engine::MethodResultFunctions>(
                [&](const engine::EncodableValue&) { answered = true; },
                [&](auto&&...) { answered = false; }, [&] { answered = false; }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered.has_value(); }, kEventWaitMs));
        QTest::qWait(20);
    };
    startPanel(threeLines());
    startState();
    pick(3);
    EXPECT_EQ(ctl->selected(), 0);
    EXPECT_FALSE(ctl->userPicked());
    pick(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->selected() == 2; }, kEventWaitMs));
    EXPECT_TRUE(ctl->userPicked());
    state->onStop();
    pick(1);
    EXPECT_EQ(ctl->selected(), 2);
}

// Disconnected with a lost pick: the update, then the lost line, its name as plain text.
TEST_F(HomeScripted, AnUpdateThatLostThePickShowsTwoDialogsWithNamesAsPlainText) {
    startPanel(threeLines());
    startState();
    SubUpdateResult result;
    result.kind = SubUpdateKind::updated;
    result.count = 3;
    result.lostName = QStringLiteral("<b>旧线路</b>");
    result.nowName = QStringLiteral("美国 01");
    run(state->afterSubUpdated(result));
    ASSERT_TRUE(dialogWith("infoDialog", l().homeSubUpdatedBody(3)));
    ASSERT_TRUE(click("infoOk"));
    QWidget* gone = dialogWith("infoDialog", l().homeSubNodeGoneTitle());
    ASSERT_TRUE(gone);
    EXPECT_THAT(
        textOf(gone).toStdString(),
        testing::HasSubstr(l().homeSubNodeGoneBody("<b>旧线路</b>", "美国 01").toStdString()));
    ASSERT_TRUE(click("infoOk"));
    ASSERT_TRUE(endsSoon());
}

// A screen removed while its flows wait ends them all without a dialog.
TEST_F(HomeScripted, ARemovedScreenOpensNoDialog) {
    storeSession(true, 200, 100);
    startPanel(threeLines());
    startState();
    StandInPanel::Script slow;
    slow.delayMs = 300;
    panel.script(kSubscription, slow);
    panel.script(kGetSubscribe, slow);
    panel.setAccount(QJsonObject{{"plan_id", 1},
                                 {"u", 100},
                                 {"d", 100},
                                 {"transfer_enable", 100},
                                 {"expired_at", 1893456000}});
    std::optional<bool> updated, toggled, asked;
    std::optional<std::optional<bool>> answer;
    keep(done(state->updateSubscription([] {})), &updated);
    keep(done(state->toggle()), &toggled);
    state->onStop();
    keep(state->askUser("t", "b", "c"), &answer);
    keep(done(state->tellUser("t", "b")), &asked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return updated && toggled && asked && answer; }, 10000));
    EXPECT_EQ(*answer, std::nullopt);
    QTest::qWait(50);
    EXPECT_EQ(routesOpened.opened, 0);
}

// A connect failure reported by the helper ends with the way's permission hint; one of the
// configuration asks to try again.
TEST_F(HomeRealRoad, NativeAndConfigurationFailuresReadDifferently) {
    struct Case {
        const char* what;
        QList<ProxyNode> lines;
        nlohmann::json script;
        QString body;
    } cases[] = {
        {"native", threeLines(),
         stand_in::Script(
             "start",
             stand_in::Command(R"({"ok":false,"code":"bad_request","error":"no","proto":2})")),
         WinStrings::failure("bad_request", "") + "\n\n" + loc::L().homeGrantHintWinTun()},
        {"configuration",
         {ProxyNode{QStringLiteral("坏线路"), QStringLiteral("vmess://%%%")}},
         nlohmann::json::object(),
         QString()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.reset();
        ended.reset();
        startHelper(c.script);
        Store::saveNodes(c.lines);
        Store::setAutoFastest(false);
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        startState();  // plain mode: the state owns its controller
        ASSERT_TRUE(state->ownsController());
        VpnController* own = state->controller();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return own->nodes().size() == c.lines.size() && !own->ruleSetDir().isEmpty(); },
            kEventWaitMs));
        run(state->toggle());
        QWidget* dialog = dialogWith("infoDialog", l().homeConnectFailedTitle());
        ASSERT_TRUE(dialog);
        if (c.body.isEmpty()) {
            EXPECT_THAT(
                textOf(dialog).toStdString(),
                testing::EndsWith("\n\n" + l().homeConnectFailedRetry("").trimmed().toStdString()));
            EXPECT_EQ(requests("start"), 0);
        } else {
            EXPECT_THAT(textOf(dialog).toStdString(), testing::HasSubstr(c.body.toStdString()));
        }
        ASSERT_TRUE(click("infoOk"));
        ASSERT_TRUE(endsSoon());
    }
}

// Disconnect, reload, reconnect: every way out leaves `reconnecting` cleared, also when the
// screen goes midway; the sheet is closed before anything else.
TEST_F(HomeRealRoad, EveryExitOfTheReconnectSequenceClearsReconnecting) {
    enum class Ending { notDown, reloadFails, reconnected, screenGoes };
    struct Case {
        const char* what;
        Ending ending;
        QString dialogWords;
    } cases[] = {
        {"the tunnel stays up", Ending::notDown, loc::L().homeSubNotDownBody()},
        {"the reload fails", Ending::reloadFails, loc::L().homeSubStillFailedBody()},
        {"reconnected", Ending::reconnected, loc::L().homeSubUpdatedBody(3)},
        {"the screen goes", Ending::screenGoes, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.reset();
        ctl.reset();
        ended.reset();
        panel.clearScripts();
        nlohmann::json script = {{"tunnel", nlohmann::json::object()}};
        if (c.ending == Ending::notDown)
            script["commands"]["status"] =
                stand_in::Command(R"({"ok":true,"status":"running","proto":2})");
        startHelper(script);
        startPanel(threeLines());
        startState();
        connectUp();

        std::optional<bool> reconnectingAtClose;
        ended.reset();
        run(state->subRetryAfterDisconnect([&] { reconnectingAtClose = ctl->reconnecting(); }));
        EXPECT_EQ(reconnectingAtClose, false) << "the sheet closes first";
        EXPECT_TRUE(ctl->reconnecting());
        if (c.ending == Ending::reloadFails) {
            StandInPanel::Script broken;
            broken.status = 500;
            panel.script(kSubscription, broken);
        }
        if (c.ending == Ending::screenGoes) {
            StandInPanel::Script slow;
            slow.delayMs = 400;
            panel.script(kSubscription, slow);
            ASSERT_TRUE(advanceUntil(
                [&] { return dialogWith("homeBusyDialog", l().homeSubPullingHint(), 0); }, 100,
                9000));
            EXPECT_TRUE(ctl->reconnecting());
            const int before = routesOpened.opened;
            state->onStop();
            ASSERT_TRUE(endsSoon());
            QTest::qWait(50);
            EXPECT_EQ(routesOpened.opened, before) << "no dialog after the screen went";
            EXPECT_FALSE(ctl->reconnecting());
            continue;
        }
        ASSERT_TRUE(
            advanceUntil([&] { return dialogWith("infoDialog", c.dialogWords, 0); }, 100, 12000));
        if (c.ending == Ending::reconnected) {
            EXPECT_EQ(requests("start"), 2);
        }
        ASSERT_TRUE(click("infoOk"));
        ASSERT_TRUE(endsSoon());
        EXPECT_FALSE(ctl->reconnecting());
        EXPECT_TRUE(noRoutesSoon()) << openNames().join(',').toStdString();
    }
}

// The runner's tray, fed over bridge/tray by the screen as in the program.
using TrayTips = QuietNotifyArea;

// Published for the test's length; withdrawn with the texts it was sent.
struct PublishedTray {
    PublishedTray() {
        tray.Create(std::make_unique<TrayTips>(), runner::tray::TrayCallbacks{});
        runner::tray::PublishTray(&tray);
    }
    ~PublishedTray() {
        runner::tray::PublishTray(nullptr);
        runner::tray::ResetTrayLabelsForTest();
    }
    QString statusLine() const {
        return QString::fromStdString(runner::WideToUtf8(tray.MenuView().statusLine));
    }
    runner::tray::TrayContext tray;
};

// Once the screen of a signed-in account goes (a sign-out), the tray shows none of its lines and
// offers only what works without an account; a connection the sign-out left on keeps its status
// and its Disconnect.
TEST_F(HomeScripted, AfterASignOutTheTrayOffersOnlyWhatWorksWithoutAnAccount) {
    PublishedTray tray;
    trayRunner.SetMethodCallHandler(runner::tray::TrayChannelHandler);
    for (bool leftOn : {false, true}) {
        SCOPED_TRACE(leftOn ? "left on" : "down");
        state.reset();
        ctl.reset();
        runner.answer("status", std::string(leftOn ? "connected" : "disconnected"));
        startPanel(threeLines());
        startState();
        tick();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const runner::tray::TrayMenuView view = tray.tray.MenuView();
                return view.lines.size() == 3 && view.connectVisible;
            },
            5000));
        VpnBridge::setLeftOn(leftOn);
        state->onStop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tray.tray.MenuView().lines.empty(); }, 5000));
        const runner::tray::TrayMenuView view = tray.tray.MenuView();
        EXPECT_FALSE(view.connectVisible);
        EXPECT_FALSE(view.fastEnabled || view.tunEnabled);
        EXPECT_EQ(view.checked, -1);
        EXPECT_EQ(view.disconnectEnabled, leftOn);
        EXPECT_TRUE(
            tray.statusLine().endsWith(leftOn ? l().connected() : l().vpnStatusDisconnected()));
    }
    VpnBridge::setLeftOn(false);
}

// A TUN connection whose helper's service runs but cannot be reached is neither "Not connected"
// nor "Connected": Home and the tray say the helper does not answer, until it does again and its
// word is what they show.
TEST_F(HomeRealRoad, AHelperThatGoesAwayLeavesTheTunnelUnknownUntilItAnswers) {
    PublishedTray tray;
    trayRunner.SetMethodCallHandler(runner::tray::TrayChannelHandler);
    auto trayShows = [&](const QString& text) {
        const bool shows = QTest::qWaitFor(
            [&] { return tray.statusLine().endsWith(QStringLiteral(" \u2014 ") + text); }, 5000);
        if (!shows) ADD_FAILURE() << tray.statusLine().toStdString();
        return shows;
    };
    // Each stand-in leaves its service's record saying it runs once its pipe is gone.
    nlohmann::json running = stand_in::Script(
        "status", stand_in::Command(R"({"ok":true,"status":"running","proto":2})"));
    running["afterStop"] = "running";
    startHelper({{"tunnel", nlohmann::json::object()}, {"afterStop", "running"}});
    startPanel(threeLines());
    startState();
    connectUp();
    EXPECT_TRUE(trayShows(l().connected()));
    std::vector<QString> statusTexts;
    QObject::connect(ctl.get(), &VpnController::changed,
                     [&] { statusTexts.push_back(ctl->statusText()); });

    helper.reset();  // the service stops answering, its tunnel in whatever state it was
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(ctl->status(), "unreachable");
    EXPECT_EQ(ctl->statusText(), l().vpnStatusHelperUnreachable());
    EXPECT_EQ(home_layout::connectSubtitle(ctl->status(), ctl->connectedSince(), clock.now()),
              l().homeHelperUnreachableSub());
    EXPECT_EQ(home_layout::buttonLabel(ctl->status()), l().homeBtnDisconnect());
    EXPECT_NE(ctl->message(), l().connected());
    EXPECT_EQ(ctl->upRate() + ctl->downRate(), 0);
    EXPECT_TRUE(trayShows(l().vpnStatusHelperUnreachable()));
    EXPECT_THAT(statusTexts, testing::Not(testing::Contains(l().vpnStatusDisconnected())));
    // The button tries to take the tunnel down, and says it could not confirm it.
    ended.reset();
    run(state->toggle());
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(ctl->message(), l().vpnDisconnectUnconfirmed());
    EXPECT_EQ(ctl->status(), "unreachable");

    startHelper(running);  // back, with the tunnel still up
    tick();
    EXPECT_EQ(ctl->status(), "connected");
    EXPECT_EQ(ctl->statusText(), l().connected());
    EXPECT_TRUE(trayShows(l().connected()));
    EXPECT_THAT(statusTexts, testing::Not(testing::Contains(l().vpnStatusDisconnected())));

    helper.reset();
    tick();
    ASSERT_EQ(ctl->status(), "unreachable");
    startHelper({{"tunnel", nlohmann::json::object()}});  // back, having lost the tunnel
    tick();
    EXPECT_EQ(ctl->status(), "disconnected");
    EXPECT_EQ(ctl->statusText(), l().vpnStatusDisconnected());
    EXPECT_TRUE(trayShows(l().vpnStatusDisconnected()));
}

}  // namespace
