// Headroom of a transfer on the virtual card: the highest card speed at which
// an 8-track 24-bit round trip of 16 minutes of tape (four linked stereo files
// played onto tape with Auto Transfer, then recorded back) still loses no
// frame in either direction and returns identical samples, while two cores
// are kept busy elsewhere. Speeds are tried from the fastest down; the first
// lossless one is the figure. Each trial starts from a tape blanked by a load
// (see BlankTape). A second benchmark gives the program's CPU time
// at real time, with the streams stopped and while a transfer plays.
//
// ZEVA_HEADROOM_SECONDS shortens the tape and ZEVA_HEADROOM_SPEED tries the
// given speeds only ("32" or "48,32"); ZEVA_HEADROOM_RUNS repeats each speed
// and counts the lossless runs of each direction (a speed counts as lossless
// when every run was); ZEVA_HEADROOM_LOAD=N runs `stress-ng --cpu N` beside
// the whole benchmark (the load average is printed with every run). The
// figure is meant for the full 960 s, where a ring that lasts less than the
// file thread's wake-up shows within minutes.

#include "connect/engine/TransferEngine.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "connect/record/TransferRun.h"
#include "tests/support/ZevaTestCard.h"
#include "tools/transfer/CardLost.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int32_t kRate = 48000;

int32_t TapeSeconds()
{
    const char* text = std::getenv("ZEVA_HEADROOM_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 960;
}

std::string SourcePath(const fs::path& folder, int pair)
{
    return (folder / ("source" + std::to_string(pair) + ".wav")).string();
}
std::string CopyPath(const fs::path& folder, int pair)
{
    return (folder / ("copy" + std::to_string(pair) + ".wav")).string();
}

// pair -1: silence.
bool WriteSource(const std::string& path, int pair, int32_t start, int32_t seconds)
{
    auto f = CreateSoundFile(kSoundFileWav);
    f->SetPath(path);
    f->SetBits(24);
    f->SetChannels(2);
    f->SetSampleRate(kRate);
    if (f->Open(kOpenForWriting) != 0) return false;
    f->SetStartSample(start);
    std::vector<uint8_t> second(size_t(kRate) * 6);
    for (int32_t s = 0; s < seconds; ++s) {
        for (size_t i = 0; i < second.size(); ++i)
            second[i] = pair < 0 ? 0 : uint8_t((i * 31 + size_t(s) * 7 + size_t(pair) * 13) >> 1);
        if (!f->Write(second.data(), int32_t(second.size()))) return false;
    }
    f->AddFrames(kRate * seconds);
    return f->Close() == 0;
}

// The same samples, read in pieces (the files run to hundreds of MB).
bool SameSamples(const std::string& a, const std::string& b)
{
    auto x = CreateSoundFile(kSoundFileWav), y = CreateSoundFile(kSoundFileWav);
    x->SetPath(a);
    y->SetPath(b);
    if (x->Open(kOpenForReading) != 0 || y->Open(kOpenForReading) != 0) return false;
    if (x->RewindToData() != 0 || y->RewindToData() != 0 || y->GetStartSample() != x->GetStartSample()) return false;
    if (x->GetFrames() == 0 || x->GetFrames() != y->GetFrames()) return false;
    std::vector<uint8_t> p(1 << 20), q(1 << 20);
    for (;;) {
        const int32_t n = x->Read(p.data(), int32_t(p.size()));
        const int32_t m = y->Read(q.data(), int32_t(q.size()));
        if (n != m || std::memcmp(p.data(), q.data(), size_t(n)) != 0) return false;
        if (n == 0) return true;
    }
}

std::string LostText(const ALostFrames& lost, bool output)
{
    std::string text;
    for (int p = 0; p < 4; ++p)
        text += (p ? " " : "") + std::string(output ? "out" : "in") + std::to_string(p + 1) + " "
            + std::to_string(output ? lost.output[p] : lost.input[p]);
    return text;
}

struct ARoundTrip {
    bool ran = false;                // both transfers ran to their end
    uint64_t lostOut = 0;            // frames lost in the run that plays onto tape
    uint64_t lostIn = 0;             // frames lost in the run that records back
    double longestGapMs[2] = {};     // the file thread's longest gap between steps, playing and recording
    double completionGapMs[2] = {};  // the longest wait for a device to hand a block back
    double writerPassMs = 0;         // recording: the writer's longest pass (its wait for the disk)
    double spooledKB = 0;            // recording: the most a track's spool held
    double recordHeldKB = 0;         // recording: a track's spool memory at the end of the run
    double readerPassMs = 0;         // playing: the reader's longest pass (its wait for the disk)
    double leastAheadKB = -1;        // playing: the least a playing track had read ahead
    double playHeldKB = 0;           // playing: a track's spool memory at the end of the run
    std::string where;               // where the losses lay
    bool identical = false;          // every copy equals its source
    std::string note;
    bool Lossless() const { return ran && lostOut == 0 && lostIn == 0 && identical; }
};

ATransferPlan PlanOf(const fs::path& folder, int16_t direction, int32_t start, int32_t seconds)
{
    ATransferPlan plan;
    for (int p = 0; p < 4; ++p) {
        ATransferTrack t;
        t.track = int16_t(2 * p);
        t.linked = true;
        t.direction = direction;
        t.path = direction == kTrackToTape ? SourcePath(folder, p) : CopyPath(folder, p);
        plan.tracks.push_back(t);
    }
    plan.autoTransfer = true;
    plan.haveStart = plan.haveEnd = true;
    plan.start = ATapeTime::FromSamplePosition(uint32_t(start), kRate);
    plan.end = ATapeTime::FromSamplePosition(uint32_t(start + kRate * seconds), kRate);
    return plan;
}

int32_t TapeStart()
{
    return int32_t(ATapeTime(0, 0, 20, 0).ToSamplePosition(kRate));
}

std::string BlankPath(const fs::path& folder)
{
    return (folder / "blank.wav").string();
}

bool MakeSources(const fs::path& folder, int32_t seconds, std::string* note)
{
    for (int p = -1; p < 4; ++p) {
        const std::string path = p < 0 ? BlankPath(folder) : SourcePath(folder, p);
        if (!fs::exists(path) && !WriteSource(path, p, TapeStart(), seconds)) {
            *note = "the source files could not be written";
            return false;
        }
    }
    return true;
}

// Silence over the range on all eight tracks, loaded straight onto the tape.
// The card keeps its tapes in sparse files: the first write into a page of
// them costs the card's clock thread a disk allocation, which at high speeds
// shows as frames lost by the card itself, not by the program. Loading first
// leaves every page of the range allocated (and the run that plays onto the
// tape must then replace the silence).
bool BlankTape(zevatest::ATestCard& card, const fs::path& folder, std::string* note)
{
    for (int track : { 1, 3, 5, 7 }) {
        std::string output;
        if (card.Run({ "load", BlankPath(folder), "--machine", "1", "--track", std::to_string(track), "--sample",
                         std::to_string(TapeStart()) },
                &output)
            != 0) {
            *note = "the tape could not be blanked: " + output;
            return false;
        }
    }
    return true;
}

// One round trip at a card speed, both directions counted apart.
ARoundTrip RoundTripAt(double speed, const fs::path& folder, int32_t seconds)
{
    ARoundTrip result;
    zevatest::ACardOptions options;
    options.speed = speed;
    options.threaded = true;
    options.rate = kRate;
    options.dataDir = (folder / "tapes").string();
    fs::create_directories(options.dataDir);
    zevatest::ATestCard card(options);
    if (!card.Start(&result.note) || !MakeSources(folder, seconds, &result.note)
        || !BlankTape(card, folder, &result.note))
        return result;
    // The blanking leaves a gigabyte of the tape's pages to be written out:
    // written now, they do not hold up the trial's own writes.
    ::sync();
    SetCurrentSampleRate(kRate);
    for (int p = 0; p < 4; ++p) fs::remove(CopyPath(folder, p));
    ALostFrames afterPlay, afterRecord;
    const int32_t start = TapeStart();
    for (int16_t direction : { kTrackToTape, kTrackFromTape }) {
        ATransferEngine engine;
        ATransferReport report;
        const bool ran = RunTransfer(engine, PlanOf(folder, direction, TapeStart(), seconds), report);
        const int d = direction == kTrackToTape ? 0 : 1;
        result.longestGapMs[d] = 1e-3 * double(engine.wave.FileThread().LongestGap());
        result.completionGapMs[d] = 1e-3 * double(engine.wave.LongestCompletionGap());
        if (direction == kTrackFromTape) {
            result.writerPassMs = 1e-3 * double(engine.wave.RecordWriter().LongestPass());
            result.spooledKB = 1e-3 * double(engine.wave.RecordWriter().MostSpooled());
        } else {
            result.readerPassMs = 1e-3 * double(engine.wave.PlayReader().LongestPass());
            result.leastAheadKB = 1e-3 * double(engine.wave.PlayReader().LeastAhead());
            result.playHeldKB = 1e-3 * double(engine.wave.PlayReader().MostHeld());
        }
        if (direction == kTrackFromTape) result.recordHeldKB = 1e-3 * double(engine.wave.RecordWriter().MostHeld());
        // Where each file lost frames, in seconds of tape from the range's
        // start: one place on every track is the card's side, not a file's.
        for (int t = 0; t < kTrackCount; t += 2) {
            const ATrackLoss& loss = engine.wave.TrackLoss(t);
            if (loss.frames == 0) continue;
            char text[96];
            std::snprintf(text, sizeof text, "%s%s track %d: %d frames from %.2f s", result.where.empty() ? "" : ", ",
                d == 0 ? "playing" : "recording", t + 1, loss.frames, double(loss.first - start) / kRate);
            result.where += text;
        }
        // The figures above tell why a run that failed did.
        if (!ran) {
            result.note = report.error;
            return result;
        }
        if (!QueryLostFrames(0, direction == kTrackToTape ? &afterPlay : &afterRecord, &result.note)) return result;
    }
    result.ran = true;
    // Each direction's own run: every device counts, the idle ones too.
    result.lostOut = afterPlay.Total();
    result.lostIn = afterRecord.Total() - afterPlay.Total();
    if (afterRecord.Total() != 0)
        result.note = "playing: " + LostText(afterPlay, true) + " " + LostText(afterPlay, false)
            + "; after recording: " + LostText(afterRecord, true) + " " + LostText(afterRecord, false);
    result.identical = true;
    for (int p = 0; p < 4 && result.identical; ++p)
        result.identical = SameSamples(SourcePath(folder, p), CopyPath(folder, p));
    if (!result.identical && result.note.empty()) result.note = "a copy differs from its source";
    return result;
}

// stress-ng --cpu N beside the benchmark (ZEVA_HEADROOM_LOAD), ended with it.
class ALoad {
public:
    explicit ALoad(int workers)
    {
        if (workers <= 0) return;
        const std::string count = std::to_string(workers);
        char* argv[] = { const_cast<char*>("stress-ng"), const_cast<char*>("--cpu"), const_cast<char*>(count.c_str()),
            const_cast<char*>("--quiet"), nullptr };
        if (posix_spawnp(&pid, "stress-ng", nullptr, nullptr, argv, environ) != 0) {
            pid = -1;
            std::printf("ZEVA_HEADROOM_LOAD: stress-ng could not be started (scripts/deps.sh installs it)\n");
            return;
        }
        std::printf("Load: stress-ng --cpu %d beside the benchmark\n", workers);
    }
    ~ALoad()
    {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ALoad(const ALoad&) = delete;
    ALoad& operator=(const ALoad&) = delete;

private:
    pid_t pid = -1;
};

std::vector<double> Speeds()
{
    const char* text = std::getenv("ZEVA_HEADROOM_SPEED");
    if (text == nullptr) return { 64, 48, 32, 24, 16, 12, 8, 4 };
    std::vector<double> speeds;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        const double speed = std::strtod(p, &end);
        if (end == p) break;
        if (speed > 0) speeds.push_back(speed);
        p = *end == ',' ? end + 1 : end;
    }
    return speeds;
}

fs::path BenchFolder()
{
    const fs::path folder = fs::temp_directory_path() / ("zeva-headroom-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

void BM_RoundTripHeadroom(benchmark::State& state)
{
    const int32_t seconds = TapeSeconds();
    const fs::path folder = BenchFolder();
    const char* loadText = std::getenv("ZEVA_HEADROOM_LOAD");
    const ALoad load(loadText ? std::atoi(loadText) : 0);
    // Two cores busy elsewhere.
    std::atomic<bool> stop { false };
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i)
        busy.emplace_back([&] {
            volatile uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
    double best = 0;
    for (auto _ : state) {
        const std::vector<double> speeds = Speeds();
        const char* runsText = std::getenv("ZEVA_HEADROOM_RUNS");
        const int runs = std::max(1, runsText ? std::atoi(runsText) : 1);
        for (double speed : speeds) {
            int losslessPlaying = 0, losslessRecording = 0, lossless = 0;
            for (int run = 0; run < runs; ++run) {
                const auto began = std::chrono::steady_clock::now();
                const ARoundTrip r = RoundTripAt(speed, folder, seconds);
                const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                // The machine's load tells a busy machine from a slow program.
                double loadAverage[1] = { 0 };
                ::getloadavg(loadAverage, 1);
                // The file thread's longest gap against the ring's real duration
                // tells whether a loss waited for the program or for the card.
                const double ringMs = 1000.0 * (kRingBlocks - 1) * kBlockFrames / (kRate * speed);
                // The longest wait for a device to hand a block back tells the
                // card's side (its clock, its driver, the callback thread) from
                // the program's; the writer's longest pass is how long the disk
                // kept a recording waiting, which the spool takes up.
                std::printf(
                    "speed %4.0fx: %s; lost playing %llu, recording %llu; copies %s (%.0f s, load %.1f); "
                    "ring %.1f ms; longest waits (playing / recording): file thread between steps %.1f / %.1f ms, "
                    "a device's next block %.1f / %.1f ms; recording writer's longest pass %.1f ms, "
                    "spool at most %.0f kB (memory %.0f kB a track); playback reader's longest pass %.1f ms, "
                    "read ahead at least %.0f kB (memory %.0f kB a track)%s%s%s%s\n",
                    speed, r.Lossless() ? "lossless" : "NOT lossless", static_cast<unsigned long long>(r.lostOut),
                    static_cast<unsigned long long>(r.lostIn), r.identical ? "identical" : "not identical", took,
                    loadAverage[0], ringMs, r.longestGapMs[0], r.longestGapMs[1], r.completionGapMs[0],
                    r.completionGapMs[1], r.writerPassMs, r.spooledKB, r.recordHeldKB, r.readerPassMs, r.leastAheadKB,
                    r.playHeldKB, r.where.empty() ? "" : "; lost at ", r.where.c_str(), r.note.empty() ? "" : ": ",
                    r.note.c_str());
                std::fflush(stdout);
                losslessPlaying += r.ran && r.lostOut == 0;
                losslessRecording += r.ran && r.lostIn == 0 && r.identical;
                lossless += r.Lossless();
            }
            double loadAverage[1] = { 0 };
            ::getloadavg(loadAverage, 1);
            if (runs > 1)
                std::printf("speed %4.0fx over %d runs (load %.1f): playing lossless %d/%d, recording lossless %d/%d, "
                            "both %d/%d\n",
                    speed, runs, loadAverage[0], losslessPlaying, runs, losslessRecording, runs, lossless, runs);
            if (lossless == runs) {
                best = speed;
                break;
            }
        }
    }
    stop = true;
    for (auto& t : busy) t.join();
    fs::remove_all(folder);
    state.counters["highest_lossless_speed"] = best;
    state.counters["tape_seconds"] = seconds;
    std::printf("Highest card speed with an 8-track 24-bit round trip of %d s (%d:%02d of tape) and no frame lost in "
                "either direction: %.0fx\n",
        seconds, seconds / 60, seconds % 60, best);
}

double CpuSeconds()
{
    rusage use {};
    ::getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec)
        + 1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

// The program's share of one core at real time: the engine open with the
// streams stopped for 10 s, then a 20 s transfer played onto tape (with its
// locate, pre-roll and post-roll).
void BM_CpuAtRealTime(benchmark::State& state)
{
    const fs::path folder = BenchFolder();
    for (auto _ : state) {
        zevatest::ACardOptions options;
        options.threaded = true;
        options.rate = kRate;
        zevatest::ATestCard card(options);
        std::string note;
        if (!card.Start(&note) || !MakeSources(folder, 30, &note)) {
            state.SkipWithError(note.c_str());
            break;
        }
        SetCurrentSampleRate(kRate);
        double stoppedShare = 0, playingShare = 0;
        {
            ATransferEngine engine;
            if (engine.Open() != 0) {
                state.SkipWithError("the engine did not open");
                break;
            }
            const double cpu = CpuSeconds();
            const auto began = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(10));
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            stoppedShare = (CpuSeconds() - cpu) / wall;
            engine.Close();
        }
        {
            ATransferEngine engine;
            ATransferReport report;
            const double cpu = CpuSeconds();
            const auto began = std::chrono::steady_clock::now();
            const bool ok = RunTransfer(engine, PlanOf(folder, kTrackToTape, TapeStart(), 20), report);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            if (!ok) {
                state.SkipWithError(report.error.c_str());
                break;
            }
            playingShare = (CpuSeconds() - cpu) / wall;
        }
        state.counters["cpu_stopped_percent"] = 100 * stoppedShare;
        state.counters["cpu_playing_percent"] = 100 * playingShare;
        std::printf("CPU at real time: %.2f %% of a core with the streams stopped, %.2f %% playing 8 tracks\n",
            100 * stoppedShare, 100 * playingShare);
    }
    fs::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_RoundTripHeadroom)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CpuAtRealTime)->Iterations(1)->Unit(benchmark::kSecond);

// The card's client libraries keep threads waiting on their own objects until
// the process ends: leave without exit-time destructors.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    std::_Exit(0);
}
