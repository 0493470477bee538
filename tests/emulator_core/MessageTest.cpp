// Machine-control messages as the program sends them, and what the chain does.
#include "emulator/core/MachineMessages.h"
#include "tests/emulator_core/CardTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint8_t I1 = kMakerMidiId[0], I2 = kMakerMidiId[1], I3 = kMakerMidiId[2];

std::vector<uint8_t> LocateBytes(uint32_t position, uint8_t device = 0x7F)
{
    uint8_t p[5];
    CardPackPosition(position, p);
    return { 0xF0, I1, I2, I3, 0x08, device, 0x16, 0x03, p[0], p[1], p[2], p[3], p[4], 0xF7 };
}

// Packs the position as LocateBytes does, but adds a slot: PlayThrough stores the in point in slot
// 21 and the out point in slot 22, while slot 5 is refused as malformed in the bad-bytes test.
std::vector<uint8_t> PointBytes(uint8_t slot, uint32_t position)
{
    uint8_t p[5];
    CardPackPosition(position, p);
    return { 0xF0, I1, I2, I3, 0x08, 0x7F, 0x37, slot, p[0], p[1], p[2], p[3], p[4], 0xF7 };
}

void SendBytes(ACardCore& core, const std::vector<uint8_t>& bytes)
{
    core.ReceiveMidi(0, bytes.data(), bytes.size());
}

ACardLogEntry LastEntry(const ACardCore& core)
{
    ACardLogEntry e {};
    const ACardStatus st = core.Status();
    EXPECT_GT(st.messages, 0u);
    core.ReadLog(st.messages - 1, &e, 1);
    return e;
}

TEST(PositionPacking, KnownPositionsAndRoundTrip)
{
    uint8_t p[5];
    CardPackPosition(5760000, p);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 5), (std::vector<uint8_t> { 0x00, 0x2E, 0x11, 0x07, 0x00 }));
    CardPackPosition(5760500, p);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 5), (std::vector<uint8_t> { 0x00, 0x2E, 0x15, 0x27, 0x0F }));
    for (uint32_t v : { 0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 6240500u, 0x12345678u }) {
        CardPackPosition(v, p);
        uint32_t back = 0;
        ASSERT_TRUE(CardUnpackPosition(p, &back));
        EXPECT_EQ(back, v);
    }
    // Five 7-bit bytes hold 35 bits, three more than a position needs, so some patterns stand for
    // no position. This one differs from the first known packing only in its last byte, 0x10
    // instead of 0x00, and unpacking has to refuse it.
    const uint8_t bad[5] = { 0x00, 0x2E, 0x11, 0x07, 0x10 };
    uint32_t ignored;
    EXPECT_FALSE(CardUnpackPosition(bad, &ignored));
}

// Gives each test a fresh folder and a core on it whose tape is not yet threaded. The folder is
// declared before the core, so the core is destroyed first and its data folder outlives it.
class ChainTest : public ::testing::Test {
protected:
    void SetUp() override { core = OpenCore(folder.Path(), config); }
    // Gets the one-second threading delay out of the way, so that sample counts in a test measure
    // only winding or playing. A failed assertion here leaves just this helper; the calling test
    // runs on.
    void Thread()
    {
        Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x09, 0xF7 });  // PAUSE threads the tape
        core->AdvanceClock(core->GetSampleRate());
        ASSERT_TRUE(core->IsThreaded());
    }
    ATempFolder folder;
    ACardSetConfig config;
    std::unique_ptr<ACardCore> core;
};

TEST_F(ChainTest, ThreadingTakesOneSecondAndATransportCommandWaitsForIt)
{
    EXPECT_FALSE(core->IsThreaded());
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x03, 0xF7 });  // DEFERRED PLAY on a fresh tape
    core->AdvanceClock(47999);
    EXPECT_FALSE(core->IsThreaded());
    EXPECT_EQ(core->GetTransportMode(), kCardModeStop);
    EXPECT_EQ(core->GetCurrentSample(), kCardTapeZero);
    // Sample 48000 completes the threading and starts the held play but moves nothing, so the next
    // 100 samples give exactly 100 positions.
    core->AdvanceClock(1);
    EXPECT_TRUE(core->IsThreaded());
    EXPECT_EQ(core->GetTransportMode(), kCardModePlay);
    core->AdvanceClock(100);
    EXPECT_EQ(core->GetCurrentSample(), kCardTapeZero + 100);
}

TEST_F(ChainTest, LocateWindsAndStopsExactlyThere)
{
    Thread();
    // Winding covers 16 positions per sample, so 480007 positions take 30000 full steps and leave
    // 7; the last step has to be cut short to land on the target.
    const uint32_t forward = kCardTapeZero + 48000 * 10 + 7;  // not a multiple of the wind step
    SendBytes(*core, LocateBytes(forward));
    EXPECT_EQ(LastEntry(*core).verdict, ACardVerdict::Accepted);
    core->AdvanceClock(1);
    EXPECT_EQ(core->GetTransportMode(), kCardModeFastForward);
    ASSERT_TRUE(RunUntil(
        *core, 48000 * 2, [&] { return core->GetTransportMode() == kCardModeStop; }, 7));
    EXPECT_EQ(core->GetCurrentSample(), forward);
    core->AdvanceClock(1000);
    EXPECT_EQ(core->GetCurrentSample(), forward);

    const uint32_t back = kCardTapeZero + 13;
    SendBytes(*core, LocateBytes(back));
    core->AdvanceClock(1);
    EXPECT_EQ(core->GetTransportMode(), kCardModeRewind);
    ASSERT_TRUE(RunUntil(
        *core, 48000 * 2, [&] { return core->GetTransportMode() == kCardModeStop; }, 5));
    EXPECT_EQ(core->GetCurrentSample(), back);
}

TEST_F(ChainTest, DeferredPlayDuringALocatePlaysFromTheTarget)
{
    Thread();
    const uint32_t target = kCardTapeZero + 100001;
    SendBytes(*core, LocateBytes(target));
    core->AdvanceClock(10);
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x03, 0xF7 });
    EXPECT_NE(core->GetTransportMode(), kCardModePlay) << "played before the locate was done";
    // Runs with the default step of 1, so the clock stops at the first sample in play mode. A
    // larger step could carry the position past the target before the comparison.
    ASSERT_TRUE(RunUntil(*core, 48000, [&] { return core->GetTransportMode() == kCardModePlay; }));
    EXPECT_EQ(core->GetCurrentSample(), target);
    core->AdvanceClock(500);
    EXPECT_EQ(core->GetCurrentSample(), target + 500);
}

TEST_F(ChainTest, WindingIsSixteenTimesAndStopsAtTheTapeEnds)
{
    Thread();
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x04, 0xF7 });
    core->AdvanceClock(1000);
    EXPECT_EQ(core->GetCurrentSample(), kCardTapeZero + 16000);
    EXPECT_EQ(core->GetTransportMode(), kCardModeFastForward);
    // Places the tape 40 positions before the end, so fast forward gets to the last position in
    // its third sample; 100 samples without a limit would run 1600 positions.
    SendBytes(*core, LocateBytes(CardTapeEnd(48000) - 40));
    ASSERT_TRUE(RunUntil(
        *core, 48000 * 3600, [&] { return core->GetTransportMode() == kCardModeStop; }, 4096));
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x04, 0xF7 });
    core->AdvanceClock(100);
    EXPECT_EQ(core->GetCurrentSample(), CardTapeLast(48000)) << "wound past the last position";
    EXPECT_EQ(core->GetTransportMode(), kCardModeStop);
    SendBytes(*core, LocateBytes(30));
    ASSERT_TRUE(RunUntil(
        *core, 48000 * 3600, [&] { return core->GetTransportMode() == kCardModeStop; }, 4096));
    // From position 30 the second sample would go to -2. Positions are unsigned, so without a stop
    // at zero the value would wrap to a huge one.
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x05, 0xF7 });
    core->AdvanceClock(100);
    EXPECT_EQ(core->GetCurrentSample(), 0u);
    EXPECT_EQ(core->GetTransportMode(), kCardModeStop);
}

TEST_F(ChainTest, PlayStopsAtTheTapeEndOfTheMachinesRate)
{
    Thread();
    Send(*core, { 0xF0, I1, I2, I3, 0x14, 0x7F, 0x01, 0x01, 0x01, 0xF7 });  // 44.1 kHz: a shorter tape
    // This target lies beyond the shorter tape, so the locate ends at the last 44.1 kHz position.
    // The rate has to be set first, or the target would be judged against the longer tape.
    SendBytes(*core, LocateBytes(CardTapeEnd(48000)));
    ASSERT_TRUE(RunUntil(
        *core, 48000 * 3600, [&] { return core->GetTransportMode() == kCardModeStop; }, 4096));
    EXPECT_EQ(core->GetCurrentSample(), CardTapeLast(44100)) << "located past the end of the tape";
    SendBytes(*core, LocateBytes(CardTapeEnd(44100) - 100));
    ASSERT_TRUE(RunUntil(*core, 48000, [&] { return core->GetTransportMode() == kCardModeStop; }));
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7 });
    // From end - 100, 99 samples reach end - 1, the last position. The hundredth sample plays that
    // frame and stops the transport without moving on.
    core->AdvanceClock(99);
    EXPECT_EQ(core->GetTransportMode(), kCardModePlay) << "the last frame is still to be played";
    EXPECT_EQ(core->GetCurrentSample(), CardTapeLast(44100));
    core->AdvanceClock(1);
    EXPECT_EQ(core->GetTransportMode(), kCardModeStop) << "played on from the last position";
    EXPECT_EQ(core->GetCurrentSample(), CardTapeLast(44100));
}

TEST_F(ChainTest, RecordStrobeExitAndStop)
{
    Thread();
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x06, 0xF7 });  // from stop: roll and record
    core->AdvanceClock(10);
    EXPECT_EQ(core->GetTransportMode(), kCardModeTransfer);
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x07, 0xF7 });
    EXPECT_EQ(core->GetTransportMode(), kCardModePlay);
    // The strobe and the stop arrive with no clock between them, so a record request that stop
    // failed to clear would surface as transfer mode at the next play.
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x06, 0xF7 });
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7 });
    EXPECT_EQ(core->GetTransportMode(), kCardModeStop);
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7 });  // MMC PLAY: no record left over
    core->AdvanceClock(10);
    EXPECT_EQ(core->GetTransportMode(), kCardModePlay);
}

// A slave still takes record-ready for its own machines, although it leaves transport commands to
// the master. The two bytes after the 0x02 go to recordReady[machine][0] and [1]; device 4 with ID
// 2 is machine 4 - 2 - 1 = 1.
TEST_F(ChainTest, TrackRecordReadyGoesToTheMachineOfTheDeviceNumber)
{
    ACardSetConfig slave;
    slave.role = ACardRole::Slave;
    slave.slaveId = 2;
    slave.machines = 3;
    ATempFolder other;
    auto chain = OpenCore(other.Path(), slave);
    // Device numbers are ID + machine + 1: machines 0-2 are devices 3-5.
    Send(*chain, { 0xF0, 0x7F, 0x04, 0x06, 0x40, 0x04, 0x4F, 0x02, 0x20, 0x20, 0xF7 });
    ACardStatus st = chain->Status();
    EXPECT_EQ(st.recordReady[1][0], 0x20);
    EXPECT_EQ(st.recordReady[1][1], 0x20);
    EXPECT_EQ(st.recordReady[0][0], 0x00);
    EXPECT_EQ(st.recordReady[2][1], 0x00);
    // Device 6 works out as machine 3, one past the last of the three, so the message is logged as
    // not for this chain and machine 2 keeps its old state.
    Send(*chain, { 0xF0, 0x7F, 0x06, 0x06, 0x40, 0x04, 0x4F, 0x02, 0x7F, 0x7F, 0xF7 });
    EXPECT_EQ(LastEntry(*chain).verdict, ACardVerdict::NotForChain);
    EXPECT_EQ(chain->Status().recordReady[2][0], 0x00);
}

TEST_F(ChainTest, MachineSelectionSetsTheTransferMachine)
{
    // What the program sends for machine index 1 of 3 with ID 0.
    Send(*core, { 0xF0, I1, I2, I3, 0x08, 0x01, 0x28, 0x7F, 0xF7 });
    // Value 0x00 selects and 0x7F deselects. With ID 0, device 2 is machine 1, so after the three
    // messages machine 1 is the selected one.
    Send(*core, { 0xF0, I1, I2, I3, 0x08, 0x02, 0x28, 0x00, 0xF7 });
    Send(*core, { 0xF0, I1, I2, I3, 0x08, 0x03, 0x28, 0x7F, 0xF7 });
    EXPECT_EQ(core->Status().transferMachine, 1u);
    // The selected machine's tape feeds the card.
    WritePattern(*core, 1, 0, 1, kCardTapeZero, 1);
    core->SetTrackRecordReady(1, 0x20, 0);
    EXPECT_EQ(core->Status().recordReady[1][0], 0x20);
    Send(*core, { 0xF0, I1, I2, I3, 0x08, 0x02, 0x28, 0x7F, 0xF7 });
    EXPECT_EQ(core->Status().transferMachine, 0xFFFFFFFFu) << "no machine is selected any more";
}

TEST_F(ChainTest, RateAndRecordModeAndOthersAreLogged)
{
    Send(*core, { 0xF0, I1, I2, I3, 0x14, 0x7F, 0x01, 0x01, 0x01, 0xF7 });
    EXPECT_EQ(core->GetSampleRate(), 44100u);
    Send(*core, { 0xF0, I1, I2, I3, 0x14, 0x7F, 0x01, 0x01, 0x00, 0xF7 });
    EXPECT_EQ(core->GetSampleRate(), 48000u);
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x40, 0x03, 0x4C, 0x01, 0x04, 0xF7 });
    EXPECT_TRUE(core->Status().rehearse);
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x40, 0x03, 0x4C, 0x01, 0x01, 0xF7 });
    EXPECT_FALSE(core->Status().rehearse);
    Send(*core, { 0xF0, I1, I2, I3, 0x08, 0x7F, 0x35, 0x00, 0xF7 });
    const ACardLogEntry e = LastEntry(*core);
    EXPECT_EQ(e.verdict, ACardVerdict::Accepted);
    EXPECT_STREQ(e.text, "STARTUP NOTICE");
    // The logged length counts the framing bytes 0xF0 and 0xF7; byte 6 is the command, after 0xF0,
    // three maker bytes, 0x08 and the device.
    EXPECT_EQ(e.length, 9u);
    EXPECT_EQ(e.bytes[6], 0x35);
}

// Bad bytes are logged with the reason and change nothing.
TEST_F(ChainTest, MalformedTruncatedOversizedAndUnknownAreIgnored)
{
    struct ACase {
        const char* name;
        std::vector<uint8_t> bytes;
        ACardVerdict verdict;
    };
    // Correctly framed and filled with 0x11, which is below 0x80 and cannot end the message early,
    // so its length is what gets it refused.
    std::vector<uint8_t> oversized(100, 0x11);
    oversized.front() = 0xF0;
    oversized.back() = 0xF7;
    const std::vector<ACase> cases = {
        { "locate too short", { 0xF0, I1, I2, I3, 0x08, 0x7F, 0x16, 0x03, 0x00, 0x2E, 0xF7 }, ACardVerdict::Malformed },
        { "locate p4 out of range", { 0xF0, I1, I2, I3, 0x08, 0x7F, 0x16, 0x03, 0, 0, 0, 0, 0x7F, 0xF7 },
            ACardVerdict::Malformed },
        { "record ready bad count", { 0xF0, 0x7F, 0x7F, 0x06, 0x40, 0x09, 0x4F, 0x02, 0x20, 0x20, 0xF7 },
            ACardVerdict::Malformed },
        { "truncated by a status byte", { 0xF0, 0x7F, 0x7F, 0x06, 0x90, 0x40, 0x7F }, ACardVerdict::Truncated },
        { "oversized", oversized, ACardVerdict::Oversized },
        { "unknown MMC", { 0xF0, 0x7F, 0x7F, 0x06, 0x0D, 0xF7 }, ACardVerdict::Unknown },
        { "unknown maker command", { 0xF0, I1, I2, I3, 0x08, 0x7F, 0x66, 0x00, 0xF7 }, ACardVerdict::Unknown },
        { "other maker", { 0xF0, 0x00, 0x20, 0x29, 0x08, 0x7F, 0x16, 0xF7 }, ACardVerdict::OtherMaker },
        { "bad transfer slot", { 0xF0, I1, I2, I3, 0x08, 0x7F, 0x37, 0x05, 0, 0, 0, 0, 0, 0xF7 },
            ACardVerdict::Malformed },
        { "stray end", { 0xF7 }, ACardVerdict::NotSysEx },
        { "channel message", { 0x90, 0x40, 0x7F }, ACardVerdict::NotSysEx },
    };
    const ACardStatus before = core->Status();
    for (const ACase& c : cases) {
        SendBytes(*core, c.bytes);
        ACardLogEntry entries[4];
        const ACardStatus now = core->Status();
        // The expected verdict need not be on the newest entry, as bytes after the 0x90 that cuts
        // off a SysEx may be logged too, so the last four are searched. With fewer than four
        // messages the start is held at 0 to keep the subtraction from wrapping.
        const size_t n = core->ReadLog(now.messages >= 4 ? now.messages - 4 : 0, entries, 4);
        bool found = false;
        for (size_t i = 0; i < n; ++i) found = found || entries[i].verdict == c.verdict;
        EXPECT_TRUE(found) << c.name << ": last verdict " << int(LastEntry(*core).verdict);
    }
    // Gives a wrongly accepted command time to act. On this unthreaded tape a locate would show as
    // threading, not as movement, because threading alone takes 48000 samples.
    core->AdvanceClock(10);
    const ACardStatus after = core->Status();
    EXPECT_EQ(after.position, before.position);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_FALSE(after.threading);
    EXPECT_EQ(after.transferIn, 0u);
    EXPECT_EQ(std::memcmp(after.recordReady, before.recordReady, sizeof after.recordReady), 0);
}

TEST_F(ChainTest, MessagesSplitAcrossWritesAndRealTimeBytesInside)
{
    const std::vector<uint8_t> bytes = LocateBytes(kCardTapeZero + 480);
    // The split falls after the fifth byte, and a MIDI clock byte comes in before the rest.
    // Real-time bytes may appear inside a SysEx without being part of it, hence the logged length
    // of 14 and not 15.
    core->ReceiveMidi(0, bytes.data(), 5);
    const uint8_t clock = 0xF8;
    core->ReceiveMidi(0, &clock, 1);
    core->ReceiveMidi(0, bytes.data() + 5, bytes.size() - 5);
    const ACardLogEntry e = LastEntry(*core);
    EXPECT_EQ(e.verdict, ACardVerdict::Accepted);
    EXPECT_EQ(e.length, 14u);
    EXPECT_TRUE(core->Status().threading) << "a locate on an unthreaded tape threads it first";
    // The mode reads stop while the tape threads, so waiting for stop alone could end at once; the
    // position has to match as well. Threading takes 48000 samples and winding 480 positions takes
    // 30, well within the limit.
    ASSERT_TRUE(RunUntil(
        *core, 96000,
        [&] { return core->GetCurrentSample() == kCardTapeZero + 480 && core->GetTransportMode() == kCardModeStop; },
        10));
}

// PAUSE serves as the probe because, once accepted, it starts threading at once: the slave logs it
// and leaves threading off, and the same bytes work after SetForcedMaster(1).
TEST_F(ChainTest, SlaveLeavesTransportToTheMasterUnit)
{
    core->SetRole(ACardRole::Slave, 1);
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x09, 0xF7 });
    EXPECT_EQ(LastEntry(*core).verdict, ACardVerdict::IgnoredAsSlave);
    EXPECT_FALSE(core->Status().threading);
    core->SetForcedMaster(1);
    Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x09, 0xF7 });
    EXPECT_EQ(LastEntry(*core).verdict, ACardVerdict::Accepted);
    EXPECT_TRUE(core->Status().threading);
}

// A playing chain with an output device that plays a constant value onto
// track 1 (record-ready) while auto transfer is on.
class AutoTransferTest : public ChainTest {
protected:
    // Nonzero, to stand out from unwritten tape, and made of three different bytes, so that a
    // swapped byte order in the 24-bit stream frames would show.
    static constexpr int32_t kValue = 0x123456;
    // Sets up the transfer first, locates to `from`, then plays with both streams supplied until
    // the position reaches `to`, checking the mode before each clock step. `in` and `out` are the
    // stored points; the range recorded runs from in - 500 up to, but not including, out + 1000.
    void PlayThrough(bool rehearse, uint32_t in, uint32_t out, uint32_t from, uint32_t to)
    {
        Thread();
        Send(*core, { 0xF0, 0x7F, 0x01, 0x06, 0x40, 0x04, 0x4F, 0x02, 0x20, 0x00, 0xF7 });
        Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x40, 0x03, 0x4C, 0x01, uint8_t(rehearse ? 0x04 : 0x01), 0xF7 });
        SendBytes(*core, PointBytes(21, in));
        SendBytes(*core, PointBytes(22, out));
        Send(*core, { 0xF0, I1, I2, I3, 0x08, 0x7F, 0x38, 0x01, 0xF7 });
        SendBytes(*core, LocateBytes(from));
        ASSERT_TRUE(RunUntil(
            *core, 48000 * 10, [&] { return core->GetTransportMode() == kCardModeStop; }, 16));
        Send(*core, { 0xF0, 0x7F, 0x7F, 0x06, 0x03, 0xF7 });
        AQueueClient input(&core->Streams()->input[0][0]);
        AQueueClient output(&core->Streams()->output[0][0]);
        input.Start();
        // Retires before publishing so that finished slots are free again. Four blocks of 4000
        // frames last 16000 samples, far more than the 100 between calls, and RunUntil calls this
        // before its first step, so the queues are filled before playing moves the tape.
        auto feed = [&] {
            input.Retire();
            output.Retire();
            while (input.Pending() < 4) input.Publish(4000);
            while (output.Pending() < 4)
                output.Publish(4000, [](uint64_t) { return std::array<int32_t, 2> { kValue, kValue }; });
        };
        ASSERT_TRUE(RunUntil(
            *core, 48000 * 10, [&] { return core->GetCurrentSample() >= to; }, 100,
            [&] {
                feed();
                const uint32_t p = core->GetCurrentSample();
                const uint32_t lo = in - 500, hi = out + 1000;
                const int16_t mode = core->GetTransportMode();
                // Mode 5 inside the range, 2 outside (checked away from the edges of a step).
                if (p + 100 < lo || p >= hi) {
                    EXPECT_EQ(mode, kCardModePlay) << "at " << p;
                } else if (p >= lo && p + 100 < hi) {
                    EXPECT_EQ(mode, kCardModeTransfer) << "at " << p;
                }
            }));
        EXPECT_EQ(core->LostFrames(0, ACardDirection::Output, 0), 0u);
    }
};

TEST_F(AutoTransferTest, RecordsExactlyTheTransferRange)
{
    // Measured from tape zero, in is 96500 and out is 143000, so with 500 before and 1000 after,
    // the recorded range is 96000 to 144000, exactly one second.
    const uint32_t in = kCardTapeZero + 48000 * 2 + 500, out = kCardTapeZero + 48000 * 3 - 1000;
    const uint32_t from = kCardTapeZero + 48000;
    PlayThrough(false, in, out, from, out + 48000);
    // Reads three seconds: one before the range, the range itself and one after, so a start or end
    // that is a single frame off fails.
    std::vector<int32_t> tape(48000 * 3);
    ASSERT_TRUE(core->ReadTape(0, 0, 1, from, uint32_t(tape.size()), tape.data()));
    for (uint32_t i = 0; i < tape.size(); ++i) {
        const uint32_t p = from + i;
        const bool inside = p >= in - 500 && p < out + 1000;
        ASSERT_EQ(tape[i], inside ? kValue : 0) << "at position " << p;
    }
    int32_t other[1];
    ASSERT_TRUE(core->ReadTape(0, 1, 1, in, 1, other));
    EXPECT_EQ(other[0], 0) << "a track that is not record-ready was written";
}

TEST_F(AutoTransferTest, RehearseReportsTransferButWritesNothing)
{
    const uint32_t in = kCardTapeZero + 48000 * 2 + 500, out = kCardTapeZero + 48000 * 3 - 1000;
    const uint32_t from = kCardTapeZero + 48000;
    // PlayThrough still demands transfer mode inside the range, so the mode has to change as in a
    // real take while the tape stays at zero.
    PlayThrough(true, in, out, from, out + 48000);
    std::vector<int32_t> tape(48000 * 3);
    ASSERT_TRUE(core->ReadTape(0, 0, 1, from, uint32_t(tape.size()), tape.data()));
    for (int32_t v : tape) ASSERT_EQ(v, 0);
}

TEST(CardFunctions, WidthsAndRegisters)
{
    ATempFolder folder;
    auto core = OpenCore(folder.Path());
    core->CallFunction(14, 0x100, 0);  // only the low 8 bits of an 8-bit argument count
    EXPECT_EQ(core->CallFunction(13, 0, 0), 0u);
    core->CallFunction(14, 0x101, 0);
    EXPECT_EQ(core->CallFunction(13, 0, 0), 1u);
    EXPECT_EQ(core->CallFunction(17, 0, 0), 1u);
    EXPECT_EQ(core->CallFunction(16, 0, 0), 0u);
    EXPECT_EQ(core->CallFunction(15, 0, 0), 4u);
    // Channel 0xFFFF switches all eight on at once. The next call's 0x10003 is cut to 16 bits,
    // giving channel 3, and clears bit 3: 0xFF becomes 0xF7.
    core->CallFunction(21, 0xFFFF, 1);
    EXPECT_EQ(core->GetOpticalThru(), 0xFF);
    core->CallFunction(21, 0x10003, 0);  // channel 3 off (low 16 bits)
    EXPECT_EQ(core->GetOpticalThru(), 0xF7);
    core->CallFunction(23, 44100, 0);
    EXPECT_EQ(core->CallFunction(22, 0, 0), 44100u);
    core->CallFunction(23, 32000, 0);
    EXPECT_EQ(core->CallFunction(22, 0, 0), 44100u);
    EXPECT_EQ(core->CallFunction(9, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(core->CallFunction(10, 0, 0), kCardTapeZero);
    EXPECT_EQ(core->CallFunction(11, 0, 0), 1u);
    EXPECT_EQ(core->CallFunction(7, 0, 0), 1u);
    core->CallFunction(8, 0, 0);
    EXPECT_EQ(core->CallFunction(7, 0, 0), 0u);
    // Functions 15 to 17 follow the role even when it changes on an open core: 17 turns from 1 to
    // 0, 16 from 0 to the new ID 3, and 15 from 4 to 0.
    core->SetRole(ACardRole::Slave, 3);
    EXPECT_EQ(core->CallFunction(17, 0, 0), 0u);
    EXPECT_EQ(core->CallFunction(16, 0, 0), 3u);
    EXPECT_EQ(core->CallFunction(15, 0, 0), 0u);
    EXPECT_EQ(core->CallFunction(99, 0, 0), 0u);
}

TEST(MidiForProgram, QueueIsBoundedAndOrdered)
{
    ATempFolder folder;
    auto core = OpenCore(folder.Path());
    const uint8_t bytes[] = { 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7 };
    // Six bytes are read through a four-byte buffer, so the first take returns 4 and the second
    // the remaining 2, in the order written.
    ASSERT_TRUE(core->QueueMidiForProgram(0, bytes, sizeof bytes));
    uint8_t out[4];
    ASSERT_EQ(core->TakeMidiForProgram(0, out, 4), 4u);
    EXPECT_EQ(out[3], 0x06);
    ASSERT_EQ(core->TakeMidiForProgram(0, out, 4), 2u);
    EXPECT_EQ(out[1], 0xF7);
    // One byte more than the whole queue can hold. The write is refused as a unit; a part of it
    // left behind would reach the program as a broken message.
    std::vector<uint8_t> big(kCardMidiInQueueBytes + 1, 0x11);
    EXPECT_FALSE(core->QueueMidiForProgram(0, big.data(), big.size()));
    EXPECT_EQ(core->TakeMidiForProgram(0, out, 4), 0u) << "a refused write left bytes behind";
    EXPECT_FALSE(core->QueueMidiForProgram(3, bytes, sizeof bytes)) << "card 4 of a one-card set";
}

}  // namespace
