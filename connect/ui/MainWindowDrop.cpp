// A sound file dragged from a file manager onto a track row: the row it is
// over is outlined, and a drop sets that track To ZEVA with the file, as the
// file button would with the file chosen in its dialog.

#include "connect/ui/MainWindow.h"

#include "connect/files/SoundFile.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/ui/SoundFileDialog.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QRadioButton>
#include <QUrl>

namespace {

// The drop never takes the file away from where it lies: the program only
// reads it, so a file manager offering to move it is told it was copied (or
// linked, where it offers no copy). Qt::IgnoreAction when it offers neither.
Qt::DropAction ReadingAction(Qt::DropActions offered)
{
    if (offered & Qt::CopyAction) return Qt::CopyAction;
    if (offered & Qt::LinkAction) return Qt::LinkAction;
    return Qt::IgnoreAction;
}

}  // namespace

QString AMainWindow::DroppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return QString();
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty() || QFileInfo(path).isDir()) return QString();
    return path;
}

QRect AMainWindow::RowBand(int t) const
{
    if (!created || t < 0 || t >= kTracks) return QRect();
    // From the track number to the Link box, halfway to the rows above and
    // below (where the grey lines between the rows run).
    auto middle = [this](int upper) {
        return (row[upper].radio[0]->geometry().bottom() + row[upper + 1].radio[0]->geometry().top()) / 2;
    };
    const QRect first = row[t].radio[0]->geometry();
    const int top = t == 0 ? first.top() - (middle(0) - first.bottom()) : middle(t - 1);
    const int bottom = t == kTracks - 1 ? first.bottom() + (first.top() - middle(t - 1)) : middle(t);
    const int left = row[t].number->geometry().left();
    const int right = qMax(row[t].samples->geometry().right(), linkBox[t / 2]->geometry().right());
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

int AMainWindow::DropRow(const QPoint& at) const
{
    for (int t = 0; t < kTracks; ++t) {
        if (RowBand(t).contains(at)) return t;
    }
    return -1;
}

bool AMainWindow::RowTakesFile(int16_t t) const
{
    // A row takes a file when its directions can be chosen: not while the
    // transport runs, not on the second track of a linked pair.
    return created && t >= 0 && t < kTracks && row[t].radio[kTrackToTape]->isEnabled();
}

void AMainWindow::ShowDropTarget(int t)
{
    if (t == dropRow) return;
    dropRow = t;
    update();
}

void AMainWindow::dragEnterEvent(QDragEnterEvent* e)
{
    // Taken for any one local file, so the moves over the rows come here;
    // each move says whether the row under it takes the file.
    if (DroppedFile(e->mimeData()).isEmpty() || ReadingAction(e->possibleActions()) == Qt::IgnoreAction) {
        e->ignore();
        return;
    }
    const int t = DropRow(e->position().toPoint());
    ShowDropTarget(RowTakesFile(int16_t(t)) ? t : -1);
    e->setDropAction(ReadingAction(e->possibleActions()));
    e->accept();
}

void AMainWindow::dragMoveEvent(QDragMoveEvent* e)
{
    const int t = DropRow(e->position().toPoint());
    if (!RowTakesFile(int16_t(t))) {
        ShowDropTarget(-1);
        e->ignore();
        return;
    }
    ShowDropTarget(t);
    e->setDropAction(ReadingAction(e->possibleActions()));
    e->accept(RowBand(t));
}

void AMainWindow::dragLeaveEvent(QDragLeaveEvent* e)
{
    ShowDropTarget(-1);
    e->accept();
}

void AMainWindow::dropEvent(QDropEvent* e)
{
    ShowDropTarget(-1);
    const QString path = DroppedFile(e->mimeData());
    const Qt::DropAction action = ReadingAction(e->possibleActions());
    const int t = DropRow(e->position().toPoint());
    if (path.isEmpty() || action == Qt::IgnoreAction || !RowTakesFile(int16_t(t))) {
        e->ignore();
        return;
    }
    e->setDropAction(action);
    e->accept();
    // The file manager hears of the drop at once; the track is set (and a
    // message shown) afterwards, outside its drag.
    const std::string file = path.toStdString();
    QMetaObject::invokeMethod(
        this, [this, t, file] { DropFileOnTrack(int16_t(t), file); }, Qt::QueuedConnection);
}

void AMainWindow::DropFileOnTrack(int16_t t, const std::string& path)
{
    // The row may have stopped taking files since the drop (a transfer
    // started): then nothing changes.
    if (!RowTakesFile(t)) return;
    int16_t type = -1;
    if (!SoundFileTypeOfPath(path, type)) type = -1;
    std::unique_ptr<ASoundFile> f = MakeTrackFile(t, kTrackToTape, path, type, 16);
    if (!f) return;
    if (int16_t code = SetTrack(t, f.release(), kTrackToTape)) ReportFileError(uint16_t(code), path.c_str());
    AfterTrackChange(t);
}
