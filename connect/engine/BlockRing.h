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

// ASpool: a byte stream from one producer to one consumer, kept in chunks
// of equal size. Positions count bytes since the spool was made and never
// go back; byte p lives in chunk number p / chunk size, whose storage sits
// in slot (number % kSpoolSlots). The producer may write only into chunks
// that have storage (numbers below `provided`); a chunk the consumer has
// read to its end goes back to the provisioner, who either gives its
// storage to the next chunk number (Recycle, Provide) or frees it
// (Provide, when the spool holds more than it needs).
//
// The provisioner is the side of the spool that does not run in real time:
// the consumer of a recording spool (the recording writer), the producer of
// a playback spool (the playback reader). So the real-time side never
// allocates, and the spool grows while the streams run to hold as many
// seconds as the card's speed asks for (Provide), from its floor (what
// Allocate makes, kept between runs) up to its most.
//
// Threads: `written` is moved by the producer, `read` by the consumer
// (release) and read by the other side (acquire); `provided` and the slots
// by the provisioner (release after the slot is filled), read by the
// producer (acquire). Recycle and Provide run on the provisioner only.
class ASpool {
public:
    static constexpr int32_t kSpoolSlots = 512;
    static constexpr int32_t kFloorChunks = 4;

    // floorBytes: what Allocate makes, in kFloorChunks chunks (the chunk size
    // is floorBytes / kFloorChunks, rounded up); mostBytes: the most it
    // grows to (0: 64 times the floor; never more than kSpoolSlots chunks).
    explicit ASpool(size_t floorBytes, size_t mostBytes = 0);
    virtual ~ASpool();
    ASpool(const ASpool&) = delete;
    ASpool& operator=(const ASpool&) = delete;

    // The floor's chunks, zeroed (so no page is first faulted in on a pump);
    // false when that fails. Provisioner, before either side runs.
    bool Allocate();
    // Provisioner: storage for at least `bytes` from the first unread byte
    // on (at least the floor, at most the most); chunks read to
    // their end beyond that are freed. False when a chunk could not be
    // allocated (the spool keeps what it has).
    bool Provide(size_t bytes);
    // Provisioner: chunks read to their end take the next chunk numbers,
    // without allocating or freeing.
    void Recycle();
    // Only while neither side runs: everything spooled is dropped and the
    // spool keeps no more than its floor.
    void Reset();

    // Bytes written and not yet read.
    size_t Pending() const
    {
        return size_t(written.load(std::memory_order_acquire) - read.load(std::memory_order_acquire));
    }
    // Producer: bytes it may write now.
    size_t Room() const;
    // Bytes of storage the spool holds now (tests, benchmarks: its memory).
    size_t Held() const { return size_t(heldChunks.load(std::memory_order_relaxed)) * chunkBytes; }
    // The most it held since it was made.
    size_t MostHeld() const { return size_t(mostHeldChunks.load(std::memory_order_relaxed)) * chunkBytes; }
    size_t ChunkBytes() const { return chunkBytes; }
    // Bytes written since the spool was made: the producer's pace.
    uint64_t WrittenTotal() const { return written.load(std::memory_order_acquire); }
    uint64_t ReadTotal() const { return read.load(std::memory_order_acquire); }
    size_t MostBytes() const { return size_t(mostChunks) * chunkBytes; }

protected:
    void CopyIn(uint64_t at, const void* from, size_t n);
    void CopyOut(uint64_t at, void* to, size_t n) const;
    // The storage of byte `at` and the bytes of its chunk from there on.
    uint8_t* At(uint64_t at, size_t* left) const;

    std::atomic<uint64_t> written { 0 };
    std::atomic<uint64_t> read { 0 };

private:
    void Extend(uint8_t* chunk);

    const size_t chunkBytes;
    const int32_t mostChunks;
    std::atomic<uint64_t> provided { 0 };
    std::atomic<uint8_t*> chunkSlots[kSpoolSlots] = {};
    // Provisioner only: chunk numbers below this were taken back from
    // their slots.
    uint64_t recycled = 0;
    std::atomic<int32_t> heldChunks { 0 };
    std::atomic<int32_t> mostHeldChunks { 0 };
};

// ARecordSpool: what the recording pump has taken out of one track's blocks
// and the disk has not taken yet. The pump hands a block back to the device
// as soon as it is split, so a write that waits for the disk holds up no
// block; the recording writer (AFileThread's disk half) writes the spool
// out and provisions it. Records follow each other in the order the pump
// put them: a 32-bit word, then its payload:
//   n > 0        n bytes of samples for the file, whole frames
//   kSpoolStart  the file's start sample (32 bits)
//   kSpoolCut    nothing: the file is cut at its current place
//
// Threads: one producer (whoever holds the record pump's busy flag) and one
// consumer (the writer, under the devices' write lock), which is the
// provisioner: Take recycles what it has read. A record's bytes are seen
// whole (the positions are moved after the bytes).
class ARecordSpool : public ASpool {
public:
    static constexpr int32_t kSpoolStart = -1;
    static constexpr int32_t kSpoolCut = -2;

    explicit ARecordSpool(size_t floorBytes, size_t mostBytes = 0) : ASpool(floorBytes, mostBytes) { }

    // Producer. False, and nothing put, when the record does not fit in
    // the room left.
    bool PutSamples(const uint8_t* bytes, int32_t n);
    bool PutStart(int32_t sample);
    bool PutCut();

    // Consumer: the next record's word, and its payload copied into out
    // (room for outBytes; a start record's sample is its first 4 bytes).
    // False when nothing is spooled.
    bool Take(int32_t* word, uint8_t* out, int32_t outBytes);

    bool IsEmpty() const { return Pending() == 0; }
    // Forgets everything spooled (and the room a fast run made); only while
    // neither side runs.
    void Clear() { Reset(); }

private:
    bool Put(int32_t word, const void* payload, int32_t n);
};

class ASoundFile;

// APlaySpool: one "To ZEVA" file's sample bytes, read ahead of the playback
// pump by the playback reader (APlayReader), so the pump only copies from
// memory. The bytes are the file's own, in order from where the reader was
// last told to read (Restart at the file's first frame, or a seek the pump
// asks for); End says the reader met the file's end (or a failed read)
// and nothing more will come.
//
// A seek: the pump, which alone knows where the tape is when its streams
// start, asks for a frame (AskSeek); the reader seeks the file there and
// answers with the position in the spool where that frame's bytes begin;
// the pump takes nothing until then (SeekServed) and skips everything
// before it.
//
// Threads: producer and provisioner the reader (under the devices' read
// lock), consumer the pump; Restart only while the pump does not run.
class APlaySpool : public ASpool {
public:
    explicit APlaySpool(size_t floorBytes, size_t mostBytes = 0) : ASpool(floorBytes, mostBytes) { }

    // Reader: the file read on into the room left, at most `most` bytes,
    // after the seek the pump asked for if there is one. Returns the bytes
    // read.
    size_t Fill(ASoundFile& file, size_t most);
    bool Ended() const { return ended.load(std::memory_order_acquire); }
    bool SeekPending() const
    {
        return seekAsked.load(std::memory_order_acquire) != seekServed.load(std::memory_order_acquire);
    }

    // Pump: n bytes are there to take (or the file ended, so fewer will do).
    bool Ready(size_t n) const;
    // Pump: up to n bytes into out; the count taken.
    int32_t Read(uint8_t* out, int32_t n);
    // Pump: asks the reader to go on from sample frame `frame` of the file;
    // what is spooled is dropped.
    void AskSeek(int32_t frame);
    // Pump: false while a seek it asked for is not served yet; once it is,
    // the next Read starts at the frame asked for.
    bool SeekServed();

    // Neither side runs: everything spooled is dropped, and the reader goes
    // on from wherever the file stands now.
    void Restart();

private:
    std::atomic<bool> ended { false };
    // Seeks asked by the pump and served by the reader, counted; the frame
    // of the last one asked; where in the spool the frame's bytes begin.
    std::atomic<uint32_t> seekAsked { 0 };
    std::atomic<uint32_t> seekServed { 0 };
    std::atomic<int32_t> seekFrame { 0 };
    std::atomic<uint64_t> seekAt { 0 };
    // Pump only: the seek it last waited for was served.
    uint32_t seekTaken = 0;
};
