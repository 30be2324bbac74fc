#include <benchmark/benchmark.h>

#include <QStringList>

#include <iterator>

#include "app/diag/diag_scrub.h"

namespace {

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

void BM_ScrubLogMix(benchmark::State& state) {
    const QStringList lines = logMix();
    for (auto _ : state) {
        for (const QString& line : lines)
            benchmark::DoNotOptimize(diag_scrub::scrubDiagnostics(line));
    }
    state.SetItemsProcessed(state.iterations() *
                            lines.size());  // items per second = lines per second
}
BENCHMARK(BM_ScrubLogMix);

// One line of 1 MiB built from one piece, in the shapes that make a backtracking pattern slow:
// long runs of dashes (a line name), of digits, of "=", "@" and "%", of key words glued and
// chained, of dotted labels without a top-level name and of hexadecimal groups.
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
};

// The long cases time the rules on their own: the public function cuts every line to a bound
// first, which would hide a rule's own growth.
QString worstCase(const char* piece) {
    const QString unit = QString::fromUtf8(piece);
    return unit.repeated((1024 * 1024 + unit.size() - 1) / unit.size());
}

void BM_ScrubWorstCase(benchmark::State& state) {
    const char* piece = kWorstPieces[state.range(0)];
    const QString text = worstCase(piece);
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubUnbounded(text));
    state.SetBytesProcessed(state.iterations() * text.size());
    state.SetLabel(piece);
}
BENCHMARK(BM_ScrubWorstCase)
    ->DenseRange(0, std::size(kWorstPieces) - 1)
    ->Unit(benchmark::kMillisecond);

// Key words glued to name characters of other scripts, which are not word characters: a key
// word ends at every unit of such a run. At 64 KiB and 1 MiB, so the two figures show whether
// the cost grows linearly (16 times), in characters (UTF-16 units) as the other cases.
const char* const kNonAsciiPieces[] = {"密码", "token密", "pwd码", "密码token密pwd码ſé=я"};

void BM_ScrubNonAsciiWorstCase(benchmark::State& state) {
    const char* piece = kNonAsciiPieces[state.range(0)];
    const QString unit = QString::fromUtf8(piece);
    const qsizetype units = state.range(1);  // UTF-16 units, as the other cases count
    const QString text = unit.repeated((units + unit.size() - 1) / unit.size()).left(units);
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubUnbounded(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.SetLabel(piece);
}
BENCHMARK(BM_ScrubNonAsciiWorstCase)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kNonAsciiPieces) - 1, 1),
                   {64 * 1024, 1024 * 1024}})
    ->Unit(benchmark::kMillisecond);

// A key word and its separator repeated: every separator of a value that never ends is also a
// place where a key may end. At 1 Mi and 2 Mi units, so the two figures show linear growth.
const char* const kRepeatedKeyPieces[] = {"pw=", "key=", "id=", "session=", "key:", "uuid:"};

void BM_ScrubRepeatedKey(benchmark::State& state) {
    const QString unit = QString::fromUtf8(kRepeatedKeyPieces[state.range(0)]);
    const qsizetype units = state.range(1);
    const QString text = unit.repeated((units + unit.size() - 1) / unit.size()).left(units);
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubUnbounded(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.SetLabel(kRepeatedKeyPieces[state.range(0)]);
}
BENCHMARK(BM_ScrubRepeatedKey)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kRepeatedKeyPieces) - 1, 1),
                   {1024 * 1024, 2 * 1024 * 1024}})
    ->Unit(benchmark::kMillisecond);

// All the pieces after each other, 1 MiB in all.
void BM_ScrubWorstCaseMixed(benchmark::State& state) {
    QString text;
    for (const char* piece : kWorstPieces)
        text += worstCase(piece).left(1024 * 1024 / qsizetype(std::size(kWorstPieces)));
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubUnbounded(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ScrubWorstCaseMixed)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The public function on a 1 MiB line: cut to the bound, then masked.
void BM_ScrubOverlongLine(benchmark::State& state) {
    const QString text = worstCase("pw=");
    for (auto _ : state) benchmark::DoNotOptimize(diag_scrub::scrubDiagnostics(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_ScrubOverlongLine)->Unit(benchmark::kMillisecond);

}  // namespace
