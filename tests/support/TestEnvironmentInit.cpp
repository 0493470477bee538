// Linked into every test program as an object (zeva_test_environment), so
// that the environment of tests/support/TestEnvironment.h is in place before
// any static object of the program is made and before main runs.
#include "tests/support/TestEnvironment.h"

namespace {

// 101 is the first priority open to programs: ahead of every ordinary
// static initialiser.
__attribute__((constructor(101))) void SetUpBeforeAnythingElse()
{
    zevatest::SetUpTestEnvironment();
}

}  // namespace
