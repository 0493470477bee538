#pragma once
// Helpers for the engine's tests on the virtual card: a card started for one
// test, the machine-control messages it logged on the wire, sound files of
// known samples, and the tape read back.

#include "connect/files/SoundFile.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ZevaTestCard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace enginetest {

// The bytes of each message the card received, as "F0 7F ..." text, in order.
std::vector<std::string> CardMessages(const zevatest::ATestCard& card);

// Messages received after the first `skip` ones.
std::vector<std::string> MessagesAfter(const zevatest::ATestCard& card, size_t skip);

// A folder for one test's files, removed at the end.
using zevatest::ATempFolder;

// The sample a test file holds for channel c of frame i, 24-bit (16-bit
// files hold its upper two bytes).
uint32_t TestSample(int seed, int channel, int64_t frame);

// Writes a sound file of frames x channels TestSample values starting at
// card position start. Returns false (and fails the test) on any error.
bool WriteTestFile(const std::string& path, int16_t type, int16_t bits, int16_t channels, int32_t rate, int32_t start,
    int32_t frames, int seed);

struct AFileContents {
    int32_t start = 0;
    int32_t frames = 0;
    int16_t channels = 0;
    int16_t bits = 0;
    int32_t rate = 0;
    std::vector<uint32_t> samples;  // frames x channels, 24-bit values (16-bit in the upper two bytes)
};

// Reads a sound file back; false on error.
bool ReadTestFile(const std::string& path, AFileContents* contents);

// Reads frames of tracks first..last (1-based) of machine 1 from the card's
// tape, starting at card position from.
bool ReadTape(const zevatest::ATestCard& card, const ATempFolder& folder, int first, int last, uint32_t from,
    int32_t frames, AFileContents* contents);

// A program run from outside: its exit status (-1 when it did not end by
// itself in time) and its standard output and error together.
struct AResult {
    int status = -1;
    std::string output;
};

// Runs a program (an argument vector, through tests/support/RunProgram.h)
// with a deadline of 120 s; `environment` entries are "NAME=value".
AResult Program(const std::vector<std::string>& command, const std::vector<std::string>& environment = {});

// Runs zeva-transfer with the arguments.
AResult Tool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});

}  // namespace enginetest
