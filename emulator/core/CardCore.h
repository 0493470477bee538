// The card core: a deterministic model of the virtual card set and the chain of
// tape machines behind it. It has no threads, sockets or timers of its own:
// time moves only through AdvanceClock, so a test steps it sample by sample and
// the daemon drives it from the system clock at the chosen speed.
//
// Threading: an ACardCore is not thread-safe. Its owner (the daemon, or a test)
// calls every member from one thread at a time, e.g. under one mutex. The only
// memory the core shares with other threads or processes is the AStreamArea
// (StreamShared.h) and the kernel-driver buffer, both through atomics or the
// documented hand-over; AdvanceClock never allocates, locks or logs.
//
// Units: positions are card sample positions on the tape timeline (unsigned
// 32-bit, tape time 00:00:00.00 = kCardTapeZero). The clock counts card clock
// samples since the core was created (64-bit, never wraps in practice).
#pragma once

#include "emulator/core/StreamShared.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr uint32_t kCardMaxCards = 5;
inline constexpr uint32_t kCardMaxMachines = 16;
inline constexpr uint32_t kCardTracks = 8;
// Tape zero (00:00:00.00) as a card sample position: the tape starts two
// minutes at 48 kHz before it. The emulator keeps its own copy on purpose:
// it stands for the hardware, whose tape zero is fixed in the card, while
// Zeva Connect and ZevaAsio share the card library's one (kTapeZeroSample in
// cardapi/ZevaCardFacts.h, which the emulator does not include). Everything
// in the emulator counts from this constant, never from the raw number.
inline constexpr uint32_t kCardTapeZero = 5760000;
inline constexpr uint32_t kCardTapeSeconds = 3600;          // 60 minutes of tape after tape zero
inline constexpr uint32_t kCardStartLead = 12000;           // clock samples from first input start to Cs
inline constexpr uint32_t kCardMasterInitialOffset = 102;   // I = P(Cs) + 102 as master
inline constexpr uint32_t kCardSlaveInitialOffset = 67;     // I = P(Cs) + 67 as slave
inline constexpr uint32_t kCardOutputDelay = 2;             // output frame k leaves at Cs + 2 + k
inline constexpr uint32_t kCardWindSpeed = 16;              // positions per clock sample while winding
inline constexpr uint32_t kCardKernelBufferBytes = 131072;  // shared buffer of the kernel-driver endpoint
inline constexpr uint32_t kCardKernelHalfBytes = 65536;
inline constexpr uint32_t kCardKernelFrameBytes = 32;        // 8 slots of 32 bits per clock sample
inline constexpr uint32_t kCardUnknownSample = 0xFFFFFFFFu;  // initial sample count before Cs
inline constexpr uint8_t kMakerMidiId[3] = { 0x00, 0x66, 0x5A };
inline constexpr uint32_t kCardMidiInQueueBytes = 4096;  // bytes waiting for the program's MIDI In, per card
inline constexpr uint32_t kCardMaxSysEx = 64;            // longer system-exclusive messages are refused
inline constexpr uint32_t kCardMessageLogEntries = 512;  // newest entries kept

// The tape's end, in one place. A tape holds positions 0 to CardTapeEnd(rate) - 1:
// 60 minutes at `rate` after tape zero, so tape time 01:00:00.00 itself is past
// the end. The head never stands past the last position (play and winding stop
// on it, a locate past it is refused or stops on it), and a load or dump is
// refused unless every frame of it lies on the tape.
constexpr uint32_t CardTapeEnd(uint32_t rate)
{
    return kCardTapeZero + kCardTapeSeconds * rate;
}
constexpr uint32_t CardTapeLast(uint32_t rate)
{
    return CardTapeEnd(rate) - 1;
}
// `frames` positions from `position` on (at least the one at `position`) lie on the tape.
constexpr bool CardTapeHolds(uint32_t rate, uint64_t position, uint64_t frames = 1)
{
    return position < CardTapeEnd(rate) && frames <= CardTapeEnd(rate) - position;
}

enum class ACardRole : uint8_t { Master = 0, Slave = 1 };

// What became of a load or dump of tape frames (ReadTape, WriteTape).
enum class ACardTapeError : uint8_t {
    None,
    BadTracks,  // no such machine, or tracks outside 1-8
    BeyondEnd,  // part of the range lies past the end of the tape: nothing was moved
    DiskFull,   // the tapes' disk has no room for the frames: nothing of them was written
};
struct ACardTapeResult {
    ACardTapeError error = ACardTapeError::None;
    explicit operator bool() const { return error == ACardTapeError::None; }
};

// Transport modes as the card reports them (ZEVAGetTransportMode).
enum ACardMode : int16_t {
    kCardModeStop = 1,
    kCardModePlay = 2,
    kCardModeFastForward = 3,
    kCardModeRewind = 4,
    kCardModeTransfer = 5,
};

// Commands of the other unit of the chain (the zevacard tool), with the same
// effect as the machine-control message of that name from the program.
// On an unthreaded tape every motion command threads it first (1.0 s) and
// then runs; Pause threads the tape and stops any motion; Stop also cancels a
// command waiting for the threading; RecordStrobe from stop rolls and records.
enum class ACardCommand : uint8_t {
    Stop,
    Play,
    DeferredPlay,
    FastForward,
    Rewind,
    RecordStrobe,
    RecordExit,
    Pause,
};

struct ACardSetConfig {
    uint32_t cards = 1;     // 1-5
    uint32_t machines = 4;  // 1-16
    ACardRole role = ACardRole::Master;
    uint16_t slaveId = 1;    // ZEVAGetID while slave (position in the chain), 1-126
    uint32_t rate = 48000;   // 44,100 or 48,000
    std::string dataFolder;  // tapes live here; created if missing
};

// Fault switches that belong to the card itself (the daemon adds its own).
struct ACardFaults {
    bool initialCountStaysUnknown = false;  // ZEVAGetInitialSampleCount keeps answering -1
    uint32_t lateBlockSamples = 0;          // every published block becomes usable this many clock samples late
    uint32_t dropEveryNthBlock = 0;         // every Nth block per device passes as lost, and every Nth
                                            // half crossing of the kernel walk is not notified (0 = off)
};

// What became of one machine-control message (or of bytes that were not one).
enum class ACardVerdict : uint8_t {
    Accepted,        // acted on or, for messages with no effect, accepted
    NotForChain,     // addressed to a device number no machine of the chain has
    OtherMaker,      // manufacturer message of another maker
    IgnoredAsSlave,  // transport command while a slave (the master unit runs the chain)
    Malformed,       // wrong length or field contents
    Truncated,       // a status byte arrived before the closing F7
    Oversized,       // longer than kCardMaxSysEx
    Unknown,         // well-formed but not a message the machines know
    NotSysEx,        // channel or system-common bytes; the chain listens to system exclusive only
};

struct ACardLogEntry {
    uint64_t sequence;  // 1, 2, ... since the core was created
    uint64_t clock;     // clock at arrival
    uint32_t position;  // tape position at arrival
    uint8_t card;       // 0-based card whose MIDI Out carried it
    ACardVerdict verdict;
    uint16_t length;  // bytes of the message (may exceed the stored bytes)
    uint8_t bytes[kCardMaxSysEx];
    char text[112];  // decoded, e.g. "LOCATE 5760000" or "TRACK RECORD READY dev 1: 20 20"
};

enum class ACardDirection : uint8_t { Output = 0, Input = 1 };

// The whole visible state, for status displays and tests.
struct ACardStatus {
    uint64_t clock;
    uint32_t position;
    int16_t mode;  // ACardMode
    bool threaded;
    bool threading;  // tape is being threaded now
    bool locating;
    uint32_t locateTarget;
    bool deferredPlayPending;
    bool recordStrobed;  // record entered by RECORD STROBE
    bool rehearse;
    bool autoTransfer;
    uint32_t transferIn, transferOut;          // auto-transfer points, 0 = not set
    bool recording;                            // the transfer machine records now (mode 5)
    uint32_t transferMachine;                  // 0-based machine index; 0xFFFFFFFF after "not selected" reached it
    uint8_t recordReady[kCardMaxMachines][2];  // MMC track bitmap r0 r1 per machine
    uint32_t cards, machines;
    ACardRole role;
    uint16_t id;  // ZEVAGetID
    bool forcedMaster;
    uint32_t rate;
    bool streamScheduled;         // Cs is known
    uint64_t streamStart;         // Cs
    uint32_t initialSampleCount;  // as ZEVAGetInitialSampleCount answers now
    bool interrupts;
    uint32_t kernelOffset;                                         // ZEVAGetRecentBuffer
    uint64_t lostFrames[kCardMaxCards][2][kStreamDevicesPerCard];  // [card][ACardDirection][pair]
    uint64_t messages;                                             // machine-control messages logged so far
    uint32_t tapeEnd;                                              // CardTapeEnd at the current rate (exclusive)
    // The tapes' disk: a recording the disk had no room for stops the chain
    // (everything before it stays on tape), a load is refused.
    bool diskFull;              // the last tape write found no room
    uint32_t diskFullCount;     // recordings stopped and loads refused for want of room, since the start
    uint32_t diskFullPosition;  // where the last of them was to be written
};

class ACardCore {
public:
    // Caller guarantees a valid config (cards 1-5, machines 1-16, rate 44,100 or
    // 48,000; Open checks and reports). `streams` is the area the daemon placed in
    // shared memory; nullptr makes the core use an area of its own (tests). The
    // area must outlive the core and be initialised (StreamAreaInit).
    explicit ACardCore(const ACardSetConfig& config, AStreamArea* streams = nullptr);
    ~ACardCore();  // writes the tapes back to disk
    ACardCore(const ACardCore&) = delete;
    ACardCore& operator=(const ACardCore&) = delete;

    // Checks the config and opens (creating where needed) the tape of every
    // machine in the data folder. Returns false with a readable reason in *error
    // (folder not writable, tape file damaged, bad config). Call once, first.
    bool Open(std::string* error);

    // ---- time ---------------------------------------------------------------
    // Runs the card for `samples` clock samples: transport, tape motion, wave
    // streams, the kernel-driver walk (calling the half callback), and serves
    // the stream queues' start/stop/reset requests. No allocation.
    void AdvanceClock(uint32_t samples);
    uint64_t Clock() const;
    // Serves pending stream requests (start, stop, reset) now, without moving
    // the clock; AdvanceClock does this first anyway.
    void PollStreams();

    // ---- the 26 card functions ---------------------------------------------
    // By forwarding-table index 0-25 with the widths of the card API (16-bit
    // and 8-bit arguments in the low bits, 32-bit results whole). Unknown
    // indexes answer 0. Same effect as the named members below.
    uint32_t CallFunction(uint32_t index, uint32_t arg0, uint32_t arg1);

    void SetClockMode(uint16_t mode);   // 1 internal, 0 external; stored
    uint16_t GetClockMode() const;      // 1 at start
    void SetSampleRate(uint32_t rate);  // 44,100 / 48,000; other values ignored
    uint32_t GetSampleRate() const;
    void SetOpticalThru(uint16_t channel, uint8_t on);  // 0-7 or 0xFFFF all; others ignored
    uint16_t GetOpticalThru() const;                    // bit c = input c passed to output c
    void SetArmedTrack(uint16_t track, uint8_t armed);  // tracks 0-7, stored
    uint16_t GetArmedTracks() const;
    void SetTimeCodeRate(uint16_t rate);  // stored, 0 at start
    uint16_t GetTimeCodeRate() const;
    bool IsMaster() const;          // role is master
    uint16_t GetID() const;         // 0 as master, the chain position as slave
    uint16_t GetNumSlaves() const;  // machines as master, 0 as slave
    void SetForcedMaster(uint8_t on);
    bool IsForcedMaster() const;
    bool IsThreaded() const;
    int16_t GetTransportMode() const;        // 1-5
    uint32_t GetCurrentSample() const;       // tape position now
    uint32_t GetInitialSampleCount() const;  // kCardUnknownSample until Cs
    void EnableMTC(uint8_t on);              // stored, on at start
    bool IsMTCEnabled() const;
    void EnableMasterSlave(uint8_t on);  // stored, on at start
    bool IsMasterSlaveEnabled() const;
    void StartInterrupts();  // the kernel walk starts at offset 0
    void StopInterrupts();
    uint32_t GetRecentSample() const;  // tape position at the last half crossing
    uint32_t GetRecentBuffer() const;  // byte offset of the walk, 0..131,071
    uint32_t GetRecentTime() const;    // card milliseconds (clock / rate * 1000) at the last half crossing

    // ---- the other unit of the chain (the zevacard tool) -------------------
    // These act whatever the card's role (the tool is the unit running the
    // chain when the card is slave).
    void Command(ACardCommand command);
    void Locate(uint32_t position);  // a position past the end stops on the last one
    void SetRecordRehearse(bool rehearse);
    void SetTrackRecordReady(uint32_t machine, uint8_t r0, uint8_t r1);
    void SetTransferMachine(uint32_t machine);          // 0-based
    void SetTransferPoints(uint32_t in, uint32_t out);  // 0 clears a point
    void SetAutoTransfer(bool on);
    void SetRole(ACardRole role, uint16_t slaveId);

    // ---- MIDI ---------------------------------------------------------------
    // Bytes the program sent on card `card`'s MIDI Out (0-based), in wire order;
    // messages may be split across calls. Each complete message (or rejected
    // run of bytes) is decoded, logged and, when valid, acted on at once.
    // Device byte 7F addresses every machine, a device number the machine with
    // that number (ZEVAGetID + index + 1); others are logged as not for the
    // chain. While the card is slave and not forced master, transport
    // messages (MMC commands, locate) are logged and left to the master unit.
    void ReceiveMidi(uint32_t card, const uint8_t* bytes, size_t count);
    // Bytes towards the program's MIDI In of `card`. Queue refuses (false) what
    // does not fit; Take returns how many bytes it copied (at most `capacity`).
    bool QueueMidiForProgram(uint32_t card, const uint8_t* bytes, size_t count);
    size_t TakeMidiForProgram(uint32_t card, uint8_t* out, size_t capacity);
    // The message log: entries with sequence > `after`, oldest first, at most
    // `capacity`; returns how many were copied. Older entries than the newest
    // kCardMessageLogEntries are gone.
    size_t ReadLog(uint64_t after, ACardLogEntry* out, size_t capacity) const;

    // ---- streams -----------------------------------------------------------
    AStreamArea* Streams();
    uint64_t LostFrames(uint32_t card, ACardDirection direction, uint32_t pair) const;
    // Blocks completed and resets served, on every device, since the core
    // was created: when it moved, a client has something to take back.
    uint64_t StreamCompletions() const;
    void SetFaults(const ACardFaults& faults);
    ACardFaults Faults() const;

    // ---- kernel-driver walk -------------------------------------------------
    // `buffer` (kCardKernelBufferBytes, 32-bit little-endian slots) must stay
    // valid until replaced; nullptr stops the walk touching memory. The callback
    // runs inside AdvanceClock each time the walk enters the other half, with
    // the half entered (0 or 1), after that clock sample: position, clock and
    // GetRecentBuffer are those of the first frame of the half entered. It may
    // call the const members; anything else waits until AdvanceClock returns.
    using AHalfCallback = void (*)(void* context, uint32_t enteredHalf);
    void SetKernelBuffer(uint8_t* buffer);
    void SetHalfCallback(AHalfCallback callback, void* context);

    // ---- tapes (load and dump) ---------------------------------------------
    // Copies `frames` positions from `position` on of tracks
    // [firstTrack, firstTrack + trackCount) of machine `machine` (0-based), as
    // interleaved 24-bit values sign-extended to int32. A range that does not
    // lie wholly on the tape at the current rate is refused (BeyondEnd) and
    // moves nothing; a write the tapes' disk has no room for is refused
    // (DiskFull) before any of its frames is written.
    ACardTapeResult ReadTape(uint32_t machine, uint32_t firstTrack, uint32_t trackCount, uint32_t position,
        uint32_t frames, int32_t* out) const;
    ACardTapeResult WriteTape(uint32_t machine, uint32_t firstTrack, uint32_t trackCount, uint32_t position,
        uint32_t frames, const int32_t* in);
    // Writes the tapes' dirty pages back to disk now.
    void FlushTapes();

    ACardStatus Status() const;
    const ACardSetConfig& Config() const;

private:
    struct AState;
    std::unique_ptr<AState> s;
};

// Packing of a card sample position into the five 7-bit bytes of the
// locate and transfer-point messages, and back. Unpack returns false when a
// byte has its top bit set or p4 uses more than 4 bits.
void CardPackPosition(uint32_t position, uint8_t out[5]);
bool CardUnpackPosition(const uint8_t in[5], uint32_t* position);
