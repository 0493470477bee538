// The judge of the real-time exactness tests: what it does with a run that
// failed without a loss told, with runs that told one, and with a case that
// never gets a clean run.

#include "tests/support/RealTimeCase.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using zevatest::ARealTimeRun;
using zevatest::RunRealTimeCase;

// Runs of the case so far (the failure macros below take no local variables).
int gRuns = 0;

TEST(RealTimeCase, ACleanFirstRunIsTheOnlyOne)
{
    // The counter outlives each test, so every test sets it back to 0 before its first run.
    gRuns = 0;
    RunRealTimeCase([](ARealTimeRun& run) {
        ++gRuns;
        EXPECT_TRUE(run.Clean());
        EXPECT_EQ(run.Number(), 1);
    });
    EXPECT_EQ(gRuns, 1);
}

TEST(RealTimeCase, AWrongSampleNobodyToldFailsAtOnce)
{
    gRuns = 0;
    // The macro passes only when the statement gives exactly one nonfatal failure whose message
    // holds the text, so a second run would also show here as a second failure.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(RunRealTimeCase([](ARealTimeRun&) {
        ++gRuns;
        EXPECT_EQ(1, 2) << "sample 17";
    }),
        "sample 17");
    EXPECT_EQ(gRuns, 1) << "a failure without a told loss was run again";
    gRuns = 0;
    // The same with a fatal failure: ASSERT_EQ leaves only the lambda, so the count was already
    // raised and can be compared below.
    EXPECT_FATAL_FAILURE_ON_ALL_THREADS(RunRealTimeCase([](ARealTimeRun&) {
        ++gRuns;
        ASSERT_EQ(1, 2) << "frame 5";
    }),
        "frame 5");
    EXPECT_EQ(gRuns, 1);
}

TEST(RealTimeCase, ARunThatToldALossRunsAgainAndSaysSo)
{
    gRuns = 0;
    // The capture has to be ended with GetCapturedStdout before another one starts.
    testing::internal::CaptureStdout();
    RunRealTimeCase([](ARealTimeRun& run) {
        ++gRuns;
        EXPECT_EQ(run.Number(), gRuns);
        // Runs 1 and 2 tell a loss and fail; run 3 skips this block and is clean. The failures of
        // the first two must not reach this test's own result, or it would fail itself.
        if (run.Number() < 3) {
            run.CountLost(2048, "frames the card counted as lost");
            run.CountLost(0, "resync requests");
            EXPECT_EQ(run.Losses().size(), 1u) << "a count of 0 is no loss";
            // This nonfatal failure and the fatal one below are the "2 failed checks" of the
            // message expected later. Between them FatalFailure() must still be false.
            EXPECT_EQ(1, 2) << "a sample wrong where the card lost frames";
            EXPECT_TRUE(run.FatalFailure() == false);
            ASSERT_TRUE(false) << "stops the run";
        }
    });
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gRuns, 3);
    // The call passes no limit, so the "of 4" also checks the default number of runs.
    EXPECT_NE(said.find("[ RERUN    ] RealTimeCase.ARunThatToldALossRunsAgainAndSaysSo: run 1 of 4: the product "
                        "told a loss (frames the card counted as lost: 2048); 2 failed checks set aside, running "
                        "the case again"),
        std::string::npos)
        << said;
    EXPECT_NE(said.find("run 2 of 4"), std::string::npos) << said;
    EXPECT_NE(said.find("run 3 of 4 told no loss; it passed"), std::string::npos) << said;
}

TEST(RealTimeCase, ARunAfterARerunThatFailsUntoldIsTheVerdict)
{
    gRuns = 0;
    testing::internal::CaptureStdout();
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(RunRealTimeCase([](ARealTimeRun& run) {
        ++gRuns;
        // Only run 1 tells a loss, so its wrong sample is set aside. Run 2 tells none, and its
        // failure must come through; the run number in the text shows which of the two did.
        if (run.Number() == 1) run.Told("3 resync requests");
        EXPECT_EQ(1, 2) << "wrong in run " << run.Number();
    }),
        "wrong in run 2");
    // The text is not needed, but the call ends the capture.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gRuns, 2);
}

TEST(RealTimeCase, NoCleanRunIsAFailureNamingEachLoss)
{
    gRuns = 0;
    testing::internal::CaptureStdout();
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        RunRealTimeCase(
            [](ARealTimeRun& run) {
                ++gRuns;
                // The counts differ by run (100, 200, 300), so the expected message proves that
                // each run's own loss is named, in order.
                run.CountToolLost("Lost frames: " + std::to_string(100 * run.Number()) + " (counted by the card).\n");
            },
            3),
        "No clean run in 3: the product told a loss in every one (run 1: zeva-transfer: lost frames: 100; run 2: "
        "zeva-transfer: lost frames: 200; run 3: zeva-transfer: lost frames: 300)");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gRuns, 3);
}

TEST(RealTimeCase, TheToolToldALossOnlyWhenItSaidItLostOrPlacedNothing)
{
    // The second row has a count of 0 ahead of 2048, so looking at the first count alone would
    // miss the loss. The third has a count of 0 beside the message of no placed block and must
    // still give exactly one loss.
    const struct {
        const char* output;
        const char* loss;  // nullptr: nothing told
    } cases[] = {
        { "Transfer done at 48000 samples per second as master.\nLost frames: 0 (counted by the card).\n", nullptr },
        { "Lost frames: 0 (counted by the card).\nLost frames: 2048 (counted by the card).\n",
            "zeva-transfer: lost frames: 2048" },
        { "  track 2    nothing recorded: no block could be placed on the tape's timeline\nLost frames: 0 (counted by "
          "the card).\nzeva-transfer: No block could be placed: the card never told the tape position where its "
          "streams started, so nothing was recorded and nothing was played onto tape.\n",
            "zeva-transfer: no block could be placed (the streams started after the range)" },
        { "zeva-transfer: Nothing was recorded: the range 00:00:01.00 to 00:00:02.00 had gone by before the card's "
          "streams started; every file is left as it was.\n",
            "zeva-transfer: the range had gone by before the streams started" },
        // The row of one track alone is no loss: a track can have had nothing to place.
        { "  track 2    nothing recorded: no block could be placed on the tape's timeline\n", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // A new run for each row, made without RunRealTimeCase, keeps the losses of one row out of
        // the next.
        ARealTimeRun run(1);
        run.CountToolLost(c.output);
        if (c.loss == nullptr) {
            EXPECT_TRUE(run.Clean());
            continue;
        }
        // It must be an ASSERT: with no loss in the list, the index below would read past its end.
        ASSERT_EQ(run.Losses().size(), 1u);
        EXPECT_EQ(run.Losses()[0], c.loss);
    }
}

}  // namespace
