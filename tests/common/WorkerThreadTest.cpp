#include "common/WorkerThread.h"

#include "platform/Event.h"
#include "platform/Thread.h"

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using zevatest::WaitUntil;

namespace {

constexpr int32_t kHour = 3600 * 1000;

// Counts what runs where. A step can be held at a gate so the test can stop
// the worker in the middle of one.
class ACountingWorker : public AWorkerThread {
public:
    ACountingWorker() : gate(CreateEvent(true, true)), inStep(CreateEvent(true, false)) { }
    ~ACountingWorker() override
    {
        CloseHandle(gate);
        CloseHandle(inStep);
    }
    void OnStart() override
    {
        starts++;
        workerId = GetCurrentThreadId();
    }
    void DoWork() override
    {
        if (stopRequested.load() != 0) stepsAfterStop++;  // a step begun after Stop asked
        SetEvent(inStep);
        WaitForSingleObject(gate, 10000);
        steps++;
    }
    void OnEnd() override
    {
        ends++;
        endedOnWorker = GetCurrentThreadId() == workerId.load();
    }
    HANDLE gate;
    HANDLE inStep;
    std::atomic<int> starts { 0 }, steps { 0 }, ends { 0 }, stepsAfterStop { 0 };
    std::atomic<DWORD> workerId { 0 };
    std::atomic<bool> endedOnWorker { false };
};

// Stop on another thread, so that a Stop that hangs fails the test instead
// of the run.
bool StopsWithin(AWorkerThread& worker, int limitMs)
{
    auto stopped = std::async(std::launch::async, [&] { worker.Stop(); });
    const bool inTime = stopped.wait_for(std::chrono::milliseconds(limitMs)) == std::future_status::ready;
    if (!inTime) stopped.wait();  // keep the object alive until Stop is over
    return inTime;
}

TEST(WorkerThread, RunsStepsOnItsIntervalOnItsOwnThread)
{
    ACountingWorker worker;
    HANDLE thread = worker.Start(0, nullptr, 5);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(worker.running.load(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return worker.steps >= 3; })) << "steps did not run on the interval";
    EXPECT_NE(worker.workerId.load(), GetCurrentThreadId());
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL)) << "the handle is usable while it runs";
    ASSERT_TRUE(StopsWithin(worker, 5000));
    EXPECT_EQ(worker.starts, 1);
    EXPECT_EQ(worker.ends, 1);
    EXPECT_TRUE(worker.endedOnWorker);
}

TEST(WorkerThread, StopDoesNotWaitOutTheInterval)
{
    ACountingWorker worker;
    ASSERT_NE(worker.Start(0, nullptr, kHour), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return worker.starts == 1; })) << "OnStart did not run";
    EXPECT_TRUE(StopsWithin(worker, 5000)) << "Stop waited for the hour-long interval";
    EXPECT_EQ(worker.steps, 0) << "Stop must not run a step of its own";
    EXPECT_EQ(worker.ends, 1);
    EXPECT_EQ(worker.running.load(), 0u);
    EXPECT_EQ(worker.threadHandle.load(), nullptr) << "the worker closes its handle";
}

TEST(WorkerThread, WakeEventRunsOneStepAtOnce)
{
    ACountingWorker worker;
    ASSERT_NE(worker.Start(0, nullptr, kHour), nullptr);
    SetEvent(worker.wakeEvent);
    ASSERT_TRUE(WaitUntil([&] { return worker.steps == 1; })) << "the wake-up ran no step";
    SetEvent(worker.wakeEvent);
    ASSERT_TRUE(WaitUntil([&] { return worker.steps == 2; }));
    ASSERT_TRUE(StopsWithin(worker, 5000));
    EXPECT_EQ(worker.steps, 2);
}

TEST(WorkerThread, StopReturnsAfterTheStepUnderWayAndNoneAfterIt)
{
    ACountingWorker worker;
    ResetEvent(worker.gate);
    ASSERT_NE(worker.Start(0, nullptr, 1), nullptr);
    ASSERT_EQ(WaitForSingleObject(worker.inStep, 5000), WAIT_OBJECT_0) << "no step started";

    auto stopped = std::async(std::launch::async, [&] { worker.Stop(); });
    // Once the stop is asked for, Stop has nothing left to do but wait for
    // the step held at the gate.
    ASSERT_TRUE(WaitUntil([&] { return worker.stopRequested.load() != 0; })) << "Stop never asked the worker to end";
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "Stop returned while a step was still under way";
    SetEvent(worker.gate);
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "Stop did not return";
    EXPECT_EQ(worker.steps, 1);
    EXPECT_EQ(worker.stepsAfterStop, 0);
    EXPECT_EQ(worker.ends, 1);
    // Nothing more runs once Stop has returned, while a worker on the same
    // interval takes its steps.
    ACountingWorker witness;
    ASSERT_NE(witness.Start(0, nullptr, 1), nullptr);
    const bool witnessed = WaitUntil([&] { return witness.steps >= 10; });
    ASSERT_TRUE(StopsWithin(witness, 5000));
    ASSERT_TRUE(witnessed) << "the other worker ran no steps";
    EXPECT_EQ(worker.steps, 1);
}

TEST(WorkerThread, AnEndedWorkerStartsAgain)
{
    ACountingWorker worker;
    for (int run = 1; run <= 3; ++run) {
        ASSERT_NE(worker.Start(0, nullptr, 2), nullptr) << "run " << run;
        const int before = worker.steps;
        ASSERT_TRUE(WaitUntil([&] { return worker.steps >= before + 2; })) << "run " << run << " ran no steps";
        ASSERT_TRUE(StopsWithin(worker, 5000)) << "run " << run;
        EXPECT_EQ(worker.starts, run);
        EXPECT_EQ(worker.ends, run);
        EXPECT_EQ(worker.running.load(), 0u);
        EXPECT_EQ(WaitForSingleObject(worker.doneEvent, 0), WAIT_OBJECT_0);
    }
}

TEST(WorkerThread, StopWithoutStartAndDestroyRightAfterStop)
{
    {
        ACountingWorker never;
        EXPECT_TRUE(StopsWithin(never, 1000)) << "Stop on a worker that never started must return";
    }
    // The worker's last touch of the object is signalling doneEvent, so the
    // owner may destroy it as soon as Stop returns (the sanitizers watch this).
    for (int i = 0; i < 50; ++i) {
        auto worker = std::make_unique<ACountingWorker>();
        ASSERT_NE(worker->Start(i % 2 == 0 ? 0 : 256 * 1024, nullptr, 1), nullptr);
        if (i % 3 == 0) SetEvent(worker->wakeEvent);
        worker->Stop();
        EXPECT_EQ(worker->ends, 1);
    }
}

}  // namespace
