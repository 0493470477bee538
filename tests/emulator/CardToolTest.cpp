// The zevacard tool against a real daemon: start, state, the other unit,
// load and dump, messages, faults, and its answers to a wrong command line.
#include "tests/emulator/CardTestUtil.h"

#include "emulator/common/CardLink.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zevatest;

namespace {

}  // namespace

TEST(CardTool, StartsReportsItsStateAndStops)
{
    ACardOptions options;
    options.cards = 2;
    options.machines = 6;
    options.rate = 44100;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    const std::string json = Status(card);
    EXPECT_EQ(JsonField(json, "cards"), "2");
    EXPECT_EQ(JsonField(json, "machines"), "6");
    EXPECT_EQ(JsonField(json, "rate"), "44100");
    EXPECT_EQ(JsonField(json, "role"), "master");
    EXPECT_EQ(JsonField(json, "initialSampleCount"), "-1");
    EXPECT_EQ(JsonField(json, "position"), "5760000");
    // Valid JSON on one line, every field of the status with its kind, so a
    // script can read it with any JSON reader.
    EXPECT_EQ(json.find('\n'), json.size() - 1) << json;
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << json;
    for (const char* key : { "running", "forcedMaster", "threaded", "recording", "rehearse", "autoTransfer",
             "interrupts", "mtc", "diskFull" })
        EXPECT_TRUE(doc[key].is_boolean()) << key << " in " << json;
    for (const char* key : { "pid", "cards", "machines", "id", "rate", "clockMode", "transport", "position",
             "transferIn", "transferOut", "selectedMachine", "recentBuffer", "messages", "clients", "openDevices",
             "lostFrames", "tapeEnd", "diskFullCount", "diskFullPosition", "wordClockPid" })
        EXPECT_TRUE(doc[key].is_number_unsigned()) << key << " in " << json;
    for (const char* key : { "generation", "role", "transportName", "tapeTime" })
        EXPECT_TRUE(doc[key].is_string()) << key << " in " << json;
    EXPECT_EQ(doc["speed"], 1.0);
    EXPECT_EQ(doc["initialSampleCount"], -1);
    EXPECT_EQ(doc["tapeTime"], "00:00:00.00");
    EXPECT_EQ(doc["generation"].get<std::string>().size(), 16u);
    ASSERT_TRUE(doc["recordReady"].is_array());
    EXPECT_EQ(doc["recordReady"].size(), 6u);
    EXPECT_EQ(doc["recordReady"][0], "--------");
    EXPECT_EQ(doc.size(), 36u) << "a field of the status is missing or new: " << json;
    std::string text;
    EXPECT_EQ(card.Run({ "status" }, &text), 0);
    EXPECT_NE(text.find("2 cards, 6 machines, master"), std::string::npos) << text;

    // A second card set cannot start in the same runtime folder.
    std::string again;
    EXPECT_EQ(card.Run({ "start", "--data", card.DataDir() }, &again), 1);
    EXPECT_NE(again.find("already running"), std::string::npos) << again;

    const int pid = card.DaemonPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(card.Stop());
    // Gone for good: the next status finds no card (exit 3).
    ARunOptions nowhere;
    nowhere.environment = { "ZEVACARD_RUNTIME_DIR=/nonexistent/zevacard-test" };
    const ARunResult status = RunProgram({ ATestCard::ToolPath(), "status" }, nowhere);
    EXPECT_EQ(status.exitCode, 3) << status.Output();
}

TEST(CardTool, WrongCommandLinesAreRefusedWithAReason)
{
    ATestCard card;
    ZEVA_START_CARD(card);
    struct ACase {
        std::vector<std::string> arguments;
        int exitCode;
        const char* says;
    };
    const ACase cases[] = {
        { { "bogus" }, 2, "unknown command" },
        { { "start", "--cards", "9" }, 2, "--cards takes 1-5" },
        { { "start", "--rate", "96000" }, 2, "44100 or 48000" },
        { { "start", "--speed", "-1" }, 2, "--speed" },
        { { "start", "--fault", "nonsense" }, 2, "Unknown fault" },
        { { "locate", "25:61:00.00" }, 2, "not a tape time" },
        { { "locate", "-00:02:00.01" }, 2, "not a tape time" },  // before the start of the tape
        { { "locate" }, 2, "give one tape time" },
        { { "locate", "--sample", "4294967295" }, 1, "beyond the end" },
        { { "transport", "dance" }, 2, "unknown transport command" },
        { { "role", "boss" }, 2, "unknown role" },
        { { "role", "slave", "--id", "0" }, 2, "1-126" },
        { { "load", "/nonexistent.wav", "--machine", "1", "--track", "1" }, 1, "Cannot read" },
        { { "load", "x.wav", "--machine", "9", "--track", "1" }, 2, "--machine takes 1-4" },
        { { "load", "x.wav", "--machine", "1", "--track", "0" }, 2, "--track takes 1-8" },
        { { "dump", "out.wav", "--machine", "1", "--tracks", "8-9", "--from", "00:00:00.00", "--frames", "1" }, 2,
            "--tracks" },
        { { "dump", "out.wav", "--machine", "1", "--tracks", "1", "--frames", "1" }, 2, "where to start" },
        { { "fault", "late=abc" }, 2, "does not take" },
        { { "midi", "F0", "XYZ" }, 2, "not a byte" },
        { { "status", "--verbose" }, 2, "unknown option --verbose." },
        // Each command takes its own options only.
        { { "stop", "--json" }, 2, "unknown option --json." },
        { { "play", "now" }, 2, "unexpected argument now." },
        { { "role", "slave", "--id" }, 2, "--id needs a value." },
        { { "load", "x.wav", "--machine" }, 2, "--machine needs a value." },
    };
    for (const ACase& c : cases) {
        std::string out;
        EXPECT_EQ(card.Run(c.arguments, &out), c.exitCode) << c.arguments[0] << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.arguments[0] << " should say \"" << c.says << "\": " << out;
        // A wrong command line is one sentence and where to read more.
        if (c.exitCode == 2 && c.arguments[0] != "bogus") {
            EXPECT_NE(out.find("Run `zevacard " + c.arguments[0] + " --help` for its usage."), std::string::npos)
                << out;
        }
    }
    // Every command explains itself.
    for (const char* command : { "start", "stop", "status", "transport", "locate", "role", "load", "dump", "messages",
             "lost", "fault", "midi" }) {
        std::string out;
        EXPECT_EQ(card.Run({ command, "--help" }, &out), 0) << command;
        EXPECT_NE(out.find(std::string("Usage: zevacard ") + command), std::string::npos) << out;
        // Every command but start answers 3 when no card runs; start says 1.
        const std::string exits = std::string(command) == "start"
            ? "Exit status: 0 when done, 1 when it failed, 2 for a usage error.\n"
            : "Exit status: 0 when done, 1 when it failed, 2 for a usage error, 3 when no card is running.\n";
        EXPECT_NE(out.find(exits), std::string::npos) << out;
    }
    std::string overview;
    EXPECT_EQ(card.Run({ "--help" }, &overview), 0);
    EXPECT_NE(overview.find("  zevacard midi HEX...\n"), std::string::npos) << overview;
    EXPECT_NE(overview.find("3 when no card is running."), std::string::npos) << overview;
}

TEST(CardTool, LocatesExactlyAndPlaysAsTheOtherUnit)
{
    ACardOptions options;
    options.speed = 16;
    options.threaded = true;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    std::string out;
    ASSERT_EQ(card.Run({ "locate", "00:00:10.00" }, &out), 0) << out;
    // 10 s at 48 kHz after tape zero, and stopped there.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string s = Status(card);
        return JsonField(s, "position") == "6240000" && JsonField(s, "transport") == "1";
    })) << Status(card);
    ASSERT_EQ(card.Run({ "play" }, &out), 0) << out;
    EXPECT_TRUE(WaitUntil([&] { return JsonField(Status(card), "transport") == "2"; }));
    EXPECT_TRUE(WaitUntil([&] { return std::stoul(JsonField(Status(card), "position")) > 6240000u + 48000u; }))
        << "the tape did not move while playing";
    ASSERT_EQ(card.Run({ "transport", "stop" }, &out), 0) << out;
    EXPECT_TRUE(WaitUntil([&] { return JsonField(Status(card), "transport") == "1"; }));

    ASSERT_EQ(card.Run({ "role", "slave", "--id", "3" }, &out), 0) << out;
    const std::string slave = Status(card);
    EXPECT_EQ(JsonField(slave, "role"), "slave");
    EXPECT_EQ(JsonField(slave, "id"), "3");
    ASSERT_EQ(card.Run({ "role", "forced", "on" }, &out), 0) << out;
    EXPECT_EQ(JsonField(Status(card), "forcedMaster"), "true");
}

TEST(CardTool, LoadAndDumpKeepEverySampleAndSurviveARestart)
{
    const ATempFolder temp("zevacard-tapes");
    const std::string data = temp.Path("tapes");
    ACardOptions options;
    options.dataDir = data;
    options.machines = 2;
    struct AFile {
        int channels;
        int bits;
        const char* machine;
        const char* track;
        const char* tracks;
        const char* at;
    };
    const AFile files[] = {
        { 2, 24, "1", "3", "3-4", "00:00:01.00" },  // stereo 24-bit on a linked pair
        { 1, 16, "2", "8", "8", "00:00:00.50" },    // mono 16-bit: low byte zero on tape
    };
    const std::string folder = temp.Path("files");
    std::filesystem::create_directories(folder);
    {
        ATestCard card(options);
        ZEVA_START_CARD(card);
        for (const AFile& f : files) {
            const std::string in = folder + "/in" + std::to_string(f.bits) + ".wav";
            ASSERT_TRUE(MakeTone(in, 48000, f.channels, f.bits, 0.75)) << "sox cannot make " << in;
            std::string out;
            ASSERT_EQ(card.Run({ "load", in, "--machine", f.machine, "--track", f.track, "--at", f.at }, &out), 0)
                << out;
            EXPECT_NE(out.find("Loaded 36000 frames"), std::string::npos) << out;
        }
    }
    // A new card on the same data folder still has the recordings.
    ATestCard card(options);
    ZEVA_START_CARD(card);
    for (const AFile& f : files) {
        const std::string in = folder + "/in" + std::to_string(f.bits) + ".wav";
        const std::string back = folder + "/back" + std::to_string(f.bits) + ".wav";
        std::string out;
        ASSERT_EQ(card.Run({ "dump", back, "--machine", f.machine, "--tracks", f.tracks, "--from", f.at, "--frames",
                               "36000", "--bits", std::to_string(f.bits) },
                      &out),
            0)
            << out;
        EXPECT_EQ(Samples(back), Samples(in)) << "tape samples differ for the " << f.bits << "-bit file";
        // Refuses to replace a file unless asked.
        EXPECT_EQ(
            card.Run(
                { "dump", back, "--machine", f.machine, "--tracks", f.tracks, "--from", f.at, "--frames", "10" }, &out),
            1);
        EXPECT_NE(out.find("--force"), std::string::npos) << out;
    }
    // The 16-bit file went to tape with a zero low byte: a 24-bit dump of it
    // carries exactly the same values as the file.
    std::string out;
    const std::string wide = folder + "/wide.wav";
    ASSERT_EQ(
        card.Run(
            { "dump", wide, "--machine", "2", "--tracks", "8", "--from", "00:00:00.50", "--frames", "36000" }, &out),
        0)
        << out;
    EXPECT_EQ(Samples(wide), Samples(folder + "/in16.wav"));
    // Silence outside what was loaded.
    const std::string before = folder + "/before.wav";
    ASSERT_EQ(
        card.Run(
            { "dump", before, "--machine", "1", "--tracks", "3-4", "--sample", "5000000", "--frames", "1000" }, &out),
        0)
        << out;
    const std::string silent = Samples(before);
    EXPECT_EQ(silent, std::string(silent.size(), '\0'));
    card.Stop();
}

TEST(CardTool, ListsTheMachineControlMessagesItReceived)
{
    ATestCard card;
    ZEVA_START_CARD(card);
    // What the program's MIDI Out would carry: an MMC PLAY to all devices,
    // a malformed sysex cut short by a status byte, and a STOP.
    zevacard::ACardLink link;
    ASSERT_TRUE(link.Connect());
    const uint8_t bytes[]
        = { 0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7, 0xF0, 0x7F, 0x90, 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7 };
    std::vector<uint8_t> message(sizeof(zevacard::AMidiBytes) + sizeof bytes);
    const zevacard::AMidiBytes header { 0, uint16_t(sizeof bytes) };
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + sizeof header, bytes, sizeof bytes);
    ASSERT_EQ(link.Request(zevacard::kRequestMidiFromProgram, message.data(), message.size(), nullptr), 0);
    std::string out;
    ASSERT_EQ(card.Run({ "messages" }, &out), 0) << out;
    EXPECT_NE(out.find("F0 7F 7F 06 02 F7"), std::string::npos) << out;
    EXPECT_NE(out.find("F0 7F 7F 06 01 F7"), std::string::npos) << out;
    EXPECT_NE(out.find("truncated"), std::string::npos) << out;
    EXPECT_NE(out.find("#1 "), std::string::npos) << out;
    // Later listings can start after what was seen.
    std::string later;
    ASSERT_EQ(card.Run({ "messages", "--from", "3" }, &later), 0) << later;
    EXPECT_EQ(later.find("#1 "), std::string::npos) << later;
}

TEST(CardTool, FaultsChangeWhatTheCardPresents)
{
    ACardOptions options;
    options.faults = { "missing=1" };
    ATestCard card(options);
    ZEVA_START_CARD(card);
    zevacard::ACardLink link;
    ASSERT_TRUE(link.Connect());
    auto names = [&] {
        std::vector<std::string> list;
        const zevacard::ACardSharedHeader* shared = link.Shared();
        for (uint32_t i = 0; shared && i < shared->deviceCount.load(); ++i)
            list.push_back(
                std::string(shared->devices[i].name) + "/" + std::to_string(shared->devices[i].manufacturer));
        return list;
    };
    auto has = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    EXPECT_TRUE(has(names(), "ZEVAKOL Out (5+6) (1)/2000"));
    EXPECT_FALSE(has(names(), "ZEVAKOL Out (7+8) (1)/2000")) << "missing=1 hides the last pair";
    std::string out;
    ASSERT_EQ(card.Run({ "fault", "decoys" }, &out), 0) << out;
    EXPECT_TRUE(has(names(), "ZEVAKOL Out (1+2) (1)/1")) << "a decoy with the card's name from another maker";
    ASSERT_EQ(card.Run({ "fault", "missing=0" }, &out), 0) << out;
    EXPECT_TRUE(has(names(), "ZEVAKOL Out (7+8) (1)/2000"));
    ASSERT_EQ(card.Run({ "fault", "initial-stuck" }, &out), 0) << out;
    ASSERT_EQ(card.Run({ "lost" }, &out), 0) << out;
    EXPECT_NE(out.find("Total: 0 lost frames"), std::string::npos) << out;
}

TEST(CardTool, AStartThatCannotWorkSaysWhyAndLeavesNoCard)
{
    const ATempFolder folder("zevacard-nostart");
    const std::string base = folder.Path();
    // zevacard with the card of runtime, standard output and error together.
    auto tool = [&](const std::string& runtime, const std::vector<std::string>& arguments, std::string& out) {
        std::vector<std::string> command { ATestCard::ToolPath() };
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ARunResult run = RunMerged(command, { "ZEVACARD_RUNTIME_DIR=" + runtime });
        out = run.Output();
        return run.exitCode;
    };
    auto start = [&](const std::string& runtime, const std::string& data, std::string& out) {
        return tool(runtime, { "start", "--data", data }, out);
    };
    std::string out;
    // A data folder that cannot be made.
    EXPECT_EQ(start(base + "/run1", "/proc/zevacard/tapes", out), 1) << out;
    EXPECT_NE(out.find("/proc/zevacard"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(base + "/run1/card.sock")) << "a failed start left a socket";
    // A runtime folder open to others is made private; one of another user is refused.
    std::filesystem::create_directories(base + "/run2");
    chmod((base + "/run2").c_str(), 0777);
    EXPECT_EQ(start(base + "/run2", base + "/data2", out), 0) << out;
    struct stat info { };
    ASSERT_EQ(stat((base + "/run2").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(tool(base + "/run2", { "stop" }, out), 0) << out;
    // A tape file of 0 bytes is a damaged tape: refused, named and kept (it
    // must not start as a blank tape in its place); moved away, the card
    // starts with a new blank tape there.
    const std::string data4 = base + "/data4", tape = data4 + "/machine-01.tape";
    std::filesystem::create_directories(data4);
    {
        std::ofstream empty(tape);
    }
    EXPECT_EQ(start(base + "/run4", data4, out), 1) << out;
    EXPECT_NE(out.find("the tape " + tape + " is damaged or of another format; move it away to start a blank tape"),
        std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(base + "/run4/card.sock")) << "a failed start left a socket";
    EXPECT_EQ(std::filesystem::file_size(tape), 0u) << "the empty tape was changed";
    std::filesystem::rename(tape, tape + ".empty");
    EXPECT_EQ(start(base + "/run4", data4, out), 0) << out;
    EXPECT_GT(std::filesystem::file_size(tape), 0u) << "no new blank tape";
    EXPECT_EQ(tool(base + "/run4", { "stop" }, out), 0) << out;
    if (getuid() == 0) {
        std::filesystem::create_directories(base + "/run3");
        ASSERT_EQ(chown((base + "/run3").c_str(), 65534, 65534), 0);
        EXPECT_EQ(start(base + "/run3", base + "/data3", out), 1) << out;
        EXPECT_NE(out.find("belongs to another user"), std::string::npos) << out;
    }
}
