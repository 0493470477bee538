// The zevacard tool's command line: its commands, their options and help,
// the one way a wrong command line is told, and the readers of the values
// the commands take (numbers, tape times).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zevacard::tool {

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the card refused, or something failed
constexpr int kExitUsage = 2;   // the command line is wrong
constexpr int kExitNoCard = 3;  // no card is running

// What one command was given: options by name (a repeated option keeps
// every value, in order), flags, and the words that are no option.
struct AArguments {
    std::vector<std::string> positional;
    std::multimap<std::string, std::string> options;
    std::vector<std::string> flags;

    bool Has(const std::string& flag) const;
    // The first value of an option, or nullptr when it was not given.
    const std::string* Get(const std::string& name) const;
};

// Reads the command line. Returns true with the command's name and
// arguments to run it; false when there is nothing to run, with the exit
// code in `exitCode`: help was asked for and printed (kExitOk), or the
// command line is wrong and has been told (kExitUsage).
bool ParseCommandLine(int argc, char** argv, std::string& command, AArguments& args, int& exitCode);

// Tells a wrong command line of `command` on standard error, with a hint to
// its help; returns kExitUsage.
int Usage(const std::string& command, const std::string& problem);

// A decimal number 0..max with nothing before or after it.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& out);

// HH:MM:SS.hh (hours 0-99, hundredths optional) into a card sample position.
// A leading minus sign is a time before tape zero, as FormatTapeTime writes
// it: the tape starts kCardTapeZero samples (two minutes at 48 kHz) before it.
bool ParseTapeTime(const std::string& text, uint32_t rate, uint32_t& position);
std::string FormatTapeTime(uint32_t position, uint32_t rate);

}  // namespace zevacard::tool
