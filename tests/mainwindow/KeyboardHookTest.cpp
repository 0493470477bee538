// The transport keys: first press only, nothing while a dialog is open,
// swallowed when they act.

#include "tests/mainwindow/MainWindowTest.h"

#include "connect/shell/DialogOpen.h"
#include "connect/app/KeyboardHook.h"
#include "connect/ui/KeyRepeat.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace mwtest;

namespace {

TEST(KeyboardHook, KeyMap)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        bool dialogOpen;
        int16_t current;  // the engine's mode before the key
        bool acts;
        int16_t requested;  // the engine's requested mode after it
    } const cases[] = {
        { "Ctrl+Left rewinds", Qt::Key_Left, Qt::ControlModifier, false, false, kModeStop, true, kModeRewind },
        { "Ctrl+Right winds forward", Qt::Key_Right, Qt::ControlModifier, false, false, kModeStop, true,
            kModeFastForward },
        { "Ctrl+R transfers", Qt::Key_R, Qt::ControlModifier, false, false, kModeStop, true, kModeTransfer },
        { "Space while stopped plays", Qt::Key_Space, Qt::NoModifier, false, false, kModeStop, true, kModePlay },
        { "Ctrl+Space while stopped plays", Qt::Key_Space, Qt::ControlModifier, false, false, kModeStop, true,
            kModePlay },
        { "Space while rewinding stops", Qt::Key_Space, Qt::NoModifier, false, false, kModeRewind, true, kModeStop },
        { "Space while playing stops", Qt::Key_Space, Qt::NoModifier, false, false, kModePlay, true, kModeStop },
        { "Space before any report stops", Qt::Key_Space, Qt::NoModifier, false, false, kModeNone, true, kModeStop },
        { "held Space does nothing", Qt::Key_Space, Qt::NoModifier, true, false, kModeStop, false, kModeNone },
        { "Space in a dialog does nothing", Qt::Key_Space, Qt::NoModifier, false, true, kModeStop, false, kModeNone },
        { "Ctrl+R in a dialog does nothing", Qt::Key_R, Qt::ControlModifier, false, true, kModeStop, false, kModeNone },
        { "plain Left passes", Qt::Key_Left, Qt::NoModifier, false, false, kModeStop, false, kModeNone },
        { "plain R passes", Qt::Key_R, Qt::NoModifier, false, false, kModeStop, false, kModeNone },
        { "Ctrl+Up passes", Qt::Key_Up, Qt::ControlModifier, false, false, kModeStop, false, kModeNone },
        { "Shift+Ctrl+Left rewinds", Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier, false, false, kModeStop,
            true, kModeRewind },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ATransferEngine engine;
        engine.OnTransportReported(c.current);
        // The report sets the requested mode too; what the key asks shows
        // as a change from it.
        const int16_t before = engine.RequestedMode();
        AKeyboardHook hook(engine);
        gDialogOpen = c.dialogOpen;
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
        EXPECT_EQ(hook.HandleKey(press), c.acts);
        gDialogOpen = false;
        EXPECT_EQ(engine.RequestedMode(), c.acts ? c.requested : before);
        // Releases never act.
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers);
        EXPECT_FALSE(hook.HandleKey(release));
    }
}

TEST(KeyboardHook, SeesKeysBeforeTheWidgetsAndSwallowsOnlyWhatActs)
{
    ATransferEngine engine;
    engine.OnTransportReported(kModeStop);
    QLineEdit edit;
    edit.show();
    edit.setFocus();
    AKeyboardHook hook(engine);
    hook.Install();
    EXPECT_TRUE(hook.Installed());

    // A first press of Space goes to the transport, not into the text.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(&edit, &space);
    EXPECT_EQ(edit.text(), QString());
    EXPECT_EQ(engine.RequestedMode(), kModePlay);

    // Auto-repeat and other keys reach the widget.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(&edit, &repeat);
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&edit, &a);
    EXPECT_EQ(edit.text(), QStringLiteral(" a"));

    // While a dialog of the program is open, Space types.
    {
        ADialogOpenScope open;
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(&edit, &typed);
    }
    EXPECT_EQ(edit.text(), QStringLiteral(" a "));
    EXPECT_EQ(engine.RequestedMode(), kModePlay);

    // Removed, the keys are the widget's again.
    hook.Remove();
    QKeyEvent after(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(&edit, &after);
    EXPECT_EQ(edit.text(), QStringLiteral(" a  "));
}

// A box that takes the user's own text (a track's name) keeps Space and
// the word moves while it has the focus; Ctrl+R still transfers, and an
// unmarked box is the transport's as ever.
TEST(KeyboardHook, ABoxForTypedTextKeepsItsTypingKeys)
{
    struct Case {
        const char* name;
        bool marked;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool transportActs;
    } const cases[] = {
        { "Space in a name", true, Qt::Key_Space, Qt::NoModifier, false },
        { "Ctrl+Left in a name", true, Qt::Key_Left, Qt::ControlModifier, false },
        { "Ctrl+Right in a name", true, Qt::Key_Right, Qt::ControlModifier, false },
        { "Ctrl+R in a name", true, Qt::Key_R, Qt::ControlModifier, true },
        { "Space in another box", false, Qt::Key_Space, Qt::NoModifier, true },
        { "Ctrl+Left in another box", false, Qt::Key_Left, Qt::ControlModifier, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ATransferEngine engine;
        engine.OnTransportReported(kModeStop);
        QLineEdit edit;
        edit.setProperty(kTypedTextProperty, c.marked);
        edit.setText(QStringLiteral("Bass DI"));
        edit.show();
        edit.setFocus();
        edit.setCursorPosition(2);
        AKeyboardHook hook(engine);
        hook.Install();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QApplication::sendEvent(&edit, &press);
        EXPECT_EQ(engine.RequestedMode() != kModeStop, c.transportActs);
        if (!c.transportActs) {
            // The box had the key: a blank typed or the cursor moved by a word.
            EXPECT_TRUE(edit.text() != QStringLiteral("Bass DI") || edit.cursorPosition() != 2);
        }
    }
}

}  // namespace
