// The locate point, file information and reel details dialogs, opened
// modally as the main window opens them, on real sound files in a temporary
// folder.

#include "connect/shell/DialogOpen.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/FileInfoDialog.h"
#include "connect/ui/LocatePointDialog.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/ReelDetailsDialog.h"
#include "connect/ui/SystemColours.h"
#include "tests/ui/QtTestMain.h"
#include "tests/ui/TrackFile.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A text that does not parse is recorded as a failure with the text itself, but the test goes on:
// EXPECT is not fatal, so the caller still gets a value, whatever Parse left in it.
ATapeTime T(const char* text)
{
    ATapeTime t;
    EXPECT_TRUE(t.Parse(text)) << text;
    return t;
}

// Steps a time control to a new value as a user would: Tab to the field, two
// digits per field, from the hours on.
void TypeTime(ATimeEdit* edit, const char* digits8)
{
    // This relies on the control keeping Tab to itself, as it does while the "Tab Leaves Time
    // Fields" option is off. With the option on, the Tab below would move out of the field instead
    // of round to the hours.
    edit->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QTest::keyClick(edit, Qt::Key_Tab);  // from the hundredths to the hours
    // Qt's digit key codes are consecutive, so '2' becomes Key_0 + 2. Two digits fill a part and
    // the entry moves on to the next: "01020304" ends as 01:02:03.04. Only digits may be passed,
    // without colons or a point.
    for (const char* d = digits8; *d; ++d) QTest::keyClick(edit, static_cast<Qt::Key>(Qt::Key_0 + (*d - '0')));
}

void Press(QWidget* dialog, int id)
{
    // The cast gives null both for a missing control and for one that is not a push button. The
    // ASSERT then leaves only Press, not the test that called it.
    auto* button = qobject_cast<QPushButton*>(GetDlgItem(dialog, id));
    ASSERT_NE(button, nullptr) << "no button " << id;
    button->click();
}

// Each value of a dialog stands clear of its label: the label's text ends at
// least a few pixels before the value starts. The result is how many pairs
// were looked at.
int CheckValuesStandClearOfTheirLabels(QDialog& dialog)
{
    // One set of metrics serves every label, which holds as long as the labels use the dialog's
    // own font.
    const QFontMetrics metrics(dialog.font());
    int checked = 0;
    // Only direct children are looked at, and their positions share the dialog's coordinates, so
    // label and value can be compared without mapping.
    for (QObject* child : dialog.children()) {
        auto* label = qobject_cast<QLabel*>(child);
        // A caption is a label with the control ID -1 and a text ending in a colon. A label with
        // an ID of its own is a value, and is picked up by the inner loop.
        if (!label || GetDlgCtrlID(label) != -1 || !label->text().endsWith(QLatin1Char(':'))) continue;
        // Measured from the text, not the label's right edge, since a label may be laid out wider
        // than its words. A label at x = 10 with 50 pixels of text ends at 60, so a value at 63
        // passes and one at 62 fails.
        const int textRight = label->x() + metrics.horizontalAdvance(label->text());
        for (QObject* other : dialog.children()) {
            auto* value = qobject_cast<QWidget*>(other);
            // isVisibleTo asks whether the control would show if the dialog did, so this also
            // works on a dialog that was built but never opened, as the callers here do.
            if (!value || value == label || GetDlgCtrlID(value) == -1 || !value->isVisibleTo(&dialog)) continue;
            const QRect r = value->geometry();
            // Same row means that the vertical spans overlap, not that the tops are equal: a label
            // from 20 to 29 and a box from 18 to 31 count as one row.
            const bool sameRow = r.top() < label->geometry().bottom() && label->geometry().top() < r.bottom();
            // A control that starts left of the label belongs to something before it. Everything
            // further right in the row is compared, buttons included, so one label can add more
            // than one pair to the count.
            if (!sameRow || r.left() < label->x()) continue;
            EXPECT_GE(r.left() - textRight, 3)
                << label->text().toStdString() << " touches control " << GetDlgCtrlID(value);
            ++checked;
        }
    }
    return checked;
}

}  // namespace

TEST(LocatePointDialog, OkTakesNameAndTimeCancelTakesNothing)
{
    struct ACase {
        const char* name;
        bool ok;
        // Only meaningful together with ok: byEnter picks the key instead of the button, while ok
        // still decides what is expected afterwards.
        bool byEnter;
    };
    for (const ACase c :
        { ACase { "cancel", false, false }, ACase { "ok", true, false }, ACase { "enter", true, true } }) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that what one case accepts is not the next one's starting
        // value.
        ALocatePoint point { "Verse", T("00:01:00.00") };
        ALocatePointDialog dialog(point);
        // Stays false if the callback never runs, so the check after DoModal also proves that the
        // dialog was really seen open.
        bool openWhileShown = false;
        // Has to be set up before DoModal, which does not return until the dialog is closed; the
        // steps in the callback are what closes it.
        WhenModalOpens(
            [&](QWidget* modal) {
                openWhileShown = gDialogOpen;
                ASSERT_EQ(modal, &dialog);
                EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit Locate Point"));
                EXPECT_EQ(dialog.NameBox()->text(), QStringLiteral("Verse"));
                ASSERT_NE(dialog.TimeControl(), nullptr);
                EXPECT_EQ(dialog.TimeControl()->value, T("00:01:00.00"));
                EXPECT_EQ(dialog.TimeControl()->palette().color(QPalette::Base), MenuColour());
                dialog.NameBox()->setText(QStringLiteral("Chorus"));
                TypeTime(dialog.TimeControl(), "01020304");
                if (std::string(c.name) == "ok") SaveScreenshot(&dialog, QStringLiteral("locate-point-dialog"));
                if (c.byEnter) {
                    // Sent to the time field, not to OK, so this case also shows that Enter
                    // pressed there accepts the dialog and that the time just typed is kept.
                    QTest::keyClick(dialog.TimeControl(), Qt::Key_Return);
                } else {
                    Press(&dialog, c.ok ? IDOK : IDCANCEL);
                }
            },
            "the locate point dialog");
        const int result = dialog.DoModal();
        EXPECT_TRUE(openWhileShown) << "gDialogOpen was not set while the dialog was open";
        EXPECT_FALSE(gDialogOpen);
        EXPECT_EQ(result, c.ok ? IDOK : IDCANCEL);
        EXPECT_EQ(point.name, c.ok ? "Chorus" : "Verse");
        EXPECT_EQ(point.time, c.ok ? T("01:02:03.04") : T("00:01:00.00"));
    }
}

TEST(LocatePointDialog, LaidOutInDialogUnitsOfItsFont)
{
    ALocatePoint point { "Intro", T("00:00:10.00") };
    ALocatePointDialog dialog(point);
    const QSize units = DialogBaseUnits(dialog.font());
    // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the
    // base height. With a base of 8 by 16 pixels the dialog is 404 by 108. Multiplying before
    // dividing matters: with a width of 7, 202 * 7 / 4 is 353, but 202 * (7 / 4) only 202.
    EXPECT_EQ(dialog.width(), 202 * units.width() / 4);
    EXPECT_EQ(dialog.height(), 54 * units.height() / 8);
    EXPECT_EQ(GetDlgItem(&dialog, IDOK)->geometry(), DialogUnitsToPixels(units, 145, 7, 50, 14));
    EXPECT_EQ(dialog.TimeControl()->geometry(), DialogUnitsToPixels(units, 56, 25, 54, 10));
    EXPECT_TRUE(qobject_cast<QPushButton*>(GetDlgItem(&dialog, IDOK))->isDefault());
    // The time's spin button, shown while the time has the focus, keeps at
    // least the margin the buttons keep to the top edge.
    const QRect spin = dialog.TimeControl()->SpinButton()->geometry();
    // QRect's bottom() is the last row inside the rectangle, so the left side counts the free rows
    // below the spin button: in a dialog 108 high, a bottom of 93 leaves 14.
    EXPECT_GE(dialog.height() - 1 - spin.bottom(), GetDlgItem(&dialog, IDOK)->y())
        << "the spin button reaches the dialog's bottom edge";
}

// Each value stands clear of its label: the label's text ends at least a few
// pixels before the value starts.
TEST(FileInfoDialog, ValuesStandClearOfTheirLabels)
{
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath((TestHome() + QStringLiteral("/none.wav")).toStdString());
    AFileInfoDialog dialog(*file, 1);
    // The lower bound keeps the check from passing emptily, should the captions no longer be
    // recognised and no pair be compared.
    EXPECT_GE(CheckValuesStandClearOfTheirLabels(dialog), 8);
}

// OK (or Enter) keeps what the six boxes hold, without blanks around it;
// Cancel keeps nothing. The boxes show the details the dialog was given.
TEST(ReelDetailsDialog, OkTakesTheBoxesCancelTakesNothing)
{
    struct ACase {
        const char* name;
        bool ok;
        bool byEnter;
    };
    // In the order of the box IDs, from kReelId to kNoteId. The first has blanks around it to be
    // trimmed, the last a two-byte UTF-8 character that must survive the way into the box and
    // back.
    const char* const typed[]
        = { " R042 ", "Live at Kew", "ACME Sound Archive", "Jane Doe", "Zeva ZT-8 SN 10423", "baked \xc3\xa9" };
    for (const ACase c :
        { ACase { "cancel", false, false }, ACase { "ok", true, false }, ACase { "enter", true, true } }) {
        SCOPED_TRACE(c.name);
        AReelDetails details;
        // Only the first and last details are filled in; the others start empty, which is what
        // Cancel is expected to leave.
        details.reel = "R041";
        details.note = "old";
        AReelDetailsDialog dialog(details);
        bool openWhileShown = false;
        WhenModalOpens(
            [&](QWidget* modal) {
                openWhileShown = gDialogOpen;
                ASSERT_EQ(modal, &dialog);
                EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Reel Details"));
                EXPECT_EQ(dialog.Box(AReelDetailsDialog::kReelId)->text(), QStringLiteral("R041"));
                EXPECT_EQ(dialog.Box(AReelDetailsDialog::kNoteId)->text(), QStringLiteral("old"));
                // Counts on the IDs being consecutive and on typed having one entry for each: an
                // ID added in between needs its text there too, or the index runs past the array.
                for (int id = AReelDetailsDialog::kReelId; id <= AReelDetailsDialog::kNoteId; ++id)
                    dialog.Box(id)->setText(QString::fromUtf8(typed[id - AReelDetailsDialog::kReelId]));
                if (std::string(c.name) == "ok") SaveScreenshot(&dialog, QStringLiteral("reel-details-dialog"));
                if (c.byEnter)
                    QTest::keyClick(dialog.Box(AReelDetailsDialog::kNoteId), Qt::Key_Return);
                else
                    Press(&dialog, c.ok ? IDOK : IDCANCEL);
            },
            "the reel details dialog");
        const int result = dialog.DoModal();
        EXPECT_TRUE(openWhileShown) << "gDialogOpen was not set while the dialog was open";
        EXPECT_EQ(result, c.ok ? IDOK : IDCANCEL);
        EXPECT_EQ(details.reel, c.ok ? "R042" : "R041");
        EXPECT_EQ(details.title, c.ok ? "Live at Kew" : "");
        EXPECT_EQ(details.organisation, c.ok ? "ACME Sound Archive" : "");
        EXPECT_EQ(details.operatorName, c.ok ? "Jane Doe" : "");
        EXPECT_EQ(details.sourceMachine, c.ok ? "Zeva ZT-8 SN 10423" : "");
        EXPECT_EQ(details.note, c.ok ? "baked \xc3\xa9" : "old");
    }
    AReelDetails none;
    AReelDetailsDialog dialog(none);
    EXPECT_GE(CheckValuesStandClearOfTheirLabels(dialog), 6);
}

class FileInfoDialogTest : public ::testing::Test {
protected:
    // Opens the dialog, runs steps while it is shown, then presses button.
    int Run(AFileInfoDialog& dialog, const std::function<void()>& steps, int button)
    {
        bool openWhileShown = false;
        WhenModalOpens(
            [&](QWidget*) {
                openWhileShown = gDialogOpen;
                // A failed ASSERT inside steps returns from steps alone, so the button is still
                // pressed and DoModal can come back.
                steps();
                Press(&dialog, button);
            },
            "the file information dialog");
        const int result = dialog.DoModal();
        EXPECT_TRUE(openWhileShown);
        EXPECT_FALSE(gDialogOpen);
        return result;
    }
};

TEST_F(FileInfoDialogTest, ShowsTheFileAndTheEndFollowsTheStart)
{
    // Thirty seconds from 00:01:00.00 end at 00:01:30.00. Moving the start to 00:02:00.00 must
    // carry the end to 00:02:30.00, since the length stays the same.
    auto file = MakeTrackFile(QStringLiteral("Track 1.Wav"), T("00:01:00.00"), 30);
    AFileInfoDialog dialog(*file, 1);
    EXPECT_EQ(dialog.Direction(), 1);
    const int result = Run(
        dialog,
        [&] {
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("File Information"));
            EXPECT_EQ(dialog.FieldText(AFileInfoDialog::kFormatId), QStringLiteral("WAV"));
            EXPECT_EQ(dialog.FieldText(AFileInfoDialog::kRateId), QStringLiteral("48000"));
            EXPECT_EQ(dialog.FieldText(AFileInfoDialog::kSizeId), QStringLiteral("16"));
            // Only the shape can be checked, as the file is made during the run and its dates
            // depend on the day.
            const QRegularExpression date(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d$"));
            EXPECT_TRUE(date.match(dialog.FieldText(AFileInfoDialog::kCreatedId)).hasMatch())
                << dialog.FieldText(AFileInfoDialog::kCreatedId).toStdString();
            EXPECT_TRUE(date.match(dialog.FieldText(AFileInfoDialog::kModifiedId)).hasMatch());
            EXPECT_EQ(dialog.CommentBox()->toPlainText(), QStringLiteral("take 3"));
            ASSERT_NE(dialog.StartControl(), nullptr);
            ASSERT_NE(dialog.EndControl(), nullptr);
            EXPECT_EQ(dialog.StartControl()->value, T("00:01:00.00"));
            EXPECT_EQ(dialog.EndControl()->value, T("00:01:30.00"));
            EXPECT_TRUE(dialog.EndControl()->displayOnly);
            EXPECT_EQ(dialog.EndControl()->palette().color(QPalette::Base), MenuColour());
            SaveScreenshot(&dialog, QStringLiteral("file-info-dialog"));
            TypeTime(dialog.StartControl(), "00020000");
            EXPECT_EQ(dialog.StartControl()->value, T("00:02:00.00"));
            EXPECT_EQ(dialog.EndControl()->value, T("00:02:30.00"));
            // The end control takes no keys.
            dialog.EndControl()->setFocus(Qt::TabFocusReason);
            // Up is sent straight to the control, so it is the control itself that must ignore it.
            QTest::keyClick(dialog.EndControl(), Qt::Key_Up);
            EXPECT_EQ(dialog.EndControl()->value, T("00:02:30.00"));
            dialog.CommentBox()->setPlainText(QString(300, QLatin1Char('c')));
        },
        IDOK);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(file->GetStartTime(), T("00:02:00.00"));
    EXPECT_EQ(file->GetEndTime(), T("00:02:30.00"));
    // Of the 300 characters put into the box, the first 256 are kept.
    EXPECT_EQ(file->GetComment(), std::string(256, 'c'));
}

TEST_F(FileInfoDialogTest, EndWrapsAtTwentyFourHours)
{
    auto file = MakeTrackFile(QStringLiteral("wrap.wav"), T("00:00:00.00"), 20);
    AFileInfoDialog dialog(*file, 2);
    Run(
        dialog,
        [&] {
            // 23:59:50 plus the file's 20 seconds is 86410 seconds; less the 86400 of a day, that
            // leaves 00:00:10.00.
            TypeTime(dialog.StartControl(), "23595000");
            EXPECT_EQ(dialog.EndControl()->value, T("00:00:10.00"));
        },
        IDCANCEL);
}

TEST_F(FileInfoDialogTest, CancelLeavesStartAndComment)
{
    auto file = MakeTrackFile(QStringLiteral("cancel.wav"), T("00:01:00.00"), 5);
    // Compared in samples, because a time in hundredths could hide a smaller shift.
    const int32_t start = file->GetStartSample();
    AFileInfoDialog dialog(*file, 2);
    const int result = Run(
        dialog,
        [&] {
            TypeTime(dialog.StartControl(), "00050000");
            dialog.CommentBox()->setPlainText(QStringLiteral("changed"));
        },
        IDCANCEL);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(file->GetStartSample(), start);
    EXPECT_EQ(file->GetComment(), "take 3");
}

TEST_F(FileInfoDialogTest, OkWithTheStartUnchangedKeepsTheExactStartSample)
{
    // A recording starts wherever the tape was: 123 samples past a hundredth.
    auto file = MakeTrackFile(QStringLiteral("exact.wav"), T("00:00:10.00"), 2, 123);
    // At 48 kHz a hundredth is 480 samples, so a start rebuilt from the time shown in the dialog
    // would lose these 123.
    const int32_t start = file->GetStartSample();
    AFileInfoDialog dialog(*file, 1);
    // The comment is changed so that OK has something to store: its arrival proves that OK took
    // effect while the start stayed put.
    Run(
        dialog, [&] { dialog.CommentBox()->setPlainText(QStringLiteral("new comment")); }, IDOK);
    EXPECT_EQ(file->GetStartSample(), start) << "OK moved the file's start to a hundredth";
    EXPECT_EQ(file->GetComment(), "new comment");
}

TEST_F(FileInfoDialogTest, AFileWithoutDiskStatusShowsOnlyItsName)
{
    SetCurrentSampleRate(48000);
    auto file = CreateSoundFile(kSoundFileAiff);
    // Nothing is written at this path, so there is no file on disk to take a format or dates from.
    file->SetPath((TestHome() + QStringLiteral("/never written.aif")).toStdString());
    file->SetStartTime(T("00:00:05.00"));
    const int32_t start = file->GetStartSample();
    AFileInfoDialog dialog(*file, 2);
    const int result = Run(
        dialog,
        [&] {
            EXPECT_FALSE(dialog.FieldText(AFileInfoDialog::kFileNameId).isEmpty());
            EXPECT_TRUE(dialog.FieldText(AFileInfoDialog::kFormatId).isEmpty());
            EXPECT_TRUE(dialog.FieldText(AFileInfoDialog::kCreatedId).isEmpty());
            // Without a file on disk the time controls are not there at all, so anyone using
            // StartControl or EndControl must allow for null. OK then has no time to read and must
            // leave the start alone.
            EXPECT_EQ(dialog.StartControl(), nullptr);
            EXPECT_EQ(dialog.EndControl(), nullptr);
        },
        IDOK);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(file->GetStartSample(), start);
    EXPECT_EQ(file->GetComment(), "");
}

TEST(FileDate, FormattedAsTheCLocaleDoes)
{
    // 20 March 1998, noon local time.
    std::tm when {};
    // std::tm counts years from 1900 and months from 0, so 98 and 2 stand for March 1998.
    when.tm_year = 98;
    when.tm_mon = 2;
    when.tm_mday = 20;
    when.tm_hour = 12;
    // Lets mktime work out whether daylight saving applies on that day, instead of claiming
    // either.
    when.tm_isdst = -1;
    // mktime takes the fields as local time, so the expected month/day/year does not depend on the
    // time zone the test runs in.
    EXPECT_EQ(FormatFileDate(static_cast<int64_t>(std::mktime(&when))), QStringLiteral("03/20/98"));
}
