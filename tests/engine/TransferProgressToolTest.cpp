// zeva-transfer's progress on the virtual card, as a person at a terminal,
// a log file and a script see it: one line rewritten in place on a
// terminal, plain lines into a pipe, JSON objects with --progress json,
// nothing with --quiet; and the run's steps on lines of their own.

#include "tests/engine/CardSession.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

namespace {

using namespace enginetest;
using nlohmann::json;

// The finished progress line of a transfer that went through: the tape
// past the range's end, all of it done.
const std::regex kLastLine(
    R"(Transfer \d\d:\d\d:\d\d\.\d\d  100 %  elapsed \d+:\d\d  remaining 0:00  lost frames \d+)");
// Any progress line of a transfer.
const std::regex kAnyLine(
    R"(Transfer \d\d:\d\d:\d\d\.\d\d +\d+ %  elapsed \d+:\d\d  remaining (-|\d+):\d\d  lost frames \d+)");

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What a terminal shows for output: a carriage return takes the cursor to
// the start of the line, and what follows overwrites what was there.
std::vector<std::string> Screen(const std::string& output)
{
    std::vector<std::string> lines;
    std::string line;
    size_t column = 0;
    const auto end = [&] {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        line.clear();
        column = 0;
    };
    for (char c : output) {
        if (c == '\n') {
            end();
        } else if (c == '\r') {
            column = 0;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (!line.empty()) end();
    return lines;
}

// A card at eight times real time (in an optimised build) with something
// on tape track 2 from 00:00:05.00, and a short recording of it.
class AProgressOnCard : public ::testing::Test {
protected:
    void StartCard()
    {
        card.reset();
        zevatest::ACardOptions options;
        options.speed = zevatest::CardSpeedForThisBuild(8);
        options.threaded = true;
        card = std::make_unique<zevatest::ATestCard>(options);
        std::string why;
        ASSERT_TRUE(card->Start(&why)) << why;
        const int32_t at = int32_t(ATapeTime(0, 0, 5, 0).ToSamplePosition(48000));
        const std::string source = folder.Path("source.wav");
        ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, 48000, at, 96000, 3));
        ASSERT_EQ(card->Run({ "load", source, "--machine", "1", "--track", "2", "--sample", std::to_string(at) }), 0);
    }
    // The command line of a recording of 00:00:05.50 to 00:00:06.50 into
    // a file of its own, with more options.
    std::vector<std::string> Recording(const std::vector<std::string>& more)
    {
        std::vector<std::string> command { ZEVA_TRANSFER_PATH, "--from",
            "2=" + folder.Path("take" + std::to_string(++takes) + ".wav"), "--auto", "--start", "00:00:05.50", "--end",
            "00:00:06.50", "--preroll", "1", "--postroll", "0.5" };
        command.insert(command.end(), more.begin(), more.end());
        return command;
    }
    // One case on a fresh card (tests/support/RealTimeCase.h): a run the
    // card lost frames in fails the tool, and runs again.
    void RunCase(const std::function<void(zevatest::ARealTimeRun&)>& one)
    {
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
            StartCard();
            if (run.FatalFailure()) return;
            one(run);
        });
    }

    std::unique_ptr<zevatest::ATestCard> card;
    ATempFolder folder;
    int takes = 0;
};

TEST_F(AProgressOnCard, OnATerminalOneLineIsRewrittenInPlaceAndTheStepsKeepLinesOfTheirOwn)
{
    RunCase([&](zevatest::ARealTimeRun& run) {
        const zevatest::ARunResult r = zevatest::RunOnTerminal(Recording({}), {}, std::chrono::seconds(120));
        run.CountToolLost(r.out);
        ASSERT_EQ(r.exitCode, 0) << r.Output();
        // Drawn at once and again at the end, each time over the line before,
        // and never as wide as the terminal's 80 columns (it would wrap).
        size_t drawn = 0;
        for (size_t at = r.out.find("\rTransfer 0"); at != std::string::npos; at = r.out.find("\rTransfer 0", at + 1)) {
            ++drawn;
            EXPECT_LT(r.out.find_first_of("\r\n", at + 1) - at - 1, 80u) << r.out.substr(at);
        }
        EXPECT_GE(drawn, 2u) << r.out;

        const std::vector<std::string> screen = Screen(r.out);
        size_t progress = 0, last = 0;
        for (size_t i = 0; i < screen.size(); ++i)
            if (screen[i].find("elapsed") != std::string::npos) ++progress, last = i;
        ASSERT_EQ(progress, 1u) << "the line left on screen once, under the steps:\n" << r.out;
        EXPECT_TRUE(std::regex_match(screen[last], kLastLine)) << screen[last];
        ASSERT_LT(last + 1, screen.size());
        EXPECT_EQ(screen[last + 1].rfind("Transfer done at 48000 samples per second", 0), 0u) << screen[last + 1];
        // Each step took the progress line's place whole: nothing of it is
        // left beside the step.
        const std::vector<std::string> steps { "Locating to 00:00:04.50.",
            "Transfer (Auto Transfer 00:00:05.50 to 00:00:06.50).", "Stop." };
        ASSERT_GE(last, steps.size());
        EXPECT_EQ(
            std::vector<std::string>(screen.begin() + long(last - steps.size()), screen.begin() + long(last)), steps)
            << r.out;
    });
}

TEST_F(AProgressOnCard, IntoAPipeProgressComesAsPlainLinesAndQuietLeavesOnlyTheSummary)
{
    const struct {
        std::vector<std::string> options;
        bool progress;  // progress and step lines
    } cases[] = { { {}, true }, { { "--quiet" }, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no option" : c.options[0]);
        RunCase([&](zevatest::ARealTimeRun& run) {
            const AResult r = Program(Recording(c.options));
            run.CountToolLost(r.output);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output.find('\r'), std::string::npos) << r.output;
            const std::vector<std::string> lines = Lines(r.output);
            std::vector<std::string> progress;
            for (const std::string& line : lines)
                if (line.find("elapsed") != std::string::npos) progress.push_back(line);
            const auto done = std::find_if(lines.begin(), lines.end(),
                [](const std::string& line) { return line.rfind("Transfer done at", 0) == 0; });
            ASSERT_NE(done, lines.end()) << "the summary is there either way:\n" << r.output;
            EXPECT_EQ(r.output.find("Locating to") != std::string::npos, c.progress) << r.output;
            if (!c.progress) {
                EXPECT_TRUE(progress.empty()) << r.output;
                return;
            }
            // Every 10 s while it runs (this run is shorter), and once at its end.
            ASSERT_FALSE(progress.empty()) << r.output;
            for (const std::string& line : progress) EXPECT_TRUE(std::regex_match(line, kAnyLine)) << line;
            EXPECT_TRUE(std::regex_match(progress.back(), kLastLine)) << progress.back();
            EXPECT_EQ(*(done - 1), progress.back());
        });
    }
}

TEST_F(AProgressOnCard, AsJsonEveryLineOfStandardOutputIsAnObjectAndEachPassEndsAtAHundredPercent)
{
    RunCase([&](zevatest::ARealTimeRun& run) {
        zevatest::ARunOptions options;
        options.deadline = std::chrono::seconds(120);
        const zevatest::ARunResult r = zevatest::RunProgram(Recording({ "--progress", "json", "--verify" }), options);
        run.CountToolLost(r.err);
        ASSERT_EQ(r.exitCode, 0) << r.Output();
        // The summary goes to standard error, beside the errors.
        EXPECT_NE(r.err.find("Transfer done at"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Verify passed: 48000 samples compared"), std::string::npos) << r.err;

        std::map<std::string, std::vector<json>> passes;
        std::vector<std::string> order, steps;
        for (const std::string& line : Lines(r.out)) {
            const json doc = json::parse(line, nullptr, false);
            ASSERT_TRUE(doc.is_object()) << "not a JSON object: " << line;
            if (doc["type"] == "step") {
                steps.push_back(doc["text"]);
                continue;
            }
            ASSERT_EQ(doc["type"], "progress") << line;
            const std::string pass = doc["pass"];
            if (order.empty() || order.back() != pass) order.push_back(pass);
            passes[pass].push_back(doc);
        }
        EXPECT_EQ(order, (std::vector<std::string> { "transfer", "verify" })) << r.out;
        EXPECT_NE(std::find(steps.begin(), steps.end(), "Locating to 00:00:04.50."), steps.end()) << r.out;
        for (const auto& [pass, lines] : passes) {
            SCOPED_TRACE(pass);
            double before = 0;
            for (const json& line : lines) {
                EXPECT_GE(line["percent"].get<double>(), before) << line;
                before = line["percent"];
                EXPECT_EQ(line["done"], &line == &lines.back()) << line;
                // The frames lost are counted for the transfer; a verify
                // pass tells its own in the comparison.
                EXPECT_EQ(line["lostFrames"].is_number(), pass == "transfer") << line;
                EXPECT_TRUE(line["sample"].is_number() && line["elapsedSeconds"].is_number()) << line;
            }
            const json& last = lines.back();
            EXPECT_EQ(last["percent"], 100.0) << last;
            EXPECT_EQ(last["remainingSeconds"], 0.0) << last;
            EXPECT_GE(last["sample"].get<uint32_t>(), ATapeTime(0, 0, 6, 50).ToSamplePosition(48000)) << last;
        }
    });
}

TEST(ProgressOptions, QuietAndJsonProgressDoNotGoTogether)
{
    const AResult r = Tool({ "--from", "1=x.wav", "--quiet", "--progress", "json" });
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("give --quiet or --progress json, not both"), std::string::npos) << r.output;
    const AResult wrong = Tool({ "--from", "1=x.wav", "--progress", "xml" });
    EXPECT_EQ(wrong.status, 2) << wrong.output;
    EXPECT_NE(wrong.output.find("--progress takes json or auto, not 'xml'"), std::string::npos) << wrong.output;
}

}  // namespace
