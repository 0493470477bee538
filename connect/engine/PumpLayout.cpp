#include "connect/engine/PumpLayout.h"

#include <algorithm>
#include <cstring>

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
            } else {
                for (int32_t i = 0; i < count; ++i, s += step, d += 3) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                }
            }
        } else {
            for (int32_t i = 0; i < count; ++i, s += step, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
        return count * 3;
    }
    if (format.bytesPerSample == 2) {
        if (format.littleEndian) {
            for (int32_t i = 0; i < count; ++i, s += step, d += 2) {
                d[0] = s[1];
                d[1] = s[2];
            }
        } else {
            for (int32_t i = 0; i < count; ++i, s += step, d += 2) {
                d[0] = s[2];
                d[1] = s[1];
            }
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

inline uint32_t Level(const uint8_t* slot) {
    const int32_t v = int16_t(uint16_t(slot[2]) << 8 | slot[1]);
    const int32_t twice = 2 * (v < 0 ? -v : v);
    return twice > 65535 ? 65535u : uint32_t(twice);
}

inline uint16_t Follow(uint16_t stored, uint32_t fresh) {
    if (stored <= fresh) return uint16_t(fresh);
    return stored < 2000 ? 0 : uint16_t(stored - 2000);
}

}  // namespace

void MeterBlock(const uint8_t* block, uint16_t* peakLeft, uint16_t* peakRight) {
    constexpr int32_t kMeterFrames = 720;
    uint32_t left = 0, right = 0;
    uint16_t storedLeft = *peakLeft, storedRight = *peakRight;
    const uint8_t* frame = block;
    for (int32_t f = 0; f < kBlockFrames; ++f, frame += kFrameBytes) {
        left = std::max(left, Level(frame));
        right = std::max(right, Level(frame + 3));
        // The frame that completes a span of 720 is counted in it.
        if (f != 0 && f % kMeterFrames == 0) {
            storedLeft = Follow(storedLeft, left);
            storedRight = Follow(storedRight, right);
            left = right = 0;
        }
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
        if (format.littleEndian) {
            if (stride == 1) {
                std::memcpy(d, s, size_t(count) * 3);
                return;
            }
            for (int32_t i = 0; i < count; ++i, s += 3, d += step) {
                d[0] = s[0];
                d[1] = s[1];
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
                d[1] = s[0];
                d[2] = s[1];
            }
        } else {
            for (int32_t i = 0; i < count; ++i, s += 2, d += step) {
                d[0] = 0;
                d[1] = s[1];
                d[2] = s[0];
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
