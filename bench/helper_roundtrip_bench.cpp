#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "platform/named_pipe.h"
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
                                         (m_folder / "ready").string()};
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
    bool RoundTrip(const std::string& line) const { return RoundTrip(m_path, line); }
    static bool RoundTrip(const std::string& path, const std::string& line) {
        sockaddr_un address = Address(path);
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

double ThreadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

double Percentile(std::vector<double> values, size_t percent) {
    auto at = values.begin() + std::min(values.size() - 1, values.size() * percent / 100);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Wall and processor time of one exchange.
struct Sample {
    std::vector<double> wallUs, cpuUs;
    template <typename Exchange>
    bool Take(Exchange&& exchange) {
        const auto start = Clock::now();
        const double cpu = ThreadCpuUs();
        const bool ok = exchange();
        cpuUs.push_back(ThreadCpuUs() - cpu);
        wallUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return ok;
    }
};

// One "status" round trip as the one-second tick makes it (open, identity check, one line each
// way, close), taken in turn with the same exchange over a bare socket, so both see the same
// load. The bare exchange is made with a bare server and with the stand-in helper itself: the
// stand-in answers through a poll loop and a JSON reader, so the exchange with it shows what is
// the client's own and what is the stand-in's. The order (pipe, bare, stand-in, bare) leaves each
// server idle for one exchange before each of its own, as an idle server wakes more slowly.
// Goal: the pipe's median within 1.5x of a bare exchange with the same server.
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
    const std::string standInPath =
        platform::named_pipe::SocketPathForPipe(u"\\\\.\\pipe\\Halvenor-helper");
    Sample pipe, bareServer, standIn;
    for (auto _ : state) {
        bool ok = pipe.Take([&] {
            const Response response = client.Call(request);
            return response.kind == TransportKind::kReplied && response.line == reply;
        });
        ok = bareServer.Take([&] { return bare.RoundTrip(bareLine); }) && ok;
        ok = standIn.Take([&] { return BareServer::RoundTrip(standInPath, bareLine); }) && ok;
        ok = bareServer.Take([&] { return bare.RoundTrip(bareLine); }) && ok;
        if (!ok) {
            state.SkipWithError("a round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (pipe.wallUs.empty()) return;
    const double pipe50 = Percentile(pipe.wallUs, 50);
    const double bare50 = Percentile(bareServer.wallUs, 50);
    const double standIn50 = Percentile(standIn.wallUs, 50);
    state.counters["pipe_p50_us"] = pipe50;
    state.counters["pipe_p99_us"] = Percentile(pipe.wallUs, 99);
    state.counters["bare_p50_us"] = bare50;
    state.counters["bare_p99_us"] = Percentile(bareServer.wallUs, 99);
    state.counters["bare_to_stand_in_p50_us"] = standIn50;
    state.counters["p50_x_bare"] = pipe50 / bare50;
    state.counters["p50_x_bare_same_server"] = pipe50 / standIn50;
    state.counters["pipe_cpu_p50_us"] = Percentile(pipe.cpuUs, 50);
    state.counters["bare_cpu_p50_us"] = Percentile(bareServer.cpuUs, 50);
    char label[160];
    std::snprintf(label, sizeof(label),
                  "goal: pipe p50 at most 1.5x a bare exchange with the same server: %.2fx %s "
                  "(%.2fx the bare server's)",
                  pipe50 / standIn50, pipe50 / standIn50 <= 1.5 ? "met" : "MISSED",
                  pipe50 / bare50);
    state.SetLabel(label);
}
BENCHMARK(BM_StatusRoundTripBesideBareSocket)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::worstOfRuns);
[[maybe_unused]] const bool kGoal =
    bench::goal("BM_StatusRoundTripBesideBareSocket", "p50_x_bare_same_server", "<=", 1.5);

}  // namespace
