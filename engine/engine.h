#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/asset_bundle.h"
#include "engine/messenger_hub.h"
#include "engine/plugin_registrar.h"
#include "engine/task_runner.h"

namespace engine {

// What the engine runs: the data folder beside the program (assets and the app library) and the
// arguments handed to the app's entry.
struct Project {
    std::filesystem::path data_dir;
    std::vector<std::string> entrypoint_arguments;
};

// Hosts the app: owns the messenger between the runner and the app, the plug-in registrars and
// the asset bundle. Created and destroyed on the platform thread; the app's objects must be gone
// before the engine is destroyed.
class Engine {
  public:
    Engine(Project project, std::shared_ptr<PlatformTaskRunner> runner);
    // For tests: any asset bundle in place of the data folder's files.
    Engine(Project project, std::shared_ptr<PlatformTaskRunner> runner,
           std::unique_ptr<AssetBundle> assets);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const Project& project() const { return m_project; }
    PlatformTaskRunner& task_runner() { return *m_runner; }
    const AssetBundle& assets() const { return *m_assets; }

    // The app's end of the messenger.
    BinaryMessenger& app_messenger() { return m_hub.AppEnd(); }

    // The registrar of a named native service, created on first use; its messenger is the
    // runner's end.
    PluginRegistrar& GetRegistrarForPlugin(const std::string& name);

  private:
    Project m_project;
    std::shared_ptr<PlatformTaskRunner> m_runner;
    std::unique_ptr<AssetBundle> m_assets;
    MessengerHub m_hub;
    std::map<std::string, std::unique_ptr<PluginRegistrar>> m_registrars;
};

}  // namespace engine
