#pragma once
// The forwarding table between ZevaKolAPI and the card's low-level library
// Zeva16 (libZeva16.so).
//
// Zeva16 owns the card. It exports exactly one thing ZevaKolAPI uses: the
// record ZEVAThk_ThunkData16, with the symbol version ZEVA16_1 (link Zeva16
// with -Wl,--version-script=cardapi/Zeva16.map). ZevaKolAPI references that
// versioned symbol and needs libZeva16.so by name, so the dynamic loader
// refuses to start a program linked against ZevaKolAPI (and dlopen refuses a
// driver linked against it) when libZeva16.so is missing or exports a table
// of another version. When the library loads, ZevaKolAPI checks the record's
// check value, version and entry count, and ends the process with a message
// if they do not match (a table it cannot call safely).
//
// Contract of every entry:
//   - called from any thread of any process at any time, concurrently; the
//     entry must not block for long (the audio service threads call some of
//     them once per buffer) and must never throw;
//   - takes up to two arguments, already narrowed: a 16-bit argument arrives
//     as its low 16 bits zero-extended, an 8-bit argument as its low 8 bits
//     zero-extended, a 32-bit argument whole; unused arguments are 0;
//   - answers in two 16-bit halves: 32-bit results split high/low, 16-bit
//     results and flags in `low` with `high` 0, no result as {0, 0};
//   - with no card to talk to, answers as an absent card (initial sample
//     count 0xFFFFFFFF, transport mode 0, position 0) rather than failing.

#include <cstdint>

extern "C" {

// One result, as the 16-bit side hands it back.
struct AZevaThunkResult {
    uint16_t low;
    uint16_t high;
};

// One forwarding entry. a0 is the function's first argument, a1 its second.
typedef AZevaThunkResult (*AZevaThunkEntry)(uint32_t a0, uint32_t a1);

// Slot of each card function in the table; fixed, shared by both sides.
enum AZevaThunkIndex {
    kThunkGetRecentTime = 0,
    kThunkGetRecentBuffer = 1,
    kThunkGetRecentSample = 2,
    kThunkStopInterrupts = 3,
    kThunkStartInterrupts = 4,
    kThunkIsMasterSlaveEnabled = 5,
    kThunkEnableMasterSlave = 6,
    kThunkIsMTCEnabled = 7,
    kThunkEnableMTC = 8,
    kThunkGetInitialSampleCount = 9,
    kThunkGetCurrentSample = 10,
    kThunkGetTransportMode = 11,
    kThunkIsThreaded = 12,
    kThunkIsForcedMaster = 13,
    kThunkSetForcedMaster = 14,
    kThunkGetNumSlaves = 15,
    kThunkGetID = 16,
    kThunkIsMaster = 17,
    kThunkGetTimeCodeRate = 18,
    kThunkSetTimeCodeRate = 19,
    kThunkSetArmedTrack = 20,
    kThunkSetOpticalThru = 21,
    kThunkGetSampleRate = 22,
    kThunkSetSampleRate = 23,
    kThunkGetClockMode = 24,
    kThunkSetClockMode = 25,
    kThunkEntryCount = 26
};

// 'ZEVK': first word of both records.
#define ZEVA_THUNK_CHECK 0x5A45564Bu
// Layout version of the records; the symbol version node ZEVA16_<n> of
// Zeva16.map carries the same number.
#define ZEVA_THUNK_VERSION 1u

// Exported by Zeva16 as ZEVAThk_ThunkData16 (version ZEVA16_1), constant.
struct AZevaThunkData16 {
    uint32_t check;                             // ZEVA_THUNK_CHECK
    uint16_t version;                           // ZEVA_THUNK_VERSION
    uint16_t entryCount;                        // kThunkEntryCount
    AZevaThunkEntry entries[kThunkEntryCount];  // by AZevaThunkIndex, none null
};

// Exported by ZevaKolAPI as ZEVAThk_ThunkData32. Filled once when the library
// is loaded, before any card function can be called; cleared when it is
// unloaded. Read-only for everyone else.
struct AZevaThunkData32 {
    uint32_t check;                // ZEVA_THUNK_CHECK
    uint16_t version;              // ZEVA_THUNK_VERSION
    uint16_t connected;            // 1 while connected to Zeva16's record
    const AZevaThunkData16* peer;  // Zeva16's record while connected, else null
};

// Declared visible here, so the defining library exports the record even
// when it builds with hidden visibility.
extern __attribute__((visibility("default"))) const AZevaThunkData16 ZEVAThk_ThunkData16;
extern __attribute__((visibility("default"))) AZevaThunkData32 ZEVAThk_ThunkData32;

}  // extern "C"
