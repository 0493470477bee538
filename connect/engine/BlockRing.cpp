#include "connect/engine/BlockRing.h"

#include "connect/files/SoundFile.h"

#include <algorithm>
#include <cstring>
#include <new>

ABlockRing::ABlockRing(int32_t blocks, int32_t bytesPerBlock) : capacity(blocks), blockSize(bytesPerBlock) { }

ABlockRing::~ABlockRing() = default;

bool ABlockRing::Allocate()
{
    storage.reset(new (std::nothrow) uint8_t[size_t(capacity) * size_t(blockSize)]());
    return storage != nullptr;
}

void ABlockRing::Advance(std::atomic<int32_t>& index, int32_t n)
{
    // Only one thread moves each index (the pump the write and process
    // indices, the completion callback the done index), so load + store is
    // enough; an index that reaches capacity exactly wraps to 0.
    int32_t next = index.load(std::memory_order_relaxed) + n;
    if (next == capacity) next = 0;
    index.store(next, std::memory_order_release);
}

bool ABlockRing::IsFull() const
{
    int32_t next = writeIndex.load(std::memory_order_relaxed) + 1;
    if (next == capacity) next = 0;
    return next == doneIndex.load(std::memory_order_acquire);
}

int32_t ABlockRing::Count() const
{
    int32_t count = writeIndex.load(std::memory_order_relaxed) - doneIndex.load(std::memory_order_acquire);
    if (count < 0) count += capacity;
    return count;
}

uint8_t* ABlockRing::TakeForProcessing(int32_t n)
{
    const int32_t process = processIndex.load(std::memory_order_relaxed);
    const int32_t done = doneIndex.load(std::memory_order_acquire);
    const int32_t after = process + n;
    if (after > capacity) return nullptr;
    // Blocks process .. after-1 must all have come back: doneIndex must not lie
    // inside that span.
    if (process <= done && done < after) return nullptr;
    processIndex.store(after == capacity ? 0 : after, std::memory_order_relaxed);
    return Block(process);
}

void ABlockRing::Reset()
{
    writeIndex.store(0, std::memory_order_relaxed);
    doneIndex.store(0, std::memory_order_relaxed);
    processIndex.store(0, std::memory_order_relaxed);
}

ASpool::ASpool(size_t floorBytes, size_t mostBytes)
    : chunkBytes(std::max<size_t>(1, (floorBytes + kFloorChunks - 1) / kFloorChunks)),
      mostChunks(int32_t(std::clamp<size_t>(
          mostBytes == 0 ? 64 * kFloorChunks : (mostBytes + chunkBytes - 1) / chunkBytes, kFloorChunks, kSpoolSlots)))
{
}

ASpool::~ASpool()
{
    for (auto& slot : chunkSlots) delete[] slot.exchange(nullptr);
}

bool ASpool::Allocate()
{
    return Provide(0);
}

void ASpool::Extend(uint8_t* chunk)
{
    const uint64_t next = provided.load(std::memory_order_relaxed);
    chunkSlots[next % kSpoolSlots].store(chunk, std::memory_order_relaxed);
    provided.store(next + 1, std::memory_order_release);
}

void ASpool::Recycle()
{
    const uint64_t firstUnread = read.load(std::memory_order_acquire) / chunkBytes;
    for (; recycled < firstUnread; ++recycled) Extend(chunkSlots[recycled % kSpoolSlots].exchange(nullptr));
}

bool ASpool::Provide(size_t bytes)
{
    const uint64_t firstUnread = read.load(std::memory_order_acquire) / chunkBytes;
    const uint64_t want = std::clamp<uint64_t>((bytes + chunkBytes - 1) / chunkBytes, kFloorChunks, mostChunks);
    // Chunks read to their end serve again while the spool needs them, and
    // are freed once it does not.
    for (; recycled < firstUnread; ++recycled) {
        uint8_t* chunk = chunkSlots[recycled % kSpoolSlots].exchange(nullptr);
        if (provided.load(std::memory_order_relaxed) - firstUnread < want) {
            Extend(chunk);
        } else {
            delete[] chunk;
            heldChunks.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    while (provided.load(std::memory_order_relaxed) - firstUnread < want) {
        uint8_t* chunk = new (std::nothrow) uint8_t[chunkBytes]();
        if (chunk == nullptr) return false;
        const int32_t held = heldChunks.fetch_add(1, std::memory_order_relaxed) + 1;
        if (held > mostHeldChunks.load(std::memory_order_relaxed))
            mostHeldChunks.store(held, std::memory_order_relaxed);
        Extend(chunk);
    }
    return true;
}

void ASpool::Reset()
{
    uint8_t* kept[kFloorChunks] = {};
    int32_t count = 0;
    for (auto& slot : chunkSlots) {
        uint8_t* chunk = slot.exchange(nullptr, std::memory_order_relaxed);
        if (chunk == nullptr) continue;
        if (count < kFloorChunks)
            kept[count++] = chunk;
        else
            delete[] chunk;
    }
    written.store(0, std::memory_order_relaxed);
    read.store(0, std::memory_order_relaxed);
    provided.store(0, std::memory_order_relaxed);
    recycled = 0;
    heldChunks.store(count, std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) Extend(kept[i]);
}

size_t ASpool::Room() const
{
    return size_t(provided.load(std::memory_order_acquire) * chunkBytes - written.load(std::memory_order_relaxed));
}

uint8_t* ASpool::At(uint64_t at, size_t* left) const
{
    const size_t offset = size_t(at % chunkBytes);
    *left = chunkBytes - offset;
    return chunkSlots[(at / chunkBytes) % kSpoolSlots].load(std::memory_order_relaxed) + offset;
}

void ASpool::CopyIn(uint64_t at, const void* from, size_t n)
{
    const auto* source = static_cast<const uint8_t*>(from);
    while (n > 0) {
        size_t left = 0;
        uint8_t* to = At(at, &left);
        const size_t piece = std::min(n, left);
        std::memcpy(to, source, piece);
        source += piece, at += piece, n -= piece;
    }
}

void ASpool::CopyOut(uint64_t at, void* to, size_t n) const
{
    auto* dest = static_cast<uint8_t*>(to);
    while (n > 0) {
        size_t left = 0;
        const uint8_t* from = At(at, &left);
        const size_t piece = std::min(n, left);
        std::memcpy(dest, from, piece);
        dest += piece, at += piece, n -= piece;
    }
}

bool ARecordSpool::Put(int32_t word, const void* payload, int32_t n)
{
    if (n < 0) return false;
    const uint64_t at = written.load(std::memory_order_relaxed);
    if (sizeof word + size_t(n) > Room()) return false;
    CopyIn(at, &word, sizeof word);
    if (n > 0) CopyIn(at + sizeof word, payload, size_t(n));
    written.store(at + sizeof word + size_t(n), std::memory_order_release);
    return true;
}

bool ARecordSpool::PutSamples(const uint8_t* bytes, int32_t n)
{
    return n > 0 && Put(n, bytes, n);
}

bool ARecordSpool::PutStart(int32_t sample)
{
    return Put(kSpoolStart, &sample, sizeof sample);
}

bool ARecordSpool::PutCut()
{
    return Put(kSpoolCut, nullptr, 0);
}

bool ARecordSpool::Take(int32_t* word, uint8_t* out, int32_t outBytes)
{
    const uint64_t at = read.load(std::memory_order_relaxed);
    const uint64_t end = written.load(std::memory_order_acquire);
    if (at == end) return false;
    CopyOut(at, word, sizeof *word);
    const int32_t n = *word > 0 ? *word : *word == kSpoolStart ? int32_t(sizeof(int32_t)) : 0;
    // Only the pump puts records, each at most a staging buffer's worth.
    const int32_t copied = std::min(n, outBytes);
    if (copied > 0) CopyOut(at + sizeof *word, out, size_t(copied));
    read.store(at + sizeof *word + size_t(n), std::memory_order_release);
    Recycle();
    return true;
}

size_t APlaySpool::Fill(ASoundFile& file, size_t most)
{
    if (SeekPending()) {
        const uint32_t asked = seekAsked.load(std::memory_order_acquire);
        // Whatever was read before belongs to the old place: the pump skips
        // it, from here on the bytes are the frame's asked for.
        ended.store(file.SeekToFrame(seekFrame.load(std::memory_order_relaxed)) != 0, std::memory_order_relaxed);
        seekAt.store(written.load(std::memory_order_relaxed), std::memory_order_relaxed);
        seekServed.store(asked, std::memory_order_release);
    }
    if (ended.load(std::memory_order_relaxed)) return 0;
    size_t total = 0;
    while (total < most) {
        const size_t room = std::min(Room(), most - total);
        if (room == 0) break;
        const uint64_t at = written.load(std::memory_order_relaxed);
        size_t left = 0;
        uint8_t* to = At(at, &left);
        const int32_t want = int32_t(std::min<size_t>({ room, left, size_t(INT32_MAX) }));
        const int32_t got = file.Read(to, want);
        if (got > 0) {
            written.store(at + size_t(got), std::memory_order_release);
            total += size_t(got);
        }
        // A short read is the end of the sample data (or a failed read):
        // nothing more comes from this file.
        if (got < want) {
            ended.store(true, std::memory_order_release);
            break;
        }
    }
    return total;
}

bool APlaySpool::Ready(size_t n) const
{
    // The end first: once it is set, `written` holds every byte there is.
    const bool end = ended.load(std::memory_order_acquire);
    return end || Pending() >= n;
}

int32_t APlaySpool::Read(uint8_t* out, int32_t n)
{
    if (n <= 0) return 0;
    const uint64_t at = read.load(std::memory_order_relaxed);
    const int32_t got = int32_t(std::min<uint64_t>(uint64_t(n), written.load(std::memory_order_acquire) - at));
    CopyOut(at, out, size_t(got));
    read.store(at + uint64_t(got), std::memory_order_release);
    return got;
}

void APlaySpool::AskSeek(int32_t frame)
{
    // What is spooled now is dropped at once, so the reader has room for
    // the bytes of the new place.
    read.store(written.load(std::memory_order_acquire), std::memory_order_release);
    seekFrame.store(frame, std::memory_order_relaxed);
    seekAsked.fetch_add(1, std::memory_order_release);
}

bool APlaySpool::SeekServed()
{
    const uint32_t served = seekServed.load(std::memory_order_acquire);
    if (served != seekAsked.load(std::memory_order_relaxed)) return false;
    if (seekTaken != served) {
        seekTaken = served;
        // Bytes the reader put between the ask and the seek are the old
        // place's.
        read.store(std::max(read.load(std::memory_order_relaxed), seekAt.load(std::memory_order_relaxed)),
            std::memory_order_release);
    }
    return true;
}

void APlaySpool::Restart()
{
    Reset();
    ended.store(false, std::memory_order_relaxed);
    seekServed.store(seekAsked.load(std::memory_order_relaxed), std::memory_order_relaxed);
    seekTaken = seekAsked.load(std::memory_order_relaxed);
}
