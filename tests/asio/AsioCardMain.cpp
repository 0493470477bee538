// Test main of the card tests. It ends the process with _exit once the tests
// have run: the kernel-driver endpoint linked into the driver library keeps a
// notification thread waiting on a static condition variable, and running the
// library's static destructors at exit would wait for that thread forever.
// The test program's own folder goes first (tests/support/TestEnvironment.h).
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    zevatest::RemoveTestEnvironment();
    _exit(result);
}
