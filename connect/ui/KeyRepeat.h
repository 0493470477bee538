#pragma once
// Telling a held key's repeat from a new press. Without detectable
// auto-repeat an X server sends each repeat as a release and a press with
// the same time stamp, and Qt marks the pair only when it sees both at once;
// on a busy thread the press can come alone. A press of the key last
// released within 2 ms is such a repeat: no hand presses a key again that
// fast. The application's key filter notes every release it sees, so the
// frame's own key handling and the filter agree on what a repeat is.
//
// Thread: the user-interface thread only.

class QKeyEvent;

// Remembers a key release the window system delivered.
void NoteKeyRelease(const QKeyEvent& release);
// Whether a press is a held key's repeat although the window system did not
// mark it so.
bool RepeatOfLastRelease(const QKeyEvent& press);

// The property that marks a text box whose typed text is the user's own (a
// track's name): the transport keys that are also typing keys (Space, the
// Ctrl+Left/Right word moves) stay with it while it has the focus.
inline constexpr const char* kTypedTextProperty = "zevaTypedText";
