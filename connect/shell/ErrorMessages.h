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

// The codes the engine, the main window and the transfer run return, by the
// row they show. The sound files name theirs (4, 5, 7) in
// connect/files/SoundFile.h; 3, 8, 11, 12, 14 and 20 are rows no code path
// returns here.
inline constexpr int16_t kErrorOutOfMemory = 1;       // "The program has run out of memory. ..."
inline constexpr int16_t kErrorOneWriterPerFile = 6;  // "A file used for writing must be opened by only one track."
inline constexpr int16_t kErrorCardNotOpened = 9;     // "The chosen card could not be opened."
inline constexpr int16_t kErrorRateNotOpened = 10;    // "The drivers could not be opened at the new sample rate."
inline constexpr int16_t kErrorNoWaveDevices = 13;    // "The system has no Wave devices - exiting."
inline constexpr int16_t kErrorWaveOutDevices = 15;   // "Couldn't open the Orvune wave out devices - exiting."
inline constexpr int16_t kErrorWaveInDevices = 16;    // "Couldn't open the Orvune wave in devices - exiting."
inline constexpr int16_t kErrorAudioMemory = 17;      // "Couldn't lock sufficient audio memory - exiting."
inline constexpr int16_t kErrorFileThread = 18;       // "Couldn't create the file thread - exiting."
inline constexpr int16_t kErrorNoMidiDevices = 19;    // "The system has no MIDI devices."
inline constexpr int16_t kErrorMidiOutDevice = 21;    // "Couldn't open the Orvune MIDI out device."
inline constexpr int16_t kErrorMidiInDevice = 22;     // "Couldn't open the Orvune MIDI in device."
inline constexpr int16_t kErrorStereoTrack = 23;      // "Use track 1, 3, 5, or 7 for stereo files."
inline constexpr int16_t kErrorTimesDontMatch = 24;   // "File start or end times don't match. ..."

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
