// The card daemon's cost, measured in one run:
//   1. at speed 1 with all 8 wave devices of card 1 streaming through
//      platform/multimedia (clients that keep up: every block is written or
//      added again from its completion callback), the tape playing and the
//      kernel-driver walk running: the daemon's CPU time per second of real
//      time, as a share of one core (from /proc/<pid>/stat);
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

double CpuSeconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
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
    explicit ALoadedCard(double speed)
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
        ZEVAStartInterrupts();
        for (auto& s : streams_)
            if (s->input) waveInStart(s->in);
        // Past the start clock (12,000 samples) and settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(int(500 / speed) + 300));
        ready_ = true;
    }

    ~ALoadedCard()
    {
        ZEVAStopInterrupts();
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
};

double gCpuShare = -1;
double gHighestSpeed = 0;

void DaemonCpuAtSpeed1(benchmark::State& state)
{
    for (auto _ : state) {
        ALoadedCard card(1.0);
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
        gCpuShare = (cpu1 - cpu0) / wall;
        state.counters["daemon_cpu_percent_of_one_core"] = gCpuShare * 100;
        state.counters["blocks_per_second"] = double(card.Blocks() - blocks0) / wall;
        state.counters["lost_frames"] = double(card.LostFrames() - lostBefore);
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
BENCHMARK(DaemonCpuAtSpeed1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(HighestSpeedWithoutLoss)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nCard daemon at speed 1, 8 wave devices streaming, tape playing, kernel walk on: %.2f%% of one core "
                "(goal: under 5%%)\n",
        gCpuShare * 100);
    std::printf(
        "Highest speed with clients that keep up and no lost frame: %.0fx (goal: 16x or more)\n", gHighestSpeed);
    for (const ANotifyFigures& f : gNotify)
        std::printf("Half-crossing notifications at %u Hz, %s waiter: %zu intervals, min %.2f / mean %.2f / "
                    "max %.2f ms (half %.2f ms, max %+.2f ms off), %zu over 50 ms (goal: none)\n",
            f.rate, f.realTime ? "real-time" : "normal", f.intervals, f.minMs, f.meanMs, f.maxMs, f.halfMs,
            f.maxMs - f.halfMs, f.over50);
    return 0;
}
