/*
 * Wires the task runner, assets and messenger hub together and hands out one registrar per plug-in
 * name.
 */
#include "engine/engine.h"

namespace engine {

// The project is copied, not moved, because data_dir is read in the same call.
Engine::Engine(Project project, std::shared_ptr<PlatformTaskRunner> runner)
    : Engine(project, runner, std::make_unique<DirectoryAssetBundle>(project.data_dir)) {}

Engine::Engine(Project project, std::shared_ptr<PlatformTaskRunner> runner,
               std::unique_ptr<AssetBundle> assets)
    : m_project(std::move(project)),
      m_runner(runner),
      m_assets(std::move(assets)),
      m_hub(std::move(runner)) {}

Engine::~Engine() {
    // Plug-ins go before the messenger they were registered on.
    m_registrars.clear();
}

PluginRegistrar& Engine::GetRegistrarForPlugin(const std::string& name) {
    // A new name gets a null slot, filled just below.
    auto& slot = m_registrars[name];
    if (!slot) slot = std::make_unique<PluginRegistrar>(name, &m_hub.PlatformEnd(), m_runner.get());
    return *slot;
}

}  // namespace engine
