// What the zevacard tool says when it refuses: one clear sentence naming the
// cause, never a blocked tool, a doubled phrase or a library's punctuation;
// tape times before tape zero taken as the tools print them; and a card that
// serves as many programs as it can says so to the next one.
#include "tests/emulator/CardTestUtil.h"

#include "emulator/common/CardLink.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zevatest;

namespace {

struct AToolRun {
    int status = -1;
    std::string output;
};

// zevacard with the card of runtimeDir, standard output and error together,
// ended after 30 s (a tool that blocks shows as status -1).
AToolRun Tool(const std::string& runtimeDir, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command { ATestCard::ToolPath() };
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ARunResult run = RunMerged(command, { "ZEVACARD_RUNTIME_DIR=" + runtimeDir }, std::chrono::seconds(30));
    return { run.exitCode, run.Output() };
}

// Punctuation that shows a sentence was pasted into another without care.
void ExpectCleanWording(const std::string& output, const std::string& row)
{
    EXPECT_EQ(output.find(".."), std::string::npos) << row << ": " << output;
    EXPECT_EQ(output.find(".)."), std::string::npos) << row << ": " << output;
    EXPECT_EQ(output.find("System error :"), std::string::npos) << row << ": " << output;
    EXPECT_EQ(output.find("(No card"), std::string::npos) << row << ": " << output;
    EXPECT_EQ(output.find("1 machines"), std::string::npos) << row << ": " << output;
}

std::string Row(const std::vector<std::string>& arguments)
{
    std::string row;
    for (const std::string& a : arguments) row += a + " ";
    return row;
}

}  // namespace

TEST(CardToolMessages, RefusalsNameTheCauseAndTapeTimesMayLieBeforeTapeZero)
{
    ACardOptions options;
    options.machines = 1;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    const std::string folder = card.Folder() + "/files";
    std::filesystem::create_directories(folder + "/a folder.wav");
    const std::string fifo = folder + "/fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A link to a device in the place of a file, and a FIFO where a dump
    // keeps its part file.
    const std::string device = folder + "/device.wav";
    ASSERT_EQ(::symlink("/dev/null", device.c_str()), 0);
    ASSERT_EQ(::mkfifo((folder + "/blocked.wav.part").c_str(), 0600), 0);
    const std::string tone = folder + "/tone.wav";
    ASSERT_EQ(Tool(card.RuntimeDir(),
                  { "dump", tone, "--machine", "1", "--tracks", "1", "--from", "00:00:00.00", "--frames", "4800" })
                  .status,
        0);

    struct ACase {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    } cases[] = {
        // Negative tape times, as zeva-transfer and the tool print them: the
        // tape starts two minutes before tape zero.
        { { "locate", "-00:02:00.00" }, 0, "Locating to -00:02:00.00 (sample 0)." },
        { { "locate", "-00:00:30.00" }, 0, "Locating to -00:00:30.00 (sample 4320000)." },
        { { "locate", "-00:02:00.01" }, 2, "is not a tape time" },
        { { "load", tone, "--machine", "1", "--track", "2", "--at", "-00:00:10.00" }, 0,
            "at -00:00:10.00 (sample 5280000)." },
        { { "dump", folder + "/early.wav", "--machine", "1", "--tracks", "2", "--from", "-00:00:10.00", "--to",
              "-00:00:09.90" },
            0, "Wrote 4800 frames of machine 1 tracks 2-2 from -00:00:10.00 (sample 5280000)" },
        // Files that are no sound files, said plainly and at once.
        { { "load", fifo, "--machine", "1", "--track", "1" }, 1, "fifo.wav is not a regular file." },
        { { "load", folder + "/a folder.wav", "--machine", "1", "--track", "1" }, 1,
            "a folder.wav is a folder, not a sound file." },
        { { "load", folder + "/missing.wav", "--machine", "1", "--track", "1" }, 1,
            "Cannot read " + folder + "/missing.wav: No such file or directory." },
        { { "dump", folder + "/a folder.wav", "--machine", "1", "--tracks", "1", "--from", "00:00:00.00", "--frames",
              "10", "--force" },
            1, "a folder.wav is a folder; give the name of the file to write." },
        { { "dump", folder + "/nowhere/x.wav", "--machine", "1", "--tracks", "1", "--from", "00:00:00.00", "--frames",
              "10" },
            1, "Cannot write " + folder + "/nowhere/x.wav: No such file or directory." },
        // A dump replaces only a regular file, with --force or without.
        { { "dump", fifo, "--machine", "1", "--tracks", "1", "--from", "00:00:00.00", "--frames", "10", "--force" }, 1,
            fifo + " is not a regular file; a dump replaces only a regular file." },
        { { "dump", fifo, "--machine", "1", "--tracks", "1", "--from", "00:00:00.00", "--frames", "10" }, 1,
            fifo + " is not a regular file; a dump replaces only a regular file." },
        { { "dump", device, "--machine", "1", "--tracks", "1", "--from", "00:00:00.00", "--frames", "10", "--force" },
            1, device + " is not a regular file; a dump replaces only a regular file." },
        { { "dump", folder + "/blocked.wav", "--machine", "1", "--tracks", "1", "--from", "00:00:00.00", "--frames",
              "10" },
            1,
            "Cannot write " + folder + "/blocked.wav: its part file " + folder
                + "/blocked.wav.part is not a regular file." },
        // The help of the decoys fault says what the decoys are.
        { { "fault", "--help" }, 0, "one with the card's maker and product under another name" },
    };
    for (const ACase& c : cases) {
        const AToolRun run = Tool(card.RuntimeDir(), c.arguments);
        const std::string row = Row(c.arguments);
        EXPECT_EQ(run.status, c.status) << row << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << row << ": " << run.output;
        ExpectCleanWording(run.output, row);
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/a folder.wav.part")) << "the refused dump left its part file";
    // What the refused dumps met is as it was.
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << "the FIFO was replaced";
    EXPECT_FALSE(fs::exists(fifo + ".part"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(device))) << "the link was replaced";
    EXPECT_EQ(fs::read_symlink(device), "/dev/null");
    EXPECT_TRUE(fs::is_character_file(fs::status("/dev/null")));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder + "/blocked.wav.part")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/blocked.wav")));
}

TEST(CardToolMessages, StartAndNoCardAreSaidOnce)
{
    const ATempFolder temp("zevacard-words");
    const std::string folder = temp.Path();
    std::filesystem::create_directories(folder + "/data");
    const std::string runtime = folder + "/run";

    const AToolRun none = Tool(runtime, { "status" });
    EXPECT_EQ(none.status, 3) << none.output;
    EXPECT_EQ(none.output,
        "zevacard: no card is running (no private runtime folder " + runtime
            + ").\nzevacard: start one with `zevacard start`.\n");
    // Stopping a card that does not run needs no hint to start one.
    const AToolRun noneToStop = Tool(runtime, { "stop" });
    EXPECT_EQ(noneToStop.status, 3) << noneToStop.output;
    EXPECT_EQ(noneToStop.output, "zevacard: no card is running (no private runtime folder " + runtime + ").\n");

    const AToolRun started = Tool(runtime, { "start", "--machines", "1", "--data", folder + "/data" });
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_NE(started.output.find("1 card, 1 machine, master"), std::string::npos) << started.output;
    ExpectCleanWording(started.output, "start");
    const AToolRun two = Tool(runtime, { "start", "--machines", "2", "--data", folder + "/data" });
    EXPECT_EQ(two.status, 1) << two.output;
    EXPECT_EQ(Tool(runtime, { "stop" }).status, 0);
    const AToolRun gone = Tool(runtime, { "locate", "00:00:01.00" });
    EXPECT_EQ(gone.status, 3) << gone.output;
    EXPECT_EQ(gone.output,
        "zevacard: no card is running (" + runtime
            + "/card.sock: No such file or directory).\nzevacard: start one with `zevacard start`.\n");
}

TEST(CardToolMessages, TheCardBusyWithAllItsClientsSaysSoAndLogsRefusalsSparingly)
{
    ATestCard card;
    ZEVA_START_CARD(card);
    // The card serves 64 programs at once; this test holds every place.
    std::vector<std::unique_ptr<zevacard::ACardLink>> held;
    for (int i = 0; i < 64; ++i) {
        auto link = std::make_unique<zevacard::ACardLink>();
        std::string why;
        ASSERT_TRUE(link->Connect(&why)) << "client " << i + 1 << ": " << why;
        held.push_back(std::move(link));
    }
    std::string why;
    zevacard::ACardLink extra;
    EXPECT_FALSE(extra.Connect(&why));
    EXPECT_EQ(why.rfind("The card is busy: 64 programs are connected to it already", 0), 0u) << why;

    const AToolRun busy = Tool(card.RuntimeDir(), { "status" });
    EXPECT_EQ(busy.status, 1) << busy.output;
    EXPECT_EQ(busy.output,
        "zevacard: The card is busy: 64 programs are connected to it already; end one of them and try again.\n");

    // A program that retries in a loop does not fill the card's log.
    for (int i = 0; i < 300; ++i) {
        zevacard::ACardLink retry;
        std::string ignored;
        ASSERT_FALSE(retry.Connect(&ignored));
    }
    std::ifstream log(card.RuntimeDir() + "/card.log");
    int refusals = 0;
    for (std::string line; std::getline(log, line);) refusals += line.find("refused") != std::string::npos;
    EXPECT_GE(refusals, 1) << "the refusals were not logged at all";
    EXPECT_LE(refusals, 3) << refusals << " log lines for 302 refused connections";

    // A place that comes free is taken again.
    held.pop_back();
    EXPECT_TRUE(WaitUntil([&] { return Tool(card.RuntimeDir(), { "status" }).status == 0; }))
        << "the freed place was not given to the next program";
    held.clear();
}
