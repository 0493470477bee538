// zeva-transfer when a file played onto tape changes under it while it
// plays: cut to half its size, emptied, or replaced by another file renamed
// over it. The tool is run as a user runs it, the file is changed from
// outside once the tape is well inside it, and the tape is read back by the
// card's own tool afterwards.

#include "tests/engine/CardSession.h"

#include "tests/support/FileBytes.h"
#include "cardapi/ZevaKolAPI.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <regex>
#include <unistd.h>

using zevatest::WaitUntil;

namespace {

using namespace enginetest;
using nlohmann::json;
using zevatest::ReadFileBytes;
using zevatest::Sha256Of;

constexpr int32_t kRate = 48000;
constexpr int32_t kFrames = 20 * kRate;  // the file: 20 s of 24-bit mono from 00:00:02.00

int32_t At(int seconds)
{
    return int32_t(ATapeTime(0, 0, int8_t(seconds), 0).ToSamplePosition(kRate));
}

// A card of its own, its tapes in folder, at `fast` times real time where
// the build can feed it, threaded; and the file at source: 20 s of 24-bit
// mono test samples (seed 7) from 00:00:02.00.
void StartCardWithSource(
    const ATempFolder& folder, double fast, std::unique_ptr<zevatest::ATestCard>& card, const std::string& source)
{
    zevatest::ACardOptions options;
    options.speed = zevatest::CardSpeedForThisBuild(fast);
    options.threaded = true;
    options.dataDir = folder.Path("tapes");
    card = std::make_unique<zevatest::ATestCard>(options);
    std::string why;
    ASSERT_TRUE(card->Start(&why)) << why;
    ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, kRate, At(2), kFrames, 7));
}

// What the row says did not reach the tape: -1 when it does not say so.
int32_t NotOnTape(const std::string& output)
{
    std::smatch found;
    if (!std::regex_search(output, found,
            std::regex("file ended early: \\S+ to 00:00:22\\.00 \\((\\d+) of " + std::to_string(kFrames)
                + " samples\\) not on tape")))
        return -1;
    return std::stoi(found[1]);
}

struct AChangeCase {
    const char* name;
    // Changes the file at path (its original bytes are given) while it plays.
    std::function<bool(const std::string& path, const std::string& original)> change;
    bool verify;             // --verify after the run
    bool endsEarly;          // the file is shorter than the part the pump has yet to read
    bool playedStaysThere;   // the samples played are still in the file at the end
    const char* verifySays;  // with --verify: how its line begins ("Verify passed" adds the count played)
};

TEST(ChangedFileTool, AFileChangedWhilePlayingIsToldAndTheTapeHoldsExactlyWhatWasPlayed)
{
    const auto renameOver = [](const std::string& path, const std::string&) {
        const std::string other = path + ".other.wav";
        return WriteTestFile(other, kSoundFileWav, 24, 1, kRate, At(2), kFrames, 11)
            && std::rename(other.c_str(), path.c_str()) == 0;
    };
    const AChangeCase cases[] = {
        { "cut to half its size",
            [](const std::string& path, const std::string& original) {
                return ::truncate(path.c_str(), off_t(original.size() / 2)) == 0;
            },
            true, true, true, "Verify passed" },
        { "emptied", [](const std::string& path, const std::string&) { return ::truncate(path.c_str(), 0) == 0; }, true,
            true, false, "Verify could not complete" },
        { "replaced by another file renamed over it", renameOver, false, false, true, nullptr },
        // The tape holds the file played; the file at the path now is
        // another, which verify finds.
        { "replaced by another file renamed over it, then verified", renameOver, true, false, true, "Verify FAILED: " },
    };
    for (const AChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The tape is compared sample by sample: a run in which the card lost
        // frames runs again.
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& realTime) {
            ATempFolder folder;
            std::unique_ptr<zevatest::ATestCard> started;
            const std::string source = folder.Path("source.wav");
            StartCardWithSource(folder, 4, started, source);
            if (realTime.FatalFailure()) return;
            zevatest::ATestCard& card = *started;
            const std::string original = ReadFileBytes(source);
            // The sample data is the file's last chunk.
            const size_t dataStart = original.size() - size_t(kFrames) * 3;
            std::vector<std::string> arguments
                = { "--to", "1=" + source, "--auto", "--report", folder.Path("run"), "--machine", "1" };
            if (c.verify) arguments.push_back("--verify");
            std::future<AResult> tool = std::async(std::launch::async, [arguments] { return Tool(arguments); });
            // Two seconds into the file, ten before the half the pump still
            // has to read.
            const bool underWay = WaitUntil(
                [] { return int16_t(ZEVAGetTransportMode()) == 5 && int32_t(ZEVAGetCurrentSample()) > At(4); },
                std::chrono::seconds(60));
            ASSERT_TRUE(underWay) << "the transfer did not get under way";
            ASSERT_TRUE(c.change(source, original));
            // A did-not-hang limit, far beyond the run's own length.
            ASSERT_EQ(tool.wait_for(std::chrono::seconds(120)), std::future_status::ready)
                << "zeva-transfer did not end";
            const AResult run = tool.get();
            realTime.CountToolLost(run.output);
            if (!realTime.Clean()) return;

            const json doc = json::parse(ReadFileBytes(folder.Path("run.json")), nullptr, false);
            ASSERT_FALSE(doc.is_discarded()) << ReadFileBytes(folder.Path("run.json"));
            const json& track = doc["tracks"][0];
            int32_t played = kFrames;
            if (c.endsEarly) {
                // The row, the report and the exit status say which part did
                // not reach the tape; the row counts what was played.
                EXPECT_EQ(run.status, 1) << run.output;
                const int32_t missing = NotOnTape(run.output);
                ASSERT_GT(missing, 0) << run.output;
                played = kFrames - missing;
                EXPECT_GT(played, 2 * kRate) << run.output;
                EXPECT_NE(run.output.find(", " + std::to_string(played) + " samples,"), std::string::npos)
                    << run.output;
                EXPECT_EQ(doc["result"], "failed");
                EXPECT_EQ(track["frames"], played);
                ASSERT_TRUE(track["endedEarly"].is_object()) << track.dump(2);
                EXPECT_EQ(track["endedEarly"]["fileFrames"], kFrames);
                ASSERT_TRUE(track["fileChanged"].is_object()) << track.dump(2);
                EXPECT_EQ(track["fileChanged"]["sizeAtStart"], original.size());
                EXPECT_EQ(track["fileChanged"]["sizeAtEnd"], c.playedStaysThere ? original.size() / 2 : 0u);
                const std::string problem = "Track 1: the file ended early: ";
                bool told = false;
                for (const json& p : doc["problems"]) told = told || p.get<std::string>().rfind(problem, 0) == 0;
                EXPECT_TRUE(told) << doc["problems"].dump(2);
                EXPECT_NE(ReadFileBytes(folder.Path("run.txt")).find("TRANSFER FAILED"), std::string::npos);
            } else if (!c.verify) {
                EXPECT_EQ(run.status, 0) << run.output;
                EXPECT_EQ(doc["result"], "ok") << doc["problems"].dump(2);
            } else {
                // Only the verify pass finds a problem.
                EXPECT_EQ(run.status, 1) << run.output;
                EXPECT_NE(run.output.find("Transfer done"), std::string::npos) << run.output;
                ASSERT_EQ(doc["problems"].size(), 1u) << doc["problems"].dump(2);
                EXPECT_EQ(doc["problems"][0].get<std::string>().rfind(c.verifySays, 0), 0u) << doc["problems"].dump(2);
            }
            if (!c.endsEarly) {
                EXPECT_TRUE(track["endedEarly"].is_null());
                EXPECT_TRUE(track["fileChanged"].is_null()) << "the descriptor still reads the file played";
                EXPECT_EQ(track["frames"], kFrames);
            }
            // Everything up to the cut was read: nothing more, nothing less.
            if (c.name == std::string("cut to half its size")) {
                EXPECT_EQ(played, int32_t((original.size() / 2 - dataStart) / 3));
            }
            // The digests are of what was played, not of what the path holds now.
            if (c.playedStaysThere) {
                EXPECT_EQ(track["sha256Data"], Sha256Of(original.substr(dataStart, size_t(played) * 3)));
                // Of every byte of the file read through the run's own descriptor.
                EXPECT_EQ(
                    track["sha256File"], Sha256Of(c.endsEarly ? original.substr(0, original.size() / 2) : original));
            } else {
                EXPECT_TRUE(track["sha256Data"].is_null()) << track.dump(2);
                bool told = false;
                for (const json& p : doc["problems"])
                    told = told
                        || p.get<std::string>().find("no checksum: the file was cut to 0 bytes") != std::string::npos;
                EXPECT_TRUE(told) << doc["problems"].dump(2);
            }
            // The verify pass compares what was played: it passes while the
            // file still holds it and fails once it does not.
            if (c.verify) {
                const std::string said = c.verifySays == std::string("Verify passed")
                    ? "Verify passed: " + std::to_string(played) + " samples compared"
                    : c.verifySays;
                EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
            }

            // The tape: the file as it was when the run opened it, each
            // sample at its place, as far as it was played, then silence.
            AFileContents tape;
            ASSERT_TRUE(ReadTape(card, folder, 1, 1, uint32_t(At(2)), kFrames, &tape));
            for (int32_t i = 0; i < kFrames; ++i)
                ASSERT_EQ(tape.samples[size_t(i)], i < played ? TestSample(7, 0, i) : 0u) << "frame " << i;
        });
    }
}

}  // namespace

namespace {

// A verify pass that cannot complete while the tape plays the range back
// (its file deleted or cut, or the card gone): the tool says why and exits 1,
// and a card that is still there has stopped at the end of the post-roll, 8 s
// after the file's end, as after a pass that completes.
TEST(ChangedFileTool, AVerifyThatCannotCompleteSaysWhyStopsTheTapeAndFails)
{
    struct ACase {
        const char* name;
        std::function<bool(zevatest::ATestCard& card, const std::string& path)> change;
        const char* says;  // after "Verify could not complete: "; PATH stands for the file's path
    };
    const ACase cases[] = {
        { "the file deleted", [](zevatest::ATestCard&, const std::string& path) { return ::unlink(path.c_str()) == 0; },
            "PATH cannot be read back" },
        { "the file cut to half its size",
            [](zevatest::ATestCard&, const std::string& path) {
                return ::truncate(path.c_str(), off_t(ReadFileBytes(path).size() / 2)) == 0;
            },
            "PATH cannot be read back" },
        { "the card gone", [](zevatest::ATestCard& card, const std::string&) { return card.Stop(); },
            "the playback for the comparison failed: The card went away at " },
    };
    for (const ACase& c : cases) {
        SCOPED_TRACE(c.name);
        ATempFolder folder;
        std::unique_ptr<zevatest::ATestCard> started;
        const std::string source = folder.Path("source.wav");
        StartCardWithSource(folder, 8, started, source);
        ASSERT_FALSE(HasFatalFailure());
        zevatest::ATestCard& card = *started;
        ASSERT_EQ(card.Run({ "load", source, "--machine", "1", "--track", "1", "--sample", std::to_string(At(2)) }), 0);
        const std::vector<std::string> arguments = { "--to", "1=" + source, "--verify-only", "--quiet" };
        std::future<AResult> tool = std::async(std::launch::async, [arguments] { return Tool(arguments); });
        // Two seconds or more into the file as the tape plays it back, four
        // before its end (in Transfer: the pass is an Auto Transfer with
        // nothing armed on the machine).
        ASSERT_TRUE(WaitUntil(
            [] {
                const int32_t p = int32_t(ZEVAGetCurrentSample());
                return Rolling(int16_t(ZEVAGetTransportMode())) && p > At(4) && p < At(18);
            },
            std::chrono::seconds(60)))
            << "the verify did not play the tape back";
        ASSERT_TRUE(c.change(card, source));
        // A did-not-hang limit, far beyond the run's own length.
        ASSERT_EQ(tool.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "zeva-transfer did not end";
        const AResult run = tool.get();
        EXPECT_EQ(run.status, 1) << run.output;
        std::string says = std::string("Verify could not complete: ") + c.says;
        if (const auto at = says.find("PATH"); at != std::string::npos) says.replace(at, 4, source);
        EXPECT_NE(run.output.find(says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Verify FAILED"), std::string::npos) << run.output;
        if (card.Running()) {
            EXPECT_EQ(int16_t(ZEVAGetTransportMode()), kModeStop) << "the tape rolls on after the tool ended";
            EXPECT_GT(int32_t(ZEVAGetCurrentSample()), At(22 + 8)) << "stopped before the end of the post-roll";
        }
    }
}

}  // namespace
