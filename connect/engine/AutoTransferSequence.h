#pragma once
// The automatic transfer sequence: the machines are located the pre-roll
// before the transfer start, Transfer is asked for once they have stood
// parked there for the settle time, and Stop once the tape has rolled the
// post-roll past the transfer end. The main window runs it when Transfer is
// pressed with Auto Transfer on; zeva-transfer runs it for every transfer as
// master, with its own pre- and post-roll.
//
// The sequence talks to nothing: on every pass the caller tells it the
// transport mode the card reports, the card's tape position and the time,
// and it answers what to send next (a locate, a Transfer or a Stop request,
// or nothing). The caller sends it: the tape-ready procedure and the locate
// message, or the engine's transport request.
//
// Units: card sample positions (kTapeZeroSample is 00:00:00.00), samples,
// and milliseconds of one clock of the caller's choosing (timeGetTime or
// GetTickCount; only differences count, so it may wrap).
//
// Thread: the caller's. Plain data, no card calls, no allocation.

#include "connect/files/TapeTime.h"

#include <cstdint>
#include <limits>

// The machines start rolling this long before the transfer start...
inline constexpr int32_t kAutoTransferPreRollSeconds = 8;
// ...and are stopped once the tape is this long past the transfer end.
inline constexpr int32_t kAutoTransferPostRollSeconds = 8;
// Stopped within this many hundredths of a second of the locate point,
// either way (both bounds exclusive), the machines count as parked there:
// 38,400 samples at 48 kHz, 35,280 at 44.1 kHz.
inline constexpr int32_t kAutoTransferParkHundredths = 80;
// Parked, the machines settle this long before Transfer is asked for.
inline constexpr uint32_t kAutoTransferSettleMs = 1000;

// Where one run of the sequence goes: card sample positions.
struct AAutoTransferAim {
    int64_t locateAt = 0;    // where the machines are located before the transfer
    int64_t parkWindow = 0;  // samples either side of locateAt (exclusive) that count as parked there
    int64_t stopAfter = 0;   // Stop once the rolling tape is past this position
    // The tape's last position: machines that stopped at or after it ran out
    // of tape, and the sequence ends there too. None: no end known.
    int64_t tapeLast = std::numeric_limits<int64_t>::max();
};

// The main window's aim, from the engine's transfer range at rate (44,100
// or 48,000): located kAutoTransferPreRollSeconds before start; stopped at
// the first position whose tape time is later than end plus
// kAutoTransferPostRollSeconds, the tape times compared as the Location
// display shows them (rounded to the hundredth). end is a valid time or the
// no-time value.
AAutoTransferAim WindowAutoTransferAim(const ATapeTime& start, const ATapeTime& end, int32_t rate);

// An aim from exact card positions: located preRoll seconds before start
// (never before position 0), stopped once past postRoll seconds after end,
// and at the tape's last position at the latest (tapeEnd: the first
// position past the tape, 0 unknown).
AAutoTransferAim RangeAutoTransferAim(
    uint32_t start, uint32_t end, int32_t rate, double preRollSeconds, double postRollSeconds, uint32_t tapeEnd);

class AAutoTransferSequence {
public:
    enum AAction : int16_t {
        kNothing,          // wait
        kSendLocate,       // the tape-ready procedure, then kLocate with aim.locateAt
        kRequestTransfer,  // the tape-ready procedure, then a Transfer request
        kRequestStop,      // a Stop request; the sequence is over
    };
    // The steps, as the main window counts them.
    enum AStep : int16_t {
        kIdle = 0,
        kLocating = 1,  // the locate is due
        kParking = 2,   // waiting for the machines to park and settle
        kRolling = 3,   // Transfer asked for; waiting for the end of the post-roll
    };

    // Starts afresh: the next pass answers kSendLocate.
    void Begin()
    {
        step = kLocating;
        settling = false;
    }
    // The sequence is over without another message (Stop pressed, the card
    // went away).
    void Abandon() { step = kIdle; }
    int16_t Step() const { return step; }
    bool Active() const { return step != kIdle; }

    // One pass. mode: the transport mode the card reports; position: the
    // card's tape position; now: milliseconds. While parking, the machines
    // count as parked on a pass that sees them stopped inside the park
    // window; the settle time runs from the first such pass, and Transfer
    // is answered on the first such pass after it. While rolling (Play or
    // Transfer reported), Stop is answered on the first pass past
    // aim.stopAfter, or stopped at the tape's last position.
    AAction Next(const AAutoTransferAim& aim, int16_t mode, int64_t position, uint32_t now);

private:
    int16_t step = kIdle;
    bool settling = false;  // the settle time runs, since settleSince
    uint32_t settleSince = 0;
};
