// zeva-transfer when the card does not do its part: the card killed in the
// middle of a transfer, in both directions, and a card whose streams never
// tell where they started. The tool is run as a user runs it; the tape is
// read back by the card's own tool afterwards.

#include "tests/engine/CardSession.h"

#include "tests/support/FileBytes.h"
#include "cardapi/ZevaKolAPI.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <sys/wait.h>

using zevatest::WaitUntil;

namespace {

using namespace enginetest;
using zevatest::ReadFileBytes;
using zevatest::Sha256Of;
using Clock = std::chrono::steady_clock;

struct AToolRun {
    int status = -1;
    std::string output;
    Clock::time_point ended;
};

// Starts zeva-transfer with the arguments (standard output and error
// together); the future gives its exit status and output when it ends.
std::future<AToolRun> StartTool(const std::vector<std::string>& arguments)
{
    return std::async(std::launch::async, [arguments] {
        const AResult run = Tool(arguments);
        return AToolRun { run.status, run.output, Clock::now() };
    });
}

// Runs zeva-transfer to its end (with a deadline).
AToolRun RunTool(const std::vector<std::string>& arguments)
{
    std::future<AToolRun> tool = StartTool(arguments);
    if (tool.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
        ADD_FAILURE() << "zeva-transfer did not end within 90 s";
        return {};
    }
    return tool.get();
}

// The samples a row says lay before the transfer started: "the <what> from
// <from> to ... (N samples) lay before the transfer started: <tail>"; -1
// when the row does not say so.
int32_t LeftOut(const std::string& output, const std::string& what, const std::string& from, const std::string& tail)
{
    std::smatch found;
    if (!std::regex_search(output, found,
            std::regex("the " + what + " from " + from
                + " to \\S+ \\((\\d+) samples\\) lay before the "
                  "transfer started: "
                + tail)))
        return -1;
    return std::stoi(found[1]);
}

constexpr int32_t kRate = 48000;
int32_t At(int seconds)
{
    return int32_t(ATapeTime(0, 0, int8_t(seconds), 0).ToSamplePosition(kRate));
}

TEST(CardGoneTool, TheCardKilledMidTransferLeavesFilesHoldingExactlyTheTape)
{
    for (const bool fromTape : { true, false }) {
        SCOPED_TRACE(fromTape ? "From ZEVA" : "To ZEVA");
        // The file is compared with the tape sample by sample: a run in which
        // the card lost frames before it died runs again (its count is read
        // just before the kill, the card's last word).
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& realTime) {
            ATempFolder folder;
            zevatest::ACardOptions options;
            options.speed = 8;
            options.threaded = true;
            options.dataDir = folder.Path("tapes");
            // 20 s of known samples from 00:00:02.00: on tape to record from
            // it, or in the file to play.
            const std::string source = folder.Path("source.wav");
            ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, kRate, At(2), 20 * kRate, 7));
            const std::string recording = folder.Path("take.wav");
            std::future<AToolRun> tool;
            {
                zevatest::ATestCard card(options);
                std::string why;
                ASSERT_TRUE(card.Start(&why)) << why;
                if (fromTape) {
                    std::string out;
                    ASSERT_EQ(card.Run({ "load", source, "--machine", "1", "--track", "1", "--sample",
                                           std::to_string(At(2)) },
                                  &out),
                        0)
                        << out;
                    tool = StartTool({ "--from", "1=" + recording, "--auto", "--start", "00:00:02.00", "--end",
                        "00:00:22.00", "--report", folder.Path("run") });
                } else {
                    tool = StartTool({ "--to", "1=" + source, "--auto", "--report", folder.Path("run") });
                }
                // Well into the file, the card dies.
                const bool underWay = WaitUntil(
                    [] { return int16_t(ZEVAGetTransportMode()) == 5 && int32_t(ZEVAGetCurrentSample()) > At(8); },
                    std::chrono::seconds(60));
                const int64_t lost = card.LostFrames();
                ASSERT_TRUE(underWay) << "the transfer did not get under way";
                ASSERT_GE(lost, 0) << "the card's lost frames could not be read";
                realTime.CountLost(uint64_t(lost), "frames the card lost before it was killed");
                ASSERT_GT(card.DaemonPid(), 0);
                ASSERT_EQ(::kill(card.DaemonPid(), SIGKILL), 0);
                // The tool notices within a second; 30 s is a did-not-hang
                // limit, so a busy machine cannot fail it.
                ASSERT_EQ(tool.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                    << "zeva-transfer did not end after the card went away";
            }
            const AToolRun run = tool.get();
            EXPECT_EQ(run.status, 1) << run.output;
            std::smatch when;
            ASSERT_TRUE(
                std::regex_search(run.output, when, std::regex("The card went away at 00:00:(\\d\\d)\\.\\d\\d")))
                << run.output;
            // The last position the tool saw lies inside the transfer; how far
            // behind the card's own it is depends on how busy the machine was.
            EXPECT_GE(std::stoi(when[1]), 2) << run.output;
            EXPECT_LE(std::stoi(when[1]), 22) << run.output;

            // The report is written all the same, the card's going away at
            // its top, with the digests of the file as it was left: the
            // recording as finished (its sidecar checks it), the file played
            // as it was read.
            const nlohmann::json doc = nlohmann::json::parse(ReadFileBytes(folder.Path("run.json")), nullptr, false);
            ASSERT_FALSE(doc.is_discarded()) << ReadFileBytes(folder.Path("run.json"));
            EXPECT_EQ(doc["result"], "failed");
            EXPECT_EQ(doc["cardGone"], true);
            ASSERT_FALSE(doc["problems"].empty());
            EXPECT_EQ(doc["problems"][0].get<std::string>().rfind("The card went away at ", 0), 0u) << doc["problems"];
            EXPECT_EQ(
                ReadFileBytes(folder.Path("run.txt")).rfind("TRANSFER FAILED\n  * The card went away at ", 0), 0u);
            const std::string file = fromTape ? recording : source;
            EXPECT_EQ(doc["tracks"][0]["sha256File"], Sha256Of(ReadFileBytes(file))) << doc["tracks"][0];
            if (fromTape) {
                EXPECT_EQ(ReadFileBytes(recording + ".sha256"), Sha256Of(ReadFileBytes(recording)) + "  take.wav\n");
            }

            // The tapes survive on disk: a new card reads them back.
            zevatest::ATestCard again(options);
            std::string why;
            ASSERT_TRUE(again.Start(&why)) << why;
            AFileContents tape;
            ASSERT_TRUE(ReadTape(again, folder, 1, 1, uint32_t(At(2)), 20 * kRate, &tape));
            if (fromTape) {
                // The file holds what came from the tape before the card
                // died, each sample at its place, and not one frame more.
                EXPECT_NE(run.output.find("recorded up to"), std::string::npos) << run.output;
                AFileContents got;
                ASSERT_TRUE(ReadTestFile(recording, &got));
                EXPECT_EQ(got.start, At(2));
                EXPECT_GT(got.frames, 0);
                EXPECT_LT(got.frames, 20 * kRate);
                for (int32_t i = 0; i < got.frames; ++i) {
                    ASSERT_EQ(got.samples[size_t(i)], tape.samples[size_t(i)]) << "frame " << i;
                    ASSERT_EQ(got.samples[size_t(i)], TestSample(7, 0, i)) << "frame " << i;
                }
            } else {
                // The tool says how much of the file reached the tape, and
                // the tape holds exactly that much of it.
                std::smatch part;
                ASSERT_TRUE(std::regex_search(
                    run.output, part, std::regex("on tape: \\S+ to \\S+ \\((\\d+) of (\\d+) samples\\)")))
                    << run.output;
                const int32_t reached = std::stoi(part[1]);
                EXPECT_EQ(std::stoi(part[2]), 20 * kRate);
                EXPECT_GT(reached, 0) << run.output;
                EXPECT_LT(reached, 20 * kRate) << run.output;
                for (int32_t i = 0; i < reached; ++i)
                    ASSERT_EQ(tape.samples[size_t(i)], TestSample(7, 0, i)) << "frame " << i;
            }
        });
    }
}

TEST(CardGoneTool, ATransferStartedInsideAFileSaysWhatIsNotOnTape)
{
    // Every sample on tape and in the recording is compared: a run in which
    // the card lost frames runs again.
    zevatest::RunRealTimeCase([](zevatest::ARealTimeRun& realTime) {
        zevatest::ACardOptions options;
        options.speed = zevatest::CardSpeedForThisBuild(8);
        options.threaded = true;
        zevatest::ATestCard card(options);
        std::string why;
        ASSERT_TRUE(card.Start(&why)) << why;
        ATempFolder folder;
        // 6 s from 00:00:02.00; the transfer runs from 00:00:05.00 after a
        // locate to 00:00:03.00, so the streams start inside the file, how
        // far inside depends on how soon they start.
        const std::string source = folder.Path("source.wav");
        ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, kRate, At(2), 6 * kRate, 5));
        const AToolRun run = RunTool({ "--to", "1=" + source, "--start", "00:00:05.00", "--end", "00:00:06.00" });
        realTime.CountToolLost(run.output);
        EXPECT_EQ(run.status, 0) << run.output;
        const int32_t before = LeftOut(run.output, "file", "00:00:02.00", "not on tape");
        ASSERT_GE(before, 0) << run.output;
        EXPECT_GE(before, kRate) << "the streams started before the locate point:\n" << run.output;
        std::smatch part;
        ASSERT_TRUE(
            std::regex_search(run.output, part, std::regex("on tape: \\S+ to \\S+ \\((\\d+) of (\\d+) samples\\)")))
            << run.output;
        const int32_t reached = std::stoi(part[1]);
        EXPECT_GT(reached, 0) << run.output;
        // What reached the tape goes on at least to the end of the range.
        EXPECT_GE(before + reached, 4 * kRate) << "the file did not reach the tape up to 00:00:06.00:\n" << run.output;
        ASSERT_LE(before + reached, 6 * kRate) << run.output;
        // The tape: nothing where the file lay before the transfer, then the
        // file, every sample at its place, as far as the row says.
        AFileContents tape;
        ASSERT_TRUE(ReadTape(card, folder, 1, 1, uint32_t(At(2)), before + reached, &tape));
        for (int32_t i = 0; i < before + reached; ++i)
            ASSERT_EQ(tape.samples[size_t(i)], i < before ? 0u : TestSample(5, 0, i)) << "frame " << i;

        // Recording it back with Auto Transfer and no pre-roll: the range
        // begins where the machines park, before the streams start; the row
        // says how much of it is not in the file, and the file starts right
        // after that and holds the tape from there. (Two seconds of range,
        // a quarter of a second at eight times real time: streams that
        // start later than that record nothing.)
        const std::string take = folder.Path("take.wav");
        const AToolRun back = RunTool(
            { "--from", "1=" + take, "--auto", "--preroll", "0", "--start", "00:00:05.00", "--end", "00:00:07.00" });
        realTime.CountToolLost(back.output);
        EXPECT_EQ(back.status, 0) << back.output;
        const int32_t notRecorded = LeftOut(back.output, "range", "00:00:05.00", "not recorded");
        EXPECT_GT(notRecorded, 0) << back.output;
        AFileContents got;
        ASSERT_TRUE(ReadTestFile(take, &got));
        EXPECT_EQ(got.start, At(5) + notRecorded);
        EXPECT_EQ(got.frames, 2 * kRate - notRecorded);
        for (int32_t i = 0; i < got.frames; ++i) {
            const int32_t k = got.start - At(2) + i;  // frame of the file on tape
            ASSERT_EQ(got.samples[size_t(i)], k >= before && k < before + reached ? TestSample(5, 0, k) : 0u)
                << "frame " << i;
        }
    });
}

TEST(CardGoneTool, StreamsThatNeverTellTheirStartAreAFailure)
{
    zevatest::ACardOptions options;
    options.speed = 8;
    options.threaded = true;
    options.faults = { "initial-stuck" };
    zevatest::ATestCard card(options);
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    ATempFolder folder;
    const std::string source = folder.Path("source.wav");
    ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, kRate, At(2), kRate, 3));
    struct {
        std::vector<std::string> args;
        const char* row;
    } cases[] = {
        { { "--from", "1=" + folder.Path("take.wav"), "--start", "00:00:02.00", "--end", "00:00:03.00" },
            "nothing recorded" },
        { { "--to", "2=" + source }, "nothing played onto tape" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const AToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("No block could be placed"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.row), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Transfer done"), std::string::npos) << run.output;
    }
}

}  // namespace
