#include "runner/shell/runner_shell.h"

#include "engine/app_entry.h"
#include "runner/bridge/pipe_names.h"
#include "runner/text_util.h"
#include "runner/log.h"
#include "runner/shell/qt_task_runner.h"

RunnerShell::RunnerShell(RunnerOptions options) : m_options(std::move(options)) {}

RunnerShell::~RunnerShell() {
    m_window.reset();
    m_channels.reset();
    m_engine.reset();
    if (m_transport) m_transport->Shutdown();
}

void RunnerShell::BuildHelperTransport() {
    std::u16string pipe, service;
    std::string error;
    if (!PipeNameForBrandW("Halvenor", &pipe, &error) || !ServiceNameForBrandW("Halvenor", &service, &error)) {
        LogLine(u"★算不出管道名/服务名:" + Utf8ToWide(error));
        return;
    }
    m_transport = std::make_unique<HelperTransportAdapter>(pipe, service);
    LogLine(u"管道客户端已就绪:" + pipe + u" / 服务 " + service);
    LogStartupHelperState(*m_transport);
}

bool RunnerShell::Start(QString* error) {
    BuildHelperTransport();
    engine::Project project{m_options.data_dir, m_options.app_arguments};
    m_engine = std::make_unique<engine::Engine>(project, std::make_shared<QtTaskRunner>());
    engine::PluginRegistrar& registrar = m_engine->GetRegistrarForPlugin("HalvenorVpnChannel");
    m_channels = RegisterChannels(registrar.messenger(), m_transport.get(), registrar.task_runner());
    m_window = std::make_unique<MainWindow>();
    if (!LoadApp(error)) return false;
    if (!m_options.start_hidden) m_window->show();
    return true;
}

bool RunnerShell::LoadApp(QString* error) {
    auto fail = [&](const QString& why) {
        LogLine(u"★应用库加载失败:" + why.toStdU16String());
        if (error) *error = why;
        return false;
    };
    // The library stays loaded for the life of the process: its code may still run in queued work.
    std::filesystem::path library = m_options.data_dir / engine::kAppLibraryName;
    m_appLibrary.setFileName(QString::fromStdU16String(library.u16string()));
    if (!m_appLibrary.load()) return fail(m_appLibrary.errorString());
    auto entry = reinterpret_cast<engine::AppEntryFunction>(
        m_appLibrary.resolve(engine::kAppEntrySymbol));
    if (!entry) return fail(m_appLibrary.errorString());
    if (int code = entry(m_engine.get(), m_window->contentArea()); code != 0) {
        return fail(QStringLiteral("entry returned %1").arg(code));
    }
    return true;
}
