#include "platform/DebugOutput.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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

// Lines queued from real-time code come out in the order queued, on the
// queue's own thread. While the output blocks, the ring fills and the lines
// after that are dropped and counted, as is a line too long for it; the
// caller never waits.
TEST(DebugOutputQueue, LinesComeOutInOrderAndAFullRingDropsWithoutWaiting)
{
    using zevatest::WaitUntil;
    StartDebugOutputQueue();
    ASSERT_TRUE(FlushDebugOutputQueue(10000));
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<bool> release { false };
    std::atomic<int> entered { 0 };
    SetDebugOutputSink([&](const char* text) {
        ++entered;
        WaitUntil([&] { return release.load(); }, std::chrono::seconds(20));  // a limit only against a hang
        std::lock_guard<std::mutex> hold(mutex);
        seen.emplace_back(text);
    });
    const uint64_t droppedBefore = DebugOutputQueueDropped();
    // The first line is taken at once and held in the blocked output.
    ASSERT_TRUE(OutputDebugStringQueued("line 0"));
    ASSERT_TRUE(WaitUntil([&] { return entered.load() == 1; })) << "the queue's thread took nothing";
    constexpr int kMore = int(kDebugQueueLines) + 8;
    std::atomic<int> accepted { 0 }, refused { 0 };
    std::atomic<bool> finished { false };
    std::thread producer([&] {
        for (int i = 1; i <= kMore; ++i)
            ++(OutputDebugStringQueued(("line " + std::to_string(i)).c_str()) ? accepted : refused);
        finished = true;
    });
    // A limit with a wide margin: queueing takes no time of its own.
    EXPECT_TRUE(WaitUntil([&] { return finished.load(); }, std::chrono::seconds(10))) << "a producer waited";
    EXPECT_FALSE(OutputDebugStringQueued(std::string(kDebugQueueLineBytes, 'x').c_str())) << "a line too long";
    EXPECT_FALSE(OutputDebugStringQueued(std::string(kDebugQueueLineBytes - 1, 'x').c_str()))
        << "the ring is still full";
    release = true;
    producer.join();
    ASSERT_TRUE(FlushDebugOutputQueue(10000));
    SetDebugOutputSink({});
    EXPECT_EQ(accepted.load(), int(kDebugQueueLines));
    EXPECT_EQ(refused.load(), kMore - int(kDebugQueueLines));
    EXPECT_EQ(DebugOutputQueueDropped() - droppedBefore, uint64_t(refused.load() + 2));
    std::vector<std::string> expected;
    for (int i = 0; i <= int(kDebugQueueLines); ++i) expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(seen, expected);
}

// Several threads queue at once: every line accepted comes out once, whole,
// and each thread's lines in its order.
TEST(DebugOutputQueue, SeveralProducersAtOnce)
{
    StartDebugOutputQueue();
    ASSERT_TRUE(FlushDebugOutputQueue(10000));
    std::mutex mutex;
    std::vector<std::string> seen;
    SetDebugOutputSink([&](const char* text) {
        std::lock_guard<std::mutex> hold(mutex);
        seen.emplace_back(text);
    });
    constexpr int kThreads = 4, kLines = 2000;
    std::atomic<int> accepted { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i);
                if (OutputDebugStringQueued(line.c_str())) ++accepted;
                if (i % 64 == 63) std::this_thread::yield();
            }
        });
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(FlushDebugOutputQueue(10000));
    SetDebugOutputSink({});
    EXPECT_GT(accepted.load(), 0);
    ASSERT_EQ(seen.size(), size_t(accepted.load()));
    std::map<int, int> last;  // thread -> its last line seen
    for (const std::string& line : seen) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i));
        auto at = last.find(t);
        if (at != last.end()) {
            EXPECT_GT(i, at->second) << "thread " << t << " out of order";
        }
        last[t] = i;
    }
}

}  // namespace
