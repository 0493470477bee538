// ZevaKolAPI: the 26 card functions, forwarded by index through Zeva16's
// forwarding table with their arguments narrowed and their results joined.

#include "cardapi/ZevaKolAPI.h"
#include "cardapi/ZevaThunk.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

#define ZEVA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Answers of a card library that is not connected (before the connection or
// after the library was unloaded): an absent card, the same answers Zeva16
// gives with no card running. Nothing is ever called through a null table.
AZevaThunkResult AbsentCard(uint32_t, uint32_t)
{
    return AZevaThunkResult { 0, 0 };
}
AZevaThunkResult AbsentInitialSampleCount(uint32_t, uint32_t)
{
    return AZevaThunkResult { 0xFFFF, 0xFFFF };
}

constexpr AZevaThunkData16 MakeAbsentTable()
{
    AZevaThunkData16 table { ZEVA_THUNK_CHECK, ZEVA_THUNK_VERSION, kThunkEntryCount, {} };
    for (AZevaThunkEntry& entry : table.entries) {
        entry = &AbsentCard;
    }
    table.entries[kThunkGetInitialSampleCount] = &AbsentInitialSampleCount;
    return table;
}

constexpr AZevaThunkData16 kAbsentTable = MakeAbsentTable();

// The record's peer is written at load and unload only; calls from any thread
// read it whole (acquire, so the table it points to is seen complete).
const AZevaThunkData16* Peer()
{
    return std::atomic_ref<const AZevaThunkData16*>(ZEVAThk_ThunkData32.peer).load(std::memory_order_acquire);
}

void SetPeer(const AZevaThunkData16* peer, uint16_t connected)
{
    ZEVAThk_ThunkData32.connected = connected;
    std::atomic_ref<const AZevaThunkData16*>(ZEVAThk_ThunkData32.peer).store(peer, std::memory_order_release);
}

AZevaThunkResult Forward(AZevaThunkIndex index, uint32_t a0 = 0, uint32_t a1 = 0)
{
    return Peer()->entries[index](a0, a1);
}

// Narrowing of the caller's value for each argument width.
uint32_t Arg16(int32_t value)
{
    return static_cast<uint32_t>(value) & 0xFFFFu;
}
uint32_t Arg8(int32_t value)
{
    return static_cast<uint32_t>(value) & 0xFFu;
}
uint32_t Arg32(int32_t value)
{
    return static_cast<uint32_t>(value);
}

// A 16-bit result or flag: the low half, zero-extended; the high half is not
// part of the answer.
uint32_t Result16(AZevaThunkResult r)
{
    return r.low;
}
// A 32-bit result: high half on top.
uint32_t Result32(AZevaThunkResult r)
{
    return (static_cast<uint32_t>(r.high) << 16) | r.low;
}

// Why Zeva16's record cannot be used, or nullptr when it can.
const char* CheckPeer(const AZevaThunkData16& peer)
{
    if (peer.check != ZEVA_THUNK_CHECK) {
        return "its forwarding table has the wrong check value";
    }
    if (peer.version != ZEVA_THUNK_VERSION) {
        return "its forwarding table has another version";
    }
    if (peer.entryCount != kThunkEntryCount) {
        return "its forwarding table has the wrong number of entries";
    }
    for (AZevaThunkEntry entry : peer.entries) {
        if (entry == nullptr) {
            return "its forwarding table has an empty entry";
        }
    }
    return nullptr;
}

// Load notification: connect to Zeva16's record. The dynamic loader has
// already refused the load when libZeva16.so or a table of this version is
// missing; what is left to check is the record itself. A record that does not
// match cannot be called safely, and a library cannot make its own load fail
// once its constructor runs, so the process ends here the way the loader ends
// a program whose library is missing: a message and status 127, before the
// program's own code has run.
__attribute__((constructor)) void ConnectAtLoad()
{
    const AZevaThunkData16& peer = ZEVAThk_ThunkData16;
    if (const char* why = CheckPeer(peer)) {
        std::fprintf(stderr,
            "libZevaKolAPI.so: cannot connect to the card library libZeva16.so: %s "
            "(check 0x%08X, version %u, %u entries; expected 0x%08X, version %u, %d entries)\n",
            why, static_cast<unsigned>(peer.check), static_cast<unsigned>(peer.version),
            static_cast<unsigned>(peer.entryCount), static_cast<unsigned>(ZEVA_THUNK_CHECK),
            static_cast<unsigned>(ZEVA_THUNK_VERSION), static_cast<int>(kThunkEntryCount));
        std::fflush(stderr);
        _exit(127);
    }
    SetPeer(&peer, 1);
}

// Unload notification: calls still arriving from threads that outlive the
// library's users get an absent card's answers, never a stale table.
__attribute__((destructor)) void DisconnectAtUnload()
{
    SetPeer(&kAbsentTable, 0);
}

}  // namespace

extern "C" {
AZevaThunkData32 ZEVAThk_ThunkData32 = { ZEVA_THUNK_CHECK, ZEVA_THUNK_VERSION, 0, &kAbsentTable };
}

ZEVA_EXPORT void ZEVASetClockMode(int32_t mode)
{
    Forward(kThunkSetClockMode, Arg16(mode));
}
ZEVA_EXPORT uint32_t ZEVAGetClockMode(void)
{
    return Result16(Forward(kThunkGetClockMode));
}
ZEVA_EXPORT void ZEVASetSampleRate(int32_t rate)
{
    Forward(kThunkSetSampleRate, Arg32(rate));
}
ZEVA_EXPORT uint32_t ZEVAGetSampleRate(void)
{
    return Result32(Forward(kThunkGetSampleRate));
}
ZEVA_EXPORT void ZEVASetOpticalThru(int32_t channel, int32_t on)
{
    Forward(kThunkSetOpticalThru, Arg16(channel), Arg8(on));
}
ZEVA_EXPORT void ZEVASetArmedTrack(int32_t track, int32_t armed)
{
    Forward(kThunkSetArmedTrack, Arg16(track), Arg8(armed));
}
ZEVA_EXPORT void ZEVASetTimeCodeRate(int32_t rate)
{
    Forward(kThunkSetTimeCodeRate, Arg16(rate));
}
ZEVA_EXPORT uint32_t ZEVAGetTimeCodeRate(void)
{
    return Result16(Forward(kThunkGetTimeCodeRate));
}
ZEVA_EXPORT uint32_t ZEVAIsMaster(void)
{
    return Result16(Forward(kThunkIsMaster));
}
ZEVA_EXPORT uint32_t ZEVAGetID(void)
{
    return Result16(Forward(kThunkGetID));
}
ZEVA_EXPORT uint32_t ZEVAGetNumSlaves(void)
{
    return Result16(Forward(kThunkGetNumSlaves));
}
ZEVA_EXPORT void ZEVASetForcedMaster(int32_t on)
{
    Forward(kThunkSetForcedMaster, Arg8(on));
}
ZEVA_EXPORT uint32_t ZEVAIsForcedMaster(void)
{
    return Result16(Forward(kThunkIsForcedMaster));
}
ZEVA_EXPORT uint32_t ZEVAIsThreaded(void)
{
    return Result16(Forward(kThunkIsThreaded));
}
ZEVA_EXPORT uint32_t ZEVAGetTransportMode(void)
{
    return Result16(Forward(kThunkGetTransportMode));
}
ZEVA_EXPORT uint32_t ZEVAGetCurrentSample(void)
{
    return Result32(Forward(kThunkGetCurrentSample));
}
ZEVA_EXPORT uint32_t ZEVAGetInitialSampleCount(void)
{
    return Result32(Forward(kThunkGetInitialSampleCount));
}
ZEVA_EXPORT void ZEVAEnableMTC(int32_t on)
{
    Forward(kThunkEnableMTC, Arg8(on));
}
ZEVA_EXPORT uint32_t ZEVAIsMTCEnabled(void)
{
    return Result16(Forward(kThunkIsMTCEnabled));
}
ZEVA_EXPORT void ZEVAEnableMasterSlave(int32_t on)
{
    Forward(kThunkEnableMasterSlave, Arg8(on));
}
ZEVA_EXPORT uint32_t ZEVAIsMasterSlaveEnabled(void)
{
    return Result16(Forward(kThunkIsMasterSlaveEnabled));
}
ZEVA_EXPORT void ZEVAStartInterrupts(void)
{
    Forward(kThunkStartInterrupts);
}
ZEVA_EXPORT void ZEVAStopInterrupts(void)
{
    Forward(kThunkStopInterrupts);
}
ZEVA_EXPORT uint32_t ZEVAGetRecentSample(void)
{
    return Result32(Forward(kThunkGetRecentSample));
}
ZEVA_EXPORT uint32_t ZEVAGetRecentBuffer(void)
{
    return Result32(Forward(kThunkGetRecentBuffer));
}
ZEVA_EXPORT uint32_t ZEVAGetRecentTime(void)
{
    return Result32(Forward(kThunkGetRecentTime));
}
