// One PumpRecord and one PumpPlay of a 6,000-frame block for all four pairs,
// 24-bit, with real files, against memcpy of the same bytes in the same run,
// each with the vector loops and with the portable ones. Prints the ratios
// as counters.

#include "connect/engine/TransferEngine.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "tests/support/FakeStreamCalls.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The bytes one call of each pump moves for four pairs: 4 x 36,000.
constexpr size_t kBytesPerRound = size_t(kPairCount) * kBlockDataBytes;

// Set up before the timed loop: one engine with a mono 24-bit WAV file per track. The pump
// benchmarks call Complete() before each pump, so that the rings move on without a real device.
// The engine is handed plain pointers to the sound files, while `files` owns them, so they must
// stay alive for as long as the engine runs.
struct ABench {
    ATransferEngine engine;
    fs::path folder;
    std::vector<std::unique_ptr<ASoundFile>> files;

    explicit ABench(bool play)
    {
        SetCurrentSampleRate(48000);
        // The process id keeps two runs at the same time out of each other's folder, which matters
        // because the destructor deletes the whole folder.
        folder = fs::temp_directory_path() / ("zeva-pump-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        AWaveDevices& w = engine.wave;
        zevatest::AFakeStreamCalls::Clear();
        zevatest::AFakeStreamCalls::initial = 6000000;
        w.SetStreamCalls(zevatest::AFakeStreamCalls::Calls());
        w.AllocateBuffers();
        for (int t = 0; t < kTrackCount; ++t) {
            auto f = CreateSoundFile(kSoundFileWav);
            const std::string path = (folder / ("t" + std::to_string(t) + ".wav")).string();
            f->SetPath(path);
            f->SetBits(24);
            f->SetChannels(1);
            f->Open(kOpenForWriting);
            // For playing, the file is written in full first and then opened again through a new
            // object for reading. Each track gets its own byte value, 1 for track 0 and 120 for
            // track 7, and 6,000 x 3 x 20 = 360,000 bytes of it.
            if (play) {
                // 20 blocks of audio that start with the first block.
                std::vector<uint8_t> data(size_t(kBlockFrames) * 3 * 20, uint8_t(t * 17 + 1));
                // The audio covers samples 5,999,900 up to 6,119,900, so sample 6,000,000, the
                // fake calls' `initial`, lies 100 frames into the file.
                f->SetStartSample(6000000 - 100);
                f->Write(data.data(), int32_t(data.size()));
                // Write() is given bytes, so the frame count is passed on separately: 120,000
                // frames for the 360,000 bytes.
                f->AddFrames(kBlockFrames * 20);
                f->Close();
                f = CreateSoundFile(kSoundFileWav);
                f->SetPath(path);
                f->Open(kOpenForReading);
                f->RewindToData();
            }
            // Moving the unique_ptr into `files` afterwards leaves the object where it is, so the
            // pointer given here stays valid even when the vector grows.
            w.SetTrack(int16_t(t), f.get(), play ? kTrackToTape : kTrackFromTape);
            files.push_back(std::move(f));
        }
        w.SetTransferRequested(!play);
        if (!play) w.Prime(false);
        w.SetRunningForTest(true);
    }
    ~ABench()
    {
        // Running is switched off before the files go, as the engine still has their pointers. The
        // engine itself is destroyed only after this body, and the folder is removed last, once
        // the files are closed.
        engine.wave.SetRunningForTest(false);
        for (auto& f : files) f->Close();
        files.clear();
        fs::remove_all(folder);
    }
    // The device hands back / plays out one block of every pair.
    void Complete()
    {
        // A pair's input ring is taken if it holds blocks, otherwise its output ring; with both
        // empty the pair is skipped. At most one block per pair is completed in a call.
        for (int p = 0; p < kPairCount; ++p) {
            ABlockRing* ring = engine.wave.InRing(p);
            if (ring->Count() == 0) ring = engine.wave.OutRing(p);
            if (ring->Count() == 0) continue;
            auto* h = reinterpret_cast<WAVEHDR*>(ring->Block(ring->DoneIndex()));
            // Each block starts with its WAVEHDR. Only the queue bit is cleared, as the wave
            // device would do on finishing with a buffer; the other flags keep their values.
            h->dwFlags &= ~WHDR_INQUEUE;
            ring->AdvanceDone(1);
        }
    }
};

// Arg 1 runs the pumps as they are, 0 with the portable byte loops only
// (what the pumps did before the vector loops), for a comparison in one run.
struct AVectors {
    explicit AVectors(const benchmark::State& state) { SetPumpLayoutVectors(state.range(0) != 0); }
    // Puts back true and not the earlier setting, so two of these must not overlap.
    ~AVectors() { SetPumpLayoutVectors(true); }
};

void BM_MemcpyBaseline(benchmark::State& state)
{
    std::vector<uint8_t> from(kBytesPerRound, 0x5A), to(kBytesPerRound);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytesPerRound);
        // Nothing reads the copy, so without these two calls the compiler could drop the memcpy
        // and the loop would time nothing.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytesPerRound));
}

// Gives the average time of one 144,000-byte memcpy over 2,000 rounds. The other benchmarks call
// it themselves just before their loops, so that both halves of a ratio come from the same moment
// of the run.
double MemcpyNanoseconds()
{
    std::vector<uint8_t> from(kBytesPerRound, 0x5A), to(kBytesPerRound);
    const int rounds = 2000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(to.data(), from.data(), kBytesPerRound);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

void BM_PumpRecordFourPairs(benchmark::State& state)
{
    AVectors vectors(state);
    ABench bench(false);
    const double baseline = MemcpyNanoseconds();
    double spent = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.Complete();
        // Cuts the files back to the start of their data every 200 rounds, with the clock paused.
        // At 18,000 bytes per track and block, that holds a file to about 3.6 MB however many
        // iterations are run.
        if (++rounds % 200 == 0)
            for (auto& f : bench.files) f->RewindToData(), f->TruncateHere();
        state.ResumeTiming();
        // A second clock next to the benchmark's own, since the ratio is worked out in this
        // function. It starts after ResumeTiming() and stops before the next PauseTiming(), so the
        // cost of pausing stays out of it.
        const auto t0 = std::chrono::steady_clock::now();
        for (int16_t p = 0; p < kPairCount; ++p) bench.engine.wave.PumpRecord(p);
        spent += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytesPerRound));
    // Nanoseconds per round over nanoseconds per memcpy: 30,000 against 10,000 gives 3.
    state.counters["ratio_to_memcpy"] = (spent / double(state.iterations())) / baseline;
}

void BM_PumpPlayFourPairs(benchmark::State& state)
{
    AVectors vectors(state);
    ABench bench(true);
    const double baseline = MemcpyNanoseconds();
    double spent = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.Complete();
        // The files hold 20 blocks, so they are started over after at most 18 pumps, or 108,000 of
        // 120,000 frames, before the audio runs out. Complete() releases just one block per pair,
        // which is why the queue bit is cleared on every output block here.
        if (++rounds % 18 == 0) {
            // Start the files over: the pair's stream begins again.
            bench.engine.wave.Reset();
            for (int p = 0; p < kPairCount; ++p)
                for (int b = 0; b < kRingBlocks; ++b)
                    reinterpret_cast<WAVEHDR*>(bench.engine.wave.OutRing(p)->Block(b))->dwFlags &= ~WHDR_INQUEUE;
            for (auto& f : bench.files) f->RewindToData();
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (int16_t p = 0; p < kPairCount; ++p) bench.engine.wave.PumpPlay(p);
        spent += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytesPerRound));
    state.counters["ratio_to_memcpy"] = (spent / double(state.iterations())) / baseline;
}

// The pumps' own work on the bytes, without the files: meter and split of a
// block for four unlinked pairs (both tracks 24-bit), and the fill of four
// output blocks from staging buffers.
void BM_RecordLayoutFourPairs(benchmark::State& state)
{
    AVectors vectors(state);
    std::vector<uint8_t> blocks(kBytesPerRound);
    // The cast keeps the low byte, so the pattern repeats every 256 bytes: index 37 gives 259,
    // stored as 3.
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 7);
    std::vector<uint8_t> stage(size_t(kTrackCount) * kStageAllocBytes);
    const double baseline = MemcpyNanoseconds();
    APumpFormat format;
    format.bytesPerSample = 3;
    format.littleEndian = true;
    format.channels = 1;
    uint16_t peaks[kTrackCount] = {};
    // Nothing in this loop is paused, so one reading before it and one after are enough.
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int p = 0; p < kPairCount; ++p) {
            // Pair p has its block at p x 36,000 and its tracks in staging areas 2p and 2p + 1:
            // pair 2 reads from byte 72,000 and fills areas 4 and 5.
            const uint8_t* block = &blocks[size_t(p) * kBlockDataBytes];
            int32_t a = 0, b = 0;
            RecordBlock(block, &peaks[2 * p], &peaks[2 * p + 1], true, false, format, format,
                &stage[size_t(2 * p) * kStageAllocBytes], &stage[size_t(2 * p + 1) * kStageAllocBytes], &a, &b);
        }
        benchmark::DoNotOptimize(stage.data());
        benchmark::ClobberMemory();
    }
    const double each = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count()
        / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytesPerRound));
    state.counters["ratio_to_memcpy"] = each / baseline;
}

void BM_PlayLayoutFourPairs(benchmark::State& state)
{
    AVectors vectors(state);
    std::vector<uint8_t> blocks(kBytesPerRound);
    std::vector<uint8_t> stage(size_t(kTrackCount) * kStageAllocBytes, 0x33);
    const double baseline = MemcpyNanoseconds();
    APumpFormat format;
    format.bytesPerSample = 3;
    format.littleEndian = true;
    format.channels = 1;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int p = 0; p < kPairCount; ++p) {
            uint8_t* block = &blocks[size_t(p) * kBlockDataBytes];
            // Clearing the block is inside the timed loop, so the ratio counts this memset as well
            // as the fill.
            std::memset(block, 0, kBlockDataBytes);
            // The staging areas lie kStageAllocBytes apart, but the length passed for each is
            // kStageBytes; the two must not be swapped.
            FillPlayBlock(block, 0, false, format, &stage[size_t(2 * p) * kStageAllocBytes], kStageBytes, format,
                &stage[size_t(2 * p + 1) * kStageAllocBytes], kStageBytes);
        }
        benchmark::DoNotOptimize(blocks.data());
        benchmark::ClobberMemory();
    }
    const double each = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count()
        / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytesPerRound));
    state.counters["ratio_to_memcpy"] = each / baseline;
}

}  // namespace

BENCHMARK(BM_MemcpyBaseline);
// Arg(1) and Arg(0) register two runs, with and without the vector loops. AVectors reads the value
// through state.range(0), so a benchmark that uses it needs an Arg here.
BENCHMARK(BM_RecordLayoutFourPairs)->ArgName("vectors")->Arg(1)->Arg(0);
BENCHMARK(BM_PlayLayoutFourPairs)->ArgName("vectors")->Arg(1)->Arg(0);
BENCHMARK(BM_PumpRecordFourPairs)->ArgName("vectors")->Arg(1)->Arg(0);
BENCHMARK(BM_PumpPlayFourPairs)->ArgName("vectors")->Arg(1)->Arg(0);
BENCHMARK_MAIN();
