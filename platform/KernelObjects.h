// Internal to the platform layer: the event and thread objects behind
// HANDLEs, shared by Event.cpp, Thread.cpp and ThreadState.cpp.
#pragma once

#include "platform/HandleObject.h"
#include "platform/Types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>

namespace zeva::platform {

// Something a thread can wait for: a flag with its lock and condition.
// Signallers notify while holding the lock, so a waiter that wakes and
// destroys the object can never race with a notify still in progress.
struct WaitCore {
    explicit WaitCore(bool manual, bool initial) : manualReset(manual), signaled(initial) { }
    std::mutex lock;
    std::condition_variable changed;
    const bool manualReset;
    bool signaled;
};

class AEventObject final : public AHandleObject {
public:
    AEventObject(bool manualReset, bool initialState) : AHandleObject(Kind::Event), core(manualReset, initialState) { }
    WaitCore core;
};

// Everything the platform knows about one thread. Shared by the thread itself
// (through a thread_local) and by every handle of it.
struct ThreadState {
    std::mutex lock;                     // guards everything below except endCore
    std::condition_variable apcArrived;  // SleepEx waits on it
    std::deque<std::pair<void (*)(uintptr_t), uintptr_t>> apcs;
    std::atomic<bool> apcPending { false };
    WaitCore* waitingOn = nullptr;  // set during an alertable object wait
    pthread_t thread {};
    pid_t tid = 0;
    bool started = false;
    bool ended = false;
    int priority = 0;
    DWORD exitCode = 259;  // STILL_ACTIVE
    WaitCore endCore { true, false };
};

class AThreadObject final : public AHandleObject {
public:
    explicit AThreadObject(std::shared_ptr<ThreadState> s) : AHandleObject(Kind::Thread), state(std::move(s)) { }
    std::shared_ptr<ThreadState> state;
};

// The calling thread's state, made on first use for threads not started by
// BeginThread.
std::shared_ptr<ThreadState> CurrentThreadState();
// Installs the state of a thread made by BeginThread (called on that thread).
void AdoptThreadState(std::shared_ptr<ThreadState> state);
// Marks the thread ended: drops its APCs and signals its handles.
void MarkThreadEnded(ThreadState& state, DWORD exitCode);

}  // namespace zeva::platform
