#include "platform/DebugOutput.h"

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
    EXPECT_EQ(seen, (std::vector<std::string>{"first\n", "second", ""}));
}

TEST(DebugOutput, EnvironmentNamesAFileOrDropsTheText)
{
    char dir[] = "/tmp/zeva-debug-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/debug.log";

    unsetenv("ZEVA_DEBUG_OUTPUT");
    OutputDebugStringA("dropped");
    setenv("ZEVA_DEBUG_OUTPUT", file.c_str(), 1);
    OutputDebugStringA("one");
    OutputDebugStringA("two\n");
    unsetenv("ZEVA_DEBUG_OUTPUT");
    OutputDebugStringA("dropped too");

    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "one\ntwo\n") << "a newline is added only where missing";
    unlink(file.c_str());
    rmdir(dir);
}

} // namespace
