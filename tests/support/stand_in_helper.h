#pragma once

// The stand-in helper service as a real child process (POSIX test support).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace stand_in {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One scripted command: the reply line, a fault and a delay.
inline json Command(std::string reply, std::string fault = "none", int delayMs = 0) {
    return {{"reply", std::move(reply)}, {"fault", std::move(fault)}, {"delayMs", delayMs}};
}

inline json Script(const std::string& command, json entry) {
    return {{"commands", {{command, std::move(entry)}}}};
}

// The stand-in helper service as a child process, serving in the test's runtime folder.
class StandIn {
  public:
    StandIn(const std::filesystem::path& folder, const json& script) : m_folder(folder) {
        std::ofstream(folder / "script.json") << script.dump();
        const std::string pipe = "\\\\.\\pipe\\Halvenor-helper";
        const std::string scriptPath = (folder / "script.json").string();
        const std::string ready = (folder / "ready").string();
        const std::string log = (folder / "log.txt").string();
        // A ready mark left by an earlier stand-in in this folder would let this one be used
        // before it listens.
        std::filesystem::remove(ready);
        std::vector<std::string> args = {HALVENOR_STAND_IN_HELPER,
                                         "--pipe",
                                         pipe,
                                         "--service",
                                         "HalvenorHelper",
                                         "--script",
                                         scriptPath,
                                         "--ready",
                                         ready,
                                         "--log",
                                         log};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
            ADD_FAILURE() << "cannot start the stand-in helper";
            return;
        }
        const auto deadline = Clock::now() + 30s;
        while (!std::filesystem::exists(ready)) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                ADD_FAILURE() << "the stand-in helper exited with status " << status;
                return;
            }
            if (Clock::now() > deadline) {
                Stop();
                ADD_FAILURE() << "the stand-in helper did not come up";
                return;
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    ~StandIn() { Stop(); }

    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

    pid_t pid() const { return m_pid; }

    std::vector<std::string> Log() const {
        std::ifstream in(m_folder / "log.txt", std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The stand-in logs a request once it has read it, before it answers.
    std::vector<std::string> WaitForLog(size_t count) const {
        const auto deadline = Clock::now() + 10s;
        std::vector<std::string> lines = Log();
        while (lines.size() < count && Clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            lines = Log();
        }
        return lines;
    }

  private:
    std::filesystem::path m_folder;
    pid_t m_pid = 0;
};

}  // namespace stand_in
