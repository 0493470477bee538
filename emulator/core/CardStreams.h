// The card's wave streams inside the card core: the bookkeeping of each
// stereo device's block queue (the queues themselves live in the stream
// area, in shared memory for the daemon), the stream start Cs that the first
// input start schedules for every device, and the initial sample count it
// latches. Frame moves one clock sample of every running device; nothing
// here allocates or locks.
#pragma once

#include "emulator/core/CardCore.h"

#include <cstdint>
#include <memory>

// One stereo wave device as the core sees it; the queue itself may live in
// shared memory, this bookkeeping stays with the core.
struct AStreamDevice {
    AStreamQueue* queue = nullptr;
    bool input = false;
    bool started = false;       // input: last seen state of kStreamStarted
    uint32_t done = 0;          // blocks completed (mirror of queue->completed)
    uint64_t base = 0;          // device frame index of the head block's first frame
    uint32_t inHead = 0;        // frames of the head block that have passed
    bool headSeen = false;      // the head block has been looked at
    uint64_t headUsableAt = 0;  // clock from which the head block counts as there (late-block fault)
    bool headDropped = false;   // drop fault: the whole head block passes as lost
    uint32_t ordinal = 0;       // blocks since reset (drop fault)
    uint64_t lost = 0;
};

struct ACardStreams {
    // Stream area: the daemon's (shared memory) or our own.
    AStreamArea* area = nullptr;
    std::unique_ptr<AStreamArea> ownArea;
    uint32_t cards = 1;
    AStreamDevice devices[kCardMaxCards][2][kStreamDevicesPerCard];  // [card][ACardDirection][pair]

    bool epoch = false;        // a stream start is scheduled or running
    uint64_t streamStart = 0;  // Cs
    bool latched = false;
    uint32_t initialCount = kCardUnknownSample;

    // Takes the daemon's area, or makes one of its own for nullptr, and
    // picks up the queues where their clients left them.
    void Attach(AStreamArea* shared, uint32_t cardCount);
    // Serves the queues' start, stop and reset requests.
    void Poll(uint64_t clock);
    // The frames due at clock sample `clock`: inputs capture `in` (the 8
    // tape samples under the head), outputs add theirs to `mix`/`has`.
    // Inline up to the test, which is all an idle card does per sample.
    void Frame(uint64_t clock, const ACardFaults& faults, const int32_t* in, int64_t* mix, bool* has)
    {
        if (epoch && clock >= streamStart) FrameOfEveryDevice(clock - streamStart, clock, faults, in, mix, has);
    }
    // After the clock moved on: the initial sample count once Cs has come.
    void Latch(uint64_t clock, uint32_t position, ACardRole role)
    {
        if (epoch && !latched && clock >= streamStart) {
            latched = true;
            initialCount = position + (role == ACardRole::Master ? kCardMasterInitialOffset : kCardSlaveInitialOffset);
        }
    }

private:
    void FrameOfEveryDevice(
        uint64_t k, uint64_t clock, const ACardFaults& faults, const int32_t* in, int64_t* mix, bool* has);
    bool AnyInputStarted() const;
    void CompleteHead(AStreamDevice& d, uint32_t framesDone);
    void CountLost(AStreamDevice& d, AStreamSlot& slot, uint32_t from, uint32_t count);
    // The client's published count, trusted only as far as the queue holds.
    static uint32_t Published(const AStreamDevice& d);
    void ResetDevice(AStreamDevice& d);
    // Moves frame `k` (device frame index due at this clock) of one device.
    void StreamFrame(AStreamDevice& d, uint32_t pair, uint64_t k, uint64_t clock, const ACardFaults& faults,
        const int32_t* in, int64_t* mix, bool* has);
};
