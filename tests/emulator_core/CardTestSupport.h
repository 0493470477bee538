// Small helpers for the card core's tests: a temporary data folder, a core on
// it, a tape pattern, and a client that keeps a stream queue supplied the way
// the card's wave driver does.
#pragma once

#include "emulator/core/CardCore.h"
#include "emulator/core/StreamShared.h"
#include "tests/support/TempFolder.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using zevatest::ATempFolder;

// A recognisable 24-bit value for track `track` at tape position `position`.
int32_t TapePattern(uint32_t track, uint32_t position);

// Writes TapePattern onto tracks [first, first + count) of `machine` over
// [from, from + frames).
void WritePattern(ACardCore& core, uint32_t machine, uint32_t first, uint32_t count, uint32_t from, uint32_t frames);

// Opens a core on `folder` or fails the test.
std::unique_ptr<ACardCore> OpenCore(const std::string& folder, ACardSetConfig config = {});

// Sends the bytes to card 0's MIDI Out.
void Send(ACardCore& core, std::initializer_list<uint8_t> bytes);

// Runs the core (in steps, so clients can keep up) until `predicate` holds or
// `limit` clock samples have passed. Returns whether the predicate held.
bool RunUntil(ACardCore& core, uint64_t limit, const std::function<bool()>& predicate, uint32_t step = 1,
    const std::function<void()>& between = {});

// The client side of one queue.
class AQueueClient {
public:
    explicit AQueueClient(AStreamQueue* queue) : q_(queue) { }

    // Publishes one block of `frames`; output frames come from `frame(k)` with k
    // the device frame index. Returns false when the queue is full.
    bool Publish(uint32_t frames, const std::function<std::array<int32_t, 2>(uint64_t)>& frame = {});
    // Takes back completed blocks; input frames are appended to `captured`.
    uint32_t Retire(
        std::vector<std::array<int32_t, 2>>* captured = nullptr, std::vector<AStreamSlot>* blocks = nullptr);
    void Start() { q_->control.fetch_or(kStreamStarted); }
    void Stop() { q_->control.fetch_and(~kStreamStarted); }
    uint32_t RequestReset() { return q_->resetRequest.fetch_add(1) + 1; }
    uint64_t Published() const { return published_; }
    uint32_t Pending() const { return StreamPending(q_); }

private:
    AStreamQueue* q_;
    uint32_t retired_ = 0;
    uint64_t published_ = 0;  // frames
};
