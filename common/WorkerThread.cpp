#include "common/WorkerThread.h"

#include "platform/Thread.h"

#include <cerrno>
#include <system_error>

AWorkerThread::AWorkerThread()
{
    wakeEvent = CreateEvent(false, false);
    doneEvent = CreateEvent(true, true);
    if (wakeEvent == nullptr || doneEvent == nullptr) {
        if (wakeEvent != nullptr) CloseHandle(wakeEvent);
        if (doneEvent != nullptr) CloseHandle(doneEvent);
        throw std::system_error(ENOMEM, std::generic_category(), "worker thread events");
    }
}

AWorkerThread::~AWorkerThread()
{
    CloseHandle(wakeEvent);
    CloseHandle(doneEvent);
}

void AWorkerThread::OnStart() { }

void AWorkerThread::OnEnd() { }

HANDLE AWorkerThread::Start(unsigned stackSize, void* security, int32_t interval)
{
    running.store(1, std::memory_order_release);
    stopRequested.store(0, std::memory_order_relaxed);
    waitInterval.store(interval, std::memory_order_relaxed);
    ResetEvent(doneEvent);
    threadHandle.store(nullptr, std::memory_order_relaxed);

    HANDLE thread = BeginThread(security, stackSize, &AWorkerThread::ThreadProcedure, this, 0, nullptr);
    if (thread == nullptr) {
        // No worker will ever clear these: leave the object as if it had ended.
        running.store(0, std::memory_order_release);
        SetEvent(doneEvent);
        return nullptr;
    }
    // The worker closes this handle when it ends; it waits for it to be
    // published here first, so a worker that ends at once cannot miss it.
    threadHandle.store(thread, std::memory_order_release);
    threadHandle.notify_all();
    return thread;
}

void AWorkerThread::Stop()
{
    stopRequested.store(1, std::memory_order_relaxed);
    SetEvent(wakeEvent);
    WaitForSingleObject(doneEvent, INFINITE);
}

unsigned AWorkerThread::ThreadProcedure(void* self)
{
    auto* worker = static_cast<AWorkerThread*>(self);
    worker->OnStart();
    while (worker->stopRequested.load(std::memory_order_relaxed) == 0) {
        // A negative interval becomes INFINITE (-1) or a very long wait.
        const DWORD interval = static_cast<DWORD>(worker->waitInterval.load(std::memory_order_relaxed));
        WaitForSingleObject(worker->wakeEvent, interval);
        if (worker->stopRequested.load(std::memory_order_relaxed) != 0) break;
        worker->DoWork();
    }
    worker->OnEnd();

    worker->threadHandle.wait(nullptr, std::memory_order_acquire);
    HANDLE own = worker->threadHandle.exchange(nullptr, std::memory_order_acq_rel);
    worker->running.store(0, std::memory_order_release);
    CloseHandle(own);
    // Last touch of the object: after this the owner may restart or destroy it.
    SetEvent(worker->doneEvent);
    return 0;
}
