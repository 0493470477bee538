#pragma once
// The wait cursor the engine shows while it reopens the card's devices (a
// sample-rate change), so the user sees that the program is busy rather
// than stuck. The engine has no window system of its own: the application
// installs the two operations that show and restore the cursor; without
// them (tools, tests) nothing is shown.
//
// Thread: the user-interface thread.

using AWaitCursorOperation = void (*)();

// Installs the operations; nullptr for both removes them.
void SetWaitCursorOperations(AWaitCursorOperation show, AWaitCursorOperation restore);

// Shows the wait cursor for its lifetime (nothing when no operations are
// installed). Scopes may nest; each restores what it showed.
class AWaitCursor {
public:
    AWaitCursor();
    ~AWaitCursor();
    AWaitCursor(const AWaitCursor&) = delete;
    AWaitCursor& operator=(const AWaitCursor&) = delete;

private:
    AWaitCursorOperation restore;
};
