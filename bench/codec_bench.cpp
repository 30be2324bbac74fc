/*
 * Times the standard method codec on two messages: a large start call, encoded and decoded
 * separately, and a small status reply taken there and back. Each message is built before the
 * timed loop, so only codec work is measured.
 */
#include <benchmark/benchmark.h>

#include "bench/bench_report.h"
#include "engine/standard_codec.h"

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// A "start" call as the app sends it: an 8 KiB core configuration and a short argument.
engine::MethodCall StartCall() {
    std::string config = "{\"log\":{\"level\":\"warn\"},\"outbounds\":[";
    // Stops at the first whole entry that reaches 8192 bytes, so the text ends slightly above
    // that.
    while (config.size() < 8192)
        config += "{\"type\":\"vless\",\"tag\":\"香港 01\",\"server\":\"hk.example\"},";
    // Every entry above ends in a comma; the empty object after the last one keeps the JSON valid.
    config += "{}]}";
    return engine::MethodCall("start", EncodableMap{{"config", config}, {"tag", "香港 01"}});
}

void BM_EncodeStartCall(benchmark::State& state) {
    auto call = StartCall();
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::StandardMethodCodec::EncodeMethodCall(call));
}
BENCHMARK(BM_EncodeStartCall)->Apply(bench::worstOfRuns);

void BM_DecodeStartCall(benchmark::State& state) {
    auto bytes = engine::StandardMethodCodec::EncodeMethodCall(StartCall());
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::StandardMethodCodec::DecodeMethodCall(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeStartCall)->Apply(bench::worstOfRuns);

// A status reply: a small map, the common case on the one-second tick.
void BM_RoundTripStatusReply(benchmark::State& state) {
    // 1 << 33 is 8589934592, too large for 32 bits, so a wide integer is part of the trip.
    EncodableValue reply =
        EncodableMap{{"status", "connected"}, {"up", int64_t{1} << 33}, {"down", int64_t{77}}};
    for (auto _ : state) {
        auto bytes = engine::StandardMethodCodec::EncodeSuccessEnvelope(reply);
        benchmark::DoNotOptimize(engine::StandardMethodCodec::DecodeEnvelope(bytes));
    }
}
BENCHMARK(BM_RoundTripStatusReply)->Apply(bench::worstOfRuns);

}  // namespace
