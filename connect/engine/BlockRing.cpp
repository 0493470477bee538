#include "connect/engine/BlockRing.h"

#include <new>

ABlockRing::ABlockRing(int32_t blocks, int32_t bytesPerBlock)
    : capacity(blocks), blockSize(bytesPerBlock) {}

ABlockRing::~ABlockRing() = default;

bool ABlockRing::Allocate() {
    storage.reset(new (std::nothrow) uint8_t[size_t(capacity) * size_t(blockSize)]());
    return storage != nullptr;
}

void ABlockRing::Advance(std::atomic<int32_t>& index, int32_t n) {
    // Only one thread moves each index (the pump the write and process
    // indices, the completion callback the done index), so load + store is
    // enough; an index that reaches capacity exactly wraps to 0.
    int32_t next = index.load(std::memory_order_relaxed) + n;
    if (next == capacity) next = 0;
    index.store(next, std::memory_order_release);
}

bool ABlockRing::IsFull() const {
    int32_t next = writeIndex.load(std::memory_order_relaxed) + 1;
    if (next == capacity) next = 0;
    return next == doneIndex.load(std::memory_order_acquire);
}

int32_t ABlockRing::Count() const {
    int32_t count = writeIndex.load(std::memory_order_relaxed) -
                    doneIndex.load(std::memory_order_acquire);
    if (count < 0) count += capacity;
    return count;
}

uint8_t* ABlockRing::TakeForProcessing(int32_t n) {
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

void ABlockRing::Reset() {
    writeIndex.store(0, std::memory_order_relaxed);
    doneIndex.store(0, std::memory_order_relaxed);
    processIndex.store(0, std::memory_order_relaxed);
}
