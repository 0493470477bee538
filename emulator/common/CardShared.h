// The state a running card set shares with its clients through memory.
//
// The daemon creates one memfd (mode 0600, never named in the file system)
// and hands it to each client that passes the peer check, together with the
// hello reply. It holds:
//   - ACardSharedHeader: the card registers that clients read without a
//     round trip (Zeva16's getters, the ASIO service thread's buffer
//     position), the device table that the wave/MIDI driver presents, the
//     count of clock steps, two futex words that wake clients when a clock
//     step completed stream blocks (or served a reset, or moved MIDI bytes
//     towards a program) and at each half crossing of the kernel-driver
//     walk, and the MIDI bytes on their way to the program's MIDI In;
//   - at `streamAreaOffset`, the core's AStreamArea: one single-producer /
//     single-consumer block queue per wave device (emulator/core/StreamShared.h).
// The 131,072-byte kernel-driver buffer is a second memfd of its own.
//
// Writers: only the daemon writes the header; clients write only the streams
// they opened (as the queue's producer for outputs, consumer for inputs), the
// consumer index of a MIDI ring they opened, and, for the one client that
// holds the word clock, its pulses (AWordClock). Every shared word is a
// lock-free, address-free std::atomic, so the layout works across processes.
#pragma once

#include "emulator/common/CardProtocol.h"

#include <atomic>
#include <cstdint>

namespace zevacard {

constexpr uint32_t kSharedMagic = 0x4853435Au;  // "ZCSH"
constexpr uint32_t kSharedVersion = 3;
constexpr uint32_t kKernelBufferBytes = 131072;
constexpr int kMaxDeviceEntries = 64;
constexpr uint32_t kMidiRingBytes = 8192;  // power of two

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// Wave slot of a card device (lost-frame tables, fault switches): outputs
// 0..19 (card * 4 + index), inputs 20..39.
constexpr int WaveSlot(bool input, int card, int index)
{
    return (input ? kMaxCards * kWaveDevicesPerCard : 0) + card * kWaveDevicesPerCard + index;
}

enum ADeviceEntryFlags : uint32_t {
    kEntryHidden = 1,     // missing device (fault): not presented
    kEntryFailsOpen = 2,  // presented, refuses to open (fault)
    kEntryDecoy = 4,      // a device that is not the card's (the decoys fault): listed, its open refused
};

struct ADeviceEntry {
    uint16_t kind;          // ADeviceKind
    uint16_t card;          // 0-based
    uint16_t index;         // 0-3 wave, 0 MIDI
    uint16_t manufacturer;  // wMid
    uint16_t product;       // wPid
    uint16_t reserved;
    uint32_t flags;  // ADeviceEntryFlags
    char name[32];   // szPname, terminated
};

struct AMidiRing {
    std::atomic<uint32_t> writeIndex;  // daemon
    std::atomic<uint32_t> readIndex;   // client that opened MIDI In
    uint8_t bytes[kMidiRingBytes];
};

struct ACardRegisters {
    std::atomic<uint32_t> clockMode;  // 1 internal, 0 external
    std::atomic<uint32_t> sampleRate;
    std::atomic<uint32_t> master;  // 1 master, 0 slave
    std::atomic<uint32_t> forcedMaster;
    std::atomic<uint32_t> id;
    std::atomic<uint32_t> numSlaves;
    std::atomic<uint32_t> threaded;
    std::atomic<int32_t> transportMode;
    std::atomic<uint32_t> currentSample;
    std::atomic<uint32_t> initialSampleCount;
    std::atomic<uint32_t> mtcEnabled;
    std::atomic<uint32_t> masterSlaveEnabled;
    std::atomic<uint32_t> timeCodeRate;
    std::atomic<uint32_t> recentBuffer;
    std::atomic<uint32_t> recentSample;
    std::atomic<uint32_t> recentTime;
    std::atomic<uint32_t> interrupts;
    std::atomic<uint32_t> opticalThru;  // bit per input channel
};

// Word clock from a client (zeva-jack): while a client holds it
// (kRequestWordClock), the card's clock stands except for the samples the
// client hands it in pulses, as a card locked to the word clock of its chain
// runs only as the clock comes in. The client writes the samples of pulse n
// into pulses[n % kWordClockPulses], then bumps `handed` (release) and wakes
// it (futex); the daemon steps the card by each pulse in turn, writes what the
// tape did over it and then bumps `done` (release). A client hands a pulse
// only while fewer than kWordClockPulses are not done, so it never overwrites
// a pulse the daemon is stepping. Counts wrap at 2^32.
constexpr uint32_t kWordClockPulses = 64;      // power of two
constexpr uint32_t kWordClockMaxPulse = 8192;  // clock samples; larger pulses are cut to this

struct AWordClockPulse {
    std::atomic<uint32_t> samples;  // client: clock samples of the pulse
    // Daemon, before and after the pulse's step: tape position (card sample
    // position), transport mode (ACardMode), and the kernel walk's byte
    // offset (kNoWalk while the walk is off). The tape captured at the
    // pulse's first sample is `startPosition`.
    std::atomic<uint32_t> startPosition;
    std::atomic<int32_t> startMode;
    std::atomic<uint32_t> startWalk;
    std::atomic<uint32_t> endPosition;
    std::atomic<int32_t> endMode;
    std::atomic<uint32_t> endWalk;
    std::atomic<uint32_t> reserved;
    std::atomic<uint64_t> startClock;  // card clock at the pulse's first sample
};

struct AWordClock {
    static constexpr uint32_t kNoWalk = 0xFFFFFFFFu;
    std::atomic<uint32_t> held;    // daemon: 1 while a client holds the word clock
    std::atomic<uint32_t> handed;  // client: pulses handed since it took the clock (futex)
    std::atomic<uint32_t> done;    // daemon: pulses stepped since then
    std::atomic<uint32_t> reserved;
    AWordClockPulse pulses[kWordClockPulses];
};

struct ACardSharedHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t totalBytes;
    uint32_t reserved0;
    uint64_t generation;
    std::atomic<uint32_t> alive;  // 1 while the daemon serves; 0 once it stopped
    // Bumped after every clock step (every few milliseconds while the daemon
    // runs): a client that sees it move knows the card is there without
    // asking. Nobody waits on it.
    std::atomic<uint32_t> tick;
    // futex: bumped, and its waiters woken, after a clock step that completed
    // a stream block or served a reset, or moved MIDI bytes towards a
    // program's MIDI In, and when the card stops. A client may wake its own
    // waiters on it (FUTEX_WAKE) without writing it.
    std::atomic<uint32_t> streamEvents;
    // futex: bumped at each half crossing of the walk. The daemon publishes
    // the crossing's registers (time, tape position, buffer position, in
    // that order) at the crossing itself, before the walk writes a frame of
    // the half it entered; so a client that copied a half and then sees the
    // same crossing time and the buffer position still in the other half
    // knows the card did not touch the half during the copy.
    std::atomic<uint32_t> halfCrossings;
    std::atomic<uint64_t> clock;  // card clock, samples
    ACardRegisters registers;
    std::atomic<uint32_t> midiNeverDone;   // fault: MIDI sends never complete
    std::atomic<uint32_t> deviceSequence;  // bumped when the device table changes
    std::atomic<uint32_t> deviceCount;
    ADeviceEntry devices[kMaxDeviceEntries];
    AMidiRing midiIn[kMaxCards];  // bytes on their way to the program's MIDI In
    uint64_t streamAreaOffset;    // byte offset of the AStreamArea (page aligned)
    AWordClock wordClock;
};

}  // namespace zevacard
