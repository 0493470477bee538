#include "platform/Event.h"

#include "platform/KernelObjects.h"
#include "platform/Thread.h"
#include "platform/Time.h"

#include <chrono>
#include <cstring>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

using zeva::platform::AEventObject;
using zeva::platform::AThreadObject;
using zeva::platform::ThreadState;
using zeva::platform::WaitCore;

AHandleObject::~AHandleObject() { tag_.magic = 0; }

BOOL AHandleObject::Close()
{
    delete this;
    return TRUE;
}

AHandleObject* AHandleObject::FromHandle(HANDLE handle)
{
    if (handle == nullptr || handle == GetCurrentProcess()) return nullptr;
    // Small values and -1 (INVALID_HANDLE_VALUE) are never objects, and an
    // object is always aligned: reject those before looking inside.
    const auto bits = reinterpret_cast<uintptr_t>(handle);
    if (bits < 65536 || bits == ~uintptr_t{0} || bits % alignof(Tag) != 0) return nullptr;
    Tag tag;
    std::memcpy(&tag, handle, sizeof tag);
    if (tag.magic != kMagic || tag.owner == nullptr) return nullptr;
    return tag.owner->ToHandle() == handle ? tag.owner : nullptr;
}

namespace zeva::platform {

namespace {

struct CurrentThread {
    std::shared_ptr<ThreadState> state;
    ~CurrentThread()
    {
        if (state) MarkThreadEnded(*state, 0); // no-op when the thread already ended itself
    }
};

thread_local CurrentThread tCurrent;

} // namespace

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

void AdoptThreadState(std::shared_ptr<ThreadState> state) { tCurrent.state = std::move(state); }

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

} // namespace zeva::platform

namespace {

AEventObject* AsEvent(HANDLE handle)
{
    AHandleObject* object = AHandleObject::FromHandle(handle);
    if (object == nullptr || object->GetKind() != AHandleObject::Kind::Event) return nullptr;
    return static_cast<AEventObject*>(object);
}

WaitCore* AsWaitable(HANDLE handle)
{
    AHandleObject* object = AHandleObject::FromHandle(handle);
    if (object == nullptr) return nullptr;
    if (object->GetKind() == AHandleObject::Kind::Event) return &static_cast<AEventObject*>(object)->core;
    if (object->GetKind() == AHandleObject::Kind::Thread)
        return &static_cast<AThreadObject*>(object)->state->endCore;
    return nullptr;
}

// Runs every queued APC of the calling thread, one at a time, in order, with
// no lock held while a call runs (a call may queue more or wait again).
void RunQueuedApcs(ThreadState& self)
{
    for (;;) {
        std::pair<void (*)(uintptr_t), uintptr_t> call;
        {
            std::lock_guard<std::mutex> guard(self.lock);
            if (self.apcs.empty()) {
                self.apcPending.store(false, std::memory_order_relaxed);
                return;
            }
            call = self.apcs.front();
            self.apcs.pop_front();
            if (self.apcs.empty()) self.apcPending.store(false, std::memory_order_relaxed);
        }
        call.first(call.second);
    }
}

using Clock = std::chrono::steady_clock;

} // namespace

HANDLE CreateEvent(bool manualReset, bool initialState)
{
    auto* event = new (std::nothrow) AEventObject(manualReset, initialState);
    return event == nullptr ? nullptr : event->ToHandle();
}

BOOL SetEvent(HANDLE handle)
{
    AEventObject* event = AsEvent(handle);
    if (event == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(event->core.lock);
    event->core.signaled = true;
    if (event->core.manualReset)
        event->core.changed.notify_all();
    else
        event->core.changed.notify_one();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    AEventObject* event = AsEvent(handle);
    if (event == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(event->core.lock);
    event->core.signaled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD ms) { return WaitForSingleObjectEx(object, ms, false); }

DWORD WaitForSingleObjectEx(HANDLE object, DWORD ms, bool alertable)
{
    WaitCore* core = AsWaitable(object);
    if (core == nullptr) return WAIT_FAILED;

    std::shared_ptr<ThreadState> self;
    if (alertable) {
        self = zeva::platform::CurrentThreadState();
        std::unique_lock<std::mutex> guard(self->lock);
        if (!self->apcs.empty()) {
            guard.unlock();
            RunQueuedApcs(*self);
            return WAIT_IO_COMPLETION;
        }
        // From here on QueueUserAPC knows where to knock.
        self->waitingOn = core;
    }

    DWORD result;
    {
        std::unique_lock<std::mutex> guard(core->lock);
        auto ready = [&] {
            return core->signaled || (alertable && self->apcPending.load(std::memory_order_relaxed));
        };
        if (ms == INFINITE)
            core->changed.wait(guard, ready);
        else
            core->changed.wait_until(guard, Clock::now() + std::chrono::milliseconds(ms), ready);
        if (core->signaled) {
            if (!core->manualReset) core->signaled = false;
            result = WAIT_OBJECT_0;
        } else if (alertable && self->apcPending.load(std::memory_order_relaxed)) {
            result = WAIT_IO_COMPLETION;
        } else {
            result = WAIT_TIMEOUT;
        }
    }

    if (alertable) {
        {
            std::lock_guard<std::mutex> guard(self->lock);
            self->waitingOn = nullptr;
        }
        if (result == WAIT_IO_COMPLETION) RunQueuedApcs(*self);
    }
    return result;
}

DWORD SleepEx(DWORD ms, bool alertable)
{
    if (!alertable) {
        Sleep(ms);
        return 0;
    }
    std::shared_ptr<ThreadState> self = zeva::platform::CurrentThreadState();
    bool calls;
    {
        std::unique_lock<std::mutex> guard(self->lock);
        auto ready = [&] { return !self->apcs.empty(); };
        if (ms == INFINITE)
            self->apcArrived.wait(guard, ready);
        else
            self->apcArrived.wait_until(guard, Clock::now() + std::chrono::milliseconds(ms), ready);
        calls = !self->apcs.empty();
    }
    if (!calls) return 0;
    RunQueuedApcs(*self);
    return WAIT_IO_COMPLETION;
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle == GetCurrentProcess()) return TRUE;
    AHandleObject* object = AHandleObject::FromHandle(handle);
    if (object == nullptr) return FALSE;
    return object->Close();
}

DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, uintptr_t arg)
{
    if (fn == nullptr) return 0;
    AHandleObject* object = AHandleObject::FromHandle(thread);
    if (object == nullptr || object->GetKind() != AHandleObject::Kind::Thread) return 0;
    ThreadState& target = *static_cast<AThreadObject*>(object)->state;

    std::lock_guard<std::mutex> guard(target.lock);
    if (target.ended) return 0;
    target.apcs.emplace_back(fn, arg);
    target.apcPending.store(true, std::memory_order_relaxed);
    target.apcArrived.notify_all();
    if (target.waitingOn != nullptr) {
        // The target cannot leave its wait (and clear waitingOn) while we hold
        // its lock, so the object is still there.
        std::lock_guard<std::mutex> coreGuard(target.waitingOn->lock);
        target.waitingOn->changed.notify_all();
    }
    return 1;
}

HANDLE GetCurrentThreadHandle()
{
    auto* handle = new (std::nothrow) AThreadObject(zeva::platform::CurrentThreadState());
    return handle == nullptr ? nullptr : handle->ToHandle();
}
