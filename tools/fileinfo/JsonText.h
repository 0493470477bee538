#pragma once
// Text from files and users shown safely: on a terminal (control characters
// escaped) and in JSON (a string literal that is always valid UTF-8 JSON).
//
// Thread: any (pure functions).

#include <string>

// Control characters as \xNN, so a file name or comment cannot drive the
// terminal.
std::string Printable(const std::string& text);

// A JSON string literal with its quotes: quotes, backslashes and control
// characters escaped; a text that is not UTF-8 is taken as Latin-1.
std::string JsonString(const std::string& text);
