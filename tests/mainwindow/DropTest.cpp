// A sound file dropped onto a track row, delivered as the window system
// delivers a drag from a file manager: enter, move and drop events to the
// frame's window, which finds the widget under the point and hands them on.

#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"

#include "connect/ui/FrameWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace mwtest;

namespace {

// What the window answered to a drag.
struct ADropAnswer {
    bool moveAccepted = false;
    int rowShown = -1;  // the row outlined while the drag is over it
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

QMimeData* Files(const std::vector<QUrl>& urls)
{
    auto* data = new QMimeData;
    data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
    return data;
}

QUrl Local(const std::string& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

class Drop : public ACardFormTest {
protected:
    // The middle of a row, at its file name (where a person aims).
    QPoint RowPoint(int t) const { return QPoint(form->NameText(t)->geometry().center()); }

    // Enters the frame's window, moves to the point of the form and lets go
    // there (a refused drag included: the form must refuse the drop too).
    ADropAnswer DragOnto(const QPoint& formPoint, QMimeData* data, Qt::DropActions offered)
    {
        ADropAnswer answer;
        const QPoint at = frame->mapFromGlobal(form->mapToGlobal(formPoint));
        const QPoint outside(2, 2);  // over the menu bar: nothing takes drops there
        {
            QDragEnterEvent enter(outside, offered, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window, &enter);
        }
        QDragMoveEvent move(at, offered, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &move);
        answer.moveAccepted = move.isAccepted();
        answer.rowShown = form->DropTargetRow();
        if (answer.rowShown >= 0 && !outlineShot) {
            outlineShot = true;
            SaveScreenshot(frame.get(), QStringLiteral("mainwindow-drop-target"));
        }
        QDropEvent drop(QPointF(at), offered, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
        answer.dropAccepted = drop.isAccepted();
        answer.action = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
        // The track is set once the drag is over.
        QApplication::processEvents();
        QApplication::processEvents();
        delete data;
        EXPECT_EQ(form->DropTargetRow(), -1) << "the outline stayed after the drag";
        return answer;
    }
    std::string PathOf(int t) const { return form->TrackFile(t) ? form->TrackFile(t)->GetPath() : std::string(); }

    bool outlineShot = false;
};

TEST_F(Drop, ASoundFileDroppedOntoARowPlaysOntoItsTrack)
{
    StartActiveOnTheCard();
    const std::string mono = MakeWav("dropped mono.wav", 1, 4800, ATapeTime(0, 0, 3, 0));
    const std::string other = MakeWav("other.wav", 1, 4800, ATapeTime(0, 0, 3, 0));
    const std::string stereo = MakeWav("dropped stereo.wav", 2, 4800, ATapeTime(0, 0, 3, 0));
    const std::string text = TempFolder() + "/notes.txt";
    std::ofstream(text) << "not a sound file\n";
    const std::string recorded = TempFolder() + "/drop-recording.wav";
    const Qt::DropActions fileManager = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    struct Case {
        const char* name;
        std::function<void()> before;  // the tracks as the drop finds them
        int row;
        std::function<QMimeData*()> data;
        Qt::DropActions offered;
        bool taken;
        Qt::DropAction action;
        std::function<void()> after;  // what the tracks then hold
        std::vector<int> messages;
    } const cases[] = {
        { "an Off row plays the file and asks nothing more", [] {}, 2, [&] { return Files({ Local(mono) }); },
            fileManager, true, Qt::CopyAction,
            [&] {
                EXPECT_EQ(form->Direction(2), kTrackToTape);
                EXPECT_EQ(PathOf(2), mono);
                EXPECT_TRUE(form->Radio(2, kTrackToTape)->isChecked());
                EXPECT_FALSE(form->Radio(2, kTrackOff)->isChecked());
                EXPECT_EQ(form->Lamp(2)->Colour(), QColor(255, 0, 0));
                // The range follows the file, as for a file chosen in the dialog.
                EXPECT_EQ(engine.TransferStart(), ATapeTime(0, 0, 3, 0));
            },
            {} },
        { "a recording row lets its file go and plays the one dropped",
            [&] {
                form->choices.push_back({ recorded });
                ASSERT_EQ(form->ChangeTrackMode(4, kTrackFromTape), 1);
                form->asked.clear();
            },
            4, [&] { return Files({ Local(mono) }); }, fileManager, true, Qt::CopyAction,
            [&] {
                EXPECT_EQ(form->Direction(4), kTrackToTape);
                EXPECT_EQ(PathOf(4), mono);
                EXPECT_TRUE(QFile::exists(QString::fromStdString(recorded))) << "the recording was not kept";
            },
            {} },
        { "a playing row takes the new file",
            [&] {
                form->choices.push_back({ other });
                ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
                form->asked.clear();
            },
            0, [&] { return Files({ Local(mono) }); }, fileManager, true, Qt::CopyAction,
            [&] {
                EXPECT_EQ(form->Direction(0), kTrackToTape);
                EXPECT_EQ(PathOf(0), mono);
            },
            {} },
        { "a stereo file on track 1 links the pair", [] {}, 0, [&] { return Files({ Local(stereo) }); }, fileManager,
            true, Qt::CopyAction,
            [&] {
                EXPECT_EQ(PathOf(0), stereo);
                EXPECT_TRUE(form->Linked(0));
                EXPECT_FALSE(form->Radio(1, kTrackOff)->isEnabled());
            },
            {} },
        { "a stereo file on track 2 is refused as the file button refuses it", [] {}, 1,
            [&] { return Files({ Local(stereo) }); }, fileManager, true, Qt::CopyAction,
            [&] {
                EXPECT_EQ(form->Direction(1), kTrackOff);
                EXPECT_TRUE(form->Radio(1, kTrackOff)->isChecked());
            },
            { 23 } },
        { "a file of no sound type is refused, naming it", [] {}, 5, [&] { return Files({ Local(text) }); },
            fileManager, true, Qt::CopyAction,
            [&] {
                EXPECT_EQ(form->Direction(5), kTrackOff);
                ASSERT_EQ(Messages().size(), 1u);
                EXPECT_NE(Messages().front().find(text), std::string::npos) << Messages().front();
            },
            { 5 } },
        { "a file another track records into is refused",
            [&] {
                form->choices.push_back({ recorded });
                ASSERT_EQ(form->ChangeTrackMode(3, kTrackFromTape), 1);
                form->asked.clear();
            },
            6, [&] { return Files({ Local(recorded) }); }, fileManager, true, Qt::CopyAction,
            [&] {
                EXPECT_EQ(form->Direction(6), kTrackOff);
                EXPECT_EQ(form->Direction(3), kTrackFromTape);
            },
            { 6 } },
        { "the second track of a linked pair takes nothing",
            [&] {
                form->choices.push_back({ stereo });
                ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
                form->asked.clear();
            },
            1, [&] { return Files({ Local(mono) }); }, fileManager, false, Qt::IgnoreAction,
            [&] {
                EXPECT_EQ(form->TrackFile(1), nullptr);
                EXPECT_EQ(PathOf(0), stereo);
            },
            {} },
        { "two files at once are not taken", [] {}, 2,
            [&] {
                return Files({ Local(mono), Local(other) });
            },
            fileManager, false, Qt::IgnoreAction, [&] { EXPECT_EQ(form->Direction(2), kTrackOff); }, {} },
        { "a folder is not taken", [] {}, 2, [&] { return Files({ Local(TempFolder()) }); }, fileManager, false,
            Qt::IgnoreAction, [&] { EXPECT_EQ(form->Direction(2), kTrackOff); }, {} },
        { "a file not on this machine is not taken", [] {}, 2,
            [&] { return Files({ QUrl(QStringLiteral("https://example.org/take.wav")) }); }, fileManager, false,
            Qt::IgnoreAction, [&] { EXPECT_EQ(form->Direction(2), kTrackOff); }, {} },
        { "text that is no file is not taken", [] {}, 2,
            [&] {
                auto* data = new QMimeData;
                data->setText(QString::fromStdString(mono));
                return data;
            },
            fileManager, false, Qt::IgnoreAction, [&] { EXPECT_EQ(form->Direction(2), kTrackOff); }, {} },
        { "a file offered only to be moved is not taken (it would be taken away)", [] {}, 2,
            [&] { return Files({ Local(mono) }); }, Qt::MoveAction, false, Qt::IgnoreAction,
            [&] { EXPECT_TRUE(QFile::exists(QString::fromStdString(mono))); }, {} },
        { "a file offered as a link only is linked", [] {}, 2, [&] { return Files({ Local(mono) }); }, Qt::LinkAction,
            true, Qt::LinkAction, [&] { EXPECT_EQ(PathOf(2), mono); }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->AllTracksOff();
        ClearMessages();
        form->asked.clear();
        c.before();
        const ADropAnswer answer = DragOnto(RowPoint(c.row), c.data(), c.offered);
        EXPECT_EQ(answer.moveAccepted, c.taken);
        EXPECT_EQ(answer.rowShown, c.taken ? c.row : -1);
        EXPECT_EQ(answer.dropAccepted, c.taken);
        EXPECT_EQ(answer.action, c.action);
        c.after();
        EXPECT_EQ(MessageCodes(), c.messages);
        EXPECT_TRUE(form->asked.empty()) << "a file dialog opened";
    }
}

TEST_F(Drop, OnlyTheRowsTakeAFileAndNotWhileTheTransportRuns)
{
    StartActiveOnTheCard();
    const std::string mono = MakeWav("dropped while playing.wav", 1, 4800, ATapeTime(0, 0, 3, 0));
    // Beside the rows: the transport group, the Location display.
    for (QWidget* w : { static_cast<QWidget*>(form->TransportButton(kModePlay)),
             static_cast<QWidget*>(form->LocationDisplay()), static_cast<QWidget*>(form->LocateList()) }) {
        const ADropAnswer answer = DragOnto(w->geometry().center(), Files({ Local(mono) }), Qt::CopyAction);
        EXPECT_FALSE(answer.moveAccepted) << w->objectName().toStdString();
        EXPECT_FALSE(answer.dropAccepted) << w->objectName().toStdString();
    }
    // Every part of a row takes it: its number, radios, times and buttons.
    for (QWidget* w :
        { static_cast<QWidget*>(form->Radio(7, kTrackFromTape)), static_cast<QWidget*>(form->StartText(7)),
            static_cast<QWidget*>(form->FileButton(7)), static_cast<QWidget*>(form->SamplesText(7)) }) {
        form->AllTracksOff();
        const ADropAnswer answer = DragOnto(w->geometry().center(), Files({ Local(mono) }), Qt::CopyAction);
        EXPECT_TRUE(answer.dropAccepted) << w->objectName().toStdString();
        EXPECT_EQ(form->Direction(7), kTrackToTape) << w->objectName().toStdString();
    }
    form->AllTracksOff();

    // While the tape plays, the rows are fixed.
    engine.RequestTransport(kModePlay);
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModePlay; })) << "the card did not play";
    const ADropAnswer answer = DragOnto(RowPoint(2), Files({ Local(mono) }), Qt::CopyAction);
    EXPECT_FALSE(answer.dropAccepted);
    EXPECT_EQ(form->Direction(2), kTrackOff);
    engine.RequestTransport(kModeStop);
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeStop; })) << "the card did not stop";
    EXPECT_TRUE(Messages().empty()) << Messages().front();
}

}  // namespace
