// The main of the engine's card tests. It ends without exit-time destructors:
// the card's client libraries keep threads that wait on their own objects
// until the process ends. The test program's own folder goes first
// (tests/support/TestEnvironment.h).

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    zevatest::RemoveTestEnvironment();
    std::_Exit(result);
}
