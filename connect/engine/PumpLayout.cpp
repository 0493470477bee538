#include "connect/engine/PumpLayout.h"

#include <algorithm>
#include <cstring>

namespace {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

// The loops move 3-byte samples with 4-byte loads and stores: each store
// writes one byte past the sample, which the next sample overwrites; the
// staging buffers have one spare byte for the last one (kStageAllocBytes).
// Loads never read past the last sample of the source: the last sample is
// moved byte by byte.
int32_t FromDeviceSamples(const uint8_t* source, int32_t stride, int32_t count, uint8_t* dest,
                          APumpFormat format) {
    if (count <= 0) return 0;
    const int32_t step = 3 * stride;
    const uint8_t* s = source;
    uint8_t* d = dest;
    if (format.bytesPerSample == 3) {
        if (format.littleEndian) {
            if (stride == 1) {
                std::memcpy(d, s, size_t(count) * 3);
                return count * 3;
            }
            for (int32_t i = 0; i < count - 1; ++i, s += step, d += 3) Store32(d, Load32(s));
        } else {
            // Bytes s0 s1 s2 -> s2 s1 s0: swap the word, the top three bytes.
            for (int32_t i = 0; i < count - 1; ++i, s += step, d += 3) Store32(d, __builtin_bswap32(Load32(s)) >> 8);
        }
        d[0] = format.littleEndian ? s[0] : s[2];
        d[1] = s[1];
        d[2] = format.littleEndian ? s[2] : s[0];
        return count * 3;
    }
    if (format.bytesPerSample == 2) {
        // The sample's low byte is dropped: bytes 1 and 2 in file order.
        if (format.littleEndian) {
            for (int32_t i = 0; i < count; ++i, s += step, d += 2) Store16(d, Load16(s + 1));
        } else {
            for (int32_t i = 0; i < count; ++i, s += step, d += 2) Store16(d, __builtin_bswap16(Load16(s + 1)));
        }
        return count * 2;
    }
    return 0;
}

void SplitRecordBlock(const uint8_t* block, bool linked, APumpFormat formatA, APumpFormat formatB,
                      uint8_t* stageA, uint8_t* stageB, int32_t* fillA, int32_t* fillB) {
    *fillA = 0;
    *fillB = 0;
    if (linked) {
        const int bytes = formatA.bytesPerSample;
        if (!PumpMovesSize(bytes)) return;
        // 18,000 bytes hold a whole number of stereo frames at 2 and 3 bytes.
        const int32_t firstSamples = kStageBytes / bytes;
        const int32_t totalSamples = 2 * kBlockFrames;
        *fillA = FromDeviceSamples(block, 1, firstSamples, stageA, formatA);
        *fillB = FromDeviceSamples(block + 3 * firstSamples, 1, totalSamples - firstSamples,
                                   stageB, formatA);
        return;
    }
    *fillA = FromDeviceSamples(block, 2, kBlockFrames, stageA, formatA);
    *fillB = FromDeviceSamples(block + 3, 2, kBlockFrames, stageB, formatB);
}

namespace {

inline uint16_t Follow(uint16_t stored, uint32_t fresh) {
    if (stored <= fresh) return uint16_t(fresh);
    return stored < 2000 ? 0 : uint16_t(stored - 2000);
}

// The level of a span: twice the largest magnitude of the samples' top 16
// bits, saturated at 65,535 (so full negative scale reads as full scale).
inline uint32_t SpanLevel(int32_t largest, int32_t smallest) {
    const int32_t magnitude = std::max(largest, -smallest);
    return uint32_t(std::min(2 * magnitude, 65535));
}

}  // namespace

void MeterBlock(const uint8_t* block, uint16_t* peakLeft, uint16_t* peakRight) {
    constexpr int32_t kMeterFrames = 720;
    uint16_t storedLeft = *peakLeft, storedRight = *peakRight;
    // Spans end at frames 720, 1,440, ... 5,760 and include their last frame;
    // the first one also frame 0. Frames after 5,760 are never counted.
    int32_t first = 0;
    for (int32_t last = kMeterFrames; last < kBlockFrames; last += kMeterFrames) {
        int32_t maxL = 0, minL = 0, maxR = 0, minR = 0;
        const uint8_t* frame = block + first * kFrameBytes;
        for (int32_t f = first; f <= last; ++f, frame += kFrameBytes) {
            // One 8-byte load per frame (frame 5,760 is the last one read, so
            // the two bytes beyond the frame are still in the block): the
            // left sample's top bytes are bytes 1-2, the right's bytes 4-5.
            uint64_t v;
            std::memcpy(&v, frame, 8);
            const int32_t l = int16_t(uint16_t(v >> 8));
            const int32_t r = int16_t(uint16_t(v >> 32));
            maxL = std::max(maxL, l), minL = std::min(minL, l);
            maxR = std::max(maxR, r), minR = std::min(minR, r);
        }
        storedLeft = Follow(storedLeft, SpanLevel(maxL, minL));
        storedRight = Follow(storedRight, SpanLevel(maxR, minR));
        first = last + 1;
    }
    *peakLeft = storedLeft;
    *peakRight = storedRight;
}

void ToDeviceSamples(const uint8_t* source, int32_t count, uint8_t* dest, int32_t stride,
                     APumpFormat format) {
    if (count <= 0) return;
    const int32_t step = 3 * stride;
    const uint8_t* s = source;
    uint8_t* d = dest;
    if (format.bytesPerSample == 3) {
        if (format.littleEndian && stride == 1) {
            std::memcpy(d, s, size_t(count) * 3);
            return;
        }
        // Slots are written byte by byte: a wider store would touch the
        // other channel's slot.
        if (format.littleEndian) {
            for (int32_t i = 0; i < count; ++i, s += 3, d += step) {
                Store16(d, Load16(s));
                d[2] = s[2];
            }
        } else {
            for (int32_t i = 0; i < count; ++i, s += 3, d += step) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
    } else if (format.bytesPerSample == 2) {
        if (format.littleEndian) {
            for (int32_t i = 0; i < count; ++i, s += 2, d += step) {
                d[0] = 0;
                Store16(d + 1, Load16(s));
            }
        } else {
            for (int32_t i = 0; i < count; ++i, s += 2, d += step) {
                d[0] = 0;
                Store16(d + 1, __builtin_bswap16(Load16(s)));
            }
        }
    }
}

void FillPlayBlock(uint8_t* block, int32_t skip, bool linked, APumpFormat formatA,
                   const uint8_t* stageA, int32_t readA, APumpFormat formatB,
                   const uint8_t* stageB, int32_t readB) {
    if (skip < 0 || skip >= kBlockFrames) return;
    uint8_t* first = block + skip * kFrameBytes;
    if (linked) {
        const int bytes = formatA.bytesPerSample;
        if (!PumpMovesSize(bytes)) return;
        // The stereo stream as consecutive 3-byte slots from frame skip on.
        const int32_t room = 2 * (kBlockFrames - skip);
        const int32_t fromA = std::min(std::max(readA, 0) / bytes, room);
        const int32_t fromB = std::min(std::max(readB, 0) / bytes, room - fromA);
        ToDeviceSamples(stageA, fromA, first, 1, formatA);
        ToDeviceSamples(stageB, fromB, first + 3 * fromA, 1, formatA);
        return;
    }
    FillPlayChannel(block, 0, skip, formatA, stageA, readA);
    FillPlayChannel(block, 1, skip, formatB, stageB, readB);
}

void FillPlayChannel(uint8_t* block, int channel, int32_t skip, APumpFormat format, const uint8_t* stage,
                     int32_t read) {
    if (skip < 0 || skip >= kBlockFrames || !PumpMovesSize(format.bytesPerSample)) return;
    const int32_t count = std::min(std::max(read, 0) / format.bytesPerSample, kBlockFrames - skip);
    ToDeviceSamples(stage, count, block + skip * kFrameBytes + 3 * channel, 2, format);
}
