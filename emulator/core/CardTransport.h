// The chain's transport inside the card core: the card clock, the rate it
// runs at (which sets the end of the tape and the threading time), where the
// head stands and how the tape moves, the threading of the tape and the
// commands that wait for it, record, and the transfer machine's
// record-ready tracks. Run moves it by a run of clock samples over which
// nothing about it changes but the head's position (SteadySamples says how
// long that is); nothing here allocates or locks.
#pragma once

#include "emulator/core/CardCore.h"

#include <cstdint>

enum class ACardMotion : uint8_t { Stopped, Playing, Forward, Backward, Locating };

// Where a machine records with Auto Transfer on: from this many samples
// before the transfer-in point to this many after the transfer-out point, as
// the tape machines do. Zeva Connect sets its points this far inside its
// range so that the recording is exactly the range; the card keeps its own
// copy of the machines' rule, as the hardware does.
inline constexpr uint32_t kCardTransferInLeadSamples = 500;
inline constexpr uint32_t kCardTransferOutTailSamples = 1000;

// Units: positions are card sample positions (unsigned 32-bit, tape time
// 00:00:00.00 = kCardTapeZero, the tape's last position TapeLast()); the
// clock and the times taken from it count card clock samples at rate.
struct ACardTransport {
    uint64_t clock = 0;                 // card clock samples since the card started (moved on after each Run)
    uint32_t rate = 48000;              // samples per second, 44,100 or 48,000
    uint32_t position = kCardTapeZero;  // where the head stands: the frame played or recorded at this clock sample
    ACardMotion motion = ACardMotion::Stopped;
    uint32_t locateTarget = 0;  // while Locating: the position the tape winds to (at most TapeLast())
    bool deferredPlay = false;  // a deferred play came during a locate: play starts where the locate ends
    bool threaded = false;      // the tape is threaded: transport commands run at once
    bool threading = false;     // threading runs, until the clock reaches threadedAt
    uint64_t threadedAt = 0;    // clock at which threading ends (started + 1 s of card time)
    bool pendingValid = false;  // a command waits for the tape to be threaded...
    ACardCommand pending = ACardCommand::Stop;  // ...this one
    bool pendingLocate = false;                 // a locate waits for the tape to be threaded...
    uint32_t pendingLocateTarget = 0;           // ...to this position
    bool strobed = false;         // record strobe: the transfer machine records while it plays, until a stop,
                                  // wind, locate or record exit
    bool rehearse = false;        // record mode rehearse: the transport still reports recording, nothing reaches tape
    bool autoTransfer = false;    // Auto Transfer on: record between the transfer points while playing
    uint32_t transferIn = 0;      // transfer-in point, a position; 0 not set
    uint32_t transferOut = 0;     // transfer-out point, a position; 0 not set
    int32_t transferMachine = 0;  // index 0-15 of the selected transfer machine; -1: no machine selected
    uint8_t ready[kCardMaxMachines][2] = {};  // per machine: MMC track record-ready bitmap r0 r1

    uint32_t TapeLast() const { return CardTapeLast(rate); }
    bool Playing() const { return motion == ACardMotion::Playing; }
    // The transfer machine records now (mode 5): record strobed, or inside
    // the auto-transfer range.
    bool Recording() const
    {
        if (!Playing()) return false;
        if (strobed) return true;
        uint32_t from = 0;
        uint64_t to = 0;
        return AutoTransferRange(&from, &to) && position >= from && position < to;
    }
    // With Auto Transfer on and both points set: the positions [from, to)
    // over which a playing chain records.
    bool AutoTransferRange(uint32_t* from, uint64_t* to) const
    {
        if (!autoTransfer || transferIn == 0 || transferOut == 0) return false;
        *from = transferIn >= kCardTransferInLeadSamples ? transferIn - kCardTransferInLeadSamples : 0;
        *to = uint64_t(transferOut) + kCardTransferOutTailSamples;
        return true;
    }
    int16_t Mode() const;

    // A new rate moves the end of the tape; nothing may stand or aim past it.
    void ChangeRate(uint32_t newRate);
    void Stop();
    // A command of the chain's master (the program's machine-control
    // messages, or the other unit): on an unthreaded tape it threads the
    // tape first and runs once the tape is threaded.
    void Execute(ACardCommand command);
    void LocateCommand(uint32_t target);
    // How many clock samples from now on the transport runs unchanged: the
    // same motion, recording or not, no threading finished. A change that
    // comes with a sample (the head reaching the end, a locate target or a
    // record boundary, the tape threaded) falls on the run's last sample.
    // At least 1.
    uint64_t SteadySamples() const;
    // `samples` (at most SteadySamples) clock samples of tape motion, after
    // they were played/recorded; the clock is moved on by the caller.
    void Run(uint32_t samples);

private:
    void StartThreading();
    void BeginLocate(uint32_t target);
};
