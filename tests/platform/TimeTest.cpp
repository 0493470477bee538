#include "platform/Time.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, TimeGetTimeNeverGoesBackwards)
{
    DWORD previous = timeGetTime();
    for (int i = 0; i < 200000; ++i) {
        const DWORD now = timeGetTime();
        // Unsigned difference: correct across the 32-bit wrap as well.
        ASSERT_LT(now - previous, 0x80000000u) << "went back from " << previous << " to " << now;
        previous = now;
    }
}

TEST(Clock, SleepLetsAtLeastTheAskedTimePass)
{
    const DWORD before = timeGetTime();
    const DWORD ticksBefore = GetTickCount();
    Sleep(40);
    // One millisecond of slack: both ends of the reading are truncated.
    EXPECT_GE(timeGetTime() - before, 39u);
    EXPECT_GE(GetTickCount() - ticksBefore, 39u);
}

TEST(Clock, BothClocksShareOneTimeBase)
{
    const DWORD a = timeGetTime();
    const DWORD b = GetTickCount();
    EXPECT_LT(b - a, 1000u);
}

}  // namespace
