#pragma once
// AFileThread: the worker that runs both pumps every 40 ms while the streams
// run. Between transfers it wakes, finds the devices not running and sleeps
// again. Nothing signals it but Stop: the devices' completion callbacks call
// the pumps directly when a device runs low in between.
//
// Threads: SetContext, Start and Stop on the user-interface thread (by
// AWaveDevices); DoWork on the worker.

#include "common/WorkerThread.h"

#include <atomic>

class AWaveDevices;

inline constexpr int32_t kFileThreadInterval = 40;  // ms between two steps

class AFileThread : public AWorkerThread {
public:
    AFileThread() = default;
    // For each pair: PumpPlay when its output ring has room, then PumpRecord;
    // nothing while the devices do not run.
    void DoWork() override;
    virtual void SetContext(AWaveDevices* owner);

    // Steps that found the devices running (tests: with the devices not
    // running, the file thread calls no pump).
    uint64_t PumpSteps() const { return pumpSteps.load(std::memory_order_relaxed); }

private:
    std::atomic<AWaveDevices*> devices{nullptr};
    std::atomic<uint64_t> pumpSteps{0};
};
