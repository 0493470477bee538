/*
 * Gives the engine a pair of callbacks for Qt's override cursor.
 */
#include "connect/app/QtWaitCursor.h"

#include "connect/engine/WaitCursor.h"

#include <QApplication>
#include <QCursor>

namespace {
void ShowWaitCursor()
{
    // Qt stacks override cursors, so each one needs its own restore.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}
void RestoreCursor()
{
    QApplication::restoreOverrideCursor();
}
}  // namespace

void InstallQtWaitCursor()
{
    SetWaitCursorOperations(ShowWaitCursor, RestoreCursor);
}
