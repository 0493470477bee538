#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Time.h"

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using zevatest::WaitUntil;

namespace {

struct ResetCase {
    bool manual;
    bool initial;
    DWORD secondWait;  // after one successful wait
};

class EventReset : public testing::TestWithParam<ResetCase> { };

TEST_P(EventReset, SignalledStateFollowsTheResetKind)
{
    const ResetCase& t = GetParam();
    HANDLE event = CreateEvent(t.manual, t.initial);
    ASSERT_NE(event, nullptr);
    if (!t.initial) {
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        ASSERT_TRUE(SetEvent(event));
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), t.secondWait);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // Setting twice is one signal for an auto-reset event.
    SetEvent(event);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), t.secondWait);
    EXPECT_TRUE(CloseHandle(event));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventReset,
    testing::Values(ResetCase { false, false, WAIT_TIMEOUT }, ResetCase { false, true, WAIT_TIMEOUT },
        ResetCase { true, false, WAIT_OBJECT_0 }, ResetCase { true, true, WAIT_OBJECT_0 }));

TEST(Event, TimedWaitTimesOutAfterItsTime)
{
    HANDLE event = CreateEvent(false, false);
    const DWORD before = timeGetTime();
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    EXPECT_GE(timeGetTime() - before, 29u);
    CloseHandle(event);
}

TEST(Event, ManualResetReleasesEveryWaiter)
{
    HANDLE event = CreateEvent(true, false);
    std::atomic<int> released { 0 };
    std::atomic<int> waiting { 0 };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 6; ++i)
        waiters.emplace_back([&] {
            ++waiting;
            if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++released;
        });
    ASSERT_TRUE(WaitUntil([&] { return waiting == 6; })) << "the waiters did not start";
    SetEvent(event);
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released, 6) << "some waiter timed out instead of being released";
    CloseHandle(event);
}

TEST(Event, AutoResetLetsOneWaiterThroughPerSignal)
{
    HANDLE event = CreateEvent(false, false);
    std::atomic<int> released { 0 };
    std::atomic<int> timedOut { 0 };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            const DWORD r = WaitForSingleObject(event, 800);
            if (r == WAIT_OBJECT_0) ++released;
            if (r == WAIT_TIMEOUT) ++timedOut;
        });
    for (int n = 1; n <= 2; ++n) {
        SetEvent(event);
        ASSERT_TRUE(WaitUntil([&] { return released == n; }, std::chrono::milliseconds(700)))
            << "signal " << n << " released nobody";
    }
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released, 2);
    EXPECT_EQ(timedOut, 2);
    CloseHandle(event);
}

TEST(Event, SignalsFromManyThreadsAreNotLost)
{
    // A ping-pong between two threads, many rounds: a lost wake-up would
    // leave one side waiting out its limit.
    HANDLE ping = CreateEvent(false, false);
    HANDLE pong = CreateEvent(false, false);
    std::atomic<int> failures { 0 };
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i) {
            if (WaitForSingleObject(ping, 5000) != WAIT_OBJECT_0) ++failures;
            SetEvent(pong);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        SetEvent(ping);
        ASSERT_EQ(WaitForSingleObject(pong, 5000), WAIT_OBJECT_0) << "round " << i << " got no answer";
    }
    other.join();
    EXPECT_EQ(failures, 0);
    CloseHandle(ping);
    CloseHandle(pong);
}

TEST(Event, HandlesThatAreNotEventsAreRefused)
{
    alignas(16) unsigned char notAnObject[64] = {};
    HANDLE bogus = notAnObject;
    HANDLE invalid = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
    for (HANDLE h : { static_cast<HANDLE>(nullptr), bogus, invalid }) {
        EXPECT_FALSE(SetEvent(h));
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_FALSE(CloseHandle(h));
    }
    // A thread handle is waitable but is not an event.
    HANDLE self = GetCurrentThreadHandle();
    EXPECT_FALSE(SetEvent(self));
    EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT) << "a running thread is not signalled";
    EXPECT_TRUE(CloseHandle(self));
    EXPECT_TRUE(CloseHandle(GetCurrentProcess())) << "the process pseudo-handle closes as a no-op";
}

}  // namespace
