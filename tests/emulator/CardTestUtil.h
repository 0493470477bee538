// Small helpers of the card's integration tests.
#pragma once

#include "tests/support/ZevaTestCard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace zevatest {

// Polls `condition` until it holds or `seconds` have passed.
inline bool WaitUntil(const std::function<bool()>& condition, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Starts a card or fails the test with the tool's words.
#define ZEVA_START_CARD(card)                                   \
    do {                                                        \
        std::string startError;                                 \
        ASSERT_TRUE((card).Start(&startError)) << startError;   \
    } while (0)

// A JSON number or string field of `zevacard status --json` (no nesting needed).
inline std::string JsonField(const std::string& json, const std::string& name)
{
    const std::string key = "\"" + name + "\": ";
    const auto at = json.find(key);
    if (at == std::string::npos)
        return {};
    auto begin = at + key.size();
    if (json[begin] == '"') {
        const auto end = json.find('"', begin + 1);
        return json.substr(begin + 1, end - begin - 1);
    }
    auto end = json.find_first_of(",}", begin);
    return json.substr(begin, end - begin);
}

} // namespace zevatest
