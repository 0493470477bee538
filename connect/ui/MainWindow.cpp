// What the main form does once it stands: the periodic update that follows
// the card, the track table's rules, the transport commands with the
// automatic transfer and the locate points, and dragging a time onto a
// field. The form itself is built in MainWindowForm.cpp.

#include "connect/ui/MainWindow.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/shell/UserPreferences.h"
#include "connect/engine/MachineMessages.h"
#include "connect/engine/MidiPort.h"
#include "connect/files/SoundFile.h"
#include "connect/record/Sha256.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/FileInfoDialog.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/LevelMeter.h"
#include "connect/ui/LostFramesMessage.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/SoundFileDialog.h"
#include "connect/ui/SystemColours.h"
#include "platform/MulDiv.h"
#include "platform/Time.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>

#include <cstdio>
#include <ctime>

namespace {

const QColor kFromTapeColour(0, 255, 0);
const QColor kToTapeColour(255, 0, 0);

// The dotted outline that follows the mouse while a time is dragged.
class ADragOutline : public QWidget {
public:
    explicit ADragOutline(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("dragOutline"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QPen pen(Qt::black);
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace

// ---------------------------------------------------------------- creation and end

AMainWindow::~AMainWindow()
{
    for (int16_t t = 0; t < kTracks; ++t) {
        if (int16_t code = SetTrack(t, nullptr, kTrackOff)) ReportError(uint16_t(code));
        if (created) RefreshRow(t);
    }
    if (created) RecomputeTransferRange();
}

// ---------------------------------------------------------------- periodic update

void AMainWindow::PeriodicUpdate()
{
    if (!created || verifying) return;
    const int32_t rate = engine.SampleRate();

    // 1. Tape position; never before tape zero on the display. While the
    // card is gone nothing is asked of it but whether it is back.
    uint32_t p = engine.CardGone() ? 0 : ZEVAGetCurrentSample();
    if (!FollowCard(p)) return;
    if (p <= kTapeZeroSample) p = kTapeZeroSample;
    const ATapeTime position = ATapeTime::FromSamplePosition(p, rate);
    engine.SetLocation(position);
    // The display's value is the tape's at every run; its text, whose
    // layout and repaint are nearly all of what a run costs while the tape
    // moves, follows at most every 40 ms (25 changes a second, the pace of
    // film, more than the eye reads of a running counter), and a position
    // the tape stopped at shows within those 40 ms.
    const uint32_t now = GetTickCount();
    location->value = position;
    if (position != locationShown && (!locationShownTaken || now - locationShownAt >= kLocationRedrawMs)) {
        locationShown = position;
        locationShownAt = now;
        locationShownTaken = true;
        location->Refresh(0);
    }

    // 2. Level meters, at most every 10 ms.
    if (!meterTickTaken || now - lastMeterTick >= 10) {
        meterTickTaken = true;
        lastMeterTick = now;
        const uint32_t w = engine.GetLevels();
        for (int i = 0; i < kTracks; ++i) row[i].meter->SetValue(int16_t((w >> (4 * i)) & 15));
    }

    // 3. Start-up notice, once, more than 4 s after the form was made.
    if (createdAt != 0 && int32_t(timeGetTime() - (createdAt + 4000)) > 0) {
        createdAt = 0;
        AMachineMessage notice(kStartupNotice);
        notice.Send(engine);
        engine.SetTransferMachine(0);
        // A Rehearse switch carried over from the last run reaches the
        // machine now that it is selected.
        if (engine.Rehearse()) engine.SetRehearse(true);
    }

    // 4. Exactly the current mode's button looks held down.
    const int16_t current = engine.CurrentMode();
    for (int i = 0; i < kTransportButtons; ++i) {
        if (i == heldTransport) continue;
        const bool shouldBeDown = current == i + 1;
        if (shouldBeDown != transport[i]->isDown()) {
            TakeFocusAway();
            transport[i]->setDown(shouldBeDown);
            transport[i]->update();
        }
    }

    // 5. Transport change reported by the card, and 6. as a slave the
    // engine's reaction 1,000 ms after following.
    const int16_t m = int16_t(ZEVAGetTransportMode());
    const ATransferEngine::AFollowed followed = engine.FollowTransport(m, GetTickCount());
    if (followed.changed || followed.caughtUp) {
        for (int16_t i = 0; i < kTracks; ++i) UpdateRowEnables(i);
        if (frame) frame->UpdateStatusText();
    }

    // 7. Blinking focus while the machine transfers and nothing is recorded.
    UpdateBlink(position);

    // 8. Rows show the fresh sample counts once the engine let the files go.
    if (engine.TransferPrepared()) {
        rowRefreshPending = 1;
        if (engine.CurrentMode() == kModeTransfer && !engine.Rehearse() && !transferRan) {
            transferRan = true;
            transferRanSince = std::time(nullptr);
        }
    }
    if (rowRefreshPending && !engine.TransferPrepared()) {
        if (rowRefreshSince == 0) rowRefreshSince = now ? now : 1;
        if (int32_t(now - (rowRefreshSince + 100)) > 0) {
            rowRefreshPending = 0;
            for (int16_t i = 0; i < kTracks; ++i) RefreshRow(i);
            rowRefreshSince = 0;
            if (transferRan) {
                transferRan = false;
                AfterTransfer();
            }
        }
    }

    // The transfer's progress, a few times a second.
    if (int32_t(now - progressLookedAt) >= int32_t(kProgressEveryMs)) {
        progressLookedAt = now;
        ShowTransferProgress(m, p);
    }

    // Frames the card lost in the transfer that just ended are told once.
    if (engine.TakeLostFramesNotice()) ShowLostFrames(engine);

    // 9. The waiting command and the automatic transfer's checks.
    if (m == kModeStop) {
        if (pendingCommand >= 0) {
            EnsureTapeReady(engine);
            engine.RequestTransport(pendingCommand);
            pendingCommand = -1;
        } else if (sequence.Active()) {
            // Whether the machines parked is asked of the card afresh.
            AdvanceAutoTransfer(m, ZEVAGetCurrentSample());
        }
    } else if (Rolling(m) && sequence.Active()) {
        AdvanceAutoTransfer(m, p);
    }

    // 10. Check boxes follow the engine's flags.
    if (autoTransferBox->isChecked() != engine.AutoTransfer()) autoTransferBox->setChecked(engine.AutoTransfer());
    if (rehearseBox->isChecked() != engine.Rehearse()) rehearseBox->setChecked(engine.Rehearse());

    // 11. The range fields can be edited only with Auto Transfer on.
    if (startField->isEnabled() != engine.AutoTransfer()) {
        startField->setEnabled(engine.AutoTransfer());
        endField->setEnabled(engine.AutoTransfer());
    }
}

void AMainWindow::ShowTransferProgress(int16_t mode, uint32_t position)
{
    if (!frame) return;
    // Only an Auto Transfer is bounded by the range (a transfer started by
    // hand runs until Stop); the machines report Play in its pre- and
    // post-roll, where the sequence runs on.
    if (engine.AutoTransfer() && (mode == kModeTransfer || (Rolling(mode) && sequence.Active())))
        frame->ShowProgress(position, uint32_t(engine.TransferStartSample()), uint32_t(engine.TransferEndSample()),
            engine.SampleRate());
    else
        frame->EndProgress();
}

bool AMainWindow::eventFilter(QObject* watched, QEvent* e)
{
    for (int i = 0; i < kTransportButtons; ++i) {
        if (watched != transport[i]) continue;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) heldTransport = i;
            break;
        case QEvent::MouseButtonRelease:
            // The button's own release handling comes next, in this same
            // delivery, before any idle pass can touch its look.
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && heldTransport == i) heldTransport = -1;
            break;
        case QEvent::Hide:
        case QEvent::EnabledChange:
            if (heldTransport == i) heldTransport = -1;
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void AMainWindow::UpdateBlink(const ATapeTime& position)
{
    const bool outside
        = engine.AutoTransfer() && (position < engine.TransferStart() || engine.TransferEnd() < position);
    if (engine.CurrentMode() == kModeTransfer && (engine.Rehearse() || outside)) {
        const bool even = QTime::currentTime().second() % 2 == 0;
        if (even != blinkOn) {
            blinkOn = even;
            if (even)
                transport[kModeTransfer - 1]->setFocus(Qt::OtherFocusReason);
            else
                setFocus(Qt::OtherFocusReason);
        }
    } else if (blinkOn) {
        setFocus(Qt::OtherFocusReason);
        blinkOn = false;
    }
}

void AMainWindow::TakeFocusAway()
{
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (QWidget* focus = focusWidget()) focus->clearFocus();
}

void AMainWindow::SetTimeField(ATimeEdit* field, const ATapeTime& time)
{
    if (!field || field->value == time) return;
    field->value = time;
    field->Refresh(0);
}

void AMainWindow::SetEnabledIfDifferent(QWidget* control, bool enabled)
{
    if (control && control->isEnabled() != enabled) control->setEnabled(enabled);
}

// ---------------------------------------------------------------- track table

void AMainWindow::ShowRadios(int16_t t)
{
    ShowOnlyRadio(t, (direction[t] >= 0 && direction[t] < 3) ? direction[t] : 0);
}

void AMainWindow::SetLamp(int16_t t, int16_t d)
{
    if (!row[t].lamp) return;
    row[t].lamp->SetColour(d == kTrackFromTape ? kFromTapeColour : d == kTrackToTape ? kToTapeColour : MenuColour());
}

void AMainWindow::SetLinkFlag(int16_t pair, bool on)
{
    link[pair] = on ? 1 : 0;
    if (linkBox[pair] && linkBox[pair]->isChecked() != on) linkBox[pair]->setChecked(on);
}

int16_t AMainWindow::ChangeTrackMode(int16_t t, int16_t d)
{
    if (t < 0 || t >= kTracks) return 1;
    if (d == direction[t]) return 1;
    std::unique_ptr<ASoundFile> chosen;
    ASoundFile* f = file[t].get();
    if (!f || d == kTrackFromTape) {
        chosen = ChooseTrackFile(t, d);
        f = chosen.get();
    }
    if (!f) {
        ShowRadios(t);
        return 1;
    }
    int16_t code;
    // The file a failure concerns (SetTrack may release the object).
    std::string path = f->GetPath();
    if (d == kTrackOff) {
        const bool wasLinked = (t % 2 == 0) && link[t / 2];
        if (t % 2 == 0)
            SetLinkFlag(int16_t(t / 2), false);
        else if (linkBox[t / 2])
            linkBox[t / 2]->setChecked(link[t / 2] != 0);
        code = SetTrack(t, nullptr, kTrackOff);
        if (wasLinked) LinkChanged(int16_t(t / 2));
    } else {
        // A new object passes to SetTrack, which keeps or releases it.
        path = f->GetPath();
        code = SetTrack(t, chosen ? chosen.release() : f, d);
    }
    int16_t result = 1;
    if (code != 0) {
        ReportFileError(uint16_t(code), path.c_str(), openHint.c_str());
        result = 0;
    }
    AfterTrackChange(t);
    return result;
}

void AMainWindow::AfterTrackChange(int16_t t)
{
    RefreshRow(t);
    if (t % 2 == 0) RefreshRow(int16_t(t + 1));
    ShowRadios(t);
    RecomputeTransferRange();
}

QString AMainWindow::ProposedFileName(int16_t t) const
{
    if (t < 0 || t >= kTracks) return QString();
    const bool pair = t % 2 == 0 && link[t / 2];
    const ATakeMetadata meta = TakeOf(t);
    std::string named, problem;
    if ((!meta.reel.reel.empty() || !meta.names[0].empty() || !meta.names[1].empty())
        && TakeFileName(kDefaultTakePattern, meta, pair ? 2 : 1, ".wav", named, problem)) {
        // Takes of one reel go together: into the folder the track last
        // recorded into, where it did.
        const std::string& last = lastDirection[t] == kTrackFromTape ? lastFile[t] : proposedName[t];
        const std::string folder = QFileInfo(QString::fromStdString(last)).path().toStdString();
        return QString::fromStdString(last.find('/') == std::string::npos ? named : folder + "/" + named);
    }
    if (!pair && !proposedName[t].empty()) return QString::fromStdString(proposedName[t]);
    char name[32];
    if (t % 2 == 0 && link[t / 2])
        std::snprintf(name, sizeof name, "Track %d & %d.Wav", t + 1, t + 2);
    else
        std::snprintf(name, sizeof name, "Track %d.Wav", t + 1);
    return QString::fromUtf8(name);
}

bool AMainWindow::AskForFile(int16_t d, const QString& proposed, std::string& path, int16_t& type, int16_t& bits)
{
    if (d == kTrackFromTape) {
        ASoundFileDialog dialog(proposed, this);
        if (dialog.DoModal() != IDOK) return false;
        path = dialog.GetPathName();
        type = dialog.GetFileType();
        bits = dialog.GetSampleSize();
        return true;
    }
    ASoundFileOpenDialog dialog(this);
    if (dialog.DoModal() != IDOK) return false;
    path = dialog.GetPathName();
    if (!dialog.GetFileType(type)) type = -1;
    return true;
}

std::unique_ptr<ASoundFile> AMainWindow::ChooseTrackFile(int16_t t, int16_t d)
{
    if (d != kTrackFromTape && d != kTrackToTape) return nullptr;
    std::string path;
    int16_t type = kSoundFileWav, bits = 16;
    if (!AskForFile(d, d == kTrackFromTape ? ProposedFileName(t) : QString(), path, type, bits)) return nullptr;
    return MakeTrackFile(t, d, path, type, bits);
}

std::unique_ptr<ASoundFile> AMainWindow::MakeTrackFile(
    int16_t t, int16_t d, const std::string& path, int16_t type, int16_t bits)
{
    std::unique_ptr<ASoundFile> f = CreateSoundFile(type);
    if (!f) {
        // Chosen but not a type the program reads: say so rather than
        // leave the user wondering why the track stays as it was.
        ReportFileError(kErrorBadFileFormat, path.c_str());
        return nullptr;
    }
    f->SetPath(path);
    // Broadcast Wave as the user last chose it in the save dialog: bext in
    // the WAV files recorded, placement by bext of WAV files played.
    f->SetBroadcastWave(GetUserOption(kBroadcastWaveOption));
    if (d == kTrackFromTape) {
        f->SetBits(bits);
        if (t % 2 == 0 && link[t / 2]) f->SetChannels(2);
        f->SetTakeMetadata(TakeOf(t));
    }
    return f;
}

void AMainWindow::ReleaseFile(int16_t t)
{
    if (file[t]) {
        if (file[t]->IsOpen()) file[t]->Close();
        file[t].reset();
    }
}

int16_t AMainWindow::SetTrack(int16_t t, ASoundFile* f, int16_t d)
{
    if (t < 0 || t >= kTracks) {
        if (f) delete f;
        return 0;
    }
    openHint.clear();
    // A new object (not the track's own) belongs to this call until the
    // track keeps it; on every failure it is closed and released.
    std::unique_ptr<ASoundFile> incoming(f != file[t].get() ? f : nullptr);
    auto fail = [&](int16_t code) -> int16_t {
        if (incoming && incoming->IsOpen()) incoming->Close();
        // A failed track holds nothing armed and nothing open: it is Off, so
        // the radios never show a direction the engine does not play.
        if (file[t] && file[t]->IsOpen()) {
            engine.ArmTrack(t, nullptr, kTrackOff);
            file[t]->Close();
        }
        direction[t] = kTrackOff;
        SetLamp(t, kTrackOff);
        return code;
    };

    // 1. One writer per file.
    if (f) {
        for (int16_t u = 0; u < kTracks; ++u) {
            if (u == t || !file[u] || file[u].get() == f) continue;
            if (f->GetPath() == file[u]->GetPath() && direction[u] != kTrackOff && d != kTrackOff
                && (direction[u] == kTrackFromTape || d == kTrackFromTape)) {
                ReportFileError(kErrorOneWriterPerFile, f->GetPath().c_str());
                d = kTrackOff;
                break;
            }
        }
    }

    // 2. Let go of the old file.
    ASoundFile* old = file[t].get();
    const int16_t od = direction[t];
    if (od == kTrackOff) SetLamp(t, kTrackOff);
    if (old && od != kTrackOff) {
        if (int16_t r = engine.ArmTrack(t, old, kTrackOff)) return fail(r);
        if (int16_t r = old->Close()) return fail(r);
        SetLamp(t, od);
    }

    // 3. Open the new one.
    if (int16_t r = OpenTrackFile(t, f, d)) return fail(r);

    // 4. Keep it.
    if (f != file[t].get()) {
        ReleaseFile(t);
        file[t] = std::move(incoming);
    }
    direction[t] = d;
    if (file[t] && d != kTrackOff) {
        lastFile[t] = file[t]->GetPath();
        lastDirection[t] = d;
        if (d == kTrackFromTape) proposedName[t].clear();
    }
    return 0;
}

void AMainWindow::SetProposedFileName(int t, const std::string& path)
{
    if (t >= 0 && t < kTracks) proposedName[t] = path;
}

int16_t AMainWindow::OpenTrackFile(int16_t t, ASoundFile* f, int16_t d)
{
    if (d == kTrackOff) SetLamp(t, kTrackOff);
    if (!f || d == kTrackOff) return 0;
    if (int16_t r = f->Open(d == kTrackFromTape ? kOpenForWriting : kOpenForReading)) {
        openHint = f->GetOpenHint("turn on Broadcast Wave (the box in the save dialog)");
        // The track keeps no file after a failed open (when f was the
        // track's own object it goes with it; a new one the caller releases).
        ReleaseFile(t);
        return r;
    }
    // The transfer report's digests are taken while the file is written or
    // played, not by reading it again afterwards.
    f->SetDigests(std::make_unique<ASha256>(), std::make_unique<ASha256>());
    const int16_t pair = int16_t(t / 2);
    if (d == kTrackToTape) {
        if (f->GetChannels() > 1) {
            if (t % 2 == 1) return kErrorStereoTrack;
            SetLinkFlag(pair, true);
            LinkChanged(pair);
        } else {
            SetLinkFlag(pair, false);
            LinkChanged(pair);
        }
    }
    if (int16_t r = engine.ArmTrack(t, f, d)) return r;
    SetLamp(t, d);
    return 0;
}

void AMainWindow::OnLinkClicked(int16_t pair)
{
    SetLinkFlag(pair, linkBox[pair]->isChecked());
    LinkChanged(pair);
}

void AMainWindow::LinkChanged(int16_t p)
{
    const bool linked = link[p] != 0;
    engine.SetTrackLink(p, linked);
    const int16_t even = int16_t(2 * p), odd = int16_t(2 * p + 1);
    engine.ArmTrack(odd, nullptr, kTrackOff);
    if (direction[even] == kTrackFromTape && file[even]) file[even]->SetChannels(linked ? 2 : 1);
    if (!linked) engine.ArmTrack(odd, file[odd].get(), direction[odd]);
    UpdateRowEnables(even);
    UpdateRowEnables(odd);
}

void AMainWindow::RefreshRow(int16_t t)
{
    if (!created && !row[t].name) return;
    ASoundFile* f = file[t].get();
    char start[ATapeTime::kFormatSize] = "00:00:00.00";
    char end[ATapeTime::kFormatSize] = "00:00:00.00";
    int32_t length = 0;
    QString name, path;
    if (f) {
        f->GetStartTime().Format(start);
        f->GetEndTime().Format(end);
        const int32_t n = int32_t(uint32_t(f->GetEndSample()) - uint32_t(f->GetStartSample()));
        length = n > 0 ? n : 0;
        path = QString::fromStdString(f->GetFileName());
        // The row shows the name; the folder is in the tool tip.
        name = QFileInfo(path).fileName();
    }
    if (row[t].name->text() != name) {
        row[t].name->setText(name);
        row[t].name->setToolTip(path);
    }
    if (row[t].start->text() != QLatin1String(start)) row[t].start->setText(QLatin1String(start));
    if (row[t].end->text() != QLatin1String(end)) row[t].end->setText(QLatin1String(end));
    const QString samples = QString::number(length);
    if (row[t].samples->text() != samples) row[t].samples->setText(samples);
    UpdateRowEnables(t);
}

void AMainWindow::UpdateRowEnables(int16_t t)
{
    if (!row[t].name) return;
    const bool running = Rolling(engine.CurrentMode());
    const int16_t pair = int16_t(t / 2);
    const bool linkedOdd = (t % 2 == 1) && link[pair];
    const int16_t even = int16_t(2 * pair);
    SetEnabledIfDifferent(linkBox[pair], !running && direction[even] == kTrackOff && direction[even + 1] == kTrackOff);
    SetEnabledIfDifferent(row[t].fileButton, !running && direction[t] != kTrackOff && !linkedOdd);
    SetEnabledIfDifferent(row[t].infoButton, !running && file[t] != nullptr && !linkedOdd);
    for (QRadioButton* radio : row[t].radio) SetEnabledIfDifferent(radio, !linkedOdd && !running);
    const bool shownDisabled = linkedOdd && direction[even] != kTrackOff;
    SetEnabledIfDifferent(row[t].name, !shownDisabled);
    SetEnabledIfDifferent(row[t].samples, !shownDisabled);
    // The name goes into the file as it is made: fixed while the tape rolls.
    SetEnabledIfDifferent(row[t].trackName, !running);
}

void AMainWindow::OnFileButton(int16_t t)
{
    std::unique_ptr<ASoundFile> f = ChooseTrackFile(t, direction[t]);
    if (!f) return;
    const std::string path = f->GetPath();
    if (int16_t code = SetTrack(t, f.release(), direction[t]))
        ReportFileError(uint16_t(code), path.c_str(), openHint.c_str());
    AfterTrackChange(t);
}

void AMainWindow::OnFileInfoButton(int16_t t)
{
    ASoundFile* f = file[t].get();
    if (!f) return;
    const ATapeTime before = f->GetStartTime();
    {
        AFileInfoDialog dialog(*f, direction[t], this);
        dialog.DoModal();
    }
    if (file[t] && file[t]->GetStartTime() != before) PropagateStartTime(t);
    RefreshRow(t);
}

void AMainWindow::PropagateStartTime(int16_t t)
{
    if (!file[t]) return;
    const ATapeTime s = file[t]->GetStartTime();
    for (int16_t u = 0; u < kTracks; ++u) {
        if (u == t || direction[u] != kTrackToTape || !file[u]) continue;
        if (u % 2 == 1 && link[u / 2]) continue;
        file[u]->SetStartTime(s);
        RefreshRow(u);
    }
    RecomputeTransferRange();
}

void AMainWindow::RecomputeTransferRange()
{
    constexpr int32_t kNone = 2147483647;
    int32_t start = int32_t(kTapeZeroSample), end = kNone, lastStart = -1, lastEnd = -1;
    bool mismatch = false, any = false;
    for (int t = 0; t < kTracks; ++t) {
        if (!file[t] || direction[t] != kTrackToTape) continue;
        const int32_t s = file[t]->GetStartSample();
        if (s > start) start = s;
        if (lastStart >= 0 && lastStart != s) mismatch = true;
        lastStart = s;
        const int32_t e = file[t]->GetEndSample();
        if (e < end) end = e;
        if (lastEnd >= 0 && lastEnd != e) mismatch = true;
        lastEnd = e;
        any = true;
    }
    if (!any) return;
    const int32_t rate = engine.SampleRate();
    auto timeOf = [rate](int32_t position) {
        return ATapeTime::FromHundredths(uint32_t(MulDiv(int32_t(uint32_t(position) - kTapeZeroSample), 100, rate)));
    };
    if (start != engine.TransferStartSample() && uint32_t(start) >= kTapeZeroSample && start != kNone) {
        // The field shows the tape time; the engine keeps the file's sample.
        const ATapeTime time = timeOf(start);
        SetTimeField(startField, time);
        engine.SetTransferStartSample(start, time);
    }
    if (end == kNone) {
        SetTimeField(endField, ATapeTime());
        engine.SetTransferEnd(ATapeTime());
    } else if (end != engine.TransferEndSample() && uint32_t(end) >= kTapeZeroSample) {
        const ATapeTime time = timeOf(end);
        SetTimeField(endField, time);
        engine.SetTransferEndSample(end, time);
    }
    if (mismatch) ReportError(kErrorTimesDontMatch);
}

void AMainWindow::AllTracksOff()
{
    for (int16_t t = 0; t < kTracks; ++t) {
        if (row[t].radio[0]) row[t].radio[0]->setChecked(true);
        ChangeTrackMode(t, kTrackOff);
    }
}

// ---------------------------------------------------------------- transport

void AMainWindow::OnRewind()
{
    engine.RequestTransport(kModeRewind);
}

void AMainWindow::OnForward()
{
    engine.RequestTransport(kModeFastForward);
}

void AMainWindow::OnStop()
{
    sequence.Abandon();
    engine.RequestTransport(kModeStop);
}

void AMainWindow::OnPlay()
{
    const int16_t current = engine.CurrentMode();
    if (current == kModeFastForward || current == kModeRewind) {
        engine.RequestTransport(kModeStop);
        pendingCommand = kModePlay;
        return;
    }
    EnsureTapeReady(engine);
    engine.RequestTransport(kModePlay);
}

void AMainWindow::OnTransfer()
{
    TakeFocusAway();
    const int16_t current = engine.CurrentMode();
    if (current == kModeFastForward || current == kModeRewind) {
        engine.RequestTransport(kModeStop);
        pendingCommand = kModeTransfer;
    } else if (current == kModeStop && engine.AutoTransfer()) {
        sequence.Begin();
        AdvanceAutoTransfer(current, ZEVAGetCurrentSample());
    } else {
        EnsureTapeReady(engine);
        engine.RequestTransport(kModeTransfer);
    }
}

void AMainWindow::AdvanceAutoTransfer(int16_t mode, int64_t position)
{
    // Aimed afresh on every pass from the range the fields show now.
    const AAutoTransferAim aim
        = WindowAutoTransferAim(engine.TransferStart(), engine.TransferEnd(), engine.SampleRate());
    switch (sequence.Next(aim, mode, position, timeGetTime())) {
    case AAutoTransferSequence::kSendLocate: {
        EnsureTapeReady(engine);
        ALocateMessage locate(uint32_t(aim.locateAt));
        locate.Send(engine);
        break;
    }
    case AAutoTransferSequence::kRequestTransfer:
        EnsureTapeReady(engine);
        engine.RequestTransport(kModeTransfer);
        break;
    case AAutoTransferSequence::kRequestStop:
        engine.RequestTransport(kModeStop);
        break;
    default:
        break;
    }
}

void AMainWindow::StopWhenPostRollEnds()
{
    if (!created || verifying || sequence.Step() != AAutoTransferSequence::kRolling || engine.CardGone()) return;
    const int16_t m = int16_t(ZEVAGetTransportMode());
    if (!Rolling(m)) return;
    const AAutoTransferAim aim
        = WindowAutoTransferAim(engine.TransferStart(), engine.TransferEnd(), engine.SampleRate());
    if (sequence.Next(aim, m, ZEVAGetCurrentSample(), timeGetTime()) == AAutoTransferSequence::kRequestStop)
        engine.StopMachines();
}

void AMainWindow::OnAutoTransferClicked()
{
    engine.SetAutoTransfer(!engine.AutoTransfer());
}

void AMainWindow::OnRehearseClicked()
{
    engine.SetRehearse(!engine.Rehearse());
}

void AMainWindow::OnStartSet()
{
    if (engine.AutoTransfer()) SetTimeField(startField, location->value);
}

void AMainWindow::OnEndSet()
{
    if (engine.AutoTransfer()) SetTimeField(endField, location->value);
}

void AMainWindow::OnLocateSet()
{
    SetTimeField(locateTime, location->value);
}

void AMainWindow::FillLocateList(int selection)
{
    locateList->clear();
    for (const ALocatePoint& point : locatePoints) locateList->addItem(QString::fromStdString(point.name));
    locateList->setCurrentIndex(selection);
}

void AMainWindow::ShowLocatePoints()
{
    const int sel = locateList->currentIndex();
    FillLocateList(sel >= 0 && sel < kLocatePoints ? sel : 0);
    SetTimeField(locateTime, locatePoints[locateList->currentIndex()].time);
}

void AMainWindow::ShowTransferRange(const ATapeTime& start, const ATapeTime& end)
{
    SetTimeField(startField, start);
    SetTimeField(endField, end);
}

void AMainWindow::OnLocateSelected()
{
    const int sel = locateList->currentIndex();
    if (sel < 0 || sel >= kLocatePoints) return;
    SetTimeField(locateTime, locatePoints[sel].time);
}

void AMainWindow::OnEditLocatePoint()
{
    const int sel = locateList->currentIndex();
    if (sel < 0 || sel >= kLocatePoints) return;
    {
        ALocatePointDialog dialog(locatePoints[sel], this);
        dialog.DoModal();
    }
    FillLocateList(sel);
    SetTimeField(locateTime, locatePoints[sel].time);
}

void AMainWindow::OnLocate()
{
    LocateTo(locateTime->value.ToSamplePosition(engine.SampleRate()));
}

void AMainWindow::OnLocateZero()
{
    LocateTo(kTapeZeroSample);
}

void AMainWindow::LocateTo(uint32_t position)
{
    EnsureTapeReady(engine);
    ALocateMessage locate(position);
    locate.Send(engine);
}

// ---------------------------------------------------------------- dragging a time

void AMainWindow::mousePressEvent(QMouseEvent* e)
{
    if (frame) frame->SetFormActive(true);
    if (e->button() == Qt::LeftButton && created) {
        for (int t = 0; t < kTracks; ++t) {
            for (QLabel* text : { row[t].start, row[t].end }) {
                if (text->geometry().contains(e->position().toPoint())) {
                    dragSource = text;
                    dragGrab = e->position().toPoint() - text->geometry().topLeft();
                    dragRect = text->geometry();
                    dragMoved = false;
                    return;
                }
            }
        }
    }
    QWidget::mousePressEvent(e);
}

void AMainWindow::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragSource) {
        QWidget::mouseMoveEvent(e);
        return;
    }
    auto* outline = findChild<QWidget*>(QStringLiteral("dragOutline"), Qt::FindDirectChildrenOnly);
    if (!outline) outline = new ADragOutline(this);
    dragRect.moveTopLeft(e->position().toPoint() - dragGrab);
    dragMoved = dragMoved || dragRect.topLeft() != dragSource->geometry().topLeft();
    outline->setGeometry(dragRect);
    outline->raise();
    outline->show();
}

void AMainWindow::mouseReleaseEvent(QMouseEvent* e)
{
    if (!dragSource) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    if (auto* outline = findChild<QWidget*>(QStringLiteral("dragOutline"), Qt::FindDirectChildrenOnly)) delete outline;
    const QString text = dragSource->text();
    dragSource = nullptr;
    if (!dragMoved) return;
    dragRect.moveTopLeft(e->position().toPoint() - dragGrab);
    DropTimeText(dragRect, text);
}

void AMainWindow::DropTimeText(const QRect& dropped, const QString& text)
{
    ATimeEdit* target = nullptr;
    if (dropped.intersects(startField->geometry()) && engine.AutoTransfer())
        target = startField;
    else if (dropped.intersects(endField->geometry()) && engine.AutoTransfer())
        target = endField;
    else if (dropped.intersects(locateTime->geometry()))
        target = locateTime;
    if (!target) return;
    ATapeTime time;
    time.Parse(text.toLatin1().constData());
    SetTimeField(target, time);
}
