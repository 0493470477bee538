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
// without looking at a clock.
class ACountedFileThread : public AFileThread {
public:
    // Ends the thread before the counter goes, also when a test ended early.
    ~ACountedFileThread() override { Stop(); }
    void DoWork() override
    {
        AFileThread::DoWork();
        wakeUps.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int> wakeUps { 0 };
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

    const auto before = std::chrono::steady_clock::now();
    wave.SetRunningForTest(false);
    thread.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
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
    thread.DoWork();
    for (int p = 0; p < kPairCount; ++p) {
        EXPECT_EQ(wave.OutRing(p)->Count(), kRingBlocks - 1) << "pair " << p;
        EXPECT_EQ(wave.InRing(p)->Count(), kRingBlocks - 1) << "pair " << p;
    }
    EXPECT_EQ(thread.CurrentInterval(), kFileThreadStartInterval) << "fast until the pace is measured";
    // Nothing completes on these devices: however long it takes, a card that
    // has not begun is not taken for a slow one. The pause stands for that
    // time, longer than the pace's measuring window (250 ms); no event marks
    // it, the window is counted on the clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    thread.DoWork();
    EXPECT_EQ(thread.CurrentInterval(), kFileThreadStartInterval) << "no frame moved, no pace measured";
    wave.SetRunningForTest(false);
    thread.DoWork();
    EXPECT_EQ(thread.CurrentInterval(), kFileThreadInterval) << "back to the idle interval";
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
