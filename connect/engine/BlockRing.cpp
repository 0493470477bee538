#include "connect/engine/BlockRing.h"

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

bool ARecordSpool::Allocate()
{
    storage.reset(new (std::nothrow) uint8_t[capacity]());
    return storage != nullptr;
}

void ARecordSpool::CopyIn(uint64_t at, const void* from, size_t n)
{
    const size_t offset = size_t(at % capacity), first = std::min(n, capacity - offset);
    std::memcpy(storage.get() + offset, from, first);
    std::memcpy(storage.get(), static_cast<const uint8_t*>(from) + first, n - first);
}

void ARecordSpool::CopyOut(uint64_t at, void* to, size_t n) const
{
    const size_t offset = size_t(at % capacity), first = std::min(n, capacity - offset);
    std::memcpy(to, storage.get() + offset, first);
    std::memcpy(static_cast<uint8_t*>(to) + first, storage.get(), n - first);
}

bool ARecordSpool::Put(int32_t word, const void* payload, int32_t n)
{
    if (!storage || n < 0) return false;
    const uint64_t at = written.load(std::memory_order_relaxed);
    const uint64_t taken = read.load(std::memory_order_acquire);
    if (sizeof word + size_t(n) > capacity - size_t(at - taken)) return false;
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
    return true;
}

void ARecordSpool::Clear()
{
    written.store(0, std::memory_order_relaxed);
    read.store(0, std::memory_order_relaxed);
}
