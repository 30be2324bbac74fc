#include "runner/shell/runner_shell.h"

#include <QApplication>
#include <QFontDatabase>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "engine/app_entry.h"
#include "platform/notify_area.h"
#include "platform/process_info.h"
#include "platform/quit_signals.h"
#include "runner/bridge/pipe_names.h"
#include "runner/close_hint.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_record.h"
#include "runner/log.h"
#include "runner/shell/proxy_left_notice.h"
#include "runner/shell/qt_notify_area.h"
#include "runner/shell/qt_task_runner.h"
#include "runner/text_util.h"
#include "runner/tray/tray_channel.h"
#include "runner/tray/tray_context.h"
#include "runner/tray/tray_status.h"
#include "runner/tray/window_channel.h"

namespace runner {

RunnerShell::RunnerShell(RunnerOptions options) : m_options(std::move(options)) {}

RunnerShell::~RunnerShell() {
    if (m_appLoad.joinable()) m_appLoad.join();
    if (m_fontWarm.joinable()) m_fontWarm.join();
    m_showRequests.reset();
    m_window.reset();
    m_channels.reset();
    m_engine.reset();
    if (m_transport) m_transport->Shutdown();
}

void RunnerShell::Log(std::u16string_view text) {
    LogLine(text);
}
std::u16string RunnerShell::CurrentUserName() {
    return runner::CurrentUserName();
}
bool RunnerShell::IsProcessElevated() {
    return runner::IsProcessElevated();
}

fastmode::ProxyOpResult RunnerShell::RestoreSystemProxy() {
    return fastmode::RestoreSystemProxy(fastmode::OwnProxyPorts(),
                                        fastmode::RestoreTrust::evidence);
}
void RunnerShell::EmergencyProxyRestore() {
    fastmode::FinalProxyRestore();
}
fastmode::FastModeReply RunnerShell::FastModeDisable() {
    return fastmode::FastModeDisable();
}
void RunnerShell::NoteStartupRepairFailed() {
    fastmode::NoteStartupRepairFailed();
}
std::string RunnerShell::ProxyLeftOnUs() {
    return fastmode::ConnectionLeftOnUs();
}
void RunnerShell::ShowProxyLeftBehind(const std::string& server) {
    LogLine(u"退出时告诉用户:系统代理还指着 " + Utf8ToWide(server));
    ShowProxyLeftNotice(server);
}

bool RunnerShell::ClaimSingleInstance() {
    using platform::single_instance::InstanceClaim;
    const InstanceClaim claim = platform::single_instance::ClaimSingleInstance();
    m_holdsInstance = claim == InstanceClaim::first;
    if (claim == InstanceClaim::second) return false;
    // Reading the system's fonts is the first text's largest cost; on a second core it overlaps
    // the rest of the start (the database is shared and locked; the first label waits for it).
    if (m_options.load_app_early && !m_fontWarm.joinable())
        m_fontWarm = std::thread([] { (void)QFontDatabase::families(); });
    return true;
}

void RunnerShell::BeginAppLoad() {
    if (m_appLoad.joinable() || m_appLibrary.isLoaded()) return;
    std::filesystem::path library = m_options.data_dir / engine::kAppLibraryName;
    m_appLibrary.setFileName(QString::fromStdU16String(library.u16string()));
    // Mapping and relocating the library and what it links takes longer than anything else
    // before the first frame; on a second core it overlaps the tray and the window. Only the
    // loader runs there: the entry is still called on the main thread.
    m_appLoad = std::thread([this] { m_appLibrary.load(); });
}

void RunnerShell::ShowFirstInstance() {
    // By title alone: the toolkit names the window class itself.
    platform::single_instance::ShowFirstInstance(
        u"", QString::fromUtf8(MainWindow::kTitle).toStdU16String());
}

void RunnerShell::InstallCrashHandler() {
    fastmode::InstallFinalRestoreHooks();
}

void RunnerShell::WatchQuitSignals() {
    const int fd = platform::quit_signals::Install();
    if (fd < 0 || m_quitSignals) return;
    m_quitSignals = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_quitSignals.get(), &QSocketNotifier::activated, [this] {
        if (!platform::quit_signals::TakeRequests()) return;
        LogLine(u"收到退出信号,按正常退出收尾");
        // Once is enough: the quit is under way, later signals change nothing.
        m_quitSignals->setEnabled(false);
        QuitApplication(*this);
    });
}

void RunnerShell::ForgetLeftConfigurations() {
    ForgetLeftCoreConfigurations(*this);
}

void RunnerShell::PrepareWebViewFolder() {
    PrepareWebViewDataFolder(*this);
}

void RunnerShell::BuildHelperTransport() {
    std::u16string pipe, service;
    std::string error;
    if (!bridge::PipeNameForBrandW("Halvenor", &pipe, &error) ||
        !bridge::ServiceNameForBrandW("Halvenor", &service, &error)) {
        LogLine(u"★算不出管道名/服务名:" + Utf8ToWide(error));
        return;
    }
    m_transport = std::make_unique<bridge::HelperTransportAdapter>(pipe, service);
    LogLine(u"管道客户端已就绪:" + pipe + u" / 服务 " + service);
    bridge::LogStartupHelperState(*m_transport);
    if (m_options.load_app_early) BeginAppLoad();
}

void RunnerShell::PrepareWindow(bool startHidden, std::vector<std::string> engineArguments) {
    m_options.start_hidden = startHidden;
    m_options.app_arguments = std::move(engineArguments);
    m_window = std::make_unique<MainWindow>();
    // The native window exists from the start, even for a "--tray" start that stays hidden: a
    // second start and the end of the session reach the program through it.
    m_window->winId();
    m_window->SetCloseHandler([this] { QuitApplication(*this); });
}

bool RunnerShell::CreateTray() {
    m_tray = new tray::TrayContext;
    tray::TrayCallbacks callbacks;
    callbacks.showWindow = [this] {
        if (m_window) m_window->ShowFromOutside();
    };
    callbacks.disconnect = [this] { return m_transport && m_transport->StopAsync(); };
    callbacks.quit = [this] { QuitApplication(*this); };
    callbacks.connect = [] { return tray::SendTrayConnect(); };
    callbacks.pickWay = [](bool fast) { tray::SendTrayPickWay(fast); };
    callbacks.pickLine = [](int index) { tray::SendTrayPickNode(index); };
    callbacks.readCloseHint = [] { return ReadCloseHintShown(); };
    callbacks.writeCloseHint = [] { WriteCloseHintShown(); };
    // Windows has its own notification area; elsewhere the toolkit's tray stands in.
    std::unique_ptr<platform::notify_area::NotifyArea> area = platform::notify_area::CreateSystem();
    if (!area) area = std::make_unique<QtNotifyArea>(TrayIconImage());
    return m_tray->Create(std::move(area), std::move(callbacks));
}

void RunnerShell::ShowWindowAtStart() {
    m_options.start_hidden = false;
}

void RunnerShell::PublishTray() {
    tray::PublishHelperTray(m_tray);
    tray::PublishTray(m_tray);
    if (m_window) m_window->SetTray(m_tray);
}

void RunnerShell::DestroyTray() {
    tray::WithdrawHelperTray();
    if (m_tray) m_tray->Destroy();
}

bool RunnerShell::CreateMainWindow() {
    if (!m_window) PrepareWindow(m_options.start_hidden, m_options.app_arguments);
    engine::Project project{m_options.data_dir, m_options.app_arguments};
    m_engine = std::make_unique<engine::Engine>(project, std::make_shared<QtTaskRunner>());
    engine::PluginRegistrar& registrar = m_engine->GetRegistrarForPlugin("HalvenorVpnChannel");
    m_channels =
        bridge::RegisterChannels(registrar.messenger(), m_transport.get(), registrar.task_runner());
    tray::RegisterWindowChannel(registrar.messenger(), m_window.get());
    if (!LoadApp(nullptr)) return false;
    ListenForSecondStarts();
    // Shown once the app has laid out its first frame; a "--tray" start stays hidden.
    if (!m_options.start_hidden) {
        QTimer::singleShot(0, m_window.get(), [window = m_window.get()] { window->show(); });
    }
    return true;
}

bool RunnerShell::Start(QString* error) {
    BuildHelperTransport();
    PrepareWindow(m_options.start_hidden, m_options.app_arguments);
    if (!CreateMainWindow()) {
        if (error) *error = m_appLibrary.errorString();
        return false;
    }
    return true;
}

void RunnerShell::ListenForSecondStarts() {
    // Only the holder of the claim answers; anyone else would take the holder's socket away.
    if (!m_holdsInstance) return;
    m_showRequests = std::make_unique<platform::single_instance::ShowRequestListener>();
    MainWindow* window = m_window.get();
    m_showRequests->start([window] {
        QMetaObject::invokeMethod(
            window, [window] { window->ShowFromOutside(); }, Qt::QueuedConnection);
    });
}

void RunnerShell::RunMessageLoop() {
    QApplication::exec();
    // No destructor runs after the loop: the socket of the single-instance hand-over goes now,
    // or the next start would find a stale one.
    m_showRequests.reset();
}

void RunnerShell::HideWindow() {
    if (m_window) m_window->hide();
}

void RunnerShell::ShutdownHelper() {
    if (m_transport) m_transport->Shutdown();
}

void RunnerShell::PostQuit() {
    QCoreApplication::quit();
}

void RunnerShell::TerminateProcess(int code) {
    std::fflush(nullptr);
    platform::process_info::TerminateNow(code);
}

bool RunnerShell::LoadApp(QString* error) {
    auto fail = [&](const QString& why) {
        LogLine(u"★应用库加载失败:" + why.toStdU16String());
        if (error) *error = why;
        return false;
    };
    // The library stays loaded for the life of the process: its code may still run in queued work.
    if (m_appLoad.joinable()) {
        m_appLoad.join();
    } else {
        std::filesystem::path library = m_options.data_dir / engine::kAppLibraryName;
        m_appLibrary.setFileName(QString::fromStdU16String(library.u16string()));
    }
    // A load that failed on the worker is tried again here, which also gives its reason.
    if (!m_appLibrary.isLoaded() && !m_appLibrary.load()) return fail(m_appLibrary.errorString());
    // Only now: a thread started during the load would wait for the loader's lock.
    if (m_channels) m_channels->context().StartLanes();
    auto entry =
        reinterpret_cast<engine::AppEntryFunction>(m_appLibrary.resolve(engine::kAppEntrySymbol));
    if (!entry) return fail(m_appLibrary.errorString());
    if (int code = entry(m_engine.get(), m_window->contentArea()); code != 0) {
        return fail(QStringLiteral("entry returned %1").arg(code));
    }
    return true;
}

}  // namespace runner
