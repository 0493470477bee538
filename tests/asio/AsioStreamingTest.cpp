// One buffer switch at a time, driven by hand on a recording stand-in of the
// card: the half choice, the copies with the output slot skew, the time-info
// switch and its time code, the resync request and the trace lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asio/AsioDriver.h"
#include "asio/AsioStreaming.h"
#include "platform/DebugOutput.h"
#include "tests/asio/FakeCard.h"
#include "tests/support/WaitUntil.h"

namespace {

struct AHost {
    static inline std::atomic<int> switches { 0 };
    static inline std::atomic<int> timeSwitches { 0 };
    static inline std::atomic<int> resyncs { 0 };
    static inline std::atomic<int32_t> lastIndex { -1 };
    static inline std::atomic<ASIOBool> lastDirect { -1 };
    static inline ASIOTime lastTime {};
    // While set, the host's switch waits until `release` (bounded).
    static inline std::atomic<bool> hold { false };
    static inline std::atomic<bool> inside { false };
    static inline std::atomic<bool> release { false };
    static void Reset()
    {
        switches = 0;
        timeSwitches = 0;
        resyncs = 0;
        lastIndex = -1;
        lastDirect = -1;
        lastTime = ASIOTime {};
        hold = false;
        inside = false;
        release = false;
    }
    static void Hold()
    {
        if (!hold.load()) return;
        inside = true;
        zevatest::WaitUntil([] { return release.load(); });
    }
    static void BufferSwitch(int32_t index, ASIOBool direct)
    {
        lastIndex = index;
        lastDirect = direct;
        ++switches;
        Hold();
    }
    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, int32_t index, ASIOBool direct)
    {
        lastIndex = index;
        lastDirect = direct;
        lastTime = *time;
        ++timeSwitches;
        return time;
    }
    static inline std::atomic<int> timeInfo { 0 };
    static int32_t Message(int32_t selector, int32_t value, void* message, double* opt)
    {
        if (selector == kAsioSupportsTimeInfo) return timeInfo.load();
        if (selector == kAsioResyncRequest && value == 0 && message == nullptr && opt == nullptr) ++resyncs;
        return 0;
    }
};

ASIOCallbacks gHost { &AHost::BufferSwitch, nullptr, &AHost::Message, &AHost::BufferSwitchTimeInfo };

constexpr int32_t kHalfSamples = kBlockFrames * kCardSlots;

class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AFakeCard::Reset();
        AHost::Reset();
        AHost::timeInfo = 0;
        ResetStreamingState();
        scope = std::make_unique<AAsioCardScope>(AFakeCard::Table());
        HRESULT result = S_OK;
        driver = new AAsioDriver(nullptr, &result);
        void* object = nullptr;
        ASSERT_EQ(driver->NonDelegatingUnknown()->QueryInterface(kDriverClassId, &object), S_OK);
        asio = static_cast<IASIO*>(object);
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        card.assign(2 * kHalfSamples, 0);
        AAsioStreaming::UseCardBuffer(driver, card.data());
    }
    void TearDown() override
    {
        if (asio != nullptr) asio->Release();
        scope.reset();
        // Trace lines reach the sink from the debug output's own thread:
        // every one of this test's first, then the sink goes.
        EXPECT_TRUE(FlushDebugOutputQueue(10000)) << "trace lines were not handed on";
        SetDebugOutputSink({});
    }
    // Buffers for the given (isInput, channel) pairs, then start.
    void CreateAndStart(const std::vector<std::pair<bool, int32_t>>& list)
    {
        infos.clear();
        for (const auto& [input, channel] : list)
            infos.push_back({ input ? ASIOTrue : ASIOFalse, channel, { nullptr, nullptr } });
        ASSERT_EQ(asio->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), kBlockFrames, &gHost), ASE_OK);
        ASSERT_EQ(asio->start(), ASE_OK);
    }
    // Frames handed to the host since start, as the host reads them.
    uint32_t Position()
    {
        ASIOSamples position {};
        ASIOTimeStamp stamp {};
        EXPECT_EQ(asio->getSamplePosition(&position, &stamp), ASE_OK);
        EXPECT_EQ(position.hi, 0u);
        return position.lo;
    }
    int32_t* Host(size_t info, int32_t index) { return static_cast<int32_t*>(infos[info].buffers[index]); }
    int32_t& Card(int32_t half, int32_t frame, int32_t slot)
    {
        return card[static_cast<size_t>(half * kHalfSamples + frame * kCardSlots + slot)];
    }
    // One notification with the card at byte position r, `ms` after the last.
    void Notify(int32_t r, uint32_t ms = 43)
    {
        AFakeCard::now = AFakeCard::now.load() + ms;
        AFakeCard::recentBuffer = r;
        AAsioStreaming::OnKernelNotification(driver);
    }

    std::unique_ptr<AAsioCardScope> scope;
    AAsioDriver* driver = nullptr;
    IASIO* asio = nullptr;
    std::vector<int32_t> card;
    std::vector<ASIOBufferInfo> infos;
};

TEST_F(StreamingTest, HalvesAlternateAndNoneIsHandedOutWhileTheCardIsStillInIt)
{
    CreateAndStart({ { true, 0 } });
    for (int f = 0; f < kBlockFrames; ++f) {
        Card(0, f, 0) = 100 + f;
        Card(1, f, 0) = 200 + f;
    }
    Notify(0x0FFFF);  // still in the first half: nothing ready
    EXPECT_EQ(AHost::switches.load(), 0);
    EXPECT_EQ(gHalfToggle, 0);
    EXPECT_EQ(AFakeCard::sleeps.load(), 1) << "no half: the switch sleeps 1 ms";

    Notify(0x10000);  // the card moved on: the first half is ready
    EXPECT_EQ(AHost::switches.load(), 1);
    EXPECT_EQ(gHalfToggle, 1);
    EXPECT_EQ(AHost::lastIndex.load(), 0);
    EXPECT_EQ(AHost::lastDirect.load(), ASIOFalse);
    EXPECT_EQ(Host(0, 0)[0], 100);
    EXPECT_EQ(Host(0, 0)[2047], 100 + 2047);

    Notify(0x1FFFF);  // still in the second half
    EXPECT_EQ(AHost::switches.load(), 1);

    Notify(0x00020);  // back in the first: the second half is ready
    EXPECT_EQ(AHost::switches.load(), 2);
    EXPECT_EQ(gHalfToggle, 0);
    EXPECT_EQ(AHost::lastIndex.load(), 1);
    EXPECT_EQ(Host(0, 1)[0], 200) << "the second switch fills the host's second half";
    EXPECT_EQ(Position(), 2u * kBlockFrames);
}

TEST_F(StreamingTest, OutputsReachTheCardSixSlotsLate)
{
    CreateAndStart({ { false, 0 }, { false, 2 }, { false, 7 } });
    // Host half 0: channel c's sample at frame f is c * 10000 + f + 1.
    const int32_t channels[] = { 0, 2, 7 };
    for (size_t n = 0; n < 3; ++n)
        for (int f = 0; f < kBlockFrames; ++f) Host(n, 0)[f] = channels[n] * 10000 + f + 1;
    for (int f = 0; f < kBlockFrames; ++f) Host(0, 1)[f] = Host(1, 1)[f] = Host(2, 1)[f] = -1;

    Notify(0x10000);
    EXPECT_EQ(Card(0, 5, 6), 5 + 1) << "channel 0, frame 5 -> slot 6 of frame 5";
    EXPECT_EQ(Card(0, 6, 0), 20000 + 5 + 1) << "channel 2, frame 5 -> slot 0 of frame 6";
    EXPECT_EQ(Card(0, 2047, 5), 70000 + 2046 + 1);
    // The first block after start: channels 2-7 have nothing carried yet.
    for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(Card(0, 0, slot), 0) << slot;
    // Slots of channels without a buffer (1 -> 7, 3-6 -> 1-4) stay silent.
    for (int f = 0; f < kBlockFrames; ++f) {
        for (int slot : { 7, 1, 2, 3, 4 }) ASSERT_EQ(Card(0, f, slot), 0) << f << " " << slot;
    }
    Notify(0x00000);
    EXPECT_EQ(Card(1, 0, 5), 70000 + 2047 + 1) << "channel 7, frame 2047 -> slot 5 of the next block's frame 0";
    EXPECT_EQ(Card(1, 0, 0), 20000 + 2047 + 1);
    EXPECT_EQ(Card(1, 0, 6), -1) << "the second block is the host's second half";
}

TEST_F(StreamingTest, StartAgainCarriesNothingFromTheEarlierRun)
{
    CreateAndStart({ { false, 4 } });
    for (int f = 0; f < 2 * kBlockFrames; ++f) Host(0, 0)[f] = 5;
    Notify(0x10000);
    Notify(0x00000);
    ASSERT_EQ(Card(1, 0, 2), 5) << "a running stream carries the last sample of channel 4 into the next block";
    Card(1, 0, 2) = -1;
    Notify(0x10000);
    asio->stop();
    asio->start();
    Notify(0x00000);
    EXPECT_EQ(AHost::lastIndex.load(), 0) << "start returns to the first host half";
    EXPECT_EQ(Card(1, 0, 2), 0) << "channel 4 carried a sample across stop/start";
    EXPECT_EQ(Card(1, 1, 2), 5);
}

TEST_F(StreamingTest, OnlyChannelsZeroAndOneLeaveSlotsZeroToFiveSilent)
{
    CreateAndStart({ { false, 1 }, { false, 0 } });
    for (int32_t& sample : card) sample = 0x7777;  // whatever the card left there
    for (int f = 0; f < kBlockFrames; ++f) {
        Host(0, 0)[f] = 1;
        Host(1, 0)[f] = 2;
    }
    Notify(0x10000);
    for (int f = 0; f < kBlockFrames; ++f) {
        for (int slot = 0; slot < 6; ++slot) ASSERT_EQ(Card(0, f, slot), 0) << f << " " << slot;
        ASSERT_EQ(Card(0, f, 6), 2);
        ASSERT_EQ(Card(0, f, 7), 1);
    }
    EXPECT_EQ(Card(1, 0, 0), 0x7777) << "the other half is not touched";
}

TEST_F(StreamingTest, InputBuffersTakeTheirCardChannelWhateverTheirPlaceInTheList)
{
    CreateAndStart({ { true, 5 }, { false, 0 }, { true, 0 }, { true, 5 } });
    for (int f = 0; f < kBlockFrames; ++f)
        for (int s = 0; s < kCardSlots; ++s) Card(0, f, s) = s * 100000 + f;
    Notify(0x10000);
    for (int f = 0; f < kBlockFrames; ++f) {
        ASSERT_EQ(Host(0, 0)[f], 500000 + f);
        ASSERT_EQ(Host(2, 0)[f], f);
        ASSERT_EQ(Host(3, 0)[f], 500000 + f);
    }
    // The driver only reads the host's output buffers.
    for (int f = 0; f < 2 * kBlockFrames; ++f) ASSERT_EQ(Host(1, 0)[f], 0);
}

TEST_F(StreamingTest, NothingHappensWhileStopped)
{
    CreateAndStart({ { true, 0 }, { false, 0 } });
    asio->stop();
    Card(0, 0, 0) = 42;
    Host(1, 0)[0] = 9;
    Notify(0x10000);
    EXPECT_EQ(AHost::switches.load(), 0);
    EXPECT_EQ(gHalfToggle, 0);
    EXPECT_EQ(Host(0, 0)[0], 0);
    EXPECT_EQ(Card(0, 0, 6), 0);
    EXPECT_EQ(Position(), 0u);
    // Nor without callbacks.
    ASSERT_EQ(asio->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), kBlockFrames, nullptr), ASE_OK);
    asio->start();
    Notify(0x10000);
    EXPECT_EQ(AHost::switches.load(), 0);
    EXPECT_EQ(gHalfToggle, 0);
}

// The card's clock at its half crossings tells whether a half went by
// unread; how late the notifications come on the wall clock does not.
TEST_F(StreamingTest, AHalfThatWentByUnreadAsksTheHostToResynchronise)
{
    CreateAndStart({ { true, 0 } });
    for (const double rate : { 48000.0, 44100.0 }) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(asio->setSampleRate(rate), ASE_OK);
        const int before = AHost::resyncs.load();
        const double blockMs = kBlockFrames * 1000.0 / rate;
        double crossing = 70000.3;  // card ms
        // Between switches the card works in the half the driver hands out
        // next. One notification `wall` ms after the last, with the card
        // `halves` crossings further on:
        int32_t inHalf = gHalfToggle;
        auto next = [&](uint32_t wall, int halves) {
            crossing += halves * blockMs;
            AFakeCard::recentTime = static_cast<uint32_t>(crossing);
            inHalf = (inHalf + halves) % 2;
            Notify(inHalf == 0 ? 0 : 0x10000, wall);
        };
        const int switches = AHost::switches.load();
        next(0, 1);
        next(43, 1);
        next(95, 1);  // late, but before the card came back to the half
        next(2, 1);   // and the one queued behind it
        EXPECT_EQ(AHost::resyncs.load(), before) << "a late switch that lost nothing";
        EXPECT_EQ(AHost::switches.load(), switches + 4);
        // Two crossings before the service thread ran: the card is back in
        // the half it should have handed out, then hands out the next one.
        next(100, 2);
        EXPECT_EQ(AHost::switches.load(), switches + 4) << "the card is in the half it would hand out";
        next(43, 1);
        EXPECT_EQ(AHost::resyncs.load(), before + 1);
        EXPECT_EQ(AHost::switches.load(), switches + 5);
        next(43, 1);
        EXPECT_EQ(AHost::resyncs.load(), before + 1);

        // A pause between stop and start is not a missed half.
        asio->stop();
        asio->start();
        crossing += 5000;
        next(5000, 1);
        next(43, 1);
        EXPECT_EQ(AHost::resyncs.load(), before + 1);
    }
}

// The card may come into the half the driver copies: a service thread held
// up for a block lets it on any card. The driver looks again after its
// copies and tells the host, before the host takes the block, once.
TEST_F(StreamingTest, ACardThatComesIntoTheHalfDuringItsCopyIsTold)
{
    CreateAndStart({ { true, 0 }, { false, 0 } });
    const double blockMs = kBlockFrames * 1000.0 / 48000;
    struct ACase {
        const char* what;
        int32_t after;       // where the card is once the copies are done (the second half is copied)
        double laterBlocks;  // its last crossing then, in blocks after the one behind the half
        double crossedAt;    // the crossing behind the half, in blocks after the previous one
        int told;
    };
    const ACase cases[] = {
        { "the card stayed in the other half", 0x00020, 0, 1, 0 },
        { "it moved on in the other half", 0x08000, 0, 1, 0 },
        { "it came into the half being copied", 0x10020, 1, 1, 1 },
        { "it went once round the whole buffer", 0x00040, 2, 1, 1 },
        { "a half went by unread before, and it came in during the copy", 0x10020, 1, 3, 1 },
    };
    for (const ACase& c : cases) {
        SCOPED_TRACE(c.what);
        asio->stop();
        ResetStreamingState();
        asio->start();
        AFakeCard::recentTime = 5000;
        Notify(0x10000);  // the first half, the card in the second: nothing to tell
        const int resyncs = AHost::resyncs.load(), switches = AHost::switches.load();
        const double crossing = 5000 + c.crossedAt * blockMs;
        AFakeCard::recentTime = static_cast<uint32_t>(crossing);
        AFakeCard::crossTo = c.after;
        AFakeCard::crossTime = static_cast<uint32_t>(crossing + c.laterBlocks * blockMs);
        AFakeCard::crossAfterReads = 1;  // once the driver has chosen the half
        Notify(0x00000);
        EXPECT_EQ(AHost::switches.load(), switches + 1) << "the block still goes to the host";
        EXPECT_EQ(AHost::resyncs.load() - resyncs, c.told);
        AFakeCard::crossAfterReads = 0;
    }
}

TEST_F(StreamingTest, LateNotificationsAreTraced)
{
    ASSERT_TRUE(FlushDebugOutputQueue(10000));  // the lines of the tests before
    std::mutex mutex;
    std::vector<std::string> lines;
    SetDebugOutputSink([&](const char* text) {
        std::lock_guard<std::mutex> hold(mutex);
        lines.emplace_back(text);
    });
    AAsioStreaming::OnKernelNotification(nullptr);  // the first one only sets the time
    AFakeCard::now = AFakeCard::now.load() + 51;
    AAsioStreaming::OnKernelNotification(nullptr);
    AFakeCard::now = AFakeCard::now.load() + 40;
    AAsioStreaming::OnKernelNotification(nullptr);
    ASSERT_TRUE(FlushDebugOutputQueue(10000));
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(lines, std::vector<std::string> { "time 51 \n" });
}

// The trace lines are written by a thread of their own: a debug output that
// blocks (a full pipe, a slow disk, a sink that waits) holds up neither the
// notifications nor the buffer switches, and the lines come out in order,
// as they were, once it lets them through.
TEST_F(StreamingTest, ADebugOutputThatBlocksHoldsUpNoSwitch)
{
    CreateAndStart({ { true, 0 } });
    ASSERT_TRUE(FlushDebugOutputQueue(10000));  // the lines of the tests before
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<bool> release { false };
    SetDebugOutputSink([&](const char* text) {
        // Blocks until released; the limit only keeps a failing test from hanging.
        zevatest::WaitUntil([&] { return release.load(); }, std::chrono::seconds(20));
        std::lock_guard<std::mutex> hold(mutex);
        lines.emplace_back(text);
    });
    // Each notification comes late (a trace line) and hands out a half.
    constexpr int kNotifications = 40;
    std::atomic<int> done { 0 };
    std::thread service([&] {
        for (int n = 0; n < kNotifications; ++n) {
            Notify(n % 2 == 0 ? 0x10000 : 0x00000, 60 + n);
            ++done;
        }
    });
    // A limit with a wide margin: the switches need no time of their own.
    const bool switched = zevatest::WaitUntil([&] { return done.load() == kNotifications; }, std::chrono::seconds(10));
    EXPECT_TRUE(switched) << "the notifications waited for the debug output";
    if (switched) {
        EXPECT_EQ(AHost::switches.load(), kNotifications);
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        EXPECT_TRUE(lines.empty()) << "the debug output was to block all along";
    }
    release = true;
    service.join();
    ASSERT_TRUE(FlushDebugOutputQueue(10000));
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(lines.size(), size_t(kNotifications - 1)) << "the first notification only sets the time";
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "time " + std::to_string(61 + i) + " \n");
}

TEST_F(StreamingTest, StampNowIsTheMillisecondClockInNanoseconds)
{
    for (const uint32_t ms : { 0u, 1u, 4294u, 4295u, 0xFFFFFFFFu }) {
        AFakeCard::now = ms;
        const ASIOTimeStamp stamp = StampNow();
        EXPECT_EQ(AsioJoin(stamp.hi, stamp.lo), static_cast<uint64_t>(ms) * 1000000u) << ms;
    }
}

// ---------------------------------------------------------------------------
// Time information and time code

TEST(TimeCode, PositionIsTakenFromWhereTheCardEnteredItsHalf)
{
    ResetStreamingState();
    // The card at byte 0x1F000 (1,920 frames into the second half) with the
    // tape at 5,770,000: it entered the half at 10,000 - 1,920 = 8,080.
    EXPECT_EQ(ComputeTimeCode(0x1F000, 5770000, 0), 0u) << "the first computation has no step";
    EXPECT_EQ(gLastTimeCode, 8080);
    EXPECT_EQ(ComputeTimeCode(0x1F000, 5770000 + 2048, 0), 8080u + 2048 + 4033);
}

TEST(TimeCode, IrregularStepsAreBridgedTwiceThenOnlyNearBlockStepsCount)
{
    ResetStreamingState();
    struct Step {
        int32_t d;       // step of the raw position
        uint32_t low;    // expected time code
        int32_t budget;  // expected reject budget after
    };
    const int32_t start = 100000;
    // Starting with a valid value: the first computation is a reject.
    const Step steps[] = {
        { 0, 0, 1 },                                            // first: d = 0, nothing valid to carry on
        { 2048, start + 2048 + 4033, 2 },                       // regular
        { 2049, start + 2048 + 4033 + 2048, 1 },                // bridged: carried on one block
        { 5000, start + 2048 + 4033 + 4096, 0 },                // bridged again
        { 2050, start + 2048 + 2049 + 5000 + 2050 + 4033, 2 },  // near a block: accepted
        { 9999, start + 2048 + 2049 + 5000 + 2050 + 4033 + 2048, 1 },
        { 9999, start + 2048 + 2049 + 5000 + 2050 + 4033 + 4096, 0 },
        { 9999, 0, -1 },  // budget spent, far off: no time code
        { 2044, 0, -2 },
        { 2045, start + 2048 + 2049 + 5000 + 2050 + 3 * 9999 + 2044 + 2045 + 4033, 2 },
    };
    int32_t p = start;
    uint32_t low = 0;
    bool first = true;
    for (const Step& step : steps) {
        if (!first) p += step.d;
        first = false;
        // r = 0: the card just entered its half, so the position is s - tape zero.
        low = ComputeTimeCode(0, static_cast<uint32_t>(p) + kTapeZeroSample, low);
        EXPECT_EQ(low, step.low) << "step " << step.d;
        EXPECT_EQ(gRejectBudget, step.budget) << "step " << step.d;
    }
}

TEST_F(StreamingTest, TimeInfoSwitchReportsPositionRateChangesOnceAndTimeCode)
{
    AHost::timeInfo = 1;
    CreateAndStart({ { true, 0 }, { false, 0 } });
    ASSERT_TRUE(driver->State().timeInfoMode);
    asio->future(kAsioEnableTimeCodeRead, nullptr);
    AFakeCard::currentSample = kTapeZeroSample + 50000;

    Notify(0x10000);
    EXPECT_EQ(AHost::timeSwitches.load(), 1);
    EXPECT_EQ(AHost::switches.load(), 0);
    EXPECT_EQ(AHost::lastDirect.load(), ASIOTrue);
    EXPECT_EQ(AHost::lastTime.timeInfo.samplePosition.lo, static_cast<uint32_t>(kBlockFrames));
    EXPECT_EQ(AsioJoin(AHost::lastTime.timeInfo.systemTime.hi, AHost::lastTime.timeInfo.systemTime.lo),
        static_cast<uint64_t>(AFakeCard::now.load()) * 1000000u);
    EXPECT_EQ(AHost::lastTime.timeInfo.flags, kSystemTimeValid | kSamplePositionValid | kSampleRateValid);

    ASSERT_EQ(asio->setSampleRate(44100.0), ASE_OK);
    asio->setClockSource(1);
    AFakeCard::currentSample = AFakeCard::currentSample.load() + 2048;
    Notify(0x00000);
    EXPECT_EQ(AHost::lastTime.timeInfo.flags & (kSampleRateChanged | kClockSourceChanged),
        kSampleRateChanged | kClockSourceChanged);
    EXPECT_EQ(AHost::lastTime.timeInfo.sampleRate, 44100.0);
    // r = 0: the card has just entered the first half, one block on.
    EXPECT_EQ(AHost::lastTime.timeCode.timeCodeSamples.lo, 50000u + 2048 + 4033);
    EXPECT_EQ(AHost::lastIndex.load(), 1);

    AFakeCard::currentSample = AFakeCard::currentSample.load() + 2048;
    Notify(0x10000);
    EXPECT_EQ(AHost::lastTime.timeInfo.flags & (kSampleRateChanged | kClockSourceChanged), 0u)
        << "a change is reported with one switch only";
    EXPECT_EQ(AHost::lastTime.timeInfo.samplePosition.lo, 3u * kBlockFrames);
}

TEST_F(StreamingTest, DisposeBuffersWaitsForTheSwitchUnderWay)
{
    CreateAndStart({ { true, 0 }, { false, 0 } });
    AHost::hold = true;
    std::thread service([&] { Notify(0x10000); });
    ASSERT_TRUE(zevatest::WaitUntil([] { return AHost::inside.load(); }))
        << "the host's buffer switch was never called";
    std::atomic<bool> disposed { false };
    const int sleepsBefore = AFakeCard::sleeps.load();
    std::thread host([&] {
        asio->disposeBuffers();
        disposed = true;
    });
    // The dispose waits for the switch a millisecond at a time on the card's
    // sleep: several of them have gone by while the switch is held.
    const bool waited
        = zevatest::WaitUntil([&] { return AFakeCard::sleeps.load() >= sleepsBefore + 5 || disposed.load(); });
    EXPECT_TRUE(waited) << "disposeBuffers neither returned nor waited";
    EXPECT_FALSE(disposed.load()) << "buffers were freed while the host's switch used them";
    AHost::release = true;
    service.join();
    host.join();
    EXPECT_TRUE(disposed.load());
    EXPECT_FALSE(driver->State().holdsBuffers);
}

// A host may stop and dispose from inside its own buffer switch.
IASIO* gSelfDisposing = nullptr;
void DisposeFromSwitch(int32_t, ASIOBool)
{
    ++AHost::switches;
    gSelfDisposing->stop();
    gSelfDisposing->disposeBuffers();
}

TEST_F(StreamingTest, DisposeBuffersFromInsideTheHostsSwitchDoesNotWaitForItself)
{
    ASIOCallbacks host { &DisposeFromSwitch, nullptr, nullptr, nullptr };
    ASIOBufferInfo infos[2] = { { ASIOTrue, 0, { nullptr, nullptr } }, { ASIOFalse, 3, { nullptr, nullptr } } };
    ASSERT_EQ(asio->createBuffers(infos, 2, kBlockFrames, &host), ASE_OK);
    ASSERT_EQ(asio->start(), ASE_OK);
    gSelfDisposing = asio;
    std::atomic<bool> done { false };
    std::thread service([&] {
        Notify(0x10000);
        done = true;
    });
    if (!zevatest::WaitUntil([&] { return done.load(); })) {
        std::fprintf(stderr, "disposeBuffers inside the host's switch waited for that switch: deadlock\n");
        std::abort();
    }
    service.join();
    EXPECT_EQ(AHost::switches.load(), 1);
    EXPECT_FALSE(driver->State().holdsBuffers);
    EXPECT_FALSE(driver->State().started);
    Notify(0x00000);
    EXPECT_EQ(AHost::switches.load(), 1);
}

}  // namespace
