// The program's start-up and shut-down: on the virtual card, without a card,
// with an unreadable stored time; the idle pass and the transport keys of
// the running program.

#include "tests/mainwindow/MainWindowTest.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/app/KeyboardHook.h"
#include "connect/app/TransferApp.h"
#include "connect/shell/UserPreferences.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/MainWindow.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/ReelDetailsDialog.h"
#include "connect/ui/WindowClass.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "tests/support/ZevaTestCard.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace mwtest;
using zevatest::ACardOptions;
using zevatest::ATestCard;

namespace {

// Closes every splash picture that opens with a click, counting them.
class ASplashClicker {
public:
    ASplashClicker()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->inherits("ASplashDialog") && modal != last) {
                last = modal;
                ++count;
                QTest::mouseClick(modal, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
            }
        });
        timer.start(20);
    }
    int count = 0;

private:
    QTimer timer;
    QWidget* last = nullptr;
};

void StorePreference(const char* entry, const char* value)
{
    ProfileSetRegistryKey("Orvune", "Zeva Connect");
    ASSERT_TRUE(WriteProfileString(kPreferencesSection, entry, value));
}

std::string StoredPreference(const char* entry)
{
    ProfileSetRegistryKey("Orvune", "Zeva Connect");
    return GetProfileString(kPreferencesSection, entry, "(missing)");
}

ACardOptions ThreadedMaster()
{
    ACardOptions o;
    o.threaded = true;
    return o;
}

// The program started on a card of its own, as a person starts it (the
// splash closed with a click), following the card's Stop; Start fails the
// test when either does not come up. The program goes down first.
struct ARunningProgram {
    explicit ARunningProgram(ACardOptions options) : card(options) { }
    ~ARunningProgram()
    {
        app.ExitInstance();
        card.Stop();
        ClearMessages();
    }
    void Start()
    {
        std::string why;
        ASSERT_TRUE(card.Start(&why)) << why;
        ClearMessages();
        ASSERT_TRUE(app.InitInstance()) << (Messages().empty() ? "" : Messages()[0]);
        ASSERT_TRUE(WaitFor([&] { return engine.CurrentMode() == kModeStop; })) << "the program did not follow Stop";
    }
    ATestCard card;
    ASplashClicker splash;
    ATransferEngine engine;
    ATransferApp app { engine };
};

TEST(Startup, WithoutACardTheProgramSaysSoAndEndsWithoutTheSplash)
{
    ClearMessages();
    ASplashClicker splash;
    ATransferEngine engine;
    ATransferApp app(engine);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(MessageCodes(), std::vector<int> { 13 });
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages()[0], "The system has no Wave devices - exiting.");
    EXPECT_EQ(app.Frame(), nullptr);
    app.ExitInstance();
    QApplication::processEvents();
    EXPECT_EQ(splash.count, 0);
    // The class of the time-entry control went with the program.
    EXPECT_EQ(FindWindowClass(kClickClassName), nullptr);
    ClearMessages();
}

TEST(Startup, AnUnreadableStoredTimeEndsTheFirstStartOnly)
{
    ATestCard card(ThreadedMaster());
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    ClearMessages();
    StorePreference("Start Time", "12:00");
    StorePreference("Locate Point Time7", "01:02:03.04");
    ASplashClicker splash;
    {
        ATransferEngine engine;
        ATransferApp app(engine);
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(MessageCodes(), std::vector<int> { 8 });
        app.ExitInstance();
    }
    EXPECT_EQ(splash.count, 0) << "the splash showed although the start failed";
    EXPECT_EQ(StoredPreference("Start Time"), "--:--:--.--");
    EXPECT_EQ(StoredPreference("Locate Point Time7"), "01:02:03.04");
    EXPECT_EQ(StoredPreference("Track Filename0"), "Track0");

    // The next start comes up.
    ClearMessages();
    ATransferEngine engine;
    ATransferApp app(engine);
    ASSERT_TRUE(app.InitInstance()) << (Messages().empty() ? "" : Messages()[0]);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(splash.count, 1) << "the splash picture did not show";
    AFrameWindow* frame = app.Frame();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(app.MainForm(), nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Zeva Connect"));
    EXPECT_TRUE(app.KeyboardHook() && app.KeyboardHook()->Installed());
    EXPECT_FALSE(ZevaFlag(ZEVAIsMTCEnabled())) << "time code still on while the program runs";
    // The idle pass follows the card.
    ASSERT_TRUE(WaitFor([&] { return engine.CurrentMode() == kModeStop && app.IdlePasses() > 20; }))
        << "the idle pass did not run";
    EXPECT_TRUE(frame->StatusText().startsWith(QStringLiteral("Stopped\tMaster")));

    // Exit: the frame closes, then the program goes down.
    QPointer<AFrameWindow> watched(frame);
    frame->ExitAction()->trigger();
    ASSERT_TRUE(WaitFor([&] { return watched.isNull(); })) << "Exit did not close the frame";
    app.ExitInstance();
    EXPECT_TRUE(ZevaFlag(ZEVAIsMTCEnabled())) << "time code not back on after the program ended";
    EXPECT_EQ(FindWindowClass(kClickClassName), nullptr);
    card.Stop();
    ClearMessages();
}

TEST(Startup, ADamagedSettingsFileIsKeptAsideAndToldOnce)
{
    ATestCard card(ThreadedMaster());
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    StorePreference("Start Time", "01:02:03.04");
    const std::string hive = RegistryUserHivePath();
    std::ofstream(hive, std::ios::app) << "Start Time=01:02\n";
    std::ifstream in(hive);
    const std::string damaged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASplashClicker splash;
    for (int start = 1; start <= 2; ++start) {
        ClearMessages();
        ATransferEngine engine;
        ATransferApp app(engine);
        ASSERT_TRUE(app.InitInstance()) << "start " << start << ": " << (Messages().empty() ? "" : Messages()[0]);
        app.ExitInstance();
        if (start == 2) {
            EXPECT_TRUE(Messages().empty()) << "told again: " << Messages()[0];
            break;
        }
        ASSERT_EQ(Messages().size(), 1u);
        const std::string told = "The settings file " + hive + " was damaged (line ";
        EXPECT_EQ(Messages()[0].rfind(told, 0), 0u) << Messages()[0];
        const auto kept = Messages()[0].find("It is kept as " + hive + ".damaged-");
        ASSERT_NE(kept, std::string::npos) << Messages()[0];
        const std::string copy = Messages()[0].substr(kept + 14, Messages()[0].find(',', kept) - kept - 14);
        std::ifstream keptFile(copy);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(keptFile)), std::istreambuf_iterator<char>()), damaged)
            << copy << " is not the damaged file";
    }
    // The program came up with its defaults and kept them.
    EXPECT_EQ(StoredPreference("Start Time"), "--:--:--.--");
    card.Stop();
    ClearMessages();
}

TEST(Startup, IdlePassesPauseWhileAModalWindowIsOpen)
{
    ARunningProgram program(ThreadedMaster());
    ASSERT_NO_FATAL_FAILURE(program.Start());
    ATransferApp& app = program.app;
    ASSERT_TRUE(WaitFor([&] { return app.IdlePasses() > 5; })) << "no idle pass ran";

    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == &dialog; }, 2000));
    QApplication::processEvents();
    const uint64_t before = app.IdlePasses();
    // Timers fire meanwhile: another one, every 10 ms, comes round 15 times
    // while the passes' own timer would have run many.
    int ticks = 0;
    QTimer witness;
    QObject::connect(&witness, &QTimer::timeout, [&] { ++ticks; });
    witness.start(10);
    ASSERT_TRUE(WaitFor([&] { return ticks >= 15; })) << "no timer ran under the modal dialog";
    witness.stop();
    EXPECT_EQ(app.IdlePasses(), before) << "idle passes ran under a modal dialog";
    dialog.close();
    EXPECT_TRUE(WaitFor([&] { return app.IdlePasses() > before + 5; })) << "idle passes did not come back";
}

// While the card is gone the running program's passes slow to one every
// 50 ms, and run at their full pace again once the card is back.
TEST(Startup, IdlePassesSlowWhileTheCardIsGone)
{
    ACardOptions options = ThreadedMaster();
    options.dataDir = TempFolder() + "/tapes-of-a-card-that-pauses";
    ARunningProgram program(options);
    ASSERT_NO_FATAL_FAILURE(program.Start());
    ATestCard& card = program.card;
    ATransferEngine& engine = program.engine;
    ATransferApp& app = program.app;

    EXPECT_EQ(app.IdlePeriodMicros(), 1600) << "a pass every 1.6 ms while the card is there";
    ASSERT_TRUE(card.Stop());
    ASSERT_TRUE(WaitFor([&] { return engine.CardGone(); })) << "the program did not notice the card had gone";
    QApplication::processEvents();
    EXPECT_EQ(app.IdlePeriodMicros(), 50000) << "the pass timer did not slow down";
    const uint64_t before = app.IdlePasses();
    QElapsedTimer elapsed;
    elapsed.start();
    // A second of the running program: the window the pace is counted over
    // (the bound comes from the time measured, no event marks it).
    QTest::qWait(1000);
    // A bound that load can only keep: at most one pass per 50 ms, and a few
    // for the timer's first period.
    EXPECT_LE(app.IdlePasses() - before, uint64_t(elapsed.elapsed() / 50 + 3)) << "the passes did not slow down";

    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    ASSERT_TRUE(WaitFor([&] { return !engine.CardGone(); }, 30000)) << "the program did not take the card back";
    // At full pace again, and the passes run on it (the limit is a
    // did-not-hang one: 100 passes take 0.16 s at 1.6 ms).
    ASSERT_TRUE(WaitFor([&] { return app.IdlePeriodMicros() == 1600; }, 30000)) << "the pass timer did not speed up";
    const uint64_t back = app.IdlePasses();
    EXPECT_TRUE(WaitFor([&] { return app.IdlePasses() > back + 100; }, 30000)) << "the passes did not run";
}

TEST(Startup, SpaceStartsAndStopsTheMachinesOfTheRunningProgram)
{
    ACardOptions options = ThreadedMaster();
    options.speed = 4.0;
    ARunningProgram program(options);
    ASSERT_NO_FATAL_FAILURE(program.Start());
    ATransferEngine& engine = program.engine;
    ATransferApp& app = program.app;

    auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app.Frame();
        QKeyEvent down(QEvent::KeyPress, key, modifiers, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QApplication::sendEvent(target, &up);
    };
    press(Qt::Key_Space);
    EXPECT_TRUE(WaitFor([&] {
        return int16_t(ZEVAGetTransportMode()) == kModePlay && engine.CurrentMode() == kModePlay;
    })) << "Space did not start Play";
    press(Qt::Key_Space);
    EXPECT_TRUE(WaitFor([&] { return engine.CurrentMode() == kModeStop; })) << "Space did not stop";
    press(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return engine.CurrentMode() == kModeRewind; })) << "Ctrl+Left did not rewind";
    press(Qt::Key_Space);
    EXPECT_TRUE(WaitFor([&] { return engine.CurrentMode() == kModeStop; })) << "Space while rewinding did not stop";
}

// What the user enters is there again in the next run: locate points (names
// and times), the transfer range, Auto Transfer and Rehearse, and the file a
// track recorded into as the proposed name; what the user left alone keeps
// its stored text.
TEST(Startup, TheUsersEntriesComeBackInTheNextRun)
{
    ATestCard card(ThreadedMaster());
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    ClearMessages();
    // A store with defaults, as a first run leaves it.
    {
        ProfileSetRegistryKey("Orvune", "Zeva Connect");
        AUserPreferences defaults;
        for (int t = 0; t < kPreferenceTracks; ++t) defaults.trackFileName[t] = "Track" + std::to_string(t);
        defaults.startTime = defaults.endTime = ATapeTime::NoTime();
        for (int p = 0; p < kPreferenceLocatePoints; ++p) {
            defaults.locatePointName[p] = "Point" + std::to_string(p);
            defaults.locatePointTime[p] = ATapeTime::NoTime();
        }
        ASSERT_TRUE(defaults.Save());
    }
    ASplashClicker splash;
    const std::string take = TempFolder() + "/take one.wav";
    {
        ATransferEngine engine;
        ATransferApp app(engine);
        ASSERT_TRUE(app.InitInstance());
        AMainWindow* form = app.MainForm();
        ASSERT_NE(form, nullptr);
        // As a store with defaults behaves today.
        EXPECT_EQ(form->LocatePoint(2).name, "Locate 3");
        EXPECT_EQ(form->LocatePoint(2).time, ATapeTime());
        EXPECT_FALSE(engine.AutoTransfer());
        EXPECT_EQ(form->ProposedFileName(1), QStringLiteral("Track 2.Wav"));

        form->LocatePoint(2).name = "Verse";
        form->LocatePoint(2).time = ATapeTime(0, 1, 2, 3);
        form->ShowLocatePoints();
        form->AutoTransferBox()->click();
        ASSERT_TRUE(WaitFor([&] { return form->StartField()->isEnabled(); })) << "Auto Transfer did not go on";
        form->ShowTransferRange(ATapeTime(0, 0, 10, 0), ATapeTime(0, 0, 20, 50));
        form->RehearseBox()->click();
        auto recording = CreateSoundFile(kSoundFileWav);
        recording->SetPath(take);
        recording->SetBits(16);
        ASSERT_EQ(form->SetTrack(1, recording.release(), kTrackFromTape), 0);
        ASSERT_EQ(form->ChangeTrackMode(1, kTrackOff), 1);

        QPointer<AFrameWindow> watched(app.Frame());
        app.Frame()->ExitAction()->trigger();
        ASSERT_TRUE(WaitFor([&] { return watched.isNull(); })) << "Exit did not close the frame";
        app.ExitInstance();
    }
    EXPECT_EQ(StoredPreference("Locate Point Name2"), "Verse");
    EXPECT_EQ(StoredPreference("Locate Point Time2"), "00:01:02.03");
    EXPECT_EQ(StoredPreference("Start Time"), "00:00:10.00");
    EXPECT_EQ(StoredPreference("End Time"), "00:00:20.50");
    EXPECT_EQ(GetProfileInt(kPreferencesSection, "Auto Transfer", -1), 1);
    EXPECT_EQ(GetProfileInt(kPreferencesSection, "Rehearse", -1), 1);
    EXPECT_EQ(StoredPreference("Track Filename1"), take);
    EXPECT_EQ(GetProfileInt(kPreferencesSection, "Track Status1", -1), kTrackFromTape);
    // Untouched entries keep their defaults.
    EXPECT_EQ(StoredPreference("Locate Point Name9"), "Point9");
    EXPECT_EQ(StoredPreference("Locate Point Time9"), "--:--:--.--");
    EXPECT_EQ(StoredPreference("Track Filename0"), "Track0");

    {
        ATransferEngine engine;
        ATransferApp app(engine);
        ASSERT_TRUE(app.InitInstance());
        AMainWindow* form = app.MainForm();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->LocatePoint(2).name, "Verse");
        EXPECT_EQ(form->LocatePoint(2).time, ATapeTime(0, 1, 2, 3));
        EXPECT_EQ(form->LocateList()->itemText(2), QStringLiteral("Verse"));
        EXPECT_EQ(form->LocatePoint(9).name, "Locate 10");
        EXPECT_TRUE(engine.AutoTransfer());
        EXPECT_TRUE(engine.Rehearse());
        EXPECT_EQ(engine.TransferStart(), ATapeTime(0, 0, 10, 0));
        EXPECT_EQ(engine.TransferEnd(), ATapeTime(0, 0, 20, 50));
        EXPECT_EQ(form->StartField()->value, ATapeTime(0, 0, 10, 0));
        EXPECT_EQ(form->EndField()->value, ATapeTime(0, 0, 20, 50));
        EXPECT_EQ(form->ProposedFileName(1), QString::fromStdString(take));
        // A run that changes nothing writes back what it read.
        app.ExitInstance();
    }
    EXPECT_EQ(StoredPreference("Locate Point Name2"), "Verse");
    EXPECT_EQ(StoredPreference("Start Time"), "00:00:10.00");
    EXPECT_EQ(StoredPreference("Locate Point Name9"), "Point9");
    card.Stop();
    ClearMessages();
}

// The tracks' names and the reel's details come back in the next run, as the
// user typed them; entries the user never gave are not written at all, so a
// store keeps its 52 values and nothing more.
TEST(Startup, TrackNamesAndReelDetailsComeBackInTheNextRun)
{
    ATestCard card(ThreadedMaster());
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    ClearMessages();
    ASplashClicker splash;
    {
        ATransferEngine engine;
        ATransferApp app(engine);
        ASSERT_TRUE(app.InitInstance());
        AMainWindow* form = app.MainForm();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->TrackNameBox(4)->text(), QString());
        AFrameWindow* frame = app.Frame();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
        form->TrackNameBox(4)->setFocus(Qt::TabFocusReason);
        zevatest::WindowText(frame->windowHandle(), QStringLiteral("Lead Vox"));
        zevatest::WindowKey(frame->windowHandle(), Qt::Key_Tab);
        EXPECT_EQ(form->TrackName(4), "Lead Vox");
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<AReelDetailsDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            dialog->Box(AReelDetailsDialog::kReelId)->setText(QStringLiteral("R042"));
            dialog->Box(AReelDetailsDialog::kOperatorId)->setText(QStringLiteral("Jane Doe"));
            dialog->accept();
        });
        frame->ReelDetailsAction()->trigger();
        EXPECT_EQ(form->ReelDetails().reel, "R042");
        QPointer<AFrameWindow> watched(frame);
        frame->ExitAction()->trigger();
        ASSERT_TRUE(WaitFor([&] { return watched.isNull(); })) << "Exit did not close the frame";
        app.ExitInstance();
    }
    EXPECT_EQ(StoredPreference("Track Name4"), "Lead Vox");
    EXPECT_EQ(StoredPreference("Reel ID"), "R042");
    EXPECT_EQ(StoredPreference("Operator"), "Jane Doe");
    for (const char* untouched : { "Track Name0", "Track Name7", "Reel Title", "Reel Note" })
        EXPECT_EQ(StoredPreference(untouched), "(missing)") << untouched;
    {
        ATransferEngine engine;
        ATransferApp app(engine);
        ASSERT_TRUE(app.InitInstance());
        AMainWindow* form = app.MainForm();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->TrackNameBox(4)->text(), QStringLiteral("Lead Vox"));
        EXPECT_EQ(form->TrackName(4), "Lead Vox");
        EXPECT_EQ(form->ReelDetails().reel, "R042");
        EXPECT_EQ(form->ReelDetails().operatorName, "Jane Doe");
        EXPECT_EQ(form->ProposedFileName(4), QStringLiteral("R042_05_Lead Vox.wav"));
        app.ExitInstance();
    }
    // The next tests start with nothing given.
    for (const char* entry : { "Track Name4", "Reel ID", "Operator" })
        WriteProfileString(kPreferencesSection, entry, nullptr);
    card.Stop();
    ClearMessages();
}

}  // namespace
