/*
 * Turns a card function index and two argument words into either a request over the link or a read
 * of one shared register. Zeva16Call sorts the index with ZevaIsSetter: setters are packed with
 * their ZevaArgumentCount and sent, the rest load from the header that Shared() returns. Both
 * paths use one process-wide link.
 */
#include "emulator/zeva16/Zeva16Card.h"

#include "emulator/common/CardLink.h"

namespace zevacard {

namespace {

ACardLink& Link()
{
    // Never destroyed: card calls may come from threads that outlive static
    // destruction (a host's threads at exit).
    static ACardLink* link = new ACardLink();
    return *link;
}

// 0xFFFFFFFF for the initial sample count keeps "no card" distinct from a real count of 0.
uint32_t Absent(uint16_t index)
{
    return index == kZevaGetInitialSampleCount ? 0xFFFFFFFFu : 0u;
}

}  // namespace

int ZevaArgumentCount(uint16_t index)
{
    switch (index) {
    case kZevaSetOpticalThru:
    case kZevaSetArmedTrack:
        return 2;
    case kZevaEnableMasterSlave:
    case kZevaEnableMTC:
    case kZevaSetForcedMaster:
    case kZevaSetTimeCodeRate:
    case kZevaSetSampleRate:
    case kZevaSetClockMode:
        return 1;
    default:
        return 0;
    }
}

// A state-changing index left out here would reach the getter switch, return 0 and send nothing.
bool ZevaIsSetter(uint16_t index)
{
    switch (index) {
    case kZevaStopInterrupts:
    case kZevaStartInterrupts:
    case kZevaEnableMasterSlave:
    case kZevaEnableMTC:
    case kZevaSetForcedMaster:
    case kZevaSetTimeCodeRate:
    case kZevaSetArmedTrack:
    case kZevaSetOpticalThru:
    case kZevaSetSampleRate:
    case kZevaSetClockMode:
        return true;
    default:
        return false;
    }
}

uint32_t Zeva16Call(uint16_t index, uint32_t a, uint32_t b)
{
    if (index > kZevaSetClockMode) return 0;
    if (ZevaIsSetter(index)) {
        // Both words are always copied; the count tells how many matter, so kZevaSetSampleRate
        // sends 1 and kZevaStopInterrupts 0.
        ACardCall call { index, static_cast<uint16_t>(ZevaArgumentCount(index)), { a, b } };
        // The status is dropped, so a caller gets 0 whether or not the request succeeded.
        Link().Request(kRequestCardCall, &call, sizeof call, nullptr);
        return 0;
    }
    const ACardSharedHeader* shared = Link().Shared();
    if (!shared) return Absent(index);
    const ACardRegisters& r = shared->registers;
    constexpr auto order = std::memory_order_acquire;
    switch (index) {
    case kZevaGetRecentTime:
        return r.recentTime.load(order);
    case kZevaGetRecentBuffer:
        return r.recentBuffer.load(order);
    case kZevaGetRecentSample:
        return r.recentSample.load(order);
    case kZevaIsMasterSlaveEnabled:
        return r.masterSlaveEnabled.load(order) ? 1 : 0;
    case kZevaIsMTCEnabled:
        return r.mtcEnabled.load(order) ? 1 : 0;
    case kZevaGetInitialSampleCount:
        return r.initialSampleCount.load(order);
    case kZevaGetCurrentSample:
        return r.currentSample.load(order);
    case kZevaGetTransportMode:
        // The cast keeps the high half zero: a mode of -1 would come back as 0x0000FFFF, not
        // 0xFFFFFFFF.
        return static_cast<uint16_t>(r.transportMode.load(order));
    case kZevaIsThreaded:
        return r.threaded.load(order) ? 1 : 0;
    case kZevaIsForcedMaster:
        return r.forcedMaster.load(order) ? 1 : 0;
    case kZevaGetNumSlaves:
        return r.numSlaves.load(order) & 0xFFFF;
    case kZevaGetID:
        return r.id.load(order) & 0xFFFF;
    case kZevaIsMaster:
        return r.master.load(order) ? 1 : 0;
    case kZevaGetTimeCodeRate:
        return r.timeCodeRate.load(order) & 0xFFFF;
    case kZevaGetSampleRate:
        return r.sampleRate.load(order);
    case kZevaGetClockMode:
        return r.clockMode.load(order) & 0xFFFF;
    default:
        return 0;
    }
}

}  // namespace zevacard
