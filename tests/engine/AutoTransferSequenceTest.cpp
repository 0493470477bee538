// The automatic transfer sequence replayed against scripted card reports (no
// card): what it answers on each pass, where it aims, and that the main
// window's stop bound in samples is exactly its tape-time rule.

#include "connect/engine/AutoTransferSequence.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using A = AAutoTransferSequence;

struct APass {
    int16_t mode;
    int64_t position;
    uint32_t now;
    A::AAction answer;
    int16_t step;  // after the pass
};

void Replay(A& sequence, const AAutoTransferAim& aim, const std::vector<APass>& passes)
{
    for (size_t i = 0; i < passes.size(); ++i) {
        const APass& p = passes[i];
        SCOPED_TRACE(testing::Message() << "pass " << i << ": mode " << p.mode << " position " << p.position << " at "
                                        << p.now << " ms");
        EXPECT_EQ(sequence.Next(aim, p.mode, p.position, p.now), p.answer);
        EXPECT_EQ(sequence.Step(), p.step);
    }
}

TEST(AutoTransferSequence, WindowRunsFromLocateThroughSettleToStop)
{
    // Start 00:01:00.00, end 00:01:10.00 at 48 kHz: located 8 s early, at
    // 5,760,000 + 2,880,000 - 384,000; parked within 38,400 samples.
    const AAutoTransferAim aim = WindowAutoTransferAim(ATapeTime(0, 1, 0, 0), ATapeTime(0, 1, 10, 0), 48000);
    ASSERT_EQ(aim.locateAt, 8256000);
    ASSERT_EQ(aim.parkWindow, 38400);
    const int64_t s = aim.locateAt, d = aim.parkWindow;
    // The last position that shows 00:01:18.00: 78 s and half a hundredth, less one sample.
    ASSERT_EQ(aim.stopAfter, 5760000 + 78 * 48000 + 239);

    A sequence;
    EXPECT_FALSE(sequence.Active());
    sequence.Begin();
    EXPECT_EQ(sequence.Step(), A::kLocating);
    Replay(sequence, aim,
        {
            { kModeStop, 5760000, 0, A::kSendLocate, A::kParking },
            // Winding through the window is not parking.
            { kModeRewind, s, 10, A::kNothing, A::kParking },
            // Both bounds are outside.
            { kModeStop, s - d, 20, A::kNothing, A::kParking },
            { kModeStop, s + d, 30, A::kNothing, A::kParking },
            // Parked: the settle second runs from here...
            { kModeStop, s + d - 1, 100, A::kNothing, A::kParking },
            { kModeStop, s, 1099, A::kNothing, A::kParking },
            // ...and Transfer goes only on a pass that sees the machines parked.
            { kModeStop, s - 2 * d, 1200, A::kNothing, A::kParking },
            { kModeStop, s - d + 1, 1201, A::kRequestTransfer, A::kRolling },
            // Rolling: not before the tape is past the post-roll.
            { kModeStop, s, 1300, A::kNothing, A::kRolling },
            { kModeTransfer, aim.stopAfter, 9000, A::kNothing, A::kRolling },
            // Stopped anywhere without a known tape end: the sequence waits.
            { kModeStop, aim.stopAfter + 48000, 9100, A::kNothing, A::kRolling },
            { kModePlay, aim.stopAfter + 1, 9200, A::kRequestStop, A::kIdle },
            { kModeTransfer, aim.stopAfter + 2, 9300, A::kNothing, A::kIdle },
        });
}

TEST(AutoTransferSequence, StopOrABeginAgainStartsTheSettleAfresh)
{
    const AAutoTransferAim aim = WindowAutoTransferAim(ATapeTime(0, 0, 10, 0), ATapeTime(0, 0, 11, 0), 44100);
    ASSERT_EQ(aim.parkWindow, 35280);
    ASSERT_EQ(aim.locateAt, 5760000 + 2 * 44100);
    A sequence;
    sequence.Begin();
    Replay(sequence, aim,
        {
            { kModeStop, 0, 0, A::kSendLocate, A::kParking },
            { kModeStop, aim.locateAt, 100, A::kNothing, A::kParking },
        });
    sequence.Abandon();
    EXPECT_EQ(sequence.Next(aim, kModeStop, aim.locateAt, 5000), A::kNothing) << "no Transfer after Stop";
    sequence.Begin();
    Replay(sequence, aim,
        {
            { kModeStop, 0, 6000, A::kSendLocate, A::kParking },
            { kModeStop, aim.locateAt, 6500, A::kNothing, A::kParking },
            { kModeStop, aim.locateAt, 7499, A::kNothing, A::kParking },
            { kModeStop, aim.locateAt, 7500, A::kRequestTransfer, A::kRolling },
        });
}

TEST(AutoTransferSequence, TheSettleTimeSurvivesTheClockWrapping)
{
    const AAutoTransferAim aim = WindowAutoTransferAim(ATapeTime(0, 0, 10, 0), ATapeTime(0, 0, 11, 0), 48000);
    A sequence;
    sequence.Begin();
    Replay(sequence, aim,
        {
            { kModeStop, 0, 0xFFFFFF00u, A::kSendLocate, A::kParking },
            { kModeStop, aim.locateAt, 0xFFFFFF00u, A::kNothing, A::kParking },
            { kModeStop, aim.locateAt, 0xFFFFFF00u + 999u, A::kNothing, A::kParking },
            { kModeStop, aim.locateAt, 0xFFFFFF00u + 1000u, A::kRequestTransfer, A::kRolling },
        });
}

// The window's rule is "the end plus 8 s is earlier than the Location
// display's time"; the aim's bound in samples must say the same for every
// position, at both rates, for ends anywhere (the no-time value and a day's
// wrap included).
TEST(AutoTransferSequence, WindowStopBoundIsTheTapeTimeRule)
{
    const ATapeTime ends[] = {
        ATapeTime(0, 0, 0, 0),
        ATapeTime(0, 0, 0, 1),
        ATapeTime(0, 1, 10, 0),
        ATapeTime(0, 0, 59, 99),
        ATapeTime(0, 59, 59, 99),
        ATapeTime(12, 25, 39, 24),
        ATapeTime(23, 59, 55, 0),
        ATapeTime::NoTime(),
    };
    for (const int32_t rate : { 44100, 48000 })
        for (const ATapeTime& end : ends) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " end " << end.Format());
            const AAutoTransferAim aim = WindowAutoTransferAim(ATapeTime(0, 0, 10, 0), end, rate);
            const ATapeTime last = end + ATapeTime(0, 0, 8, 0);
            // Around the bound, and a hundredth or two either side of it.
            for (int64_t p = aim.stopAfter - 2 * rate / 100; p <= aim.stopAfter + 2 * rate / 100; ++p) {
                if (p < int64_t(kTapeZeroSample)) continue;  // the window never shows a time before tape zero
                const bool rule = last < ATapeTime::FromSamplePosition(uint32_t(p), rate);
                ASSERT_EQ(p > aim.stopAfter, rule) << "position " << p;
            }
        }
}

TEST(AutoTransferSequence, RangeAimsTakeTheirRollsAndTheTapeEnd)
{
    struct {
        uint32_t start, end;
        int32_t rate;
        double pre, post;
        uint32_t tapeEnd;
        int64_t locateAt, stopAfter, tapeLast;
    } cases[] = {
        // The defaults of an Auto Transfer run, no tape end known.
        { 6240000, 6288000, 48000, 8, 8, 0, 6240000 - 384000, 6288000 + 384000, INT64_MAX },
        // Rolls in fractions of a second round to the nearest sample.
        { 6000000, 6100000, 44100, 0.5, 0.25, 0, 6000000 - 22050, 6100000 + 11025, INT64_MAX },
        { 6000000, 6100000, 44100, 0.00001, 0.00002, 0, 6000000, 6100001, INT64_MAX },
        // A pre-roll before the counter's start locates to 0.
        { 100000, 200000, 48000, 8, 1, 0, 0, 248000, INT64_MAX },
        // The post-roll ends one before the tape's last position.
        { 6000000, 6005000, 48000, 2, 1, 6010000, 5904000, 6009998, 6009999 },
        // A tape end far away changes nothing.
        { 6000000, 6005000, 48000, 2, 1, 900000000, 5904000, 6053000, 899999999 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "-" << c.end << " at " << c.rate << ", rolls " << c.pre << "/"
                                        << c.post << ", tape end " << c.tapeEnd);
        const AAutoTransferAim aim = RangeAutoTransferAim(c.start, c.end, c.rate, c.pre, c.post, c.tapeEnd);
        EXPECT_EQ(aim.locateAt, c.locateAt);
        EXPECT_EQ(aim.parkWindow, int64_t(c.rate) * 80 / 100);
        EXPECT_EQ(aim.stopAfter, c.stopAfter);
        EXPECT_EQ(aim.tapeLast, c.tapeLast);
    }
}

TEST(AutoTransferSequence, MachinesThatRanOutOfTapeEndTheSequence)
{
    const AAutoTransferAim aim = RangeAutoTransferAim(6000000, 6005000, 48000, 2, 1, 6010000);
    A rolling;
    rolling.Begin();
    Replay(rolling, aim,
        {
            { kModeStop, 0, 0, A::kSendLocate, A::kParking },
            { kModeStop, aim.locateAt, 10, A::kNothing, A::kParking },
            { kModeStop, aim.locateAt, 1010, A::kRequestTransfer, A::kRolling },
            { kModeTransfer, 6009998, 2000, A::kNothing, A::kRolling },
            { kModeTransfer, 6009999, 2001, A::kRequestStop, A::kIdle },
        });
    // The machines stopped by themselves at the tape's end before a pass saw
    // them past the bound.
    A stopped;
    stopped.Begin();
    Replay(stopped, aim,
        {
            { kModeStop, 0, 0, A::kSendLocate, A::kParking },
            { kModeStop, aim.locateAt, 10, A::kNothing, A::kParking },
            { kModeStop, aim.locateAt, 1010, A::kRequestTransfer, A::kRolling },
            { kModeStop, 6009998, 2000, A::kNothing, A::kRolling },
            { kModeStop, 6009999, 2001, A::kRequestStop, A::kIdle },
        });
}

}  // namespace
