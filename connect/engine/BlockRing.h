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
#include <cstddef>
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
    std::atomic<int32_t> writeIndex { 0 };
    std::atomic<int32_t> doneIndex { 0 };
    std::atomic<int32_t> processIndex { 0 };
    const int32_t capacity;
    const int32_t blockSize;
    std::unique_ptr<uint8_t[]> storage;
};

// ARecordSpool: what the recording pump has taken out of one track's blocks
// and the disk has not taken yet. The pump hands a block back to the device
// as soon as it is split, so a write that waits for the disk holds up no
// block; the recording writer (AFileThread's disk half) writes the spool
// out. Records follow each other in the order the pump put them: a 32-bit
// word, then its payload:
//   n > 0        n bytes of samples for the file, whole frames
//   kSpoolStart  the file's start sample (32 bits)
//   kSpoolCut    nothing: the file is cut at its current place
//
// Threads: one producer (whoever holds the record pump's busy flag) and one
// consumer (the writer, under the devices' write lock). `written` and `read`
// count bytes since the last Clear; each is moved by its own side only
// (release) and read by the other (acquire), so a record's bytes are seen
// whole. Storage is allocated (and touched, so no page is first faulted in
// on a pump) by Allocate on the user-interface thread before any stream runs.
class ARecordSpool {
public:
    static constexpr int32_t kSpoolStart = -1;
    static constexpr int32_t kSpoolCut = -2;

    explicit ARecordSpool(size_t capacity) : capacity(capacity) { }
    ARecordSpool(const ARecordSpool&) = delete;
    ARecordSpool& operator=(const ARecordSpool&) = delete;

    // capacity zeroed bytes; false when that fails.
    bool Allocate();

    // Producer. False, and nothing put, when the record does not fit in
    // the room left.
    bool PutSamples(const uint8_t* bytes, int32_t n);
    bool PutStart(int32_t sample);
    bool PutCut();

    // Consumer: the next record's word, and its payload copied into out
    // (room for outBytes; a start record's sample is its first 4 bytes).
    // False when nothing is spooled.
    bool Take(int32_t* word, uint8_t* out, int32_t outBytes);

    bool IsEmpty() const { return written.load(std::memory_order_acquire) == read.load(std::memory_order_acquire); }
    // Bytes spooled and not yet taken.
    size_t Pending() const
    {
        return size_t(written.load(std::memory_order_acquire) - read.load(std::memory_order_acquire));
    }
    size_t Capacity() const { return capacity; }
    // Forgets everything spooled; only while neither side runs.
    void Clear();

private:
    bool Put(int32_t word, const void* payload, int32_t n);
    void CopyIn(uint64_t at, const void* from, size_t n);
    void CopyOut(uint64_t at, void* to, size_t n) const;

    std::atomic<uint64_t> written { 0 };
    std::atomic<uint64_t> read { 0 };
    const size_t capacity;
    std::unique_ptr<uint8_t[]> storage;
};
