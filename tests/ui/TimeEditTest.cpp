// The time-entry control driven as a user drives it: keys, clicks and the
// spin button on a real line edit in a shown dialog.

#include "connect/ui/ClickEdit.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/WindowClass.h"
#include "tests/ui/QtTestMain.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QListWidget>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The same number goes into the template, into Attach and comes out again as the argument of
// EditChanged, so the three have to agree. The drawing test gives its second control kTimeId + 1.
constexpr int kTimeId = 1457;
// OK comes first, so it has the focus when the dialog opens.
const AControlTemplate kHostControls[] = {
    { IDOK, "BUTTON", kStyleDefPushButton | kStyleTabStop, 130, 6, 50, 14, "OK" },
    { kTimeId, kClickClassName, kStyleTabStop, 8, 8, 100, 10, "" },
};
// The closing 2 is the number of entries in kHostControls and has to be changed together with the
// array.
const ADialogTemplate kHostTemplate = { "Time entry", 190, 40, "MS Sans Serif", 8, kHostControls, 2 };

// A text that does not parse is recorded as a failure of the running test, but the function still
// returns t, so the caller carries on with whatever Parse left in it.
ATapeTime T(const char* text)
{
    ATapeTime t;
    EXPECT_TRUE(t.Parse(text)) << text;
    return t;
}

// Gives each test a shown, active dialog with an OK button and the time control, the focus still
// on OK. Tests that need the control focused must give it the focus themselves, which is why most
// scripts begin with F.
class TimeEditTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use edit and host
    // without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(BuildFromTemplate(&host, kHostTemplate));
        ConnectOkCancel(&host);
        edit = new ATimeEdit;
        ASSERT_EQ(edit->Attach(kTimeId, &host), 1);
        host.show();
        host.activateWindow();
        // Qt delivers the focus only within the active window. Without this wait the later
        // setFocus calls could leave the control unfocused and its spin button hidden.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host)) << "the host dialog did not become active";
    }

    // x of the middle of character i, from the line edit's own layout: the
    // nearest cursor boundary turns from i to i + 1 there.
    int CharacterCentre(int i)
    {
        const int y = edit->height() / 2;
        // Scans from the left and stops at the first x whose nearest cursor boundary is i + 1. For
        // i = 0 that is where the answer turns from 0 to 1, halfway across the first digit.
        for (int x = 0; x < edit->width(); ++x) {
            if (edit->cursorPositionAt(QPoint(x, y)) == i + 1) return x;
        }
        // ADD_FAILURE is used because the fatal macros need a function returning void. The caller
        // goes on with x = 0, so a click still lands at the left edge after the failure is noted.
        ADD_FAILURE() << "no character " << i;
        return 0;
    }

    // Plays a script of tokens parted by blanks, one action each, in order; an empty script does
    // nothing. Tokens are case-sensitive: D is the Down key, d0 a double click on character 0.
    // Whole-word tokens have to be tested before the branches that look only at the first letter.
    // A failed ASSERT or FAIL leaves only this function, so the caller's checks still run
    // afterwards.
    void Run(const std::string& script)
    {
        std::istringstream in(script);
        std::string token;
        const QPoint middleY(0, edit->height() / 2);
        while (in >> token) {
            const char c = token[0];
            if (token == "F") {
                edit->setFocus(Qt::TabFocusReason);
                // Lets the effects of the focus change happen before the next token, which may
                // depend on the highlight or on the spin button being visible.
                QApplication::processEvents();
            } else if (token == "away") {
                // Moves the focus to OK, the only other control in the dialog, so that the time
                // control sees a real loss of focus.
                GetDlgItem(edit->parentWidget(), IDOK)->setFocus(Qt::TabFocusReason);
                QApplication::processEvents();
            } else if (c >= '0' && c <= '9') {
                // Qt numbers its digit keys in sequence, so '7' becomes Key_0 + 7, which is Key_7.
                QTest::keyClick(edit, static_cast<Qt::Key>(Qt::Key_0 + (c - '0')));
            } else if (c == 'k') {
                // Expects a digit straight after the k: k3 sends Key_3 marked as coming from the
                // numeric pad.
                QTest::keyClick(edit, static_cast<Qt::Key>(Qt::Key_0 + (token[1] - '0')), Qt::KeypadModifier);
            } else if (token == "T") {
                QTest::keyClick(edit, Qt::Key_Tab);
            } else if (token == "S") {
                // Qt reports Shift+Tab as a key of its own, Key_Backtab, so sending Key_Tab with
                // Shift would not be what a user's keyboard produces.
                QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
            } else if (token == "L") {
                QTest::keyClick(edit, Qt::Key_Left);
            } else if (token == "R") {
                QTest::keyClick(edit, Qt::Key_Right);
            } else if (token == "U") {
                QTest::keyClick(edit, Qt::Key_Up);
            } else if (token == "D") {
                QTest::keyClick(edit, Qt::Key_Down);
            } else if (token == "a") {
                // Everything a plain line edit would accept as editing: characters, both deleting
                // keys and a paste. The case that uses it expects the time, the field and the beep
                // count to stay as they were.
                QTest::keyClicks(edit, QStringLiteral("a-:"));
                QTest::keyClick(edit, Qt::Key_Backspace);
                QTest::keyClick(edit, Qt::Key_Delete);
                QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            } else if (token == "cR") {
                // Two pixels inside the right edge lies beyond the text, because the host's
                // control is left-aligned and wider than its time. This branch must come before
                // the general c branch, where std::stoi would throw on "R".
                QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 2, edit->height() / 2));
            } else if (c == 'c') {
                // The number counts characters of the shown text from 0, separators included: in
                // 00:00:00.00 the colons are 2 and 5 and the point is 8. So c5 hits the second
                // colon, which counts as minutes.
                QTest::mouseClick(
                    edit, Qt::LeftButton, {}, QPoint(CharacterCentre(std::stoi(token.substr(1))), middleY.y()));
            } else if (c == 'd') {
                QTest::mouseDClick(
                    edit, Qt::LeftButton, {}, QPoint(CharacterCentre(std::stoi(token.substr(1))), middleY.y()));
            } else if (c == 'r') {
                QTest::mouseClick(
                    edit, Qt::RightButton, {}, QPoint(CharacterCentre(std::stoi(token.substr(1))), middleY.y()));
            } else if (token == "M") {
                // Moves from the hours to the hundredths with no button held; the current field
                // must not follow the mouse.
                QTest::mouseMove(edit, QPoint(CharacterCentre(1), middleY.y()));
                QTest::mouseMove(edit, QPoint(CharacterCentre(9), middleY.y()));
            } else if (token == "X") {
                // sendEvent handles the event before it returns, so an event on the stack is
                // enough.
                QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
                QApplication::sendEvent(edit, &menu);
            } else if (token == "P+" || token == "P-") {
                // The spin button shows only while the control has the focus, so P+ and P- need an
                // F or a click earlier in the script.
                ASSERT_TRUE(edit->SpinButton()->isVisible()) << "spin button hidden at " << token;
                // The button is 40 pixels high: y = 5 falls in the upper half, which steps up, and
                // y = 35 in the lower half, which steps down.
                QTest::mouseClick(edit->SpinButton(), Qt::LeftButton, {}, QPoint(10, token == "P+" ? 5 : 35));
            } else {
                FAIL() << "unknown token " << token;
            }
        }
    }

    QDialog host;
    // Belongs to its dialog, which deletes it as a Qt child, so the fixture has no teardown.
    // Whoever deletes that dialog earlier must also clear this pointer.
    ATimeEdit* edit = nullptr;
};

// One row of the table: how the control is set up, the script to play and the state expected once
// the script has ended. Nothing is checked between the tokens.
struct ACase {
    const char* name;
    const char* initial;  // nullptr: the control as attached (00:00:00.00)
    bool displayOnly;
    const char* script;
    const char* text;    // shown text
    // 0 is hours, 1 minutes, 2 seconds, 3 hundredths, and -1 means that no field is chosen.
    int field;           // current field
    // Each field is two digits followed by one separator, so a highlighted field starts at three
    // times its number: seconds, field 2, at 6. It is -1 as well when a field is current but the
    // control is unfocused or display only.
    int selectionStart;  // -1: nothing highlighted
    // Beeps caused by this row's script alone.
    int beeps;
};

// Focus by F lands on the hundredths and Tab wraps to the hours, so "F T" means "start at the
// hours". In "F T 3 c5 3 4" the lone 3 is dropped by the click on the second colon, 34 goes into
// the minutes, and the field moves on to the seconds, highlighted from 6. In "F L U U U D" from
// 01:02:03.04, Left picks the seconds, which go 3, 4, 5, 6 and back to 5.
const ACase kCases[] = {
    { "new control", nullptr, false, "", "00:00:00.00", 3, -1, 0 },
    { "focus highlights hundredths", nullptr, false, "F", "00:00:00.00", 3, 9, 0 },
    { "two digits set hours and move on", nullptr, false, "F T 1 2", "12:00:00.00", 1, 3, 0 },
    { "hours 25 beeps, unchanged", nullptr, false, "F T 2 5", "00:00:00.00", 0, 0, 1 },
    { "hundredths 99 then hours", nullptr, false, "F 9 9", "00:00:00.99", 0, 0, 0 },
    { "one digit then Right is dropped", nullptr, false, "F T 3 R 3 4", "00:34:00.00", 2, 6, 0 },
    { "one digit then a click is dropped", nullptr, false, "F T 3 c5 3 4", "00:34:00.00", 2, 6, 0 },
    { "numeric pad digits", nullptr, false, "F T k1 k2 k3 k4", "12:34:00.00", 2, 6, 0 },
    { "single digit shows nothing", nullptr, false, "F T 7", "00:00:00.00", 0, 0, 0 },
    { "Up stops at 23", "23:00:00.00", false, "F T U", "23:00:00.00", 0, 0, 0 },
    { "Down stops at 00", nullptr, false, "F T D", "00:00:00.00", 0, 0, 0 },
    { "seconds 59 do not carry", "00:00:59.00", false, "F T T T U", "00:00:59.00", 2, 6, 0 },
    { "Up and Down step", "01:02:03.04", false, "F L U U U D", "01:02:05.04", 2, 6, 0 },
    { "Tab on hundredths goes to hours", nullptr, false, "F T", "00:00:00.00", 0, 0, 0 },
    { "Shift+Tab on hours goes to hundredths", nullptr, false, "F T S", "00:00:00.00", 3, 9, 0 },
    { "Right wraps, Left wraps", nullptr, false, "F R L L", "00:00:00.00", 2, 6, 0 },
    { "no time shows 24, Up stays", "--:--:--.--", false, "F T U", "24:00:00.00", 0, 0, 0 },
    { "no time, Down gives 23", "--:--:--.--", false, "F T D", "23:00:00.00", 0, 0, 0 },
    { "click on a colon", nullptr, false, "F c2", "00:00:00.00", 0, 0, 0 },
    { "click on the point", nullptr, false, "F c8", "00:00:00.00", 2, 6, 0 },
    { "click unfocused picks the field and focuses", nullptr, false, "c4", "00:00:00.00", 1, 3, 0 },
    { "click on the current field steps nothing", "01:02:03.04", false, "F c0 c1 d0", "01:02:03.04", 0, 0, 0 },
    { "click right of the text: no field", nullptr, false, "F cR", "00:00:00.00", -1, -1, 0 },
    { "no field: digits and Up ignored", "01:02:03.04", false, "F cR 1 2 U D", "01:02:03.04", -1, -1, 0 },
    { "no field: Tab gives the first", nullptr, false, "F cR T", "00:00:00.00", 0, 0, 0 },
    { "no field: Left gives the last", nullptr, false, "F cR L", "00:00:00.00", 3, 9, 0 },
    { "typing, paste, mouse moves, right button, menu swallowed", "01:02:03.04", false, "F a M r5 X", "01:02:03.04", 3,
        9, 0 },
    { "spin up, up, down on hours", nullptr, false, "F T P+ P+ P-", "01:00:00.00", 0, 0, 0 },
    { "spin down stops at 00", nullptr, false, "F P-", "00:00:00.00", 3, 9, 0 },
    { "display only ignores every key", "01:02:03.04", true, "F T 1 2 U D L", "01:02:03.04", 3, -1, 0 },
    { "display only: clicks highlight nothing", "01:02:03.04", true, "c0 c4", "01:02:03.04", 1, -1, 0 },
    { "focus out hides the highlight", nullptr, false, "F T away", "00:00:00.00", 0, -1, 0 },
};

}  // namespace

TEST_F(TimeEditTest, KeyAndClickSequences)
{
    // The same keys and clicks with the time drawn from glyphs: the control
    // behaves as the line edit it still is.
    for (const bool drawn : { false, true })
        for (const ACase& c : kCases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(drawn ? "time drawn from glyphs" : "line edit text");
            // A fresh control for every case.
            host.hide();
            // The first round removes the control that SetUp attached to host; in later rounds the
            // pointer is null and the delete does nothing.
            delete edit;
            edit = nullptr;
            // Allocated so that it can be destroyed at the end of the round, control and spin
            // button with it, and no field, half-typed digit or focus is carried into the next
            // row.
            QDialog* fresh = new QDialog;
            ASSERT_TRUE(BuildFromTemplate(fresh, kHostTemplate));
            edit = new ATimeEdit;
            ASSERT_EQ(edit->Attach(kTimeId, fresh), 1);
            edit->SetDrawnTime(drawn);
            fresh->show();
            fresh->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(fresh));
            if (c.initial) {
                edit->value = T(c.initial);
                // Assigning value alone does not bring the shown text along; Refresh does. Rows
                // without an initial time skip both and so test the state left by Attach.
                edit->Refresh(0);
            }
            // Set before the script starts, so that even the first focus or click meets a
            // display-only control.
            edit->displayOnly = c.displayOnly ? 1 : 0;
            // BeepCount runs on through the whole program, so only the difference across the
            // script is compared.
            const int beepsBefore = BeepCount();
            ATapeTime expected;
            // Guards the table itself: the expected text has to be a readable time. Texts starting
            // with 24 are let through, because that is how the focused control shows "no time",
            // and they are checked with IsNoTime below instead.
            ASSERT_TRUE(expected.Parse(QString::fromLatin1(c.text).remove(QLatin1Char(' ')).toLatin1().constData())
                || QString::fromLatin1(c.text).startsWith(QLatin1String("24")));

            // Run against the fresh dialog: the helpers use edit.
            Run(c.script);

            EXPECT_EQ(edit->text().toStdString(), c.text);
            // Both ways of reading the text must agree with the table, also when the time is drawn
            // from glyphs.
            EXPECT_EQ(edit->GetText().toStdString(), c.text);
            EXPECT_EQ(edit->CurrentField(), c.field);
            if (c.selectionStart < 0) {
                EXPECT_FALSE(edit->hasSelectedText()) << "highlighted: " << edit->selectedText().toStdString();
            } else {
                EXPECT_EQ(edit->selectionStart(), c.selectionStart);
                // Only the two digits are highlighted, never the separator beside them.
                EXPECT_EQ(edit->selectedText().size(), 2);
            }
            EXPECT_EQ(BeepCount() - beepsBefore, c.beeps);
            // The value is checked apart from the text, since a control could show the right time
            // and hold another. For the 24 row the value must still be "no time" and not a real
            // hour.
            if (!QString::fromLatin1(c.text).startsWith(QLatin1String("24"))) {
                EXPECT_EQ(edit->value, expected) << edit->value.Format();
            } else {
                EXPECT_TRUE(edit->value.IsNoTime());
            }
            if (c.displayOnly) {
                // Holds even though the script gave the control the focus, which otherwise brings
                // the button up.
                EXPECT_FALSE(edit->SpinButton()->isVisible()) << "display-only control showed its spin button";
            }
            delete fresh;
            // The control went with its dialog; without this the next round's delete edit would
            // free it a second time.
            edit = nullptr;
        }
}

TEST_F(TimeEditTest, EveryRefreshTellsTheParentEvenWithTheSameText)
{
    // Created after SetUp, so signals sent while the control was attached and shown are not
    // counted.
    QSignalSpy changed(edit, &AClickEdit::EditChanged);
    edit->Refresh(0);
    edit->Refresh(0);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toInt(), kTimeId);
    // Stepping past a limit changes nothing and still tells the parent.
    edit->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // Drops whatever the focus change itself may have signalled, leaving the count to the key
    // press alone.
    changed.clear();
    // The focus is on the hundredths of 00:00:00.00, so Down is already at its lower limit.
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TimeEditTest, SpinButtonSitsRightOfTheControlAndFollowsTheFocus)
{
    ASpinButton* spin = edit->SpinButton();
    ASSERT_NE(spin, nullptr);
    // The button is a sibling of the control and not its child: Qt clips children to their parent,
    // and this one sits outside the control's rectangle. Both positions below are therefore in the
    // dialog's coordinates.
    EXPECT_EQ(spin->parentWidget(), &host);
    EXPECT_EQ(GetDlgCtrlID(spin), 1);
    EXPECT_EQ(spin->width(), 20);
    EXPECT_EQ(spin->height(), 40);
    // QRect::right() is the last column inside the rectangle, so one more puts the button directly
    // against the control with no gap.
    EXPECT_EQ(spin->x(), edit->geometry().right() + 1);
    // Compares the vertical centres; one pixel of tolerance covers the rounding when the two
    // heights do not halve evenly.
    EXPECT_NEAR(spin->y() + spin->height() / 2.0, edit->y() + edit->height() / 2.0, 1.0);
    EXPECT_FALSE(spin->isVisible());
    edit->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(spin->isVisible());
    // A press on the spin button keeps the focus in the control.
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_TRUE(edit->hasFocus());
    // The click in the upper half stepped the hundredths, the field that focus had chosen, from 0
    // to 1.
    EXPECT_EQ(edit->value, ATapeTime(0, 0, 0, 1));
    SaveScreenshot(&host, QStringLiteral("time-edit-focused"));
    QWidget* ok = GetDlgItem(&host, IDOK);
    // In the Windows API IDOK is 1, the id the spin button carries too. The cast makes sure that
    // the lookup found the push button before the focus is sent there.
    ASSERT_TRUE(qobject_cast<QPushButton*>(ok));
    ok->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(ok->hasFocus());
    EXPECT_FALSE(spin->isVisible());
}

TEST_F(TimeEditTest, TabStaysInsideAndEnterReachesTheDefaultButton)
{
    QSignalSpy accepted(&host, &QDialog::accepted);
    edit->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // Starting at the hundredths, five Tabs visit fields 0, 1, 2, 3 and 0 again, so the wrap at
    // the end is crossed twice and the last field is the hours.
    for (int i = 0; i < 5; ++i) QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_TRUE(edit->hasFocus()) << "Tab left the control";
    EXPECT_EQ(edit->CurrentField(), 0);
    QTest::keyClick(edit, Qt::Key_Return);
    // Waits for the dialog's signal instead of testing the count at once, so the press may pass
    // through the event loop first.
    EXPECT_TRUE(WaitFor([&] { return accepted.count() == 1; })) << "Enter did not press the dialog's OK";
}

// The steps depend on each other: registering twice fails, unregistering works once, then fails.
// The test changes the state of the whole program, so it has to end with the class registered
// again.
TEST_F(TimeEditTest, ClickClassIsRegisteredOnceAndItsFailuresAreShown)
{
    // Registered by the test program's start, as by the application's.
    ASSERT_NE(FindWindowClass(kClickClassName), nullptr);
    QString shown;
    // Has to be set up before the call that fails, because the modal message box holds that call
    // until somebody closes it.
    WhenModalOpens(
        [&](QWidget* box) {
            // qt_msgbox_label is the object name Qt gives to the text label inside a QMessageBox.
            shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Zeva Connect"));
            box->close();
        },
        "the registration failure message");
    // On failure the function returns the answer of its message box, here IDOK, in place of a
    // class atom.
    EXPECT_EQ(RegisterClickClass(), IDOK);
    EXPECT_EQ(shown, QStringLiteral("The click control can not be registered."));

    EXPECT_EQ(UnregisterClickClass(), 1);
    // Without the class a template that names it cannot be built.
    QDialog orphan;
    EXPECT_FALSE(BuildFromTemplate(&orphan, kHostTemplate));
    WhenModalOpens(
        [&](QWidget* box) {
            shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            box->close();
        },
        "the unregistration failure message");
    EXPECT_EQ(UnregisterClickClass(), 0);
    EXPECT_EQ(shown, QStringLiteral("The click control can not be unregistered"));
    // Puts the class back for the tests that run after this one. On Windows the atoms of
    // registered names start at 0xC000, so a value from there up cannot be mistaken for the IDOK
    // of a failure.
    EXPECT_GE(RegisterClickClass(), 0xC000);
}

TEST(TimeEditDrawn, LooksOnScreenAsTheLineEditDrawsItThroughEveryChange)
{
    // Two controls alike, one drawing its time from glyphs; after every new
    // time (only the glyphs that changed are drawn again) the two look the
    // same on the screen, pixel for pixel, in every alignment, with and
    // without a frame, disabled, and in the Location display's large bold
    // font.
    const char* const times[] = { "00:00:00.00", "00:00:00.04", "00:00:01.11", "01:11:11.11", "11:11:11.11",
        "23:59:59.99", "10:00:00.00", "--:--:--.--", "00:47:10.70" };
    QFont large(QStringLiteral("Arial"));
    large.setPixelSize(19);
    large.setBold(true);
    // Three alignments, two borders and two fonts make twelve dialogs, each built anew.
    for (uint32_t alignment : { 0u, static_cast<uint32_t>(kStyleCentre), static_cast<uint32_t>(kStyleRight) })
        for (uint32_t border : { 0u, static_cast<uint32_t>(kStyleBorder) })
            for (const bool inLargeFont : { false, true }) {
                SCOPED_TRACE(alignment == 0 ? "left" : alignment == kStyleCentre ? "centred" : "right");
                SCOPED_TRACE(border ? "framed" : "no frame");
                SCOPED_TRACE(inLargeFont ? "large bold font" : "dialog font");
                // The two time controls share style and size and differ only in id and y, so their
                // pictures can be compared directly.
                const AControlTemplate controls[] = {
                    { IDOK, "BUTTON", kStyleDefPushButton | kStyleTabStop, 130, 6, 50, 14, "OK" },
                    { kTimeId, kClickClassName, kStyleTabStop | border | alignment, 8, 8, 110, 16, "" },
                    { kTimeId + 1, kClickClassName, kStyleTabStop | border | alignment, 8, 30, 110, 16, "" },
                };
                const ADialogTemplate pair = { "Drawn time", 190, 52, "MS Sans Serif", 8, controls, 3 };
                QDialog host;
                ASSERT_TRUE(BuildFromTemplate(&host, pair));
                auto* drawn = new ATimeEdit;
                auto* plain = new ATimeEdit;
                ASSERT_EQ(drawn->Attach(kTimeId, &host), 1);
                ASSERT_EQ(plain->Attach(kTimeId + 1, &host), 1);
                if (inLargeFont) {
                    drawn->setFont(large);
                    plain->setFont(large);
                }
                drawn->SetDrawnTime(true);
                host.show();
                host.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
                // Cuts the control out of a grab of the screen, since QWidget::grab would paint
                // the whole widget afresh and hide a glyph left over from the previous time. The
                // cut uses dialog coordinates on the image, which fits while one image pixel is
                // one dialog pixel.
                auto onScreen = [&](QWidget* w) {
                    QApplication::processEvents();
                    return host.screen()->grabWindow(host.winId()).toImage().copy(w->geometry());
                };
                // Null at first, and so unequal to the first picture taken; afterwards it holds
                // the previous time's picture.
                QImage before;
                auto show = [&](const char* text) {
                    SCOPED_TRACE(text);
                    drawn->value = plain->value = T(text);
                    drawn->Refresh(0);
                    plain->Refresh(0);
                    EXPECT_TRUE(drawn->TimeDrawn()) << "the time was laid out as the line edit's text";
                    EXPECT_EQ(drawn->text(), plain->text());
                    const QImage shown = onScreen(drawn);
                    EXPECT_TRUE(shown == onScreen(plain)) << "the drawn time looks other than the line edit's";
                    // Guards against both controls being equally stale. It needs every time to
                    // differ from the one shown just before it.
                    EXPECT_FALSE(shown == before) << "nothing new was drawn";
                    before = shown;
                };
                // The order matters for partial drawing: from 00:00:00.00 to 00:00:00.04 a single
                // glyph changes, from 11:11:11.11 to 23:59:59.99 all eight digits do.
                for (const char* text : times) show(text);
                drawn->setEnabled(false);
                plain->setEnabled(false);
                show("12:34:56.78");
                // With the focus an editor's highlight shows: the line edit draws
                // again, and without it the glyphs take over at the next time.
                drawn->setFocus(Qt::TabFocusReason);
                drawn->setEnabled(true);
                // Qt gives the focus only to an enabled widget, so this request has to follow
                // setEnabled.
                drawn->setFocus(Qt::TabFocusReason);
                QApplication::processEvents();
                EXPECT_FALSE(drawn->TimeDrawn());
                // Focus picks the hundredths, the 78 of 12:34:56.78.
                EXPECT_EQ(drawn->selectedText(), QStringLiteral("78"));
                // The qualified call reads the line edit's own text, which must hold the time now
                // that the line edit does the drawing.
                EXPECT_EQ(drawn->QLineEdit::text(), QStringLiteral("12:34:56.78"));
                GetDlgItem(&host, IDOK)->setFocus(Qt::TabFocusReason);
                // Both controls have to be enabled again before they are compared; show then also
                // checks that the glyphs have taken over.
                plain->setEnabled(true);
                show("00:00:02.50");
            }
}

TEST(TimeEditHitTest, FieldsUnderTheMouseForEveryAlignment)
{
    // The character under the mouse comes from the control's font and where
    // the line edit draws its text; a click on a separator belongs to the
    // field before it, one right of the text to none.
    for (uint32_t alignment : { 0u, static_cast<uint32_t>(kStyleCentre), static_cast<uint32_t>(kStyleRight) }) {
        SCOPED_TRACE(alignment == 0 ? "left" : alignment == kStyleCentre ? "centred" : "right");
        const AControlTemplate controls[] = {
            { kTimeId, kClickClassName, kStyleTabStop | kStyleBorder | alignment, 8, 8, 140, 12, "" },
        };
        const ADialogTemplate wide = { "Hit test", 160, 30, "MS Sans Serif", 8, controls, 1 };
        QDialog host;
        ASSERT_TRUE(BuildFromTemplate(&host, wide));
        auto* edit = new ATimeEdit;
        ASSERT_EQ(edit->Attach(kTimeId, &host), 1);
        host.show();
        // Being exposed is enough here: HitTest is called with coordinates directly, so neither
        // focus nor an active window is needed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const int y = edit->height() / 2;
        // The same search as the fixture's CharacterCentre, but with -1000 for "not found", a
        // value no pixel of the control can have.
        auto centre = [&](int i) {
            for (int x = 0; x < edit->width(); ++x) {
                if (edit->cursorPositionAt(QPoint(x, y)) == i + 1) return x;
            }
            return -1000;
        };
        // "01:02:03.04": fields start at 0, 3, 6, 9; a separator belongs to
        // the field before it.
        const int expected[11] = { 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3 };
        for (int i = 0; i < 11; ++i) {
            const int x = centre(i);
            ASSERT_GT(x, -1000) << "character " << i << " not found";
            EXPECT_EQ(edit->HitTest(x, y), expected[i]) << "character " << i << " at x " << x;
        }
        // Right of the text and outside the control: no field.
        if (alignment != kStyleRight) {
            EXPECT_EQ(edit->HitTest(edit->width() - 1, y), -1);
        }
        EXPECT_EQ(edit->HitTest(edit->width() + 1, y), -1);
        EXPECT_EQ(edit->HitTest(5, -1), -1);
        EXPECT_EQ(edit->HitTest(-1, y), -1);
    }
}

TEST(DialogTemplates, StandardClassesMakeTheirWidgetsWithGroupsAndTabOrder)
{
    const AControlTemplate controls[] = {
        { 10, "BUTTON", kStyleGroupBox, 4, 4, 80, 40, "Group" },
        { 11, "BUTTON", kStyleAutoRadio | kStyleGroup | kStyleTabStop, 8, 14, 60, 10, "A" },
        { 12, "BUTTON", kStyleAutoRadio, 8, 26, 60, 10, "B" },
        { 13, "BUTTON", kStyleAutoRadio | kStyleGroup | kStyleTabStop, 90, 14, 60, 10, "C" },
        { 14, "BUTTON", kStyleAutoCheck | kStyleTabStop, 90, 26, 60, 10, "Link" },
        { 15, "STATIC", kStyleRight, 4, 50, 40, 8, "Label" },
        { 16, "EDIT", kStyleBorder | kStyleTabStop, 50, 48, 60, 12, "text" },
        { 17, "LISTBOX", kStyleBorder | kStyleVScroll | kStyleTabStop, 4, 64, 80, 40, "" },
        { 18, "COMBOBOX", kStyleTabStop, 90, 64, 60, 12, "" },
        { 19, "NOSUCHCLASS", 0, 0, 0, 1, 1, "" },
    };
    // The count of 9 leaves out the tenth entry, whose class does not exist; the second template
    // below takes all ten.
    const ADialogTemplate layout = { "Classes", 160, 110, "MS Sans Serif", 8, controls, 9 };
    QDialog host;
    ASSERT_TRUE(BuildFromTemplate(&host, layout));
    EXPECT_TRUE(qobject_cast<QGroupBox*>(GetDlgItem(&host, 10)));
    auto* a = qobject_cast<QRadioButton*>(GetDlgItem(&host, 11));
    auto* b = qobject_cast<QRadioButton*>(GetDlgItem(&host, 12));
    auto* c = qobject_cast<QRadioButton*>(GetDlgItem(&host, 13));
    ASSERT_TRUE(a && b && c);
    // A and B are one group, C another: checking B unchecks A, not C.
    a->setChecked(true);
    c->setChecked(true);
    // C is checked before B, so its surviving this step shows that the exclusion stays within one
    // group.
    b->setChecked(true);
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(c->isChecked());
    EXPECT_TRUE(qobject_cast<QCheckBox*>(GetDlgItem(&host, 14)));
    EXPECT_EQ(qobject_cast<QLabel*>(GetDlgItem(&host, 15))->text(), QStringLiteral("Label"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(GetDlgItem(&host, 16))->text(), QStringLiteral("text"));
    EXPECT_TRUE(qobject_cast<QListWidget*>(GetDlgItem(&host, 17)));
    EXPECT_TRUE(qobject_cast<QComboBox*>(GetDlgItem(&host, 18)));
    EXPECT_EQ(GetDlgItem(&host, 10)->focusPolicy(), Qt::NoFocus) << "a group box took the focus";
    // B has no kStyleTabStop, so it takes the focus by a click but is passed over by Tab; A has
    // the style and takes it both ways.
    EXPECT_EQ(GetDlgItem(&host, 12)->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(GetDlgItem(&host, 11)->focusPolicy(), Qt::StrongFocus);
    // A class nobody registered fails the build.
    const ADialogTemplate broken = { "Broken", 160, 110, "MS Sans Serif", 8, controls, 10 };
    // A separate dialog, because host already holds the controls of the first build.
    QDialog other;
    EXPECT_FALSE(BuildFromTemplate(&other, broken));
}
