// Cost of a card call through ZevaKolAPI against calling the card library's
// table entry directly: the forwarding's own share of what the audio service
// thread pays once per buffer switch (ZEVAGetRecentBuffer, ZEVAGetCurrentSample).
//
// Runs against the card library built beside ZevaKolAPI; with no zevacard
// running it answers as an absent card, which is the cheapest path and so
// shows the forwarding's overhead most plainly.
#include "cardapi/ZevaKolAPI.h"
#include "cardapi/ZevaThunk.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

void BM_DirectTableEntry(benchmark::State& state)
{
    const AZevaThunkEntry entry = ZEVAThk_ThunkData16.entries[kThunkGetRecentBuffer];
    for (auto _ : state) {
        const AZevaThunkResult r = entry(0, 0);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DirectTableEntry);

void BM_ForwardedGetRecentBuffer(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZEVAGetRecentBuffer());
    }
}
BENCHMARK(BM_ForwardedGetRecentBuffer);

void BM_ForwardedSetOpticalThru(benchmark::State& state)
{
    int32_t channel = 0;
    for (auto _ : state) {
        ZEVASetOpticalThru(channel, 0);
        channel = (channel + 1) & 7;
    }
}
BENCHMARK(BM_ForwardedSetOpticalThru);

// Both paths measured in the same run, interleaved, so the ratio does not
// depend on the machine's mood between two benchmarks.
void BM_ForwardingRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const AZevaThunkEntry entry = ZEVAThk_ThunkData16.entries[kThunkGetRecentBuffer];
    constexpr int kBatch = 256;
    Clock::duration direct {};
    Clock::duration forwarded {};
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const AZevaThunkResult r = entry(0, 0);
            benchmark::DoNotOptimize(r);
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(ZEVAGetRecentBuffer());
        }
        const auto t2 = Clock::now();
        direct += t1 - t0;
        forwarded += t2 - t1;
        calls += kBatch;
    }
    const double directNs = std::chrono::duration<double, std::nano>(direct).count() / static_cast<double>(calls);
    const double forwardedNs = std::chrono::duration<double, std::nano>(forwarded).count() / static_cast<double>(calls);
    state.counters["direct_ns"] = directNs;
    state.counters["forwarded_ns"] = forwardedNs;
    state.counters["forwarded_over_direct"] = directNs > 0 ? forwardedNs / directNs : 0;
}
BENCHMARK(BM_ForwardingRatio);

}  // namespace

BENCHMARK_MAIN();
