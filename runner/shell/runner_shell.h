#pragma once

#include <QLibrary>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "runner/bridge/helper_transport.h"
#include "runner/bridge/vpn_channel.h"
#include "runner/shell/main_window.h"

struct RunnerOptions {
    // The folder beside the program that holds the assets and the app library.
    std::filesystem::path data_dir;
    std::vector<std::string> app_arguments;
    bool start_hidden = false;
};

// Hosts the app: creates the engine, registers the runner's channels, creates the main window,
// loads the app library and calls its entry with the window's content area.
class RunnerShell {
public:
    explicit RunnerShell(RunnerOptions options);
    // The window and the app's widgets go before the engine they talk through.
    ~RunnerShell();

    // False, with the reason, when the app library cannot be loaded or its entry fails.
    bool Start(QString* error = nullptr);

    MainWindow* window() const { return m_window.get(); }
    engine::Engine* engine() const { return m_engine.get(); }

private:
    bool LoadApp(QString* error);

    void BuildHelperTransport();

    RunnerOptions m_options;
    std::unique_ptr<HelperTransportAdapter> m_transport;
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<VpnChannelHost> m_channels;
    std::unique_ptr<MainWindow> m_window;
    QLibrary m_appLibrary;
};
