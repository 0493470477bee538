// Polling with a deadline for tests that wait on another thread: never a
// bare sleep loop that can hang a run. The caller reports what did not
// happen when this returns false.
#pragma once

#include <chrono>
#include <thread>

// Polls pred every millisecond until it holds (true) or limitMs have passed
// (false).
template <class Pred>
bool WaitUntil(Pred pred, int limitMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
