// Test main of the Ardour check. Without Debian's Ardour (ardour7-lua) the
// check cannot run: it says so and ends with the status CTest counts as
// skipped. The test command installs Ardour (scripts/deps.sh), so there the
// check always runs.
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {
constexpr int kSkipped = 77;  // SKIP_RETURN_CODE in CMakeLists.txt
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests) && !zevatest::ProgramExists("ardour7-lua")) {
        std::printf("Skipped: ardour7-lua is not installed (Debian's ardour package; scripts/deps.sh installs it).\n");
        return kSkipped;
    }
    return RUN_ALL_TESTS();
}
