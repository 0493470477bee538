#pragma once
// The card's side of zeva-jack: the card runs on the JACK graph's clock.
//
// zeva-jack takes the card's word clock (emulator/common/CardShared.h): the
// card's clock stands except for the pulses zeva-jack hands it, one pulse of
// one JACK period per cycle, so the card and the graph cannot drift apart
// however long they run. The card walks its kernel-driver buffer (131,072
// bytes, 4,096 frames of 8 32-bit slots) one frame per clock sample, as it
// does for ZevaAsio; the bridge reads the inputs the card wrote there and
// writes the outputs ahead of the card.
//
// The pipeline, in pulses of P frames (P = the JACK period). In cycle n the
// bridge
//   - reads the inputs of pulse n - kInputPulses (the card stepped it at
//     least kInputPulses - 1 whole periods ago), with the tape position and
//     transport mode the card published around it;
//   - writes the outputs of pulse n + kOutputPulses into the buffer (the card
//     reaches it kOutputPulses - 1 periods from now at the earliest);
//   - hands pulse n to the card.
// So the frame at index i of a cycle's capture buffers was on tape at
// startPosition + i of the pulse read, and the frame at index i of its
// playback buffers is recorded kInputPulses + kOutputPulses pulses later
// on the tape: the round trip through the tape is (kInputPulses +
// kOutputPulses) x P frames, and nothing in it moves.
//
// A pulse the card has not stepped when its inputs are due is lost (the
// capture buffers hear silence for that cycle), counted and told; the next
// cycles read their own pulses, so no frame shifts. Only when the card falls
// so far behind that the buffer would wrap onto frames it has not used yet
// does the bridge stop handing pulses until the card has caught up, and start
// its pipeline again: a resync, counted and told.
//
// Threads: Open and Close on the main thread; Cycle on JACK's process thread
// only, which never allocates, locks or calls the card's socket.
#include <atomic>
#include <cstdint>
#include <string>

#include "emulator/common/CardLink.h"

namespace zevajack {

constexpr int kChannels = 8;
constexpr uint32_t kWalkFrames = 4096;  // frames of the kernel-driver buffer
// Inputs are read this many pulses after they were handed: the card has
// kInputPulses - 1 whole periods to step a pulse, enough on a loaded machine
// for a step that starts a recording and makes room on the tapes' disk.
constexpr uint32_t kInputPulses = 4;
constexpr uint32_t kOutputPulses = 2;       // outputs are written this many pulses before they are handed
constexpr float kSampleScale = 8388608.0f;  // 2^23: a 24-bit sample as a float in [-1, 1)

// The longest JACK period the pipeline fits into the card's buffer: the
// frames between the oldest input not read and the newest output written,
// with a pulse to spare.
constexpr uint32_t kMaxPeriod = kWalkFrames / (kInputPulses + kOutputPulses + 2);

// Why the pipeline started again.
enum class ARestart : uint8_t {
    None,
    Behind,  // the card fell so far behind that the buffer would have wrapped
    Period,  // the JACK period changed
    Walk,    // the card's buffer walk was stopped or started anew by another program
};

// What the card's tape did over the pulse whose inputs a cycle carries.
struct ACycleTape {
    bool read = false;                  // the pulse was stepped in time (else the inputs are silence)
    bool continuous = false;            // the tape played through the whole pulse, a position per frame
    uint32_t position = 0;              // card sample position of the pulse's first frame
    int32_t mode = 0;                   // transport mode at the pulse's end
    uint32_t endPosition = 0;           // card sample position after the pulse
    bool lost = false;                  // a pulse was due and the card had not stepped it
    ARestart restart = ARestart::None;  // the pipeline started again in this cycle, and why
};

class ACardBridge {
public:
    ACardBridge() = default;
    ~ACardBridge();
    ACardBridge(const ACardBridge&) = delete;
    ACardBridge& operator=(const ACardBridge&) = delete;

    // Connects to the card, takes its word clock and starts the card's
    // buffer walk. False with a sentence (no card, another program holds
    // its clock, ...).
    bool Open(std::string* error);
    // Gives the clock back (the card keeps its own time again).
    void Close();

    uint32_t SampleRate() const { return rate_; }
    bool CardAlive() const;

    // One JACK cycle of `frames` frames: inputs[c] and outputs[c] are the
    // eight capture and playback buffers (an output may be null: silence).
    ACycleTape Cycle(float* const* inputs, const float* const* outputs, uint32_t frames);

    // Main thread, now and then: starts the card's buffer walk again when a
    // cycle found it stopped or started anew by another program.
    void KeepWalking();

    // Counters for the report: pulses lost (inputs not there in time) and resyncs.
    uint64_t LostPulses() const { return lost_.load(std::memory_order_relaxed); }
    uint64_t Resyncs() const { return resyncs_.load(std::memory_order_relaxed); }
    // Restarts of the pipeline for a new JACK period (not counted as resyncs).
    uint64_t PeriodChanges() const { return periodChanges_.load(std::memory_order_relaxed); }

    // The link the main thread uses for requests (transport).
    zevacard::ACardLink& Link() { return link_; }

private:
    void Restart(uint32_t frames);
    void CopyInputs(uint32_t walkFrame, float* const* inputs, uint32_t frames) const;
    void WriteOutputs(uint32_t walkFrame, const float* const* outputs, uint32_t frames);

    zevacard::ACardLink link_;
    zevacard::ACardSharedHeader* shared_ = nullptr;
    int32_t* walk_ = nullptr;  // the kernel-driver buffer, kWalkFrames x 8 slots
    uint32_t rate_ = 0;
    bool held_ = false;

    // Process thread only.
    uint32_t period_ = 0;            // P of the pipeline now, 0 before the first cycle
    uint32_t base_ = 0;              // pulse count at the pipeline's start
    uint32_t walkBase_ = 0;          // walk frame of the pipeline's first pulse
    uint32_t cycles_ = 0;            // cycles since the pipeline's start
    bool waiting_ = false;           // the card is catching up before a restart
    ARestart why_ = ARestart::None;  // what the restart waited for

    std::atomic<bool> walkLost_ { false };
    std::atomic<uint64_t> lost_ { 0 };
    std::atomic<uint64_t> resyncs_ { 0 };
    std::atomic<uint64_t> periodChanges_ { 0 };
};

}  // namespace zevajack
