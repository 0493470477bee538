#include "connect/engine/FileThread.h"

#include "connect/engine/WaveDevices.h"

void AFileThread::SetContext(AWaveDevices* owner) { devices.store(owner, std::memory_order_release); }

void AFileThread::DoWork() {
    AWaveDevices* owner = devices.load(std::memory_order_acquire);
    if (owner == nullptr || !owner->IsRunning()) return;
    pumpSteps.fetch_add(1, std::memory_order_relaxed);
    for (int16_t pair = 0; pair < kPairCount; ++pair) {
        ABlockRing* ring = owner->OutRing(pair);
        if (ring != nullptr && !ring->IsFull()) owner->PumpPlay(pair);
        owner->PumpRecord(pair);
    }
}
