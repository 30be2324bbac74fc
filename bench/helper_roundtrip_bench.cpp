#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
    const std::filesystem::path& folder() const { return m_folder; }

  private:
    std::filesystem::path m_folder;
    pid_t m_pid = 0;
};

// The same exchange over a bare Unix-domain socket, the reference for the round trip: a forked
// server accepts, reads one line, answers one line and closes, with nothing else in the way.
class BareServer {
  public:
    BareServer(std::string path, std::string reply) : m_path(std::move(path)) {
        sockaddr_un address = Address(m_path);
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 ||
            bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, 16) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            reply += '\n';
            while (true) {
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) continue;
                if (ReadLine(fd)) send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(fd);
            }
        }
        close(listener);
    }
    ~BareServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        unlink(m_path.c_str());
    }
    bool ready() const { return m_pid > 0; }

    // Connect, one line each way, close.
    bool RoundTrip(const std::string& line) const {
        sockaddr_un address = Address(m_path);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool answered = fd >= 0 &&
                        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                        send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size()) &&
                        ReadLine(fd);
        if (fd >= 0) close(fd);
        return answered;
    }

  private:
    static sockaddr_un Address(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        return address;
    }
    static bool ReadLine(int fd) {
        char buffer[4096];
        while (true) {
            ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) return false;
            if (std::memchr(buffer, '\n', size_t(got))) return true;
        }
    }

    std::string m_path;
    pid_t m_pid = 0;
};

double Percentile(std::vector<double> values, size_t percent) {
    auto at = values.begin() + std::min(values.size() - 1, values.size() * percent / 100);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// One "status" round trip as the one-second tick makes it (open, identity check, one line each
// way, close), taken in turn with the same exchange over a bare socket, so both see the same
// load.
void BM_StatusRoundTripBesideBareSocket(benchmark::State& state) {
    StandInService service;
    const std::string reply = R"({"ok":true,"proto":2,"status":"running"})";
    BareServer bare(service.folder() / "bare.sock", reply);
    if (!service.ready() || !bare.ready()) {
        state.SkipWithError("the stand-in helper or the bare server did not start");
        return;
    }
    HelperClient client(u"\\\\.\\pipe\\Halvenor-helper", u"HalvenorHelper");
    const PipeRequest request{"status", R"({"cmd":"status","proto":2})"};
    const std::string bareLine = request.line + '\n';
    std::vector<double> pipeUs, bareUs;
    for (auto _ : state) {
        auto start = Clock::now();
        Response response = client.Call(request);
        pipeUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        start = Clock::now();
        const bool bareAnswered = bare.RoundTrip(bareLine);
        bareUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (response.kind != TransportKind::kReplied || response.line != reply || !bareAnswered) {
            state.SkipWithError("a round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (pipeUs.empty()) return;
    const double pipe50 = Percentile(pipeUs, 50), pipe99 = Percentile(pipeUs, 99);
    const double bare50 = Percentile(bareUs, 50), bare99 = Percentile(bareUs, 99);
    state.counters["pipe_p50_us"] = pipe50;
    state.counters["pipe_p99_us"] = pipe99;
    state.counters["bare_p50_us"] = bare50;
    state.counters["bare_p99_us"] = bare99;
    state.counters["p50_x_bare"] = pipe50 / bare50;
    state.counters["p99_x_bare"] = pipe99 / bare99;
}
BENCHMARK(BM_StatusRoundTripBesideBareSocket)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
