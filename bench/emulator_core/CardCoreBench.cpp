// What one second of card time costs the card core: all 8 wave devices of a
// card streaming 6,000-frame blocks while the chain plays and records all
// eight tracks, plus the kernel-driver walk with its half notifications,
// against an idle card and against memcpy of the same bytes, all measured in
// the same run. The share of one core is the time per second of audio; the
// daemon's own figure (bench_emulator_daemon) adds its clock loop and
// clients on top.
//
// Bytes moved per clock sample: 6 per wave device (8 devices), 32 read from
// and 32 written to the kernel-driver buffer, 24 read from tape and 24
// written to it: 160 bytes. The memcpy figure copies the same number of bytes
// in 64 KiB pieces between two 4 MiB buffers, the best of several rounds.
// The core is stepped as the daemon steps it: 240 samples (5 ms at 48 kHz,
// speed 1) and 7,680 samples (5 ms at speed 32), and in 1 ms steps. The tape
// it plays and records over holds a recording already (a first recording
// into blank tape adds the store's reservation of each 2 MiB region, an
// allocation and a copy of the region once, which is not streaming).
#include "bench/support/MemcpyCost.h"
#include "emulator/core/CardCore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBlock = 6000;
constexpr uint32_t kRate = 48000;
constexpr double kBytesPerSample = 8 * 6 + 32 + 32 + 24 + 24;
// Card seconds a streaming benchmark runs (its iterations, the threading,
// the stream start and the figures' own seconds), and the tape it covers.
constexpr int kIterations = 20;
constexpr uint32_t kTapeSeconds = kIterations + 10;

struct ABench {
    std::string folder;
    std::unique_ptr<ACardCore> core;
    std::vector<uint8_t> kernel = std::vector<uint8_t>(kCardKernelBufferBytes);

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
        // Tape on disk for every second the benchmark streams.
        std::vector<int32_t> tape(size_t(kRate) * kCardTracks, 0x123456);
        for (uint32_t second = 0; second < kTapeSeconds; ++second)
            if (!core->WriteTape(0, 0, kCardTracks, kCardTapeZero + second * kRate, kRate, tape.data())) std::abort();
        core->SetTrackRecordReady(0, 0x60, 0x3F);
        core->Command(ACardCommand::RecordStrobe);
        core->AdvanceClock(kRate);  // threading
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
                while (StreamPending(q) < 5) {
                    AStreamSlot* slot = StreamNextFree(q);
                    slot->frames = kBlock;
                    if (!dir) std::memset(slot->data, 0x11, kBlock * kStreamFrameBytes);
                    StreamPublish(q);
                }
            }
        }
    }

    uint64_t Lost() const
    {
        const ACardStatus st = core->Status();
        uint64_t lost = 0;
        for (uint32_t d = 0; d < 2; ++d)
            for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) lost += st.lostFrames[0][d][p];
        return lost;
    }
};

// One second of card time in steps of `step` samples, the clients refilling
// their queues every 20 ms of card time (a block lasts 125 ms).
void RunSecond(ABench& b, bool streaming, uint32_t step)
{
    uint32_t sinceFeed = 0;
    for (uint32_t done = 0; done < kRate;) {
        const uint32_t n = std::min(step, kRate - done);
        b.core->AdvanceClock(n);
        done += n;
        sinceFeed += n;
        if (streaming && sinceFeed >= kRate / 50) {
            b.Feed();
            sinceFeed = 0;
        }
    }
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct AFigures {
    double coreShare = 0;      // of one core, per second of card time
    double idleShare = 0;      // the idle card, same step
    double nsPerByte = 0;      // the streaming core per byte moved
    double memcpyPerByte = 0;  // memcpy per byte
    uint64_t lost = 0;
};
std::map<uint32_t, AFigures> gFigures;  // by step size

void BM_IdleCardSecond(benchmark::State& state)
{
    ABench b(false);
    for (auto _ : state) RunSecond(b, false, uint32_t(state.range(0)));
    // Each iteration is one second of card time: the time it took, as a share
    // of that second, is the share of one core.
    state.counters["share_of_one_core_%"] = benchmark::Counter(
        double(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StreamingCardSecond(benchmark::State& state)
{
    const uint32_t step = uint32_t(state.range(0));
    ABench b(true);
    for (auto _ : state) RunSecond(b, true, step);
    state.counters["share_of_one_core_%"] = benchmark::Counter(
        double(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The same run's idle card and memcpy as the baselines of the ratios.
    ABench idle(false);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) RunSecond(idle, false, step);
    const double idleSecond = Seconds(t0) / 10;
    const uint64_t lostBefore = b.Lost();
    t0 = std::chrono::steady_clock::now();
    constexpr int kSeconds = 5;
    for (int i = 0; i < kSeconds; ++i) RunSecond(b, true, step);
    const double busySecond = Seconds(t0) / kSeconds;
    AFigures& f = gFigures[step];
    f.coreShare = busySecond;
    f.idleShare = idleSecond;
    f.memcpyPerByte = zevabench::MemcpyNanosecondsPerByte();
    f.nsPerByte = busySecond * 1e9 / (kBytesPerSample * kRate);
    f.lost = b.Lost() - lostBefore;
    state.counters["ratio_to_idle_card"] = busySecond / idleSecond;
    state.counters["ns_per_byte"] = f.nsPerByte;
    state.counters["memcpy_ns_per_byte"] = f.memcpyPerByte;
    state.counters["ratio_to_memcpy"] = f.nsPerByte / f.memcpyPerByte;
    state.counters["lost_frames"] = static_cast<double>(f.lost);
    state.counters["mode"] = b.core->Status().mode;
}

BENCHMARK(BM_IdleCardSecond)->ArgName("step")->Arg(48)->Arg(240)->Arg(7680)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingCardSecond)
    ->ArgName("step")
    ->Arg(48)
    ->Arg(240)
    ->Arg(7680)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!gFigures.empty())
        std::printf("\nCard core, one card second at 48 kHz: 8 wave devices, kernel walk, 8 tracks read and recorded "
                    "(%.0f bytes moved per sample)\n",
            kBytesPerSample);
    for (const auto& [step, f] : gFigures)
        std::printf("  steps of %5u samples: %6.3f%% of one core (idle card %6.3f%%), %6.3f ns per byte moved, "
                    "memcpy %6.4f ns per byte: %6.1fx memcpy (goal: 20x or less), %llu frames lost\n",
            step, f.coreShare * 100, f.idleShare * 100, f.nsPerByte, f.memcpyPerByte, f.nsPerByte / f.memcpyPerByte,
            static_cast<unsigned long long>(f.lost));
    return 0;
}
