// Costs of the platform calls on the suite's hot paths, each next to a
// baseline measured in the same run:
//   - an event set/wait round trip between two threads (the worker threads'
//     wake-ups) against the same round trip on std::condition_variable;
//   - an APC round trip into an alertable wait (the kernel driver's
//     notifications) against the event round trip;
//   - MulDiv (sample position arithmetic) against a plain 64-bit a*b/c;
//   - timeGetTime against clock_gettime itself;
//   - saving the program's 52 preferences (each write is an atomic,
//     fsynced replacement of the hive file), against reading them back.
#include "platform/Event.h"
#include "platform/MulDiv.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "platform/Time.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each iteration hands control to the echo thread through ping and gets it back through pong. Both
// events are auto-reset, so one SetEvent releases one wait and is used up by it, leaving nothing
// to clear between iterations.
void BM_EventRoundTrip(benchmark::State& state)
{
    HANDLE ping = CreateEvent(false, false);
    HANDLE pong = CreateEvent(false, false);
    std::atomic<bool> stop { false };
    std::thread echo([&] {
        while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !stop.load()) SetEvent(pong);
    });
    for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    // The flag must be set before the final ping. In the other order echo could wake, still see
    // false, answer on pong and wait for a ping that never comes, so join would hang.
    stop = true;
    SetEvent(ping);
    echo.join();
    CloseHandle(ping);
    CloseHandle(pong);
}
// Half of each round trip runs on the echo thread, so wall time is measured; the benchmark
// thread's CPU time would miss that half and the waiting.
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

void BM_StdConditionRoundTrip(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable changed;
    int turn = 0;  // 0 idle, 1 ping, 2 pong
    bool stop = false;
    std::thread echo([&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // The predicate is checked before sleeping, so a turn set before this thread first
            // gets here is not lost.
            changed.wait(guard, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 2;
            changed.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> guard(lock);
        turn = 1;
        changed.notify_all();
        // Waiting releases the mutex, which is what lets echo take it and move turn from 1 to 2.
        changed.wait(guard, [&] { return turn == 2; });
        turn = 0;
    }
    {
        // The lock keeps stop from changing between echo's predicate check and its sleep, where
        // the notification would be lost. The scope ends before join because echo needs the mutex
        // to wake and return.
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
        changed.notify_all();
    }
    echo.join();
}
BENCHMARK(BM_StdConditionRoundTrip)->UseRealTime();

std::atomic<uint64_t> gApcRuns { 0 };
void CountApc(uintptr_t)
{
    gApcRuns.fetch_add(1, std::memory_order_relaxed);
}

void BM_ApcRoundTrip(benchmark::State& state)
{
    HANDLE answered = CreateEvent(false, false);
    // Nothing sets this event, so only an APC can end the waiter's infinite wait.
    HANDLE never = CreateEvent(true, false);
    std::atomic<HANDLE> target { nullptr };
    std::atomic<bool> stop { false };
    std::thread waiter([&] {
        // The waiter publishes its own handle so that the benchmark thread can queue APCs to it;
        // that thread closes the handle after the join.
        target = GetCurrentThreadHandle();
        while (!stop.load()) {
            if (WaitForSingleObjectEx(never, INFINITE, true) == WAIT_IO_COMPLETION) SetEvent(answered);
        }
    });
    while (target.load() == nullptr) std::this_thread::yield();
    for (auto _ : state) {
        // An APC queued before the waiter is back in its alertable wait stays pending and is
        // delivered there, so quick iterations lose no wake-up.
        QueueUserAPC(&CountApc, target.load(), 0);
        WaitForSingleObject(answered, INFINITE);
    }
    // Set before the last APC, whose only job is to end the wait so that the loop condition is
    // tested again.
    stop = true;
    QueueUserAPC(&CountApc, target.load(), 0);
    waiter.join();
    CloseHandle(target.load());
    CloseHandle(answered);
    CloseHandle(never);
}
BENCHMARK(BM_ApcRoundTrip)->UseRealTime();

// The fixed seed gives both multiply-divide benchmarks the same operands. Values lie in
// -2^30..2^30-1; the first x is 87628868, which yields 43814434 - 1073741824 = -1029927390.
std::vector<int32_t> Operands()
{
    std::vector<int32_t> v(1024);
    uint32_t x = 12345;
    for (auto& e : v) {
        x = x * 1664525u + 1013904223u;
        e = static_cast<int32_t>(x >> 1) - (1 << 30);
    }
    return v;
}

void BM_MulDiv(benchmark::State& state)
{
    const auto v = Operands();
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index over the 1024 operands, and | 1 keeps the divisor from being
        // zero: 0 becomes 1, -2 becomes -1.
        benchmark::DoNotOptimize(MulDiv(v[i & 1023], 48000, v[(i + 7) & 1023] | 1));
        ++i;
    }
}
BENCHMARK(BM_MulDiv);

void BM_PlainMulDivBaseline(benchmark::State& state)
{
    const auto v = Operands();
    size_t i = 0;
    for (auto _ : state) {
        // Widening comes before the multiplication because 2^30 * 48000 does not fit in 32 bits.
        // The division truncates toward zero, and the cast keeps only the low 32 bits of a larger
        // quotient.
        benchmark::DoNotOptimize(static_cast<int32_t>(int64_t { v[i & 1023] } * 48000 / (v[(i + 7) & 1023] | 1)));
        ++i;
    }
}
BENCHMARK(BM_PlainMulDivBaseline);

void BM_TimeGetTime(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(timeGetTime());
}
BENCHMARK(BM_TimeGetTime);

void BM_ClockGettimeBaseline(benchmark::State& state)
{
    timespec now {};
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_ClockGettimeBaseline);

// A registry in a temporary folder for the profile figures.
struct ATempProfile {
    ATempProfile()
    {
        char pattern[] = "/tmp/zeva-bench-registry-XXXXXX";
        // mkdtemp rewrites the X characters in place, so pattern has to be a writable array. If it
        // fails, a fixed path is used instead.
        dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp/zeva-bench-registry";
        RegistrySetRoot(dir.c_str());
        ProfileSetRegistryKey("Orvune", "Zeva Connect");
    }
    ~ATempProfile()
    {
        // The key and root are reset before the folder they refer to is deleted. The error_code
        // overload keeps a failed removal from throwing out of the destructor.
        ProfileSetRegistryKey(nullptr, nullptr);
        RegistrySetRoot(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

// Makes 8 * 2 track writes, 2 times, 16 * 2 locate point writes and 2 integers: 52 in all, the
// count the load benchmark matches.
void SavePreferences(int round)
{
    char entry[64];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(entry, sizeof entry, "Track Filename%d", i);
        WriteProfileString("User Preferences", entry, "Track");
        std::snprintf(entry, sizeof entry, "Track Status%d", i);
        WriteProfileInt("User Preferences", entry, round);
    }
    WriteProfileString("User Preferences", "Start Time", "--:--:--.--");
    WriteProfileString("User Preferences", "End Time", "--:--:--.--");
    for (int p = 0; p < 16; ++p) {
        std::snprintf(entry, sizeof entry, "Locate Point Name%d", p);
        WriteProfileString("User Preferences", entry, "Point");
        std::snprintf(entry, sizeof entry, "Locate Point Time%d", p);
        WriteProfileString("User Preferences", entry, "00:00:00.00");
    }
    WriteProfileInt("User Preferences", "Auto Transfer", round);
    WriteProfileInt("User Preferences", "Rehearse", round);
}

void BM_ProfileSave52(benchmark::State& state)
{
    ATempProfile profile;
    int round = 0;
    for (auto _ : state) SavePreferences(++round);  // a changed value every time: 52 real writes
}
BENCHMARK(BM_ProfileSave52)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProfileLoad52(benchmark::State& state)
{
    ATempProfile profile;
    SavePreferences(1);
    char entry[64];
    for (auto _ : state) {
        // Reads 52 times over 16 names, so points 0 to 3 are read four times and the others three.
        for (int i = 0; i < 52; ++i) {
            std::snprintf(entry, sizeof entry, "Locate Point Name%d", i % 16);
            benchmark::DoNotOptimize(GetProfileString("User Preferences", entry, "Point"));
        }
    }
}
BENCHMARK(BM_ProfileLoad52)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then each figure as a ratio to its baseline.
class ARatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration) nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatios()
    {
        // UseRealTime adds "/real_time" to a benchmark's reported name, so these keys must follow
        // the registrations; a key that does not match drops its ratio silently.
        const std::pair<const char*, const char*> pairs[] = {
            { "BM_EventRoundTrip/real_time", "BM_StdConditionRoundTrip/real_time" },
            { "BM_ApcRoundTrip/real_time", "BM_EventRoundTrip/real_time" },
            { "BM_MulDiv", "BM_PlainMulDivBaseline" },
            { "BM_TimeGetTime", "BM_ClockGettimeBaseline" },
            { "BM_ProfileSave52/real_time", "BM_ProfileLoad52/real_time" },
        };
        std::printf("\nratios (this run):\n");
        for (const auto& [figure, baseline] : pairs) {
            // A filtered run may lack either side. Checking first also keeps operator[] from
            // inserting a zero and dividing by it.
            if (nanoseconds.count(figure) == 0 || nanoseconds.count(baseline) == 0) continue;
            std::printf("  %-32s %8.2f x %s\n", figure, nanoseconds[figure] / nanoseconds[baseline], baseline);
        }
    }
    // Times are in the unit each benchmark was registered with, so the two profile entries hold
    // milliseconds. Ratios hold because both sides of a pair share a unit. A repeated name keeps
    // its last run.
    std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ARatioReporter reporter;
    // The reporter's map is filled during this call, so the ratios can be printed only after it
    // returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
