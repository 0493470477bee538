// Block queues between a wave device's client (the card's wave driver, in the
// program's process) and the card core (in the card daemon). They are plain
// fixed-size structures with no pointers, so the daemon can place them in
// shared memory and both processes map them wherever they like.
//
// Contract of one queue (AStreamQueue), single producer / single consumer:
// - The client is the only writer of `submitted`, `control`, `resetRequest`
//   and of the slots it has not yet published; the core is the only writer of
//   `completed`, `resetDone`, `framesLost`, `framesPassed`, the lost-since-reset
//   record and of the slots
//   between `completed` and `submitted`.
// - Publishing a block: the client fills slot (submitted % kStreamSlots) —
//   `frames` (1..kStreamSlotFrames), `cookie`, and for an output device the
//   frame data — then stores submitted + 1 with release ordering. It may only
//   do so while submitted - completed < kStreamSlots and after it has taken
//   back everything it needs from that slot.
// - Completion: the core sets `framesDone`/`framesLost` of the head slot, for
//   an input device writes its frame data (silence for lost frames), then
//   stores completed + 1 with release ordering. Blocks complete strictly in
//   the order they were published. The client reads a completed slot after an
//   acquire load of `completed`.
// - Frame data: 6 bytes per frame, left then right, each a 24-bit two's
//   complement sample, least significant byte first.
// - Reset: the client stops publishing, stores resetRequest + 1 (release) and
//   waits until resetDone equals that value. The core then has completed every
//   block published before the request (frames not yet passed count as done
//   with no data) and restarts the device's frame count at 0. A client that
//   waits must use a deadline: the core answers only while the daemon runs.
// - Input devices: bit kStreamStarted of `control` is set by the client while
//   the device is started (waveInStart .. waveInStop/Reset).
// All counters are 32 or 64-bit std::atomic that are lock-free and
// address-free (checked below), so they work across processes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kStreamCards = 5;           // cards 1-5 of a card set
inline constexpr uint32_t kStreamDevicesPerCard = 4;  // stereo devices per direction
inline constexpr uint32_t kStreamSlots = 16;          // blocks a device can hold
inline constexpr uint32_t kStreamFrameBytes = 6;      // 2 channels x 3 bytes
inline constexpr uint32_t kStreamSlotFrames = 6144;   // a client splits bigger blocks
inline constexpr uint32_t kStreamSlotBytes = kStreamSlotFrames * kStreamFrameBytes;
inline constexpr uint32_t kStreamStarted = 0x1;           // bit of AStreamQueue::control
inline constexpr uint32_t kStreamAreaMagic = 0x5A565354;  // "ZVST"
inline constexpr uint32_t kStreamAreaVersion = 2;

struct AStreamSlot {
    uint32_t frames;      // client: frames in this block
    uint32_t cookie;      // client: its own tag, returned untouched
    uint32_t framesDone;  // core: frames of the block that have passed the card
    uint32_t framesLost;  // core: of those, frames that passed before the block was there
    uint8_t data[kStreamSlotBytes];
};

inline constexpr uint32_t kStreamLostRuns = 16;  // runs of lost frames a queue keeps

struct AStreamLostRun {
    std::atomic<uint64_t> first;   // device frame of the run's first lost frame
    std::atomic<uint64_t> last;    // ... of its last
    std::atomic<uint64_t> frames;  // frames lost from first to last (all of them, unless later runs were taken in)
};

struct alignas(64) AStreamQueue {
    std::atomic<uint32_t> submitted;     // client: blocks published since creation (wraps)
    std::atomic<uint32_t> completed;     // core: blocks completed since creation (wraps)
    std::atomic<uint32_t> control;       // client: kStreamStarted
    std::atomic<uint32_t> resetRequest;  // client: bumped to ask for a reset
    std::atomic<uint32_t> resetDone;     // core: copy of the last reset request served
    std::atomic<uint32_t> owner;         // daemon/client bookkeeping (process id, 0 = free); the core ignores it
    std::atomic<uint64_t> framesLost;    // core: lost frames since the area was created
    std::atomic<uint64_t> framesPassed;  // core: frames passed since the last reset (device position)
    // core: lost since the last reset, and where: runs of lost frames by
    // device frame (counted from that reset), in order; once all runs are in
    // use the last one takes in every later loss. A run is filled before
    // lostRunCount counts it (release).
    std::atomic<uint64_t> lostSinceReset;
    std::atomic<uint32_t> lostRunCount;
    AStreamLostRun lostRuns[kStreamLostRuns];
    AStreamSlot slots[kStreamSlots];
};

// Every wave device of a card set. `output[c][p]` is output device p (pair p:
// tracks 2p and 2p+1) of card c (0-based), likewise `input`.
struct AStreamArea {
    uint32_t magic;    // kStreamAreaMagic once initialised
    uint32_t version;  // kStreamAreaVersion
    uint32_t reserved[14];
    AStreamQueue output[kStreamCards][kStreamDevicesPerCard];
    AStreamQueue input[kStreamCards][kStreamDevicesPerCard];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "stream counters must be lock-free");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "stream counters must be lock-free");
static_assert(sizeof(std::atomic<uint32_t>) == 4 && sizeof(std::atomic<uint64_t>) == 8,
    "stream counters must be plain words so both processes agree on the layout");

// Puts an area (fresh memory, e.g. a new shared-memory object) into its
// initial state: all queues empty, no reset pending, nothing started.
// Caller: the owner of the memory, before any client maps it.
void StreamAreaInit(AStreamArea* area);

// Client helpers (any one thread per queue). They follow the contract above.
// Returns the slot to fill next, or nullptr when the queue is full.
AStreamSlot* StreamNextFree(AStreamQueue* q);
// Publishes the slot returned by StreamNextFree.
void StreamPublish(AStreamQueue* q);
// Number of blocks published and not yet completed.
uint32_t StreamPending(const AStreamQueue* q);
