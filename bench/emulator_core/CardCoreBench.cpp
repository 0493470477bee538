// What one second of card time costs the card core: all 8 wave devices of a
// card streaming 6,000-frame blocks while the chain plays and records, plus
// the kernel-driver walk with its half notifications, against an idle card
// measured in the same run. The share of one core is the time per second of
// audio; the daemon's own figure adds its clock loop and clients on top.
#include "emulator/core/CardCore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBlock = 6000;

struct ABench {
    std::string folder;
    std::unique_ptr<ACardCore> core;
    std::vector<uint8_t> kernel = std::vector<uint8_t>(kCardKernelBufferBytes);
    uint32_t retired[2][kStreamDevicesPerCard] = {};

    explicit ABench(bool streaming)
    {
        folder = (std::filesystem::temp_directory_path() / "zevacard-bench-XXXXXX").string();
        if (!::mkdtemp(folder.data())) std::abort();
        ACardSetConfig config;
        config.dataFolder = folder;
        core = std::make_unique<ACardCore>(config);
        std::string error;
        if (!core->Open(&error)) std::abort();
        if (!streaming) return;
        core->SetTrackRecordReady(0, 0x60, 0x3F);
        core->Command(ACardCommand::RecordStrobe);
        core->AdvanceClock(48000);  // threading
        for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p)
            core->Streams()->input[0][p].control.fetch_or(kStreamStarted);
        Feed();
        core->SetKernelBuffer(kernel.data());
        core->SetHalfCallback(
            [](void* k, uint32_t entered) {
                // The driver's share: fill the half the card left with outputs.
                auto* buffer = static_cast<std::vector<uint8_t>*>(k);
                std::memset(buffer->data() + (entered ? 0 : kCardKernelHalfBytes), 0x40, kCardKernelHalfBytes);
            },
            &kernel);
        core->StartInterrupts();
        core->AdvanceClock(kCardStartLead + 100);
    }

    ~ABench()
    {
        core.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The clients' side: take back done blocks, keep 5 with each device.
    void Feed()
    {
        for (uint32_t dir = 0; dir < 2; ++dir) {
            for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) {
                AStreamQueue* q = dir ? &core->Streams()->input[0][p] : &core->Streams()->output[0][p];
                retired[dir][p] = q->completed.load(std::memory_order_acquire);
                while (StreamPending(q) < 5) {
                    AStreamSlot* slot = StreamNextFree(q);
                    slot->frames = kBlock;
                    if (!dir) std::memset(slot->data, 0x11, kBlock * kStreamFrameBytes);
                    StreamPublish(q);
                }
            }
        }
    }
};

// One second of card time in steps of 1 ms, as the daemon's clock loop runs it.
void RunSecond(ABench& b, bool streaming)
{
    for (int ms = 0; ms < 1000; ++ms) {
        b.core->AdvanceClock(48);
        if (streaming && ms % 20 == 0) b.Feed();
    }
}

void BM_IdleCardSecond(benchmark::State& state)
{
    ABench b(false);
    for (auto _ : state) RunSecond(b, false);
    // Each iteration is one second of card time: the time it took, as a share
    // of that second, is the share of one core.
    state.counters["share_of_one_core_%"] = benchmark::Counter(
        double(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StreamingCardSecond(benchmark::State& state)
{
    ABench b(true);
    for (auto _ : state) RunSecond(b, true);
    state.counters["share_of_one_core_%"] = benchmark::Counter(
        double(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The same run's idle card as the baseline of the ratio.
    ABench idle(false);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) RunSecond(idle, false);
    const double idleSecond = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 20;
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) RunSecond(b, true);
    const double busySecond = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count() / 5;
    state.counters["ratio_to_idle_card"] = busySecond / idleSecond;
    const ACardStatus st = b.core->Status();
    uint64_t lost = 0;
    for (uint32_t d = 0; d < 2; ++d)
        for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) lost += st.lostFrames[0][d][p];
    state.counters["lost_frames"] = static_cast<double>(lost);
    state.counters["mode"] = st.mode;
}

BENCHMARK(BM_IdleCardSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingCardSecond)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
