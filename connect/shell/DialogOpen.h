#pragma once
// gDialogOpen: true while one of the program's own modal dialogs (the sound
// file dialogs, the locate point and file information dialogs) is open. The
// keyboard filter of the transport keys acts on no key meanwhile, so typing
// into a dialog never starts or stops the tape. The about box and the
// program's message boxes do not set it.
//
// Thread: the user-interface thread only (a plain flag, no lock).

extern bool gDialogOpen;

// Sets gDialogOpen for the life of one modal dialog, immediately before it
// opens, and clears it when the dialog has closed.
class ADialogOpenScope {
public:
    ADialogOpenScope() { gDialogOpen = true; }
    ~ADialogOpenScope() { gDialogOpen = false; }
    ADialogOpenScope(const ADialogOpenScope&) = delete;
    ADialogOpenScope& operator=(const ADialogOpenScope&) = delete;
};
