// The main window driven from the keyboard, every key sent as the window
// system sends it (to the frame's window, through the key filter and the
// shortcuts to the focused control): the Tab order, Enter on the focused
// control, Space that only plays and stops, the menus' keys and items, and
// the user guide.

#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"

#include "connect/app/KeyboardHook.h"
#include "connect/engine/MachineMessages.h"
#include "connect/shell/UserPreferences.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/HelpWindow.h"
#include "connect/ui/LocatePointDialog.h"
#include "tests/support/TabOrder.h"
#include "tests/support/UserOptionScope.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace mwtest;
using zevatest::AddTimeStops;
using zevatest::ATabStop;
using zevatest::DescribeControl;
using zevatest::WalkTabOrder;
using zevatest::WindowKey;

namespace {

// The "Tab Leaves Time Fields" choice for one test, off again at its end.
class ATabLeavesTimeFields : public zevatest::AUserOptionScope {
public:
    explicit ATabLeavesTimeFields(bool on) : AUserOptionScope(kTabLeavesTimeFieldsOption, on) { }
};

class Keyboard : public ACardFormTest {
protected:
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { WindowKey(window, key, modifiers); }
    void WaitForMode(int16_t mode)
    {
        EXPECT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == mode; }))
            << "the card did not reach mode " << mode;
    }
    // A row's controls as the keyboard meets them.
    void AddRow(std::vector<ATabStop>& stops, int t, bool buttons)
    {
        const std::string n = std::to_string(t + 1);
        stops.push_back({ "track " + n + " Off", form->Radio(t, kTrackOff) });
        stops.push_back({ "track " + n + " From ZEVA", form->Radio(t, kTrackFromTape) });
        stops.push_back({ "track " + n + " To ZEVA", form->Radio(t, kTrackToTape) });
        if (buttons) {
            stops.push_back({ "track " + n + " (i)", form->InfoButton(t) });
            stops.push_back({ "track " + n + " file", form->FileButton(t) });
        }
        stops.push_back({ "track " + n + " name", form->TrackNameBox(t) });
    }
    // Walks the order with Tab (or Shift+Tab) from the first stop, twice
    // round, and says where the focus went astray.
    void Walk(const std::vector<ATabStop>& stops, bool backwards)
    {
        WalkTabOrder(window, stops, backwards, [&](const ATabStop& want, QWidget* focus) {
            // The focus is shown: the window marks a change made by the
            // keyboard (the style then draws the focus frame) and the control
            // is within the window's view.
            ASSERT_TRUE(frame->testAttribute(Qt::WA_KeyboardFocusChange)) << want.name;
            QScrollArea* view = frame->FormScroller();
            ASSERT_NE(view, nullptr);
            const QRect shown(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
            const QRect at(focus->mapToGlobal(QPoint(0, 0)), focus->size());
            ASSERT_TRUE(shown.contains(at)) << want.name << " is out of view";
        });
    }
};

TEST_F(Keyboard, TabAndShiftTabReachEveryControlInReadingOrder)
{
    ATabLeavesTimeFields tabLeaves(true);
    StartActiveOnTheCard();
    // Track 1 plays a file, track 4 records: their (i) and file buttons can
    // be pressed, their pairs' Link boxes cannot; Auto Transfer on opens the
    // range's fields.
    form->choices.push_back({ MakeWav("tab.wav", 1, 4800, ATapeTime(0, 0, 2, 0)) });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
    form->choices.push_back({ TempFolder() + "/tab-record.wav" });
    ASSERT_EQ(form->ChangeTrackMode(3, kTrackFromTape), 1);
    ASSERT_TRUE(Messages().empty()) << Messages().front();
    engine.SetAutoTransfer(true);
    form->PeriodicUpdate();

    std::vector<ATabStop> stops;
    AddRow(stops, 0, true);
    AddRow(stops, 1, false);
    AddRow(stops, 2, false);
    AddRow(stops, 3, true);
    AddRow(stops, 4, false);
    stops.push_back({ "Link 5+6", form->LinkBox(2) });
    AddRow(stops, 5, false);
    AddRow(stops, 6, false);
    stops.push_back({ "Link 7+8", form->LinkBox(3) });
    AddRow(stops, 7, false);
    stops.push_back({ "Rewind", form->TransportButton(kModeRewind) });
    stops.push_back({ "Forward", form->TransportButton(kModeFastForward) });
    stops.push_back({ "Stop", form->TransportButton(kModeStop) });
    stops.push_back({ "Play", form->TransportButton(kModePlay) });
    stops.push_back({ "Transfer", form->TransportButton(kModeTransfer) });
    AddTimeStops(stops, "Start", form->StartField());
    stops.push_back({ "Start's arrow", form->Button(AMainWindow::kStartSetId) });
    AddTimeStops(stops, "End", form->EndField());
    stops.push_back({ "End's arrow", form->Button(AMainWindow::kEndSetId) });
    stops.push_back({ "Auto Transfer", form->AutoTransferBox() });
    stops.push_back({ "Rehearse", form->RehearseBox() });
    stops.push_back({ "locate point list", form->LocateList() });
    stops.push_back({ "Locate", form->Button(AMainWindow::kLocateId) });
    AddTimeStops(stops, "locate time", form->LocateTimeField());
    stops.push_back({ "locate time's arrow", form->Button(AMainWindow::kLocateSetId) });
    stops.push_back({ "Edit", form->Button(AMainWindow::kEditId) });
    stops.push_back({ "Locate 0", form->Button(AMainWindow::kLocateZeroId) });
    for (const ATabStop& stop : stops) ASSERT_NE(stop.control, nullptr) << stop.name;

    {
        SCOPED_TRACE("Tab");
        Walk(stops, false);
    }
    {
        SCOPED_TRACE("Shift+Tab");
        Walk(stops, true);
    }

    // A picture of the focus on a row's file button, as the keyboard left it.
    form->FileButton(0)->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    Key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->FileButton(0));
    SaveScreenshot(frame.get(), QStringLiteral("mainwindow-keyboard-focus"));
}

TEST_F(Keyboard, WithoutTheOptionTabWalksRoundATimeFieldsParts)
{
    ATabLeavesTimeFields tabLeaves(false);
    StartActiveOnTheCard();
    engine.SetAutoTransfer(true);
    form->PeriodicUpdate();
    form->TransportButton(kModeTransfer)->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // Into the Start field with its hundredths current, then round its parts.
    const int parts[] = { 3, 0, 1, 2, 3, 0, 1 };
    for (int part : parts) {
        Key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), form->StartField()) << DescribeControl(QApplication::focusWidget());
        EXPECT_EQ(form->StartField()->CurrentField(), part);
    }
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(form->StartField()->CurrentField(), 0);
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(form->StartField()->CurrentField(), 3);
    EXPECT_EQ(QApplication::focusWidget(), form->StartField());
}

TEST_F(Keyboard, EnterPressesTheFocusedControlOncePerPress)
{
    StartActiveOnTheCard();
    const std::string played = MakeWav("enter.wav", 1, 4800, ATapeTime(0, 0, 2, 0));
    std::string out;
    struct Case {
        const char* name;
        std::function<QWidget*()> control;
        std::function<void()> before;
        std::function<bool()> done;
    } const cases[] = {
        { "To ZEVA of track 2 asks for the file and plays it", [&] { return form->Radio(1, kTrackToTape); },
            [&] { form->choices.push_back({ played }); },
            [&] { return form->Direction(1) == kTrackToTape && form->Radio(1, kTrackToTape)->isChecked(); } },
        { "Off of track 2", [&] { return form->Radio(1, kTrackOff); }, [] {},
            [&] { return form->Direction(1) == kTrackOff && form->Radio(1, kTrackOff)->isChecked(); } },
        { "Link 7+8", [&] { return form->LinkBox(3); }, [] {}, [&] { return form->Linked(3); } },
        { "Auto Transfer", [&] { return form->AutoTransferBox(); }, [] {}, [&] { return engine.AutoTransfer(); } },
        { "Play", [&] { return form->TransportButton(kModePlay); }, [] {},
            [&] { return engine.RequestedMode() == kModePlay; } },
        { "Stop", [&] { return form->TransportButton(kModeStop); }, [&] { WaitForMode(kModePlay); },
            [&] { return engine.RequestedMode() == kModeStop; } },
        { "Locate 0", [&] { return form->Button(AMainWindow::kLocateZeroId); }, [&] { WaitForMode(kModeStop); },
            [&] {
                card->Run({ "messages" }, &out);
                return out.find(Hex(ALocateMessage(kTapeZeroSample))) != std::string::npos;
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        QWidget* control = c.control();
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QSignalSpy clicked(qobject_cast<QAbstractButton*>(control), &QAbstractButton::clicked);
        // A held Enter: one press, repeats, one release.
        qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        for (int i = 0; i < 5; ++i)
            qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
        qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::processEvents();
        EXPECT_EQ(clicked.count(), 1) << "a held Enter pressed it more than once";
        EXPECT_TRUE(UpdateUntil(*form, c.done)) << "Enter did not press it";
    }
    EXPECT_TRUE(Messages().empty()) << Messages().front();
}

TEST_F(Keyboard, SpaceOnAFocusedControlOnlyPlaysAndStops)
{
    StartActiveOnTheCard();
    AKeyboardHook hook(engine);
    hook.Install();
    struct Case {
        const char* name;
        std::function<QWidget*()> control;
    } const cases[] = {
        { "Rewind", [&] { return form->TransportButton(kModeRewind); } },
        { "Link 1+2", [&] { return form->LinkBox(0); } },
        { "track 3 From ZEVA", [&] { return form->Radio(2, kTrackFromTape); } },
        { "the locate point list", [&] { return form->LocateList(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitForMode(kModeStop);
        QWidget* control = c.control();
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        auto* button = qobject_cast<QAbstractButton*>(control);
        QSignalSpy pressed(
            button ? button : static_cast<QObject*>(control), button ? SIGNAL(pressed()) : SIGNAL(activated(int)));
        qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        EXPECT_EQ(engine.RequestedMode(), kModePlay);
        // Held: repeats as Qt marks them, and as the X server sends them
        // without detectable auto-repeat (a release and a press).
        for (int i = 0; i < 10; ++i) {
            qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
            QApplication::processEvents();
        }
        for (int i = 0; i < 10; ++i) {
            qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QApplication::processEvents();
        }
        qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::processEvents();
        EXPECT_EQ(pressed.count(), 0) << "Space pressed the focused control too";
        EXPECT_EQ(engine.RequestedMode(), kModePlay) << "a held Space toggled the transport again";
        if (auto* list = qobject_cast<QComboBox*>(control)) {
            EXPECT_FALSE(list->view()->isVisible()) << "Space opened the list";
        }
        EXPECT_FALSE(form->Linked(0));
        EXPECT_EQ(form->Direction(2), kTrackOff);
        WaitForMode(kModePlay);
        // A new press, later than a held key's repeat could come.
        QTest::qWait(10);
        WindowKey(window, Qt::Key_Space);
        EXPECT_EQ(engine.RequestedMode(), kModeStop);
    }
    EXPECT_EQ(form->asked.size(), 0u) << "a file dialog opened";
    hook.Remove();
}

// What each menu item shows after its text: its key.
TEST_F(Keyboard, MenuItemsShowTheirKeys)
{
    StartActiveOnTheCard();
    auto shown = [](QAction* a) {
        const QString text = a->text();
        const int tab = text.indexOf(QLatin1Char('\t'));
        return tab >= 0 ? text.mid(tab + 1) : a->shortcut().toString(QKeySequence::NativeText);
    };
    struct Case {
        QAction* action;
        const char* key;
    } const cases[] = {
        { frame->QuitAction(), "Ctrl+Q" },
        { frame->UserGuideAction(), "F1" },
        { frame->TransportAction(kModeRewind), "Ctrl+Left" },
        { frame->TransportAction(kModeFastForward), "Ctrl+Right" },
        { frame->TransportAction(kModeStop), "Space" },
        { frame->TransportAction(kModePlay), "Space" },
        { frame->TransportAction(kModeTransfer), "Ctrl+R" },
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.action).toStdString(), c.key) << c.action->text().toStdString();
    // The transport keys stay the key filter's: no item takes them as its
    // shortcut (it would act instead of the filter, on every repeat).
    for (int16_t m = kModeStop; m <= kModeTransfer; ++m) EXPECT_TRUE(frame->TransportAction(m)->shortcut().isEmpty());
    // The File menu: Exit, then Quit.
    QMenu* file = frame->menuBar()->actions().value(0)->menu();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->actions().size(), 2);
    EXPECT_EQ(file->actions().at(0), frame->ExitAction());
    EXPECT_EQ(file->actions().at(1), frame->QuitAction());
}

TEST_F(Keyboard, F1OpensTheGuideEscapeClosesItCtrlQQuits)
{
    StartActiveOnTheCard();
    form->RehearseBox()->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([&] { return frame->HelpWindow() && frame->HelpWindow()->isVisible(); }))
        << "F1 did not open the user guide";
    AHelpWindow* help = frame->HelpWindow();
    EXPECT_TRUE(help->Browser()->toPlainText().startsWith(QStringLiteral("Zeva Connect User Guide")))
        << help->Browser()->toPlainText().left(80).toStdString();
    help->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(help));
    SaveScreenshot(help, QStringLiteral("user-guide"));
    WindowKey(help->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return !help->isVisible(); })) << "Escape did not close the guide";
    // The menu item opens the same window again.
    frame->UserGuideAction()->trigger();
    EXPECT_TRUE(WaitFor([&] { return help->isVisible(); }));
    EXPECT_EQ(frame->HelpWindow(), help);
    help->close();

    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    Key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return !frame->isVisible(); })) << "Ctrl+Q did not close the window";
}

// The guide keeps up with the window: it names every menu and every item of
// the File, Edit (what can be chosen), Transport and Help menus.
TEST_F(Keyboard, TheGuideNamesEveryMenuAndItsItems)
{
    StartActiveOnTheCard();
    const QString guide = AHelpWindow::GuideText();
    ASSERT_FALSE(guide.isEmpty()) << "the program carries no guide";
    auto plain = [](QString text) { return text.left(text.indexOf(QLatin1Char('\t'))).remove(QLatin1Char('&')); };
    for (QAction* top : frame->menuBar()->actions()) {
        const QString menu = plain(top->text());
        EXPECT_TRUE(guide.contains(menu)) << "the guide names no " << menu.toStdString() << " menu";
        if (menu == QStringLiteral("Hardware")) continue;
        for (QAction* item : top->menu()->actions()) {
            if (item->isSeparator() || (menu == QStringLiteral("Edit") && !item->isEnabled())) continue;
            const QString name = plain(item->text()).remove(QStringLiteral("..."));
            EXPECT_TRUE(guide.contains(name, Qt::CaseInsensitive))
                << "the guide does not name " << menu.toStdString() << " > " << name.toStdString();
        }
    }
}

TEST_F(Keyboard, TransportMenuItemsRunTheFormsRangeAndLocateControls)
{
    StartActiveOnTheCard();
    frame->UpdateMenuStates();
    for (QAction* a :
        { frame->AutoTransferAction(), frame->LocateAction(), frame->LocateZeroAction(), frame->EditLocateAction() })
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(frame->AutoTransferAction()->isChecked());

    frame->AutoTransferAction()->trigger();
    EXPECT_TRUE(engine.AutoTransfer());
    form->PeriodicUpdate();
    EXPECT_TRUE(form->AutoTransferBox()->isChecked());
    frame->UpdateMenuStates();
    EXPECT_TRUE(frame->AutoTransferAction()->isChecked());

    std::string out;
    frame->LocateZeroAction()->trigger();
    card->Run({ "messages" }, &out);
    EXPECT_NE(out.find(Hex(ALocateMessage(kTapeZeroSample))), std::string::npos) << "Locate 0 sent nothing";
    form->LocatePoint(0).time = ATapeTime(0, 0, 7, 0);
    form->ShowLocatePoints();
    frame->LocateAction()->trigger();
    card->Run({ "messages" }, &out);
    EXPECT_NE(out.find(Hex(ALocateMessage(kTapeZeroSample + 7 * 48000))), std::string::npos)
        << "Locate did not wind to the point";

    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ALocatePointDialog*>(QApplication::activeModalWidget());
        opened = dialog != nullptr;
        if (dialog) dialog->reject();
    });
    frame->EditLocateAction()->trigger();
    EXPECT_TRUE(opened) << "Edit Locate Point did not open the dialog";

    // The items cannot be chosen while their controls cannot.
    form->Button(AMainWindow::kLocateId)->setEnabled(false);
    frame->UpdateMenuStates();
    EXPECT_FALSE(frame->LocateAction()->isEnabled());
}

}  // namespace
