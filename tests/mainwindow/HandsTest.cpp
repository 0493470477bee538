// The window as a person's hands meet it: mouse presses held across idle
// passes on the real transport buttons, a held Space key travelling the whole
// route a key takes (window system, key filter, focused control, frame).

#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/app/KeyboardHook.h"
#include "connect/ui/FrameWindow.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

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
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            QTest::qWait(1);
        }
    }
    void WaitForCardMode(int16_t mode)
    {
        ASSERT_TRUE(UpdateUntil(
            *form, [&] { return int16_t(ZEVAGetTransportMode()) == mode && engine.CurrentMode() == mode; }, 15000))
            << "the card did not reach mode " << mode;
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

}  // namespace
