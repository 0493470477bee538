// The window as a person's hands meet it: mouse presses held across idle
// passes on the real transport buttons, a held Space key travelling the whole
// route a key takes (window system, key filter, focused control, frame).

#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/app/KeyboardHook.h"
#include "connect/ui/FrameWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace mwtest;
using zevatest::ACardOptions;

namespace {

ACardOptions ThreadedMaster()
{
    ACardOptions o;
    o.threaded = true;
    o.speed = 4.0;
    return o;
}

class Hands : public ACardFormTest {
protected:
    // Machine-control messages the card has received so far.
    size_t CardMessages() const
    {
        std::string out;
        card->Run({ "messages" }, &out);
        size_t lines = 0;
        for (size_t at = out.find('#'); at != std::string::npos; at = out.find("\n#", at + 1)) ++lines;
        return lines;
    }
    // Idle passes as the running program makes them: the form's update with
    // the window's events handled in between, a millisecond apart as the
    // program's pace has them (the pause models that pace, not a condition).
    void IdlePasses(int n)
    {
        for (int i = 0; i < n; ++i) {
            form->PeriodicUpdate();
            frame->UpdateStatusText();
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            QTest::qWait(1);
        }
    }
    // A click as a person's hand makes it: pressed, held over a few idle
    // passes, released, and the passes that follow.
    void Click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        IdlePasses(5);
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        IdlePasses(3);
    }
    // Idle passes until condition holds (a limit with a wide margin, so a
    // loaded machine never fails it).
    bool PassUntil(const std::function<bool()>& condition, int seconds = 30)
    {
        const QDeadlineTimer deadline(seconds * 1000);
        while (!deadline.hasExpired()) {
            IdlePasses(1);
            if (condition()) return true;
        }
        return condition();
    }
    void WaitForCardMode(int16_t mode)
    {
        ASSERT_TRUE(UpdateUntil(
            *form, [&] { return int16_t(ZEVAGetTransportMode()) == mode && engine.CurrentMode() == mode; }, 15000))
            << "the card did not reach mode " << mode << " (card " << ZEVAGetTransportMode() << ", engine "
            << engine.CurrentMode() << ", requested " << engine.RequestedMode() << ")";
        IdlePasses(3);
    }
};

TEST_F(Hands, ATransportButtonHeldAcrossIdlePassesActsOnceOnRelease)
{
    Start(ThreadedMaster());
    WaitForCardMode(kModeStop);
    struct Case {
        const char* name;
        int16_t button;   // the transport button, by its mode
        int passesHeld;   // idle passes between press and release
        int16_t reached;  // the mode the card then reports
    } const cases[] = {
        { "Play, a normal click", kModePlay, 5, kModePlay },
        { "Stop, a normal click", kModeStop, 5, kModeStop },
        { "Rewind, a long press", kModeRewind, 200, kModeRewind },
        { "Stop while rewinding", kModeStop, 20, kModeStop },
        { "Forward, a normal click", kModeFastForward, 5, kModeFastForward },
        { "Stop while winding forward", kModeStop, 5, kModeStop },
        { "Transfer, a normal click", kModeTransfer, 10, kModeTransfer },
        { "Stop while transferring", kModeStop, 5, kModeStop },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton* button = form->TransportButton(c.button);
        ASSERT_NE(button, nullptr);
        const size_t before = CardMessages();
        const int16_t requestedBefore = engine.RequestedMode();
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        IdlePasses(c.passesHeld);
        EXPECT_TRUE(button->isDown()) << "the idle pass took the press away from the held button";
        EXPECT_EQ(engine.RequestedMode(), requestedBefore) << "the button acted before it was released";
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        WaitForCardMode(c.reached);
        EXPECT_GT(CardMessages(), before) << "nothing reached the machines";
        // Exactly the current mode's button looks held down again.
        for (int16_t m = kModeStop; m <= kModeTransfer; ++m)
            EXPECT_EQ(form->TransportButton(m)->isDown(), m == c.reached) << "button of mode " << m;
    }
}

// Delivers a key as the window system does: to the frame's window, from
// where Qt routes it through the application's key filter to the focused
// control and up its parents to the frame.
void WindowKey(QWindow* window, QEvent::Type type, int key, bool autoRepeat)
{
    qt_handleKeyEvent(
        window, type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), autoRepeat);
}

TEST_F(Hands, HeldSpaceTogglesTheTransportOnce)
{
    Start(ThreadedMaster());
    WaitForCardMode(kModeStop);
    AKeyboardHook hook(engine);
    hook.Install();
    frame->activateWindow();
    QWindow* window = frame->windowHandle();
    ASSERT_NE(window, nullptr);
    // The focus where a person's click leaves it: on a row's radio button,
    // which hands auto-repeated Space keys on to its parents.
    form->Radio(0, kTrackOff)->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();

    for (int16_t expected : { kModePlay, kModeStop }) {
        SCOPED_TRACE(expected == kModePlay ? "held Space while stopped" : "held Space while playing");
        WindowKey(window, QEvent::KeyPress, Qt::Key_Space, false);
        EXPECT_EQ(engine.RequestedMode(), expected);
        // About 1.5 s of a held key at 30 repeats a second, idle passes
        // between them.
        for (int i = 0; i < 45; ++i) {
            WindowKey(window, QEvent::KeyPress, Qt::Key_Space, true);
            IdlePasses(2);
            ASSERT_EQ(engine.RequestedMode(), expected) << "repeat " << i << " acted";
        }
        // Without detectable auto-repeat the X server sends each repeat as a
        // release and a press at the same moment, which Qt marks as repeats
        // only when it sees the pair together.
        for (int i = 0; i < 20; ++i) {
            WindowKey(window, QEvent::KeyRelease, Qt::Key_Space, false);
            WindowKey(window, QEvent::KeyPress, Qt::Key_Space, false);
            IdlePasses(2);
            ASSERT_EQ(engine.RequestedMode(), expected) << "unmarked repeat " << i << " acted";
        }
        WindowKey(window, QEvent::KeyRelease, Qt::Key_Space, false);
        WaitForCardMode(expected);
    }
    hook.Remove();
}

// A "To ZEVA" track set Off after a Play: Play sends nothing to tape, so the
// status bar says nothing of what is not on tape, and the track lets its
// file go without the engine keeping hold of it. Then the same after a
// Transfer that starts inside the file: the status bar says what of it is
// not on tape, and still says so once the track is Off.
TEST_F(Hands, AToZevaTrackSetOffAfterPlayOrTransferLetsItsFileGo)
{
    Start(ThreadedMaster());
    WaitForCardMode(kModeStop);
    const std::string thirty = MakeWav("thirty.wav", 1, 30 * 48000, ATapeTime(0, 0, 0, 0));
    const auto noteOfTrack1 = [&] { return frame->StatusText().contains(QStringLiteral("Track 1: ")); };
    const auto parkAt = [&](const char* time) {
        ATapeTime at;
        ASSERT_TRUE(at.Parse(time));
        std::string out;
        ASSERT_EQ(card->Run({ "locate", time }, &out), 0) << out;
        // The window has followed the locate's wind and its end (a mode
        // that changes under a held button takes the press away).
        ASSERT_TRUE(PassUntil([&] {
            return form->LocationDisplay()->value == at && int16_t(ZEVAGetTransportMode()) == kModeStop
                && engine.CurrentMode() == kModeStop;
        })) << "the tape did not stop at "
            << time;
        IdlePasses(3);
    };

    // Auto Transfer on, the 30 s file on track 1, the tape at 00:00:05.00.
    Click(form->AutoTransferBox());
    ASSERT_TRUE(engine.AutoTransfer());
    form->choices.push_back({ thirty });
    Click(form->Radio(0, kTrackToTape));
    ASSERT_NE(form->TrackFile(0), nullptr) << "the file was not taken";
    ASSERT_EQ(engine.wave.TrackMode(0), kTrackToTape);
    parkAt("00:00:05.00");

    // Play, a while of it, Stop.
    Click(form->TransportButton(kModePlay));
    WaitForCardMode(kModePlay);
    ASSERT_TRUE(PassUntil([&] { return ATapeTime(0, 0, 6, 50) < form->LocationDisplay()->value; }))
        << "the tape did not play on";
    EXPECT_GT(engine.wave.PlayMissed(0), 0) << "the streams did not start inside the file";
    EXPECT_FALSE(noteOfTrack1()) << "Play claims something about the tape: " << frame->StatusText().toStdString();
    Click(form->TransportButton(kModeStop));
    WaitForCardMode(kModeStop);
    EXPECT_FALSE(noteOfTrack1()) << frame->StatusText().toStdString();

    // Track 1 Off: the file is let go, by the form and by the engine.
    Click(form->Radio(0, kTrackOff));
    IdlePasses(20);
    EXPECT_EQ(form->TrackFile(0), nullptr);
    EXPECT_EQ(engine.wave.TrackFile(0), nullptr) << "the engine still holds the file the track let go";
    EXPECT_EQ(engine.wave.TrackMode(0), kTrackOff);
    EXPECT_TRUE(engine.TransferNotes().empty());
    EXPECT_FALSE(noteOfTrack1()) << frame->StatusText().toStdString();

    // Auto Transfer off, the file again, a Transfer from 00:00:05.00: what
    // lay before is not on tape, and the status bar says so.
    Click(form->AutoTransferBox());
    ASSERT_FALSE(engine.AutoTransfer());
    form->choices.push_back({ thirty });
    Click(form->Radio(0, kTrackToTape));
    ASSERT_NE(form->TrackFile(0), nullptr);
    parkAt("00:00:05.00");
    Click(form->TransportButton(kModeTransfer));
    WaitForCardMode(kModeTransfer);
    ASSERT_TRUE(PassUntil([&] { return ATapeTime(0, 0, 6, 50) < form->LocationDisplay()->value; }))
        << "the tape did not transfer on";
    const std::vector<ATransferNote> notes = engine.TransferNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].track, 0);
    EXPECT_EQ(notes[0].direction, kTrackToTape);
    EXPECT_EQ(notes[0].from, int32_t(kTapeZeroSample));
    EXPECT_GT(notes[0].frames, 5 * 48000);
    EXPECT_LT(notes[0].frames, 6 * 48000);
    const QString note
        = QStringLiteral("Track 1: %1 samples before %2 not on tape")
              .arg(notes[0].frames)
              .arg(QString::fromStdString(
                  ATapeTime::FromSamplePosition(uint32_t(notes[0].from + notes[0].frames), 48000).Format()));
    EXPECT_TRUE(frame->StatusText().contains(note)) << frame->StatusText().toStdString();
    Click(form->TransportButton(kModeStop));
    WaitForCardMode(kModeStop);
    Click(form->Radio(0, kTrackOff));
    IdlePasses(20);
    EXPECT_EQ(engine.wave.TrackFile(0), nullptr);
    // The note is the last transfer's: it stays until the next is prepared.
    EXPECT_TRUE(frame->StatusText().contains(note)) << frame->StatusText().toStdString();
    SaveScreenshot(frame.get(), QStringLiteral("mainwindow-track-off-after-transfer"));
}

}  // namespace
