/*
 * Drives a card core from the test side: it fills the tape with a computable pattern, feeds in
 * MIDI, steps the clock and plays the client of a stream queue. The client publishes filled slots,
 * the core works through them as the clock advances, and the client takes the completed ones back
 * in order, so its calls have to come between clock steps.
 */
#include "tests/emulator_core/CardTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

int32_t TapePattern(uint32_t track, uint32_t position)
{
    const uint32_t v = (position * 2654435761u) ^ (track * 0x9E3779B9u);
    // Keeps the top 24 bits of the hash and sign-extends them, so values run from -0x800000 to
    // 0x7FFFFF: a v of 0xFFFFFF12 gives -1.
    return static_cast<int32_t>((v >> 8) << 8) >> 8;
}

void WritePattern(ACardCore& core, uint32_t machine, uint32_t first, uint32_t count, uint32_t from, uint32_t frames)
{
    std::vector<int32_t> samples(size_t(frames) * count);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t t = 0; t < count; ++t) samples[size_t(i) * count + t] = TapePattern(first + t, from + i);
    ASSERT_TRUE(core.WriteTape(machine, first, count, from, frames, samples.data()));
}

std::unique_ptr<ACardCore> OpenCore(const std::string& folder, ACardSetConfig config)
{
    config.dataFolder = folder;
    auto core = std::make_unique<ACardCore>(config);
    std::string error;
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot stand
    // in a function that returns the core.
    EXPECT_TRUE(core->Open(&error)) << error;
    return core;
}

void Send(ACardCore& core, std::initializer_list<uint8_t> bytes)
{
    std::vector<uint8_t> v(bytes);
    core.ReceiveMidi(0, v.data(), v.size());
}

bool RunUntil(ACardCore& core, uint64_t limit, const std::function<bool()>& predicate, uint32_t step,
    const std::function<void()>& between)
{
    // The predicate is tested before each step, so a step above 1 can overshoot the moment it
    // turns true; limit 10 with step 4 runs up to 12 samples.
    for (uint64_t run = 0; run < limit; run += step) {
        if (predicate()) return true;
        if (between) between();
        core.AdvanceClock(step);
    }
    return predicate();
}

bool AQueueClient::Publish(uint32_t frames, const std::function<std::array<int32_t, 2>(uint64_t)>& frame)
{
    AStreamSlot* slot = StreamNextFree(q_);
    if (!slot) return false;
    slot->frames = frames;
    slot->cookie = static_cast<uint32_t>(published_);
    for (uint32_t i = 0; i < frames && frame; ++i) {
        const std::array<int32_t, 2> f = frame(published_ + i);
        uint8_t* b = slot->data + size_t(i) * kStreamFrameBytes;
        for (int c = 0; c < 2; ++c) {
            b[3 * c] = uint8_t(f[c]);
            b[3 * c + 1] = uint8_t(f[c] >> 8);
            b[3 * c + 2] = uint8_t(f[c] >> 16);
        }
    }
    StreamPublish(q_);
    published_ += frames;
    return true;
}

uint32_t AQueueClient::Retire(std::vector<std::array<int32_t, 2>>* captured, std::vector<AStreamSlot>* blocks)
{
    const uint32_t completed = q_->completed.load(std::memory_order_acquire);
    uint32_t n = 0;
    while (retired_ != completed) {
        const AStreamSlot& slot = q_->slots[retired_ % kStreamSlots];
        if (captured) {
            for (uint32_t i = 0; i < slot.frames; ++i) {
                const uint8_t* b = slot.data + size_t(i) * kStreamFrameBytes;
                std::array<int32_t, 2> f;
                for (int c = 0; c < 2; ++c) {
                    const uint32_t v = uint32_t(b[3 * c]) | uint32_t(b[3 * c + 1]) << 8 | uint32_t(b[3 * c + 2]) << 16;
                    // Moves the sample's sign bit up to bit 31 and back down: bytes FF FF FF
                    // become -1.
                    f[c] = static_cast<int32_t>(v << 8) >> 8;
                }
                captured->push_back(f);
            }
        }
        if (blocks) {
            blocks->emplace_back();
            AStreamSlot& copy = blocks->back();
            copy.frames = slot.frames;
            copy.cookie = slot.cookie;
            copy.framesDone = slot.framesDone;
            copy.framesLost = slot.framesLost;
        }
        ++retired_;
        ++n;
    }
    return n;
}
