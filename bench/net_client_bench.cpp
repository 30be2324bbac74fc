#include <benchmark/benchmark.h>

#include <QFile>
#include <QThread>

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/async/async.h"
#include "app/net/net_client.h"
#include "app/nodes/subscription.h"
#include "bench/app_bench_support.h"
#include "bench/bench_report.h"
#include "fixtures/http_fixture.h"

// What a server can make the app hold while it reads one answer: a subscription streamed far past
// its bound, and a redirect that leads to one. The goal is a peak under three times the bound above
// the program's own resident memory before the download, in every iteration.
namespace {

constexpr qint64 kStreamBytes = 300LL * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ')[0].toLongLong();
    }
    return -1;
}

// Starts the peak afresh from what is resident now.
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// Chunked, as a panel's subscription often comes, and never ending within the stream.
FixtureResponse endless(QByteArray line) {
    const QByteArray data = line.repeated(64 * 1024 / line.size());
    FixtureResponse r;
    r.headers = {{"Transfer-Encoding", "chunked"}};
    r.body = QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    r.streamBytes = kStreamBytes;
    return r;
}

// One iteration: what was resident before it, its peak, and what the server handed out during it.
struct Iteration {
    qint64 idleKiB = 0;
    qint64 peakKiB = 0;
    qint64 streamed = 0;
    double overIdlePerBound(qsizetype bound) const {
        return double(peakKiB - idleKiB) * 1024.0 / double(bound);
    }
};

// The worst iteration is the figure (goal: under 3), beside the best one for the spread and the
// bytes each iteration drew from the server: a bound that holds only when the cut-off wins its
// race shows as one bad iteration among good ones.
void report(benchmark::State& state, const std::vector<Iteration>& runs, qsizetype bound) {
    auto byRatio = [bound](const Iteration& a, const Iteration& b) {
        return a.overIdlePerBound(bound) < b.overIdlePerBound(bound);
    };
    const Iteration& worst = *std::max_element(runs.begin(), runs.end(), byRatio);
    const Iteration& best = *std::min_element(runs.begin(), runs.end(), byRatio);
    state.counters["bound_MiB"] = double(bound) / kMiB;
    state.counters["idle_RSS_MiB"] = double(worst.idleKiB) / 1024.0;
    state.counters["worst_peak_RSS_MiB"] = double(worst.peakKiB) / 1024.0;
    state.counters["worst_over_idle_per_bound"] = worst.overIdlePerBound(bound);
    state.counters["best_over_idle_per_bound"] = best.overIdlePerBound(bound);
    qint64 most = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        most = std::max(most, runs[i].streamed);
        state.counters["streamed_MiB_" + std::to_string(i + 1)] = double(runs[i].streamed) / kMiB;
    }
    state.counters["worst_streamed_MiB"] = double(most) / kMiB;
}

// The server runs on a thread of its own, as a real one does: it writes as fast as the client's
// network thread reads, whatever the client's event loop is doing.
class ServerThread : public QThread {
  public:
    ServerThread() {
        start();
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_base.isEmpty(); });
    }
    ~ServerThread() override {
        quit();
        wait();
    }
    QString base() const { return m_base; }
    // What the server has handed its connections so far, asked on its own thread.
    qint64 streamed() {
        qint64 bytes = 0;
        QMetaObject::invokeMethod(
            m_server, [this, &bytes] { bytes = m_server->streamed(); },
            Qt::BlockingQueuedConnection);
        return bytes;
    }

  protected:
    void run() override {
        HttpFixture server;
        server.setHandler([](const FixtureRequest& r) {
            if (r.target.startsWith("/moved")) {
                FixtureResponse moved;
                moved.status = 302;
                moved.headers = {{"Location", "/sub"}};
                return moved;
            }
            return endless("vless://2b1c7f3e-0000-4000-8000-000000000001@v.example.com:443#l\n");
        });
        {
            std::lock_guard lock(m_mutex);
            m_server = &server;
            m_base = server.baseUrl();
        }
        m_ready.notify_all();
        exec();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QString m_base;
    HttpFixture* m_server = nullptr;
};

template <class Run>
void measure(benchmark::State& state, qsizetype bound, Run run) {
    ServerThread server;
    std::vector<Iteration> runs;
    for (auto _ : state) {
        app_bench::turnEventLoop();
        // What an earlier run freed goes back to the system, so that it cannot hide this one's.
        malloc_trim(0);
        Iteration it;
        const qint64 streamedBefore = server.streamed();
        it.idleKiB = statusKiB("VmRSS");
        resetPeak();
        bool done = false;
        spawn([](QString base, Run work, bool* finished) -> QCoro::Task<> {
            co_await work(base);
            *finished = true;
        }(server.base(), run, &done));
        app_bench::spinUntil([&done] { return done; });
        it.peakKiB = statusKiB("VmHWM");
        it.streamed = server.streamed() - streamedBefore;
        runs.push_back(it);
    }
    report(state, runs, bound);
}

// A subscription refresh against 300 MB streamed as fast as loopback takes it.
void BM_StreamedSubscription(benchmark::State& state) {
    measure(state, Subscription::kMaxBodyBytes, [](QString base) -> QCoro::Task<> {
        const SubscriptionFetch fetched = co_await Subscription::fetch(base + "/sub");
        if (!fetched.nodes.isEmpty()) std::abort();  // an over-size body is never an answer
    });
}
BENCHMARK(BM_StreamedSubscription)->Unit(benchmark::kMillisecond)->Iterations(5);
[[maybe_unused]] const bool kSubscriptionGoal =
    bench::goal("BM_StreamedSubscription", "worst_over_idle_per_bound", "<", 3);

// A panel request redirected to the same stream, under the panel answers' bound.
void BM_RedirectToAStream(benchmark::State& state) {
    measure(state, net_client::kMaxAnswerBytes, [](QString base) -> QCoro::Task<> {
        const net_client::Outcome outcome = co_await net_client::robustSend(base + "/moved");
        if (!outcome.tooLarge) std::abort();
    });
}
BENCHMARK(BM_RedirectToAStream)->Unit(benchmark::kMillisecond)->Iterations(5);
[[maybe_unused]] const bool kRedirectGoal =
    bench::goal("BM_RedirectToAStream", "worst_over_idle_per_bound", "<", 3);

}  // namespace
