#pragma once
// AFileThread: the worker that runs both pumps while the streams run. Between
// transfers it wakes every 40 ms, finds the devices not running and sleeps
// again. Nothing signals it but Stop: the devices' completion callbacks call
// the pumps directly when a device runs low in between.
//
// Pace. A ring of kRingBlocks blocks lasts 625 ms of card time, but only
// 625 ms / X of real time on a card running X times faster than real time, so
// the thread does not keep one fixed interval while the streams run: it
// measures how fast the devices take and hand back blocks and waits a quarter
// of the ring's real duration between steps (40 ms at most, the interval at
// real time; kFileThreadShortestInterval at least). Until the first
// measurement of a run it uses kFileThreadStartInterval. Each step catches up:
// it calls the pumps until no pair has a block to move, so a step after a late
// wake-up refills every ring at once.
//
// Recordings. The steps never wait for the disk: the recording pump spools
// each block's samples (ARecordSpool) and gives the block back to the device
// at once. ARecordWriter, the file thread's disk half, writes the spools into
// the files and brings their headers up to date on disk: the start sample as
// soon as the first block fixed it, the sizes every kHeaderUpdateInterval ms
// (AWaveDevices::WriteRecordings). A write that waits for the disk then
// waits on the writer alone, with the rings still served. A file that takes
// its digests on the way (ASoundFile::SetDigests) hashes what the writer
// appends on the writer, and what the playback pump reads on the pump.
//
// Threads: SetContext, Start and Stop on the user-interface thread (by
// AWaveDevices); DoWork on the worker.

#include "common/WorkerThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class AWaveDevices;

inline constexpr int32_t kFileThreadInterval = 40;         // ms between two steps at most
inline constexpr int32_t kFileThreadShortestInterval = 1;  // ms, however fast the card runs
inline constexpr int32_t kFileThreadStartInterval = 2;     // ms, while the pace is being measured
inline constexpr int32_t kHeaderUpdateInterval = 500;      // ms between two size updates of a recording
inline constexpr int32_t kRecordWriterInterval = 40;       // ms between two writes of the spools while recording

class AFileThread : public AWorkerThread {
public:
    AFileThread() = default;
    // Pumps every pair until nothing moves (PumpPlay when its output ring has
    // room, then PumpRecord), updates the recordings' headers and sets the
    // wait before the next step; nothing while the devices do not run.
    void DoWork() override;
    virtual void SetContext(AWaveDevices* owner);

    // Steps that found the devices running (tests: with the devices not
    // running, the file thread calls no pump).
    uint64_t PumpSteps() const { return pumpSteps.load(std::memory_order_relaxed); }
    // The wait before the next step, ms (tests and benchmarks).
    int32_t CurrentInterval() const { return waitInterval.load(std::memory_order_relaxed); }
    // The longest time from the end of one step to the end of the next in
    // the current or last run of the streams, in microseconds: how long a
    // ring waited at most for the file thread (benchmarks).
    int64_t LongestGap() const { return longestGap.load(std::memory_order_relaxed); }
    // The frames per second the devices took and handed back as last
    // measured (this run's, else the last run's; 0 before any; a first
    // estimate 50 ms into a run where that is more): the card's speed, which
    // the spools are sized by.
    int64_t FramesPerSecond() const { return framesPerSecond.load(std::memory_order_relaxed); }

    // The wait for a card that hands over framesPerSecond frames per device:
    // a quarter of the ring's real duration, within the bounds above.
    static int32_t IntervalFor(double framesPerSecond);

protected:
    using AClock = std::chrono::steady_clock;
    // The clock the pace and the gaps are measured on; a test gives its own
    // (it must be as cheap as a clock read: it runs on the worker each step).
    virtual AClock::time_point Now() const { return AClock::now(); }

private:
    bool PumpPass(AWaveDevices* owner);
    void Pace(AWaveDevices* owner, AClock::time_point now);

    std::atomic<AWaveDevices*> devices { nullptr };
    std::atomic<uint64_t> pumpSteps { 0 };
    std::atomic<int64_t> longestGap { 0 };
    std::atomic<int64_t> framesPerSecond { 0 };
    // Worker only: the measuring window of the pace, and whether the spools'
    // first estimate of this run was made.
    bool measuring = false;
    bool estimated = false;
    AClock::time_point windowStart {};
    int64_t windowFrames = 0;
    AClock::time_point lastStep {};
};

// ADiskThread: what the two threads that may wait for the disk share: their
// devices and the figures of the current or last run of the streams (the
// longest pass in microseconds, how long the disk kept the thread; the most
// memory one track's spool held, in bytes), for benchmarks. They run at
// normal scheduling, raised while the streams run (AWaveDevices::Start).
class ADiskThread : public AWorkerThread {
public:
    void SetContext(AWaveDevices* owner) { devices.store(owner, std::memory_order_release); }
    int64_t LongestPass() const { return longestPass.load(std::memory_order_relaxed); }
    int64_t MostHeld() const { return mostHeld.load(std::memory_order_relaxed); }

protected:
    using AClock = std::chrono::steady_clock;
    // Worker: a new run's figures start afresh.
    void BeginRun()
    {
        longestPass.store(0, std::memory_order_relaxed);
        mostHeld.store(0, std::memory_order_relaxed);
    }
    std::atomic<AWaveDevices*> devices { nullptr };
    std::atomic<int64_t> longestPass { 0 };
    std::atomic<int64_t> mostHeld { 0 };
    // Worker only: whether the last step found the streams running.
    bool wasRunning = false;
};

// ARecordWriter: writes what the recording pump spooled into the track files
// while the streams run, every kRecordWriterInterval ms, and keeps their
// headers up to date. Each pass gives every recording's spool room for
// kRecordSpoolSeconds at the card's pace (AFileThread::FramesPerSecond), so
// a faster card never finds a spool full while the disk keeps up. Between
// runs it sleeps until AWaveDevices::Start wakes it; Stop writes out the
// rest itself and gives the spools back their floor.
class ARecordWriter : public ADiskThread {
public:
    ARecordWriter() = default;
    void DoWork() override;
    // The most bytes one track's spool held when a pass began, in the
    // current or last run (benchmarks).
    int64_t MostSpooled() const { return mostSpooled.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> mostSpooled { 0 };
    // Worker only: the last size update.
    AClock::time_point lastSizes {};
};

// APlayReader: reads every "To ZEVA" file ahead of the playback pump into
// its track's spool (AWaveDevices::ReadAhead): after Prime to the spools'
// floor, while the streams run every kPlayReaderInterval ms to
// kPlaySpoolSeconds ahead at the card's pace (AFileThread::FramesPerSecond),
// so no pump waits for a disk read. Between runs it sleeps until Prime or
// Start wakes it.
inline constexpr int32_t kPlayReaderInterval = 10;  // ms between two passes while the streams run
class APlayReader : public ADiskThread {
public:
    APlayReader() = default;
    void DoWork() override;
    // The least that any playing track had read ahead when a pass began, in
    // bytes, in the current or last run (benchmarks; -1 before the first).
    int64_t LeastAhead() const { return leastAhead.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> leastAhead { -1 };
};
