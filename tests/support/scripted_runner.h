#pragma once

// The runner's far side of `bridge/vpn` for app tests that need only a few of its answers: a
// method with a scripted value answers it, any other is not implemented. The app's VpnBridge is
// attached for the helper's lifetime.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/vpn_bridge.h"
#include "engine/engine.h"
#include "runner/shell/qt_task_runner.h"

class ScriptedRunner {
  public:
    ScriptedRunner() {
        m_runnerSide.SetMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                m_calls.push_back(call.method_name());
                auto it = m_answers.find(call.method_name());
                if (it == m_answers.end()) {
                    result->NotImplemented();
                } else {
                    result->Success(it->second);
                }
            });
        VpnBridge::attach(&m_appSide);
    }
    ~ScriptedRunner() { VpnBridge::attach(nullptr); }
    ScriptedRunner(const ScriptedRunner&) = delete;
    ScriptedRunner& operator=(const ScriptedRunner&) = delete;

    void answer(const std::string& method, engine::EncodableValue value) {
        m_answers[method] = std::move(value);
    }
    void forget(const std::string& method) { m_answers.erase(method); }
    // Both ways down and every stop taken: a sign-out then goes through at once.
    void answerAllDown() {
        answer("stop", engine::EncodableValue());
        answer("status", std::string("disconnected"));
        answer("fastModeStatus", std::string(R"({"running":false,"port":0,"proxyIsOurs":false})"));
        answer("fastModeDisable", std::string(R"({"ok":true,"code":"ok","detail":""})"));
    }
    // "appVersion" as the runner answers it.
    void setAppVersion(int64_t code, const std::string& name) {
        answer("appVersion", engine::EncodableMap{{"code", code}, {"name", name}});
    }
    const std::vector<std::string>& calls() const { return m_calls; }

  private:
    engine::Engine m_host{engine::Project{}, std::make_shared<runner::QtTaskRunner>(),
                          std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel m_runnerSide{m_host.GetRegistrarForPlugin("test").messenger(),
                                       "bridge/vpn"};
    engine::MethodChannel m_appSide{&m_host.app_messenger(), "bridge/vpn"};
    std::map<std::string, engine::EncodableValue> m_answers;
    std::vector<std::string> m_calls;
};
