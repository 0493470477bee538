// Names and reel details as a user gives them in the main window, and what
// becomes of them: a name typed into a track's row (Space types a blank
// there and plays nothing), Reel Details opened with Ctrl+D and filled in
// with the keys (Escape leaves them), the save dialog's proposal made from
// them, a short From ZEVA run whose file carries them (read back by our
// reader and by ffprobe), and a file chosen before the name was typed, made
// anew with it while it holds nothing. And what a running Auto Transfer
// shows: a progress bar and the time left in the status bar, the percentage
// in the title, the title given back afterwards.

#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"
#include "tests/support/OtherReaders.h"
#include "tests/support/RealTimeCase.h"

#include "connect/app/KeyboardHook.h"
#include "connect/shell/UserPreferences.h"
#include "connect/ui/ReelDetailsDialog.h"
#include "connect/ui/SoundFileDialog.h"
#include "platform/Profile.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

using namespace mwtest;
using zevatest::WindowKey;
using zevatest::WindowText;

namespace {

const char* const kReelEntries[]
    = { "Reel ID", "Reel Title", "Organisation", "Operator", "Source Machine", "Reel Note" };

std::string Stored(const char* entry)
{
    return GetProfileString(kPreferencesSection, entry, "(missing)");
}

class TakeDetails : public ACardFormTest {
protected:
    void SetUp() override { ProfileSetRegistryKey("Orvune", "Zeva Connect"); }
    void TearDown() override
    {
        hook.Remove();
        ACardFormTest::TearDown();
        // The next test starts with nothing given: no such entries at all.
        for (int t = 0; t < 8; ++t)
            WriteProfileString(kPreferencesSection, ("Track Name" + std::to_string(t)).c_str(), nullptr);
        for (const char* entry : kReelEntries) WriteProfileString(kPreferencesSection, entry, nullptr);
    }
    void StartOnTheCard(double speed = 4.0)
    {
        StartActiveOnTheCard(speed);
        if (HasFatalFailure()) return;
        // The program's transport keys, as the running program has them.
        hook.Install();
    }
    // Clicks into track t's name, types text and leaves with Tab.
    void TypeName(int t, const QString& text)
    {
        QLineEdit* box = form->TrackNameBox(t);
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
        ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(box))
            << "a click did not put the focus into the name";
        box->selectAll();
        WindowText(window, text);
        WindowKey(window, Qt::Key_Tab);
    }
    // Presses Ctrl+D in the main window; act runs in the dialog once it is
    // open. False when no dialog opened.
    bool WithReelDetails(const std::function<void(AReelDetailsDialog*)>& act)
    {
        // The main window is the active one again (a window manager gives
        // the activation back when a dialog closes; offscreen, nobody does).
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get())) << "the main window did not become active";
        bool opened = false;
        QTimer finder;
        QObject::connect(&finder, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<AReelDetailsDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            finder.stop();
            opened = true;
            // One left open fails the test instead of hanging it.
            QTimer::singleShot(10000, dialog, [dialog] {
                ADD_FAILURE() << "Reel Details still open 10 s after the test acted on it";
                dialog->reject();
            });
            // Keys go to the active window, which a window manager makes of
            // the new dialog (the offscreen platform has none: asked here).
            dialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog->windowHandle())) << "Reel Details did not become active";
            act(dialog);
        });
        finder.start(10);
        // The key comes from the event loop, as a window system's does: the
        // dialog then runs outside the key's own delivery.
        QTimer::singleShot(0, [this] { WindowKey(window, Qt::Key_D, Qt::ControlModifier); });
        WaitFor([&] { return opened && !QApplication::activeModalWidget(); }, 20000);
        return opened;
    }
    // Types each text into the dialog's boxes in their Tab order, from the
    // reel's ID, and answers with Enter.
    static void FillIn(AReelDetailsDialog* dialog, const std::vector<QString>& texts)
    {
        QWindow* w = dialog->windowHandle();
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(dialog->Box(AReelDetailsDialog::kReelId)));
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) WindowKey(w, Qt::Key_Tab);
            WindowText(w, texts[i]);
        }
        WindowKey(w, Qt::Key_Return);
    }

    AKeyboardHook hook { engine };
};

const std::vector<QString> kEveryDetail
    = { QStringLiteral("R042"), QStringLiteral("Live at Kew"), QStringLiteral("ACME Sound Archive"),
          QStringLiteral("Jane Doe"), QStringLiteral("Zeva ZT-8 SN 10423"), QStringLiteral("Reel box damp") };

TEST_F(TakeDetails, ANameTypedIntoItsRowKeepsItsBlanksAndIsRemembered)
{
    StartOnTheCard();
    TypeName(2, QStringLiteral("Bass DI"));
    EXPECT_EQ(form->TrackNameBox(2)->text(), QStringLiteral("Bass DI"));
    EXPECT_EQ(form->TrackName(2), "Bass DI");
    EXPECT_EQ(Stored("Track Name2"), "Bass DI");
    // Tab went on to the pair's Link box, the next control of the row.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->LinkBox(1)));
    // Ctrl+Left and Ctrl+Right move by words there: no wind either.
    QLineEdit* box = form->TrackNameBox(2);
    box->setFocus(Qt::TabFocusReason);
    box->setCursorPosition(box->text().size());
    WindowKey(window, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(box->cursorPosition(), 5);
    WindowKey(window, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(box->cursorPosition(), 7);
    // Space typed a blank and played nothing; nothing wound.
    EXPECT_EQ(engine.RequestedMode(), kModeStop);
    form->PeriodicUpdate();
    EXPECT_EQ(engine.CurrentMode(), kModeStop);
    // Outside the name Space is the transport's as ever.
    form->Radio(0, kTrackOff)->setFocus(Qt::TabFocusReason);
    WindowKey(window, Qt::Key_Space);
    EXPECT_EQ(engine.RequestedMode(), kModePlay);
    WindowKey(window, Qt::Key_Space);
    // A name left as it was is not written again; other tracks have none stored.
    EXPECT_EQ(Stored("Track Name0"), "(missing)");
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
}

TEST_F(TakeDetails, ReelDetailsOpenWithCtrlDTheKeysFillThemEscapeLeavesThem)
{
    StartOnTheCard();
    ASSERT_TRUE(WithReelDetails([](AReelDetailsDialog* d) { FillIn(d, kEveryDetail); }))
        << "Ctrl+D did not open Reel Details";
    const AReelDetails& r = form->ReelDetails();
    EXPECT_EQ(r.reel, "R042");
    EXPECT_EQ(r.title, "Live at Kew");
    EXPECT_EQ(r.organisation, "ACME Sound Archive");
    EXPECT_EQ(r.operatorName, "Jane Doe");
    EXPECT_EQ(r.sourceMachine, "Zeva ZT-8 SN 10423");
    EXPECT_EQ(r.note, "Reel box damp");
    // Stored at once, each under its own entry.
    for (size_t i = 0; i < kEveryDetail.size(); ++i)
        EXPECT_EQ(Stored(kReelEntries[i]), kEveryDetail[i].toStdString()) << kReelEntries[i];

    // Opened again it shows them; what is typed before Escape is not kept.
    ASSERT_TRUE(WithReelDetails([](AReelDetailsDialog* d) {
        EXPECT_EQ(d->Box(AReelDetailsDialog::kTitleId)->text(), QStringLiteral("Live at Kew"));
        WindowKey(d->windowHandle(), Qt::Key_Tab);
        WindowText(d->windowHandle(), QStringLiteral(" and more"));
        WindowKey(d->windowHandle(), Qt::Key_Escape);
    }));
    EXPECT_EQ(form->ReelDetails().title, "Live at Kew");
    EXPECT_EQ(Stored("Reel Title"), "Live at Kew");
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
}

// The program's own save dialog, as From ZEVA opens it, shows the name made
// from the reel and the track's name in its file name box.
TEST_F(TakeDetails, TheSaveDialogShowsTheNameMadeFromTheReelAndTheName)
{
    StartOnTheCard();
    TypeName(2, QStringLiteral("Kick"));
    ASSERT_TRUE(WithReelDetails([](AReelDetailsDialog* d) { FillIn(d, kEveryDetail); }));
    QString shown;
    QTimer finder;
    QObject::connect(&finder, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<ASoundFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        finder.stop();
        shown = dialog->FileNameBox() ? dialog->FileNameBox()->text() : QStringLiteral("(no name box)");
        dialog->reject();
    });
    finder.start(10);
    std::string path;
    int16_t type = -1, bits = 0;
    EXPECT_FALSE(form->AMainWindow::AskForFile(kTrackFromTape, form->ProposedFileName(2), path, type, bits));
    EXPECT_EQ(shown.toStdString(), "R042_03_Kick.wav");
}

// A file chosen before the name is typed: made anew with the name while it
// holds nothing; a take already in it keeps what it was made with.
TEST_F(TakeDetails, AFileChosenBeforeTheNameTakesItWhileItHoldsNothing)
{
    StartOnTheCard();
    const std::string take = TempFolder() + "/before-the-name.wav";
    form->choices.push_back({ take, kSoundFileWav, 24 });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackFromTape), 1);
    EXPECT_EQ(zevatest::RiffChunk(take, "bext"), "") << "a file with nothing given has no descriptive chunks";

    TypeName(0, QStringLiteral("Snare"));
    ASSERT_NE(form->TrackFile(0), nullptr);
    EXPECT_EQ(form->TrackFile(0)->GetTakeMetadata().names[0], "Snare");
    EXPECT_TRUE(form->TrackFile(0)->IsOpen());
    EXPECT_EQ(form->Direction(0), kTrackFromTape);
    EXPECT_EQ(engine.wave.TrackFile(0), form->TrackFile(0)) << "the file made anew is armed again";
    EXPECT_NE(zevatest::RiffChunk(take, "bext").find("Snare"), std::string::npos);

    // A take in the file: a new name is kept for the next file only.
    const std::vector<uint8_t> frames(3 * 480, 0);
    ASSERT_EQ(form->TrackFile(0)->Write(frames.data(), int32_t(frames.size())), 1);
    form->TrackFile(0)->AddFrames(480);
    TypeName(0, QStringLiteral("Tom"));
    EXPECT_EQ(form->TrackName(0), "Tom");
    EXPECT_EQ(form->TrackFile(0)->GetTakeMetadata().names[0], "Snare");
    EXPECT_EQ(form->TrackFile(0)->GetFrames(), 480);
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
}

class TakeDetailsRun : public TakeDetails {
public:
    void OneRun(zevatest::ARealTimeRun& run);
};

// A short Auto Transfer From ZEVA on track 3 with a name and every reel
// detail given through the window: the proposal, the progress while it
// runs, and the file's chunks as our reader and ffprobe read them.
TEST_F(TakeDetailsRun, AShortRunShowsItsProgressAndItsFileCarriesTheNamesAndDetails)
{
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
        Finish();
        hook.Remove();
        OneRun(run);
        if (card) CountToldLosses(run, *card);
    });
}

void TakeDetailsRun::OneRun(zevatest::ARealTimeRun& run)
{
    StartOnTheCard(zevatest::CardSpeedForThisBuild(4));
    if (run.FatalFailure()) return;
    const std::string tone = MakeWav("take-tone.wav", 1, 4 * 48000, ATapeTime(0, 0, 10, 0));
    std::string out;
    ASSERT_EQ(card->Run({ "load", tone, "--machine", "1", "--track", "3", "--at", "00:00:10.00" }, &out), 0) << out;

    TypeName(2, QStringLiteral("Kick"));
    ASSERT_TRUE(WithReelDetails([](AReelDetailsDialog* d) { FillIn(d, kEveryDetail); }));

    // The save dialog is asked with the name made from the reel and the name.
    const std::filesystem::path folder
        = std::filesystem::path(TempFolder()) / ("named-" + std::to_string(run.Number()));
    std::filesystem::create_directories(folder);
    const std::string take = (folder / "R042_03_Kick.wav").string();
    form->asked.clear();
    form->choices.push_back({ take, kSoundFileWav, 24 });
    QRadioButton* from = form->Radio(2, kTrackFromTape);
    QTest::mouseClick(from, Qt::LeftButton, Qt::NoModifier, from->rect().center());
    ASSERT_EQ(form->asked.size(), 1u);
    EXPECT_EQ(form->asked[0].second.toStdString(), "R042_03_Kick.wav");
    ASSERT_EQ(form->Direction(2), kTrackFromTape);

    SetAutoTransferRange(ATapeTime(0, 0, 10, 0), ATapeTime(0, 0, 14, 0));
    QPushButton* transfer = form->TransportButton(kModeTransfer);
    QTest::mouseClick(transfer, Qt::LeftButton, Qt::NoModifier, transfer->rect().center());
    // Sampled while it runs: whenever the bar shows, the title carries its
    // percentage; the percentage only grows, the time left only shrinks.
    const QRegularExpression left(QStringLiteral("^(\\d+):(\\d\\d) left$"));
    std::vector<int> percents;
    std::vector<int> secondsLeft;
    bool transferred = false, pictured = false;
    ASSERT_TRUE(UpdateUntil(
        *form,
        [&] {
            transferred = transferred || engine.CurrentMode() == kModeTransfer;
            if (frame->ProgressShown()) {
                const int percent = TitlePercent(frame->windowTitle());
                EXPECT_GE(percent, 0) << frame->windowTitle().toStdString();
                EXPECT_TRUE(frame->ProgressBar()->isVisible());
                EXPECT_TRUE(frame->TimeLeftLabel()->isVisible());
                const QRegularExpressionMatch l = left.match(frame->TimeLeftLabel()->text());
                EXPECT_TRUE(l.hasMatch()) << frame->TimeLeftLabel()->text().toStdString();
                if (percent >= 0 && (percents.empty() || percents.back() != percent)) {
                    percents.push_back(percent);
                    EXPECT_EQ(frame->ProgressBar()->value(), percents.back());
                    if (percents.back() > 0 && percents.back() < 100 && !pictured) {
                        pictured = true;
                        SaveScreenshot(frame.get(), QStringLiteral("mainwindow-transfer-progress"));
                    }
                }
                if (l.hasMatch()) secondsLeft.push_back(l.captured(1).toInt() * 60 + l.captured(2).toInt());
            }
            return transferred && form->SequenceStep() == 0 && engine.CurrentMode() == kModeStop;
        },
        90000))
        << "the Auto Transfer did not run through";
    ASSERT_FALSE(percents.empty()) << "no progress was shown while the tape transferred";
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "the percentage went back";
    EXPECT_TRUE(std::is_sorted(secondsLeft.rbegin(), secondsLeft.rend())) << "the time left grew";
    EXPECT_EQ(percents.back(), 100) << "the post-roll lies past the range";
    EXPECT_EQ(secondsLeft.back(), 0);
    // The transfer is over: the title is the program's again, the bar gone.
    ASSERT_TRUE(UpdateUntil(*form, [&] { return !frame->ProgressShown(); }));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Zeva Connect"));
    EXPECT_FALSE(frame->ProgressBar()->isVisible());
    EXPECT_FALSE(frame->TimeLeftLabel()->isVisible());

    // The file, finished as its track goes Off.
    ASSERT_EQ(form->ChangeTrackMode(2, kTrackOff), 1);
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(take);
    ASSERT_EQ(file->Open(kOpenForReading), 0) << file->GetOpenProblem();
    EXPECT_GT(file->GetFrames(), 0);
    const ABroadcastInfo& bext = file->GetBroadcastInfo();
    ASSERT_TRUE(bext.present);
    EXPECT_EQ(bext.description, "Kick, reel R042, tape track 3 of machine 1");
    EXPECT_EQ(bext.originator, "ACME Sound Archive");
    EXPECT_EQ(bext.originatorReference.size(), kOriginatorReferenceSize);
    EXPECT_NE(bext.originatorReference.find("ZEVAC1M01T03"), std::string::npos) << bext.originatorReference;
    // The source tape, then this transfer with card, machine and track.
    const std::regex history("A=PCM,F=48000,W=24,M=mono,T=Zeva ZT-8 SN 10423; reel R042; track 3\r\n"
                             "A=PCM,F=48000,W=24,M=mono,T=Zeva Connect [0-9.]+; card 1; machine 1; track 3\r\n");
    EXPECT_TRUE(std::regex_match(bext.codingHistory, history)) << bext.codingHistory;
    const ADescriptiveInfo& described = file->GetDescriptiveInfo();
    EXPECT_EQ(described.ixml.project, "Live at Kew");
    EXPECT_EQ(described.ixml.tape, "R042");
    EXPECT_EQ(described.ixml.note, "Reel box damp");
    ASSERT_EQ(described.ixml.tracks.size(), 1u);
    EXPECT_EQ(described.ixml.tracks[0].name, "Kick");
    EXPECT_EQ(described.Text("IARL"), "ACME Sound Archive");
    EXPECT_EQ(described.Text("ISFT").rfind("Zeva Connect ", 0), 0u) << described.Text("ISFT");
    file->Close();

    // An independent reader agrees.
    zevatest::AFields tags = zevatest::FfprobeTags(take);
    EXPECT_EQ(tags["title"], "Live at Kew - Kick");
    EXPECT_EQ(tags["coding_history"], bext.codingHistory);
    EXPECT_EQ(tags["originator_reference"], bext.originatorReference);
    EXPECT_EQ(tags["encoded_by"], "ACME Sound Archive");
}

}  // namespace
