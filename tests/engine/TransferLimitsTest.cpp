// zeva-transfer at the card's limits, as a user meets them: a range that
// leaves the tape, a card whose MIDI sends never finish, a tapes' disk that
// fills during a transfer, and a run killed while its tracks record.

#include "tests/engine/CardSession.h"
#include "tests/emulator/CardTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

TEST(TransferLimits, ARangeThatLeavesTheTapeIsRefusedAtOnce) {
    zevatest::ACardOptions options;
    options.speed = 16;  // the tape winds to its end in a quarter of a minute
    options.threaded = true;
    zevatest::ATestCard card(options);
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    ATempFolder folder;
    // A 48 kHz tape holds 60 minutes after tape zero: 00:59:59.99 is on it,
    // 01:00:00.00 is past its end.
    const int32_t lastSecond = int32_t(ATapeTime(0, 59, 59, 0).ToSamplePosition(48000));
    const std::string fits = folder.Path("fits.wav");
    ASSERT_TRUE(WriteTestFile(fits, kSoundFileWav, 24, 1, 48000, lastSecond, 48000, 5));
    const std::string over = folder.Path("over.wav");
    ASSERT_TRUE(WriteTestFile(over, kSoundFileWav, 24, 1, 48000, lastSecond, 48001, 5));
    struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"--to", "1=" + over}},
        {{"--from", "2=" + folder.Path("a.wav"), "--start", "00:59:59.00", "--end", "01:00:01.00"}},
        {{"--from", "2=" + folder.Path("b.wav"), "--auto", "--start", "01:00:00.00", "--end", "01:00:01.00"}},
    };
    for (const auto& c : cases) {
        const auto since = Clock::now();
        const AResult r = Tool(c.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("leaves the tape, which ends at 01:00:00.00"), std::string::npos) << r.output;
        EXPECT_LT(SecondsSince(since), 20.0) << "refused only after waiting for the machines:\n" << r.output;
    }
    EXPECT_EQ(zevatest::JsonField([&] {
                  std::string s;
                  card.Run({"status", "--json"}, &s);
                  return s;
              }(), "transport"),
              "1")
        << "a refused range moved the tape";

    // A file that ends exactly at the tape's end goes onto it whole; the
    // post-roll ends where the tape does.
    const AResult r = Tool({"--to", "1=" + fits, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.output;
    AFileContents tape;
    ASSERT_TRUE(ReadTape(card, folder, 1, 1, uint32_t(lastSecond), 48000, &tape));
    for (int32_t i = 0; i < 48000; ++i)
        ASSERT_EQ(tape.samples[size_t(i)], TestSample(5, 0, i)) << i;
}

}  // namespace
