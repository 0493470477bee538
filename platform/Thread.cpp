#include "platform/Thread.h"

#include "platform/Event.h"
#include "platform/KernelObjects.h"
#include "platform/RealTime.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <limits.h>
#include <new>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using zeva::platform::AThreadObject;
using zeva::platform::ThreadState;

namespace {

struct StartBlock {
    std::shared_ptr<ThreadState> state;
    ThreadProc proc;
    void* arg;
};

void* Trampoline(void* raw)
{
    StartBlock* start = static_cast<StartBlock*>(raw);
    std::shared_ptr<ThreadState> state = start->state;
    ThreadProc proc = start->proc;
    void* arg = start->arg;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->thread = pthread_self();
        state->tid = static_cast<pid_t>(syscall(SYS_gettid));
        state->started = true;
    }
    state->apcArrived.notify_all();  // BeginThread waits for the id
    zeva::platform::AdoptThreadState(state);
    // From here the start block belongs to nobody but us.
    delete start;
    unsigned code = proc(arg);
    // The thread_local's destructor would do this too; doing it here makes
    // the handle signalled as soon as the procedure returns.
    zeva::platform::MarkThreadEnded(*state, code);
    return nullptr;
}

ThreadState* AsThread(HANDLE handle)
{
    AHandleObject* object = AHandleObject::FromHandle(handle);
    if (object == nullptr || object->GetKind() != AHandleObject::Kind::Thread) return nullptr;
    return static_cast<AThreadObject*>(object)->state.get();
}

bool IsKnownPriority(int priority)
{
    return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL
        || (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

// Real-time priority steps of a time-critical thread under the highest.
constexpr int kTimeCriticalBelowHighest = 10;

// Nice values of the levels between LOWEST and HIGHEST: each step is about
// a threefold share of the processor against threads of normal priority.
constexpr int kNiceOfLevel[] = { 10, 5, 0, -5, -10 };

// Applies a priority to a running thread as far as the system permits.
void ApplyPriority(pthread_t thread, pid_t tid, int priority)
{
    if (priority == THREAD_PRIORITY_TIME_CRITICAL) {
        // High, but below the kernel's own real-time threads; not permitted:
        // the thread keeps normal scheduling.
        PreferRealTime(thread, kTimeCriticalBelowHighest);
        return;
    }
    sched_param param {};
    param.sched_priority = 0;
    const int policy = priority == THREAD_PRIORITY_IDLE ? SCHED_IDLE : SCHED_OTHER;
    // Leaving real-time scheduling is always permitted.
    pthread_setschedparam(thread, policy, &param);
    // A higher level needs the right to lower the nice value (CAP_SYS_NICE
    // or RLIMIT_NICE); refused, the thread keeps the value it has.
    if (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST && tid != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNiceOfLevel[priority - THREAD_PRIORITY_LOWEST]);
}

std::atomic<DWORD> gPriorityClass { NORMAL_PRIORITY_CLASS };

// A distinct address that is never an AHandleObject.
char gProcessPseudoHandle;

}  // namespace

HANDLE BeginThread(
    void* /*security*/, unsigned stackSize, ThreadProc proc, void* arg, unsigned initFlags, unsigned* threadId)
{
    if (proc == nullptr || initFlags != 0) return nullptr;
    auto state = std::make_shared<ThreadState>();
    auto* handle = new (std::nothrow) AThreadObject(state);
    auto* start = new (std::nothrow) StartBlock { state, proc, arg };
    if (handle == nullptr || start == nullptr) {
        delete start;
        if (handle != nullptr) handle->Close();
        return nullptr;
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        size_t size = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    pthread_t thread;
    const int error = pthread_create(&thread, &attr, &Trampoline, start);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        delete start;
        handle->Close();
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(state->lock);
    state->apcArrived.wait(guard, [&] { return state->started; });
    if (threadId != nullptr) *threadId = static_cast<unsigned>(state->tid);
    return handle->ToHandle();
}

void EndThread(unsigned exitCode)
{
    std::shared_ptr<ThreadState> state = zeva::platform::CurrentThreadState();
    zeva::platform::MarkThreadEnded(*state, exitCode);
    state.reset();
    pthread_exit(nullptr);
}

BOOL SetThreadPriority(HANDLE handle, int priority)
{
    ThreadState* state = AsThread(handle);
    if (state == nullptr || !IsKnownPriority(priority)) return FALSE;
    // Holding the lock keeps the thread from finishing (MarkThreadEnded takes
    // it) while its pthread_t is used.
    std::lock_guard<std::mutex> guard(state->lock);
    state->priority = priority;
    if (!state->ended) ApplyPriority(state->thread, state->tid, priority);
    return TRUE;
}

int GetThreadPriority(HANDLE handle)
{
    ThreadState* state = AsThread(handle);
    if (state == nullptr) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> guard(state->lock);
    return state->priority;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode)
{
    ThreadState* state = AsThread(handle);
    if (state == nullptr || exitCode == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(state->lock);
    *exitCode = state->ended ? state->exitCode : STILL_ACTIVE;
    return TRUE;
}

HANDLE GetCurrentProcess()
{
    return static_cast<HANDLE>(&gProcessPseudoHandle);
}

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass)
{
    if (process != GetCurrentProcess()) return FALSE;
    gPriorityClass.store(priorityClass, std::memory_order_relaxed);
    int nice = 0;
    if (priorityClass == HIGH_PRIORITY_CLASS) nice = -5;
    if (priorityClass == REALTIME_PRIORITY_CLASS) nice = -10;
    if (priorityClass == IDLE_PRIORITY_CLASS) nice = 10;
    // Per-thread on this system: the calling thread. Refusal leaves it as is.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
    return TRUE;
}

DWORD GetPriorityClass(HANDLE process)
{
    if (process != GetCurrentProcess()) return 0;
    return gPriorityClass.load(std::memory_order_relaxed);
}

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(syscall(SYS_gettid));
}
