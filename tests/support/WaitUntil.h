// Polling with a deadline for tests that wait on another thread or another
// process: never a bare sleep loop that can hang a run. The caller reports
// what did not happen when this returns false.
#pragma once

#include <chrono>
#include <thread>

namespace zevatest {

// Polls `condition` every `every` until it holds (true) or `limit` has
// passed (false). The limit is a duration (`std::chrono::seconds(5)`), so a
// call site always says its unit. A condition that runs a program polls
// less often, so that the polling does not load the machine under test; an
// interval of zero spins (yields between looks), for a test that races
// another thread on purpose.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
    std::chrono::milliseconds every = std::chrono::milliseconds(1))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (every.count() > 0)
            std::this_thread::sleep_for(every);
        else
            std::this_thread::yield();
    }
    return true;
}

}  // namespace zevatest
