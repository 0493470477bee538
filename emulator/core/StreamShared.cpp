#include "emulator/core/StreamShared.h"

#include <cstring>
#include <new>

void StreamAreaInit(AStreamArea* area)
{
    // The queues hold only atomics and plain bytes: constructing them in place
    // over zeroed memory is their initial state in every process.
    std::memset(static_cast<void*>(area), 0, sizeof(AStreamArea));
    for (uint32_t c = 0; c < kStreamCards; ++c) {
        for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) {
            new (&area->output[c][p]) AStreamQueue();
            new (&area->input[c][p]) AStreamQueue();
        }
    }
    area->magic = kStreamAreaMagic;
    area->version = kStreamAreaVersion;
}

AStreamSlot* StreamNextFree(AStreamQueue* q)
{
    const uint32_t submitted = q->submitted.load(std::memory_order_relaxed);
    const uint32_t completed = q->completed.load(std::memory_order_acquire);
    if (submitted - completed >= kStreamSlots) return nullptr;
    return &q->slots[submitted % kStreamSlots];
}

void StreamPublish(AStreamQueue* q)
{
    q->submitted.store(q->submitted.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

uint32_t StreamPending(const AStreamQueue* q)
{
    return q->submitted.load(std::memory_order_acquire) - q->completed.load(std::memory_order_acquire);
}
