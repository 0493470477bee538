#include "platform/DebugOutput.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(DebugOutput, SinkReceivesEachTextAsGiven)
{
    std::vector<std::string> seen;
    SetDebugOutputSink([&](const char* text) { seen.emplace_back(text); });
    OutputDebugStringA("first\n");
    OutputDebugStringA("second");
    OutputDebugStringA(nullptr);
    SetDebugOutputSink({});
    OutputDebugStringA("after the sink is gone");
    EXPECT_EQ(seen, (std::vector<std::string> { "first\n", "second", "" }));
}

TEST(DebugOutput, EnvironmentNamesAFileOrDropsTheText)
{
    const zevatest::ATempFolder dir("zeva-debug");
    const std::string file = dir.Path("debug.log");

    zevatest::AScopedEnvironment output("ZEVA_DEBUG_OUTPUT", nullptr);
    OutputDebugStringA("dropped");
    output.Set(file.c_str());
    OutputDebugStringA("one");
    OutputDebugStringA("two\n");
    output.Set(nullptr);
    OutputDebugStringA("dropped too");

    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "one\ntwo\n") << "a newline is added only where missing";
}

}  // namespace
