// What the main window does after a transfer beyond the transfer itself:
// - with "Verify after Transfer" on (Transport menu, remembered), the range
//   is played back and every sample compared with the files, the progress in
//   the status bar and the result in a message;
// - the transfer report (JSON and text, "Zeva Transfer <date> <time>") in
//   the folder of the first file recorded (of the first file played when
//   nothing was recorded), and a ".sha256" sidecar beside every file
//   recorded. The files stay open with their tracks; they are first brought
//   to exactly what finishing them will leave, so the digests they took
//   while they were written and played hold for the finished files. A file
//   played that ended early, a card that went away and a program closed
//   during the transfer are said at the report's top.

#include "connect/ui/MainWindow.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/shell/UserPreferences.h"
#include "connect/engine/TransferEngine.h"
#include "connect/engine/WaitCursor.h"
#include "connect/engine/WaveDevices.h"
#include "connect/files/SoundFile.h"
#include "connect/record/TransferReport.h"
#include "connect/record/Verify.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/MessageBox.h"
#include "platform/Time.h"

#include <QStatusBar>

#include <algorithm>
#include <ctime>

namespace {

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

void AMainWindow::AfterTransfer()
{
    ATransferPlan plan;
    ATransferReport run;
    std::vector<const ASoundFile*> held;
    std::string folder, playedFolder;
    const uint8_t failed = engine.FailedTracks();
    const std::vector<ATransferNote> notes = engine.TransferNotes();
    for (int16_t t = 0; t < kTracks; ++t) {
        ASoundFile* f = file[t].get();
        if (!f || !f->IsOpen() || direction[t] == kTrackOff) continue;
        // The odd track of a linked pair is carried by the even one's file.
        if ((t & 1) && link[t / 2] && file[t - 1].get() == f) continue;
        ATransferTrack track;
        track.track = t;
        track.linked = (t % 2 == 0) && link[t / 2] != 0;
        track.direction = direction[t];
        track.path = f->GetPath();
        std::string& where = track.direction == kTrackFromTape ? folder : playedFolder;
        if (where.empty()) where = FolderOf(track.path);
        // What finishing the file leaves, its digests finished with it.
        f->Settle();
        ATrackResult r;
        r.track = track;
        r.startSample = f->GetStartSample();
        r.endSample = f->GetEndSample();
        r.frames = f->GetFrames();
        r.channels = f->GetChannels();
        r.bits = f->GetBits();
        r.fileType = f->GetType();
        r.writeFailed = (failed & (1u << t)) != 0;
        // The reel details and track names the report gives are the ones
        // the files recorded carry.
        const ATakeMetadata& take = f->GetTakeMetadata();
        if (track.direction == kTrackFromTape) {
            if (!plan.reel.Given()) plan.reel = take.reel;
            plan.names[t] = take.names[0];
            if (track.linked) plan.names[t + 1] = take.names[1];
        }
        if (track.direction == kTrackToTape) {
            // A file cut while it played: what was read and played.
            r.fileFrames = f->GetFrames();
            int32_t framesRead = 0;
            r.endedEarly = f->EndedEarly(&framesRead) && framesRead < r.fileFrames;
            if (r.endedEarly) {
                r.frames = framesRead;
                r.endSample = int32_t(uint32_t(r.startSample) + uint32_t(framesRead));
                // A verify pass compares what was played.
                track.playedFrames = framesRead;
                r.track = track;
            }
        }
        for (const ATransferNote& n : notes)
            if (n.track == t && n.direction == track.direction) {
                r.missedFrames = n.frames;
                r.missedFrom = n.from;
            }
        // A file that took nothing, because the range went by before the
        // streams started or no block could be placed, is as arming left
        // it: no digests vouch for a recording, and no sidecar is written.
        r.leftAsItWas = RecordedNothingOfTheRange(r)
            || (track.direction == kTrackFromTape && r.frames == 0 && !engine.StreamsPlaced());
        if (f->HasDigests() && !r.leftAsItWas) TakeFileDigests(*f, r);
        plan.tracks.push_back(track);
        run.tracks.push_back(r);
        held.push_back(f);
    }
    if (plan.tracks.empty()) return;

    plan.card = engine.CurrentCard();
    plan.machine = engine.TransferMachine();
    plan.autoTransfer = engine.AutoTransfer();
    plan.bwf = GetUserOption(kBroadcastWaveOption);
    run.rate = engine.SampleRate();
    run.master = ATransferEngine::IsMaster();
    run.rangeStart = uint32_t(engine.TransferStartSample());
    run.rangeEnd = uint32_t(engine.TransferEndSample());
    run.ok = failed == 0;
    if (!run.ok) run.error = "A file could not be completely written.";
    // A track that recorded nothing is not a transfer done: why is told.
    std::string nothingRecorded;
    for (const ATrackResult& r : run.tracks)
        if (r.leftAsItWas && nothingRecorded.empty())
            nothingRecorded = RecordedNothingOfTheRange(r)
                ? NothingRecordedProblem(run.rangeStart, run.rangeEnd, run.rate)
                : NoBlockPlacedProblem();
    if (!nothingRecorded.empty() && run.ok) {
        run.ok = false;
        run.error = nothingRecorded;
    }
    for (const ATrackResult& r : run.tracks)
        if (r.endedEarly && run.ok) {
            run.ok = false;
            run.error = EndedEarlyProblem(r, run.rate);
        }
    if (cardWentAway) {
        run.ok = false;
        run.cardGone = true;
        run.cardGoneSample = engine.CardGoneSample();
        run.error = CardWentAwayProblem(run.cardGoneSample, run.rate);
    }
    if (closing) {
        run.ok = false;
        run.error = "Zeva Connect was closed during the transfer, at " + FormatPosition(closedAt, run.rate)
            + ": the transport was stopped and every file holds what was transferred up to then.";
    }

    AReportInput input;
    input.program = "Zeva Connect";
    input.plan = &plan;
    input.run = &run;
    input.when = std::time(nullptr);
    input.started = transferRanSince;
    transferRanSince = 0;
    // The frames the card lost inside each track's file, as the engine placed
    // them when the streams stopped (before a verify pass places its own).
    for (const ATransferTrack& track : plan.tracks) {
        int64_t lost = 0;
        for (const ATrackLoss& loss : engine.LostFrames())
            if (loss.track == track.track) lost += loss.frames;
        input.lost.push_back(lost);
    }
    if (GetUserOption(kVerifyAfterTransferOption)) {
        if (closing) {
            // The program is ending: the range is not played again.
            input.verify.ran = true;
            input.verify.error = "Zeva Connect was closed during the transfer";
        } else if (cardWentAway) {
            input.verify.ran = true;
            input.verify.error = "the card went away during the transfer";
        } else if (run.master) {
            VerifyAfterTransfer(plan, run, held, input.verify);
        } else {
            // Only the unit that runs the chain can play the range back.
            input.verify.ran = true;
            input.verify.error = "the card is a slave: only the unit that runs the chain can play the range back";
        }
        const std::string summary = VerifySummary(input.verify, run.rate);
        if (!closing && !cardWentAway) ReportText(summary.c_str());
    }
    // The status bar tells of the card; a file that ended early, and a
    // range that went by before the streams started, are told here.
    if (!closing && !cardWentAway) {
        for (const ATrackResult& r : run.tracks)
            if (r.endedEarly) ReportText(EndedEarlyProblem(r, run.rate).c_str());
        if (!nothingRecorded.empty()) ReportText(nothingRecorded.c_str());
    }

    if (folder.empty()) folder = playedFolder;
    char stamp[40];
    std::tm local {};
    localtime_r(&input.when, &local);
    std::strftime(stamp, sizeof stamp, "Zeva Transfer %Y-%m-%d %H-%M-%S", &local);
    std::string error;
    if (!WriteTransferReport(folder + "/" + stamp, input, &error)) {
        ShowWarningBox("Zeva Connect", ("The transfer report could not be written: " + error).c_str());
        return;
    }
    lastTransferRecord = ReportJson(input);
}

void AMainWindow::VerifyAfterTransfer(
    ATransferPlan plan, const ATransferReport& run, const std::vector<const ASoundFile*>& held, AVerifyResult& result)
{
    // The pass runs the engine itself, from open to close: the form's own
    // arming and settings are put back afterwards.
    verifying = true;
    AWaitCursor wait;
    const ATapeTime start = engine.TransferStart(), end = engine.TransferEnd();
    const int32_t startSample = engine.TransferStartSample(), endSample = engine.TransferEndSample();
    const bool autoTransfer = engine.AutoTransfer(), rehearse = engine.Rehearse();
    for (int16_t t = 0; t < kTracks; ++t) engine.ArmTrack(t, nullptr, kTrackOff);
    engine.Close();

    plan.rate = run.rate;
    std::string step = "starting";
    const uint32_t since = GetTickCount();
    uint32_t shown = 0;
    // The pass plays back the files' part of the tape: the files recorded
    // whole, those played inside the range. It winds there and plays it:
    // before the play the whole part is still to go, after it none.
    uint32_t from = UINT32_MAX, to = 0;
    for (size_t i = 0; i < held.size() && i < plan.tracks.size(); ++i) {
        uint32_t a = uint32_t(held[i]->GetStartSample()), b = uint32_t(held[i]->GetEndSample());
        if (plan.tracks[i].direction == kTrackToTape) {
            a = std::max(a, run.rangeStart);
            b = std::min(b, run.rangeEnd);
        }
        a = std::max(a, kTapeZeroSample);
        if (b <= a) continue;
        from = std::min(from, a);
        to = std::max(to, b);
    }
    bool played = false;
    const auto show = [&] {
        if (!frame) return;
        const uint32_t now = GetTickCount();
        if (shown != 0 && now - shown < 250) return;
        shown = now | 1;
        frame->StatusPane()->SetText(QStringLiteral("Verifying the transfer: %1 (%2 s)")
                                         .arg(QString::fromStdString(step))
                                         .arg((now - since) / 1000));
        // The pass plays the part back in Play or in Transfer (nothing armed).
        const bool playing = Rolling(int16_t(ZEVAGetTransportMode()));
        played = played || playing;
        const uint32_t position = playing ? ZEVAGetCurrentSample() : played ? to : from;
        frame->ShowProgress(position, from, to, run.rate);
        // No events are handled while the pass runs: the bar is drawn here.
        frame->statusBar()->repaint();
    };
    plan.progress = [&](const std::string& line) {
        step = line;
        shown = 0;
        show();
    };
    plan.idle = show;
    show();
    VerifyTracks(engine, plan, run.rangeStart, run.rangeEnd, result, held);
    // A pass that played the range back stopped the machines itself, and
    // the transfer's automatic sequence is over; one that could not play
    // leaves them in the transfer's post-roll, for the sequence to stop.
    if (int16_t(ZEVAGetTransportMode()) == kModeStop) sequence.Abandon();

    // The engine as the form had it.
    if (engine.Open() == 0) {
        if (plan.card != 0) engine.SelectCard(plan.card);
        engine.SetSampleRate(run.rate);
        engine.SetTransferMachine(plan.machine);
        engine.SetAutoTransfer(autoTransfer);
        engine.SetRehearse(rehearse);
        engine.SetTransferStart(start);
        engine.SetTransferEnd(end);
        // A range taken from the files keeps its exact samples.
        if (startSample != int32_t(start.ToSamplePosition(run.rate))) engine.SetTransferStartSample(startSample, start);
        if (endSample != int32_t(end.ToSamplePosition(run.rate))) engine.SetTransferEndSample(endSample, end);
        for (int16_t p = 0; p < kPairs; ++p) engine.SetTrackLink(p, link[p] != 0);
        for (int16_t t = 0; t < kTracks; ++t)
            if (file[t] && direction[t] != kTrackOff) engine.ArmTrack(t, file[t].get(), direction[t]);
    }
    // The pass's own lost frames are not the transfer's.
    engine.TakeLostFramesNotice();
    // The pass followed the card's transport on the engine: the form's next
    // update follows it afresh, as after start-up.
    engine.RestartTransportFollow();
    verifying = false;
    // The pass's own text goes: the result is told in its message, and the
    // bar tells of the card again.
    if (frame) {
        frame->EndProgress();
        frame->ShowStatusTextAgain();
    }
}
