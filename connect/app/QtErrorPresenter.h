#pragma once
// The Qt side of ReportError: the program's messages in a modal box with the
// title "Zeva Connect", the text, one OK button and the warning icon.
//
// Thread: the user-interface thread, after the QApplication exists.

// Makes ReportError show its messages in the box.
void InstallQtErrorPresenter();
// The presenter itself (for SetErrorPresenter): returns when the user has
// closed the box.
void ShowErrorBox(const char* title, const char* message);
