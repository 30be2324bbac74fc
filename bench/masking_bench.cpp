#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <iterator>

#include "app/diag/diag_scrub.h"
#include "app/diag/diag_scrub_rules.h"
#include "bench/bench_report.h"

namespace {

// Every 1 MiB shape is masked within this (issue figures are per MiB of text).
constexpr double kGoalMsPerMiB = 100;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time, for the long runs: a loaded machine's waits are not the mask's.
double cpuMsSince(std::clock_t start) {
    return 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
}

// A mix like the app's own log: mostly plain Chinese status lines, some with addresses,
// links, tokens and hosts to mask.
QStringList logMix() {
    return {
        "网关: 探活 #1 通 182ms ← panel.example-airport.net/api/v1/guest/comm/config",
        "订阅: 拉到 42 个节点 ← sub.example-airport.net(后台设的地址)",
        "控制器: 状态 connected → 上行 12.4 KB/s 下行 1.2 MB/s",
        "io HTTP200 len=5120",
        "导入链接 vless://3f1c2b9e-5d7a-4c1e-9b2f-7a6d5e4c3b2a@203.0.113.9:443?security=reality#HK",
        "auth_data=eyJhbGciOiJIUzI1NiJ9.payload.signature token=6f1d2c9ab7e8",
        "时钟: 公共授时量到偏差 3 秒(正数=本机快;3/4 家一致:2/3/3/4)",
        "本机出口 198.51.100.23 → 节点 hk-01.node.example-airport.net 延迟 68ms",
        "内核: 已启动 ulvan-core.exe pid=4242 listen=127.0.0.1:36600",
        "网卡 fe80::1c2d:3e4f:5a6b:7c8d 已就绪",
    };
}

// Ordinary lines, timed in turns with a UTF-8 round trip of the same lines (the least the mask
// does to a line), so that the ratio shows a regression whatever the machine's load. The time is
// the mask's for the ten lines.
void BM_ScrubLogMix(benchmark::State& state) {
    constexpr int kTurns = 20;
    const QStringList lines = logMix();
    double maskMs = 0;
    double tripMs = 0;
    for (auto _ : state) {
        const Clock::time_point tripStart = Clock::now();
        for (int k = 0; k < kTurns; ++k) {
            for (const QString& line : lines)
                benchmark::DoNotOptimize(QString::fromUtf8(line.toUtf8()));
        }
        tripMs += msSince(tripStart);
        const Clock::time_point maskStart = Clock::now();
        for (int k = 0; k < kTurns; ++k) {
            for (const QString& line : lines)
                benchmark::DoNotOptimize(diag_scrub::scrubDiagnostics(line));
        }
        const double ms = msSince(maskStart);
        maskMs += ms;
        state.SetIterationTime(ms / 1000 / kTurns);
    }
    state.counters["x_utf8_round_trip"] = maskMs / std::max(tripMs, 1e-9);
    state.SetItemsProcessed(state.iterations() * lines.size());
}
BENCHMARK(BM_ScrubLogMix)->UseManualTime()->Apply(bench::worstOfRuns);

QString repeatedTo(const QString& unit, qsizetype units) {
    return unit.repeated((units + unit.size() - 1) / unit.size()).left(units);
}

// Each key word in each of these forms, repeated to 1 MiB: every key word is a place where a
// value may start, and the forms are those a key is written in. One row per form, with the
// slowest word and its time.
const char* const kKeyForms[] = {
    "%1", "%1 ", "%1: ", "%1=", "%1:", "%1=abcdefgh ", "\"%1\": \"", "%1%3D", "<%1>x</%1>",
};

void BM_ScrubKeyWordForms(benchmark::State& state) {
    const QString form = QString::fromUtf8(kKeyForms[state.range(0)]);
    double worstMs = 0;
    QString worstWord;
    for (auto _ : state) {
        double totalMs = 0;
        for (const diag_scrub::KeyWord& w : diag_scrub::keyWords()) {
            const QString word = QString::fromUtf16(w.word.data(), qsizetype(w.word.size()));
            const QString text = repeatedTo(form.arg(word), 1024 * 1024);
            // The middle of three runs: one run of a loaded machine can take twice as long.
            std::array<double, 3> runs{};
            for (double& run : runs) {
                const std::clock_t start = std::clock();
                benchmark::DoNotOptimize(diag_scrub::scrubUnbounded(text));
                run = cpuMsSince(start);
            }
            std::sort(runs.begin(), runs.end());
            const double ms = runs[1];
            totalMs += ms;
            if (ms > worstMs) {
                worstMs = ms;
                worstWord = word;
            }
        }
        state.SetIterationTime(totalMs / 1000);
    }
    state.counters["worst_cpu_ms"] = worstMs;
    state.counters["goal_ms"] = kGoalMsPerMiB;
    state.SetLabel(
        (form.arg(QStringLiteral("W")) + QStringLiteral(" worst: ") + worstWord).toStdString());
}
BENCHMARK(BM_ScrubKeyWordForms)
    ->DenseRange(0, std::size(kKeyForms) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);
[[maybe_unused]] const bool kKeyWordGoal =
    bench::goal("BM_ScrubKeyWordForms", "worst_cpu_ms", "<=", std::string("goal_ms"));

// One line of 1 MiB built from one piece, in the shapes that make a backtracking pattern slow:
// long runs of dashes (a line name), of digits, of "=", "@" and "%", of key words glued and
// chained, of dotted labels without a top-level name and of hexadecimal groups; and key words
// followed by blanks, each of which may be a key or the value of the one before.
const char* const kWorstPieces[] = {
    "a-",
    "1234567890",
    "=@%",
    "a=b@c%3D%",
    "pwd=abcdefghtoken=",
    "passwordtokensecretpwd",
    "token token=",
    "a1.b-2.",
    "ab:",
    "x@a-b",
    "/s/",
    "https://u:p@",
    "\"'",
    "password='",
    "x-token: ",
    "a=b:c=d;",
    "token=a",
    "token=*",
    "pw ",
    "id ",
    "pin ",
    "otp ",
    "jwt ",
    "token ",
    "password: ",
    "Authorization Bearer",
    "Bearer ",
    "https://a.example.net/0123456789abcdef0123456789abcdef",
};

// The long cases time the rules on their own: the public function cuts every line to a bound
// first, which would hide a rule's own growth.
QString worstCase(const char* piece) {
    return repeatedTo(QString::fromUtf8(piece), 1024 * 1024);
}

void BM_ScrubWorstCase(benchmark::State& state) {
    const char* piece = kWorstPieces[state.range(0)];
    const QString text = worstCase(piece);
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubUnbounded(text));
    state.SetBytesProcessed(state.iterations() * text.size());
    state.counters["goal_ms"] = kGoalMsPerMiB;
    state.SetLabel(piece);
}
BENCHMARK(BM_ScrubWorstCase)
    ->DenseRange(0, std::size(kWorstPieces) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);
[[maybe_unused]] const bool kScrubWorstCaseGoal =
    bench::goal("BM_ScrubWorstCase", "time", "<=", std::string("goal_ms"));

// Key words glued to name characters of other scripts, which are not word characters: a key
// word ends at every unit of such a run. At 64 KiB and 1 MiB, so the two figures show whether
// the cost grows linearly (16 times), in characters (UTF-16 units) as the other cases.
const char* const kNonAsciiPieces[] = {"密码", "token密", "pwd码", "密码token密pwd码ſé=я"};

void BM_ScrubNonAsciiWorstCase(benchmark::State& state) {
    const char* piece = kNonAsciiPieces[state.range(0)];
    const QString text = repeatedTo(QString::fromUtf8(piece), state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubUnbounded(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.SetLabel(piece);
}
BENCHMARK(BM_ScrubNonAsciiWorstCase)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kNonAsciiPieces) - 1, 1),
                   {64 * 1024, 1024 * 1024}})
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);

// A piece repeated to 512 Ki, 1 Mi and 2 Mi units, so that the figures show linear growth: a key
// word and its separator (every separator of a value that never ends is also a place where a key
// may end), and "Bearer" with and without a header's name before it.
const char* const kGrowthPieces[] = {
    "pw=",   "key=", "id=",        "session=", "key:",
    "uuid:", "pw ",  "password: ", "Bearer ",  "Authorization Bearer"};

void BM_ScrubGrowth(benchmark::State& state) {
    const char* piece = kGrowthPieces[state.range(0)];
    const QString text = repeatedTo(QString::fromUtf8(piece), state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubUnbounded(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.counters["goal_ms"] = kGoalMsPerMiB * double(state.range(1)) / (1024 * 1024);
    state.SetLabel(piece);
}
BENCHMARK(BM_ScrubGrowth)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kGrowthPieces) - 1, 1),
                   {512 * 1024, 1024 * 1024, 2 * 1024 * 1024}})
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);
[[maybe_unused]] const bool kScrubGrowthGoal =
    bench::goal("BM_ScrubGrowth", "time", "<=", std::string("goal_ms"));

// All the pieces after each other, 1 MiB in all.
void BM_ScrubWorstCaseMixed(benchmark::State& state) {
    QString text;
    for (const char* piece : kWorstPieces)
        text += worstCase(piece).left(1024 * 1024 / qsizetype(std::size(kWorstPieces)));
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubUnbounded(text));
    state.SetBytesProcessed(state.iterations() * text.size());
    state.counters["goal_ms"] = kGoalMsPerMiB;
}
BENCHMARK(BM_ScrubWorstCaseMixed)->Unit(benchmark::kMillisecond)->Apply(bench::worstOfRuns);
[[maybe_unused]] const bool kScrubWorstCaseMixedGoal =
    bench::goal("BM_ScrubWorstCaseMixed", "time", "<=", std::string("goal_ms"));

// The public function on a 1 MiB line: cut to the bound, then masked.
void BM_ScrubOverlongLine(benchmark::State& state) {
    const QString text = worstCase("pw=");
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubDiagnostics(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_ScrubOverlongLine)->Unit(benchmark::kMillisecond)->Apply(bench::worstOfRuns);

// A diagnostics report: 4,000 ordinary lines and a few long ones, masked at once.
void BM_ScrubReport(benchmark::State& state) {
    QStringList lines;
    const QStringList mix = logMix();
    for (int i = 0; i < 4000; ++i) lines << mix.at(i % mix.size());
    for (const char* piece : {"pw ", "token=a", "Bearer "}) lines << worstCase(piece).left(20000);
    const QString report = lines.join(QLatin1Char('\n'));
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubDiagnostics(report));
    state.SetBytesProcessed(state.iterations() * report.size() * 2);
}
BENCHMARK(BM_ScrubReport)->Unit(benchmark::kMillisecond)->Apply(bench::worstOfRuns);

}  // namespace
