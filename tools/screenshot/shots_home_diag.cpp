/*
 * Builds three sample views for the screenshot tool: the diagnostics dialog, the same dialog after
 * its first button was clicked, and a strip with two notices. Each view is a function from a size
 * to a widget, handed with a name and a description to a Register object at namespace scope. The
 * dialog views first fill process-wide state, namely preferences, environment and log, then build
 * the page, attach a played runner to the bridge and open the dialog last. The notice view fills
 * the shared feed before it creates the strip.
 */
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/home/diagnostics.h"
#include "app/home/notice_bar.h"
#include "app/l10n/loc.h"
#include "app/panel/notice_feed.h"
#include "app/prefs/pref_store.h"
#include "app/services/vpn_bridge.h"
#include "app/ui/glass_decor.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "app/ui/page_header.h"
#include "engine/engine.h"
#include "platform/env.h"
#include "runner/shell/qt_task_runner.h"
#include "tools/screenshot/shots.h"

namespace {

// The runner's side of `bridge/vpn` for as long as the view lives: it reports "neLog" and, as the
// real runner, knows no "readCrashLog".
class SampleRunner : public QObject {
  public:
    explicit SampleRunner(QObject* parent) : QObject(parent) {
        // The handler is in place before the app side is attached, so the first call through the
        // bridge already finds an answer.
        m_runnerSide.SetMethodCallHandler(
            [](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                if (call.method_name() != "neLog") return result->NotImplemented();
                result->Success(std::string(
                    "==== 环境 ====\n系统: Windows 11 专业版 23H2 (22631)\n版本: 1.7.2 (172)\n"
                    "程序: C:\\Program Files\\Halvenor\\halvenor.exe\n管理员: 否\n"
                    "helper.log: 存在, 18342 字节\nulvan-core.log: 存在, 90211 字节\n"
                    "==== ulvan-core.log (最后 60 行) ====\n"
                    "INFO[0000] inbound/tun[tun-in]: started at halvenor-tun\n"
                    "INFO[0003] outbound/vless[hk-01]: connection to edge.panel-node.net:443\n"
                    "ERROR[0041] dns: exchange failed for api.panel-node.net: timeout\n"
                    "==== helper.log (最后 60 行) ====\n"
                    "[10:31:02] service: start requested by halvenor.exe\n"
                    "[10:31:03] service: tunnel up, route 198.51.100.7 via 10.0.0.1"));
            });
        // The bridge gets a raw pointer to a member, so it has to be detached before this object
        // goes. The destructor body does that while the channel still exists.
        VpnBridge::attach(&m_appSide);
    }
    ~SampleRunner() override { VpnBridge::attach(nullptr); }

  private:
    // Declared before the two channels because both take a messenger from it: members are built in
    // this order and destroyed in reverse.
    engine::Engine m_host{engine::Project{}, std::make_shared<runner::QtTaskRunner>(),
                          std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel m_runnerSide{m_host.GetRegistrarForPlugin("shots").messenger(),
                                       "bridge/vpn"};
    engine::MethodChannel m_appSide{&m_host.app_messenger(), "bridge/vpn"};
};

// A page with its header, under the dialog or around the notice strip.
QWidget* page(const QSize& size, QWidget* strip = nullptr) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 12, 16, 12);
    // The strip takes the place of the header; a page never has both.
    if (strip) {
        layout->addWidget(strip);
    } else {
        layout->addWidget(new PageHeader(loc::L().homeDiagTitle(), QString()));
    }
    layout->addStretch(1);
    auto* background = new AuroraBackground(column);
    background->resize(size);
    return background;
}

// Preferences and log folder are redirected before the first log line is added, and the runner is
// attached before the dialog starts, so bridge calls from the dialog are answered.
QWidget* diagnostics(const QSize& size) {
    // Only this run's memory: no preferences written, the log file in a folder of the tool's own.
    PrefStore::replaceInstance(std::make_unique<PrefStore>(QString()));
    const QString data = QDir::temp().filePath(QStringLiteral("halvenor-screenshot"));
    platform::env::Set(platform::env::kLocalAppDataVar, data.toStdU16String());
    platform::env::Unset(u"HALVENOR_TEST");
    DiagLog::add(QStringLiteral("启动: 版本 1.7.2, 面板 https://panel.example.com"));
    DiagLog::add(
        QStringLiteral("订阅: 拉取 https://panel.example.com/api/v1/client/subscribe?"
                       "token=6f1d2c9ab7e5 得到 24 条线路"));
    DiagLog::add(QStringLiteral("测速: 香港 01 86ms, 日本 02 142ms, 美国 03 超时"));
    DiagLog::add(
        QStringLiteral("连接: 虚拟网卡, 线路 香港 01 (vless://3f1c2b9e-5d7a-4c1e-9b2f-"
                       "7a6d5e4c3b2a@hk.example.net:443)"));
    DiagLog::add(QStringLiteral("公告: 显示 2 条(顶部横幅)"));
    QWidget* view = page(size);
    // Owned by the view: deleting the view deletes the runner, which detaches the bridge.
    new SampleRunner(view);
    // The view is returned without waiting for the dialog, so a caller that needs the open dialog
    // has to look for it, as diagnosticsCopied does.
    spawn(Diagnostics::show(view));
    return view;
}

// The same dialog once "Copy all" was pressed: the message bar over it.
QWidget* diagnosticsCopied(const QSize& size) {
    QWidget* view = diagnostics(size);
    // The timer is a child of the view and the view is the connection's context, so polling ends
    // with the view even if no dialog ever opens.
    auto* poll = new QTimer(view);
    QObject::connect(poll, &QTimer::timeout, view, [view, poll] {
        const auto routes = glass::openRoutes(view);
        // Nothing is open yet: the timer keeps running and looks again 5 ms later.
        if (routes.empty()) return;
        // Stopped before the click, so a later tick cannot press the button a second time.
        poll->stop();
        if (auto* dialog = routes.back()->barrier()->findChild<glass::GlassDialog*>())
            dialog->actionButtons().value(0)->click();
    });
    poll->start(5);
    return view;
}

QWidget* notices(const QSize& size) {
    // The feed is shared by the process and keeps these notices after the function returns. One
    // text is long and one short, so the strip is seen with both.
    NoticeFeed::notices().set(
        {Notice{QStringLiteral("Maintenance tonight from 02:00 to 04:00 on all Hong Kong and Japan "
                               "lines, expect short drops"),
                QString()},
         Notice{QStringLiteral("New lines in Singapore"), QString()}});
    return page(size, new NoticeBar);
}

const shots::Register diagShot{
    {"home-diagnostics", "The diagnostics dialog with a masked report", diagnostics}};
const shots::Register diagCopiedShot{
    {"home-diagnostics-copied", "The diagnostics dialog after Copy all", diagnosticsCopied}};
const shots::Register noticeShot{{"home-notices", "The notice strip with two notices", notices}};

}  // namespace
