#pragma once
// The JACK transport as the tape's position, and (with --control) the
// transport's requests as machine control.
//
// While the tape rolls, the frame of every JACK cycle is the tape position
// of the cycle's first captured frame less tape zero. JACK moves a rolling
// transport by one period a cycle, as the card's pulses move the tape, so
// once the two agree they stay together; they are brought together when the
// tape starts (a chase: the transport is located ahead of the tape, on a
// frame the tape reaches at a cycle's start, and held in Starting, through
// the sync callback, until the tape arrives there; when another slow-sync
// client was not ready by then, the next chase leads further, and says
// so), and a rolling transport that ever stood elsewhere than the tape is
// told as a resync and located again. While the tape stands or winds the
// stopped transport follows its position.
//
// With --control the other direction too: a transport start while the tape
// stands locates the machines a little before the frame asked for, plays
// them, and holds the transport in Starting until the tape reaches that
// frame; a locate while the transport stands winds the machines there; a
// stop from another client stops them.
//
// Threads: Process and Sync on JACK's process thread (no allocation, no
// lock, no card request: what must be asked of the card is left in atomics);
// Serve, TapeTime and LastTapePosition on the main thread.
#include <jack/jack.h>
#include <jack/transport.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/jack/CardBridge.h"

namespace zevajack {

// A transport start waits this long at most for the machines (a wind
// across the whole tape takes under four minutes).
constexpr jack_time_t kControlSyncTimeoutMicroseconds = 300'000'000;
// Without --control the transport waits only for a rolling tape that a
// chase put it ahead of (a few seconds at most): JACK's own 2 s would let a
// longer chase roll before the tape got there.
constexpr jack_time_t kChaseSyncTimeoutMicroseconds = 10'000'000;

class ATransportFollower {
public:
    ATransportFollower(jack_client_t* client, uint32_t rate, bool control);

    void Process(const ACycleTape& tape, uint32_t frames, jack_transport_state_t state, jack_nframes_t frame);
    bool Sync(jack_transport_state_t state, jack_nframes_t frame);

    // Tells what the process thread noted and carries out the machine
    // control it asked for.
    void Serve(zevacard::ACardLink& link);

    std::string TapeTime(uint32_t position) const;
    uint32_t LastTapePosition() const { return lastPosition_.load(std::memory_order_relaxed); }
    // Transport frames found off the tape and located again (told so far).
    uint64_t Relocations() const { return relocations_; }

private:
    enum class AEventKind : uint8_t {
        Lost,
        Resync,
        NewPeriod,
        WalkAgain,
        Misplaced,
        ChaseMissed,
        Started,
        Stopped,
        BeforeZero
    };
    struct AEvent {
        AEventKind kind;
        uint32_t position;  // card sample position of the tape
        int64_t frame;      // JACK transport frame, where it matters
    };
    static constexpr uint32_t kEvents = 64;  // power of two

    enum class AMachineCommand : uint32_t { None, RollFrom, Stop, LocateTo };

    void Note(AEventKind kind, uint32_t position, int64_t frame = 0);
    void Ask(AMachineCommand command, uint32_t frame);
    void Locate(jack_nframes_t frame);
    // Locates the transport ahead of the rolling tape, whose cycle starts
    // at `tapeFrame`, by the lead chases take now.
    void Chase(int64_t tapeFrame, uint32_t period);
    // A client was not ready in time: chases lead twice as far from now on.
    void LeadFurther();
    // The cycles a chase leads the tape by, at a period.
    uint32_t LeadCycles(uint32_t period) const;
    // A start asked for `frame`: the machines wind before it and play.
    void RollFrom(jack_nframes_t frame, uint32_t period);
    void RunMachines(zevacard::ACardLink& link, AMachineCommand command, uint32_t frame);

    jack_client_t* client_;
    uint32_t rate_;
    bool control_;

    // Process thread only.
    ACycleTape last_ {};  // the previous cycle's tape
    uint32_t lastFrames_ = 0;
    bool tapeRolled_ = false;     // the previous cycle's tape rolled
    bool jackRolled_ = false;     // the previous cycle's transport rolled
    bool stopAsked_ = false;      // zeva-jack stopped the transport
    int64_t ownLocate_ = -1;      // the frame zeva-jack located the transport to last
    uint32_t locatePending_ = 0;  // cycles the transport may still take to show ownLocate_
    // Whether this client's sync callback answered ready for the frame the
    // tape reaches: in this cycle, or in an earlier one (then the transport
    // should roll; it is still starting only when another client was not ready).
    enum class AReadyAnswer : uint8_t { None, ThisCycle, Earlier };
    AReadyAnswer readyAnswer_ = AReadyAnswer::None;
    uint32_t leadFrames_;           // how far ahead of the tape a chase locates the transport, at least
    bool missedRoll_ = false;       // a chase was missed; the transport may roll once off the tape
    int64_t rollTarget_ = -1;       // the frame a start asked for, while the machines get there
    int64_t windTarget_ = -1;       // the frame a locate asked for, while the machines wind
    uint32_t followCountdown_ = 0;  // cycles until the stopped transport follows a moving tape again
    bool beforeZeroTold_ = false;
    bool jackStood_ = false;          // the previous cycle's transport stood
    int64_t previousFrame_ = -1;      // the previous cycle's transport frame
    uint32_t machineIdleCycles_ = 0;  // cycles since the last machine command was carried out

    // Process thread to main thread.
    AEvent events_[kEvents] {};
    std::atomic<uint32_t> eventsWritten_ { 0 };
    std::atomic<uint32_t> eventsRead_ { 0 };
    std::atomic<uint32_t> eventsDropped_ { 0 };
    std::atomic<uint32_t> machineSequence_ { 0 };
    std::atomic<uint32_t> machineCommand_ { 0 };
    std::atomic<uint32_t> machineFrame_ { 0 };
    std::atomic<uint32_t> machineDone_ { 0 };  // main thread: the last sequence carried out
    std::atomic<uint32_t> lastPosition_ { 0 };

    // Main thread only.
    uint32_t machineServed_ = 0;
    uint64_t relocations_ = 0;
};

}  // namespace zevajack
