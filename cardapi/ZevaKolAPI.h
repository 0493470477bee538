#pragma once
// ZevaKolAPI (libZevaKolAPI.so): the card's 26 control functions.
//
// Every function forwards to the card's low-level library Zeva16 with its
// arguments narrowed and its result joined as noted; none checks a value and
// none reports an error (a card that cannot answer says so only through the
// values below, e.g. 0xFFFFFFFF from ZEVAGetInitialSampleCount).
//
// Argument widths: every argument is taken as an int32_t and narrowed before
// it is forwarded: "16-bit" keeps the low 16 bits (so -1 goes out as
// 0xFFFF), "8-bit" keeps the low 8 bits (so 0x100 goes out as 0).
// Result widths: "32-bit" results are returned whole; "16-bit" results come
// back zero-extended (0..0xFFFF; cast a signed one to int16_t); "flag"
// results are 16-bit values of which only the low 8 bits count: test them
// with ZevaFlag, never against 0 directly (0x0100 is false).
//
// Threads: any thread of any process, at any time, concurrently; the library
// takes no lock and keeps no state of its own. The card state is shared by
// every process using the card.
//
// The library cannot load without libZeva16.so and a matching forwarding
// table (see ZevaThunk.h), so a program linked against it does not start
// without the card's library.

#include <cstdint>

extern "C" {

// 1 = internal clock, 0 = external clock (16-bit).
void ZEVASetClockMode(int32_t mode);
// 16-bit: 1 internal, 0 external.
uint32_t ZEVAGetClockMode(void);
// Rate in Hz (32-bit), 44,100 or 48,000.
void ZEVASetSampleRate(int32_t rate);
// 32-bit: the card's rate in Hz.
uint32_t ZEVAGetSampleRate(void);
// Input monitoring: channel 0-7, or -1 (0xFFFF) for all (16-bit); on (8-bit).
void ZEVASetOpticalThru(int32_t channel, int32_t on);
// Track 0-7 (16-bit); armed for recording from tape (8-bit).
void ZEVASetArmedTrack(int32_t track, int32_t armed);
// Time-code rate (16-bit).
void ZEVASetTimeCodeRate(int32_t rate);
// 16-bit.
uint32_t ZEVAGetTimeCodeRate(void);
// Flag: the card is master of the sync chain.
uint32_t ZEVAIsMaster(void);
// 16-bit: the card's 0-based identifier in the sync chain.
uint32_t ZEVAGetID(void);
// 16-bit unsigned: number of slave machines in the chain.
uint32_t ZEVAGetNumSlaves(void);
// On (8-bit).
void ZEVASetForcedMaster(int32_t on);
// Flag: the card is forced to be master.
uint32_t ZEVAIsForcedMaster(void);
// Flag: the tape is threaded.
uint32_t ZEVAIsThreaded(void);
// 16-bit signed: the transport mode (0 unknown, 1 stop, 2 play, 3 fast
// forward, 4 rewind, 5 transfer); cast to int16_t.
uint32_t ZEVAGetTransportMode(void);
// 32-bit unsigned: the card sample position of the tape now.
uint32_t ZEVAGetCurrentSample(void);
// 32-bit: sample position at which the card's audio streams started;
// 0xFFFFFFFF while the card cannot tell.
uint32_t ZEVAGetInitialSampleCount(void);
// MIDI time-code output on (1) or off (0) (8-bit).
void ZEVAEnableMTC(int32_t on);
// Flag: time-code output is on.
uint32_t ZEVAIsMTCEnabled(void);
// On (8-bit).
void ZEVAEnableMasterSlave(int32_t on);
// Flag.
uint32_t ZEVAIsMasterSlaveEnabled(void);
// Starts / stops the card's transfer through the shared audio buffer.
void ZEVAStartInterrupts(void);
void ZEVAStopInterrupts(void);
// 32-bit.
uint32_t ZEVAGetRecentSample(void);
// 32-bit: the card's byte position in the 131,072-byte shared audio buffer.
uint32_t ZEVAGetRecentBuffer(void);
// 32-bit.
uint32_t ZEVAGetRecentTime(void);

}  // extern "C"

// The truth of a flag result: only its low 8 bits count.
inline bool ZevaFlag(uint32_t value)
{
    return (value & 0xFFu) != 0;
}
