// The registration tool and the host program, run as a user runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cardapi/ZevaCardFacts.h"
#include "cardapi/ZevaKolAPI.h"
#include "tests/asio/AsioTestSupport.h"
#include "tests/asio/CardMidi.h"
#include "tests/asio/TapePattern.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZevaTestCard.h"

using zevatest::WaitUntil;

namespace {

namespace fs = std::filesystem;

struct ARun {
    int code = -1;
    std::string output;  // standard output and error
};

// Runs a program with a deadline; standard output and error are collected.
ARun RunProgram(const std::vector<std::string>& arguments)
{
    const zevatest::ARunResult run = zevatest::RunMerged(arguments);
    return { run.exitCode, run.Output() };
}

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::make_unique<ATempFolder>("asio-tools");
        setenv("ZEVA_REGISTRY_DIR", (folder->Path() + "/registry").c_str(), 1);
        setenv("ZEVACARD_RUNTIME_DIR", (folder->Path() + "/no-card").c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override
    {
        unsetenv("ZEVA_REGISTRY_DIR");
        unsetenv("ZEVACARD_RUNTIME_DIR");
    }
    std::unique_ptr<ATempFolder> folder;
};

TEST_F(ToolsTest, RegistrationToolRegistersListsAndUnregisters)
{
    ARun run = RunProgram({ ZEVA_ASIOREG, "register", kAsioLibraryPath });
    ASSERT_EQ(run.code, 0) << run.output;
    run = RunProgram({ ZEVA_ASIOREG, "list" });
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.output.find("ASIO Orvune ZEVAKOL Driver: {5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}, "
                  + fs::canonical(kAsioLibraryPath).string()),
        std::string::npos)
        << run.output;
    run = RunProgram({ ZEVA_ASIOHOST, "--list" });
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.output.find("ASIO Orvune ZEVAKOL Driver"), std::string::npos) << run.output;
    run = RunProgram({ ZEVA_ASIOREG, "unregister", kAsioLibraryPath });
    ASSERT_EQ(run.code, 0) << run.output;
    run = RunProgram({ ZEVA_ASIOREG, "list" });
    EXPECT_NE(run.output.find("No ASIO driver is registered."), std::string::npos) << run.output;
}

TEST_F(ToolsTest, RegistrationToolErrors)
{
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* says;
    };
    const std::string renamed = folder->Path() + "/libRenamed.so";
    fs::copy_file(kAsioLibraryPath, renamed);
    const std::string notDriver = folder->Path() + "/libNotADriver.so";
    fs::copy_file(ZEVA_NOT_A_DRIVER, notDriver);
    const Case cases[] = {
        { { ZEVA_ASIOREG }, 2, "give a command" },
        { { ZEVA_ASIOREG, "register" }, 2, "register needs LIBRARY" },
        { { ZEVA_ASIOREG, "frobnicate", kAsioLibraryPath }, 2, "unknown command 'frobnicate'" },
        { { ZEVA_ASIOREG, "list", "more" }, 2, "unexpected argument 'more'" },
        { { ZEVA_ASIOREG, "register", "--bogus" }, 2, "unknown option '--bogus'" },
        { { ZEVA_ASIOREG, "--help" }, 0, "DllRegisterServer" },
        { { ZEVA_ASIOREG, "register", folder->Path() + "/missing.so" }, 1, "is not a file" },
        { { ZEVA_ASIOREG, "register", notDriver }, 1, "not a driver library" },
        // Registration finds the library by its own file name: under another
        // name it is not found (-101), and says so.
        { { ZEVA_ASIOREG, "register", renamed }, 3, "ASIO ZEVAKOL Driver: Register Server failed ! (-101)" },
        { { ZEVA_ASIOREG, "unregister", renamed }, 3, "Unregister Server failed ! (-101)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "(none)");
        const ARun run = RunProgram(c.arguments);
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

// A machine hive that no longer parses: each tool names the file and what is
// wrong; the first that changes it keeps the damaged file aside and says where,
// once, and the change it was asked for is kept.
TEST_F(ToolsTest, ADamagedMachineHiveIsToldByEveryToolAndKeptAsideOnce)
{
    const std::string hive = folder->Path() + "/registry/machine.reg";
    auto damage = [&] {
        ASSERT_EQ(RunProgram({ ZEVA_ASIOREG, "register", kAsioLibraryPath }).code, 0);
        std::ofstream(hive, std::ios::app) << "[SOFTWARE\\ASIO\n";
    };
    auto keptCopies = [&] {
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(folder->Path() + "/registry"))
            if (entry.path().filename().string().rfind("machine.reg.damaged-", 0) == 0) kept.push_back(entry.path());
        return kept;
    };
    damage();
    const int line = [&] {
        std::ifstream in(hive);
        int lines = 0;
        for (std::string text; std::getline(in, text);) ++lines;
        return lines;
    }();
    const std::string cause = hive + " is damaged (line " + std::to_string(line) + ": section without ']')";
    const std::string told = "The settings file " + hive + " was damaged (line " + std::to_string(line)
        + ": section without ']'). It is kept as " + hive + ".damaged-";
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string says;
        const char* never;
    };
    const Case cases[] = {
        // Reading tools refuse, naming the file and the cause, and change nothing.
        { { ZEVA_ASIOREG, "list" }, 1, cause, "kept as" },
        { { ZEVA_ASIOHOST, "--list" }, 1, cause, "kept as" },
        // The first change keeps the damaged file aside and says where.
        { { ZEVA_ASIOREG, "unregister", kAsioLibraryPath }, 0, told, "(error" },
        // Told once: the hive is fresh now.
        { { ZEVA_ASIOREG, "list" }, 0, "No ASIO driver is registered.", "damaged" },
        { { ZEVA_ASIOREG, "register", kAsioLibraryPath }, 0, "registration done", "damaged" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const ARun run = RunProgram(c.arguments);
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(c.never), std::string::npos) << run.output;
        EXPECT_LE(keptCopies().size(), 1u);
    }
    ASSERT_EQ(keptCopies().size(), 1u) << "the damaged hive was not kept";

    // Registering onto a damaged hive keeps the registration too.
    damage();
    const ARun registered = RunProgram({ ZEVA_ASIOREG, "register", kAsioLibraryPath });
    EXPECT_EQ(registered.code, 0) << registered.output;
    EXPECT_NE(registered.output.find("was damaged"), std::string::npos) << registered.output;
    EXPECT_EQ(keptCopies().size(), 2u);
    const ARun listed = RunProgram({ ZEVA_ASIOREG, "list" });
    EXPECT_EQ(listed.code, 0) << listed.output;
    EXPECT_NE(listed.output.find("ASIO Orvune ZEVAKOL Driver"), std::string::npos) << listed.output;
}

TEST_F(ToolsTest, HostShowsTheDriverAndExplainsItsErrors)
{
    ARun run = RunProgram({ ZEVA_ASIOHOST, "--seconds", "0" });
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("no ASIO driver is registered"), std::string::npos) << run.output;
    ASSERT_EQ(RunProgram({ ZEVA_ASIOREG, "register", kAsioLibraryPath }).code, 0);
    run = RunProgram({ ZEVA_ASIOHOST, "--seconds", "0" });
    EXPECT_EQ(run.code, 0) << run.output;
    for (const char* line : { "Driver: ZEVA ASIO (version 1)", "Channels: 8 in, 8 out; latencies 6144 in, 2050 out",
             "Buffer size: minimum 2048, maximum 2048, preferred 2048, granularity 0",
             "channel 8: in ZEVAKOL7, out ZEVAKOL7, sample type 18",
             "Sample rates: 44100 yes 48000 yes 32000 no 96000 no", "Clock sources: Internal" })
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* says;
    };
    const Case cases[] = {
        { { ZEVA_ASIOHOST, "--rate", "32000" }, 2, "--rate wants 44100 or 48000" },
        { { ZEVA_ASIOHOST, "--seconds", "soon" }, 2, "--seconds wants" },
        { { ZEVA_ASIOHOST, "--seconds" }, 2, "--seconds needs a number of seconds" },
        { { ZEVA_ASIOHOST, "--outputs", "1,9", "--play", "x.wav" }, 2, "--outputs wants" },
        { { ZEVA_ASIOHOST, "--outputs", "1" }, 2, "--outputs needs --play" },
        { { ZEVA_ASIOHOST, "--bogus" }, 2, "unknown option" },
        { { ZEVA_ASIOHOST, "--driver", "Nobody" }, 1, "no registered driver is called 'Nobody'" },
        { { ZEVA_ASIOHOST, "--seconds", "1", "--play", folder->Path() + "/missing.wav" }, 4, "cannot read" },
        // No card runs here: the driver loads, but no switch ever comes; the
        // host says why and how to start one.
        { { ZEVA_ASIOHOST, "--seconds", "0.5" }, 5, "no card is running: start one with `zevacard start`." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        run = RunProgram(c.arguments);
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    run = RunProgram({ ZEVA_ASIOHOST, "--help" });
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.output.find("Exit status: 0 when done, 1 when there is no driver"), std::string::npos);
}

TEST_F(ToolsTest, HostStreamsOnTheVirtualCard)
{
    zevatest::ACardOptions options;
    options.rate = 44100;
    zevatest::ATestCard card(options);
    std::string error;
    ASSERT_TRUE(card.Start(&error)) << "the virtual card did not start: " << error;
    ASSERT_EQ(RunProgram({ ZEVA_ASIOREG, "register", kAsioLibraryPath }).code, 0);
    const std::string recording = folder->Path() + "/inputs.wav";
    const ARun run = RunProgram({ ZEVA_ASIOHOST, "--seconds", "2", "--record", recording });
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("Running at 44100 Hz"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Recorded "), std::string::npos) << run.output;
    const size_t at = run.output.find("Switches: ");
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_GE(std::stoi(run.output.substr(at + 10)), 20) << run.output;
    EXPECT_GT(fs::file_size(recording), 44u);

    // A host that takes plain buffer switches streams the same way.
    const ARun plain = RunProgram({ ZEVA_ASIOHOST, "--seconds", "1", "--plain", "--verbose" });
    EXPECT_EQ(plain.code, 0) << plain.output;
    EXPECT_NE(plain.output.find("switch 2: buffer index 1, sample position 4096, time code -"), std::string::npos)
        << plain.output;
    EXPECT_NE(
        plain.output.find("Positions on tape: not known (plain buffer switches carry no time code)"), std::string::npos)
        << plain.output;
}

// What `--verbose` states after a run: "... card sample s + OFFSET (s = FROM-TO) ...".
struct AStatedMapping {
    bool found = false;
    int64_t offset = 0, from = 0, to = 0;
};
AStatedMapping FindMapping(const std::string& output, const std::string& line)
{
    AStatedMapping m;
    const size_t at = output.find(line);
    if (at == std::string::npos) return m;
    const size_t plus = output.find("card sample s + ", at);
    if (plus == std::string::npos) return m;
    long long offset = 0, from = 0, to = 0;
    if (std::sscanf(output.c_str() + plus, "card sample s + %lld (s = %lld-%lld)", &offset, &from, &to) != 3) return m;
    m = { true, offset, from, to };
    return m;
}

// One buffer switch as `--verbose` gives it: its number, the sample position
// and time code the driver gave with it (time code 0 or none: no statement)
// and the resync requests the driver had made up to its host call.
struct AStatedSwitch {
    int64_t at = 0, position = 0, timeCode = 0, resyncs = 0;
};
std::vector<AStatedSwitch> FindSwitches(const std::string& output)
{
    std::vector<AStatedSwitch> switches;
    for (size_t at = output.find("  switch "); at != std::string::npos; at = output.find("  switch ", at + 1)) {
        const size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        AStatedSwitch w;
        long long n = 0, position = 0, code = 0, resyncs = 0;
        int index = 0;
        if (std::sscanf(line.c_str(), "  switch %lld: buffer index %d, sample position %lld, time code %lld", &n,
                &index, &position, &code)
            < 3)
            continue;
        const size_t told = line.find("resync requests ");
        if (told == std::string::npos || std::sscanf(line.c_str() + told, "resync requests %lld", &resyncs) != 1)
            continue;
        w.at = n;
        w.position = position;
        w.timeCode = line.find("time code -") == std::string::npos ? code : 0;
        w.resyncs = resyncs;
        switches.push_back(w);
    }
    return switches;
}

// The host states where each frame sits on tape; the tape agrees, frame by
// frame. A pattern that names its own position is put on all eight tracks;
// the host records the inputs while the machine plays and records what the
// host plays on the outputs (another pattern) in the same pass.
//
// Every frame is checked against what the host states for its own switch
// (TC and SP of that switch), and only there: a frame that sits elsewhere
// fails the test unless the host was told of a change near it. A resync
// request is that: samples were lost and positions moved. The time code
// may lag such a change by two switches (the driver bridges two irregular
// steps), and outputs filled before it reach the card up to three switches
// later; so inputs of switch i may sit elsewhere only with a request at
// switches i-2..i, outputs filled in switch i only with one at i-2..i+3. A
// run that left less than a second to check is run again, and for longer,
// when losses were told or when the card streamed less than two seconds in
// it (a busy machine gives the card less time than the host's wall-clock
// seconds); one that streamed enough, told nothing and still stated
// positions for less than a second fails.
class HostPositionTest : public ToolsTest, public ::testing::WithParamInterface<int> { };

TEST_P(HostPositionTest, EveryRecordedAndPlayedFrameSitsWhereTheHostSays)
{
    const int rate = GetParam();
    zevatest::ACardOptions options;
    options.rate = rate;
    options.machines = 2;
    options.threaded = true;
    zevatest::ATestCard card(options);
    std::string error;
    ASSERT_TRUE(card.Start(&error)) << "the virtual card did not start: " << error;
    ASSERT_EQ(RunProgram({ ZEVA_ASIOREG, "register", kAsioLibraryPath }).code, 0);
    auto tool = [&](const std::vector<std::string>& arguments) {
        std::string output;
        const int code = card.Run(arguments, &output);
        EXPECT_EQ(code, 0) << arguments[0] << ": " << output;
        return code == 0;
    };

    constexpr int64_t kPatternStart = kTapeZeroSample;
    constexpr int64_t kPlayedFirst = 700000;  // the played pattern's first index: other values than on tape
    constexpr int64_t kBlock = 2048;
    const std::string onTape = folder->Path() + "/on-tape.wav";
    const std::string played = folder->Path() + "/played.wav";
    // Room for the longest attempt (7 s) after a slow start of the host.
    ASSERT_TRUE(tapepattern::WriteWav(onTape, rate, 8, int64_t { rate } * 16));
    ASSERT_TRUE(tapepattern::WriteWav(played, rate, 8, int64_t { rate } * 10, 0, kPlayedFirst));
    ASSERT_TRUE(SendToMachines(kAllTracksReady, &error)) << error;

    constexpr int kAttempts = 3;
    int64_t toldInAll = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        // The pattern again: the last attempt recorded its outputs over it.
        ASSERT_TRUE(
            tool({ "load", onTape, "--machine", "1", "--track", "1", "--sample", std::to_string(kPatternStart) }));
        ASSERT_TRUE(tool({ "locate", "--sample", std::to_string(kPatternStart) }));
        ASSERT_TRUE(WaitUntil([] { return ZEVAGetCurrentSample() == kTapeZeroSample && ZEVAGetTransportMode() == 1; },
            std::chrono::seconds(10)))
            << "the tape did not reach the pattern";
        ASSERT_TRUE(tool({ "transport", "record" }));
        ASSERT_TRUE(
            WaitUntil([] { return static_cast<int16_t>(ZEVAGetTransportMode()) == 5; }, std::chrono::seconds(5)))
            << "the transfer machine did not record";

        const std::string recorded = folder->Path() + "/recorded.wav";
        const int seconds = 1 + 2 * attempt;
        const ARun run = RunProgram({ ZEVA_ASIOHOST, "--seconds", std::to_string(seconds), "--verbose", "--record",
            recorded, "--play", played });
        ASSERT_TRUE(tool({ "transport", "stop" }));
        ASSERT_EQ(run.code, 0) << run.output;
        // The run's statement as a whole: inputs and outputs one fixed
        // distance apart, for at least a second of the run.
        const AStatedMapping in = FindMapping(run.output, "Inputs recorded:");
        const AStatedMapping out = FindMapping(run.output, "Outputs played:");
        ASSERT_TRUE(in.found && out.found) << run.output;
        EXPECT_EQ(out.offset - in.offset, 4160 + 4033) << run.output;
        const std::vector<AStatedSwitch> switches = FindSwitches(run.output);
        // How many depends on the time the machine gave the card (see below).
        ASSERT_FALSE(switches.empty()) << run.output;
        const int64_t told = switches.back().resyncs;
        toldInAll += told;
        auto toldAround = [&](size_t i, int before, int after) {
            const int64_t from = i >= size_t(before) + 1 ? switches[i - before - 1].resyncs : 0;
            const int64_t to = switches[std::min(switches.size() - 1, i + after)].resyncs;
            return to != from;
        };

        // Inputs: frame s of switch i was on tape at s + tz + TC - SP - 4,033.
        std::vector<int32_t> samples;
        int channels = 0;
        ASSERT_TRUE(tapepattern::ReadAll(recorded, &samples, &channels)) << recorded;
        ASSERT_EQ(channels, 8);
        const int64_t frames = static_cast<int64_t>(samples.size()) / 8;
        int64_t checked = 0, wrong = 0;
        std::string first;
        for (size_t i = 0; i < switches.size(); ++i) {
            const AStatedSwitch& w = switches[i];
            if (w.timeCode <= 0 || toldAround(i, 2, 0)) continue;
            const int64_t tape = kTapeZeroSample + w.timeCode - w.position - 4033;
            for (int64_t s = w.position - kBlock; s < w.position && s < frames; ++s, ++checked) {
                bool misplaced = false;
                for (int c = 0; c < 8; ++c) {
                    const int32_t got = samples[static_cast<size_t>(s * 8 + c)] >> 8;
                    const int32_t want = tapepattern::Sample(c, s + tape - kPatternStart);
                    if (got != want && !misplaced && wrong == 0)
                        first = "switch " + std::to_string(w.at) + ", s = " + std::to_string(s) + " input "
                            + std::to_string(c + 1) + ": " + std::to_string(got) + " instead of "
                            + std::to_string(want);
                    misplaced = misplaced || got != want;
                }
                wrong += misplaced;
            }
        }
        EXPECT_EQ(wrong, 0) << wrong << " recorded frames not where the host says, nothing told; first: " << first
                            << "\n"
                            << run.output;
        const int64_t inputsChecked = checked, inputsWrong = wrong;

        // Outputs: frame s filled in switch i reaches the tape at s + tz +
        // TC - SP + 4,160. The last blocks of a run never reach the tape
        // (the host stops the card first).
        struct AOutputBlock {
            int64_t from, tape;  // first ASIO position, its card sample
        };
        std::vector<AOutputBlock> blocks;
        for (size_t i = 0; i + 5 < switches.size(); ++i) {
            const AStatedSwitch& w = switches[i];
            if (w.timeCode <= 0 || toldAround(i, 2, 3)) continue;
            blocks.push_back(
                { w.position - kBlock, w.position - kBlock + kTapeZeroSample + w.timeCode - w.position + 4160 });
        }
        checked = wrong = 0;
        if (!blocks.empty()) {
            int64_t low = blocks.front().tape, high = low;
            for (const AOutputBlock& b : blocks) {
                low = std::min(low, b.tape);
                high = std::max(high, b.tape + kBlock);
            }
            const std::string dumped = folder->Path() + "/tape.wav";
            ASSERT_TRUE(tool({ "dump", dumped, "--machine", "1", "--tracks", "1-8", "--sample", std::to_string(low),
                "--frames", std::to_string(high - low), "--force" }));
            ASSERT_TRUE(tapepattern::ReadAll(dumped, &samples, &channels)) << dumped;
            ASSERT_EQ(static_cast<int64_t>(samples.size()) / 8, high - low);
            for (const AOutputBlock& b : blocks)
                for (int64_t f = 0; f < kBlock; ++f, ++checked) {
                    bool misplaced = false;
                    for (int c = 0; c < 8; ++c) {
                        const int32_t got = samples[static_cast<size_t>((b.tape - low + f) * 8 + c)] >> 8;
                        const int32_t want = tapepattern::Sample(c, kPlayedFirst + b.from + f);
                        if (got != want && !misplaced && wrong == 0)
                            first = "s = " + std::to_string(b.from + f) + " output " + std::to_string(c + 1) + ": "
                                + std::to_string(got) + " instead of " + std::to_string(want);
                        misplaced = misplaced || got != want;
                    }
                    wrong += misplaced;
                }
        }
        EXPECT_EQ(wrong, 0) << wrong << " played frames not where the host says, nothing told; first: " << first << "\n"
                            << run.output;
        // For bench/asio/host-position-stress.sh, which counts these lines.
        std::printf("[ POSITION ] %d Hz: %zu switches, %lld resync requests, %lld input and %lld output frames "
                    "checked, %lld misplaced\n",
            rate, switches.size(), static_cast<long long>(told), static_cast<long long>(inputsChecked),
            static_cast<long long>(checked), static_cast<long long>(inputsWrong + wrong));
        if (::testing::Test::HasFailure()) return;
        if (inputsChecked >= rate && checked >= rate) return;
        // Too little left to check: again when the host was told why, or
        // when the card streamed too little in the host's seconds to leave a
        // second of both after the run's first and last switches.
        const int64_t streamed = static_cast<int64_t>(switches.size()) * kBlock;
        ASSERT_TRUE(told > 0 || streamed < 2 * int64_t { rate })
            << "the host stated positions for less than a second of " << streamed
            << " frames streamed, and nothing was told\n"
            << run.output;
        std::printf("[ RERUN    ] the card told %lld resync request(s) and streamed %lld frames in %d s; %lld input "
                    "and %lld output frames checked\n",
            static_cast<long long>(told), static_cast<long long>(streamed), seconds,
            static_cast<long long>(inputsChecked), static_cast<long long>(checked));
    }
    FAIL() << "every attempt lost samples (" << toldInAll
           << " resync requests) or streamed too little: too little left to check";
}

INSTANTIATE_TEST_SUITE_P(Rates, HostPositionTest, ::testing::Values(44100, 48000));

}  // namespace
