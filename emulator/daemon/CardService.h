// The card daemon's service: the card core, the memory it shares with its
// clients, and the handling of every request.
//
// The service owns the ACardCore, the shared state (CardShared.h, one memfd
// with the core's stream area inside) and the 131,072-byte kernel-driver
// buffer (a second memfd). Handle() decodes one request message, checks it
// completely and carries it out; a bad request gets a negative status and a
// sentence and changes nothing. Step() runs the card clock and publishes
// the registers. Devices are owned by the client (connection) that opened
// them; ClientGone() frees whatever a connection held, so a client that dies
// mid-stream leaves the card working. A connection whose machine-control
// messages made tracks record-ready is the program that armed them: when it
// goes away with them still armed, the chain leaves record and those tracks
// are disarmed at once, so a dead program's silence never reaches the tape.
//
// Threads: not thread-safe. The daemon calls every member under its one
// mutex (the clock thread for Step, the request thread for the rest).
#pragma once

#include "emulator/common/CardProtocol.h"
#include "emulator/common/CardShared.h"
#include "emulator/core/CardCore.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zevacard {

struct ADaemonConfig {
    ACardSetConfig card;
    double speed = 1.0;
    bool threaded = false;              // thread the tapes at start
    std::vector<AFaultRequest> faults;  // switched on at start
};

struct AReply {
    int32_t status = kStatusOk;
    std::vector<uint8_t> payload;
    std::vector<int> fds;   // not owned: the service keeps them
    bool shutdown = false;  // the daemon stops after replying
};

class ACardService {
public:
    explicit ACardService(ADaemonConfig config);
    ~ACardService();
    ACardService(const ACardService&) = delete;
    ACardService& operator=(const ACardService&) = delete;

    // Creates the shared memory and opens the card. False with a sentence.
    bool Open(std::string* error);

    // One request of connection `client` (a number the daemon chooses) from
    // process `pid`. Never throws; never trusts the bytes.
    AReply Handle(int client, uint32_t pid, const uint8_t* data, size_t size);

    // A connection ended: its devices are reset and freed, the tracks it
    // left armed are disarmed (out of record), and a word clock it held is
    // given back, the kernel-driver walk it streamed through stopped. Returns what it disarmed, for
    // the log, or an empty string.
    std::string ClientGone(int client);

    // What a clock step did that its waiters hear about.
    struct AStepResult {
        bool crossed = false;  // the kernel walk crossed into the other half (halfCrossings moved)
        bool events = false;   // blocks completed, a reset served or MIDI bytes moved (streamEvents moved)
    };
    // Runs the card for `samples` clock samples and publishes the registers.
    AStepResult Step(uint32_t samples);

    // Word clock (CardShared.h): whether a client holds the card's clock,
    // and the steps of the pulses it handed that are not done yet, each
    // pulse a step of its own with the tape's state around it published in
    // the pulse. What the steps did is merged into one result.
    bool WordClockHeld() const { return wordClockHolder_ >= 0; }
    AStepResult StepWordClock();

    // The kernel walk's half callback, inside Step: publishes the crossing
    // (its time, tape and buffer position) and bumps halfCrossings.
    void PublishCrossing();

    // The shared words the clients wait on (futex), and the state mapping.
    ACardSharedHeader* Shared() { return shared_; }
    uint32_t Rate() const;
    double Speed() const { return config_.speed; }
    void SetClientCount(uint32_t count) { clients_ = count; }
    // Marks the card stopped for every client (alive = 0) and writes the tapes.
    void Shutdown();

    // Tool-side helpers that tests use directly.
    ACardCore& Core() { return *core_; }

private:
    void Publish();
    void PublishDevices();
    void ApplyFault(const AFaultRequest& fault);
    void ResetQueue(AStreamQueue* queue);
    AStreamQueue* Queue(int slot);
    bool MoveMidiToRings();  // true when bytes moved

    AReply HandleCardCall(const ACardCall& call);
    AReply HandleStatus();
    AReply HandleTransport(const ATransportRequest& request);
    AReply HandleRole(const ARoleRequest& request);
    AReply HandleTapeWrite(const uint8_t* payload, uint32_t length);
    AReply HandleTapeRead(const ATapeChunk& chunk);
    AReply HandleMessages(const AMessagesRequest& request);
    AReply HandleLost();
    AReply HandleWordClock(int client, uint32_t pid, const AWordClockRequest& request);
    void ReleaseWordClock();
    AReply HandleMidi(int client, uint16_t code, const uint8_t* payload, uint32_t length);
    AReply HandleDevice(int client, uint32_t pid, uint16_t code, const ADeviceRequest& request);

    ADaemonConfig config_;
    std::unique_ptr<ACardCore> core_;
    int sharedFd_ = -1;
    int kernelFd_ = -1;
    size_t sharedBytes_ = 0;
    ACardSharedHeader* shared_ = nullptr;
    AStreamArea* streams_ = nullptr;
    uint8_t* kernelBuffer_ = nullptr;
    bool crossed_ = false;
    uint32_t clients_ = 0;

    // Fault switches of the daemon's own (the core keeps its own).
    uint32_t openFailsSlot_ = 0;  // wave slot + 1, 0 none
    uint32_t missingPerDirection_ = 0;
    bool decoys_ = false;
    bool midiFails_ = false;

    // Owner (connection) of each wave slot and each card's MIDI ports; -1 free.
    std::array<int, kMaxWaveSlots> waveOwner_;
    std::array<int, kMaxCards> midiOutOwner_;
    std::array<int, kMaxCards> midiInOwner_;
    // The connection whose messages made each machine's tracks record-ready; -1 none.
    std::array<int, kCardMaxMachines> armedBy_;
    // The connection that holds the word clock; -1 none (the card keeps its own time).
    int wordClockHolder_ = -1;
    uint32_t wordClockPid_ = 0;  // its process
};

// Fault names of the command line ("open-fails=out:1:2", "missing=2",
// "decoys", "midi-never-done", "initial-stuck", "late=500", "drop=4",
// "midi-fails", "off" to clear one: "decoys=0"). False with a sentence.
// Both in CardFaults.cpp.
bool ParseFault(const std::string& text, AFaultRequest& fault, std::string& error);
std::string FaultHelp();

}  // namespace zevacard
