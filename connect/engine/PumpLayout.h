#pragma once
// Byte layouts of the recording and playback pumps: how one device block of
// stereo 24-bit frames is split into track staging buffers in a file's sample
// layout, how staging buffers are placed back into a block, and the level
// meter. Plain functions over caller-owned buffers: no state, no allocation,
// no locks, safe on the real-time threads.
//
// Device block: kBlockFrames frames of 6 bytes; each frame the left sample
// (even track of the pair) then the right sample (odd track), each 24-bit two's
// complement, least significant byte first. Read as a stream, the block is
// 2 x kBlockFrames consecutive 3-byte samples L R L R ...
//
// File samples: 3 bytes (24-bit) or 2 bytes (16-bit: the device sample's low
// byte is dropped going to the file and is 0 coming back), in the file's byte
// order. Other sample sizes move nothing (silence on tape, nothing in a file).

#include <cstdint>

inline constexpr int32_t kBlockFrames = 6000;
inline constexpr int32_t kFrameBytes = 6;
inline constexpr int32_t kBlockDataBytes = kBlockFrames * kFrameBytes;  // 36,000
// One block's worth of one channel at 3 bytes per sample; a staging buffer is
// allocated one byte larger.
inline constexpr int32_t kStageBytes = 18000;
inline constexpr int32_t kStageAllocBytes = 18001;

// A file's sample layout as the pumps need it.
struct APumpFormat {
    int16_t bytesPerSample = 0;
    bool littleEndian = true;
    int16_t channels = 0;
};

// True for the sample sizes the pumps move (2 and 3 bytes).
inline bool PumpMovesSize(int bytesPerSample)
{
    return bytesPerSample == 2 || bytesPerSample == 3;
}

// --- Recording: device block -> staging buffers ---------------------------

// Converts count device samples, taken every stride-th 3-byte sample from
// source, into dest in the given layout. Returns the bytes written
// (count x bytesPerSample, 0 for a size the pumps do not move).
int32_t FromDeviceSamples(const uint8_t* source, int32_t stride, int32_t count, uint8_t* dest, APumpFormat format);

// Splits one block into the pair's staging buffers. Unlinked: left samples
// into stageA in formatA, right samples into stageB in formatB (a format of
// size 0 takes nothing). Linked (one stereo file, formatA): the interleaved
// stream fills stageA to kStageBytes and continues in stageB, so a frame is
// never split between the two (24-bit: frames 0-2,999 / 3,000-5,999; 16-bit:
// 0-4,499 / 4,500-5,999). Sets the bytes placed in each buffer.
void SplitRecordBlock(const uint8_t* block, bool linked, APumpFormat formatA, APumpFormat formatB, uint8_t* stageA,
    uint8_t* stageB, int32_t* fillA, int32_t* fillB);

// The level meter of one block. Each sample's two most significant bytes form
// a signed 16-bit value whose doubled magnitude (saturated at 65,535) is that
// frame's level. Every 720 frames (frames 720, 1,440, ... 5,760; the
// gathering restarts with every block) the channel's stored peak becomes the
// new peak when that is not smaller, else falls by 2,000 (not below 0).
// The stored peaks are read and written through the pointers whole.
void MeterBlock(const uint8_t* block, uint16_t* peakLeft, uint16_t* peakRight);

// --- Playback: staging buffers -> device block ----------------------------

// Places count file samples from source into every stride-th 3-byte device
// sample slot of dest. 16-bit samples go to the slot's upper two bytes with a
// zero low byte.
void ToDeviceSamples(const uint8_t* source, int32_t count, uint8_t* dest, int32_t stride, APumpFormat format);

// Fills one channel (0 left, 1 right) of frames skip .. kBlockFrames-1 of
// block from one staging buffer holding read bytes of mono samples.
void FillPlayChannel(uint8_t* block, int channel, int32_t skip, APumpFormat format, const uint8_t* stage, int32_t read);

// Fills frames skip .. kBlockFrames-1 of block from the pair's staging
// buffers (readA/readB bytes in them). Unlinked: stageA gives the left slots,
// stageB the right ones. Linked: the stereo stream is taken from stageA and,
// once that is used up, from stageB (formatA for both). Slots without data
// are left as they are (the caller clears the block to silence first).
void FillPlayBlock(uint8_t* block, int32_t skip, bool linked, APumpFormat formatA, const uint8_t* stageA, int32_t readA,
    APumpFormat formatB, const uint8_t* stageB, int32_t readB);

// Allows (the default) or forbids the vector loops, for tests that compare
// them with the portable ones. Either way the bytes are the same.
void SetPumpLayoutVectors(bool allowed);

// MeterBlock and, when split is set, SplitRecordBlock in one pass over the
// block where the layout allows it; the same bytes and peaks as the two
// calls. Without split the fills are 0.
void RecordBlock(const uint8_t* block, uint16_t* peakLeft, uint16_t* peakRight, bool split, bool linked,
    APumpFormat formatA, APumpFormat formatB, uint8_t* stageA, uint8_t* stageB, int32_t* fillA, int32_t* fillB);
