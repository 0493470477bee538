#include "connect/ui/KeyRepeat.h"

#include <QKeyEvent>

namespace {
// The last key release noted (user-interface thread only).
int gReleasedKey = 0;
quint64 gReleasedAt = 0;
}  // namespace

void NoteKeyRelease(const QKeyEvent& release)
{
    gReleasedKey = release.key();
    gReleasedAt = release.timestamp();
}

bool RepeatOfLastRelease(const QKeyEvent& press)
{
    // A time stamp of 0 is an event the program made itself, not the window
    // system's.
    return gReleasedKey != 0 && gReleasedAt != 0 && press.key() == gReleasedKey && press.timestamp() >= gReleasedAt
        && press.timestamp() - gReleasedAt <= 2;
}
