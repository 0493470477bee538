#pragma once
// Text from files and users shown safely: on a terminal (control characters
// escaped) and in JSON (always valid UTF-8, so the JSON writer takes it).
//
// Thread: any (pure functions).

#include <string>

// Control characters as \xNN, so a file name or comment cannot drive the
// terminal.
std::string Printable(const std::string& text);

// The text as UTF-8: unchanged when it is UTF-8 already, else taken as
// Latin-1 (each byte one character), as older programs write comments.
std::string Utf8Text(const std::string& text);
