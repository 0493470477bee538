#include "platform/MulDiv.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct MulDivCase {
    int32_t a, b, c, expected;
};

class MulDivTest : public testing::TestWithParam<MulDivCase> { };

TEST_P(MulDivTest, RoundsHalvesAwayFromZeroAndFlagsFailures)
{
    const MulDivCase& t = GetParam();
    EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.expected) << t.a << " * " << t.b << " / " << t.c;
}

INSTANTIATE_TEST_SUITE_P(Cases, MulDivTest,
    testing::Values(
        // Exact quotients.
        MulDivCase { 6000, 1000, 48000, 125 }, MulDivCase { 0, 12345, 7, 0 }, MulDivCase { -12, 3, 4, -9 },
        // Below, at and above one half, both signs of every operand.
        MulDivCase { 5, 1, 4, 1 }, MulDivCase { 7, 1, 4, 2 }, MulDivCase { 1, 1, 2, 1 }, MulDivCase { 3, 1, 2, 2 },
        MulDivCase { -1, 1, 2, -1 }, MulDivCase { 1, -1, 2, -1 }, MulDivCase { 1, 1, -2, -1 },
        MulDivCase { -1, -1, 2, 1 }, MulDivCase { -5, 1, 2, -3 }, MulDivCase { 5, 1, -2, -3 },
        MulDivCase { -5, 1, -2, 3 }, MulDivCase { -7, 1, 4, -2 }, MulDivCase { -5, 1, 4, -1 },
        MulDivCase { 10, 10, 3, 33 }, MulDivCase { 20, 10, 3, 67 },
        // Sample-rate conversions the suite does.
        MulDivCase { 48000, 1000, 44100, 1088 }, MulDivCase { 44100, 2048, 48000, 1882 },
        // The product needs 64 bits, the result does not.
        MulDivCase { INT_MAX, INT_MAX, INT_MAX, INT_MAX }, MulDivCase { INT_MIN, INT_MIN, INT_MIN, INT_MIN },
        MulDivCase { 2000000000, 3, 4, 1500000000 }, MulDivCase { INT_MIN, 1, 1, INT_MIN },
        MulDivCase { INT_MIN, -1, -1, INT_MIN },
        // Divisor 0.
        MulDivCase { 1, 1, 0, -1 }, MulDivCase { 0, 0, 0, -1 }, MulDivCase { INT_MAX, INT_MAX, 0, -1 },
        // Results outside 32 bits.
        MulDivCase { INT_MAX, 2, 1, -1 }, MulDivCase { INT_MIN, -1, 1, -1 }, MulDivCase { INT_MAX, INT_MAX, 1, -1 },
        MulDivCase { INT_MIN, 2, 1, -1 },
        // Exactly half past the largest value rounds out of range; half
        // below the smallest rounds onto it.
        MulDivCase { 1431655765, 3, 2, -1 }, MulDivCase { -1431655765, 3, 2, INT_MIN }));

}  // namespace
