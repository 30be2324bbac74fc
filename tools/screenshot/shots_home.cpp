// The home screen over a real controller: the runner's side played in process, the account
// served by the stand-in panel on loopback, every file in a folder of its own.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

#include "app/async/async.h"
#include "app/home/cards/region_badge.h"
#include "app/home/home_view.h"
#include "app/home/notice_bar.h"
#include "app/l10n/loc.h"
#include "app/net/airport_gateway.h"
#include "app/panel/notice_feed.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/subscription_refresh.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "app/services/win_strings.h"
#include "app/ui/glass_decor.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "fixtures/stand_in_panel.h"
#include "runner/shell/qt_task_runner.h"
#include "tools/screenshot/shots.h"

namespace {

// `exhausted`: disconnected, the plan's data used up long before its expiry.
// `unreachable`: the TUN way's helper stops answering after it was seen connected.
// `leftBehind`: disconnected; the proxy settings fast mode left could not be given back.
// `panelSilent`: the panel drops every request; the plan is the one saved, automatic pick on.
// `modeRefused`: connected on the fast way, a switch to Global whose old core would not stop.
// `leftTun`: the TUN way's helper cannot be reached, and the user switched to the fast way.
enum class Scene {
    // Connected over the TUN way, with a panel account. The one scene that puts a notice in the
    // feed.
    connected,
    // Both the saved list and the panel's own list are empty, so a refresh cannot fill it.
    emptyList,
    // Connected with a saved subscription address and no panel, so no device count ever arrives.
    manual,
    // Starts as a plain disconnected scene; home() sets the refusal message once the controller
    // has settled.
    refused,
    exhausted,
    unreachable,
    leftBehind,
    panelSilent,
    modeRefused,
    leftTun
};

// Serves both as the saved list and as what the panel hands out, so a refresh brings back the same
// lines. In each link the server fills both %1 places, the host and the sni, and the name follows
// the "#".
QList<ProxyNode> lines() {
    auto line = [](const QString& name, const QString& server) {
        return ProxyNode{name,
                         QStringLiteral("trojan://secret@%1:443?sni=%1#%2").arg(server, name)};
    };
    return {line(QStringLiteral("🇯🇵 日本 东京 01"), QStringLiteral("jp1.example")),
            line(QStringLiteral("🇭🇰 香港 02"), QStringLiteral("hk2.example")),
            line(QStringLiteral("🇺🇸 美国 洛杉矶 03"), QStringLiteral("us3.example"))};
}

// Everything the scene runs on; it goes with the view.
class Stage : public QObject {
  public:
    // Sets up the surroundings first and the controller last: folders, preferences, the runner's
    // answers, the bridge, saved state and the panel must be in place by the time start() runs.
    explicit Stage(Scene scene) {
        // Points the per-user folders at the temporary one before anything opens a file, so the
        // run neither reads nor changes the user's own settings.
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
        qputenv("XDG_CACHE_HOME", m_dir.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
        qputenv("HALVENOR_TEST", "1");
        PrefStore::replaceInstance(std::make_unique<PrefStore>(m_dir.filePath("prefs.json")));
        m_flags = std::make_unique<engine::DirectoryAssetBundle>(
            (QCoreApplication::applicationDirPath() + "/data").toStdString());
        // Hands over a plain pointer; the stage keeps the bundle and takes the pointer back in its
        // destructor.
        RegionBadge::setFlagSource(m_flags.get());

        // The scene is boiled down to flags that the handler copies, since it goes on answering
        // long after this constructor has returned.
        const bool connected = scene == Scene::connected || scene == Scene::manual;
        const bool goesAway = scene == Scene::unreachable || scene == Scene::leftTun;
        const bool leftBehind = scene == Scene::leftBehind;
        const bool fast = scene == Scene::modeRefused;
        // Plays the runner: each call gets a scripted answer for its scene. A method without a
        // branch, such as fastModeStatus outside leftBehind and modeRefused, is answered as not
        // implemented.
        m_runner.SetMethodCallHandler(
            [this, connected, goesAway, leftBehind, fast](
                const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                const std::string& method = call.method_name();
                if (method == "fastModeStatus" && leftBehind) {
                    result->Success(engine::EncodableValue(
                        std::string(R"({"running":false,"port":0,"proxyIsOurs":false,)"
                                    R"("proxyLeftBehind":true})")));
                } else if (method == "status") {
                    // modeRefused also gets "disconnected" here: its connection runs the fast way
                    // and is reported by fastModeStatus below.
                    std::string word = connected ? "connected" : "disconnected";
                    // The first two calls answer "connected", the third and later ones
                    // "unreachable", so the controller can see a working connection before it
                    // loses it.
                    if (goesAway) word = ++m_statusCalls <= 2 ? "connected" : "unreachable";
                    result->Success(engine::EncodableValue(word));
                } else if (fast && method == "fastModeStatus") {
                    result->Success(engine::EncodableValue(
                        std::string(R"({"running":true,"port":36600,"proxyIsOurs":true})")));
                } else if (fast && method == "fastModeDisable") {
                    // Switching the mode means stopping the old core; this refusal makes the
                    // switch fail and leaves the old mode in place, which is the message settle()
                    // waits for.
                    result->Success(engine::EncodableValue(std::string(
                        R"({"ok":false,"code":"restore_failed","detail":"access denied"})")));
                } else if (method == "stop") {
                    result->Success(engine::EncodableValue(false));
                } else if (call.method_name() == "stats") {
                    // Rates that move like traffic yet come out the same on every run. Tick 1
                    // answers "45919,1004729"; up stays within 38000 to 89999 and wraps at tick 7
                    // to 41433, while down stays within 900000 to 3499999.
                    m_ticks++;
                    const int64_t up = 38000 + (m_ticks * 7919) % 52000;
                    const int64_t down = 900000 + (m_ticks * 104729) % 2600000;
                    result->Success(
                        engine::EncodableValue(std::to_string(up) + "," + std::to_string(down)));
                } else {
                    result->NotImplemented();
                }
            });
        // Attached after the handler is set, so the first call through the bridge already finds
        // someone to answer it.
        VpnBridge::attach(&m_app);

        Store::saveNodes(scene == Scene::emptyList ? QList<ProxyNode>() : lines());
        Store::saveSelected(0);
        Store::setAutoFastest(false);  // no latency test: there is no core here
        // leftTun starts on the TUN way too; home() switches it once the helper is seen as
        // unreachable.
        WinPrefs::setConnectWay(fast ? QStringLiteral("fast") : QStringLiteral("tun"));
        // Manual mode is the branch without a panel: m_panel stays null and config keeps its
        // defaults.
        if (scene == Scene::manual) {
            Store::saveSub(QStringLiteral("https://sub.example.com/api/v1/client/subscribe"));
        } else {
            m_panel = std::make_unique<StandInPanel>();
            m_panel->setDevices(2, 3);
            // The 64-bit type is needed: 200 * gb is 214748364800, far beyond an int.
            const qint64 gb = 1024LL * 1024 * 1024;
            const bool usedUp = scene == Scene::exhausted;
            // The panel reports 6 + 132 = 138 GB used of 200, or 8 + 192 = 200 when used up. The
            // expiry counts from now, so the plan has 46 days left on whatever day the tool runs.
            m_panel->setAccount(
                QJsonObject{{"plan_id", 2},
                            {"u", usedUp ? 8 * gb : 6 * gb},
                            {"d", usedUp ? 192 * gb : 132 * gb},
                            {"transfer_enable", 200 * gb},
                            {"expired_at", QDateTime::currentSecsSinceEpoch() + 46 * 86400},
                            {"plan", QJsonObject{{"id", 2}, {"name", "Pro 200 GB"}}}});
            QStringList links;
            if (scene != Scene::emptyList) {
                for (const ProxyNode& node : lines()) links << node.link;
            }
            m_panel->setNodes(links);
            AirportGateway::instance().setBases(m_panel->baseUrls());
            Store::saveAuth(m_panel->authToken(), QStringLiteral("user@example.org"));
            AirportSession session;
            session.subscribeUrl = m_panel->subscribeUrl();
            session.planName = QStringLiteral("Pro 200 GB");
            // The saved plan says 38 GB where the panel says 138, so the figure tells a saved
            // value from a fresh one. With the panel silent only the saved one can appear.
            session.used = (usedUp ? 200LL : 38LL) * 1024 * 1024 * 1024;
            session.total = 200LL * 1024 * 1024 * 1024;
            session.expiredAt = QDateTime::currentSecsSinceEpoch() + 46 * 86400;
            session.planId = 2;
            session.planIdKnown = true;
            Store::saveSession(session.toJson());
            // Both the controller and the home view are given this config, so it must be complete
            // before either is built.
            config.apiBaseUrls = m_panel->baseUrls();
            config.appName = QStringLiteral("Halvenor");
        }
        if (scene == Scene::panelSilent) {
            StandInPanel::Fault silent;
            silent.drop = true;
            // Set before the controller starts, so not even its first request gets an answer.
            m_panel->setFault(0, silent);
        }
        if (scene == Scene::connected) {
            NoticeFeed::notices().set(
                {Notice{QStringLiteral("Maintenance tonight"), QStringLiteral("…")}});
        }
        VpnControllerOptions options;
        // With no addresses to ask, the clock check sends nothing to outside hosts.
        options.clockCheckAddresses = {};
        controller = std::make_unique<VpnController>(config, options);
        controller->start();
        // Stored off above so that no latency test starts; the switch itself is on.
        if (scene == Scene::panelSilent) controller->setAutoFastest(true);
    }
    // The controller goes first, while the bridge, panel and preferences it works with still
    // exist. Left to the members' own order it would go after them, being declared earlier. Then
    // the shared pointers are cleared before the channel, flags and folder behind them are
    // destroyed.
    ~Stage() override {
        controller.reset();
        VpnBridge::attach(nullptr);
        RegionBadge::setFlagSource(nullptr);
        PrefStore::replaceInstance(nullptr);
    }

    // Waits (real time) until the scene is what it shows.
    void settle(Scene scene) {
        QElapsedTimer timer;
        timer.start();
        // Each scene waits for what its picture depends on, so a new scene that falls through to
        // the end must be able to reach "connected".
        auto ready = [&] {
            if (scene == Scene::emptyList) return controller->nodeError() != NodeError::none;
            if (scene == Scene::unreachable) return controller->status() == "unreachable";
            if (scene == Scene::leftBehind)
                return controller->proxyLeftBehind() && controller->aliveIp().has_value();
            if (scene == Scene::panelSilent) return controller->panelUnreachable();
            if (scene == Scene::modeRefused)
                return controller->status() == "connected" &&
                       controller->message().startsWith(
                           loc::L().vpnModeSwitchFailedKeepOld(loc::L().homeModeRule(), QString()));
            if (scene == Scene::leftTun) return controller->way() == "fast";
            // These two stay disconnected, so the device count from the panel is the only thing to
            // wait for.
            if (scene == Scene::refused || scene == Scene::exhausted)
                return controller->aliveIp().has_value();
            // Four samples give the speed display some history to draw.
            const bool rates = controller->downHistory().size() >= 4;
            // Manual mode has no panel to count devices; waiting for them would use up the whole
            // time limit.
            const bool devices = scene == Scene::manual || controller->aliveIp().has_value();
            return controller->status() == "connected" && rates && devices;
        };
        // The loop has to run while waiting, for the panel's replies and the controller's work
        // pass through it. When 9 seconds are over the picture is taken as things stand, with no
        // error.
        while (!ready() && timer.elapsed() < 9000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    BrandConfig config;
    std::unique_ptr<VpnController> controller;

  private:
    // Declared ahead of the other private members, so the folder is removed after they have been
    // destroyed.
    QTemporaryDir m_dir;
    std::unique_ptr<engine::DirectoryAssetBundle> m_flags;
    // Declared before the two channels, which take their messengers from it as they are
    // constructed.
    engine::Engine m_engine{engine::Project{}, std::make_shared<runner::QtTaskRunner>(),
                            std::make_unique<engine::DirectoryAssetBundle>("")};
    // The runner's end of the channel. Its name has to equal that of m_app, the app's end, or
    // calls find no handler.
    engine::MethodChannel m_runner{m_engine.GetRegistrarForPlugin("shots").messenger(),
                                   "bridge/vpn"};
    engine::MethodChannel m_app{&m_engine.app_messenger(), "bridge/vpn"};
    std::unique_ptr<StandInPanel> m_panel;
    int64_t m_ticks = 0;
    int m_statusCalls = 0;
};

// Builds the page, brings the scene about, waits for it and only then scrolls. The caller owns the
// returned page, and deleting it takes the stage, and so the controller and the panel, along.
QWidget* home(Scene scene, const QSize& size, bool scrolledToEnd = false) {
    auto* page = new AuroraBackground(nullptr);
    auto* stage = new Stage(scene);
    // As in the shell: the side rail from 760 px, else the bottom bar over the page.
    auto* chrome = new ShellChrome(nullptr, size.width() < 760);
    page->layout()->addWidget(chrome);
    // Parented after the chrome: Qt deletes children in list order, so the view goes before the
    // controller it points to.
    stage->setParent(page);
    HomeActions actions;
    actions.makeNoticeBar = [](QWidget* host) -> QWidget* { return new NoticeBar(host); };
    actions.openSubscription = [] {};
    // As the home page gives it: the plan card's update chip shows only with an action.
    actions.updateSubFromHome = [] {};
    auto* view = new HomeView(stage->config, stage->controller.get(), actions);
    chrome->layout()->addWidget(view);
    // From here on each change of the controller redraws the view while the waits below run the
    // event loop.
    QObject::connect(stage->controller.get(), &VpnController::changed, view, &HomeView::refresh);
    page->resize(size);
    page->show();
    theme::apply(page, theme::appTheme(tokens::color(tokens::kBrandBlue)));
    // These two scenes show the outcome of something the user does, so the starting state must be
    // reached first and the action taken from there.
    if (scene == Scene::modeRefused || scene == Scene::leftTun) {
        VpnController* controller = stage->controller.get();
        auto wait = [&](auto ready) {
            QElapsedTimer timer;
            timer.start();
            while (!ready() && timer.elapsed() < 9000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        };
        if (scene == Scene::modeRefused) {
            wait([&] { return controller->status() == "connected"; });
            // spawn does not wait for the switch to end; the rest of it runs inside the event loop
            // of settle() below.
            spawn(controller->setMode(QStringLiteral("Global")));
        } else {
            wait([&] { return controller->status() == "unreachable"; });
            // The controller is passed as a parameter, not captured: the lambda is gone at the end
            // of this statement, while parameters live in the coroutine's own frame. The QPointer
            // turns null if the controller is destroyed first.
            spawn([](QPointer<VpnController> c) -> QCoro::Task<> {
                if (c) co_await c->setWinWay(QStringLiteral("fast"), {});
            }(controller));
        }
    }
    stage->settle(scene);
    if (scene == Scene::refused) {
        // The status line after the core refused the configuration: its words, then what to do.
        stage->controller->setMessage(
            loc::L().vpnConnectFailedWhy(WinStrings::failureLine(
                QStringLiteral("core_refused"),
                QStringLiteral("decode config: outbounds[0].transport: unknown transport type "
                               "\"xhttp\""))),
            MsgKind::failed);
    }
    view->refresh();
    if (scrolledToEnd) {
        // The narrow column is taller than the window: what lies under the connect card.
        QCoreApplication::processEvents();
        // The events processed just above let the layout work out the scroll range; before that,
        // maximum() could be out of date. If the whole column fits, the maximum is 0 and nothing
        // moves.
        if (auto* scroll = view->findChild<QScrollArea*>())
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }
    return page;
}

// The stage is built inside the function, so listing the views starts no engine, panel or
// controller.
shots::Register connected{{"home-connected",
                           "Home, panel mode: connected with notices, plan, devices and speed",
                           [](const QSize& size) { return home(Scene::connected, size); }}};
shots::Register emptyList{{"home-empty", "Home, panel mode: disconnected with an empty list",
                           [](const QSize& size) { return home(Scene::emptyList, size); }}};
// The same scene as home-connected; only the scroll position differs, so a change to the scene
// alters both pictures.
shots::Register connectedEnd{
    {"home-connected-end", "Home, panel mode, connected: scrolled to the end of the column",
     [](const QSize& size) { return home(Scene::connected, size, true); }}};
shots::Register manualEnd{{"home-manual-end", "Home, manual mode: scrolled to the address row",
                           [](const QSize& size) { return home(Scene::manual, size, true); }}};
shots::Register refused{
    {"home-refused", "Home, panel mode: the status line after the core refused the configuration",
     [](const QSize& size) { return home(Scene::refused, size); }}};
shots::Register refusedEnd{{"home-refused-end",
                            "Home, panel mode, the core's refusal: scrolled to the status line",
                            [](const QSize& size) { return home(Scene::refused, size, true); }}};
shots::Register exhausted{{"home-exhausted",
                           "Home, panel mode: disconnected, the plan's data used up",
                           [](const QSize& size) { return home(Scene::exhausted, size); }}};
shots::Register unreachable{{"home-unreachable",
                             "Home, TUN way: the helper stopped answering while connected",
                             [](const QSize& size) { return home(Scene::unreachable, size); }}};
shots::Register leftBehind{
    {"home-left-behind",
     "Home, panel mode: disconnected, the proxy settings fast mode left could not be given back",
     [](const QSize& size) { return home(Scene::leftBehind, size); }}};
shots::Register leftBehindEnd{
    {"home-left-behind-end", "Home, the proxy settings left behind: scrolled to the notice",
     [](const QSize& size) { return home(Scene::leftBehind, size, true); }}};
shots::Register panelSilent{
    {"home-panel-silent",
     "Home, panel mode: the provider does not answer; the saved plan, no device count",
     [](const QSize& size) { return home(Scene::panelSilent, size); }}};
shots::Register modeRefused{{"home-mode-refused",
                             "Home, fast way: a switch to Global the old core refused",
                             [](const QSize& size) { return home(Scene::modeRefused, size); }}};
// Waits twice, for the helper to be lost and then for the way to become "fast", each with its own
// 9 second limit.
shots::Register leftTun{{"home-left-tun", "Home: the TUN way left while its helper does not answer",
                         [](const QSize& size) { return home(Scene::leftTun, size); }}};
shots::Register manual{{"home-manual", "Home, manual mode: connected, with the address row",
                        [](const QSize& size) { return home(Scene::manual, size); }}};

}  // namespace
