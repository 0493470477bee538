#pragma once
// Zeva Connect's one table of error messages and the operation that shows them.
//
// Operations throughout the program return a 16-bit code, 0 meaning success;
// a nonzero code is a row of kErrorMessages, and the caller decides whether to
// show it with ReportError. The messages are shown exactly as written in the
// table.
//
// Thread: the user-interface thread (ReportError blocks until the user has
// closed the message, and the presenter it calls is a modal box).

#include <cstdint>

struct AErrorMessage {
    uint16_t code;
    const char* message;
};

// Rows in ascending code order; the last row has code 0 and no message.
// There is no row for code 2.
extern const AErrorMessage kErrorMessages[];

// Title of the box every message is shown in.
inline constexpr const char* kErrorTitle = "Zeva Connect";

// Shows one message: title, text, one OK button, the warning icon, and returns
// when the user has closed it. The Qt application installs a message box;
// tests install a recorder.
using AErrorPresenter = void (*)(const char* title, const char* message);

// Installs the presenter ReportError uses; nullptr restores the default, which
// writes "Zeva Connect: <message>" and a line break to standard error.
void SetErrorPresenter(AErrorPresenter presenter);
// The presenter installed now (nullptr for the default), so one installed
// for a while can be put back.
AErrorPresenter GetErrorPresenter();

// The message of the first row with this code, or nullptr when there is none
// (codes 0 and 2 and every code not in the table).
const char* FindErrorMessage(uint16_t code);

// Shows the message of code through the presenter, once; shows nothing for a
// code without a row. No result, no other state changed.
void ReportError(uint16_t code);

// The same for a failure that concerns one file: the message exactly as in
// the table, then, after a blank line, the file's path, so the user knows
// which file was refused. Without a path it is ReportError.
void ReportFileError(uint16_t code, const char* path);
// The same, and after another blank line a hint that names the reason and
// the cure (how a refused file can be played); an empty hint adds nothing.
void ReportFileError(uint16_t code, const char* path, const char* hint);

// A message of the program's own that is no row of the table (it tells the
// user something only known at the time, e.g. which tracks lost audio),
// shown through the same presenter and box.
void ReportText(const char* message);
