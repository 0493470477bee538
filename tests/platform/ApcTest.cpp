#include "platform/Event.h"
#include "platform/Thread.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the calls saw, filled on the target thread.
struct ApcLog {
    std::mutex lock;
    std::vector<uintptr_t> args;
    std::vector<DWORD> threads;
};

ApcLog* gLog = nullptr;

void Record(uintptr_t arg)
{
    std::lock_guard<std::mutex> guard(gLog->lock);
    gLog->args.push_back(arg);
    gLog->threads.push_back(GetCurrentThreadId());
}

class Apc : public testing::Test {
protected:
    void SetUp() override { gLog = &log; }
    void TearDown() override { gLog = nullptr; }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(log.lock);
        return log.args.size();
    }
    ApcLog log;
};

// A thread that publishes its own handle and then runs body.
struct Target {
    template <class Body> explicit Target(Body body)
    {
        HANDLE ready = CreateEvent(true, false);
        thread = std::thread([this, ready, body] {
            handle = GetCurrentThreadHandle();
            id = GetCurrentThreadId();
            SetEvent(ready);
            body();
        });
        const DWORD r = WaitForSingleObject(ready, 5000);
        CloseHandle(ready);
        EXPECT_EQ(r, WAIT_OBJECT_0) << "target thread did not start";
    }
    ~Target()
    {
        if (thread.joinable()) thread.join();
        CloseHandle(handle);
    }
    std::thread thread;
    HANDLE handle = nullptr;
    DWORD id = 0;
};

TEST_F(Apc, RunsOnlyInAlertableWaitsOnTheTargetThreadInOrder)
{
    HANDLE event = CreateEvent(false, false);
    HANDLE queued = CreateEvent(true, false);
    std::vector<DWORD> results;
    size_t seenAfterPlainWaits = 99;
    {
        Target target([&] {
            WaitForSingleObject(queued, 5000);
            // Neither a plain wait nor a plain sleep runs queued calls.
            results.push_back(WaitForSingleObject(event, 20));
            results.push_back(WaitForSingleObjectEx(event, 20, false));
            results.push_back(SleepEx(20, false));
            seenAfterPlainWaits = Count();
            // One alertable wait runs all of them, even though queued before it.
            results.push_back(WaitForSingleObjectEx(event, 5000, true));
            // Nothing is left: the next alertable wait just times out.
            results.push_back(SleepEx(10, true));
        });
        for (uintptr_t i = 0; i < 5; ++i) ASSERT_NE(QueueUserAPC(&Record, target.handle, i), 0u);
        SetEvent(queued);
        target.thread.join();
        EXPECT_EQ(seenAfterPlainWaits, 0u) << "a call ran outside an alertable wait";
        EXPECT_EQ(results, (std::vector<DWORD> { WAIT_TIMEOUT, WAIT_TIMEOUT, 0, WAIT_IO_COMPLETION, 0 }));
        EXPECT_EQ(log.args, (std::vector<uintptr_t> { 0, 1, 2, 3, 4 }));
        for (DWORD id : log.threads) EXPECT_EQ(id, target.id) << "a call ran on the wrong thread";
    }
    CloseHandle(event);
    CloseHandle(queued);
}

TEST_F(Apc, WakesAThreadAlreadyInAnAlertableWait)
{
    HANDLE never = CreateEvent(true, false);
    constexpr DWORD kNotYet = 0xDEADu;
    std::atomic<DWORD> waitResult { kNotYet };
    std::atomic<DWORD> sleepResult { kNotYet };
    std::atomic<bool> inWait { false };
    Target target([&] {
        inWait = true;
        // Ten seconds each: returning WAIT_TIMEOUT would mean the call did not wake it.
        waitResult = WaitForSingleObjectEx(never, 10000, true);
        sleepResult = SleepEx(10000, true);
    });
    ASSERT_TRUE(
        zevatest::WaitUntil([&] { return inWait.load(); }, std::chrono::seconds(5), std::chrono::milliseconds(0)))
        << "the target thread did not start";
    ASSERT_NE(QueueUserAPC(&Record, target.handle, 41), 0u);
    // Queue the second call only once the first wait has returned: a call queued
    // while the wait is still running its queue would run inside that same wait
    // and leave the sleep nothing to wake it. Queued between the two, it must
    // wake the sleep at once.
    ASSERT_TRUE(zevatest::WaitUntil([&] { return Count() >= 1 && waitResult != kNotYet; }, std::chrono::seconds(5)))
        << "the alertable wait did not run the call and return";
    ASSERT_NE(QueueUserAPC(&Record, target.handle, 42), 0u);
    target.thread.join();
    EXPECT_EQ(waitResult, WAIT_IO_COMPLETION);
    EXPECT_EQ(sleepResult, WAIT_IO_COMPLETION);
    EXPECT_EQ(log.args, (std::vector<uintptr_t> { 41, 42 }));
    CloseHandle(never);
}

TEST_F(Apc, SignalledObjectStillEndsAnAlertableWait)
{
    HANDLE event = CreateEvent(false, true);
    std::atomic<DWORD> result { 99 };
    Target target([&] { result = WaitForSingleObjectEx(event, 5000, true); });
    target.thread.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST_F(Apc, CallsFromManyThreadsKeepEachSendersOrder)
{
    constexpr uintptr_t kSenders = 4;
    constexpr uintptr_t kCalls = 250;
    std::atomic<bool> done { false };
    Target target([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Count() < kSenders * kCalls && std::chrono::steady_clock::now() < deadline) SleepEx(100, true);
        done = true;
    });
    std::vector<std::thread> senders;
    for (uintptr_t s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (uintptr_t i = 0; i < kCalls; ++i) QueueUserAPC(&Record, target.handle, s << 16 | i);
        });
    for (auto& t : senders) t.join();
    target.thread.join();
    ASSERT_EQ(Count(), kSenders * kCalls) << "calls were lost";
    std::vector<uintptr_t> next(kSenders, 0);
    for (uintptr_t arg : log.args) {
        const uintptr_t s = arg >> 16;
        ASSERT_LT(s, kSenders);
        EXPECT_EQ(arg & 0xFFFF, next[s]) << "sender " << s << " out of order";
        next[s] = (arg & 0xFFFF) + 1;
    }
}

TEST_F(Apc, MainThreadHandleReceivesCallsFromAnotherThread)
{
    HANDLE self = GetCurrentThreadHandle();
    ASSERT_NE(self, nullptr);
    std::thread sender([self] { QueueUserAPC(&Record, self, 7); });
    sender.join();
    EXPECT_EQ(SleepEx(5000, true), WAIT_IO_COMPLETION);
    ASSERT_EQ(log.args, std::vector<uintptr_t> { 7 });
    EXPECT_EQ(log.threads[0], GetCurrentThreadId());
    CloseHandle(self);
}

TEST_F(Apc, CallsOfAThreadThatEndsWithoutWaitingAreDropped)
{
    HANDLE queued = CreateEvent(true, false);
    {
        Target target([&] { WaitForSingleObject(queued, 5000); });  // never alertable
        ASSERT_NE(QueueUserAPC(&Record, target.handle, 1), 0u);
        SetEvent(queued);
        target.thread.join();
        EXPECT_EQ(Count(), 0u) << "a call ran without an alertable wait";
        EXPECT_EQ(QueueUserAPC(&Record, target.handle, 2), 0u) << "an ended thread took a call";
    }
    EXPECT_EQ(Count(), 0u);
    CloseHandle(queued);
}

TEST_F(Apc, RefusedForNullCallsOtherHandlesAndEndedThreads)
{
    HANDLE event = CreateEvent(false, false);
    EXPECT_EQ(QueueUserAPC(&Record, event, 1), 0u);
    EXPECT_EQ(QueueUserAPC(&Record, nullptr, 1), 0u);
    HANDLE self = GetCurrentThreadHandle();
    EXPECT_EQ(QueueUserAPC(nullptr, self, 1), 0u);
    CloseHandle(self);

    HANDLE ended = nullptr;
    std::thread gone([&] { ended = GetCurrentThreadHandle(); });
    gone.join();
    // The handle outlives the thread: it is signalled, and takes no calls.
    EXPECT_EQ(WaitForSingleObject(ended, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(QueueUserAPC(&Record, ended, 1), 0u);
    CloseHandle(ended);
    CloseHandle(event);
}

}  // namespace
