#pragma once

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/sockets.h"
#include "runner/fastmode/core_files.h"
#include "runner/fastmode/core_process.h"
#include "runner/text_util.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// The stand-in core (beside the test programs, as the real one is beside the runner) started the
// way fast mode starts it, in a folder of its own with fast mode's files under it.
namespace stand_in {

using json = nlohmann::json;

// A port nobody listens on right now.
inline int FreePort() {
    platform::sockets::Startup();
    auto socket = platform::sockets::Tcp();
    socket->Bind("127.0.0.1", 0);
    return socket->LocalPort();
}

// A control endpoint on a free port and its secret, for a configuration: where the system names
// no listener's owner (Wine), the core proves itself through them.
inline json WithControl(json config) {
    config["external_controller"] = "127.0.0.1:" + std::to_string(FreePort());
    config["secret"] = "stand-in-secret";
    return config;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Short waits where a test only waits them out; the probe keeps its budget, since a core may
// take a while to start under Wine. Cases about the budget shorten it themselves.
inline runner::fastmode::CoreTimings QuickTimings() {
    runner::fastmode::CoreTimings timings;
    timings.stopWaitWithoutEventMs = 100;
    timings.probeIntervalMs = 50;
    return timings;
}

class Fixture : public testing::Test {
  protected:
    Fixture()
        : m_local(platform::env::kLocalAppDataVar, m_dir.u16()),
          m_record(u"HALVENOR_STAND_IN_CORE_RECORD", (m_dir.path() / "record.jsonl").u16string()) {
        std::filesystem::create_directories(m_dir.path() / "Halvenor" / "fastmode");
        state.timings = QuickTimings();
    }
    ~Fixture() override { runner::fastmode::StopCoreProcess(state, nullptr); }

    // The launch for `config` written to "config.json"; `port` is what the launch checks.
    runner::fastmode::CoreLaunchSpec CoreLaunch(const json& config, std::string eventName = {},
                                                std::filesystem::path folder = {}) {
        const std::u16string path = runner::fastmode::FastModeFilePath("config.json");
        uint32_t error = 0;
        EXPECT_TRUE(runner::fastmode::AtomicWriteFile(path, config.dump(), &error)) << error;
        runner::fastmode::CoreLaunchInput input;
        input.exeFolder =
            runner::WideToUtf8(folder.empty() ? runner::fastmode::RunnerDir() : folder.u16string());
        input.configPath = runner::WideToUtf8(path);
        input.port = 1;
        input.stopEventName = std::move(eventName);
        auto launch = runner::fastmode::MakeCoreLaunchSpec(input);
        EXPECT_TRUE(launch.ok) << launch.code;
        // As fast mode takes them from the configuration it writes.
        state.controlAddress = config.value("external_controller", std::string());
        state.controlSecret = config.value("secret", std::string());
        return launch;
    }

    bool Start(const runner::fastmode::CoreLaunchSpec& launch) {
        std::string detail;
        const bool started = runner::fastmode::StartCoreProcess(state, launch, detail);
        EXPECT_TRUE(started) << detail;
        return started;
    }

    // Until the tail holds `text`, for at most 10 s.
    bool TailHas(const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            if (runner::fastmode::CopyCoreTail(state).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::vector<json> Records() {
        std::vector<json> records;
        std::ifstream in(m_dir.path() / "record.jsonl");
        for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
        return records;
    }

    const std::filesystem::path& dir() const { return m_dir.path(); }
    std::filesystem::path LogPath(const char* name) const {
        return m_dir.path() / "Halvenor" / "fastmode" / name;
    }

    runner::fastmode::CoreProcessState state;

  private:
    TempDir m_dir;
    ScopedEnv m_local, m_record;
};

// A stop event of a name no other test uses.
inline std::string UniqueEventName() {
    static int counter = 0;
    return "Global\\halvenor-fastcore-test-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
           std::to_string(counter++);
}

}  // namespace stand_in
