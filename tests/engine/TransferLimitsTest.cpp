// zeva-transfer at the card's limits, as a user meets them: a range that
// leaves the tape, a card whose MIDI sends never finish, a tapes' disk that
// fills during a transfer, and a run killed while its tracks record.

#include "tests/engine/CardSession.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/RunProgram.h"
#include "tests/emulator/CardTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A card with its tapes threaded, running `speed` times real time; null (and
// the test failed with the reason) when it did not start.
std::unique_ptr<zevatest::ATestCard> StartCard(double speed, zevatest::ACardOptions options = {})
{
    options.speed = speed;
    options.threaded = true;
    auto card = std::make_unique<zevatest::ATestCard>(options);
    std::string why;
    if (!card->Start(&why)) {
        ADD_FAILURE() << why;
        return nullptr;
    }
    return card;
}

TEST(TransferLimits, ARangeThatLeavesTheTapeIsRefusedAtOnce)
{
    const auto started = StartCard(16);
    ASSERT_TRUE(started);
    zevatest::ATestCard& card = *started;
    ATempFolder folder;
    // A 48 kHz tape holds 60 minutes after tape zero: 00:59:59.99 is on it,
    // 01:00:00.00 is past its end.
    const int32_t lastSecond = int32_t(ATapeTime(0, 59, 59, 0).ToSamplePosition(48000));
    const std::string over = folder.Path("over.wav");
    ASSERT_TRUE(WriteTestFile(over, kSoundFileWav, 24, 1, 48000, lastSecond, 48001, 5));
    struct {
        std::vector<std::string> args;
    } cases[] = {
        { { "--to", "1=" + over } },
        { { "--from", "2=" + folder.Path("a.wav"), "--start", "00:59:59.00", "--end", "01:00:01.00" } },
        { { "--from", "2=" + folder.Path("b.wav"), "--auto", "--start", "01:00:00.00", "--end", "01:00:01.00" } },
    };
    for (const auto& c : cases) {
        const size_t sent = CardMessages(card).size();
        const AResult r = Tool(c.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("leaves the tape, which ends at 01:00:00.00"), std::string::npos) << r.output;
        // Refused before anything moves: no locate, no transport command, no
        // transfer point; the machines hear at most that no track is armed.
        for (const std::string& message : MessagesAfter(card, sent))
            EXPECT_EQ(message, "F0 7F 01 06 40 04 4F 02 00 00 F7") << "the refused run sent this\n" << r.output;
    }
    EXPECT_EQ(zevatest::JsonField(zevatest::Status(card), "transport"), "1") << "a refused range moved the tape";
}

TEST(TransferLimits, AFileThatEndsAtTheTapesEndGoesOntoItWhole)
{
    // The post-roll ends where the tape does, and the run ends there. At 16
    // times real time a busy machine may make the card lose frames; the run
    // then says so and runs again (tests/support/RealTimeCase.h).
    zevatest::RunRealTimeCase([](zevatest::ARealTimeRun& run) {
        const auto started = StartCard(16);  // the tape winds to its end in a quarter of a minute
        ASSERT_TRUE(started);
        zevatest::ATestCard& card = *started;
        ATempFolder folder;
        const int32_t lastSecond = int32_t(ATapeTime(0, 59, 59, 0).ToSamplePosition(48000));
        const std::string fits = folder.Path("fits.wav");
        ASSERT_TRUE(WriteTestFile(fits, kSoundFileWav, 24, 1, 48000, lastSecond, 48000, 5));
        const AResult r = Tool({ "--to", "1=" + fits, "--quiet" });
        run.CountToolLost(r.output);
        ASSERT_NE(r.output.find("Transfer done"), std::string::npos) << r.output;
        ASSERT_EQ(r.status, 0) << r.output;
        AFileContents tape;
        ASSERT_TRUE(ReadTape(card, folder, 1, 1, uint32_t(lastSecond), 48000, &tape));
        for (int32_t i = 0; i < 48000; ++i) ASSERT_EQ(tape.samples[size_t(i)], TestSample(5, 0, i)) << i;
    });
}

TEST(TransferLimits, ATransferThatFillsTheTapesDiskEndsWithThatAndItsFilesIntact)
{
    // Room for two 2 MiB regions of tape, 1.8 s each: the pre-roll and the
    // first second of the file.
    zevatest::ASmallDisk disk(zevatest::ASmallDisk::kTmpfs, 5120);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    // The tape is compared sample by sample: a run in which the card lost
    // frames on a busy machine runs again, on an empty disk.
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
        std::error_code ignored;
        std::filesystem::remove_all(disk.Path() + "/tapes", ignored);
        zevatest::ACardOptions options;
        options.dataDir = disk.Path() + "/tapes";
        const auto started = StartCard(4, options);
        ASSERT_TRUE(started);
        zevatest::ATestCard& card = *started;
        ATempFolder folder;
        const int32_t at = int32_t(ATapeTime(0, 0, 1, 0).ToSamplePosition(48000));
        const std::string source = folder.Path("ten.wav");
        ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, 48000, at, 480000, 7));
        const std::string copy = folder.Path("copy.wav");

        // (A run that hung would be ended at the deadline of Tool, 120 s, and
        // fail the exit status below.)
        const AResult r = Tool({ "--to", "1=" + source, "--from", "3=" + copy });
        run.CountToolLost(r.output);
        EXPECT_EQ(r.status, 1) << r.output;
        const auto said = r.output.find("zeva-transfer: The tapes' disk is full: the card stopped recording at ");
        ASSERT_NE(said, std::string::npos) << r.output;
        unsigned long stopped = 0;
        ASSERT_EQ(std::sscanf(r.output.c_str() + r.output.find("(sample ", said), "(sample %lu)", &stopped), 1)
            << r.output;
        ASSERT_GT(stopped, uint32_t(at));
        ASSERT_LT(stopped, uint32_t(at) + 480000u);

        // The card lives on; the tape holds the file up to where it stopped
        // and nothing after; both files are whole files.
        const std::string status = zevatest::Status(card);
        EXPECT_EQ(zevatest::JsonField(status, "transport"), "1") << status;
        AFileContents tape;
        const int32_t written = int32_t(stopped) - at;
        ASSERT_TRUE(ReadTape(card, folder, 1, 1, uint32_t(at), written + 4800, &tape));
        for (int32_t i = 0; i < written; ++i) ASSERT_EQ(tape.samples[size_t(i)], TestSample(7, 0, i)) << i;
        for (int32_t i = written; i < written + 4800; ++i) ASSERT_EQ(tape.samples[size_t(i)], 0u) << i;
        AFileContents played, recorded;
        ASSERT_TRUE(ReadTestFile(source, &played));
        EXPECT_EQ(played.frames, 480000);
        ASSERT_TRUE(ReadTestFile(copy, &recorded)) << "the file recorded during the run is not a valid file";
        EXPECT_GT(recorded.frames, 0);
    });
}

TEST(TransferLimits, AMidiSendThatNeverFinishesIsBoundedByTheTimeout)
{
    zevatest::ACardOptions options;
    options.faults = { "midi-never-done" };
    const auto card = StartCard(4, options);
    ASSERT_TRUE(card);
    ATempFolder folder;
    const std::string copy = folder.Path("copy.wav");
    const auto since = Clock::now();
    const AResult r
        = Tool({ "--from", "1=" + copy, "--start", "00:00:01.00", "--end", "00:00:02.00", "--timeout", "6" });
    const double took = SecondsSince(since);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Waiting for the card's MIDI Out to finish sending the machine-control message F0 "),
        std::string::npos)
        << "the tool did not say what it waited for:\n"
        << r.output;
    EXPECT_NE(r.output.find("zeva-transfer: Gave up after 6 s (--timeout): the card's MIDI Out never finished sending"),
        std::string::npos)
        << r.output;
    // A busy machine only lengthens a run: the lower bound fails only when
    // the tool gave up before its --timeout. The upper one is a did-not-hang
    // limit, ten times the timeout.
    EXPECT_GT(took, 5.5) << r.output;
    EXPECT_LT(took, 60.0) << "the run outlasted its --timeout many times over:\n" << r.output;
    AFileContents recorded;
    EXPECT_TRUE(ReadTestFile(copy, &recorded)) << "the run that gave up left no valid file";
}

TEST(TransferLimits, ARunKilledWhileRecordingLeavesTheCardOutOfRecord)
{
    const auto started = StartCard(4);
    ASSERT_TRUE(started);
    zevatest::ATestCard& card = *started;
    ATempFolder folder;
    // Track 1 holds a take already; the run plays another over part of it.
    const int32_t zero = int32_t(kTapeZeroSample);
    const std::string take = folder.Path("take.wav");
    ASSERT_TRUE(WriteTestFile(take, kSoundFileWav, 24, 1, 48000, zero, 20 * 48000, 9));
    ASSERT_EQ(card.Run({ "load", take, "--machine", "1", "--track", "1", "--sample", std::to_string(zero) }), 0);
    const std::string over = folder.Path("over.wav");
    ASSERT_TRUE(WriteTestFile(over, kSoundFileWav, 24, 1, 48000, zero + 48000, 15 * 48000, 7));

    zevatest::AProgram tool;
    ASSERT_TRUE(tool.Start({ ZEVA_TRANSFER_PATH, "--to", "1=" + over, "--from", "3=" + folder.Path("copy.wav") }))
        << tool.Wait().error;
    auto status = [&] { return zevatest::Status(card); };
    const bool recorded = zevatest::WaitUntil(
        [&] {
            const std::string s = status();
            return zevatest::JsonField(s, "recording") == "true"
                && std::stoul(zevatest::JsonField(s, "position")) > uint32_t(zero + 3 * 48000);
        },
        std::chrono::seconds(60));
    tool.Signal(SIGKILL);
    tool.Wait();
    ASSERT_TRUE(recorded) << "the run never recorded: " << status();

    std::string after;
    EXPECT_TRUE(zevatest::WaitUntil(
        [&] {
            after = status();
            return zevatest::JsonField(after, "recording") == "false"
                && after.find("\"recordReady\": [\"--------\"") != std::string::npos;
        },
        std::chrono::seconds(3)))
        << "the card records on for a program that is gone: " << after;
    // Nothing of the tape after that point was touched: the take is there.
    const uint32_t from = uint32_t(std::stoul(zevatest::JsonField(after, "position"))) + 4800;
    ASSERT_LT(from, uint32_t(zero + 16 * 48000));
    const int32_t frames = zero + 16 * 48000 - int32_t(from);
    AFileContents tape;
    ASSERT_TRUE(ReadTape(card, folder, 1, 1, from, frames, &tape));
    for (int32_t i = 0; i < frames; ++i)
        ASSERT_EQ(tape.samples[size_t(i)], TestSample(9, 0, int64_t(from) - zero + i)) << "position " << from + i;
}

}  // namespace
