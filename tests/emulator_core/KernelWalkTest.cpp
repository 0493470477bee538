// The kernel-driver buffer walk: 32 bytes per clock sample, half crossings,
// outputs taken before inputs are written.
#include "tests/emulator_core/CardTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct AWalkLog {
    ACardCore* core = nullptr;
    std::vector<uint32_t> halves;
    std::vector<uint32_t> offsets;  // ZEVAGetRecentBuffer inside the callback
    std::vector<uint64_t> clocks;
};

void OnHalf(void* context, uint32_t half)
{
    auto* log = static_cast<AWalkLog*>(context);
    log->halves.push_back(half);
    log->offsets.push_back(log->core->GetRecentBuffer());
    log->clocks.push_back(log->core->Clock());
}

uint32_t Slot(const std::vector<uint8_t>& buffer, size_t frame, size_t slot)
{
    uint32_t v;
    std::memcpy(&v, buffer.data() + frame * 32 + slot * 4, 4);
    return v;
}

void PutSlot(std::vector<uint8_t>& buffer, size_t frame, size_t slot, int32_t sample)
{
    const uint32_t v = static_cast<uint32_t>(sample) << 8;
    std::memcpy(buffer.data() + frame * 32 + slot * 4, &v, 4);
}

int32_t HostOutput(uint32_t channel, uint64_t frame)
{
    return static_cast<int32_t>((frame * 8 + channel) * 977 % 0x7FFFFF) + 1;
}

TEST(KernelWalk, HalvesAlternateAndThePositionAgrees)
{
    ATempFolder folder;
    auto core = OpenCore(folder.Path());
    std::vector<uint8_t> buffer(kCardKernelBufferBytes);
    AWalkLog log;
    log.core = core.get();
    core->SetKernelBuffer(buffer.data());
    core->SetHalfCallback(OnHalf, &log);
    core->AdvanceClock(100);
    EXPECT_EQ(core->GetRecentBuffer(), 0u) << "walked before the interrupts were started";
    core->StartInterrupts();
    const uint64_t start = core->Clock();
    for (int step = 0; step < 9000; ++step) {
        core->AdvanceClock(1 + step % 7);
        ASSERT_EQ(core->GetRecentBuffer(), (core->Clock() - start) * 32 % kCardKernelBufferBytes);
    }
    ASSERT_GE(log.halves.size(), 4u);
    for (size_t i = 0; i < log.halves.size(); ++i) {
        EXPECT_EQ(log.halves[i], i % 2 == 0 ? 1u : 0u) << "crossing " << i;
        EXPECT_EQ(log.offsets[i], log.halves[i] ? 0x10000u : 0u);
        EXPECT_EQ(log.clocks[i] - start, 2048 * (i + 1)) << "crossing " << i;
    }
    core->StopInterrupts();
    const uint32_t stopped = core->GetRecentBuffer();
    core->AdvanceClock(5000);
    EXPECT_EQ(core->GetRecentBuffer(), stopped);
}

// The host writes the half the card has just left, as the streaming driver
// does; the card plays it the next time round and records it on tape.
TEST(KernelWalk, OutputsAreTakenBeforeInputsAreWrittenAndReachTheTape)
{
    ATempFolder folder;
    auto core = OpenCore(folder.Path());
    WritePattern(*core, 0, 4, 4, kCardTapeZero, 48000 * 3);
    core->SetTrackRecordReady(0, 0x40, 0x03);  // tracks 2-4 record-ready
    core->Command(ACardCommand::RecordStrobe);
    ASSERT_TRUE(RunUntil(
        *core, 96000, [&] { return core->GetTransportMode() == kCardModeTransfer; }, 10));

    std::vector<uint8_t> buffer(kCardKernelBufferBytes);
    struct AHost {
        std::vector<uint8_t>* buffer;
        ACardCore* core;
        uint64_t hostFrame = 0;  // host frames written so far
        int32_t carry[8] = {};
        std::vector<std::pair<uint32_t, std::array<int32_t, 8>>> inputs;  // (position of frame 0, first frame)
    } host { &buffer, core.get() };
    auto fill = [](void* context, uint32_t entered) {
        auto* h = static_cast<AHost*>(context);
        const size_t half = entered == 1 ? 0 : 1;  // the half the card left
        std::array<int32_t, 8> first {};
        for (int s = 0; s < 8; ++s) first[s] = static_cast<int32_t>(Slot(*h->buffer, half * 2048, s)) >> 8;
        h->inputs.emplace_back(h->core->GetCurrentSample() - 2048, first);
        // Output channel c of host frame g goes to stream slot 8g + c + 6.
        for (size_t f = 0; f < 2048; ++f) {
            const uint64_t g = h->hostFrame + f;
            for (uint32_t c = 0; c < 8; ++c) {
                if (c < 2)
                    PutSlot(*h->buffer, half * 2048 + f, c + 6, HostOutput(c, g));
                else
                    PutSlot(*h->buffer, half * 2048 + f, c - 2, f == 0 ? h->carry[c] : HostOutput(c, g - 1));
            }
        }
        for (uint32_t c = 2; c < 8; ++c) h->carry[c] = HostOutput(c, h->hostFrame + 2047);
        h->hostFrame += 2048;
    };
    core->SetKernelBuffer(buffer.data());
    core->SetHalfCallback(fill, &host);
    core->StartInterrupts();
    const uint32_t walkStart = core->GetCurrentSample();
    core->AdvanceClock(2048 * 6);

    // Inputs: the tape under the head when the frame was walked.
    ASSERT_GE(host.inputs.size(), 4u);
    for (const auto& [position, first] : host.inputs)
        for (uint32_t t = 4; t < 8; ++t)
            EXPECT_EQ(first[t], TapePattern(t, position)) << "track " << t + 1 << " at " << position;

    // Outputs: host frames of the first fill (walked in the card's third
    // half) are on tape, untouched by the inputs written into the same slots.
    // Host frame g is complete when the walk reaches stream frame g + 1 of
    // that pass, so it lands one position later.
    const uint32_t secondPass = walkStart + 2 * 2048;  // host frame 0 is walked here
    for (uint32_t g = 1; g < 2000; ++g) {
        int32_t tape[4];
        ASSERT_TRUE(core->ReadTape(0, 0, 4, secondPass + g + 1, 1, tape));
        for (uint32_t c = 0; c < 4; ++c) {
            if (c == 0) continue;  // track 1 is not record-ready
            ASSERT_EQ(tape[c], HostOutput(c, g)) << "host frame " << g << " channel " << c;
        }
    }
    int32_t tape[8];
    ASSERT_TRUE(core->ReadTape(0, 0, 8, secondPass + 100, 1, tape));
    EXPECT_EQ(tape[0], 0) << "a track that is not record-ready was written";
    EXPECT_EQ(tape[4], TapePattern(4, secondPass + 100));
}

}  // namespace
