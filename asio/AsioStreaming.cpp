#include "asio/AsioStreaming.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "asio/AsioCard.h"
#include "asio/AsioDriver.h"
#include "platform/DebugOutput.h"
#include "platform/Event.h"
#include "platform/KernelDriver.h"
#include "platform/Thread.h"

std::atomic<uint8_t> gStreaming { 0 };
int16_t gHalfToggle = 0;
uint32_t gLastNotifyTime = 0;
uint32_t gLastSwitchTime = 0;
int32_t gLastTimeCode = 0;
int32_t gRejectBudget = 2;
char gTraceBuffer[100] = {};
std::atomic<AAsioDriver*> gStreamingOwner { nullptr };

namespace {

// Whether the first notification, block request and time-code computation of
// the process have happened (each sets its "previous" value to its own).
bool gNotifySeen = false;
bool gSwitchSeen = false;
bool gTimeCodeSeen = false;

constexpr int32_t kHalfSamples = kCardHalfBytes / 4;  // 16,384 samples

// Debug output for irregular timing only; a line that does not fit the trace
// buffer is dropped rather than cut. It runs inside the kernel notification,
// before the buffer switch: the line goes into the debug output's queue (no
// lock, no allocation, no wait) and a thread of normal priority writes it.
__attribute__((format(printf, 1, 2))) void Trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(gTraceBuffer, sizeof gTraceBuffer, format, args);
    va_end(args);
    if (n < 0 || n >= static_cast<int>(sizeof gTraceBuffer)) return;
    static_assert(sizeof gTraceBuffer <= kDebugQueueLineBytes, "a trace line fits a queued line");
    OutputDebugStringQueued(gTraceBuffer);
}

// Card slot that output channel c occupies in a card frame: the host's
// interleaved stream reaches the card 6 slots late, so channels 0 and 1 land
// in slots 6 and 7 of the same frame and channels 2-7 in slots 0-5 of the
// next one.
constexpr int32_t OutputSlot(int32_t c)
{
    return c < 2 ? c + 6 : c - 2;
}

}  // namespace

void ResetStreamingState()
{
    gStreaming.store(0);
    gStreamingOwner.store(nullptr);
    gHalfToggle = 0;
    gLastNotifyTime = 0;
    gLastSwitchTime = 0;
    gLastTimeCode = 0;
    gRejectBudget = 2;
    gTraceBuffer[0] = '\0';
    gNotifySeen = false;
    gSwitchSeen = false;
    gTimeCodeSeen = false;
}

ASIOTimeStamp StampNow()
{
    constexpr double kTwoTo32 = 4294967296.0;
    const double t = static_cast<double>(gCard.now()) * 1000000.0;
    const auto high = static_cast<uint32_t>(t / kTwoTo32);
    const auto low = static_cast<uint32_t>(t - static_cast<double>(high) * kTwoTo32);
    return ASIOTimeStamp { high, low };
}

// ---------------------------------------------------------------------------
// Service thread

void AAsioStreaming::ServiceRoutine(void* argument)
{
    auto* driver = static_cast<AAsioDriver*>(argument);
    if (!driver->priorityRaised) {
        // Only the driver's own service thread runs at time-critical
        // priority: a driver has no business changing the priority class of
        // the whole host process.
        driver->priorityRaised = true;
        HANDLE self = GetCurrentThreadHandle();
        if (self != nullptr) {
            SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
            CloseHandle(self);
        }
    }
    const bool in = driver->inputOpen.load() != 0;
    const bool out = driver->outputOpen.load() != 0;
    if (!in && !out) return;  // not initialised yet: look again after the interval
    // One object streams at a time: while another one does, the card's
    // notifications and buffer are its own, and this one looks again after
    // the interval (it takes over once the other has been released).
    const AAsioDriver* owner = gStreamingOwner.load();
    if (owner != nullptr && owner != driver) return;
    if (in || gStreaming.load() == 0) {
        if (StartStreaming(driver) == AStreamStart::OtherStreams) return;
    }
    // Notifications run inside this wait; only Stop signals the wake event.
    for (;;) {
        const DWORD woken = WaitForSingleObjectEx(driver->serviceThread->wakeEvent, INFINITE, true);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
    }
    if (driver->inputOpen.load() == 0 && driver->outputOpen.load() == 0 && gStreaming.load() == 1)
        StopStreaming(driver);
}

AStreamStart AAsioStreaming::StartStreaming(AAsioDriver* driver)
{
    AAsioDriver* expected = nullptr;
    if (!gStreamingOwner.compare_exchange_strong(expected, driver) && expected != driver)
        return AStreamStart::OtherStreams;
    HANDLE device = gCard.openKernelDriver();
    if (device == nullptr) {
        // No card: no streaming, the host is never called.
        gStreamingOwner.store(nullptr);
        return AStreamStart::NoCard;
    }
    AKernelNotifyRoutine routine = &OnKernelNotification;
    DeviceIoControl(
        device, kZevaKolRegisterRoutine, reinterpret_cast<void*>(routine), sizeof(void*), nullptr, 0, nullptr, nullptr);
    DeviceIoControl(device, kZevaKolRegisterArgument, driver, sizeof(void*), nullptr, 0, nullptr, nullptr);
    void* shared = nullptr;
    const BOOL got = DeviceIoControl(device, kZevaKolGetBuffer, nullptr, 0, &shared, sizeof shared, nullptr, nullptr);
    CloseHandle(device);
    if (!got || shared == nullptr) {
        // Without the shared buffer every switch would write through a null
        // pointer; the card is left alone instead.
        Trace("no card buffer\n");
        gStreamingOwner.store(nullptr);
        return AStreamStart::NoCard;
    }
    driver->cardBuffer = static_cast<int32_t*>(shared);
    std::memset(driver->cardBuffer, 0, kCardBufferBytes);
    // The card walks its buffer from the first half after the interrupts
    // start; an object taking over from one released earlier starts there
    // too, and its first block is not measured against the other's last.
    gHalfToggle = 0;
    gSwitchSeen = false;
    gStreaming.store(1);
    gCard.startInterrupts();
    return AStreamStart::Streaming;
}

void AAsioStreaming::StopStreaming(AAsioDriver* driver)
{
    if (driver->inputOpen.load() != 0 || driver->outputOpen.load() != 0) return;
    // An object that never streamed ends nobody's registration: the kernel
    // driver's stop request ends every registration of the process.
    if (gStreamingOwner.load() != driver) return;
    HANDLE device = gCard.openKernelDriver();
    if (device != nullptr) {
        DeviceIoControl(device, kZevaKolStopNotify, nullptr, 0, nullptr, 0, nullptr, nullptr);
        CloseHandle(device);
    }
    gCard.stopInterrupts();
    gStreaming.store(0);
    gStreamingOwner.store(nullptr);
}

void AAsioStreaming::UseCardBuffer(AAsioDriver* driver, int32_t* buffer)
{
    driver->cardBuffer = buffer;
}

void AAsioStreaming::OnKernelNotification(void* argument)
{
    const uint32_t now = gCard.now();
    if (!gNotifySeen) {
        gNotifySeen = true;
        gLastNotifyTime = now;
    }
    const uint32_t gap = now - gLastNotifyTime;
    if (gap > kLateGap) Trace("time %ld \n", static_cast<long>(gap));
    gLastNotifyTime = now;
    if (argument != nullptr) SwitchBuffers(static_cast<AAsioDriver*>(argument));
}

// ---------------------------------------------------------------------------
// One block

int32_t AAsioStreaming::NextCardHalf(AAsioDriver* driver, uint32_t* crossed, bool* missed)
{
    const int32_t r = gCard.getRecentBuffer();
    if ((gHalfToggle == 0 && r < kCardHalfBytes) || (gHalfToggle == 1 && r >= kCardHalfBytes))
        return -1;  // the card still works in the half it would hand out
    const int32_t half = gHalfToggle;
    gHalfToggle = static_cast<int16_t>(1 - gHalfToggle);
    // Lost samples are told by the card's clock, not by the wall clock: a
    // switch that comes late but before the card is back in its half loses
    // nothing. When the crossing behind this half is more than one block
    // after the one behind the previous half, a half went by unread (the
    // card overwrote it and played outputs that were never written there).
    // The card shows its crossing before the position it reached in the new
    // half, so the crossing read here is that one or a later one.
    *crossed = gCard.getRecentTime();
    const bool fresh = driver->freshStart.exchange(0) != 0;
    *missed = false;
    if (gSwitchSeen && !fresh) {
        const double frames = static_cast<double>(*crossed - gLastSwitchTime) * driver->sampleRate.load() / 1000.0;
        *missed = frames > 1.5 * driver->blockFrames;
    }
    gSwitchSeen = true;
    gLastSwitchTime = *crossed;
    return half;
}

bool AAsioStreaming::CardEnteredHalf(int32_t half, uint32_t crossed)
{
    // The card still works in the other half, and has not crossed since the
    // crossing behind this one: the copies read what it captured and wrote
    // where it will take them. Anything else means it entered this half (or
    // went once round the whole buffer) while the service thread copied.
    // The copies' loads come before these.
#if defined(__SANITIZE_THREAD__)
    std::atomic_signal_fence(std::memory_order_acquire);  // ThreadSanitizer takes no thread fences
#else
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    const int32_t r = gCard.getRecentBuffer();
    const bool inThisHalf = (r >= kCardHalfBytes) == (half == 1);
    return inThisHalf || gCard.getRecentTime() != crossed;
}

void AAsioStreaming::CopyInputs(AAsioDriver* driver, const int32_t* half, int32_t h)
{
    const int32_t frames = driver->blockFrames;
    for (int32_t n = 0; n < driver->inputBufferCount; ++n) {
        int32_t* to = driver->inputBuffers[n];
        if (to == nullptr) continue;
        to += h;
        const int32_t* from = half + driver->inputChannel[n];
        for (int32_t f = 0; f < frames; ++f) to[f] = from[f * kCardSlots];
    }
}

void AAsioStreaming::CopyOutputs(AAsioDriver* driver, int32_t* half, int32_t h)
{
    const int32_t frames = driver->blockFrames;
    bool covered[kChannels] = {};
    for (int32_t n = 0; n < driver->outputBufferCount; ++n)
        if (driver->outputBuffers[n] != nullptr) covered[driver->outputChannel[n]] = true;
    for (int32_t c = 0; c < kChannels; ++c) {
        if (covered[c]) continue;
        int32_t* to = half + OutputSlot(c);
        for (int32_t f = 0; f < frames; ++f) to[f * kCardSlots] = 0;
    }
    for (int32_t n = 0; n < driver->outputBufferCount; ++n) {
        const int32_t* from = driver->outputBuffers[n];
        if (from == nullptr) continue;
        from += h;
        const int32_t c = driver->outputChannel[n];
        int32_t* to = half + OutputSlot(c);
        if (c < 2) {
            for (int32_t f = 0; f < frames; ++f) to[f * kCardSlots] = from[f];
        } else {
            // One frame late: the last sample waits for the next block.
            to[0] = driver->carrySample[n];
            for (int32_t f = 1; f < frames; ++f) to[f * kCardSlots] = from[f - 1];
            driver->carrySample[n] = from[frames - 1];
        }
    }
}

void AAsioStreaming::SwitchBuffers(AAsioDriver* driver)
{
    // Raised before `started` is looked at, so disposeBuffers (which clears
    // `started` first) either sees this switch or this switch sees it stopped.
    driver->switchBusy.store(1);
    AAsioDriver::switchOnThisThread = driver;
    ASIOCallbacks* host = driver->callbacks.load(std::memory_order_acquire);
    if (driver->started.load() == 0 || host == nullptr || driver->cardBuffer == nullptr) {
        AAsioDriver::switchOnThisThread = nullptr;
        driver->switchBusy.store(0);
        return;
    }
    driver->lock.BeginWrite();
    const ASIOTimeStamp now = StampNow();
    driver->timeStamp.store(AsioJoin(now.hi, now.lo));
    driver->lock.EndWrite();
    uint32_t crossed = 0;
    bool missed = false;
    const int32_t half = NextCardHalf(driver, &crossed, &missed);
    if (half < 0) {
        AAsioDriver::switchOnThisThread = nullptr;
        driver->switchBusy.store(0);
        gCard.sleep(1);
        return;
    }
    int32_t* card = driver->cardBuffer + half * kHalfSamples;
    const int32_t h = driver->bufferIndex * driver->blockFrames;
    CopyInputs(driver, card, h);
    CopyOutputs(driver, card, h);
    // Samples lost, before the host takes this block: a half went by
    // unread, or the card came into this half while it was being copied (a
    // service thread held up for a block does that on any card). The host
    // is asked once to resynchronise.
    if (missed || CardEnteredHalf(half, crossed)) {
        ASIOCallbacks* told = driver->callbacks.load(std::memory_order_acquire);
        if (told != nullptr && told->asioMessage != nullptr) told->asioMessage(kAsioResyncRequest, 0, nullptr, nullptr);
    }
    driver->lock.BeginWrite();
    driver->samplePosition.store(driver->samplePosition.load() + driver->blockFrames);
    driver->lock.EndWrite();
    if (driver->timeInfoMode.load() != 0)
        SwitchBuffersWithTime(driver);
    else if (host->bufferSwitch != nullptr)
        host->bufferSwitch(driver->bufferIndex, ASIOFalse);
    driver->bufferIndex = 1 - driver->bufferIndex;
    AAsioDriver::switchOnThisThread = nullptr;
    driver->switchBusy.store(0);
}

uint32_t ComputeTimeCode(int32_t r, uint32_t s, uint32_t previousLow)
{
    // 32-bit signed arithmetic; % and / truncate toward zero.
    const int32_t p = static_cast<int32_t>(s) - static_cast<int32_t>(kTapeZeroSample) - (r % kCardHalfBytes) / 32;
    if (!gTimeCodeSeen) {
        gTimeCodeSeen = true;
        gLastTimeCode = p;
    }
    const int32_t d = p - gLastTimeCode;
    gLastTimeCode = p;
    if (d != kBlockFrames) {
        const int32_t before = gRejectBudget;
        gRejectBudget = before - 1;
        if (before > 0) {
            Trace("reject\n");
            // The previous position carried on by one block. It already holds
            // the offset; a previous 0 (no valid time code) stays 0.
            return previousLow != 0 ? previousLow + static_cast<uint32_t>(kBlockFrames) : 0;
        }
    }
    if (d >= kBlockFrames - 3 && d <= kBlockFrames + 3) {
        gRejectBudget = 2;
        return p != 0 ? static_cast<uint32_t>(p) + static_cast<uint32_t>(kTimeCodeOffset) : 0;
    }
    return 0;
}

void AAsioStreaming::SwitchBuffersWithTime(AAsioDriver* driver)
{
    driver->lock.BeginWrite();
    ASIOSamples position { 0, 0 };
    ASIOTimeStamp stamp { 0, 0 };
    driver->getSamplePosition(&position, &stamp);
    AsioTimeInfo& info = driver->asioTime.timeInfo;
    info.samplePosition = position;
    info.systemTime = stamp;
    info.sampleRate = driver->sampleRate.load();
    info.flags |= driver->pendingTimeFlags.exchange(0);
    if (driver->timeCodeRead.load() != 0) {
        ASIOSamples& tc = driver->asioTime.timeCode.timeCodeSamples;
        tc.hi = 0;
        const auto r = static_cast<int32_t>(gCard.getRecentBuffer());
        const uint32_t s = gCard.getCurrentSample();
        tc.lo = ComputeTimeCode(r, s, tc.lo);
    }
    driver->lock.EndWrite();
    ASIOCallbacks* host = driver->callbacks.load(std::memory_order_acquire);
    if (host != nullptr) {
        if (host->bufferSwitchTimeInfo != nullptr)
            host->bufferSwitchTimeInfo(&driver->asioTime, driver->bufferIndex, ASIOTrue);
        else if (host->bufferSwitch != nullptr)
            host->bufferSwitch(driver->bufferIndex, ASIOTrue);
    }
    // Each change is reported with one switch.
    info.flags &= ~(kSampleRateChanged | kClockSourceChanged);
}
