// ZevaAsio on the virtual card, loaded with dlopen as a host loads it:
// streaming through the kernel driver, the card settings it makes, time code
// from a rolling tape, and a loopback through a tape machine: what the host
// writes on the outputs while the transfer machine records comes back on the
// inputs, sample for sample, when that tape is played.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asio/Asio.h"
#include "cardapi/ZevaCardFacts.h"
#include "cardapi/ZevaKolAPI.h"
#include "platform/Multimedia.h"
#include "tests/asio/AsioTestSupport.h"
#include "tests/asio/CardMidi.h"
#include "tests/asio/TapePattern.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZevaTestCard.h"

namespace {

using namespace std::chrono_literals;
constexpr int kChannelsPerSide = 8;

// The host side: what the driver's service thread calls.
struct AHost {
    static inline int32_t* input[kChannelsPerSide] = {};
    static inline int32_t* output[kChannelsPerSide] = {};
    static inline std::atomic<int64_t> switches { 0 };
    static inline std::atomic<int64_t> resyncs { 0 };
    static inline std::atomic<int32_t> badIndex { 0 };
    static inline std::atomic<int32_t> expectedIndex { 0 };
    static inline std::atomic<int64_t> lastTimeCode { 0 };
    static inline std::vector<int64_t> timeCodes;  // service thread while started
    // Output pattern: channel c, continuous host frame k.
    static inline int64_t frame = 0;
    // Inputs captured while `capturing`, interleaved.
    static inline std::vector<int32_t> captured;
    static inline std::atomic<bool> capturing { false };
    static inline size_t capturedFrames = 0;
    // A slow host: from switch 5 on, every 10th switch takes 1.4 blocks
    // (late, but back before the card needs the half again) or, in turn,
    // 2.6 blocks (a half goes by unread). 0: never.
    static inline double stallBlockMs = 0;

    static void Reset()
    {
        switches = 0;
        resyncs = 0;
        badIndex = 0;
        expectedIndex = 0;
        lastTimeCode = 0;
        timeCodes.clear();
        timeCodes.reserve(1024);
        frame = 0;
        captured.assign(static_cast<size_t>(48000) * 8 * kChannelsPerSide, 0);
        capturing = false;
        capturedFrames = 0;
        stallBlockMs = 0;
    }
    static int32_t Pattern(int c, int64_t k)
    {
        // A 24-bit sample (the tape keeps 24 bits) in the upper bits of the slot.
        const int32_t v = (c << 19) | static_cast<int32_t>(k & 0x7FFFF);
        return static_cast<int32_t>(static_cast<uint32_t>(v) << 8);
    }
    static void Process(int32_t index)
    {
        if (index != expectedIndex.load()) ++badIndex;
        expectedIndex = 1 - index;
        const int32_t h = index * kBlockFrames;
        if (capturing.load()) {
            for (int32_t f = 0; f < kBlockFrames && capturedFrames < captured.size() / kChannelsPerSide; ++f) {
                for (int c = 0; c < kChannelsPerSide; ++c)
                    captured[capturedFrames * kChannelsPerSide + static_cast<size_t>(c)] = input[c][h + f];
                ++capturedFrames;
            }
        }
        for (int32_t f = 0; f < kBlockFrames; ++f)
            for (int c = 0; c < kChannelsPerSide; ++c) output[c][h + f] = Pattern(c, frame + f);
        frame += kBlockFrames;
        const int64_t n = switches++;
        // A host that is late now and then, as a busy one is: the stall
        // models its timing, it stands for no condition.
        if (stallBlockMs > 0 && n % 10 == 5) {
            const double blocks = (n / 10) % 2 == 0 ? 1.4 : 2.6;
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(blocks * stallBlockMs * 1000)));
        }
    }
    static void BufferSwitch(int32_t index, ASIOBool) { Process(index); }
    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, int32_t index, ASIOBool)
    {
        const int64_t tc = time->timeCode.timeCodeSamples.lo;
        lastTimeCode = tc;
        if (timeCodes.size() < timeCodes.capacity()) timeCodes.push_back(tc);
        Process(index);
        return time;
    }
    static int32_t Message(int32_t selector, int32_t, void*, double*)
    {
        if (selector == kAsioSupportsTimeInfo) return 1;
        if (selector == kAsioResyncRequest) ++resyncs;
        return 0;
    }
};
ASIOCallbacks gHost { &AHost::BufferSwitch, nullptr, &AHost::Message, &AHost::BufferSwitchTimeInfo };

using zevatest::WaitUntil;

class CardTest : public ::testing::Test {
protected:
    void StartCard(int rate, std::vector<std::string> faults = {})
    {
        folder = std::make_unique<ATempFolder>("asio-card");
        setenv("ZEVA_REGISTRY_DIR", (folder->Path() + "/registry").c_str(), 1);
        zevatest::ACardOptions options;
        options.rate = rate;
        options.machines = 2;
        options.threaded = true;
        options.faults = std::move(faults);
        card = std::make_unique<zevatest::ATestCard>(options);
        std::string error;
        ASSERT_TRUE(card->Start(&error)) << "the virtual card did not start: " << error;
        ASSERT_TRUE(library.Open(kAsioLibraryPath)) << library.Error();
        AHost::Reset();
    }
    void CreateStreaming()
    {
        driver = library.CreateDriver();
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(driver->init(nullptr), ASIOTrue);
        ASIOBufferInfo infos[2 * kChannelsPerSide] {};
        for (int c = 0; c < kChannelsPerSide; ++c) {
            infos[c] = { ASIOTrue, c, { nullptr, nullptr } };
            infos[kChannelsPerSide + c] = { ASIOFalse, c, { nullptr, nullptr } };
        }
        ASSERT_EQ(driver->createBuffers(infos, 2 * kChannelsPerSide, kBlockFrames, &gHost), ASE_OK);
        for (int c = 0; c < kChannelsPerSide; ++c) {
            AHost::input[c] = static_cast<int32_t*>(infos[c].buffers[0]);
            AHost::output[c] = static_cast<int32_t*>(infos[kChannelsPerSide + c].buffers[0]);
        }
    }
    void TearDown() override { Finish(); }
    // The driver, the library and the card gone, as before StartCard (a test
    // of exactness runs its case again from here).
    void Finish()
    {
        if (driver != nullptr) {
            driver->stop();
            driver->disposeBuffers();
            driver->Release();
        }
        driver = nullptr;
        library.Close();
        if (card) card->Stop();
        card.reset();
        unsetenv("ZEVA_REGISTRY_DIR");
    }
    void Tool(const std::vector<std::string>& arguments)
    {
        std::string output;
        ASSERT_EQ(card->Run(arguments, &output), 0) << "zevacard failed: " << output;
    }
    bool WaitForMode(int mode, std::chrono::milliseconds limit)
    {
        return WaitUntil([&] { return static_cast<int16_t>(ZEVAGetTransportMode()) == mode; }, limit);
    }
    // Waits until the rolling tape has moved `frames` on from where it is
    // now: card time that has certainly passed, however loaded the machine.
    bool WaitForTape(uint32_t frames)
    {
        const uint32_t from = ZEVAGetCurrentSample();
        return WaitUntil([&] { return ZEVAGetCurrentSample() - from >= frames; }, 30000ms);
    }

    std::unique_ptr<ATempFolder> folder;
    std::unique_ptr<zevatest::ATestCard> card;
    AAsioLibrary library;
    IASIO* driver = nullptr;
};

TEST_F(CardTest, StreamsBlocksInTurnWhileStartedAndNothingWhileStopped)
{
    StartCard(48000);
    CreateStreaming();
    double rate = 0;
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(WaitUntil([] { return AHost::switches.load() >= 12; }, 10000ms))
        << "the driver called the host " << AHost::switches.load() << " times in 10 s";
    driver->stop();
    const int64_t atStop = AHost::switches.load();
    ASIOSamples position {};
    ASIOTimeStamp stamp {};
    ASSERT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(AsioJoin(position.hi, position.lo) % kBlockFrames, 0u);
    EXPECT_GE(AsioJoin(position.hi, position.lo), static_cast<uint64_t>(atStop - 1) * kBlockFrames);
    EXPECT_NE(AsioJoin(stamp.hi, stamp.lo), 0u);
    // Five blocks of card time go by on the rolling tape: a switch after
    // stop would have come by then.
    Tool({ "transport", "play" });
    ASSERT_TRUE(WaitForMode(2, 5000ms)) << "the tape did not play";
    ASSERT_TRUE(WaitForTape(5 * kBlockFrames)) << "the tape did not move on";
    Tool({ "transport", "stop" });
    ASSERT_TRUE(WaitForMode(1, 5000ms));
    EXPECT_LE(AHost::switches.load(), atStop + 1) << "the host was called after stop";
    EXPECT_EQ(AHost::badIndex.load(), 0) << "the buffer halves did not alternate";

    // Start again: from the first half, position from 0.
    AHost::expectedIndex = 0;
    const int64_t before = AHost::switches.load();
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(WaitUntil([&] { return AHost::switches.load() >= before + 3; }, 5000ms));
    EXPECT_EQ(AHost::badIndex.load(), 0);
}

TEST_F(CardTest, SettingsReachTheCard)
{
    StartCard(44100);
    ZEVAEnableMTC(1);
    driver = library.CreateDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_FALSE(ZevaFlag(ZEVAIsMTCEnabled())) << "time code output stays on while the driver exists";
    double rate = 0;
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);
    ASSERT_EQ(driver->setSampleRate(48000.0), ASE_OK);
    EXPECT_EQ(ZEVAGetSampleRate(), 48000u);
    ASSERT_EQ(driver->setClockSource(1), ASE_OK);
    EXPECT_EQ(ZEVAGetClockMode() & 0xFFFF, 0u);
    ASIOClockSource clocks[2] {};
    int32_t count = 2;
    ASSERT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
    EXPECT_TRUE(clocks[1].isCurrentSource);
    ASSERT_EQ(driver->setClockSource(0), ASE_OK);
    EXPECT_EQ(ZEVAGetClockMode() & 0xFFFF, 1u);
    driver->Release();
    driver = nullptr;
    EXPECT_TRUE(ZevaFlag(ZEVAIsMTCEnabled())) << "time code output was not restored";
}

TEST_F(CardTest, TimeCodeFollowsTheRollingTapeOneBlockPerSwitch)
{
    StartCard(48000);
    CreateStreaming();
    ASSERT_EQ(driver->future(kAsioEnableTimeCodeRead, nullptr), ASE_SUCCESS);
    Tool({ "transport", "play" });
    ASSERT_TRUE(WaitForMode(2, 5000ms)) << "the tape did not play";
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(WaitUntil([] { return AHost::switches.load() >= 12; }, 10000ms));
    driver->stop();
    driver->disposeBuffers();
    const std::vector<int64_t> codes = AHost::timeCodes;
    ASSERT_GE(codes.size(), 12u);
    // After the first blocks every step is one block of the tape.
    int regular = 0;
    for (size_t i = 4; i < codes.size(); ++i) {
        if (codes[i] != 0 && codes[i - 1] != 0 && codes[i] - codes[i - 1] == kBlockFrames) ++regular;
    }
    EXPECT_GE(regular, static_cast<int>(codes.size()) - 6) << "time code did not step by 2048";
    const int64_t tape = static_cast<int64_t>(ZEVAGetCurrentSample()) - int64_t { kTapeZeroSample };
    EXPECT_GT(codes.back(), 0);
    EXPECT_LE(codes.back(), tape + 4033) << "time code ahead of the tape";
    EXPECT_GT(codes.back(), tape + 4033 - 48000) << "time code more than a second behind the tape";
}

class LoopbackTest : public CardTest, public ::testing::WithParamInterface<int> {
protected:
    void OneRun(zevatest::ARealTimeRun& run);
};

TEST_P(LoopbackTest, ThroughATapeMachineComesBackSampleForSample)
{
    // Every frame is compared: a run in which the driver asked the host for
    // a resync (a half went by unread on a busy machine) runs again
    // (tests/support/RealTimeCase.h); a frame out of place without one fails.
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
        Finish();
        OneRun(run);
        run.CountLost(uint64_t(AHost::resyncs.load()), "resync requests to the host");
    });
}

void LoopbackTest::OneRun(zevatest::ARealTimeRun& run)
{
    StartCard(GetParam());
    if (run.FatalFailure()) return;
    // All eight tracks of the transfer machine (device 1) ready to record.
    std::string error;
    ASSERT_TRUE(SendToMachines(kAllTracksReady, &error)) << error;
    CreateStreaming();
    if (run.FatalFailure()) return;
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(WaitUntil([] { return AHost::switches.load() >= 4; }, 10000ms)) << "no buffer switch came";

    Tool({ "transport", "record" });
    ASSERT_TRUE(WaitForMode(5, 5000ms)) << "the transfer machine did not record";
    ASSERT_TRUE(WaitForTape(static_cast<uint32_t>(GetParam()) * 3 / 2)) << "the tape did not roll on while recording";
    Tool({ "transport", "stop" });
    ASSERT_TRUE(WaitForMode(1, 5000ms));
    Tool({ "locate", "00:00:00.00" });
    ASSERT_TRUE(
        WaitUntil([] { return ZEVAGetCurrentSample() == kTapeZeroSample && ZEVAGetTransportMode() == 1; }, 10000ms))
        << "the tape did not return to its start";

    AHost::capturing = true;
    Tool({ "transport", "play" });
    ASSERT_TRUE(WaitForMode(2, 5000ms));
    ASSERT_TRUE(WaitForTape(static_cast<uint32_t>(GetParam()) * 5 / 2)) << "the tape did not roll on while playing";
    driver->stop();
    driver->disposeBuffers();  // waits for the switch under way
    Tool({ "transport", "stop" });

    // Find the recording in what came back and check it frame by frame:
    // every frame must carry one host frame on all eight channels (a wrong
    // slot, a channel one frame late or a lost carried sample shows here),
    // and consecutive frames consecutive host frames.
    const std::vector<int32_t>& in = AHost::captured;
    const size_t frames = AHost::capturedFrames;
    size_t first = frames, last = 0;
    for (size_t f = 0; f < frames; ++f)
        if (in[f * kChannelsPerSide] != 0) {
            first = std::min(first, f);
            last = f;
        }
    ASSERT_LT(first, frames) << "nothing came back from the tape";
    // The frames the record strobe cut into at either end may be partial.
    const size_t begin = first + 1;
    const size_t end = last;
    ASSERT_GT(end, begin);
    auto hostFrame = [&](size_t f) { return (static_cast<uint32_t>(in[f * kChannelsPerSide]) >> 8) & 0x7FFFF; };
    size_t inconsistent = 0;
    size_t jumps = 0;
    std::string where;
    for (size_t f = begin; f < end; ++f) {
        const uint32_t k = hostFrame(f);
        for (int c = 0; c < kChannelsPerSide; ++c)
            if (in[f * kChannelsPerSide + static_cast<size_t>(c)] != AHost::Pattern(c, k)) {
                if (inconsistent++ < 3) where += " frame " + std::to_string(f) + " channel " + std::to_string(c) + ";";
            }
        if (f > begin && k != ((hostFrame(f - 1) + 1) & 0x7FFFF)) {
            ++jumps;
            where += " jump at frame " + std::to_string(f) + ";";
        }
    }
    const double seconds = static_cast<double>(end - begin) / GetParam();
    EXPECT_GT(seconds, 1.2) << "only " << (end - begin) << " frames came back";
    EXPECT_EQ(inconsistent, 0u) << "frames that are not the host's frame on every channel:" << where;
    // A block is lost only when the service thread misses a half, and the
    // driver then asks the host for a resync: without one, none.
    EXPECT_EQ(jumps, 0u) << where;
}

INSTANTIATE_TEST_SUITE_P(Rates, LoopbackTest, ::testing::Values(44100, 48000));

// A host that only counts its switches, for a second driver object.
struct ASecondHost {
    static inline std::atomic<int64_t> switches { 0 };
    static void BufferSwitch(int32_t, ASIOBool) { ++switches; }
    static int32_t Message(int32_t, int32_t, void*, double*) { return 0; }
};
ASIOCallbacks gSecondHost { &ASecondHost::BufferSwitch, nullptr, &ASecondHost::Message, nullptr };

// Hosts create a second object while they probe drivers; one object streams
// at a time, and the others wait their turn without touching its streaming.
TEST_F(CardTest, ASecondObjectLeavesTheFirstStreamingAndTakesOverWhenItIsGone)
{
    StartCard(48000);
    CreateStreaming();
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(WaitUntil([] { return AHost::switches.load() >= 4; }, 10000ms)) << "no buffer switch came";

    // A probe: initialised, asked, released, living for several service
    // intervals while the first one streams.
    IASIO* probe = library.CreateDriver();
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(probe->init(nullptr), ASIOTrue);
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(probe->getChannels(&inputs, &outputs), ASE_OK);
    int64_t mark = AHost::switches.load();
    EXPECT_TRUE(WaitUntil([&] { return AHost::switches.load() >= mark + 6; }, 10000ms))
        << "the first object stopped streaming while a second one lived";
    probe->Release();
    mark = AHost::switches.load();
    ASSERT_TRUE(WaitUntil([&] { return AHost::switches.load() >= mark + 6; }, 10000ms))
        << "releasing a second object stopped the first one's streaming";
    driver->stop();
    AHost::expectedIndex = 0;
    ASSERT_EQ(driver->start(), ASE_OK);
    mark = AHost::switches.load();
    ASSERT_TRUE(WaitUntil([&] { return AHost::switches.load() >= mark + 3; }, 10000ms)) << "no switch after stop/start";

    // A second object with buffers, started: it waits while the first streams
    // and streams once the first has been released.
    ASecondHost::switches = 0;
    IASIO* second = library.CreateDriver();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->init(nullptr), ASIOTrue);
    ASIOBufferInfo infos[2] = { { ASIOTrue, 0, { nullptr, nullptr } }, { ASIOFalse, 0, { nullptr, nullptr } } };
    ASSERT_EQ(second->createBuffers(infos, 2, kBlockFrames, &gSecondHost), ASE_OK);
    ASSERT_EQ(second->start(), ASE_OK);
    mark = AHost::switches.load();
    EXPECT_TRUE(WaitUntil([&] { return AHost::switches.load() >= mark + 6; }, 10000ms));
    EXPECT_EQ(ASecondHost::switches.load(), 0) << "two objects streamed at once";
    driver->stop();
    driver->disposeBuffers();
    driver->Release();
    driver = second;  // released by TearDown
    EXPECT_TRUE(WaitUntil([] { return ASecondHost::switches.load() >= 6; }, 10000ms))
        << "the second object did not stream once the first was gone: " << ASecondHost::switches.load() << " switches";
}

// A half the service thread did not hand out in time, and only such a half,
// gives a resync request: a host that is late but back in time loses
// nothing; one that is away too long, or a notification the card lost,
// loses halves. The tape plays a pattern that names every sample's position,
// so the blocks the host got show each half that went by unread.
class MissedHalfTest : public CardTest, public ::testing::WithParamInterface<std::tuple<int, int>> { };

TEST_P(MissedHalfTest, EveryHalfThatWentByUnreadAndNoOtherAsksForAResync)
{
    const auto [rate, drop] = GetParam();
    std::vector<std::string> faults;
    if (drop != 0) faults.push_back("drop=" + std::to_string(drop));
    StartCard(rate, faults);
    const std::string pattern = folder->Path() + "/pattern.wav";
    ASSERT_TRUE(tapepattern::WriteWav(pattern, rate, 1, static_cast<int64_t>(rate) * 12)) << pattern;
    Tool({ "load", pattern, "--machine", "1", "--track", "1", "--sample", std::to_string(kTapeZeroSample) });
    Tool({ "locate", "--sample", std::to_string(kTapeZeroSample) });
    ASSERT_TRUE(
        WaitUntil([] { return ZEVAGetCurrentSample() == kTapeZeroSample && ZEVAGetTransportMode() == 1; }, 10000ms))
        << "the tape did not reach the pattern";
    Tool({ "transport", "play" });
    ASSERT_TRUE(WaitForMode(2, 5000ms)) << "the tape did not play";
    CreateStreaming();
    AHost::capturing = true;
    AHost::stallBlockMs = kBlockFrames * 1000.0 / rate;
    ASSERT_EQ(driver->start(), ASE_OK);
    constexpr int kBlocks = 60;
    ASSERT_TRUE(WaitUntil([] { return AHost::switches.load() >= kBlocks; }, 20000ms))
        << "only " << AHost::switches.load() << " switches came";
    driver->stop();
    driver->disposeBuffers();  // waits for the switch under way: the counts are final
    Tool({ "transport", "stop" });

    // Each block starts where the previous one ended, unless halves went by.
    const size_t blocks = AHost::capturedFrames / kBlockFrames;
    ASSERT_GE(blocks, static_cast<size_t>(kBlocks));
    int64_t missed = 0;
    int64_t previous = -1;
    std::string where;
    for (size_t b = 0; b < blocks; ++b) {
        int track = -1;
        int64_t index = -1;
        const int32_t first = AHost::captured[b * kBlockFrames * kChannelsPerSide];
        ASSERT_TRUE(tapepattern::Decode(first >> 8, &track, &index) && track == 0)
            << "block " << b << " is not from the pattern: " << first;
        for (int32_t f = 1; f < kBlockFrames; ++f)
            ASSERT_EQ(AHost::captured[(b * kBlockFrames + static_cast<size_t>(f)) * kChannelsPerSide] >> 8,
                tapepattern::Sample(0, index + f))
                << "block " << b << " is not one stretch of tape at frame " << f;
        if (previous >= 0 && index != previous + kBlockFrames) {
            EXPECT_EQ((index - previous) % kBlockFrames, 0) << "block " << b << " moved by a part of a block";
            ++missed;
            where += " " + std::to_string(b);
        }
        previous = index;
    }
    EXPECT_EQ(AHost::resyncs.load(), missed) << "blocks after a missed half:" << where;
    // Three long stalls, and one dropped notification in every `drop`.
    EXPECT_GE(missed, 3 + (drop != 0 ? kBlocks / drop - 3 : 0)) << "fewer halves went by than the test made go by";
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndDrops, MissedHalfTest, ::testing::Combine(::testing::Values(44100, 48000), ::testing::Values(0, 6)));

}  // namespace
