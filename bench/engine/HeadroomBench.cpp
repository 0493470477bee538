// Headroom of a transfer on the virtual card: the highest card speed at which
// an 8-track 24-bit round trip of 60 s of tape (four linked stereo files
// played onto tape with Auto Transfer, then recorded back) still loses no
// frame and returns identical samples, while two cores are kept busy
// elsewhere. Prints the speed as a counter.

#include "connect/engine/TransferEngine.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "tests/support/ZevaTestCard.h"
#include "tools/transfer/CardLost.h"
#include "tools/transfer/TransferRun.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int32_t kRate = 48000;
constexpr int32_t kSeconds = 60;

bool WriteSource(const std::string& path, int pair, int32_t start) {
    auto f = CreateSoundFile(kSoundFileWav);
    f->SetPath(path);
    f->SetBits(24);
    f->SetChannels(2);
    f->SetSampleRate(kRate);
    if (f->Open(kOpenForWriting) != 0) return false;
    f->SetStartSample(start);
    std::vector<uint8_t> second(size_t(kRate) * 6);
    for (int32_t s = 0; s < kSeconds; ++s) {
        for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t((i * 31 + size_t(s) * 7 + size_t(pair) * 13) >> 1);
        if (!f->Write(second.data(), int32_t(second.size()))) return false;
    }
    f->AddFrames(kRate * kSeconds);
    return f->Close() == 0;
}

bool SameSamples(const std::string& a, const std::string& b) {
    std::vector<uint8_t> x, y;
    for (const std::string* p : {&a, &b}) {
        auto f = CreateSoundFile(kSoundFileWav);
        f->SetPath(*p);
        if (f->Open(kOpenForReading) != 0 || f->RewindToData() != 0) return false;
        std::vector<uint8_t>& into = p == &a ? x : y;
        into.resize(size_t(f->GetFrames()) * 6 + 6);
        into.resize(size_t(f->Read(into.data(), int32_t(into.size()))));
        if (p == &b && f->GetStartSample() == 0) return false;
        f->Close();
    }
    return !x.empty() && x == y;
}

// One round trip at a card speed: true when no frame was lost and the copies
// are identical.
bool RoundTripAt(double speed, const fs::path& folder, std::string* note) {
    zevatest::ACardOptions options;
    options.speed = speed;
    options.threaded = true;
    options.rate = kRate;
    zevatest::ATestCard card(options);
    if (!card.Start(note)) return false;
    SetCurrentSampleRate(48000);
    const int32_t start = int32_t(ATapeTime(0, 0, 20, 0).ToSamplePosition(kRate));
    ATransferPlan play, record;
    for (int p = 0; p < 4; ++p) {
        const std::string source = (folder / ("source" + std::to_string(p) + ".wav")).string();
        const std::string copy = (folder / ("copy" + std::to_string(p) + ".wav")).string();
        if (!fs::exists(source) && !WriteSource(source, p, start)) return false;
        fs::remove(copy);
        ATransferTrack t;
        t.track = int16_t(2 * p);
        t.linked = true;
        t.direction = kTrackToTape;
        t.path = source;
        play.tracks.push_back(t);
        t.direction = kTrackFromTape;
        t.path = copy;
        record.tracks.push_back(t);
    }
    play.autoTransfer = record.autoTransfer = true;
    record.haveStart = record.haveEnd = true;
    record.start = ATapeTime::FromSamplePosition(uint32_t(start), kRate);
    record.end = ATapeTime::FromSamplePosition(uint32_t(start + kRate * kSeconds), kRate);
    for (ATransferPlan* plan : {&play, &record}) {
        ATransferEngine engine;
        ATransferReport report;
        if (!RunTransfer(engine, *plan, report)) {
            *note = report.error;
            return false;
        }
    }
    ALostFrames lost;
    if (!QueryLostFrames(0, &lost, note)) return false;
    if (lost.Total() != 0) {
        *note = std::to_string(lost.Total()) + " frames lost (";
        for (int p = 0; p < 4; ++p)
            *note += (p ? " out" : "out") + std::to_string(p + 1) + " " + std::to_string(lost.output[p]) + " in" +
                     std::to_string(p + 1) + " " + std::to_string(lost.input[p]);
        *note += ")";
        return false;
    }
    for (int p = 0; p < 4; ++p)
        if (!SameSamples((folder / ("source" + std::to_string(p) + ".wav")).string(),
                         (folder / ("copy" + std::to_string(p) + ".wav")).string())) {
            *note = "a copy differs";
            return false;
        }
    return true;
}

void BM_RoundTripHeadroom(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("zeva-headroom-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Two cores busy elsewhere.
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i)
        busy.emplace_back([&] {
            volatile uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
    double best = 0;
    for (auto _ : state) {
        for (double speed : {2.0, 4.0, 8.0, 12.0, 16.0, 24.0, 32.0, 48.0, 64.0}) {
            std::string note;
            const bool ok = RoundTripAt(speed, folder, &note);
            std::printf("speed %5.1f: %s%s%s\n", speed, ok ? "no frame lost, copies identical" : "FAILED",
                        note.empty() ? "" : ": ", note.c_str());
            std::fflush(stdout);
            if (!ok) break;
            best = speed;
        }
    }
    stop = true;
    for (auto& t : busy) t.join();
    fs::remove_all(folder);
    state.counters["highest_lossless_speed"] = best;
    std::printf("Highest card speed with an 8-track 24-bit round trip of %d s and no frame lost: %.0fx\n", kSeconds,
                best);
}

}  // namespace

BENCHMARK(BM_RoundTripHeadroom)->Iterations(1)->Unit(benchmark::kSecond);

// The card's client libraries keep threads waiting on their own objects until
// the process ends: leave without exit-time destructors.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    std::_Exit(0);
}
