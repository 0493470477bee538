#pragma once
// Text from files and users shown safely: on a terminal (control characters
// escaped) and in JSON (always valid UTF-8, so the JSON writer takes it).
//
// Thread: any (pure functions).

#include <string>
#include <vector>

// Control characters as \xNN, so a file name or comment cannot drive the
// terminal.
std::string Printable(const std::string& text);

// The text as UTF-8: unchanged when it is UTF-8 already, else taken as
// Latin-1 (each byte one character), as older programs write comments.
std::string Utf8Text(const std::string& text);

// One argument as a POSIX shell reads it back to the same bytes: as it is
// when it holds only characters no shell treats specially, else in single
// quotes; with control characters (C0 or C1) or bytes that are not UTF-8,
// in the $'...' form of bash, ksh and zsh with those bytes as \xNN, so the
// text can drive no terminal either.
std::string ShellQuoted(const std::string& argument);

// The arguments as one command line, each shell-quoted, a space between.
std::string ShellCommandLine(const std::vector<std::string>& arguments);
