#include "connect/engine/FileThread.h"

#include "connect/engine/WaveDevices.h"

#include <algorithm>

namespace {

// A pace measured over less than this is mostly the blocks queued at the start.
constexpr auto kPaceWindow = std::chrono::milliseconds(250);
// The spools' first estimate comes sooner: on a fast card a file may begin
// to play before the first window is full, and an estimate that counts the
// blocks queued at the start is too high, never too low.
constexpr auto kFirstEstimateWindow = std::chrono::milliseconds(50);

}  // namespace

void AFileThread::SetContext(AWaveDevices* owner)
{
    devices.store(owner, std::memory_order_release);
}

int32_t AFileThread::IntervalFor(double framesPerSecond)
{
    if (!(framesPerSecond > 0)) return kFileThreadInterval;
    const double ringMs = 1000.0 * double((kRingBlocks - 1) * kBlockFrames) / framesPerSecond;
    return std::clamp(int32_t(ringMs / 4), kFileThreadShortestInterval, kFileThreadInterval);
}

bool AFileThread::PumpPass(AWaveDevices* owner)
{
    bool moved = false;
    for (int16_t pair = 0; pair < kPairCount; ++pair) {
        if (ABlockRing* ring = owner->OutRing(pair); ring != nullptr && !ring->IsFull()) {
            const int32_t before = ring->WriteIndex();
            owner->PumpPlay(pair);
            moved |= ring->WriteIndex() != before;
        }
        if (ABlockRing* ring = owner->InRing(pair)) {
            const int32_t queued = ring->WriteIndex(), processed = ring->ProcessIndex();
            owner->PumpRecord(pair);
            moved |= ring->WriteIndex() != queued || ring->ProcessIndex() != processed;
        }
    }
    return moved;
}

void AFileThread::Pace(AWaveDevices* owner, AClock::time_point now)
{
    // Frames handed to the busiest device since the devices' last reset: every
    // running device takes them at the card's speed.
    int64_t frames = 0;
    for (int p = 0; p < kPairCount; ++p)
        frames = std::max<int64_t>({ frames, owner->playQueued[p].load(std::memory_order_relaxed),
            owner->recordQueued[p].load(std::memory_order_relaxed) });
    if (!measuring || frames < windowFrames) {
        // A new run (or the devices were reset): fast until measured.
        if (!measuring) longestGap.store(0, std::memory_order_relaxed);
        measuring = true;
        estimated = false;
        windowStart = now;
        windowFrames = frames;
        waitInterval.store(kFileThreadStartInterval, std::memory_order_relaxed);
        return;
    }
    const auto elapsed = now - windowStart;
    // Until a whole block has moved the card has not begun (its streams start
    // a moment after the devices): the pace stays as it is, however long.
    if (frames - windowFrames < kBlockFrames) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (elapsed < kPaceWindow) {
        if (!estimated && elapsed >= kFirstEstimateWindow) {
            const int64_t estimate = int64_t(double(frames - windowFrames) / seconds);
            framesPerSecond.store(
                std::max(framesPerSecond.load(std::memory_order_relaxed), estimate), std::memory_order_relaxed);
            estimated = true;
        }
        return;
    }
    const double pace = double(frames - windowFrames) / seconds;
    framesPerSecond.store(int64_t(pace), std::memory_order_relaxed);
    waitInterval.store(IntervalFor(pace), std::memory_order_relaxed);
    windowStart = now;
    windowFrames = frames;
}

void AFileThread::DoWork()
{
    AWaveDevices* owner = devices.load(std::memory_order_acquire);
    if (owner == nullptr || !owner->IsRunning()) {
        if (measuring) {
            measuring = false;
            waitInterval.store(kFileThreadInterval, std::memory_order_relaxed);
        }
        return;
    }
    pumpSteps.fetch_add(1, std::memory_order_relaxed);
    // Each pump call moves at most one block; a ring holds no more than
    // kRingBlocks, so that many passes catch up with anything.
    for (int pass = 0; pass < kRingBlocks && PumpPass(owner); ++pass) { }
    const AClock::time_point now = Now();
    const bool first = !measuring;
    Pace(owner, now);
    const AClock::time_point end = Now();
    if (!first) {
        const int64_t gap = std::chrono::duration_cast<std::chrono::microseconds>(end - lastStep).count();
        if (gap > longestGap.load(std::memory_order_relaxed)) longestGap.store(gap, std::memory_order_relaxed);
    }
    lastStep = end;
}

namespace {

void NoteMost(std::atomic<int64_t>& most, int64_t value)
{
    if (value > most.load(std::memory_order_relaxed)) most.store(value, std::memory_order_relaxed);
}

void NoteLongest(std::atomic<int64_t>& longest, std::chrono::steady_clock::time_point since)
{
    NoteMost(longest,
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

void ARecordWriter::DoWork()
{
    AWaveDevices* owner = devices.load(std::memory_order_acquire);
    if (owner == nullptr || !owner->IsRunning()) {
        // Stop writes out what is left; until the next Start wakes it there
        // is nothing to do.
        waitInterval.store(-1, std::memory_order_relaxed);
        wasRunning = false;
        return;
    }
    const AClock::time_point now = AClock::now();
    if (!wasRunning) {
        wasRunning = true;
        BeginRun();
        mostSpooled.store(0, std::memory_order_relaxed);
    }
    waitInterval.store(kRecordWriterInterval, std::memory_order_relaxed);
    for (int t = 0; t < kTrackCount; ++t) {
        NoteMost(mostSpooled, int64_t(owner->SpooledBytes(t)));
        if (const ARecordSpool* spool = owner->RecordSpool(t)) NoteMost(mostHeld, int64_t(spool->Held()));
    }
    // Room first: the pump fills the spools while the disk keeps this pass.
    owner->ProvideRecordSpools(owner->FileThread().FramesPerSecond());
    const bool sizes = now - lastSizes >= std::chrono::milliseconds(kHeaderUpdateInterval);
    owner->WriteRecordings(sizes);
    if (sizes) lastSizes = now;
    NoteLongest(longestPass, now);
}

void APlayReader::DoWork()
{
    AWaveDevices* owner = devices.load(std::memory_order_acquire);
    if (owner == nullptr) {
        waitInterval.store(-1, std::memory_order_relaxed);
        return;
    }
    const AClock::time_point now = AClock::now();
    const bool running = owner->IsRunning();
    if (running && !wasRunning) {
        BeginRun();
        leastAhead.store(-1, std::memory_order_relaxed);
    }
    wasRunning = running;
    if (running) {
        for (int t = 0; t < kTrackCount; ++t) {
            const APlaySpool* spool = owner->PlaySpool(t);
            if (spool == nullptr) continue;
            NoteMost(mostHeld, int64_t(spool->Held()));
            if (spool->ReadTotal() == 0 || spool->Ended()) continue;
            const int64_t ahead = int64_t(spool->Pending()), least = leastAhead.load(std::memory_order_relaxed);
            if (least < 0 || ahead < least) leastAhead.store(ahead, std::memory_order_relaxed);
        }
    }
    // Between runs one pass fills the spools to their floor (Prime wakes
    // it), then it sleeps until the streams start.
    owner->ReadAhead(running ? owner->FileThread().FramesPerSecond() : 0);
    waitInterval.store(running ? kPlayReaderInterval : -1, std::memory_order_relaxed);
    if (running) NoteLongest(longestPass, now);
}
