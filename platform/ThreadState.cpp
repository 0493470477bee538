// What the platform knows about each thread (its queued APCs, the wait it is
// in, whether it has ended), kept in a thread_local for the thread itself and
// shared with every handle of it. Threads that BeginThread did not start get
// theirs on first use.
#include "platform/Event.h"
#include "platform/KernelObjects.h"

#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace zeva::platform {

namespace {

struct CurrentThread {
    std::shared_ptr<ThreadState> state;
    ~CurrentThread()
    {
        if (state) MarkThreadEnded(*state, 0);  // no-op when the thread already ended itself
    }
};

thread_local CurrentThread tCurrent;

}  // namespace

std::shared_ptr<ThreadState> CurrentThreadState()
{
    if (!tCurrent.state) {
        auto state = std::make_shared<ThreadState>();
        state->thread = pthread_self();
        state->tid = static_cast<pid_t>(syscall(SYS_gettid));
        state->started = true;
        tCurrent.state = std::move(state);
    }
    return tCurrent.state;
}

void AdoptThreadState(std::shared_ptr<ThreadState> state)
{
    tCurrent.state = std::move(state);
}

void MarkThreadEnded(ThreadState& state, DWORD exitCode)
{
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.ended) return;
        state.ended = true;
        state.exitCode = exitCode;
        state.apcs.clear();
        state.apcPending.store(false, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> guard(state.endCore.lock);
    state.endCore.signaled = true;
    state.endCore.changed.notify_all();
}

}  // namespace zeva::platform

HANDLE GetCurrentThreadHandle()
{
    auto* handle = new (std::nothrow) zeva::platform::AThreadObject(zeva::platform::CurrentThreadState());
    return handle == nullptr ? nullptr : handle->ToHandle();
}
