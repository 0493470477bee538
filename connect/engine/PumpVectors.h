#pragma once
// Internal to the pumps' byte layouts (PumpLayout.cpp): the vector loops,
// SSSE3 byte shuffles on x86 (PumpVectors.cpp), and the level meter's rules
// that the portable and the vector pass share. The vector loops give exactly
// the bytes and peaks of the portable ones; the portable ones do whatever the
// vector loops leave (the last partial chunk, or everything where there are
// none). Plain functions over caller-owned buffers: no state but the switch
// below, no allocation, no locks, safe on the real-time threads.

#include "connect/engine/PumpLayout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zeva::pumplayout {

// ---- The level meter's rules ----------------------------------------------

// A channel's stored peak after a span whose level is fresh: the level when
// it is not smaller, else 2,000 lower (not below 0).
inline uint16_t Follow(uint16_t stored, uint32_t fresh)
{
    if (stored <= fresh) return uint16_t(fresh);
    return stored < 2000 ? 0 : uint16_t(stored - 2000);
}

// The level of a span: twice the largest magnitude of the samples' top 16
// bits, saturated at 65,535 (so full negative scale reads as full scale).
inline uint32_t SpanLevel(int32_t largest, int32_t smallest)
{
    const int32_t magnitude = std::max(largest, -smallest);
    return uint32_t(std::min(2 * magnitude, 65535));
}

inline constexpr int32_t kMeterFrames = 720;

// The extremes of the left and right top 16 bits over frames first .. last.
struct AExtremes {
    int32_t maxL = 0, minL = 0, maxR = 0, minR = 0;
};

inline void ScalarExtremes(const uint8_t* block, int32_t first, int32_t last, AExtremes& e)
{
    const uint8_t* frame = block + first * kFrameBytes;
    for (int32_t f = first; f <= last; ++f, frame += kFrameBytes) {
        // One 8-byte load per frame (no frame after 5,760 is read, so the
        // two bytes beyond the frame are still in the block): the left
        // sample's top bytes are bytes 1-2, the right's bytes 4-5.
        uint64_t v;
        std::memcpy(&v, frame, 8);
        const int32_t l = int16_t(uint16_t(v >> 8));
        const int32_t r = int16_t(uint16_t(v >> 32));
        e.maxL = std::max(e.maxL, l), e.minL = std::min(e.minL, l);
        e.maxR = std::max(e.maxR, r), e.minR = std::min(e.minR, r);
    }
}

// ---- The vector loops -----------------------------------------------------

// Whether the vector loops run: the processor has them and
// SetPumpLayoutVectors has not forbidden them.
bool UseShuffles();

// Whole chunks of 16 samples of a stereo stream (stride 1): from the block
// into dest in format, or from source into consecutive device slots. The
// samples done (0 for a size the pumps do not move).
int32_t RecordStreamVector(const uint8_t* source, int32_t count, uint8_t* dest, APumpFormat format);
int32_t PlayStreamVector(const uint8_t* source, int32_t count, uint8_t* dest, APumpFormat format);

// One pass over a whole block of an unlinked pair: the left samples into
// stageA in formatA, the right ones into stageB in formatB (a format the
// pumps do not move takes nothing, and its buffer is not touched), and, when
// peakLeft is given, the meter as MeterBlock has it. Sets the bytes placed in
// each buffer.
void RecordPairVector(const uint8_t* block, APumpFormat formatA, uint8_t* stageA, APumpFormat formatB, uint8_t* stageB,
    uint16_t* peakLeft, uint16_t* peakRight, int32_t* fillA, int32_t* fillB);

// Both channels of an unlinked pair from the frame at first: whole chunks of
// 8 frames of countA left samples from stageA and countB right samples from
// stageB. Sets the samples of each channel done; a channel of a size the
// pumps do not move counts as done.
void PlayPairVector(uint8_t* first, APumpFormat formatA, const uint8_t* stageA, int32_t countA, APumpFormat formatB,
    const uint8_t* stageB, int32_t countB, int32_t* doneA, int32_t* doneB);

}  // namespace zeva::pumplayout
