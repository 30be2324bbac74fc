#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/task_runner.h"

namespace engine {

// Something the runner registers with the engine and keeps alive as long as the engine runs.
class Plugin {
  public:
    virtual ~Plugin() = default;
};

// What a named native service gets from the engine: the runner's end of the messenger, the
// platform thread, and a place to keep its objects alive.
class PluginRegistrar {
  public:
    PluginRegistrar(std::string name, BinaryMessenger* messenger, PlatformTaskRunner* runner)
        : m_name(std::move(name)), m_messenger(messenger), m_runner(runner) {}
    ~PluginRegistrar() {
        // Newest first, so a plug-in may rely on those added before it.
        while (!m_plugins.empty()) m_plugins.pop_back();
    }

    const std::string& name() const { return m_name; }
    BinaryMessenger* messenger() const { return m_messenger; }
    PlatformTaskRunner* task_runner() const { return m_runner; }
    void AddPlugin(std::unique_ptr<Plugin> plugin) { m_plugins.push_back(std::move(plugin)); }

  private:
    std::string m_name;
    BinaryMessenger* m_messenger;
    PlatformTaskRunner* m_runner;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

}  // namespace engine
