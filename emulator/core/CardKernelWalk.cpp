// The kernel-driver walk: the card moves one 32-byte frame of the shared
// buffer per clock sample, takes the driver's outputs from it and writes
// the inputs back, and tells the driver each time it enters the other half.
#include "emulator/core/CardKernelWalk.h"

void ACardKernelWalk::Start()
{
    if (running) return;
    running = true;
    offset = 0;
    frames = 0;
    carry[0] = carry[1] = 0;
}

void ACardKernelWalk::TakeOutputs(uint32_t count, int32_t* mix, uint8_t* has)
{
    const uint8_t* frame = buffer + offset;
    for (uint32_t i = 0; i < count; ++i, frame += kCardKernelFrameBytes, mix += kCardTracks) {
        // 24-bit samples in the top 24 bits of each little-endian slot.
        int32_t out[8];
        for (int s = 0; s < 8; ++s) {
            const uint32_t v = uint32_t(frame[4 * s]) | uint32_t(frame[4 * s + 1]) << 8
                | uint32_t(frame[4 * s + 2]) << 16 | uint32_t(frame[4 * s + 3]) << 24;
            out[s] = static_cast<int32_t>(v) >> 8;
        }
        // The driver's output stream is 6 slots late: slots 6 and 7 carry
        // channels 0 and 1 of this frame, slots 0-5 channels 2-7 of the
        // frame before, which is therefore complete now (the first frame
        // after the start has no frame before).
        if (frames + i > 0) {
            mix[0] += carry[0];
            mix[1] += carry[1];
            for (int c = 2; c < 8; ++c) mix[c] += out[c - 2];
            has[i] = 0xFF;
        }
        carry[0] = out[6];
        carry[1] = out[7];
    }
}

void ACardKernelWalk::PutInputs(uint32_t count, const int32_t* in)
{
    uint8_t* frame = buffer + offset;
    for (uint32_t i = 0; i < count * 8; ++i, frame += 4) {
        const uint32_t v = uint32_t(in[i]) << 8;
        frame[0] = uint8_t(v);
        frame[1] = uint8_t(v >> 8);
        frame[2] = uint8_t(v >> 16);
        frame[3] = uint8_t(v >> 24);
    }
    frames += count;
    offset += count * kCardKernelFrameBytes;
    if (offset == kCardKernelBufferBytes) offset = 0;
    crossed = count > 0 && offset % kCardKernelHalfBytes == 0;
}

void ACardKernelWalk::NotifyHalf(uint32_t position, uint64_t clock, uint32_t rate, const ACardFaults& faults)
{
    crossed = false;
    recentSample = position;
    recentTime = static_cast<uint32_t>(clock * 1000 / rate);
    // The drop fault loses the notification of every N-th half crossing,
    // as a lost interrupt would: the driver misses that half.
    const uint64_t crossing = frames / (kCardKernelHalfBytes / kCardKernelFrameBytes);
    if (faults.dropEveryNthBlock != 0 && crossing % faults.dropEveryNthBlock == 0) return;
    if (callback) callback(context, offset == 0 ? 0 : 1);
}
