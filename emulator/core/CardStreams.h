// The card's wave streams inside the card core: the bookkeeping of each
// stereo device's block queue (the queues themselves live in the stream
// area, in shared memory for the daemon), the stream start Cs that the first
// input start schedules for every device, and the initial sample count it
// latches. Outputs and Inputs move a run of clock samples of every running
// device, block by block: a device's frames go to or come from its head
// block in one copy per block and run. Nothing here allocates or locks.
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
    uint64_t completions = 0;  // blocks completed and resets served, every device

    // Takes the daemon's area, or makes one of its own for nullptr, and
    // picks up the queues where their clients left them.
    void Attach(AStreamArea* shared, uint32_t cardCount);
    // Serves the queues' start, stop and reset requests.
    void Poll(uint64_t clock);
    // Whether frames flow at clock sample `clock`: a run never spans the
    // stream start, so this holds for a whole run or for none of it.
    bool Flowing(uint64_t clock) const { return epoch && clock >= streamStart; }
    // The run of `count` clock samples from `clock` on (Flowing): every
    // output device adds its frames to `mix` (8 samples per clock sample)
    // and sets its tracks' bits in `has` (one byte per clock sample).
    void Outputs(uint64_t clock, uint32_t count, const ACardFaults& faults, int32_t* mix, uint8_t* has);
    // The same run: every started input device captures its pair of the 8
    // tape samples per clock sample in `in`.
    void Inputs(uint64_t clock, uint32_t count, const ACardFaults& faults, const int32_t* in);
    // After the clock moved on: the initial sample count once Cs has come.
    void Latch(uint64_t clock, uint32_t position, ACardRole role)
    {
        if (epoch && !latched && clock >= streamStart) {
            latched = true;
            initialCount = position + (role == ACardRole::Master ? kCardMasterInitialOffset : kCardSlaveInitialOffset);
        }
    }

private:
    bool AnyInputStarted() const;
    void CompleteHead(AStreamDevice& d, uint32_t framesDone);
    void CountLost(AStreamDevice& d, AStreamSlot& slot, uint32_t from, uint32_t count);
    // The client's published count, trusted only as far as the queue holds.
    static uint32_t Published(const AStreamDevice& d);
    void ResetDevice(AStreamDevice& d);
    // Moves `count` frames of one device: device frame `k` is due at clock
    // sample `clock`, the next ones at the samples after. An input device
    // captures from `in`, an output device adds to `mix`/`has` (all three
    // point at the run's first clock sample).
    void RunDevice(AStreamDevice& d, uint32_t pair, uint64_t k, uint64_t clock, uint32_t count,
        const ACardFaults& faults, const int32_t* in, int32_t* mix, uint8_t* has);
};
