// The file thread: no pump while the devices do not run, pumps while they do
// at a pace that follows the card's speed, catching up in one step, and a
// prompt stop.

#include "connect/engine/WaveDevices.h"
#include "tests/support/FakeStreamCalls.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using zevatest::WaitUntil;

// A file thread that counts its wake-ups, so a test sees it has woken
// without looking at a clock, and that measures its pace on the test's
// clock once the test sets one.
class ACountedFileThread : public AFileThread {
public:
    // Ends the thread before the counter goes, also when a test ended early.
    ~ACountedFileThread() override { Stop(); }
    void DoWork() override
    {
        AFileThread::DoWork();
        wakeUps.fetch_add(1, std::memory_order_relaxed);
    }
    // From now on the thread's clock stands at `ms` (moved on by the test).
    void SetClock(int64_t ms) { clockMs.store(ms, std::memory_order_relaxed); }
    std::atomic<int> wakeUps { 0 };

protected:
    AClock::time_point Now() const override
    {
        const int64_t ms = clockMs.load(std::memory_order_relaxed);
        return ms < 0 ? AClock::now() : AClock::time_point(std::chrono::milliseconds(ms));
    }

private:
    std::atomic<int64_t> clockMs { -1 };
};

// The file thread of devices whose blocks stay queued (nothing completes).
class FileThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        zevatest::AFakeStreamCalls::Clear();
        wave.SetStreamCalls(zevatest::AFakeStreamCalls::Calls());
        ASSERT_EQ(wave.AllocateBuffers(), 0);
        thread.SetContext(&wave);
    }
    ATransferSettings settings;
    AWaveDevices wave { settings };
    ACountedFileThread thread;
};

TEST_F(FileThread, PumpsOnlyWhileTheDevicesRun)
{
    ASSERT_NE(thread.Start(0, nullptr, kFileThreadInterval), nullptr);

    ASSERT_TRUE(WaitUntil([&] { return thread.wakeUps.load() >= 3; })) << "the idle file thread did not wake";
    EXPECT_EQ(thread.PumpSteps(), 0u) << "the thread woke and went back to sleep";
    EXPECT_EQ(wave.OutRing(0)->WriteIndex(), 0);

    wave.SetRunningForTest(true);
    ASSERT_TRUE(WaitUntil([&] { return wave.OutRing(3)->IsFull(); }, std::chrono::seconds(10)))
        << "the file thread did not fill the output rings";
    for (int p = 0; p < kPairCount; ++p) EXPECT_EQ(wave.OutRing(p)->Count(), kRingBlocks - 1);

    // Stop wakes the thread rather than waiting out its interval (40 ms at
    // most); the 5 s bound is only a did-not-hang limit, over a hundred times
    // that, so a loaded machine cannot fail it.
    const auto before = std::chrono::steady_clock::now();
    wave.SetRunningForTest(false);
    thread.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << "Stop did not end the thread";
    EXPECT_EQ(thread.running.load(), 0u);
    EXPECT_EQ(thread.threadHandle.load(), nullptr);

    // It starts again and runs steps as before.
    const uint64_t steps = thread.PumpSteps();
    wave.SetRunningForTest(true);
    ASSERT_NE(thread.Start(0, nullptr, kFileThreadInterval), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return thread.PumpSteps() > steps; }, std::chrono::seconds(10)))
        << "the restarted file thread ran no step";
    wave.SetRunningForTest(false);
    thread.Stop();
}

TEST_F(FileThread, OneStepRefillsEveryRingItFindsEmpty)
{
    // After a late wake-up every ring is caught up in one step, not one
    // block per pair and step.
    wave.SetRunningForTest(true);
    thread.SetClock(1000);
    thread.DoWork();
    for (int p = 0; p < kPairCount; ++p) {
        EXPECT_EQ(wave.OutRing(p)->Count(), kRingBlocks - 1) << "pair " << p;
        EXPECT_EQ(wave.InRing(p)->Count(), kRingBlocks - 1) << "pair " << p;
    }
    EXPECT_EQ(thread.CurrentInterval(), kFileThreadStartInterval) << "fast until the pace is measured";
    // Nothing completes on these devices: however long it takes, a card that
    // has not begun is not taken for a slow one, also well past the pace's
    // measuring window (250 ms) and far past it.
    for (const int64_t later : { 1300, 61000 }) {
        thread.SetClock(later);
        thread.DoWork();
        EXPECT_EQ(thread.CurrentInterval(), kFileThreadStartInterval) << "no frame moved, no pace measured";
    }
    wave.SetRunningForTest(false);
    thread.DoWork();
    EXPECT_EQ(thread.CurrentInterval(), kFileThreadInterval) << "back to the idle interval";
}

TEST_F(FileThread, ThePaceFollowsTheFramesTheDevicesTakeOnItsClock)
{
    // The devices take every block the rings hold between two steps 25 ms
    // apart on the thread's clock: five blocks per pair each time, 25 times
    // real time. The pace is set once the measuring window (250 ms) is full.
    auto deviceTakesAll = [&] {
        for (int p = 0; p < kPairCount; ++p) {
            ABlockRing* ring = wave.OutRing(p);
            while (ring->Count() > 0) {
                auto* h = reinterpret_cast<WAVEHDR*>(ring->Block(ring->DoneIndex()));
                h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
                ring->AdvanceDone(1);
            }
        }
    };
    wave.SetRunningForTest(true);
    int64_t now = 1000;
    thread.SetClock(now);
    thread.DoWork();
    for (int step = 1; step <= 10; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        deviceTakesAll();
        thread.SetClock(now += 25);
        thread.DoWork();
        ASSERT_EQ(wave.OutRing(0)->Count(), kRingBlocks - 1) << "the step did not refill the ring";
        if (step < 10) {
            EXPECT_EQ(thread.CurrentInterval(), kFileThreadStartInterval) << "measured before the window was full";
        }
        // The spools' first estimate comes once 50 ms have passed, long
        // before the window is full.
        if (step == 1) {
            EXPECT_EQ(thread.FramesPerSecond(), 0) << "estimated before 50 ms";
        }
        if (step == 2) {
            EXPECT_EQ(thread.FramesPerSecond(), int64_t(2.0 * (kRingBlocks - 1) * kBlockFrames / 0.050));
        }
    }
    const double framesPerSecond = 10.0 * (kRingBlocks - 1) * kBlockFrames / 0.250;
    EXPECT_EQ(thread.CurrentInterval(), AFileThread::IntervalFor(framesPerSecond));
    EXPECT_EQ(thread.FramesPerSecond(), int64_t(framesPerSecond)) << "the window's pace, the same";
    EXPECT_LT(thread.CurrentInterval(), kFileThreadInterval) << "a card 25 times real time kept the idle pace";
    wave.SetRunningForTest(false);
    thread.DoWork();
}

TEST(FileThreadPace, WakesSeveralTimesWithinTheRingsRealDuration)
{
    // A ring lasts (kRingBlocks - 1) blocks of card time, divided by the
    // card's speed in real time.
    for (double speed : { 0.5, 1.0, 4.0, 16.0, 24.0, 32.0, 48.0, 64.0 }) {
        const double framesPerSecond = 48000 * speed;
        const double ringMs = 1000.0 * (kRingBlocks - 1) * kBlockFrames / framesPerSecond;
        const int32_t interval = AFileThread::IntervalFor(framesPerSecond);
        EXPECT_LE(interval, kFileThreadInterval) << speed;
        EXPECT_GE(interval, kFileThreadShortestInterval) << speed;
        EXPECT_LE(4 * interval, ringMs) << "speed " << speed;
    }
    EXPECT_EQ(AFileThread::IntervalFor(48000), kFileThreadInterval) << "real time keeps the idle pace";
    EXPECT_EQ(AFileThread::IntervalFor(0), kFileThreadInterval) << "no frames moving";
}

}  // namespace
