#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "bench/bench_report.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "runner/bridge/vpn_channel.h"

using namespace runner::bridge;

namespace {

// The platform thread: the benchmark's own thread, draining posted tasks as they come.
class QueueRunner : public engine::PlatformTaskRunner {
  public:
    void PostTask(std::function<void()> task) override {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_ready.notify_one();
    }
    bool RunsTasksOnCurrentThread() const override { return true; }
    // Runs tasks until `done`, waiting for lane threads to post more.
    template <class Done>
    void RunUntil(Done done) {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
};

// Whole calls from the app's end: encode, deliver, route, run (inline or on a lane), shape,
// hand back through the dispatcher, decode. No helper service: pipe routes answer at once.
void CallsPerSecond(benchmark::State& state, const char* method, int batch) {
    auto runner = std::make_shared<QueueRunner>();
    engine::Engine host(engine::Project{}, runner,
                        std::make_unique<engine::DirectoryAssetBundle>(""));
    VpnChannelHost channels(host.GetRegistrarForPlugin("HalvenorVpnChannel").messenger(), nullptr,
                            PlatformThreadDispatcher::OverTaskRunner(runner.get()));
    engine::MethodChannel app(&host.app_messenger(), kVpnChannelName);
    int answered = 0;
    for (auto _ : state) {
        answered = 0;
        for (int i = 0; i < batch; ++i) {
            app.InvokeMethod(method, {},
                             std::make_unique<engine::MethodResultFunctions>(
                                 [&](const engine::EncodableValue&) { ++answered; },
                                 [&](const std::string&, const std::string&,
                                     const engine::EncodableValue&) { ++answered; },
                                 [&] { ++answered; }));
        }
        runner->RunUntil([&] { return answered == batch; });
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_InlineAppVersion(benchmark::State& state) {
    CallsPerSecond(state, "appVersion", 64);
}
BENCHMARK(BM_InlineAppVersion)->UseRealTime()->Apply(bench::worstOfRuns);

void BM_LaneStop(benchmark::State& state) {
    CallsPerSecond(state, "stop", 64);
}
BENCHMARK(BM_LaneStop)->UseRealTime()->Apply(bench::worstOfRuns);

// Joined calls: a batch of status calls shares the running one.
void BM_JoinedStatus(benchmark::State& state) {
    CallsPerSecond(state, "status", 64);
}
BENCHMARK(BM_JoinedStatus)->UseRealTime()->Apply(bench::worstOfRuns);

}  // namespace
