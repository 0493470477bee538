#pragma once
// ATransferEngine: the one object through which Zeva Connect reaches the
// card's audio side. It owns the card's wave devices with their block rings,
// staging buffers and file thread (AWaveDevices) and the card's MIDI port
// pair (AMidiPort); it keeps the transfer settings the main window edits
// (location, transfer start and end, Rehearse, Auto Transfer), the sample
// rate, the chosen card and the transfer machine; and it runs the engine's
// half of the transport: the user's requests send machine-control messages
// and prepare a transfer, the transport the card reports starts and stops the
// audio streams.
//
// "Master" below: ZEVAIsMaster or ZEVAIsForcedMaster is true.
//
// What its parts read of it (modes, Auto Transfer, Rehearse, the range, the
// machine, the rate) is one ATransferSettings the engine owns and writes;
// the wave devices and the MIDI port get it as a const reference, and the
// port sends its messages through the engine's AMidiSender face. So the
// parts' files never include this one.
//
// Threads: every operation runs on the user-interface thread. The pumps read
// the settings from the file thread and the callback thread; those fields are
// std::atomic words.
//
// The program has one engine, TheTransferEngine(), made on first use and
// living until the program ends; tests may make their own.

#include "connect/engine/MachineMessages.h"
#include "connect/engine/MidiPort.h"
#include "connect/engine/TransferSettings.h"
#include "connect/engine/WaveDevices.h"
#include "connect/files/TapeTime.h"

#include <atomic>
#include <cstdint>
#include <vector>

class ASoundFile;

// What a transfer left out at its beginning: the frames of a track's file
// (To ZEVA) or of the transfer range (From ZEVA) that lay before the tape
// position where the streams started.
struct ATransferNote {
    int16_t track = 0;      // 0-7
    int16_t direction = 0;  // kTrackToTape or kTrackFromTape
    int32_t from = 0;       // card sample position of the first frame left out
    int32_t frames = 0;     // frames left out
};

class ATransferEngine : public AMidiSender {
public:
    ATransferEngine();
    virtual ~ATransferEngine();
    ATransferEngine(const ATransferEngine&) = delete;
    ATransferEngine& operator=(const ATransferEngine&) = delete;

    // Internal clock, the wave devices of card index 0 at the current rate,
    // then the MIDI ports: 0 or the first failure's code, a row of the error
    // table (connect/shell/ErrorMessages.h): AWaveDevices::Open's
    // kErrorNoWaveDevices, kErrorWaveOutDevices, kErrorWaveInDevices,
    // kErrorOutOfMemory, kErrorAudioMemory, kErrorFileThread, then
    // AMidiPort::Open's kErrorNoMidiDevices, kErrorMidiOutDevice,
    // kErrorMidiInDevice.
    int16_t Open();
    // MIDI ports, then the wave devices. Safe after a failed or partial Open.
    void Close();
    // 44,100 or 48,000 (anything else, or the rate already set while the
    // devices are open, does nothing): stops the streams, reopens the devices
    // at the new rate under the wait cursor and announces the rate to the
    // machines. When the devices do not open at the new rate, "The drivers
    // could not be opened at the new sample rate." is shown and the engine
    // goes back to the rate that was in force, announced again; when they do
    // not open at that rate either, the open failure's message follows and
    // the devices stay closed until a rate or card is chosen again. The
    // caller sets every track Off first.
    void SetSampleRate(int32_t rate);
    // Closes the MIDI ports, reopens the wave devices for card index card and
    // opens its MIDI ports: 1 success, 0 failure (the caller shows "The chosen
    // card could not be opened." and selects the previous card again).
    int16_t SelectCard(int16_t card);
    // Sets a track's file (not owned; the main window owns it) and direction,
    // marks the track record-ready on the transfer machine when it plays onto
    // tape and tells the card whether it records from tape. A track set Off
    // keeps no file, whatever file is passed: its owner may close and release
    // the file once this returns. The odd track of a linked pair changes only
    // the engine's table. Returns 0.
    int16_t ArmTrack(int16_t track, ASoundFile* file, int16_t direction);
    void SetTrackLink(int16_t pair, bool on);
    void SetRehearse(bool on);
    // The user asks for a transport mode (kModeStop .. kModeTransfer).
    void RequestTransport(int16_t mode);
    // The engine's reaction to a mode the card reports.
    void OnTransportReported(int16_t mode);
    // As master, the machines are sent Stop and nothing else: the engine
    // reacts when the card reports it (FollowTransport). For a Stop that may
    // not wait, sent from where the engine's own state may be in the middle
    // of something (a message shown from within the periodic update).
    void StopMachines();
    // Following the card's transport, on every periodic update of the main
    // window and every pass of zeva-transfer: reported is what
    // ZEVAGetTransportMode gives (cast to int16_t), now the GetTickCount of
    // this pass. Only a change from the previous call counts. As master the
    // engine reacts at once (OnTransportReported). As slave, when the chain
    // starts Play or Transfer, the engine is asked for the same mode at once
    // (RequestTransport, so the transfer is prepared) and reacts with the
    // mode it was asked for at the first call more than 1,000 ms later; a
    // Stop is never held back (a held reaction still follows it).
    struct AFollowed {
        bool changed = false;   // the reported mode differs from the previous call's
        bool caughtUp = false;  // the slave's held-back reaction ran
    };
    AFollowed FollowTransport(int16_t reported, uint32_t now);
    // The mode the previous FollowTransport was given; kModeNone before the
    // first and after RestartTransportFollow.
    int16_t ReportedMode() const { return reportedMode; }
    // A slave's reaction is held back.
    bool SlaveFollowWaiting() const { return slaveFollowSince != 0; }
    // Forgets the mode reported last and any held-back reaction, so the next
    // FollowTransport counts as a change, as the first after start-up does.
    // The engine does so itself when the card goes away and when it is back.
    void RestartTransportFollow();
    void SetTransferMachine(int16_t index);
    // 16 when forced master, else the card's slave count.
    int16_t MachineCount() const;

    int16_t CurrentMode() const { return settings.CurrentMode(); }
    int16_t RequestedMode() const { return settings.RequestedMode(); }
    int16_t TransferMachine() const { return settings.TransferMachine(); }
    int16_t CardCount() const { return wave.CardCount(); }
    int16_t CurrentCard() const { return wave.CurrentCard(); }
    // The program's current sample rate (shared with the sound files).
    int32_t SampleRate() const { return settings.SampleRate(); }
    // Card sample positions of the transfer range at the current rate.
    int32_t TransferStartSample() const { return settings.TransferStartSample(); }
    int32_t TransferEndSample() const { return settings.TransferEndSample(); }
    // Eight 4-bit levels (track t in bits 4t..4t+3), 0 while the streams stop.
    uint32_t GetLevels() const;
    // Sends one system-exclusive message through the MIDI port: 1 or 0.
    int16_t SendMidi(const uint8_t* bytes, int16_t length) override;
    void PollMidi();

    // The main window's occasions for messages of its own.
    // Locate, Locate 0 and the auto-transfer sequence's first step: the
    // tape-ready procedure, then kLocate with the card sample position.
    void Locate(uint32_t position);
    // Once after start-up: kStartupNotice, then the selection of machine 0.
    void SendStartupNotice();

    // Transfer settings the main window writes and reads.
    void SetLocation(const ATapeTime& time) { settings.SetLocation(time); }
    ATapeTime Location() const { return settings.Location(); }
    void SetTransferStart(const ATapeTime& time) { settings.SetTransferStart(time); }
    ATapeTime TransferStart() const { return settings.TransferStart(); }
    void SetTransferEnd(const ATapeTime& time) { settings.SetTransferEnd(time); }
    ATapeTime TransferEnd() const { return settings.TransferEnd(); }
    // A range taken from the files played, to the sample (ATransferSettings).
    void SetTransferStartSample(int32_t sample, const ATapeTime& shown)
    {
        settings.SetTransferStartSample(sample, shown);
    }
    void SetTransferEndSample(int32_t sample, const ATapeTime& shown) { settings.SetTransferEndSample(sample, shown); }
    void SetAutoTransfer(bool on) { settings.SetAutoTransfer(on); }
    bool AutoTransfer() const { return settings.AutoTransfer(); }
    bool Rehearse() const { return settings.Rehearse(); }
    // Everything above as the engine's parts read it.
    const ATransferSettings& Settings() const { return settings; }
    bool TransferPrepared() const { return transferPrepared.load(std::memory_order_relaxed) != 0; }
    bool PendingStart() const { return pendingStart.load(std::memory_order_relaxed) != 0; }
    // True when ZEVAIsMaster or ZEVAIsForcedMaster.
    static bool IsMaster();
    // Bit t: track t's file could not be written during the last run of the
    // streams (kept until the next transfer is prepared).
    uint8_t FailedTracks() const { return lastFailedTracks; }

    // --- the card going away and coming back ---
    // Whether the card is still there, given the tape position just read
    // from it (the card answers 0 when it is gone). Cheap enough for every
    // idle pass: the card is asked once more only when the position reads 0.
    // An engine whose devices were never opened has no card to lose: true.
    // The first time the card is found gone (stopped, restarted or died: no
    // answer, the MIDI driver saying its device is gone, or the input
    // streams cut short), the streams stop, the devices and MIDI ports close
    // and the engine takes no transport request until the card is back; the
    // track files stay attached. Returns false while it is gone.
    bool CheckCard(uint32_t currentSample);
    bool CardGone() const { return cardGone; }
    // The last card sample position the card gave before it went away.
    uint32_t CardGoneSample() const { return cardLastSample; }
    // Whether the streams were running when the card went away.
    bool CardGoneMidTransfer() const { return cardGoneMidTransfer; }
    // While the card is gone: opens it again as at start-up (devices and
    // MIDI ports, time code off, the rate announced when it is not 48 kHz,
    // the start-up notice and the machine selection, every armed track armed
    // again). True once the card is back.
    bool TryReopen();
    // What the last transfer left out (see ATransferNote), in track order,
    // kept until the next run is prepared, whatever the tracks hold by then.
    // "To ZEVA" notes come only from a run in which the machines recorded
    // (Transfer reported, not rehearsing): a Play or a rehearsal puts nothing
    // on tape, so nothing of a file is missing there.
    std::vector<ATransferNote> TransferNotes() const;
    // The same into a vector the caller keeps: nothing is allocated once it
    // has room for the notes (the status bar asks on every idle pass).
    void TransferNotes(std::vector<ATransferNote>& notes) const;
    // False when a transfer's streams ran but never learned their tape
    // position, so no block could be placed in a file or on tape.
    bool StreamsPlaced() const { return wave.PositionLearned(); }

    // --- frames the card lost ---
    // Per track of the last run of the streams that took part in a transfer,
    // in track order: what the card lost of its file, because the blocks did
    // not reach it in time (ATrackLoss: track, direction, card sample
    // position of the first lost frame inside the file, how many). A
    // "From ZEVA" file holds silence there; a "To ZEVA" file's frames are not
    // on tape (counted only where the machines recorded: from the Transfer
    // report to the report that left it).
    // Empty when nothing was lost. Filled each time the streams stop after
    // running, kept until they stop again.
    const std::vector<ATrackLoss>& LostFrames() const { return lostFrames; }
    // True once after a run whose LostFrames are not empty: the main window
    // tells the user then.
    bool TakeLostFramesNotice();

private:
    // Made before the parts that read it, gone after them.
    ATransferSettings settings;

public:
    AMidiPort midi;
    AWaveDevices wave;

private:
    void PrepareTransfer();
    void StopStreams();
    void NoteLostFrames();
    // Closes the devices and opens them again at rate: 0 or Open's code.
    int16_t ReopenAt(int32_t rate);
    void AnnounceRate(int32_t rate);

    std::atomic<int16_t> pendingStart { 0 };
    std::atomic<int16_t> transferPrepared { 0 };
    uint8_t lastFailedTracks = 0;
    // Card positions between which the machines recorded what the playback
    // pump sent during this run (Transfer reported, not rehearsing); -1 none.
    int64_t tapeRecordFrom = -1;
    int64_t tapeRecordTo = -1;
    // The machines recorded the outputs at some time in the run prepared
    // last (what the "To ZEVA" notes depend on).
    bool recordedOnTape = false;
    std::vector<ATrackLoss> lostFrames;
    bool lostFramesUntold = false;
    // FollowTransport's state (user-interface thread only): the mode
    // reported at the previous call, and the tick at which a slave followed
    // a start of the chain (0: no reaction held back).
    int16_t reportedMode = kModeNone;
    uint32_t slaveFollowSince = 0;
    bool cardGone = false;
    bool cardGoneMidTransfer = false;
    uint32_t cardLastSample = 0;
};

// The program's engine.
ATransferEngine& TheTransferEngine();

// The tape-ready procedure (AMidiPort::EnsureTapeReady) on engine's MIDI
// port, run before a locate or a transport command; the second form on the
// program's engine. Blocks the calling (user-interface) thread.
void EnsureTapeReady(ATransferEngine& engine);
void EnsureTapeReady();
