// Events, waits (on events and on threads) and the APCs that alertable waits
// run. The handles themselves are HandleObject.cpp's, each thread's state is
// ThreadState.cpp's.
#include "platform/Event.h"

#include "platform/KernelObjects.h"
#include "platform/Time.h"

#include <chrono>
#include <new>

using zeva::platform::AEventObject;
using zeva::platform::AThreadObject;
using zeva::platform::ThreadState;
using zeva::platform::WaitCore;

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
    if (object->GetKind() == AHandleObject::Kind::Thread) return &static_cast<AThreadObject*>(object)->state->endCore;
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

}  // namespace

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

DWORD WaitForSingleObject(HANDLE object, DWORD ms)
{
    return WaitForSingleObjectEx(object, ms, false);
}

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
        auto ready = [&] { return core->signaled || (alertable && self->apcPending.load(std::memory_order_relaxed)); };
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
