#include "connect/engine/WaitCursor.h"

namespace {
AWaitCursorOperation gShow = nullptr;
AWaitCursorOperation gRestore = nullptr;
}  // namespace

void SetWaitCursorOperations(AWaitCursorOperation show, AWaitCursorOperation restoreOp)
{
    gShow = show;
    gRestore = restoreOp;
}

AWaitCursor::AWaitCursor() : restore(gShow ? gRestore : nullptr)
{
    if (gShow) gShow();
}

AWaitCursor::~AWaitCursor()
{
    // The operation that matches the one that showed it, even if the
    // operations were replaced meanwhile.
    if (restore) restore();
}
