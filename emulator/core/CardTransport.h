// The chain's transport inside the card core: the card clock, the rate it
// runs at (which sets the end of the tape and the threading time), where the
// head stands and how the tape moves, the threading of the tape and the
// commands that wait for it, record, and the transfer machine's
// record-ready tracks. Step moves it by one clock sample; nothing here
// allocates or locks.
#pragma once

#include "emulator/core/CardCore.h"

#include <cstdint>

enum class ACardMotion : uint8_t { Stopped, Playing, Forward, Backward, Locating };

struct ACardTransport {
    uint64_t clock = 0;
    uint32_t rate = 48000;
    uint32_t position = kCardTapeZero;
    ACardMotion motion = ACardMotion::Stopped;
    uint32_t locateTarget = 0;
    bool deferredPlay = false;
    bool threaded = false;
    bool threading = false;
    uint64_t threadedAt = 0;
    bool pendingValid = false;  // a command waits for the tape to be threaded
    ACardCommand pending = ACardCommand::Stop;
    bool pendingLocate = false;
    uint32_t pendingLocateTarget = 0;
    bool strobed = false;
    bool rehearse = false;
    bool autoTransfer = false;
    uint32_t transferIn = 0, transferOut = 0;
    int32_t transferMachine = 0;  // -1: no machine selected
    uint8_t ready[kCardMaxMachines][2] = {};

    uint32_t TapeLast() const { return CardTapeLast(rate); }
    bool Playing() const { return motion == ACardMotion::Playing; }
    // The transfer machine records now (mode 5): record strobed, or inside
    // the auto-transfer range.
    bool Recording() const
    {
        if (!Playing()) return false;
        if (strobed) return true;
        if (autoTransfer && transferIn != 0 && transferOut != 0) {
            const uint32_t from = transferIn >= 500 ? transferIn - 500 : 0;
            const uint64_t to = uint64_t(transferOut) + 1000;
            return position >= from && position < to;
        }
        return false;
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
    // One clock sample of tape motion, after the sample was played/recorded.
    void Step();

private:
    void StartThreading();
    void BeginLocate(uint32_t target);
};
