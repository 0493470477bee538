// The 26 card functions of the card's low-level library, against the running
// card set.
//
// Zeva16Call(index, a, b) carries out the card function with forwarding-table
// index `index` (0-25) with its arguments as ZevaKolAPI forwards them (16-bit
// words zero-extended, 32-bit rates whole) and returns its result as 32 bits
// (flags and 16-bit results in the low half).
//
// Getters read the registers the daemon publishes in shared memory: no round
// trip, no lock that another thread holds for long, so the ASIO service
// thread may call them. Setters send one request and return when the card
// has applied it (a getter called afterwards sees the new value).
//
// With no card running the library answers as an absent card and returns at
// once: ZEVAGetInitialSampleCount 0xFFFFFFFF, every other getter 0 (transport
// 0, position 0, not master, not threaded, rate 0); setters do nothing.
//
// Values we define (no caller in the system relies on them):
//   ZEVAGetRecentSample  the card sample position of the kernel walk's last
//                        frame (the tape position while the walk runs);
//   ZEVAGetRecentTime    the card clock in milliseconds (low 32 bits) at the
//                        kernel walk's last half crossing (ZevaAsio tells a
//                        missed half by it);
//   ZEVASetTimeCodeRate / ZEVAGetTimeCodeRate  stored as given (0-3: 24, 25,
//                        29.97 drop, 30 frames per second), 0 at start;
//   ZEVAEnableMasterSlave / ZEVAIsMasterSlaveEnabled  a stored switch, on at start;
//   ZEVASetOpticalThru   channels above 7 other than 0xFFFF are ignored.
#pragma once

#include <cstdint>

namespace zevacard {

enum AZevaIndex : uint16_t {
    kZevaGetRecentTime = 0,
    kZevaGetRecentBuffer = 1,
    kZevaGetRecentSample = 2,
    kZevaStopInterrupts = 3,
    kZevaStartInterrupts = 4,
    kZevaIsMasterSlaveEnabled = 5,
    kZevaEnableMasterSlave = 6,
    kZevaIsMTCEnabled = 7,
    kZevaEnableMTC = 8,
    kZevaGetInitialSampleCount = 9,
    kZevaGetCurrentSample = 10,
    kZevaGetTransportMode = 11,
    kZevaIsThreaded = 12,
    kZevaIsForcedMaster = 13,
    kZevaSetForcedMaster = 14,
    kZevaGetNumSlaves = 15,
    kZevaGetID = 16,
    kZevaIsMaster = 17,
    kZevaGetTimeCodeRate = 18,
    kZevaSetTimeCodeRate = 19,
    kZevaSetArmedTrack = 20,
    kZevaSetOpticalThru = 21,
    kZevaGetSampleRate = 22,
    kZevaSetSampleRate = 23,
    kZevaGetClockMode = 24,
    kZevaSetClockMode = 25,
};

// Number of arguments each function takes, by index.
int ZevaArgumentCount(uint16_t index);
// True for the functions that change the card (sent to the daemon).
bool ZevaIsSetter(uint16_t index);

uint32_t Zeva16Call(uint16_t index, uint32_t a, uint32_t b);

}  // namespace zevacard
