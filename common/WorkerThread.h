// AWorkerThread: one thread that waits for a wake-up or a time-out, then runs
// one step of work, until it is asked to stop. Zeva Connect's file thread and
// ZevaAsio's service thread derive from it.
//
// Threads: Start and Stop are called on the owner's thread; OnStart, DoWork and
// OnEnd run on the worker. The owner must not Start an object whose thread
// still runs, nor destroy it while it runs (the destructor does not stop it).
//
// Ending: the worker clears `running`, closes `threadHandle` and then
// signals `doneEvent` as its very last act, so when Stop returns the object
// is finished with and may be started again or destroyed. The worker's
// thread procedure ends the thread by returning (equivalent to EndThread(0)).
#pragma once

#include "platform/Event.h"
#include "platform/Types.h"

#include <atomic>
#include <cstdint>

class AWorkerThread {
public:
    // Creates both events (throws std::system_error when the system has no
    // resources for them).
    AWorkerThread();
    AWorkerThread(const AWorkerThread&) = delete;
    AWorkerThread& operator=(const AWorkerThread&) = delete;

    // Deletes both events; does not stop the thread.
    virtual ~AWorkerThread();
    // Runs once on the worker before its first wait.
    virtual void OnStart();
    // One step of work, run after each wake-up or time-out.
    virtual void DoWork() = 0;
    // Runs once on the worker after its last step.
    virtual void OnEnd();

    // Starts the worker with the given stack size (0 = default) and security
    // attributes (ignored here), waking at least every waitInterval ms (a
    // negative interval waits without limit, only wakeEvent wakes it). Returns
    // the thread's handle, owned by the worker (it closes it when it ends), or
    // nullptr when the thread could not be created.
    HANDLE Start(unsigned stackSize, void* security, int32_t waitInterval);
    // Asks the worker to end and waits until it has: returns after at most the
    // step under way, without waiting out the interval. Returns at once when
    // the worker is not running. Never call it from the worker itself (it
    // would wait for its own end).
    void Stop();

    // Auto-reset, not signalled: signalled to run a step at once (and by Stop).
    HANDLE wakeEvent = nullptr;
    // Manual-reset, signalled while no worker runs: cleared by Start,
    // signalled by the worker as its last act.
    HANDLE doneEvent = nullptr;
    // Longest wait between two steps, in ms; set by Start before the thread
    // exists and read by the worker before each wait, so DoWork may change
    // the pace of its own worker.
    std::atomic<int32_t> waitInterval { 0 };
    // Written by the owner, read by the worker after each wait: a single word,
    // relaxed; the wakeEvent signal makes the worker look at once.
    std::atomic<uint32_t> stopRequested { 0 };
    // 1 from Start until the worker ends.
    std::atomic<uint32_t> running { 0 };
    // The worker's handle while it runs, nullptr otherwise.
    std::atomic<HANDLE> threadHandle { nullptr };

private:
    static unsigned ThreadProcedure(void* self);
};
