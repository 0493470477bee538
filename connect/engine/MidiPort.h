#pragma once
// AMidiPort: the card's MIDI port pair. The output port carries the
// machine-control messages to the tape machines; the input port is opened
// with it and kept drained (nothing received is acted on).
//
// Ports are found by driver identity (manufacturer 2000, product 15 for the
// output and 14 for the input), by name ("ZEVAKOL MIDI Out" / "ZEVAKOL MIDI
// In", case-sensitive substring) and by the card digit (1-5) as the
// second-to-last character of the name: "ZEVAKOL MIDI Out (1)" is card 1's.
//
// The port also keeps the transfer machine's track record-ready bitmap (two
// MMC bitmap bytes); it lives as long as the port and survives closing and
// card changes, so the next code-10 message carries the bits set before.
//
// The port reads the transfer machine from the engine's settings, and the
// messages it builds (track record-ready, the catalogue codes) go out through
// the sender it is given: the engine, whose SendMidi is this port's SendSysEx.
//
// Threads: the user-interface thread only. Sending blocks it until the
// driver has finished with the message (up to two attempts of 30 s each).

#include "connect/engine/MachineMessages.h"
#include "connect/engine/TransferSettings.h"
#include "platform/Multimedia.h"

#include <cstdint>

inline constexpr const char* kMidiOutName = "ZEVAKOL MIDI Out";
inline constexpr const char* kMidiInName = "ZEVAKOL MIDI In";
inline constexpr uint16_t kMidiManufacturerId = 2000;
inline constexpr uint16_t kMidiOutProductId = 15;
inline constexpr uint16_t kMidiInProductId = 14;
inline constexpr int kMidiReceiveBuffers = 2;
inline constexpr int kMidiReceiveBytes = 500;
inline constexpr uint32_t kMidiSendTimeout = 30000;  // ms per attempt
inline constexpr uint32_t kMidiLateWait = 100;       // ms per send once a caller's deadline has passed

class AMidiPort {
public:
    // settings and sender outlive the port.
    AMidiPort(const ATransferSettings& settings, AMidiSender& sender);
    // Closes nothing: the engine closes the ports first.
    virtual ~AMidiPort();
    AMidiPort(const AMidiPort&) = delete;
    AMidiPort& operator=(const AMidiPort&) = delete;

    // Gives filled receive buffers back to the driver; the bytes are dropped.
    virtual void PollInput();

    // Finds and opens both ports of card index card (0 = card 1), queues the
    // receive buffers and starts input. 0, kErrorNoMidiDevices (none at
    // all), kErrorMidiOutDevice (no matching output, or it does not open),
    // kErrorMidiInDevice (likewise the input).
    int16_t Open(int16_t card);
    // Stops and closes both ports; returns 1.
    int16_t Close();
    bool IsOpen() const { return output != nullptr; }
    // True once the output port's driver answered that its device is gone
    // (the card went away under the open port); cleared by Open.
    bool DriverGone() const { return driverGone; }
    // One system-exclusive message, waiting until the driver is done with it;
    // a second attempt after a failure or time-out. 1 sent, 0 failed.
    int16_t SendSysEx(const uint8_t* bytes, int16_t length);
    // Sets or clears the track's bit and sends the bitmap (code 10) to the
    // transfer machine. 0 for a track outside 0-7 (nothing sent), else 1.
    int16_t SetTrackReady(int16_t track, bool on);
    // Sends code 10 with the bitmap as it is.
    void ResendTrackReady();
    // Builds the plain catalogue message of code and sends it: 1 or 0.
    int16_t SendCode(int16_t code);
    int16_t SendDeferredPlay() { return SendCode(kMmcDeferredPlay); }
    int16_t SendRecordStrobe() { return SendCode(kMmcRecordStrobe); }

    const uint8_t* TrackReadyBitmap() const { return bitmap; }
    // Milliseconds each send attempt waits for the driver (tests shorten it).
    void SetSendTimeout(uint32_t ms) { sendTimeout = ms; }
    // A caller with a time limit of its own (a command-line run): no send
    // waits past GetTickCount() value `tick`; once it has passed, a send makes
    // one attempt and waits kMidiLateWait at most, so the messages still go
    // out. 0 lifts the limit.
    void SetSendDeadline(DWORD tick) { deadline = tick; }
    // Called on the sending thread when a send has waited a second for the
    // driver, with the message; may be null.
    using AWaitNotice = void (*)(void* context, const uint8_t* bytes, int16_t length);
    void SetWaitNotice(AWaitNotice notice, void* context)
    {
        waitNotice = notice;
        waitContext = context;
    }
    // Sends the driver never finished (every attempt timed out), since Open.
    uint32_t SendsNotDone() const { return notDone; }

    // The tape-ready procedure, run before a locate or a transport command:
    // as master with the tape not threaded, send MMC PAUSE (which threads
    // it), wait until the tape reports threaded or 3 s have passed, then 1 s
    // more. Returns at once when the tape is threaded or the card is not
    // master. Blocks the calling (user-interface) thread.
    void EnsureTapeReady();

private:
    void QueueReceiveBuffer(int index);

    const ATransferSettings& settings;
    AMidiSender& sender;
    HMIDIOUT output = nullptr;
    HMIDIIN input = nullptr;
    uint8_t inputData[kMidiReceiveBuffers][kMidiReceiveBytes] = {};
    MIDIHDR inputHeader[kMidiReceiveBuffers] = {};
    uint8_t bitmap[2] = { 0, 0 };
    uint32_t sendTimeout = kMidiSendTimeout;
    DWORD deadline = 0;
    AWaitNotice waitNotice = nullptr;
    void* waitContext = nullptr;
    uint32_t notDone = 0;
    bool polling = false;
    bool driverGone = false;
};

// True when ZEVAIsMaster or ZEVAIsForcedMaster: this unit runs the chain.
bool IsMasterUnit();
