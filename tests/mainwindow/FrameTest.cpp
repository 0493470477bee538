// The frame: status texts, menu states and commands on the virtual card,
// the fixed size, the routing of the transport items, and a picture of the
// main window for people to look at.

#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/app/QtWaitCursor.h"
#include "connect/engine/WaitCursor.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/LevelMeter.h"
#include "connect/ui/LocatePointDialog.h"
#include "tests/support/ZevaTestCard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace mwtest;
using zevatest::ACardOptions;
using zevatest::ATestCard;

namespace {

TEST(StatusText, ModeAndRole)
{
    // The rows settle which condition wins. Rehearse changes the wording for kModeTransfer alone:
    // with kModeRewind and kModePlay the text stays Rewinding and Playing. Forced outranks the
    // slave role: that row has master false and id 5, yet must read Master(forced) and show no ID.
    struct Case {
        int16_t mode;
        bool rehearse, forced, master;
        // Both are 16 bits wide and unsigned. The id counts from zero and is shown one higher, so
        // 2 reads as ID 3. The addition must be done in a wider type: 0xFFFF has to read 65536,
        // where a 16-bit sum would wrap to 0. A slave count of 0xFFFF must read 65535, not -1.
        uint16_t slaves, id;
        const char* text;
    } const cases[] = {
        { kModeNone, false, false, true, 4, 0, "Stopped\tMaster: 4 slave(s)" },
        { kModeStop, false, false, false, 0, 2, "Stopped\tSlave: ID 3" },
        { kModePlay, false, false, true, 2, 0, "Playing\tMaster: 2 slave(s)" },
        { kModeFastForward, false, true, false, 0, 5, "Fast Forwarding\tMaster(forced)" },
        { kModeRewind, true, false, true, 0, 0, "Rewinding\tMaster: 0 slave(s)" },
        { kModeTransfer, false, false, true, 1, 0, "Transferring\tMaster: 1 slave(s)" },
        { kModeTransfer, true, false, true, 1, 0, "Rehearsing\tMaster: 1 slave(s)" },
        { kModePlay, true, false, false, 0, 0xFFFF, "Playing\tSlave: ID 65536" },
        { kModeStop, false, false, true, 0xFFFF, 0, "Stopped\tMaster: 65535 slave(s)" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildStatusText(c.mode, c.rehearse, c.forced, c.master, c.slaves, c.id).toStdString(), c.text);
    }
}

// Adds ready-made card options to the form fixture. Each test passes them to Start before it
// touches frame, form or engine.
class Frame : public ACardFormTest {
protected:
    static ACardOptions Options(int cards = 1, bool master = true)
    {
        ACardOptions o;
        o.threaded = true;
        o.cards = cards;
        o.master = master;
        o.speed = 4.0;
        return o;
    }
};

TEST_F(Frame, MenusAsTheFrameShowsThem)
{
    Start(Options());
    QStringList menus;
    for (QAction* a : frame->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList { "&File", "&Edit", "&View", "&Transport", "H&ardware", "&Help" }));
    for (QAction* a : frame->EditActions()) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    // Guards the loop above, which would also pass on an empty list.
    EXPECT_EQ(frame->EditActions().size(), 5);
    // The check marks are read after this call, which brings them in line with the engine; the
    // tests call it themselves instead of opening a menu.
    frame->UpdateMenuStates();
    EXPECT_TRUE(frame->TransportAction(kModeStop)->isChecked());
    EXPECT_FALSE(frame->TransportAction(kModePlay)->isChecked());
    EXPECT_TRUE(frame->RateAction(48000)->isChecked());
    EXPECT_FALSE(frame->RateAction(44100)->isChecked());
    EXPECT_TRUE(frame->MachineAction(1)->isChecked());
}

TEST_F(Frame, CardsAndMachines)
{
    Start(Options(2));
    frame->UpdateMenuStates();
    // Entry n - 1 belongs to menu item n. With two cards present, items 1 and 2 can be chosen and
    // the other three stay grey.
    const bool enabled[] = { true, true, false, false, false };
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(frame->CardAction(n)->isEnabled(), enabled[n - 1]) << n;
    EXPECT_TRUE(frame->CardAction(1)->isChecked());
    frame->OnCard(2);
    EXPECT_TRUE(Messages().empty());
    frame->UpdateMenuStates();
    // Menu items count cards from 1 and the engine from 0, so OnCard(2) must leave card 1 current.
    EXPECT_EQ(engine.CurrentCard(), 1);
    EXPECT_TRUE(frame->CardAction(2)->isChecked());
    EXPECT_FALSE(frame->CardAction(1)->isChecked());
    // A card that cannot be opened: code 9, back on the previous card.
    frame->OnCard(4);
    EXPECT_EQ(MessageCodes(), std::vector<int> { 9 });
    EXPECT_EQ(engine.CurrentCard(), 1);
    // Drops the expected code 9, so that the check for no messages at the end of the test covers
    // just the steps from here on.
    ClearMessages();

    // Machine items follow the slave count, all sixteen when forced master.
    const int slaves = int(ZEVAGetNumSlaves() & 0xFFFF);
    // Item n stands for machine n - 1, hence the comparison: with 2 slaves, items 1 and 2 are
    // enabled and item 3 is not, since 3 - 1 is not below 2.
    for (int n = 1; n <= 16; ++n) EXPECT_EQ(frame->MachineAction(n)->isEnabled(), n - 1 < slaves) << n;
    frame->OnForceMaster();
    frame->UpdateMenuStates();
    EXPECT_TRUE(frame->ForceMasterAction()->isChecked());
    for (int n = 1; n <= 16; ++n) EXPECT_TRUE(frame->MachineAction(n)->isEnabled()) << n;
    frame->UpdateStatusText();
    EXPECT_EQ(frame->StatusText(), QStringLiteral("Stopped\tMaster(forced)"));
    // The command is a toggle. This second call takes the forced role back, so the steps below run
    // in the ordinary role.
    frame->OnForceMaster();
    EXPECT_FALSE(ZevaFlag(ZEVAIsForcedMaster()));

    // Choosing a machine first sets every track Off.
    form->choices.push_back({ MakeWav("machine.wav", 1, 480, ATapeTime(0, 0, 1, 0)) });
    // The track has to be active first; otherwise finding it Off after OnMachine would prove
    // nothing.
    ASSERT_EQ(form->ChangeTrackMode(2, kTrackToTape), 1);
    frame->OnMachine(4);
    EXPECT_EQ(form->Direction(2), kTrackOff);
    EXPECT_TRUE(form->Radio(2, kTrackOff)->isChecked());
    // Zero-based again: menu item 4 is machine 3 in the engine.
    EXPECT_EQ(engine.TransferMachine(), 3);
    frame->UpdateMenuStates();
    EXPECT_TRUE(frame->MachineAction(4)->isChecked());

    // The rate already set: every track Off, nothing else.
    form->choices.push_back({ MakeWav("rate.wav", 1, 480, ATapeTime(0, 0, 1, 0)) });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
    frame->OnSampleRate(48000);
    EXPECT_EQ(form->Direction(0), kTrackOff);
    EXPECT_EQ(engine.SampleRate(), 48000);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Frame, ARateChangeShowsTheWaitCursorWhileTheDevicesReopen)
{
    Start(Options(1));
    // Connects AWaitCursor to Qt's override cursor. The hooks are shared state outside the
    // fixture, so the test clears them again before it ends.
    InstallQtWaitCursor();
    {
        AWaitCursor outer;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            // Created and destroyed within this block. Its end must not restore the normal cursor
            // while the outer scope is still open.
            AWaitCursor inner;
        }
        ASSERT_NE(QApplication::overrideCursor(), nullptr) << "an inner scope leaves the outer one's cursor";
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    // A null override cursor means that each set was matched by a restore.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Through the menu: the new rate holds and the cursor is back to normal.
    frame->OnSampleRate(44100);
    EXPECT_EQ(engine.SampleRate(), 44100);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    frame->UpdateMenuStates();
    EXPECT_TRUE(frame->RateAction(44100)->isChecked());
    frame->OnSampleRate(48000);
    SetWaitCursorOperations(nullptr, nullptr);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Frame, AsASlaveWithoutSlavesNoMachineCanBeChosen)
{
    Start(Options(1, false));
    frame->UpdateMenuStates();
    // The rule for machine items is n - 1 < slaves, so a count of zero leaves even item 1
    // disabled, as long as the master role is not forced.
    for (int n = 1; n <= 16; ++n) EXPECT_FALSE(frame->MachineAction(n)->isEnabled()) << n;
}

TEST_F(Frame, SizeIsFixedToTheForm)
{
    Start(Options());
    const QSize fitted = frame->size();
    EXPECT_EQ(fitted, QSize(frame->FrameWidth(), frame->FrameHeight()));
    EXPECT_GE(fitted.width(), form->width());
    // Strictly greater, because the menu bar takes height on top of the form; the width may be
    // equal.
    EXPECT_GT(fitted.height(), form->height());
    frame->resize(fitted + QSize(200, 100));
    QApplication::processEvents();
    EXPECT_EQ(frame->size(), fitted);
    frame->showMaximized();
    // The window system may answer a maximise request late, so the test polls. Both conditions are
    // needed: the size must be back and the maximised state must be gone.
    EXPECT_TRUE(WaitFor([&] { return frame->size() == fitted && !frame->isMaximized(); }, 2000))
        << "maximising enlarged the frame to " << frame->width() << " x " << frame->height();
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize());
}

// Every control inside a group box stands in the box's contents, below the
// top line the style draws under the title.
TEST_F(Frame, GroupBoxLinesAreNotCovered)
{
    Start(Options());
    int boxes = 0;
    // The boxes and the controls are siblings, all direct children of the form. A box therefore
    // does not own what it surrounds, and membership has to be worked out from the geometry.
    for (QObject* child : form->children()) {
        auto* box = qobject_cast<QGroupBox*>(child);
        if (!box) continue;
        ++boxes;
        QStyleOptionGroupBox option;
        // This fills in general widget state such as rectangle, font and palette. Title, line
        // width and sub-controls must be set by hand, as the style needs them to place the
        // contents below the title.
        option.initFrom(box);
        option.text = box->title();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect contents
            = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, box);
        // The contents rectangle is relative to the box, the controls' geometry to the form. A box
        // at y 100 with contents starting at 18 gives 118 as the first allowed row.
        const int top = box->y() + contents.top();
        for (QObject* other : form->children()) {
            auto* w = qobject_cast<QWidget*>(other);
            if (!w || w == box || qobject_cast<QGroupBox*>(w) || !w->isVisible()) continue;
            const QRect r = w->geometry();
            // The centre decides whether a control belongs to the box. Asking for the whole
            // rectangle to lie inside would skip a control that sticks out over the top edge,
            // which is one this test should catch.
            if (!box->geometry().contains(r.center())) continue;
            EXPECT_GE(r.top(), top) << w->objectName().toStdString() << " covers the line of "
                                    << box->title().toStdString();
        }
    }
    // Without this count the test would pass if no group box were found at all.
    EXPECT_EQ(boxes, 3);
}

TEST_F(Frame, TransportItemsRunTheFormsHandlersOnceTheFormWasClicked)
{
    Start(Options());
    // Before the form was clicked: a plain request.
    frame->OnTransportCommand(kModeFastForward);
    // The card runs threaded and follows a request some time later, so each step waits for the
    // mode before the next command is given.
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeFastForward; }))
        << "Fast Forward was not followed";
    frame->OnTransportCommand(kModePlay);
    // -1 means that nothing is held back. Play went straight to the engine although the tape was
    // still winding.
    EXPECT_EQ(form->PendingCommand(), -1);
    EXPECT_EQ(engine.RequestedMode(), kModePlay);
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModePlay; }));
    frame->OnTransportCommand(kModeStop);
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeStop; }));

    // A click into the form makes it the active view: Play while winding waits.
    QTest::mouseClick(form, Qt::LeftButton, Qt::NoModifier, QPoint(5, form->height() - 5));
    EXPECT_TRUE(frame->FormActive());
    frame->OnTransportCommand(kModeRewind);
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeRewind; }));
    frame->OnTransportCommand(kModePlay);
    // Same situation as above with the form active: Play is now held in the form while the tape
    // rewinds.
    EXPECT_EQ(form->PendingCommand(), kModePlay);
    // The test sends no further command, so reaching Play shows that the held command was issued
    // during the form's updates.
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModePlay; }));
    frame->OnTransportCommand(kModeStop);
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeStop; }));
}

TEST_F(Frame, DraggingATrackTimeOntoAField)
{
    Start(Options());
    // The file holds 48000 samples, one second at the 48000 rate, and starts at 42 s. Its end time
    // is therefore 43 s, the value expected from the second drag.
    form->choices.push_back({ MakeWav("drag.wav", 1, 48000, ATapeTime(0, 0, 42, 0)) });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
    // The events go to the form, not to the labels. A widget's geometry is relative to its parent,
    // so these points are right as long as both widgets are direct children of the form.
    auto drag = [&](QLabel* from, QWidget* onto) {
        const QPoint start = from->geometry().center();
        const QPoint end = onto->geometry().center();
        QTest::mousePress(form, Qt::LeftButton, Qt::NoModifier, start);
        // A move has no button that changed, hence NoButton, but it must report the left button as
        // held to count as a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(end), form->mapToGlobal(QPointF(end)), Qt::NoButton, Qt::LeftButton,
            Qt::NoModifier);
        QApplication::sendEvent(form, &move);
        QTest::mouseRelease(form, Qt::LeftButton, Qt::NoModifier, end);
    };
    // Auto Transfer off: the Start field takes nothing, the locate time does.
    EXPECT_FALSE(engine.AutoTransfer());
    drag(form->StartText(0), form->LocateTimeField());
    EXPECT_EQ(form->LocateTimeField()->value, ATapeTime(0, 0, 42, 0));
    // The drop must reach the stored locate point as well as the field that displays it.
    EXPECT_EQ(form->LocatePoint(0).time, ATapeTime(0, 0, 42, 0));
    // With Auto Transfer on, the end time onto the End field.
    engine.SetAutoTransfer(true);
    // Lets the form pick up the Auto Transfer setting just changed in the engine before the field
    // is used as a target.
    form->PeriodicUpdate();
    // Emptied first, so that 43 s afterwards can have come from the drag alone.
    form->EndField()->value = ATapeTime();
    form->EndField()->Refresh(0);
    drag(form->EndText(0), form->EndField());
    EXPECT_EQ(form->EndField()->value, ATapeTime(0, 0, 43, 0));
    EXPECT_EQ(engine.TransferEnd(), ATapeTime(0, 0, 43, 0));
}

TEST_F(Frame, EditingALocatePointKeepsItsPlaceInTheList)
{
    Start(Options());
    form->LocateList()->setCurrentIndex(5);
    // Queued before the dialog opens, because OnEditLocatePoint does not return until the dialog
    // is closed. The timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<ALocatePointDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "the locate point dialog did not open";
            return;
        }
        dialog->NameBox()->setText(QStringLiteral("Chorus"));
        dialog->TimeControl()->value = ATapeTime(0, 2, 30, 0);
        dialog->TimeControl()->Refresh(0);
        dialog->accept();
    });
    form->OnEditLocatePoint();
    EXPECT_EQ(form->LocateList()->currentIndex(), 5);
    EXPECT_EQ(form->LocateList()->itemText(5), QStringLiteral("Chorus"));
    // The neighbour must keep its default name. Default names count from one, so index 4 is Locate
    // 5.
    EXPECT_EQ(form->LocateList()->itemText(4), QStringLiteral("Locate 5"));
    EXPECT_EQ(form->LocateTimeField()->value, ATapeTime(0, 2, 30, 0));
}

TEST_F(Frame, AboutShowsThePictureUntilAClick)
{
    Start(Options());
    bool shown = false;
    // The trigger below blocks while the box is open, so the click has to come from a timer.
    // Capturing by reference works because this function is still running when the timer fires.
    QTimer::singleShot(50, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Compares the class name through Qt's meta-object, so the dialog's type need not be known
        // here.
        shown = modal && modal->inherits("ASplashDialog");
        if (!modal) {
            ADD_FAILURE() << "the about box did not open";
            return;
        }
        QTest::mouseClick(modal, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    });
    frame->AboutAction()->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(Frame, PictureOfTheMainWindow)
{
    Start(Options());
    // A typical session: a stereo mix on tracks 1 and 2, a guide track on 5,
    // track 7 recording, Auto Transfer on, a named locate point.
    form->choices.push_back({ MakeWav("Mix Left Right.wav", 2, 48000 * 95, ATapeTime(0, 1, 0, 0)) });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
    form->choices.push_back({ MakeWav("Guide Vocal.wav", 1, 48000 * 95, ATapeTime(0, 1, 0, 0)) });
    ASSERT_EQ(form->ChangeTrackMode(4, kTrackToTape), 1);
    // Unlike the two playback files, this one is not created beforehand; the path merely names
    // where track 7 records to.
    form->choices.push_back({ TempFolder() + "/Track 7.Wav" });
    ASSERT_EQ(form->ChangeTrackMode(6, kTrackFromTape), 1);
    EXPECT_TRUE(Messages().empty());
    engine.SetAutoTransfer(true);
    form->LocatePoint(1).name = "Chorus";
    form->LocatePoint(1).time = ATapeTime(0, 1, 32, 50);
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    std::string out;
    // Moves the tape through the card's own command, not through the form, so the display has to
    // follow by itself. The command's output is shown if it fails.
    ASSERT_EQ(card->Run({ "locate", "00:00:52.00" }, &out), 0) << out;
    ASSERT_TRUE(UpdateUntil(*form, [&] {
        return int16_t(ZEVAGetTransportMode()) == kModeStop && form->LocationDisplay()->value == ATapeTime(0, 0, 52, 0);
    })) << "the card did not park";
    // The display's text follows its value within 40 ms.
    ASSERT_TRUE(UpdateUntil(*form, [&] { return form->LocationDisplay()->text() == QStringLiteral("00:00:52.00"); }))
        << "the Location display did not show where the tape parked";
    frame->UpdateStatusText();
    // Levels as a running transfer would show them.
    const int16_t levels[8] = { 11, 10, 0, 0, 8, 0, 13, 0 };
    // The non-zero levels fall on tracks 1, 2, 5 and 7, the same tracks that were set up above.
    for (int t = 0; t < 8; ++t) form->Meter(t)->SetValue(levels[t]);
    // Lets the pending repaints run, so that the picture shows the new levels and status text.
    QApplication::processEvents();
    SaveScreenshot(frame.get(), QStringLiteral("mainwindow"));
}

}  // namespace
