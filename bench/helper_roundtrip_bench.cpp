#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/bridge/helper_client.h"

using namespace runner::bridge;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The stand-in helper service in a private runtime folder, answering with the protocol's own
// replies.
class StandInService {
  public:
    StandInService() {
        char pattern[] = "/tmp/halvenor-bench-XXXXXX";
        m_folder = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
        std::ofstream(m_folder / "script.json") << "{}";
        std::vector<std::string> args = {HALVENOR_STAND_IN_HELPER,
                                         "--pipe",
                                         "\\\\.\\pipe\\Halvenor-helper",
                                         "--service",
                                         "HalvenorHelper",
                                         "--script",
                                         (m_folder / "script.json").string(),
                                         "--ready",
                                         (m_folder / "ready").string(),
                                         "--log",
                                         (m_folder / "log.txt").string()};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (m_pid > 0 && !std::filesystem::exists(m_folder / "ready") &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~StandInService() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove_all(m_folder);
    }
    bool ready() const { return m_pid > 0 && std::filesystem::exists(m_folder / "ready"); }

  private:
    std::filesystem::path m_folder;
    pid_t m_pid = 0;
};

// One "status" round trip as the one-second tick makes it: open, identity check, one line each
// way, close.
void BM_StatusRoundTrip(benchmark::State& state) {
    StandInService service;
    if (!service.ready()) {
        state.SkipWithError("the stand-in helper did not start");
        return;
    }
    HelperClient client(u"\\\\.\\pipe\\Halvenor-helper", u"HalvenorHelper");
    const PipeRequest request{"status", R"({"cmd":"status","proto":2})"};
    std::vector<double> latenciesUs;
    for (auto _ : state) {
        const auto start = Clock::now();
        Response response = client.Call(request);
        latenciesUs.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (response.kind != TransportKind::kReplied) {
            state.SkipWithError("a round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (!latenciesUs.empty()) {
        auto middle = latenciesUs.begin() + latenciesUs.size() / 2;
        std::nth_element(latenciesUs.begin(), middle, latenciesUs.end());
        state.counters["p50_us"] = *middle;
    }
}
BENCHMARK(BM_StatusRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
