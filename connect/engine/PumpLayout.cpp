// The pumps' byte layouts (PumpLayout.h): the portable loops, and the choice
// of the vector loops (PumpVectors.h) where they run.
#include "connect/engine/PumpLayout.h"

#include "connect/engine/PumpVectors.h"

#include <algorithm>
#include <cstring>

using namespace zeva::pumplayout;

namespace {

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}
inline uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

}  // namespace

// The loops move 3-byte samples with 4-byte loads and stores: each store
// writes one byte past the sample, which the next sample overwrites; the
// staging buffers have one spare byte for the last one (kStageAllocBytes).
// Loads never read past the last sample of the source: the last sample is
// moved byte by byte.
int32_t FromDeviceSamples(const uint8_t* source, int32_t stride, int32_t count, uint8_t* dest, APumpFormat format)
{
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

void SplitRecordBlock(const uint8_t* block, bool linked, APumpFormat formatA, APumpFormat formatB, uint8_t* stageA,
    uint8_t* stageB, int32_t* fillA, int32_t* fillB)
{
    *fillA = 0;
    *fillB = 0;
    const bool vectors = UseShuffles();
    if (linked) {
        const int bytes = formatA.bytesPerSample;
        if (!PumpMovesSize(bytes)) return;
        // 18,000 bytes hold a whole number of stereo frames at 2 and 3 bytes.
        const int32_t firstSamples = kStageBytes / bytes;
        const int32_t totalSamples = 2 * kBlockFrames;
        const auto stream = [&](const uint8_t* source, int32_t count, uint8_t* dest) {
            int32_t done = 0;
            // Little-endian 24-bit is the block's own layout: the copy wins.
            if (vectors && !(bytes == 3 && formatA.littleEndian))
                done = RecordStreamVector(source, count, dest, formatA);
            return bytes * done + FromDeviceSamples(source + 3 * done, 1, count - done, dest + bytes * done, formatA);
        };
        *fillA = stream(block, firstSamples, stageA);
        *fillB = stream(block + 3 * firstSamples, totalSamples - firstSamples, stageB);
        return;
    }
    if (vectors) return RecordPairVector(block, formatA, stageA, formatB, stageB, nullptr, nullptr, fillA, fillB);
    *fillA = FromDeviceSamples(block, 2, kBlockFrames, stageA, formatA);
    *fillB = FromDeviceSamples(block + 3, 2, kBlockFrames, stageB, formatB);
}

void MeterBlock(const uint8_t* block, uint16_t* peakLeft, uint16_t* peakRight)
{
    if (UseShuffles()) {
        int32_t none = 0;
        return RecordPairVector(
            block, APumpFormat(), nullptr, APumpFormat(), nullptr, peakLeft, peakRight, &none, &none);
    }
    uint16_t storedLeft = *peakLeft, storedRight = *peakRight;
    // Spans end at frames 720, 1,440, ... 5,760 and include their last frame;
    // the first one also frame 0. Frames after 5,760 are never counted.
    int32_t first = 0;
    for (int32_t last = kMeterFrames; last < kBlockFrames; last += kMeterFrames) {
        AExtremes e;
        ScalarExtremes(block, first, last, e);
        storedLeft = Follow(storedLeft, SpanLevel(e.maxL, e.minL));
        storedRight = Follow(storedRight, SpanLevel(e.maxR, e.minR));
        first = last + 1;
    }
    *peakLeft = storedLeft;
    *peakRight = storedRight;
}

void RecordBlock(const uint8_t* block, uint16_t* peakLeft, uint16_t* peakRight, bool split, bool linked,
    APumpFormat formatA, APumpFormat formatB, uint8_t* stageA, uint8_t* stageB, int32_t* fillA, int32_t* fillB)
{
    *fillA = 0;
    *fillB = 0;
    if (split && !linked && UseShuffles())
        return RecordPairVector(block, formatA, stageA, formatB, stageB, peakLeft, peakRight, fillA, fillB);
    MeterBlock(block, peakLeft, peakRight);
    if (split) SplitRecordBlock(block, linked, formatA, formatB, stageA, stageB, fillA, fillB);
}

void ToDeviceSamples(const uint8_t* source, int32_t count, uint8_t* dest, int32_t stride, APumpFormat format)
{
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

namespace {

// Samples of one staging buffer that go into frames skip .. kBlockFrames-1.
inline int32_t ChannelCount(int32_t skip, APumpFormat format, int32_t read)
{
    if (!PumpMovesSize(format.bytesPerSample)) return 0;
    return std::min(std::max(read, 0) / format.bytesPerSample, kBlockFrames - skip);
}

// Both channels of an unlinked pair from frame skip on: countA left samples
// from stageA, countB right samples from stageB; slots beyond a channel's
// count are left as they are.
void FillChannels(uint8_t* block, int32_t skip, APumpFormat formatA, const uint8_t* stageA, int32_t countA,
    APumpFormat formatB, const uint8_t* stageB, int32_t countB)
{
    uint8_t* first = block + skip * kFrameBytes;
    int32_t doneA = 0, doneB = 0;
    if (UseShuffles()) PlayPairVector(first, formatA, stageA, countA, formatB, stageB, countB, &doneA, &doneB);
    ToDeviceSamples(stageA + formatA.bytesPerSample * doneA, countA - doneA, first + kFrameBytes * doneA, 2, formatA);
    ToDeviceSamples(
        stageB + formatB.bytesPerSample * doneB, countB - doneB, first + kFrameBytes * doneB + 3, 2, formatB);
}

// count samples of a stereo stream placed into consecutive slots.
void FillStream(const uint8_t* source, int32_t count, uint8_t* dest, APumpFormat format)
{
    int32_t done = 0;
    // Little-endian 24-bit is the block's own layout: the copy wins.
    if (UseShuffles() && !(format.bytesPerSample == 3 && format.littleEndian))
        done = PlayStreamVector(source, count, dest, format);
    ToDeviceSamples(source + format.bytesPerSample * done, count - done, dest + 3 * done, 1, format);
}

}  // namespace

void FillPlayBlock(uint8_t* block, int32_t skip, bool linked, APumpFormat formatA, const uint8_t* stageA, int32_t readA,
    APumpFormat formatB, const uint8_t* stageB, int32_t readB)
{
    if (skip < 0 || skip >= kBlockFrames) return;
    uint8_t* first = block + skip * kFrameBytes;
    if (linked) {
        const int bytes = formatA.bytesPerSample;
        if (!PumpMovesSize(bytes)) return;
        // The stereo stream as consecutive 3-byte slots from frame skip on.
        const int32_t room = 2 * (kBlockFrames - skip);
        const int32_t fromA = std::min(std::max(readA, 0) / bytes, room);
        const int32_t fromB = std::min(std::max(readB, 0) / bytes, room - fromA);
        FillStream(stageA, fromA, first, formatA);
        FillStream(stageB, fromB, first + 3 * fromA, formatA);
        return;
    }
    FillChannels(block, skip, formatA, stageA, ChannelCount(skip, formatA, readA), formatB, stageB,
        ChannelCount(skip, formatB, readB));
}

void FillPlayChannel(uint8_t* block, int channel, int32_t skip, APumpFormat format, const uint8_t* stage, int32_t read)
{
    if (skip < 0 || skip >= kBlockFrames || !PumpMovesSize(format.bytesPerSample)) return;
    const int32_t count = ChannelCount(skip, format, read);
    const APumpFormat none;
    if (channel == 0)
        FillChannels(block, skip, format, stage, count, none, stage, 0);
    else
        FillChannels(block, skip, none, stage, 0, format, stage, count);
}
