// The kernel-driver walk inside the card core: while the driver's
// interrupts run, each clock sample moves one frame (8 slots of 32 bits)
// through the driver's shared buffer, and each entry into the other half
// is noted (the recent sample, time and buffer offset the driver asks for)
// and told to the driver through the half callback. The core moves it in
// runs that end at the next half crossing at the latest: the outputs of the
// run's frames first, then their inputs, then the walk moves on. Nothing
// here allocates or locks.
#pragma once

#include "emulator/core/CardCore.h"

#include <cstdint>

struct ACardKernelWalk {
    bool running = false;         // the driver's interrupts are started
    uint8_t* buffer = nullptr;    // the driver's buffer; nullptr: the walk touches no memory
    uint32_t offset = 0;          // byte offset of the walk, 0..kCardKernelBufferBytes - 1
    uint64_t frames = 0;          // walk frames since Start
    int32_t carry[2] = { 0, 0 };  // channels 0 and 1 of the frame before (the outputs are 6 slots late)
    bool crossed = false;         // the last Advance entered the other half
    uint32_t recentSample = 0;    // tape position at the last half crossing
    uint32_t recentTime = 0;      // card milliseconds at the last half crossing
    ACardCore::AHalfCallback callback = nullptr;
    void* context = nullptr;

    bool Active() const { return running && buffer; }
    // The walk starts at offset 0 (a second start while running changes nothing).
    void Start();
    void Stop() { running = false; }
    // Frames from the walk's offset to the end of its half: a run is never longer.
    uint32_t FramesToCrossing() const
    {
        return (kCardKernelHalfBytes - offset % kCardKernelHalfBytes) / kCardKernelFrameBytes;
    }
    // The driver's outputs of the next `count` frames (at most
    // FramesToCrossing) added to `mix` (8 samples a frame), with bit c of
    // `has` set for each output channel c a frame carries.
    void TakeOutputs(uint32_t count, int32_t* mix, uint8_t* has);
    // The inputs of the same frames (8 24-bit tape samples each) into the
    // buffer, after their outputs were taken; then the walk moves on by
    // `count` frames.
    void PutInputs(uint32_t count, const int32_t* in);
    // After the sample of a crossing: the position and clock are those of
    // the first frame of the half just entered.
    void NotifyHalf(uint32_t position, uint64_t clock, uint32_t rate, const ACardFaults& faults);
};
