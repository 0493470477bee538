#include "connect/engine/TransferEngine.h"

#include "connect/engine/WaitCursor.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "platform/MulDiv.h"

#include <string>
#include <string_view>

namespace {

// The device-open rows end in " - exiting." because at start-up they end the
// program. After a failed rate change the program carries on with its
// devices closed, so the user is told that instead, and how to try again.
void ReportDevicesStayClosed(int16_t code)
{
    const char* row = FindErrorMessage(uint16_t(code));
    if (!row) return;
    std::string text = row;
    constexpr std::string_view kExiting = " - exiting.";
    if (text.ends_with(kExiting)) text.replace(text.size() - kExiting.size(), kExiting.size(), ".");
    text += "\n\nZeva Connect carries on without them: choose a sample rate or a card in the Hardware menu to try "
            "again.";
    ReportText(text.c_str());
}

}  // namespace

ATransferEngine& TheTransferEngine()
{
    static ATransferEngine engine;
    return engine;
}

ATransferEngine::ATransferEngine() : midi(settings, *this), wave(settings) { }

ATransferEngine::~ATransferEngine()
{
    Close();
}

bool ATransferEngine::IsMaster()
{
    return IsMasterUnit();
}

void EnsureTapeReady(ATransferEngine& engine)
{
    engine.midi.EnsureTapeReady();
}

void EnsureTapeReady()
{
    EnsureTapeReady(TheTransferEngine());
}

int16_t ATransferEngine::Open()
{
    ZEVASetClockMode(1);
    if (int16_t code = wave.Open(0)) return code;
    return midi.Open(0);
}

void ATransferEngine::Close()
{
    midi.Close();
    wave.Close();
}

void ATransferEngine::SetSampleRate(int32_t rate)
{
    if (rate != 48000 && rate != 44100) return;
    // With the devices closed after a failed change, any rate tries again.
    if (rate == SampleRate() && wave.IsOpen()) return;
    const int32_t previous = SampleRate();
    // The devices close under the streams: they stop first, as on Stop.
    StopStreams();
    const int16_t code = ReopenAt(rate);
    if (code == 0) {
        AnnounceRate(rate);
        return;
    }
    if (rate == previous) {
        ReportDevicesStayClosed(code);
        return;
    }
    ReportError(kErrorRateNotOpened);
    // Back to the rate that was in force, and the machines told so (they
    // were last told that rate, but a message lost meanwhile is mended).
    const int16_t back = ReopenAt(previous);
    AnnounceRate(previous);
    // The devices did not open at all: say why; a later rate choice (or
    // card choice) tries again.
    if (back != 0) ReportDevicesStayClosed(back);
}

int16_t ATransferEngine::ReopenAt(int32_t rate)
{
    AWaitCursor wait;
    // Exact positions belong to the rate they were taken at: the range
    // falls back on its tape times.
    if (rate != SampleRate()) settings.ForgetExactRange();
    SetCurrentSampleRate(rate);
    wave.Close();
    const int16_t code = wave.Open(wave.CurrentCard());
    // Nothing half open stays behind: the devices are either ready or closed.
    if (code != 0) wave.Close();
    return code;
}

void ATransferEngine::AnnounceRate(int32_t rate)
{
    midi.SendCode(rate == 44100 ? kRate44100 : kRate48000);
}

int16_t ATransferEngine::SelectCard(int16_t cardIndex)
{
    StopStreams();
    midi.Close();
    if (!wave.Reopen(cardIndex)) return 0;
    return midi.Open(cardIndex) == 0 ? 1 : 0;
}

int16_t ATransferEngine::ArmTrack(int16_t track, ASoundFile* file, int16_t direction)
{
    if (track < 0 || track >= kTrackCount) return 0;
    wave.SetTrack(track, direction == kTrackOff ? nullptr : file, direction);
    const int16_t pair = int16_t(track / 2);
    // The even track of a linked pair speaks for both.
    if ((track & 1) && wave.IsLinked(pair)) return 0;
    // A track that plays onto the tape is record-ready on the machine.
    midi.SetTrackReady(track, direction == kTrackToTape);
    ZEVASetArmedTrack(track, direction == kTrackFromTape ? 1 : 0);
    if (!(track & 1) && wave.IsLinked(pair)) midi.SetTrackReady(int16_t(track + 1), direction == kTrackToTape);
    return 0;
}

void ATransferEngine::SetTrackLink(int16_t pair, bool on)
{
    wave.SetLinked(pair, on);
}

void ATransferEngine::SetRehearse(bool on)
{
    settings.SetRehearse(on);
    midi.SendCode(on ? kMmcRecordModeRehearse : kMmcRecordModeRecord);
    midi.ResendTrackReady();
}

void ATransferEngine::SetTransferMachine(int16_t index)
{
    settings.SetTransferMachine(index);
    const int16_t selected = int16_t(int16_t(ZEVAGetID()) + index + 1);
    AMachineSelectMessage message(selected, MachineCount());
    message.Send(*this);
}

int16_t ATransferEngine::MachineCount() const
{
    if (ZevaFlag(ZEVAIsForcedMaster())) return 16;
    return int16_t(ZEVAGetNumSlaves());
}

void ATransferEngine::PrepareTransfer()
{
    if (transferPrepared.load(std::memory_order_relaxed)) return;
    transferPrepared.store(1, std::memory_order_relaxed);
    // The streams may still run (Play, then a wind, then Transfer): they stop
    // as on Stop, and a pump under way is waited for, before the devices are
    // reset and the files rewound and cut below.
    StopStreams();
    lastFailedTracks = 0;
    recordedOnTape = false;
    if (IsMaster()) {
        // The machines record over [in point - lead, out point + tail): these
        // points make that exactly the transfer range.
        const bool autoOn = AutoTransfer();
        const uint32_t in = autoOn ? uint32_t(TransferStartSample() + kTransferInPointLead) : 0;
        const uint32_t out = autoOn ? uint32_t(TransferEndSample() - kTransferOutPointTail) : 0;
        ATransferPointMessage inPoint(kTransferInSlot, in);
        inPoint.Send(*this);
        ATransferPointMessage outPoint(kTransferOutSlot, out);
        outPoint.Send(*this);
    }
    wave.Prime(Rehearse());
}

void ATransferEngine::StopStreams()
{
    const bool wasRunning = wave.IsRunning();
    // Where the machines recorded what went out during this run: from the
    // Transfer report to the report that left it (or now).
    if (wasRunning && tapeRecordFrom >= 0 && tapeRecordTo < 0) tapeRecordTo = ZEVAGetCurrentSample();
    wave.SetRecordedOnTape(tapeRecordFrom, tapeRecordTo);
    tapeRecordFrom = tapeRecordTo = -1;
    const int16_t code = wave.Stop();
    if (wasRunning) NoteLostFrames();
    if (code != 0) {
        lastFailedTracks = wave.FailedTracks();
        // Shown once, when the streams stop; recording went on for the
        // other tracks meanwhile.
        ReportError(uint16_t(code));
    }
}

void ATransferEngine::RequestTransport(int16_t mode)
{
    // Nothing can reach machines the program has no card for.
    if (cardGone) return;
    const int16_t current = CurrentMode();
    if (mode == current) return;
    settings.SetRequestedMode(mode);
    if (Rolling(mode) && !Rolling(current)) PrepareTransfer();
    wave.SetTransferRequested(false);
    const bool master = IsMaster();
    switch (mode) {
    case kModeStop:
        if (master) midi.SendCode(kMmcStop);
        StopStreams();
        break;
    case kModePlay:
        if (master) midi.SendDeferredPlay();
        if (current != kModeTransfer) pendingStart.store(1, std::memory_order_relaxed);
        break;
    case kModeFastForward:
        if (master) midi.SendCode(kMmcFastForward);
        break;
    case kModeRewind:
        if (master) midi.SendCode(kMmcRewind);
        break;
    case kModeTransfer:
        if (!Rehearse() && current != kModePlay) wave.SetTransferRequested(true);
        midi.ResendTrackReady();
        if (AutoTransfer()) {
            midi.SendDeferredPlay();
            if (master) midi.SendCode(kAutoTransferOn);
        } else if (master) {
            midi.SendRecordStrobe();
        }
        if (current != kModePlay) pendingStart.store(1, std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

void ATransferEngine::StopMachines()
{
    if (!cardGone && IsMaster()) midi.SendCode(kMmcStop);
}

void ATransferEngine::OnTransportReported(int16_t mode)
{
    settings.SetRequestedMode(mode);
    const int16_t current = CurrentMode();
    if (current == mode) return;
    if (mode == kModeStop) {
        StopStreams();
        if (IsMaster()) midi.SendCode(kAutoTransferOff);
    }
    if (pendingStart.load(std::memory_order_relaxed) && Rolling(mode)) {
        wave.Start();
        pendingStart.store(0, std::memory_order_relaxed);
    }
    // The machines record the "To ZEVA" tracks while Transfer is reported.
    if (mode == kModeTransfer && wave.IsRunning() && !Rehearse() && tapeRecordFrom < 0) {
        tapeRecordFrom = ZEVAGetCurrentSample();
        tapeRecordTo = -1;
        recordedOnTape = true;
    }
    if (current == kModeTransfer && mode != kModeTransfer && tapeRecordFrom >= 0 && tapeRecordTo < 0)
        tapeRecordTo = ZEVAGetCurrentSample();
    if (current == kModeTransfer || (current == kModePlay && mode != kModeTransfer))
        transferPrepared.store(0, std::memory_order_relaxed);
    settings.SetCurrentMode(mode);
}

ATransferEngine::AFollowed ATransferEngine::FollowTransport(int16_t reported, uint32_t now)
{
    AFollowed followed;
    if (reported != reportedMode) {
        followed.changed = true;
        if (!IsMaster() && Rolling(reported)) {
            RequestTransport(reported);
            // 0 means "not waiting"; a tick count of exactly 0 still waits.
            slaveFollowSince = now != 0 ? now : 1;
        }
        if (slaveFollowSince == 0 || reported == kModeStop) OnTransportReported(reported);
        reportedMode = reported;
    }
    if (slaveFollowSince != 0 && now - slaveFollowSince > 1000) {
        OnTransportReported(RequestedMode());
        slaveFollowSince = 0;
        followed.caughtUp = true;
    }
    return followed;
}

void ATransferEngine::RestartTransportFollow()
{
    reportedMode = kModeNone;
    slaveFollowSince = 0;
}

uint32_t ATransferEngine::GetLevels() const
{
    if (!wave.IsRunning()) return 0;
    uint32_t word = 0;
    for (int t = 0; t < kTrackCount; ++t) {
        const uint32_t level = uint32_t(MulDiv(wave.Peak(t), 15, 65535)) & 0xF;
        word |= level << (4 * t);
    }
    return word;
}

void ATransferEngine::Locate(uint32_t position)
{
    EnsureTapeReady(*this);
    ALocateMessage(position).Send(*this);
}

void ATransferEngine::SendStartupNotice()
{
    midi.SendCode(kStartupNotice);
    SetTransferMachine(0);
}

int16_t ATransferEngine::SendMidi(const uint8_t* bytes, int16_t length)
{
    return midi.SendSysEx(bytes, length);
}

void ATransferEngine::PollMidi()
{
    midi.PollInput();
}

bool ATransferEngine::CheckCard(uint32_t currentSample)
{
    if (cardGone) return false;
    // Only a card the engine opened can go away.
    if (!wave.IsOpen()) return true;
    // A card that runs always has a rate; with none running every card
    // query answers 0. Input blocks cut short while the streams run, or the
    // MIDI driver saying its device is gone, mean the card the devices were
    // opened on is no longer there, even if another one answers by now.
    const bool answers = currentSample != 0 || ZEVAGetSampleRate() != 0;
    if (answers && !midi.DriverGone() && !(wave.IsRunning() && wave.StreamCut())) {
        if (currentSample != 0) cardLastSample = currentSample;
        return true;
    }
    cardGone = true;
    cardGoneMidTransfer = wave.IsRunning();
    // What was recorded stays in the files (the pumps wrote only what the
    // card gave); the devices of the card that went away are let go.
    StopStreams();
    wave.SetTransferRequested(false);
    pendingStart.store(0, std::memory_order_relaxed);
    transferPrepared.store(0, std::memory_order_relaxed);
    settings.SetCurrentMode(kModeNone);
    settings.SetRequestedMode(kModeNone);
    RestartTransportFollow();
    midi.Close();
    wave.Close();
    return false;
}

bool ATransferEngine::TryReopen()
{
    if (!cardGone) return true;
    if (ZEVAGetSampleRate() == 0) return false;
    ZEVASetClockMode(1);
    const int16_t cardIndex = wave.CurrentCard();
    if (wave.Open(cardIndex) != 0 || midi.Open(cardIndex) != 0) {
        midi.Close();
        wave.Close();
        return false;
    }
    cardGone = false;
    // The card's transport is followed afresh, as after start-up.
    RestartTransportFollow();
    ZEVAEnableMTC(0);
    if (SampleRate() != 48000) midi.SendCode(kRate44100);
    if (Rehearse()) midi.SendCode(kMmcRecordModeRehearse);
    midi.SendCode(kStartupNotice);
    SetTransferMachine(TransferMachine());
    for (int16_t t = 0; t < kTrackCount; ++t)
        if (wave.TrackMode(t) != kTrackOff && wave.TrackFile(t) != nullptr)
            ArmTrack(t, wave.TrackFile(t), wave.TrackMode(t));
    return true;
}

std::vector<ATransferNote> ATransferEngine::TransferNotes() const
{
    std::vector<ATransferNote> notes;
    TransferNotes(notes);
    return notes;
}

void ATransferEngine::TransferNotes(std::vector<ATransferNote>& notes) const
{
    notes.clear();
    for (int16_t t = 0; t < kTrackCount; ++t) {
        if (const int32_t missed = wave.PlayMissed(t); missed > 0 && recordedOnTape)
            notes.push_back({ t, kTrackToTape, wave.PlayMissedFrom(t), missed });
        if (const int32_t missed = wave.RecordMissed(t); missed > 0)
            notes.push_back({ t, kTrackFromTape, TransferStartSample(), missed });
    }
}

void ATransferEngine::NoteLostFrames()
{
    lostFrames.clear();
    for (int t = 0; t < kTrackCount; ++t) {
        const ATrackLoss& loss = wave.TrackLoss(t);
        if (loss.frames != 0) lostFrames.push_back(loss);
    }
    if (!lostFrames.empty()) lostFramesUntold = true;
}

bool ATransferEngine::TakeLostFramesNotice()
{
    const bool untold = lostFramesUntold;
    lostFramesUntold = false;
    return untold;
}
