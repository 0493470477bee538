// The names of the tracks and the reel's details: what the files recorded
// from the tape tell about themselves besides their samples. A track's name
// is typed into its row and the reel's details into Edit > Reel Details;
// both are stored as the user changes them and come back in the next run.
// A file takes them as it is made. One made before a change that still
// holds nothing recorded is made anew with them; one that holds a take keeps
// what it was made with, so a take never loses or changes what it says.

#include "connect/ui/MainWindow.h"

#include "connect/shell/ErrorMessages.h"
#include "connect/shell/UserPreferences.h"
#include "connect/files/SoundFile.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/ReelDetailsDialog.h"

#include <QLineEdit>

#ifndef ZEVA_VERSION
#define ZEVA_VERSION "unknown"
#endif

namespace {

// Whether a file made with had says what one made with want would: the
// texts as the file keeps them.
bool SaysTheSame(const ATakeMetadata& had, const ATakeMetadata& want)
{
    const AReelDetails &a = had.reel, &b = want.reel;
    const auto same = [](const std::string& kept, const std::string& given) { return kept == CleanText(given); };
    return same(had.names[0], want.names[0]) && same(had.names[1], want.names[1]) && same(a.reel, b.reel)
        && same(a.title, b.title) && same(a.organisation, b.organisation) && same(a.operatorName, b.operatorName)
        && same(a.sourceMachine, b.sourceMachine) && same(a.note, b.note);
}

}  // namespace

ATakeMetadata AMainWindow::TakeOf(int16_t t) const
{
    ATakeMetadata meta;
    meta.reel = reel;
    meta.names[0] = trackName[t];
    if (t % 2 == 0 && link[t / 2]) meta.names[1] = trackName[t + 1];
    meta.card = engine.CurrentCard();
    meta.machine = engine.TransferMachine();
    meta.track = t;
    meta.program = std::string(kApplicationTitle) + " " + ZEVA_VERSION;
    return meta;
}

void AMainWindow::SetTrackName(int t, const std::string& name)
{
    if (t < 0 || t >= kTracks) return;
    trackName[t] = name;
    const QString text = QString::fromStdString(name);
    if (row[t].trackName && row[t].trackName->text() != text) row[t].trackName->setText(text);
}

void AMainWindow::SetReelDetails(const AReelDetails& details)
{
    reel = details;
}

void AMainWindow::OnTrackNameEdited(int16_t t)
{
    const QString text = row[t].trackName->text().trimmed();
    if (text != row[t].trackName->text()) row[t].trackName->setText(text);
    const std::string name = text.toStdString();
    if (name == trackName[t]) return;
    trackName[t] = name;
    SaveTrackName(t, name);
    RenewEmptyRecordings();
}

void AMainWindow::OnReelDetails()
{
    if (Rolling(engine.CurrentMode())) return;
    AReelDetails details = reel;
    AReelDetailsDialog dialog(details, this);
    if (dialog.DoModal() != IDOK) return;
    const bool changed = details.reel != reel.reel || details.title != reel.title
        || details.organisation != reel.organisation || details.operatorName != reel.operatorName
        || details.sourceMachine != reel.sourceMachine || details.note != reel.note;
    if (!changed) return;
    reel = details;
    SaveReelDetails(reel);
    RenewEmptyRecordings();
}

void AMainWindow::RenewEmptyRecordings()
{
    if (Rolling(engine.CurrentMode())) return;
    for (int16_t t = 0; t < kTracks; ++t) {
        ASoundFile* f = file[t].get();
        // The odd track of a linked pair records into the even one's file.
        if (!f || direction[t] != kTrackFromTape || !f->IsOpen() || f->GetFrames() != 0) continue;
        if ((t & 1) && link[t / 2]) continue;
        const ATakeMetadata meta = TakeOf(t);
        if (SaysTheSame(f->GetTakeMetadata(), meta)) continue;
        const std::string path = f->GetPath();
        f->SetTakeMetadata(meta);
        if (int16_t code = SetTrack(t, f, kTrackFromTape))
            ReportFileError(uint16_t(code), path.c_str(), openHint.c_str());
        AfterTrackChange(t);
    }
}
