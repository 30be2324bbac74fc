#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/bench_report.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "support/fast_mode_names.h"

// Fast mode against the stand-in core beside this program, with the product's own waits. The
// proxy settings and fast mode's files live in a folder of the benchmark's own: never the user's.
// Its ports and the core's stop event are its own too, so a run beside the demo, a test suite or
// another run meets neither.

using namespace runner::fastmode;

namespace {

const char kConfig[] = R"({"log":{"level":"warn"},"stand_in":{}})";

class OwnFolders {
  public:
    OwnFolders() {
        m_root = std::filesystem::temp_directory_path() /
                 ("halvenor-bench-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(m_root / "local");
        platform::env::Set(u"XDG_CONFIG_HOME", (m_root / "config").u16string());
        platform::env::Set(platform::env::kLocalAppDataVar, (m_root / "local").u16string());
        m_names = std::make_unique<OwnFastModeNames>();
    }
    ~OwnFolders() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

  private:
    std::filesystem::path m_root;
    std::unique_ptr<OwnFastModeNames> m_names;
};

OwnFolders& Folders() {
    static OwnFolders folders;
    return folders;
}

bool Enable(benchmark::State& state) {
    const FastModeReply on = FastModeEnable(kConfig, 0);
    if (!on.ok) state.SkipWithError((on.code + " " + on.detail).c_str());
    return on.ok;
}

// From the call to the user's proxy pointing at a core that answers.
void BM_EnableUntilProxyApplied(benchmark::State& state) {
    Folders();
    for (auto _ : state) {
        if (!Enable(state)) break;
        state.PauseTiming();
        FastModeDisable();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EnableUntilProxyApplied)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Apply(bench::worstOfRuns);

// Holds fast mode's lock on another thread, as a running enable or disable does.
class LockHolder {
  public:
    LockHolder() {
        m_thread = std::thread([this] {
            std::lock_guard held(TheFastModeState().mutex);
            std::unique_lock lock(m_mutex);
            m_holding = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_release; });
        });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_holding; });
    }
    ~LockHolder() {
        {
            std::lock_guard lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false, m_release = false;
    std::thread m_thread;
};

// Busy: answered from the published values, no guard tick.
void BM_PollWhileLocked(benchmark::State& state) {
    Folders();
    if (!Enable(state)) return;
    {
        LockHolder busy;
        for (auto _ : state) benchmark::DoNotOptimize(FastModePoll());
    }
    FastModeDisable();
}
BENCHMARK(BM_PollWhileLocked)->Apply(bench::worstOfRuns);

// With the lock: the live proxy read and a guard tick that finds the proxy still ours.
void BM_PollWithCalmGuardTick(benchmark::State& state) {
    Folders();
    if (!Enable(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(FastModePoll());
    FastModeDisable();
}
BENCHMARK(BM_PollWithCalmGuardTick)->Apply(bench::worstOfRuns);

// Another program took the proxy before every poll: the tick reasserts it (the take-over itself
// is not timed; the guard starts afresh each time, so every poll reasserts and logs).
void BM_PollWithReassertingGuardTick(benchmark::State& state) {
    Folders();
    if (!Enable(state)) return;
    const std::u16string foreign = u"10.1.1.1:8080";
    for (auto _ : state) {
        state.PauseTiming();
        {
            platform::registry::Key key;
            key.Create(platform::registry::Hive::currentUser, kInternetSettingsKey,
                       platform::registry::kSetValue);
            key.Set(u"ProxyServer", platform::registry::kTypeString,
                    reinterpret_cast<const uint8_t*>(foreign.c_str()),
                    static_cast<uint32_t>((foreign.size() + 1) * 2));
        }
        TheFastModeState().guard = ProxyGuardState{};
        state.ResumeTiming();
        if (!FastModePoll().proxyIsOurs) state.SkipWithError("not reasserted");
    }
    FastModeDisable();
}
BENCHMARK(BM_PollWithReassertingGuardTick)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::worstOfRuns);

}  // namespace
