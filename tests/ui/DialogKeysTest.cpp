// Every dialog of the program from the keyboard, keys sent as the window
// system sends them to the open dialog's window: the Tab order both ways
// (through a time field's parts, and out of it with "Tab Leaves Time
// Fields"), Escape from every kind of control cancelling and changing
// nothing, and the save dialog's panel reached and chosen with the keys.

#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "connect/shell/UserPreferences.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/FileInfoDialog.h"
#include "connect/ui/LocatePointDialog.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/ReelDetailsDialog.h"
#include "connect/ui/SoundFileDialog.h"
#include "tests/support/TabOrder.h"
#include "tests/support/UserOptionScope.h"
#include "tests/ui/QtTestMain.h"
#include "tests/ui/TrackFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using zevatest::AddTimeStops;
using zevatest::ATabStop;
using zevatest::DescribeControl;
using zevatest::WalkTabOrder;
using zevatest::WindowKey;

namespace {

// Tab (or Shift+Tab) twice round the order from its first stop; the
// failure names the step and where the focus went instead.
void Walk(QWidget* dialog, const std::vector<ATabStop>& stops, bool backwards)
{
    WalkTabOrder(dialog->windowHandle(), stops, backwards);
}

// A mono WAV of two seconds at 00:01:00.00, open for writing as a track's
// file is.
std::unique_ptr<ASoundFile> TrackFile(const QString& name)
{
    return MakeTrackFile(name, ATapeTime(0, 1, 0, 0), 2);
}

QPushButton* Button(QWidget* dialog, int id)
{
    return qobject_cast<QPushButton*>(GetDlgItem(dialog, id));
}

// The dialog's OK and Cancel after stops, walked with Tab and with Shift+Tab.
void WalkBothWays(QWidget* dialog, std::vector<ATabStop> stops)
{
    stops.push_back({ "OK", Button(dialog, IDOK) });
    stops.push_back({ "Cancel", Button(dialog, IDCANCEL) });
    {
        SCOPED_TRACE("Tab");
        Walk(dialog, stops, false);
    }
    {
        SCOPED_TRACE("Shift+Tab");
        Walk(dialog, stops, true);
    }
}

QPushButton* FileDialogButton(QFileDialog& dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return box ? box->button(which) : nullptr;
}

// Every control that takes the focus from the keyboard once in a full round
// of Tab, and Shift+Tab the same round backwards: what the file dialog
// itself lays out is Qt's; none of it is skipped or visited twice.
void RoundTrip(QFileDialog& dialog, QWidget* from)
{
    from->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    std::vector<QWidget*> forward;
    for (int i = 0; i < 60; ++i) {
        WindowKey(dialog.windowHandle(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (focus == from) break;
        forward.push_back(focus);
    }
    ASSERT_EQ(QApplication::focusWidget(), from) << "Tab did not come round to where it began";
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        const bool takesTab = (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&dialog) && w->isEnabled()
            && !w->focusProxy() && w != from;
        const size_t seen = size_t(std::count(forward.begin(), forward.end(), w));
        // Radio buttons of an exclusive group share one stop (their checked
        // one); the others are reached with the arrow keys.
        auto* radio = qobject_cast<QRadioButton*>(w);
        if (radio && radio->group() && !radio->isChecked()) continue;
        if (takesTab) {
            EXPECT_EQ(seen, 1u) << DescribeControl(w) << " is reached " << seen << " times in a round";
        }
    }
    for (size_t i = forward.size(); i-- > 0;) {
        WindowKey(dialog.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), forward[i]) << "Shift+Tab does not retrace Tab at " << i;
    }
}

}  // namespace

TEST(DialogKeys, LocatePointTabOrder)
{
    zevatest::AUserOptionScope tabLeaves(kTabLeavesTimeFieldsOption, true);
    ALocatePoint point { "Verse", ATapeTime(0, 1, 0, 0) };
    ALocatePointDialog dialog(point);
    WhenModalOpens(
        [&](QWidget*) {
            std::vector<ATabStop> stops { { "name", dialog.NameBox() } };
            AddTimeStops(stops, "time", dialog.TimeControl());
            WalkBothWays(&dialog, stops);
            dialog.reject();
        },
        "the locate point dialog");
    dialog.DoModal();
}

TEST(DialogKeys, ReelDetailsTabOrder)
{
    AReelDetails details;
    AReelDetailsDialog dialog(details);
    WhenModalOpens(
        [&](QWidget*) {
            // The reel's ID has the focus as the dialog opens.
            EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(dialog.Box(AReelDetailsDialog::kReelId)));
            std::vector<ATabStop> stops;
            for (int id = AReelDetailsDialog::kReelId; id <= AReelDetailsDialog::kNoteId; ++id)
                stops.push_back({ "box " + std::to_string(id), dialog.Box(id) });
            WalkBothWays(&dialog, stops);
            dialog.reject();
        },
        "the reel details dialog");
    dialog.DoModal();
}

TEST(DialogKeys, FileInformationTabOrder)
{
    zevatest::AUserOptionScope tabLeaves(kTabLeavesTimeFieldsOption, true);
    std::unique_ptr<ASoundFile> file = TrackFile(QStringLiteral("info-keys.wav"));
    AFileInfoDialog dialog(*file, kTrackToTape);
    WhenModalOpens(
        [&](QWidget*) {
            // The comment first (it has the focus as the dialog opens), the
            // start time; the end time only shows.
            std::vector<ATabStop> stops { { "comment", dialog.CommentBox() } };
            AddTimeStops(stops, "start time", dialog.StartControl());
            WalkBothWays(&dialog, stops);
            // Tab moved on from the comment: nothing was typed into it.
            EXPECT_EQ(dialog.CommentBox()->toPlainText(), QStringLiteral("take 3"));
            dialog.reject();
        },
        "the file information dialog");
    dialog.DoModal();
    file->Close();
}

// Without the option the time-entry control keeps Tab to itself: once in the
// time field, Tab walks round its four parts.
TEST(DialogKeys, WithoutTheOptionTabStaysInTheTimeField)
{
    ALocatePoint point { "Verse", ATapeTime(0, 1, 0, 0) };
    ALocatePointDialog dialog(point);
    WhenModalOpens(
        [&](QWidget*) {
            dialog.NameBox()->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            WindowKey(dialog.windowHandle(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), dialog.TimeControl());
            EXPECT_EQ(dialog.TimeControl()->CurrentField(), 3);
            for (int part : { 0, 1, 2, 3, 0 }) {
                WindowKey(dialog.windowHandle(), Qt::Key_Tab);
                ASSERT_EQ(QApplication::focusWidget(), dialog.TimeControl());
                EXPECT_EQ(dialog.TimeControl()->CurrentField(), part);
            }
            dialog.reject();
        },
        "the locate point dialog");
    dialog.DoModal();
}

TEST(DialogKeys, EscapeCancelsFromEveryKindOfControl)
{
    struct Case {
        const char* name;
        // Opens the dialog, puts the focus where the case says and types
        // what it types, then presses Escape; returns the dialog's result.
        std::function<int(const std::function<void(QWidget*)>&)> run;
        std::function<QWidget*(QWidget*)> focus;
        std::function<void(QWidget*)> typed;
        std::function<void()> unchanged;
    };
    ALocatePoint point { "Verse", ATapeTime(0, 1, 0, 0) };
    std::unique_ptr<ASoundFile> file = TrackFile(QStringLiteral("info-escape.wav"));
    auto locate = [&](const std::function<void(QWidget*)>& act) {
        ALocatePointDialog dialog(point);
        WhenModalOpens(act, "the locate point dialog");
        return dialog.DoModal();
    };
    auto info = [&](const std::function<void(QWidget*)>& act) {
        AFileInfoDialog dialog(*file, kTrackToTape);
        WhenModalOpens(act, "the file information dialog");
        return dialog.DoModal();
    };
    auto save = [&](const std::function<void(QWidget*)>& act) {
        ASoundFileDialog dialog(QStringLiteral("Track 1.Wav"));
        WhenModalOpens(act, "the save dialog");
        return dialog.DoModal();
    };
    auto open = [&](const std::function<void(QWidget*)>& act) {
        ASoundFileOpenDialog dialog;
        WhenModalOpens(act, "the open dialog");
        return dialog.DoModal();
    };
    AReelDetails reelDetails;
    reelDetails.reel = "R042";
    reelDetails.note = "baked";
    auto reel = [&](const std::function<void(QWidget*)>& act) {
        AReelDetailsDialog dialog(reelDetails);
        WhenModalOpens(act, "the reel details dialog");
        return dialog.DoModal();
    };
    auto reelBox = [](QWidget* d, int id) { return static_cast<AReelDetailsDialog*>(d)->Box(id); };
    auto reelKept = [&] {
        EXPECT_EQ(reelDetails.reel, "R042");
        EXPECT_EQ(reelDetails.note, "baked");
        EXPECT_EQ(reelDetails.title, "");
    };
    auto locateDialog = [](QWidget* d) { return static_cast<ALocatePointDialog*>(d); };
    auto infoDialog = [](QWidget* d) { return static_cast<AFileInfoDialog*>(d); };
    auto saveDialog = [](QWidget* d) { return static_cast<ASoundFileDialog*>(d); };
    auto pointKept = [&] {
        EXPECT_EQ(point.name, "Verse");
        EXPECT_EQ(point.time, ATapeTime(0, 1, 0, 0));
    };
    auto fileKept = [&] {
        EXPECT_EQ(file->GetStartTime(), ATapeTime(0, 1, 0, 0));
        EXPECT_EQ(file->GetComment(), "take 3");
    };
    auto digits = [](QWidget* d, int count) {
        for (int i = 0; i < count; ++i) WindowKey(d->windowHandle(), Qt::Key_1 + i);
    };
    const Case cases[] = {
        { "locate point: in the name box after typing", locate, [&](QWidget* d) { return locateDialog(d)->NameBox(); },
            [](QWidget* d) { QTest::keyClicks(static_cast<ALocatePointDialog*>(d)->NameBox(), QStringLiteral("x")); },
            pointKept },
        { "locate point: in the time field, a part set", locate,
            [&](QWidget* d) { return locateDialog(d)->TimeControl(); }, [&](QWidget* d) { digits(d, 2); }, pointKept },
        { "locate point: in the time field, half a part typed", locate,
            [&](QWidget* d) { return locateDialog(d)->TimeControl(); }, [&](QWidget* d) { digits(d, 1); }, pointKept },
        { "locate point: on OK", locate, [](QWidget* d) { return GetDlgItem(d, IDOK); }, [](QWidget*) {}, pointKept },
        { "file information: in the comment", info, [&](QWidget* d) { return infoDialog(d)->CommentBox(); },
            [](QWidget* d) {
                QTest::keyClicks(static_cast<AFileInfoDialog*>(d)->CommentBox(), QStringLiteral(" and more"));
            },
            fileKept },
        { "file information: in the start time", info, [&](QWidget* d) { return infoDialog(d)->StartControl(); },
            [&](QWidget* d) { digits(d, 4); }, fileKept },
        { "save: in the file name", save, [&](QWidget* d) { return saveDialog(d)->FileNameBox(); }, [](QWidget*) {},
            [] {} },
        { "save: on the sample size", save,
            [&](QWidget* d) { return saveDialog(d)->PanelButton(ASoundFileDialog::k16BitId); }, [](QWidget*) {},
            [] {} },
        { "save: on Broadcast Wave", save, [&](QWidget* d) { return saveDialog(d)->BroadcastWaveBox(); },
            [](QWidget*) {}, [] {} },
        { "open: in the file name", open,
            [](QWidget* d) { return d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); },
            [](QWidget* d) {
                QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QStringLiteral("a"));
            },
            [] {} },
        { "reel details: in the reel's ID after typing", reel,
            [&](QWidget* d) { return reelBox(d, AReelDetailsDialog::kReelId); },
            [&](QWidget* d) { QTest::keyClicks(reelBox(d, AReelDetailsDialog::kReelId), QStringLiteral("7")); },
            reelKept },
        { "reel details: in the title after typing", reel,
            [&](QWidget* d) { return reelBox(d, AReelDetailsDialog::kTitleId); },
            [&](QWidget* d) { QTest::keyClicks(reelBox(d, AReelDetailsDialog::kTitleId), QStringLiteral("Live")); },
            reelKept },
        { "reel details: on OK", reel, [](QWidget* d) { return GetDlgItem(d, IDOK); }, [](QWidget*) {}, reelKept },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool focused = false;
        const int result = c.run([&](QWidget* dialog) {
            QWidget* target = c.focus(dialog);
            ASSERT_NE(target, nullptr);
            target->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            focused = QApplication::focusWidget() == target;
            c.typed(dialog);
            WindowKey(dialog->windowHandle(), Qt::Key_Escape);
        });
        EXPECT_TRUE(focused);
        EXPECT_EQ(result, IDCANCEL) << "Escape did not cancel";
        c.unchanged();
    }
    file->Close();
}

TEST(DialogKeys, SaveDialogsPanelIsReachedAndChosenWithTheKeys)
{
    zevatest::AUserOptionScope broadcastOff(kBroadcastWaveOption, false);
    ASoundFileDialog dialog(QStringLiteral("Track 3.Wav"));
    WhenModalOpens(
        [&](QWidget*) {
            // After the name, the type and the buttons come the panel's
            // groups, one stop each (their checked choice), and the box.
            QWidget* name = dialog.FileNameBox();
            ASSERT_NE(name, nullptr);
            const std::vector<ATabStop> stretch {
                { "file name", name },
                { "file type", dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")) },
                { "Save", FileDialogButton(dialog, QDialogButtonBox::Save) },
                { "Cancel", FileDialogButton(dialog, QDialogButtonBox::Cancel) },
                { "16 bit", dialog.PanelButton(ASoundFileDialog::k16BitId) },
                { "WAV", dialog.PanelButton(ASoundFileDialog::kWavId) },
                { "Broadcast Wave", dialog.BroadcastWaveBox() },
            };
            name->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            for (size_t i = 1; i < stretch.size(); ++i) {
                WindowKey(dialog.windowHandle(), Qt::Key_Tab);
                ASSERT_EQ(QApplication::focusWidget(), stretch[i].control)
                    << "expected " << stretch[i].name << ", the focus is on "
                    << DescribeControl(QApplication::focusWidget());
            }
            RoundTrip(dialog, name);
            // The arrows choose within a group: 20/24 bit, then AIFF, which
            // renames the proposed file as a click does.
            dialog.PanelButton(ASoundFileDialog::k16BitId)->setFocus(Qt::TabFocusReason);
            WindowKey(dialog.windowHandle(), Qt::Key_Down);
            EXPECT_TRUE(dialog.PanelButton(ASoundFileDialog::k24BitId)->isChecked());
            dialog.PanelButton(ASoundFileDialog::kWavId)->setFocus(Qt::TabFocusReason);
            WindowKey(dialog.windowHandle(), Qt::Key_Down);
            EXPECT_TRUE(dialog.PanelButton(ASoundFileDialog::kAiffId)->isChecked());
            EXPECT_EQ(dialog.FileNameBox()->text(), QStringLiteral("Track 3.Aif"));
            SaveScreenshot(&dialog, QStringLiteral("save-dialog-keyboard"));
            WindowKey(dialog.windowHandle(), Qt::Key_Escape);
        },
        "the save dialog");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Chosen before the Escape, read as the dialog closed, as after a click.
    EXPECT_EQ(dialog.GetSampleSize(), 24);
    EXPECT_EQ(dialog.GetFileType(), 1);
}

TEST(DialogKeys, OpenDialogTabOrder)
{
    ASoundFileOpenDialog dialog;
    WhenModalOpens(
        [&](QWidget*) {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            WindowKey(dialog.windowHandle(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                << DescribeControl(QApplication::focusWidget());
            RoundTrip(dialog, name);
            WindowKey(dialog.windowHandle(), Qt::Key_Escape);
        },
        "the open dialog");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}
