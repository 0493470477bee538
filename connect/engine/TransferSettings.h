#pragma once
// ATransferSettings: what the engine's parts read of the transfer as the
// engine runs it: the transport mode it acted on and the one last asked
// for, Auto Transfer, Rehearse, the transfer range, the transfer machine,
// the tape location and the sample rate. The engine owns one and is its only
// writer; it hands the wave devices and the MIDI port a const reference, so
// they never reach back into the engine itself. Unit tests make their own
// and write it as the engine would.
//
// Threads: written on the user-interface thread. The pumps read the current
// mode, Auto Transfer, Rehearse and the range on the file thread and the
// audio callback thread: every field is one std::atomic word, relaxed (each
// is an independent setting; nothing else is published through them).

#include "connect/files/SampleRate.h"
#include "connect/files/TapeTime.h"

#include <atomic>
#include <cstdint>

class ATransferSettings {
public:
    ATransferSettings() = default;
    ATransferSettings(const ATransferSettings&) = delete;
    ATransferSettings& operator=(const ATransferSettings&) = delete;

    // The program's current sample rate (shared with the sound files).
    int32_t SampleRate() const { return CurrentSampleRate(); }

    // The transport mode the engine last acted on, and the one last
    // requested by the user or reported by the card.
    int16_t CurrentMode() const { return currentMode.load(std::memory_order_relaxed); }
    void SetCurrentMode(int16_t mode) { currentMode.store(mode, std::memory_order_relaxed); }
    int16_t RequestedMode() const { return requestedMode.load(std::memory_order_relaxed); }
    void SetRequestedMode(int16_t mode) { requestedMode.store(mode, std::memory_order_relaxed); }

    bool AutoTransfer() const { return autoTransfer.load(std::memory_order_relaxed) != 0; }
    void SetAutoTransfer(bool on) { autoTransfer.store(on ? 1 : 0, std::memory_order_relaxed); }
    bool Rehearse() const { return rehearse.load(std::memory_order_relaxed) != 0; }
    void SetRehearse(bool on) { rehearse.store(on ? 1 : 0, std::memory_order_relaxed); }

    // Index 0-15 of the tape machine transfers go to.
    int16_t TransferMachine() const { return transferMachine.load(std::memory_order_relaxed); }
    void SetTransferMachine(int16_t index) { transferMachine.store(index, std::memory_order_relaxed); }

    // The tape position the Location display shows.
    ATapeTime Location() const { return Unpack(location.load(std::memory_order_relaxed)); }
    void SetLocation(const ATapeTime& time) { location.store(Pack(time), std::memory_order_relaxed); }

    // The transfer range as the Start and End fields show it. A range typed
    // (or stored) is on hundredths: its card positions are those of its
    // tape times.
    ATapeTime TransferStart() const { return Unpack(transferStart.load(std::memory_order_relaxed)); }
    void SetTransferStart(const ATapeTime& time)
    {
        transferStartExact.store(-1, std::memory_order_relaxed);
        transferStart.store(Pack(time), std::memory_order_relaxed);
    }
    ATapeTime TransferEnd() const { return Unpack(transferEnd.load(std::memory_order_relaxed)); }
    void SetTransferEnd(const ATapeTime& time)
    {
        transferEndExact.store(-1, std::memory_order_relaxed);
        transferEnd.store(Pack(time), std::memory_order_relaxed);
    }
    // A range taken from the files played keeps their exact card positions
    // (a file's start or end is seldom on a hundredth): the machines'
    // transfer points and the pumps use the sample, the Start and End fields
    // show the tape time `shown`. Kept until the next SetTransferStart/End
    // or a new rate (ForgetExactRange).
    void SetTransferStartSample(int32_t sample, const ATapeTime& shown)
    {
        transferStart.store(Pack(shown), std::memory_order_relaxed);
        transferStartExact.store(sample, std::memory_order_relaxed);
    }
    void SetTransferEndSample(int32_t sample, const ATapeTime& shown)
    {
        transferEnd.store(Pack(shown), std::memory_order_relaxed);
        transferEndExact.store(sample, std::memory_order_relaxed);
    }
    // Exact positions belong to the rate they were taken at.
    void ForgetExactRange()
    {
        transferStartExact.store(-1, std::memory_order_relaxed);
        transferEndExact.store(-1, std::memory_order_relaxed);
    }
    // The range as card sample positions, which is all the pumps read of it:
    // the exact positions of a range from the files, else the tape times at
    // the current rate (a hundredth is a whole number of samples at both
    // rates). No allocation, no lock.
    int32_t TransferStartSample() const
    {
        const int64_t exact = transferStartExact.load(std::memory_order_relaxed);
        return exact >= 0 ? int32_t(exact) : int32_t(TransferStart().ToSamplePosition(SampleRate()));
    }
    int32_t TransferEndSample() const
    {
        const int64_t exact = transferEndExact.load(std::memory_order_relaxed);
        return exact >= 0 ? int32_t(exact) : int32_t(TransferEnd().ToSamplePosition(SampleRate()));
    }

private:
    // An ATapeTime in one word: hours in the low byte, then minutes,
    // seconds, hundredths.
    static uint32_t Pack(const ATapeTime& t)
    {
        return uint32_t(uint8_t(t.hours)) | uint32_t(uint8_t(t.minutes)) << 8 | uint32_t(uint8_t(t.seconds)) << 16
            | uint32_t(uint8_t(t.hundredths)) << 24;
    }
    static ATapeTime Unpack(uint32_t v)
    {
        return ATapeTime(int8_t(v & 0xFF), int8_t((v >> 8) & 0xFF), int8_t((v >> 16) & 0xFF), int8_t(v >> 24));
    }

    std::atomic<int16_t> currentMode { kModeNone };
    std::atomic<int16_t> requestedMode { kModeNone };
    std::atomic<int16_t> autoTransfer { 0 };
    std::atomic<int16_t> rehearse { 0 };
    std::atomic<int16_t> transferMachine { 0 };
    std::atomic<uint32_t> location { 0 };
    std::atomic<uint32_t> transferStart { 0 };
    std::atomic<uint32_t> transferEnd { 0 };
    // The exact card positions of a range taken from the files; -1: the tape times hold.
    std::atomic<int64_t> transferStartExact { -1 };
    std::atomic<int64_t> transferEndExact { -1 };
};
