#pragma once
// What the card is, as Zeva Connect and ZevaAsio both see it through
// ZevaKolAPI: where tape time starts on the card's sample counter, the
// transport modes ZEVAGetTransportMode reports, and the directions a track
// can take in a transfer. One definition for both; the virtual card keeps
// its own copy of tape zero because it stands for the hardware.
//
// Header only, no Qt: a driver includes it as well as the program.

#include <cstdint>

// Card sample position of tape time 00:00:00.00, at every sample rate: a
// fixed offset on the card's unsigned 32-bit sample counter, not a duration.
inline constexpr uint32_t kTapeZeroSample = 5760000;

// Transport modes as the card reports them (ZEVAGetTransportMode, cast to
// int16_t) and as Zeva Connect's engine requests them.
enum : int16_t {
    kModeNone = 0,  // nothing known yet
    kModeStop = 1,
    kModePlay = 2,
    kModeFastForward = 3,
    kModeRewind = 4,
    kModeTransfer = 5,
};

// The tape moves at play speed, so the card's audio streams carry the tape:
// Play or Transfer.
constexpr bool Rolling(int16_t mode)
{
    return mode == kModePlay || mode == kModeTransfer;
}

// Track directions (a track row's setting).
enum : int16_t {
    kTrackOff = 0,
    kTrackFromTape = 1,  // "From ZEVA": the tape track is recorded into the file
    kTrackToTape = 2,    // "To ZEVA": the file is played onto the tape track
};
