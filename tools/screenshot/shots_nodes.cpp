// The servers page inside the real shell and the server sheet over the home screen: the runner's
// side played in process, the account served by the stand-in panel on loopback, the latencies
// measured by the stand-in core beside the tool, every file in a folder of its own.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QTemporaryDir>

#include <memory>

#include "app/async/async.h"
#include "app/home/cards/region_badge.h"
#include "app/home/home_page.h"
#include "app/kernel/kernel_config.h"
#include "app/net/airport_gateway.h"
#include "app/pages/main_shell.h"
#include "app/pages/nodes_page.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "app/ui/glass_decor.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "fixtures/stand_in_panel.h"
#include "runner/shell/qt_task_runner.h"
#include "tools/screenshot/shots.h"

namespace {

// The sample lines, the same on every call. Their order counts, since scriptedResults() pairs them
// with its delays by position.
QList<ProxyNode> lines() {
    auto line = [](const char* name, const QString& server) {
        return ProxyNode{QString::fromUtf8(name), QStringLiteral("trojan://secret@%1:443?sni=%1#%2")
                                                      .arg(server, QString::fromUtf8(name))};
    };
    return {line("🇯🇵 日本 东京 01", "jp1.example"),   line("🇭🇰 香港 02", "hk2.example"),
            line("🇺🇸 美国 洛杉矶 03", "us3.example"), line("🇸🇬 新加坡 04", "sg4.example"),
            line("🇬🇧 英国 伦敦 05", "uk5.example"),   line("🇩🇪 德国 法兰克福 06", "de6.example"),
            line("🇰🇷 韩国 首尔 07", "kr7.example"),   line("🇹🇼 台湾 08", "tw8.example"),
            line("🇨🇦 加拿大 09", "ca9.example"),      line("🇦🇺 澳大利亚 10", "au10.example")};
}

// The figures the stand-in core reports; the seventh line does not answer.
QJsonObject scriptedResults() {
    // One entry per line, in the order of lines(): a line added there needs a delay here, or the
    // loop reads past the end. A negative value stands for no answer, so index 6, the Korean line,
    // gets a reason instead of a delay.
    static const int delays[] = {86, 42, 188, 71, 236, 214, -1, 58, 173, 612};
    // The keys come from the same function that names lines for the core's configuration, so the
    // results can be matched to the lines.
    const QStringList tags = KernelConfig::tagsFor(lines());
    QJsonObject results;
    for (int i = 0; i < tags.size(); ++i) {
        results[tags[i]] = delays[i] < 0 ? QJsonObject{{"reason", "DIAL_TIMEOUT"}}
                                         : QJsonObject{{"delay", delays[i]}};
    }
    return QJsonObject{{"results", results}};
}

// Prepares the process-wide state the shell reads: folders, preferences, bridge, flags, sign-in
// and lines. It has to exist before the shell is created and must outlive its use of them.
class Stage : public QObject {
  public:
    Stage() {
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            qputenv(name, m_dir.path().toUtf8());
        qputenv("HALVENOR_TEST", "1");
        QFile script(m_dir.filePath("core.json"));
        script.open(QIODevice::WriteOnly);
        script.write(QJsonDocument(scriptedResults()).toJson());
        // Closing writes out buffered data, so the file is complete before its path is published
        // in the environment.
        script.close();
        qputenv("HALVENOR_STAND_IN_CORE_SCRIPT", script.fileName().toUtf8());
        PrefStore::replaceInstance(std::make_unique<PrefStore>(m_dir.filePath("prefs.json")));
        // The flag images are looked up in the data folder beside the executable. RegionBadge gets
        // a raw pointer, which the destructor clears before the bundle is freed.
        m_flags = std::make_unique<engine::DirectoryAssetBundle>(
            (QCoreApplication::applicationDirPath() + "/data").toStdString());
        RegionBadge::setFlagSource(m_flags.get());

        // Plays the runner: the status is connected on every call, and methods other than the two
        // below are not implemented.
        m_runner.SetMethodCallHandler([this](const engine::MethodCall& call,
                                             std::unique_ptr<engine::MethodResult> result) {
            if (call.method_name() == "status") {
                result->Success(engine::EncodableValue(std::string("connected")));
            } else if (call.method_name() == "stats") {
                // Both counters grow with each call, so the traffic seems to move: the first
                // answer is 40900,1205000 and the second 41800,1210000.
                ++m_ticks;
                result->Success(engine::EncodableValue(std::to_string(40000 + m_ticks * 900) + "," +
                                                       std::to_string(1200000 + m_ticks * 5000)));
            } else {
                result->NotImplemented();
            }
        });
        // Attached only after the handler is set, so no call can arrive without someone to answer
        // it.
        VpnBridge::attach(&m_app);

        Store::saveNodes(lines());
        Store::saveSelected(1);
        Store::setAutoFastest(false);  // the shot runs its own test
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        m_panel.setDevices(2, 3);
        const qint64 gb = 1024LL * 1024 * 1024;
        // Upload and download make 6 + 32 = 38 GB, the same figure as in the session stored below,
        // so a refresh from the panel does not change what is shown.
        m_panel.setAccount(
            QJsonObject{{"plan_id", 2},
                        {"u", 6 * gb},
                        {"d", 32 * gb},
                        {"transfer_enable", 200 * gb},
                        {"expired_at", QDateTime::currentSecsSinceEpoch() + 46 * 86400},
                        {"plan", QJsonObject{{"id", 2}, {"name", "Pro 200 GB"}}}});
        QStringList links;
        // The panel serves the same links that were stored, so a reload of the list keeps its ten
        // lines.
        for (const ProxyNode& node : lines()) links << node.link;
        m_panel.setNodes(links);
        AirportGateway::instance().setBases(m_panel.baseUrls());
        Store::saveAuth(m_panel.authToken(), QStringLiteral("user@example.org"));
        AirportSession session;
        session.subscribeUrl = m_panel.subscribeUrl();
        session.planName = QStringLiteral("Pro 200 GB");
        session.used = 38 * gb;
        session.total = 200 * gb;
        session.expiredAt = QDateTime::currentSecsSinceEpoch() + 46 * 86400;
        session.planId = 2;
        session.planIdKnown = true;
        Store::saveSession(session.toJson());
        config.apiBaseUrls = m_panel.baseUrls();
        config.appName = QStringLiteral("Halvenor");
    }
    ~Stage() override {
        // Detaches the three process-wide users while the members they point to are still alive,
        // since members are destroyed only after this body.
        VpnBridge::attach(nullptr);
        RegionBadge::setFlagSource(nullptr);
        PrefStore::replaceInstance(nullptr);
    }

    // Handles events until ready() is true or ms has passed. It returns in the same way for both,
    // so after a timeout the picture is taken of an unfinished state.
    static void waitFor(const std::function<bool()>& ready, int ms = 9000) {
        QElapsedTimer timer;
        timer.start();
        while (!ready() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    BrandConfig config;

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<engine::DirectoryAssetBundle> m_flags;
    // Declared before both channels, which take their messengers from it, so it is built earlier
    // and destroyed later than they are.
    engine::Engine m_engine{engine::Project{}, std::make_shared<runner::QtTaskRunner>(),
                            std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel m_runner{m_engine.GetRegistrarForPlugin("shots").messenger(),
                                   "bridge/vpn"};
    engine::MethodChannel m_app{&m_engine.app_messenger(), "bridge/vpn"};
    StandInPanel m_panel;
    int64_t m_ticks = 0;
};

// The shell, connected, with the latencies measured; on the servers tab or on Home with the
// server sheet open.
QWidget* shellShot(const QSize& size, bool sheet) {
    // Created before the shell, whose constructor starts from the state set up here; the page then
    // owns it.
    auto* stage = new Stage;
    auto* page = new AuroraBackground(nullptr);
    stage->setParent(page);
    VpnControllerOptions options;
    options.clockCheckAddresses = {};
    auto* shell = new MainShell(
        stage->config, [] {}, options);
    page->layout()->addWidget(shell);
    page->resize(size);
    page->show();
    theme::apply(page, theme::appTheme(tokens::color(tokens::kBrandBlue)));
    VpnController* c = shell->controller();
    // Waits until the lines, the status and the alive IP figure are there and no reload is
    // running, so the latency test starts on a settled list.
    Stage::waitFor([&] {
        return c->nodes().size() == lines().size() && c->status() == "connected" &&
               c->aliveIp().has_value() && !c->loadNodesInFlight();
    });
    spawn(c->speedTest());
    // The time stamp keeps the wait from ending before the test has begun, and testing() keeps it
    // from ending before the test is over.
    Stage::waitFor([&] { return c->delaysAt().has_value() && !c->testing(); });
    if (sheet) {
        auto* home = qobject_cast<HomePage*>(shell->page(MainShell::kHome));
        // If the page is not a HomePage, the cast gives null and the picture shows the shell
        // without the sheet.
        if (home) home->state()->openNodeSheet();
    } else {
        shell->goTab(MainShell::kNodes);
    }
    // The condition is never true, so this simply handles events for 400 ms.
    Stage::waitFor([] { return false; }, 400);  // layout and the flags
    return page;
}

// Both entries share one builder; false shows the servers tab, true the sheet over Home.
shots::Register servers{{"servers", "The servers tab in the shell, connected, latencies measured",
                         [](const QSize& size) { return shellShot(size, false); }}};
shots::Register serverSheet{{"server-sheet", "The server sheet over the home screen",
                             [](const QSize& size) { return shellShot(size, true); }}};

}  // namespace
