#pragma once
// The program's message box and beep.
//
// Thread: the user-interface thread only.

// Result of a box closed with its OK button, and of a dialog closed with OK or
// Cancel (the values the dialogs' DoModal return).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Title of every box the program shows.
inline constexpr const char* kApplicationTitle = "Zeva Connect";

// A modal box with the title, the text, one OK button and the warning icon;
// returns IDOK when the user has closed it. Without a QApplication (tools and
// engine-free tests) the text goes to standard error instead.
int ShowWarningBox(const char* title, const char* text);

// The simple beep (type −1: the speaker, not a sound scheme). Counted, so a
// test can tell that a refused entry beeped.
void MessageBeep(unsigned type);
// Beeps sounded since the program started.
int BeepCount();
