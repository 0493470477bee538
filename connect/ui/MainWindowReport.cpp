// The record a transfer in the main window leaves when it recorded into
// files: the transfer report (JSON and text, "Zeva Transfer <date> <time>")
// in the folder of the first file recorded, and a ".sha256" sidecar beside
// every file recorded. The files stay open with their tracks; they are first
// brought to exactly what finishing them will leave, so the checksums hold
// for the finished files.

#include "connect/ui/MainWindow.h"

#include "connect/app/UserPreferences.h"
#include "connect/engine/TransferEngine.h"
#include "connect/engine/WaveDevices.h"
#include "connect/files/SoundFile.h"
#include "connect/ui/MessageBox.h"
#include "tools/transfer/TransferReport.h"

#include <ctime>

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

void AMainWindow::WriteTransferRecord() {
    ATransferPlan plan;
    ATransferReport run;
    std::vector<ASoundFile*> files;
    std::string folder;
    const uint8_t failed = engine.FailedTracks();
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
        if (track.direction == kTrackFromTape) {
            if (folder.empty()) folder = FolderOf(track.path);
            f->Settle();
        }
        ATrackResult r;
        r.track = track;
        r.startSample = f->GetStartSample();
        r.endSample = f->GetEndSample();
        r.frames = f->GetFrames();
        r.channels = f->GetChannels();
        r.bits = f->GetBits();
        r.writeFailed = (failed & (1u << t)) != 0;
        plan.tracks.push_back(track);
        run.tracks.push_back(r);
        files.push_back(f);
    }
    if (folder.empty()) return;  // nothing recorded: nothing to prove later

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

    AReportInput input;
    input.program = "Zeva Connect";
    input.plan = &plan;
    input.run = &run;
    input.when = std::time(nullptr);
    // The frames the card lost inside each track's file, as the engine placed
    // them when the streams stopped.
    for (const ATransferTrack& track : plan.tracks) {
        int64_t lost = 0;
        for (const ATrackLoss& loss : engine.LostFrames())
            if (loss.track == track.track) lost += loss.frames;
        input.lost.push_back(lost);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        ASoundFile* f = files[i];
        const int64_t bytes = int64_t(f->GetFrames()) * f->GetChannels() * f->BytesPerSample();
        input.fixity.push_back(ComputeFixityAt(f->GetPath(), f->GetType(), f->GetDataStart(), bytes));
    }
    char stamp[40];
    std::tm local{};
    localtime_r(&input.when, &local);
    std::strftime(stamp, sizeof stamp, "Zeva Transfer %Y-%m-%d %H-%M-%S", &local);
    std::string error;
    if (!WriteTransferReport(folder + "/" + stamp, input, &error)) {
        ShowWarningBox("Zeva Connect", ("The transfer report could not be written: " + error).c_str());
        return;
    }
    lastTransferRecord = ReportJson(input);
}
