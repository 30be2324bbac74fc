#pragma once

#include <QLibrary>
#include <QSocketNotifier>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/single_instance.h"
#include "runner/bridge/helper_transport.h"
#include "runner/bridge/vpn_channel.h"
#include "runner/shell/main_window.h"
#include "runner/startup.h"

namespace runner {

namespace tray {
class TrayContext;
}

struct RunnerOptions {
    // The folder beside the program that holds the assets and the app library.
    std::filesystem::path data_dir;
    std::vector<std::string> app_arguments;
    bool start_hidden = false;
    // Load the app library on a worker thread once the helper transport is built (its threads are
    // made before the loader holds its lock), while the main thread builds the tray and the window;
    // and read the system's fonts on another from the single-instance claim on.
    bool load_app_early = false;
};

// Hosts the app: the steps of the start-up and quit order on Qt. It creates the engine,
// registers the runner's channels, creates the main window, loads the app library and calls its
// entry with the window's content area.
class RunnerShell : public RunnerHost {
  public:
    explicit RunnerShell(RunnerOptions options);
    // The window and the app's widgets go before the engine they talk through.
    ~RunnerShell() override;

    // The helper transport and the window, for tests that host the runner in their own process.
    // False, with the reason, when the app library cannot be loaded or its entry fails.
    bool Start(QString* error = nullptr);

    MainWindow* window() const { return m_window.get(); }
    engine::Engine* engine() const { return m_engine.get(); }

    // RunnerHost
    void Log(std::u16string_view text) override;
    std::u16string CurrentUserName() override;
    bool IsProcessElevated() override;
    fastmode::ProxyOpResult RestoreSystemProxy() override;
    void EmergencyProxyRestore() override;
    fastmode::FastModeReply FastModeDisable() override;
    void NoteStartupRepairFailed() override;
    std::string ProxyLeftOnUs() override;
    void ShowProxyLeftBehind(const std::string& server) override;
    bool ClaimSingleInstance() override;
    void ShowFirstInstance() override;
    void ForgetLeftConfigurations() override;
    void InstallCrashHandler() override;
    void WatchQuitSignals() override;
    void PrepareWebViewFolder() override;
    void BuildHelperTransport() override;
    void PrepareWindow(bool startHidden, std::vector<std::string> engineArguments) override;
    bool CreateTray() override;
    void ShowWindowAtStart() override;
    void PublishTray() override;
    void DestroyTray() override;
    bool CreateMainWindow() override;
    void RunMessageLoop() override;
    void HideWindow() override;
    void ShutdownHelper() override;
    void PostQuit() override;
    void TerminateProcess(int code) override;

  private:
    bool LoadApp(QString* error);
    void BeginAppLoad();
    void ListenForSecondStarts();

    RunnerOptions m_options;
    std::unique_ptr<bridge::HelperTransportAdapter> m_transport;
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<bridge::VpnChannelHost> m_channels;
    std::unique_ptr<MainWindow> m_window;
    // Never freed: the helper's threads may still hold it while the process ends.
    tray::TrayContext* m_tray = nullptr;
    std::unique_ptr<platform::single_instance::ShowRequestListener> m_showRequests;
    std::unique_ptr<QSocketNotifier> m_quitSignals;
    bool m_holdsInstance = false;
    QLibrary m_appLibrary;
    // Loads m_appLibrary; joined before anything else touches it.
    std::thread m_appLoad;
    // Fills the toolkit's font database at start.
    std::thread m_fontWarm;
};

}  // namespace runner
