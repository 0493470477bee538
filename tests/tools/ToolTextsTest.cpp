// What zeva-transfer writes about a run besides the summary: its command
// line as a shell reads it back (for the report), and its progress lines,
// when each is due and what they tell, for given moments of a steady clock.

#include "connect/record/SafeText.h"
#include "tests/support/RunProgram.h"
#include "tools/transfer/Progress.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

namespace {

// What bash makes of a command line: its words, each ended by a NUL.
std::string WordsBashReads(const std::string& commandLine)
{
    zevatest::ARunOptions options;
    options.environment = { "LC_ALL=C" };
    const zevatest::ARunResult r = zevatest::RunProgram({ "bash", "-c", "printf '%s\\0' " + commandLine }, options);
    EXPECT_EQ(r.exitCode, 0) << r.Output();
    return r.out;
}

TEST(ShellQuoted, EveryArgumentReadsBackAsTheSameBytesAndNoneCanDriveTheTerminal)
{
    const struct {
        std::string argument;
        std::string quoted;  // empty: only the reading back is checked
    } cases[] = {
        { "--from", "--from" },
        { "3=take.wav", "3=take.wav" },
        { "/tmp/a,b@c%d+e:f", "/tmp/a,b@c%d+e:f" },
        { "", "''" },
        { "Live at Kew", "'Live at Kew'" },
        { "it's", "'it'\\''s'" },
        { "$(rm -rf ~)", "'$(rm -rf ~)'" },
        { "`id`;|&<>*?[]{}!#~\"\\", "" },
        { "Grüße", "'Grüße'" },
        { "two\nlines", "$'two\\x0alines'" },
        { "\x1b]0;title\x07", "$'\\x1b]0;title\\x07'" },
        { "c1 \xc2\x9b"
          "31m",
            "$'c1 \\xc2\\x9b31m'" },
        { "latin-1 \xe9t\xe9 'q' \\", "$'latin-1 \\xe9t\\xe9 \\'q\\' \\\\'" },
        { "tab\there", "$'tab\\x09here'" },
    };
    std::vector<std::string> all;
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const std::string quoted = ShellQuoted(c.argument);
        if (!c.quoted.empty()) {
            EXPECT_EQ(quoted, c.quoted);
        }
        for (unsigned char ch : quoted) EXPECT_TRUE(ch >= 0x20 && ch != 0x7F) << "control byte in " << quoted;
        EXPECT_EQ(WordsBashReads(quoted), c.argument + '\0');
        all.push_back(c.argument);
        expected += c.argument + '\0';
    }
    // The whole line, each word as given.
    EXPECT_EQ(WordsBashReads(ShellCommandLine(all)), expected);
}

// A meter writing into a real file, read back.
class AMeterOnFile {
public:
    explicit AMeterOnFile(AProgressStyle style, std::optional<uint64_t> lost = 0)
        : file(std::tmpfile()),
          meter(style, file, [lost] { return lost; })
    {
    }
    ~AMeterOnFile() { std::fclose(file); }
    std::string Written() const
    {
        std::fflush(file);
        std::string text;
        std::rewind(file);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
        std::fseek(file, 0, SEEK_END);
        return text;
    }
    std::FILE* file;
    AProgressMeter meter;
};

// 48 kHz, a range of 10 s of tape from tape zero + 10 s.
ATransferProgress At(double tapeSeconds, bool rolling)
{
    ATransferProgress p;
    p.rate = 48000;
    p.rangeStart = kTapeZeroSample + 480000;
    p.rangeEnd = kTapeZeroSample + 960000;
    p.position = kTapeZeroSample + uint32_t(tapeSeconds * 48000);
    p.rolling = rolling;
    return p;
}

std::vector<std::string> Split(const std::string& text, char at)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, at);) parts.push_back(part);
    return parts;
}

TEST(ProgressMeter, EachStyleWritesWhenItsLineIsDue)
{
    // Polls every 0.25 s for 25 s of a tape that rolls from its 8th second
    // on, from 4 s into the pass, at real time.
    const struct {
        AProgressStyle style;
        size_t lines;  // progress lines written while the pass runs, before its last
    } cases[] = {
        { AProgressStyle::kLine, 25 },  // at 0, 1, ... 24 s
        { AProgressStyle::kJson, 25 },
        { AProgressStyle::kPlain, 2 },  // at 10 and 20 s
        { AProgressStyle::kNone, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.style));
        AMeterOnFile on(c.style);
        on.meter.Begin("transfer", 100.0);
        for (int poll = 0; poll < 100; ++poll) {
            const double t = poll * 0.25;
            on.meter.Watch(At(t < 4 ? 8 : 8 + (t - 4), t >= 4), 100.0 + t);
        }
        const std::string during = on.Written();
        on.meter.End(125.0);
        const std::string all = on.Written();
        if (c.style == AProgressStyle::kNone) {
            EXPECT_EQ(all, "");
            continue;
        }
        if (c.style == AProgressStyle::kLine) {
            // One line drawn over and over, ended once the pass is over.
            EXPECT_EQ(during.find('\n'), std::string::npos);
            EXPECT_EQ(Split(during, '\r').size(), c.lines + 1);  // an empty part before the first \r
            ASSERT_EQ(all.back(), '\n');
            const std::string last = Split(all.substr(0, all.size() - 1), '\r').back();
            EXPECT_EQ(last.rfind("Transfer 00:00:28.75  100 %  elapsed 0:25  remaining 0:00  lost frames 0", 0), 0u)
                << last;
            continue;
        }
        EXPECT_EQ(during.find('\r'), std::string::npos);
        const std::vector<std::string> lines = Split(all, '\n');
        EXPECT_EQ(lines.size(), c.lines + 1);
        if (c.style == AProgressStyle::kJson) {
            for (const std::string& line : lines) {
                const nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
                ASSERT_FALSE(doc.is_discarded()) << line;
                EXPECT_EQ(doc["type"], "progress");
                EXPECT_EQ(doc["done"], &line == &lines.back());
            }
            const nlohmann::json last = nlohmann::json::parse(lines.back());
            EXPECT_EQ(last["percent"], 100.0);
            EXPECT_EQ(last["remainingSeconds"], 0.0);
            EXPECT_EQ(last["elapsedSeconds"], 25.0);
        } else {
            // At 10 s the tape is at 14 s, 6 s from the range's end.
            EXPECT_EQ(lines[0], "Transfer 00:00:14.00   40 %  elapsed 0:10  remaining 0:06  lost frames 0");
            EXPECT_EQ(lines.back().rfind("Transfer 00:00:28.75  100 %", 0), 0u) << lines.back();
        }
    }
}

TEST(ProgressMeter, OnANarrowTerminalTheLineIsCutSoThatItNeverWraps)
{
    AMeterOnFile on(AProgressStyle::kLine);
    on.meter.SetWidth(40);
    on.meter.Begin("transfer", 0.0);
    for (int second = 0; second < 3; ++second) on.meter.Watch(At(8 + second, true), second);
    on.meter.End(3.0);
    const std::string all = on.Written();
    ASSERT_EQ(all.back(), '\n');
    const std::vector<std::string> drawn = Split(all.substr(0, all.size() - 1), '\r');
    ASSERT_EQ(drawn.size(), 5u) << all;  // three ticks and the end, after an empty part
    for (const std::string& line : drawn) EXPECT_LE(line.size(), 39u) << line;
    EXPECT_EQ(drawn.back(), "Transfer 00:00:10.00    0 %  elapsed 0:");
}

TEST(ProgressMeter, FiguresFollowTheTapeAndTheRange)
{
    // The last line of a pass: the tape seen rolling at 8 s when the pass
    // began (when it rolls), then where it is at the end.
    const struct {
        const char* what;
        double tape;  // seconds of tape at the end
        bool rolling;
        double at;  // seconds into the pass
        double percent;
        std::optional<double> remaining;  // none: not known yet
        std::optional<uint64_t> lost;     // none: not counted
    } cases[] = {
        { "locating, before the range", 3, false, 2, 0, std::nullopt, 0 },
        { "winding back through the range", 15, false, 2, 0, std::nullopt, 0 },
        { "just started rolling: no speed yet", 8.2, true, 0.2, 0, std::nullopt, 0 },
        { "inside the range at real time", 12, true, 4, 20, 8, 7 },
        { "inside the range at four times real time", 16, true, 2, 60, 1, 0 },
        { "past the end", 21, true, 13, 100, 0, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AMeterOnFile on(AProgressStyle::kJson, c.lost);
        on.meter.Begin("verify", 50.0);
        if (c.rolling) on.meter.Watch(At(8, true), 50.0);
        on.meter.Watch(At(c.tape, c.rolling), 50.0 + c.at);
        on.meter.End(50.0 + c.at);
        const nlohmann::json last = nlohmann::json::parse(Split(on.Written(), '\n').back());
        EXPECT_EQ(last["pass"], "verify");
        EXPECT_EQ(last["done"], true);
        EXPECT_EQ(last["rolling"], c.rolling);
        EXPECT_EQ(last["sample"], At(c.tape, c.rolling).position);
        EXPECT_NEAR(last["percent"].get<double>(), c.percent, 0.05);
        if (c.remaining)
            EXPECT_NEAR(last["remainingSeconds"].get<double>(), *c.remaining, 0.05);
        else
            EXPECT_TRUE(last["remainingSeconds"].is_null()) << last;
        if (c.lost)
            EXPECT_EQ(last["lostFrames"], *c.lost);
        else
            EXPECT_TRUE(last["lostFrames"].is_null()) << last;
    }
}

}  // namespace
