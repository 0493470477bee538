// libZeva16.so test double: records forwarded calls, answers programmed results.
//
// Variants (compile definitions):
//   ZEVA16_DOUBLE_CHECK=<value>      the record's check value (default: the right one)
//   ZEVA16_DOUBLE_NULL_ENTRY=<index> leave one entry empty
#include "tests/cardapi/Zeva16Double.h"

#include "cardapi/ZevaThunk.h"

#include <atomic>
#include <utility>

#ifndef ZEVA16_DOUBLE_CHECK
#define ZEVA16_DOUBLE_CHECK ZEVA_THUNK_CHECK
#endif

namespace {

// Calls may come from any thread: slots are claimed with an atomic counter and
// each field is an atomic word, so a reader on another thread never tears.
struct ASlot {
    std::atomic<uint32_t> index { 0 };
    std::atomic<uint32_t> a0 { 0 };
    std::atomic<uint32_t> a1 { 0 };
    std::atomic<bool> written { false };
};
ASlot gCalls[kZevaDoubleMaxCalls];
std::atomic<uint32_t> gCallCount { 0 };
std::atomic<uint32_t> gResults[kThunkEntryCount];

template <uint32_t Index> AZevaThunkResult Record(uint32_t a0, uint32_t a1)
{
    const uint32_t slot = gCallCount.fetch_add(1, std::memory_order_acq_rel);
    if (slot < kZevaDoubleMaxCalls) {
        gCalls[slot].index.store(Index, std::memory_order_relaxed);
        gCalls[slot].a0.store(a0, std::memory_order_relaxed);
        gCalls[slot].a1.store(a1, std::memory_order_relaxed);
        gCalls[slot].written.store(true, std::memory_order_release);
    }
    const uint32_t result = gResults[Index].load(std::memory_order_acquire);
    return AZevaThunkResult { static_cast<uint16_t>(result & 0xFFFFu), static_cast<uint16_t>(result >> 16) };
}

template <uint32_t... Indices> constexpr AZevaThunkData16 MakeTable(std::integer_sequence<uint32_t, Indices...>)
{
    AZevaThunkData16 table { ZEVA16_DOUBLE_CHECK, ZEVA_THUNK_VERSION, kThunkEntryCount, { &Record<Indices>... } };
#ifdef ZEVA16_DOUBLE_NULL_ENTRY
    table.entries[ZEVA16_DOUBLE_NULL_ENTRY] = nullptr;
#endif
    return table;
}

}  // namespace

extern "C" {
const AZevaThunkData16 ZEVAThk_ThunkData16 = MakeTable(std::make_integer_sequence<uint32_t, kThunkEntryCount>());
}

extern "C" {

void ZevaDoubleReset(void)
{
    for (std::atomic<uint32_t>& result : gResults) {
        result.store(0, std::memory_order_release);
    }
    for (ASlot& slot : gCalls) {
        slot.written.store(false, std::memory_order_relaxed);
    }
    gCallCount.store(0, std::memory_order_release);
}

void ZevaDoubleSetResult(uint32_t index, uint16_t low, uint16_t high)
{
    if (index < kThunkEntryCount) {
        gResults[index].store((static_cast<uint32_t>(high) << 16) | low, std::memory_order_release);
    }
}

uint32_t ZevaDoubleCallCount(void)
{
    return gCallCount.load(std::memory_order_acquire);
}

bool ZevaDoubleGetCall(uint32_t i, AZevaDoubleCall* call)
{
    if (call == nullptr || i >= kZevaDoubleMaxCalls || i >= ZevaDoubleCallCount()
        || !gCalls[i].written.load(std::memory_order_acquire)) {
        return false;
    }
    call->index = gCalls[i].index.load(std::memory_order_relaxed);
    call->a0 = gCalls[i].a0.load(std::memory_order_relaxed);
    call->a1 = gCalls[i].a1.load(std::memory_order_relaxed);
    return true;
}

}  // extern "C"
