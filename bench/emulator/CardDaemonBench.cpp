// The card daemon's cost, measured in one run:
//   1. at speed 1 and at speed 32 with all 8 wave devices of card 1
//      streaming through platform/multimedia (clients that keep up: every
//      block is written or added again from its completion callback), the
//      tape playing, without and with the kernel-driver walk (Zeva Connect
//      alone, and with an ASIO host besides): the daemon's CPU time
//      per second of real time, as a share of one core (from the
//      scheduler's count of every daemon thread), and per byte it moves against memcpy of the same
//      bytes (6 per device and 24 read from tape per card sample, and 32 in
//      and 32 out of the kernel-driver buffer while the walk runs), measured
//      in the same run;
//   2. the same load at rising speed factors: the highest speed at which no
//      frame is lost in a 3-second window;
//   3. at speed 1, 44.1 and 48 kHz, the kernel walk on: the real time between
//      two half-crossing notifications as a waiter on the card's futex word
//      sees it, its spread around the half's length and how many intervals
//      exceed the 50 ms after which a driver asks its host for a resync; once
//      with a waiter of normal priority and once with a real-time one (where
//      permitted), which tells the card's own timing from the waiter's
//      wake-up latency on a loaded machine.
// All figures are printed; nothing is asserted.
#include "cardapi/ZevaKolAPI.h"
#include "bench/support/MemcpyCost.h"
#include "emulator/common/CardLink.h"
#include "platform/Multimedia.h"
#include "tests/support/ZevaTestCard.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace zevatest;

namespace {

constexpr uint32_t kBlockFrames = 4096;
constexpr int kBlocksPerDevice = 8;

// CPU time of every thread of process `pid` so far, from the scheduler's own
// nanosecond count (/proc/PID/task/TID/schedstat); the clock-tick figures of
// /proc/PID/stat are too coarse for a share of 1 %.
double CpuSeconds(int pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long onCpu = 0;
        if (stat >> onCpu) total += double(onCpu) * 1e-9;
    }
    return total;
}

struct AStream {
    bool input = false;
    HWAVEOUT out = nullptr;
    HWAVEIN in = nullptr;
    std::vector<std::vector<uint8_t>> data;
    std::vector<WAVEHDR> headers;
    std::atomic<bool> stopping { false };
    std::atomic<uint64_t> blocks { 0 };
};

void CALLBACK OnOut(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
{
    auto* s = reinterpret_cast<AStream*>(instance);
    if (message != MM_WOM_DONE || s->stopping.load()) return;
    s->blocks.fetch_add(1);
    waveOutWrite(device, reinterpret_cast<WAVEHDR*>(param1), sizeof(WAVEHDR));
}

void CALLBACK OnIn(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
{
    auto* s = reinterpret_cast<AStream*>(instance);
    if (message != MM_WIM_DATA || s->stopping.load()) return;
    s->blocks.fetch_add(1);
    waveInAddBuffer(device, reinterpret_cast<WAVEHDR*>(param1), sizeof(WAVEHDR));
}

int Find(bool input, const std::string& name)
{
    const UINT count = input ? waveInGetNumDevs() : waveOutGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        char pname[MAXPNAMELEN] = {};
        if (input) {
            WAVEINCAPSA caps {};
            if (waveInGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
            std::memcpy(pname, caps.szPname, sizeof pname);
        } else {
            WAVEOUTCAPSA caps {};
            if (waveOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
            std::memcpy(pname, caps.szPname, sizeof pname);
        }
        if (name == pname) return int(i);
    }
    return -1;
}

// A card with all 8 wave devices streaming, the tape playing and the kernel walk on.
class ALoadedCard {
public:
    explicit ALoadedCard(double speed, bool walk = true)
    {
        ACardOptions options;
        options.speed = speed;
        options.threaded = true;
        card_ = std::make_unique<ATestCard>(options);
        std::string error;
        if (!card_->Start(&error)) {
            std::fprintf(stderr, "cannot start the card: %s\n", error.c_str());
            return;
        }
        WAVEFORMATEX f { WAVE_FORMAT_PCM, 2, 48000, 48000 * 6, 6, 24, 0 };
        const char* pairs[] = { "1+2", "3+4", "5+6", "7+8" };
        for (int input = 0; input < 2; ++input)
            for (const char* pair : pairs) {
                auto s = std::make_unique<AStream>();
                s->input = input;
                s->data.assign(kBlocksPerDevice, std::vector<uint8_t>(kBlockFrames * 6, 0x11));
                s->headers.resize(kBlocksPerDevice);
                const int id = Find(input, std::string(input ? "ZEVAKOL In (" : "ZEVAKOL Out (") + pair + ") (1)");
                const MMRESULT r = input
                    ? waveInOpen(&s->in, UINT(id), &f, DWORD_PTR(&OnIn), DWORD_PTR(s.get()), CALLBACK_FUNCTION)
                    : waveOutOpen(&s->out, UINT(id), &f, DWORD_PTR(&OnOut), DWORD_PTR(s.get()), CALLBACK_FUNCTION);
                if (id < 0 || r != MMSYSERR_NOERROR) {
                    std::fprintf(stderr, "cannot open %s %s\n", input ? "input" : "output", pair);
                    continue;
                }
                for (int b = 0; b < kBlocksPerDevice; ++b) {
                    s->headers[b]
                        = WAVEHDR { reinterpret_cast<LPSTR>(s->data[b].data()), kBlockFrames * 6, 0, 0, 0, 0 };
                    if (input) {
                        waveInPrepareHeader(s->in, &s->headers[b], sizeof(WAVEHDR));
                        waveInAddBuffer(s->in, &s->headers[b], sizeof(WAVEHDR));
                    } else {
                        waveOutPrepareHeader(s->out, &s->headers[b], sizeof(WAVEHDR));
                        waveOutWrite(s->out, &s->headers[b], sizeof(WAVEHDR));
                    }
                }
                streams_.push_back(std::move(s));
            }
        std::string out;
        card_->Run({ "play" }, &out);
        walk_ = walk;
        if (walk) ZEVAStartInterrupts();
        for (auto& s : streams_)
            if (s->input) waveInStart(s->in);
        // Past the start clock (12,000 samples) and settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(int(500 / speed) + 300));
        ready_ = true;
    }

    ~ALoadedCard()
    {
        if (walk_) ZEVAStopInterrupts();
        for (auto& s : streams_) {
            s->stopping = true;
            if (s->input) {
                waveInReset(s->in);
                for (auto& h : s->headers) waveInUnprepareHeader(s->in, &h, sizeof h);
                waveInClose(s->in);
            } else {
                waveOutReset(s->out);
                for (auto& h : s->headers) waveOutUnprepareHeader(s->out, &h, sizeof h);
                waveOutClose(s->out);
            }
        }
    }

    bool Ready() const { return ready_ && streams_.size() == 8; }
    int Pid() const { return card_->DaemonPid(); }

    uint64_t LostFrames()
    {
        zevacard::ACardLink link;
        std::vector<uint8_t> reply;
        if (link.Request(zevacard::kRequestLost, nullptr, 0, &reply) != zevacard::kStatusOk
            || reply.size() != sizeof(zevacard::ALostReply))
            return ~0ull;
        zevacard::ALostReply lost;
        std::memcpy(&lost, reply.data(), sizeof lost);
        uint64_t total = 0;
        for (uint32_t frames : lost.lost) total += frames;
        return total;
    }

    uint64_t Blocks() const
    {
        uint64_t total = 0;
        for (auto& s : streams_) total += s->blocks.load();
        return total;
    }

private:
    std::unique_ptr<ATestCard> card_;
    std::vector<std::unique_ptr<AStream>> streams_;
    bool ready_ = false;
    bool walk_ = true;
};

// Bytes the daemon moves per card sample: 6 per wave device, 24 read from
// tape, and 32 each way through the kernel-driver buffer while the walk runs.
constexpr double kStreamBytesPerSample = 8 * 6 + 24;
constexpr double kWalkBytesPerSample = 32 + 32;

struct ACpuFigures {
    double speed = 0;
    bool walk = false;
    double share = 0;          // of one core
    double nsPerByte = 0;      // daemon CPU per byte moved
    double memcpyPerByte = 0;  // memcpy per byte, same run
    uint64_t lost = 0;
};
std::vector<ACpuFigures> gCpu;
double gHighestSpeed = 0;

void DaemonCpu(benchmark::State& state)
{
    const double speed = double(state.range(0));
    const bool walk = state.range(1) != 0;
    for (auto _ : state) {
        ALoadedCard card(speed, walk);
        if (!card.Ready()) {
            state.SkipWithError("the card or its devices did not start");
            return;
        }
        const uint64_t lostBefore = card.LostFrames();
        const double cpu0 = CpuSeconds(card.Pid());
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t blocks0 = card.Blocks();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double cpu1 = CpuSeconds(card.Pid());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ACpuFigures f;
        f.speed = speed;
        f.walk = walk;
        f.share = (cpu1 - cpu0) / wall;
        f.nsPerByte = f.share * 1e9 / ((kStreamBytesPerSample + (walk ? kWalkBytesPerSample : 0)) * 48000 * speed);
        f.memcpyPerByte = zevabench::MemcpyNanosecondsPerByte();
        f.lost = card.LostFrames() - lostBefore;
        gCpu.push_back(f);
        state.counters["daemon_cpu_percent_of_one_core"] = f.share * 100;
        state.counters["ns_per_byte"] = f.nsPerByte;
        state.counters["ratio_to_memcpy"] = f.nsPerByte / f.memcpyPerByte;
        state.counters["blocks_per_second"] = double(card.Blocks() - blocks0) / wall;
        state.counters["lost_frames"] = double(f.lost);
    }
}

void HighestSpeedWithoutLoss(benchmark::State& state)
{
    for (auto _ : state) {
        for (double speed : { 8.0, 16.0, 24.0, 32.0, 48.0, 64.0 }) {
            ALoadedCard card(speed);
            if (!card.Ready()) break;
            const uint64_t before = card.LostFrames();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const uint64_t lost = card.LostFrames() - before;
            std::printf("  speed %5.1f: %llu lost frames in 3 s\n", speed, (unsigned long long)lost);
            if (lost != 0) break;
            gHighestSpeed = speed;
        }
        state.counters["highest_speed_without_loss"] = gHighestSpeed;
    }
}

double MonotonicMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

struct ANotifyFigures {
    uint32_t rate = 0;
    bool realTime = false;
    size_t intervals = 0;
    double minMs = 0, meanMs = 0, maxMs = 0, halfMs = 0;
    size_t over50 = 0;
};
std::vector<ANotifyFigures> gNotify;

// Intervals between half-crossing notifications over `seconds` of real time,
// as a thread waiting on the futex word sees them.
void NotificationTiming(benchmark::State& state)
{
    const uint32_t rate = uint32_t(state.range(0));
    const bool wantRealTime = state.range(1) != 0;
    constexpr int kSeconds = 10;
    for (auto _ : state) {
        ACardOptions options;
        options.rate = int(rate);
        ATestCard card(options);
        std::string error;
        if (!card.Start(&error)) {
            state.SkipWithError(("cannot start the card: " + error).c_str());
            return;
        }
        zevacard::ACardLink link;
        const zevacard::ACardSharedHeader* shared = link.Shared();
        if (!shared) {
            state.SkipWithError("no shared state from the card");
            return;
        }
        ZEVAStartInterrupts();
        bool realTime = false;
        std::vector<double> stamps;
        stamps.reserve(size_t(kSeconds * rate / 2048 + 16));
        // The waiter is a thread of its own, so the benchmark's thread keeps its scheduling.
        std::thread waiter([&] {
            if (wantRealTime) {
                sched_param param {};
                param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 10;
                realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
            }
            uint32_t seen = shared->halfCrossings.load(std::memory_order_acquire);
            const double end = MonotonicMs() + kSeconds * 1e3;
            while (MonotonicMs() < end) {
                const timespec timeout { 0, 200'000'000 };
                syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&shared->halfCrossings), FUTEX_WAIT, seen,
                    &timeout, nullptr, 0);
                const uint32_t now = shared->halfCrossings.load(std::memory_order_acquire);
                if (now != seen) {
                    stamps.push_back(MonotonicMs());
                    seen = now;
                }
            }
        });
        waiter.join();
        ZEVAStopInterrupts();
        if (wantRealTime && !realTime) {
            state.SkipWithError("real-time scheduling is not permitted here");
            return;
        }
        ANotifyFigures f;
        f.rate = rate;
        f.realTime = realTime;
        f.halfMs = 2048.0 * 1e3 / rate;
        // The first interval may start mid-half: leave it out.
        if (stamps.size() >= 3) {
            f.minMs = 1e9;
            double sum = 0;
            for (size_t i = 2; i < stamps.size(); ++i) {
                const double d = stamps[i] - stamps[i - 1];
                f.minMs = std::min(f.minMs, d);
                f.maxMs = std::max(f.maxMs, d);
                sum += d;
                if (d > 50.0) ++f.over50;
            }
            f.intervals = stamps.size() - 2;
            f.meanMs = sum / double(f.intervals);
        }
        gNotify.push_back(f);
        state.counters["intervals"] = double(f.intervals);
        state.counters["min_ms"] = f.minMs;
        state.counters["mean_ms"] = f.meanMs;
        state.counters["max_ms"] = f.maxMs;
        state.counters["over_50_ms"] = double(f.over50);
    }
}

}  // namespace

BENCHMARK(NotificationTiming)
    ->ArgNames({ "rate", "realtime_waiter" })
    ->Args({ 44100, 0 })
    ->Args({ 48000, 0 })
    ->Args({ 44100, 1 })
    ->Args({ 48000, 1 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(DaemonCpu)
    ->ArgNames({ "speed", "walk" })
    ->Args({ 1, 0 })
    ->Args({ 1, 1 })
    ->Args({ 32, 0 })
    ->Args({ 32, 1 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(HighestSpeedWithoutLoss)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const ACpuFigures& f : gCpu)
        std::printf("\nCard daemon at speed %.0f, 8 wave devices streaming, tape playing, kernel walk %s: %.2f%% of "
                    "one core (goal: %s), %.3f ns per byte moved, memcpy %.4f ns per byte: %.1fx memcpy (goal: 20x or "
                    "less), %llu frames lost",
            f.speed, f.walk ? "on" : "off", f.share * 100, f.speed > 1 ? "15% or less at 32x" : "1% or less",
            f.nsPerByte, f.memcpyPerByte, f.nsPerByte / f.memcpyPerByte, static_cast<unsigned long long>(f.lost));
    std::printf("\n");
    std::printf(
        "Highest speed with clients that keep up and no lost frame: %.0fx (goal: 16x or more)\n", gHighestSpeed);
    for (const ANotifyFigures& f : gNotify)
        std::printf("Half-crossing notifications at %u Hz, %s waiter: %zu intervals, min %.2f / mean %.2f / "
                    "max %.2f ms (half %.2f ms, max %+.2f ms off), %zu over 50 ms (goal: none)\n",
            f.rate, f.realTime ? "real-time" : "normal", f.intervals, f.minMs, f.meanMs, f.maxMs, f.halfMs,
            f.maxMs - f.halfMs, f.over50);
    return 0;
}
