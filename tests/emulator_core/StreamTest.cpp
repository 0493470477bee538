// The wave streams under the alignment contract, stepped sample by sample.
#include "tests/emulator_core/CardTestSupport.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kBlock = 6000;

std::array<int32_t, 2> OutputFrame(uint64_t k)
{
    return { static_cast<int32_t>(k * 3 + 1) & 0x7FFFFF, -static_cast<int32_t>(k * 5 + 2) & 0x7FFFFF };
}

struct AAlignmentCase {
    ACardRole role;
    uint32_t rate;
};

class AlignmentTest : public ::testing::TestWithParam<AAlignmentCase> { };

// A chain that plays and records on tracks 3+4 (pair 1) of machine 0, with
// one input device (pair 0) and one output device (pair 1) streaming blocks
// of 6,000 frames as the program does.
TEST_P(AlignmentTest, FramesLandAndArriveAtTheContractPositions)
{
    const AAlignmentCase param = GetParam();
    ATempFolder folder;
    ACardSetConfig config;
    config.role = param.role;
    config.rate = param.rate;
    auto core = OpenCore(folder.Path(), config);
    const uint32_t offset = param.role == ACardRole::Master ? 102 : 67;

    WritePattern(*core, 0, 0, 2, kCardTapeZero, 120000);
    core->SetTrackRecordReady(0, 0x00, 0x03);   // tracks 3 and 4
    core->Command(ACardCommand::RecordStrobe);  // threads the tape, then rolls and records
    ASSERT_TRUE(RunUntil(
        *core, param.rate * 2, [&] { return core->GetTransportMode() == kCardModeTransfer; }, 100))
        << "the chain never rolled in record";

    AQueueClient in(&core->Streams()->input[0][0]);
    AQueueClient out(&core->Streams()->output[0][1]);
    for (int b = 0; b < 5; ++b) {
        ASSERT_TRUE(in.Publish(kBlock));
        ASSERT_TRUE(out.Publish(kBlock, OutputFrame));
    }
    in.Start();
    core->PollStreams();
    const uint64_t startClock = core->Clock() + kCardStartLead;

    core->AdvanceClock(kCardStartLead - 1);
    EXPECT_EQ(core->GetInitialSampleCount(), kCardUnknownSample) << "answered before the start clock";
    const uint32_t positionAtStart = core->GetCurrentSample() + 1;
    core->AdvanceClock(1);
    ASSERT_EQ(core->Clock(), startClock);
    const uint32_t initial = core->GetInitialSampleCount();
    ASSERT_NE(initial, kCardUnknownSample) << "no initial sample count at the start clock";
    EXPECT_EQ(initial, positionAtStart + offset);

    std::vector<std::array<int32_t, 2>> captured;
    const uint32_t frames = 8 * kBlock;
    while (captured.size() < frames) {
        in.Retire(&captured);
        out.Retire();
        while (in.Published() < frames + 5 * kBlock && in.Pending() < 5) in.Publish(kBlock);
        while (out.Published() < frames + 5 * kBlock && out.Pending() < 5) out.Publish(kBlock, OutputFrame);
        core->AdvanceClock(1000);
        ASSERT_LT(core->Clock(), startClock + 2 * frames) << "input blocks stopped completing";
    }
    for (uint32_t k = 0; k < frames; ++k) {
        const uint32_t p = initial - offset + k;
        ASSERT_EQ(captured[k][0], TapePattern(0, p)) << "input frame " << k;
        ASSERT_EQ(captured[k][1], TapePattern(1, p)) << "input frame " << k;
    }
    std::vector<int32_t> tape(size_t(frames) * 2);
    ASSERT_TRUE(core->ReadTape(0, 2, 2, initial - (offset - 2), frames, tape.data()));
    for (uint32_t k = 0; k < frames; ++k) {
        ASSERT_EQ(tape[2 * k], OutputFrame(k)[0]) << "output frame " << k;
        ASSERT_EQ(tape[2 * k + 1], OutputFrame(k)[1]) << "output frame " << k;
    }
    // Nothing before the first output frame was touched.
    int32_t before[2];
    ASSERT_TRUE(core->ReadTape(0, 2, 2, initial - (offset - 2) - 1, 1, before));
    EXPECT_EQ(before[0], 0);
    EXPECT_EQ(core->LostFrames(0, ACardDirection::Input, 0), 0u);
    EXPECT_EQ(core->LostFrames(0, ACardDirection::Output, 1), 0u);
}

INSTANTIATE_TEST_SUITE_P(RolesAndRates, AlignmentTest,
    ::testing::Values(AAlignmentCase { ACardRole::Master, 48000 }, AAlignmentCase { ACardRole::Master, 44100 },
        AAlignmentCase { ACardRole::Slave, 48000 }, AAlignmentCase { ACardRole::Slave, 44100 }),
    [](const auto& info) {
        return std::string(info.param.role == ACardRole::Master ? "Master" : "Slave") + std::to_string(info.param.rate);
    });

class StreamFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        core = OpenCore(folder.Path());
        WritePattern(*core, 0, 0, 2, kCardTapeZero, 100000);
        core->Command(ACardCommand::Play);
        ASSERT_TRUE(RunUntil(
            *core, 96000, [&] { return core->GetTransportMode() == kCardModePlay; }, 100));
    }
    uint32_t StartAndWaitForInitial(AQueueClient& client)
    {
        client.Start();
        core->AdvanceClock(kCardStartLead);
        return core->GetInitialSampleCount();
    }
    ATempFolder folder;
    std::unique_ptr<ACardCore> core;
};

TEST_F(StreamFixture, LateBlocksLoseTheirPassedFramesAndNeverShift)
{
    AQueueClient in(&core->Streams()->input[0][0]);
    ASSERT_TRUE(in.Publish(kBlock));
    const uint32_t initial = StartAndWaitForInitial(in);
    ASSERT_NE(initial, kCardUnknownSample);
    std::vector<std::array<int32_t, 2>> captured;
    core->AdvanceClock(kBlock + 2500);  // block 1 is 2,500 frames late
    ASSERT_TRUE(in.Publish(kBlock));
    ASSERT_TRUE(in.Publish(kBlock));
    core->AdvanceClock(2 * kBlock);
    std::vector<AStreamSlot> blocks;
    in.Retire(&captured, &blocks);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].framesLost, 2500u);
    EXPECT_EQ(blocks[2].framesLost, 0u);
    EXPECT_EQ(core->LostFrames(0, ACardDirection::Input, 0), 2500u);
    for (uint32_t k = 0; k < 3 * kBlock; ++k) {
        const bool lost = k >= kBlock && k < kBlock + 2500;
        const uint32_t p = initial - 102 + k;
        ASSERT_EQ(captured[k][0], lost ? 0 : TapePattern(0, p)) << "frame " << k;
    }
}

TEST_F(StreamFixture, BlockIsDoneOnlyAfterItsLastFramePassed)
{
    AQueueClient in(&core->Streams()->input[0][0]);
    ASSERT_TRUE(in.Publish(kBlock));
    StartAndWaitForInitial(in);
    core->AdvanceClock(kBlock - 1);
    EXPECT_EQ(in.Retire(), 0u) << "done before its last frame";
    core->AdvanceClock(1);
    EXPECT_EQ(in.Retire(), 1u);
}

TEST_F(StreamFixture, StopReturnsThePartialBlockAndEndsTheStream)
{
    AQueueClient in(&core->Streams()->input[0][0]);
    ASSERT_TRUE(in.Publish(kBlock));
    ASSERT_TRUE(in.Publish(kBlock));
    StartAndWaitForInitial(in);
    core->AdvanceClock(1000);
    in.Stop();
    core->PollStreams();
    std::vector<AStreamSlot> blocks;
    in.Retire(nullptr, &blocks);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].framesDone, 1000u);
    EXPECT_EQ(in.Pending(), 1u) << "the empty buffer should stay queued";
    EXPECT_EQ(core->GetInitialSampleCount(), kCardUnknownSample) << "no stream runs after the last stop";
}

TEST_F(StreamFixture, ResetCompletesEverythingAndRestartsTheCount)
{
    AQueueClient in(&core->Streams()->input[0][0]);
    for (int b = 0; b < 3; ++b) ASSERT_TRUE(in.Publish(kBlock));
    StartAndWaitForInitial(in);
    core->AdvanceClock(500);
    const uint32_t request = in.RequestReset();
    in.Stop();
    core->PollStreams();
    EXPECT_EQ(core->Streams()->input[0][0].resetDone.load(), request);
    EXPECT_EQ(in.Pending(), 0u);
    EXPECT_EQ(core->Streams()->input[0][0].framesPassed.load(), 0u);

    // A new stream: frame 0 of the device is again at the new start clock.
    ASSERT_TRUE(in.Publish(kBlock));
    in.Start();
    core->AdvanceClock(kCardStartLead);
    const uint32_t initial = core->GetInitialSampleCount();
    ASSERT_NE(initial, kCardUnknownSample);
    core->AdvanceClock(kBlock);
    std::vector<std::array<int32_t, 2>> captured;
    in.Retire(&captured);
    captured.erase(captured.begin(), captured.begin() + 3 * kBlock);  // the reset blocks
    ASSERT_EQ(captured.size(), kBlock);
    EXPECT_EQ(captured[0][0], TapePattern(0, initial - 102));
    EXPECT_EQ(core->LostFrames(0, ACardDirection::Input, 0), 0u);
}

TEST_F(StreamFixture, FaultsHoldTheInitialCountAndDropOrDelayBlocks)
{
    ACardFaults faults;
    faults.initialCountStaysUnknown = true;
    core->SetFaults(faults);
    AQueueClient in(&core->Streams()->input[0][0]);
    ASSERT_TRUE(in.Publish(kBlock));
    StartAndWaitForInitial(in);
    core->AdvanceClock(10000);
    EXPECT_EQ(core->GetInitialSampleCount(), kCardUnknownSample);

    faults = {};
    faults.dropEveryNthBlock = 2;
    faults.lateBlockSamples = 100;
    core->SetFaults(faults);
    in.Retire();
    const uint64_t lostBefore = core->LostFrames(0, ACardDirection::Input, 0);
    for (int b = 0; b < 4; ++b) ASSERT_TRUE(in.Publish(kBlock));
    core->AdvanceClock(10 * kBlock);
    std::vector<AStreamSlot> blocks;
    in.Retire(nullptr, &blocks);
    ASSERT_EQ(blocks.size(), 4u);
    uint64_t lost = 0;
    for (const AStreamSlot& b : blocks) lost += b.framesLost;
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(core->LostFrames(0, ACardDirection::Input, 0) - lostBefore, lost);
}

TEST(StreamIdle, OutputsWaitForTheStreamStart)
{
    ATempFolder folder;
    auto core = OpenCore(folder.Path());
    AQueueClient out(&core->Streams()->output[0][0]);
    ASSERT_TRUE(out.Publish(kBlock, OutputFrame));
    core->AdvanceClock(3 * kBlock);
    EXPECT_EQ(out.Retire(), 0u) << "an output block passed with no stream running";
    EXPECT_EQ(core->GetInitialSampleCount(), kCardUnknownSample);
}

}  // namespace

namespace {

// Channels passed through to the optical output give the tape its own
// samples back; the others record what the card plays. Two cards' outputs of
// the same pair add up on the transfer machine.
TEST(StreamMix, OpticalThruAndTwoCardsOnOneChain)
{
    ATempFolder folder;
    ACardSetConfig config;
    config.cards = 2;
    auto core = OpenCore(folder.Path(), config);
    WritePattern(*core, 0, 0, 2, kCardTapeZero, 60000);
    core->SetTrackRecordReady(0, 0x60, 0x00);  // tracks 1 and 2
    core->SetOpticalThru(1, 1);
    core->Command(ACardCommand::RecordStrobe);
    ASSERT_TRUE(RunUntil(
        *core, 96000, [&] { return core->GetTransportMode() == kCardModeTransfer; }, 10));
    AQueueClient in(&core->Streams()->input[0][0]);
    AQueueClient first(&core->Streams()->output[0][0]);
    AQueueClient second(&core->Streams()->output[1][0]);
    in.Publish(kBlock);
    first.Publish(kBlock, [](uint64_t) { return std::array<int32_t, 2> { 1000, 1000 }; });
    second.Publish(kBlock, [](uint64_t) { return std::array<int32_t, 2> { 234, 234 }; });
    in.Start();
    core->AdvanceClock(kCardStartLead);
    const uint32_t initial = core->GetInitialSampleCount();
    core->AdvanceClock(kBlock);
    const uint32_t p = initial - 100 + 10;  // output frame 10
    int32_t tape[2];
    ASSERT_TRUE(core->ReadTape(0, 0, 2, p, 1, tape));
    EXPECT_EQ(tape[0], 1234);
    EXPECT_EQ(tape[1], TapePattern(1, p)) << "a channel passed through was recorded over";
}

}  // namespace

namespace {

// The queues live in memory every client of the card can write: nonsense
// there must not stall or crash the card.
TEST(StreamRobustness, NonsenseCountersAndBlockSizesInSharedMemory)
{
    ATempFolder folder;
    auto core = OpenCore(folder.Path());
    AStreamQueue& q = core->Streams()->input[0][0];
    q.slots[0].frames = 0xFFFFFFFF;
    q.slots[1].frames = 0;
    q.submitted.store(0x80000000u);
    q.control.store(kStreamStarted);
    core->AdvanceClock(kCardStartLead + 1000);
    EXPECT_LE(q.completed.load(), kStreamSlots * (kCardStartLead + 1000));
    q.resetRequest.store(7);
    q.control.store(0);
    core->PollStreams();
    EXPECT_EQ(q.resetDone.load(), 7u);
    const ACardStatus st = core->Status();
    EXPECT_EQ(st.mode, kCardModeStop);
}

}  // namespace
