#include "platform/Event.h"
#include "platform/Thread.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

namespace {

struct StartRecord {
    void* arg = nullptr;
    DWORD id = 0;
};

unsigned RecordStart(void* raw)
{
    auto* record = static_cast<StartRecord*>(raw);
    record->arg = raw;
    record->id = GetCurrentThreadId();
    return 42;
}

TEST(Thread, BeginThreadRunsTheProcedureAndReportsItsEnd)
{
    StartRecord record;
    unsigned id = 0;
    HANDLE thread = BeginThread(nullptr, 0, &RecordStart, &record, 0, &id);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "thread did not end";
    EXPECT_EQ(record.arg, &record);
    EXPECT_EQ(record.id, id) << "BeginThread's id differs from the thread's own";
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Thread, SmallStackAndRefusedFlags)
{
    StartRecord record;
    HANDLE thread = BeginThread(nullptr, 64 * 1024, &RecordStart, &record, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(BeginThread(nullptr, 0, &RecordStart, &record, 4 /* suspended */, nullptr), nullptr);
    EXPECT_EQ(BeginThread(nullptr, 0, nullptr, &record, 0, nullptr), nullptr);
}

std::atomic<bool> gUnwound { false };

struct SetOnUnwind {
    ~SetOnUnwind() { gUnwound = true; }
};

void Deeper()
{
    EndThread(7);
}

unsigned EndsEarly(void*)
{
    SetOnUnwind guard;
    Deeper();
    return 1;  // never reached
}

TEST(Thread, EndThreadEndsWithItsCodeAndRunsDestructors)
{
    gUnwound = false;
    HANDLE thread = BeginThread(nullptr, 0, &EndsEarly, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "thread did not end";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    // The handle is signalled before the unwinding finishes.
    EXPECT_TRUE(zevatest::WaitUntil([] { return gUnwound.load(); }, std::chrono::seconds(5)))
        << "the thread's stack was not unwound";
    CloseHandle(thread);
}

unsigned WaitForRelease(void* event)
{
    WaitForSingleObject(static_cast<HANDLE>(event), 5000);
    return 0;
}

TEST(Thread, PriorityChangesNeverFailForLackOfRights)
{
    HANDLE release = CreateEvent(true, false);
    HANDLE worker = BeginThread(nullptr, 0, &WaitForRelease, release, 0, nullptr);
    HANDLE self = GetCurrentThreadHandle();
    for (HANDLE thread : { worker, self }) {
        EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
        EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));
        EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
        EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
        EXPECT_FALSE(SetThreadPriority(thread, 7)) << "not a priority value";
    }
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
    // A thread that has ended still takes (and ignores) a priority.
    EXPECT_TRUE(SetThreadPriority(worker, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_FALSE(SetThreadPriority(release, THREAD_PRIORITY_NORMAL)) << "an event is not a thread";
    EXPECT_EQ(GetThreadPriority(release), THREAD_PRIORITY_ERROR_RETURN);
    CloseHandle(worker);
    CloseHandle(self);
    CloseHandle(release);
}

TEST(Thread, TheLevelsAroundNormalSetTheThreadsNiceValueAsFarAsPermitted)
{
    HANDLE release = CreateEvent(true, false);
    unsigned id = 0;
    HANDLE worker = BeginThread(nullptr, 0, &WaitForRelease, release, 0, &id);
    ASSERT_NE(worker, nullptr);
    const auto nice = [&] { return getpriority(PRIO_PROCESS, id_t(id)); };
    ASSERT_EQ(nice(), 0);
    // A lower priority is always permitted; a higher one only with the
    // right to it (root, CAP_SYS_NICE or RLIMIT_NICE), else the value stays.
    EXPECT_TRUE(SetThreadPriority(worker, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(nice(), 10);
    EXPECT_TRUE(SetThreadPriority(worker, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(worker), THREAD_PRIORITY_HIGHEST);
    const bool mayRaise = nice() != 10;
    if (mayRaise) {
        EXPECT_EQ(nice(), -10);
        EXPECT_TRUE(SetThreadPriority(worker, THREAD_PRIORITY_ABOVE_NORMAL));
        EXPECT_EQ(nice(), -5);
        EXPECT_TRUE(SetThreadPriority(worker, THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(nice(), 0);
    }
    EXPECT_TRUE(SetThreadPriority(worker, THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(nice(), mayRaise ? 5 : 10);
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
    CloseHandle(worker);
    CloseHandle(release);
}

TEST(Thread, ProcessPriorityClassIsRecordedAndNeverFails)
{
    HANDLE process = GetCurrentProcess();
    EXPECT_EQ(GetPriorityClass(process), NORMAL_PRIORITY_CLASS);
    EXPECT_TRUE(SetPriorityClass(process, REALTIME_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(process), REALTIME_PRIORITY_CLASS);
    EXPECT_TRUE(SetPriorityClass(process, NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(process), NORMAL_PRIORITY_CLASS);
}

}  // namespace
