#include "connect/files/SampleRate.h"

#include <atomic>

namespace {
std::atomic<int32_t> gCurrentSampleRate { kDefaultSampleRate };
}

int32_t CurrentSampleRate()
{
    return gCurrentSampleRate.load(std::memory_order_relaxed);
}

void SetCurrentSampleRate(int32_t rate)
{
    gCurrentSampleRate.store(rate, std::memory_order_relaxed);
}
