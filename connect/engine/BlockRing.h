#pragma once
// ABlockRing: a fixed number of equal audio blocks in one allocation, with the
// three indices that wrap around it.
//
//   writeIndex   next block to hand to the device (the pump advances it)
//   doneIndex    next block the device will hand back (the completion
//                callback advances it)
//   processIndex next handed-back block the recording pump has not processed
//
// At most capacity - 1 blocks are with the device at once (IsFull), so the
// block the pump writes next is never one the device still owns or one the
// recording pump has yet to read.
//
// Threads: the indices are read and written whole by the pumps (file thread,
// callback thread, user-interface thread while priming) and by the completion
// callback; each is one std::atomic word. Storage is allocated by Allocate on
// the user-interface thread before any stream runs and freed with the ring.

#include <atomic>
#include <cstdint>
#include <memory>

class ABlockRing {
public:
    ABlockRing(int32_t capacity, int32_t blockSize);
    virtual ~ABlockRing();
    ABlockRing(const ABlockRing&) = delete;
    ABlockRing& operator=(const ABlockRing&) = delete;

    // Allocates capacity x blockSize zeroed bytes; false when that fails.
    bool Allocate();
    bool IsAllocated() const { return storage != nullptr; }

    // Address of block i (0 <= i < capacity).
    uint8_t* Block(int32_t index) const { return storage.get() + int64_t(index) * blockSize; }
    // Address of block writeIndex.
    uint8_t* WriteBlock() const { return Block(writeIndex.load(std::memory_order_relaxed)); }
    void AdvanceWrite(int32_t n) { Advance(writeIndex, n); }
    void AdvanceDone(int32_t n) { Advance(doneIndex, n); }
    // True when one more handed-over block would catch up with doneIndex.
    bool IsFull() const;
    // Blocks with the device: writeIndex - doneIndex, wrapped.
    int32_t Count() const;
    // The next n handed-back blocks for processing: their first block's address
    // and processIndex moved past them, or nullptr when they are not all back
    // yet (or n runs past the end of the storage).
    uint8_t* TakeForProcessing(int32_t n);
    // All three indices 0.
    virtual void Reset();

    int32_t Capacity() const { return capacity; }
    int32_t BlockSize() const { return blockSize; }
    int32_t WriteIndex() const { return writeIndex.load(std::memory_order_relaxed); }
    int32_t DoneIndex() const { return doneIndex.load(std::memory_order_relaxed); }
    int32_t ProcessIndex() const { return processIndex.load(std::memory_order_relaxed); }

private:
    void Advance(std::atomic<int32_t>& index, int32_t n);

    // Acquire/release on the indices: a block's bytes are handed between the
    // device side and the pump through them.
    std::atomic<int32_t> writeIndex{0};
    std::atomic<int32_t> doneIndex{0};
    std::atomic<int32_t> processIndex{0};
    const int32_t capacity;
    const int32_t blockSize;
    std::unique_ptr<uint8_t[]> storage;
};
