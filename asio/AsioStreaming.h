#pragma once
// Streaming of the ASIO driver object through the card's kernel driver.
//
// The service thread (ACallbackThread, one per driver object) registers with
// the kernel driver once the driver is initialised, starts the card's
// interrupts and then waits alertably; each notification the kernel driver
// queues to it runs OnKernelNotification, which hands at most one half of the
// 131,072-byte shared card buffer to SwitchBuffers: inputs copied to the host,
// host outputs copied to the card, then the host's buffer switch.
//
// Shared card buffer: two halves of 2,048 frames x 8 slots of 32-bit samples.
// Frame f, slot s of a half is sample f * 8 + s of that half.
//
// Threads: everything here runs on the service thread, except StopStreaming,
// which the destroying thread may call once the service thread has ended.
// Nothing on the switch path allocates or waits for a host thread.

#include <atomic>
#include <cstdint>

#include "asio/Asio.h"
#include "cardapi/ZevaCardFacts.h"
#include "common/WorkerThread.h"

class AAsioDriver;

// Wait interval of the service thread before the driver is initialised, ms.
constexpr int32_t kServiceInterval = 40;
// Bytes of the shared card buffer, and of one half.
constexpr int32_t kCardBufferBytes = 131072;
constexpr int32_t kCardHalfBytes = 65536;
constexpr int32_t kCardSlots = 8;  // samples per card frame
// Gap between two notifications that is traced as late, ms.
constexpr uint32_t kLateGap = 50;
// Offset added to a valid time-code position handed to the host, frames.
constexpr int32_t kTimeCodeOffset = 4033;

class ACallbackThread : public AWorkerThread {
public:
    using Callback = void (*)(void* argument);

    ~ACallbackThread() override = default;
    void OnStart() override { }
    void DoWork() override
    {
        if (callback != nullptr) callback(callbackArgument);
    }
    void OnEnd() override { }
    virtual void SetCallback(Callback function, void* argument)
    {
        callback = function;
        callbackArgument = argument;
    }

    Callback callback = nullptr;
    void* callbackArgument = nullptr;
};

// Process-wide streaming state (one driver object streams at a time).
extern std::atomic<uint8_t> gStreaming;
extern int16_t gHalfToggle;       // half the next switch expects to hand out
extern uint32_t gLastNotifyTime;  // ms of the previous notification
// The card's clock (ms) at the half crossing behind the previous block
// handed out: the next block's crossing should be one block later.
extern uint32_t gLastSwitchTime;
// The driver object whose service thread registered with the kernel driver
// and started the card's interrupts; nullptr while none streams.
extern std::atomic<AAsioDriver*> gStreamingOwner;
extern int32_t gLastTimeCode;   // previous raw time-code position
extern int32_t gRejectBudget;   // irregular blocks still bridged
extern char gTraceBuffer[100];  // text of the last trace line

// Puts the process-wide state back to its values at load (unit tests only).
void ResetStreamingState();

enum class AStreamStart { Streaming, OtherStreams, NoCard };

// The streaming code: the one part of the driver besides the object itself
// that works on its state (AAsioDriver's friend).
class AAsioStreaming {
public:
    // The service thread's work step (ACallbackThread's callback).
    static void ServiceRoutine(void* driver);
    // Registers with the kernel driver and starts the card's interrupts, unless
    // another driver object streams already (its registration and buffer stay
    // untouched) or there is no card.
    static AStreamStart StartStreaming(AAsioDriver* driver);
    // Ends the streaming, if `driver` is the one that started it and is no
    // longer initialised; does nothing for any other driver object.
    static void StopStreaming(AAsioDriver* driver);
    // The kernel driver's notification routine; `driver` is the registered
    // argument (null: only the timing is traced).
    static void OnKernelNotification(void* driver);
    static void SwitchBuffers(AAsioDriver* driver);
    // The shared card buffer the switches work on: the kernel driver's, set
    // by StartStreaming; a stand-in card (the unit tests, the benchmark)
    // hands its own 131,072 bytes.
    static void UseCardBuffer(AAsioDriver* driver, int32_t* buffer);

private:
    // The half of the card buffer that is ready (0 or 1), or -1 for none.
    // `crossed` gets the card's clock (ms) at the crossing behind it;
    // `missed` whether the card crossed more than one block since the
    // previous block handed out: a half went by unread.
    static int32_t NextCardHalf(AAsioDriver* driver, uint32_t* crossed, bool* missed);
    // After the copies of `half`: whether the card entered it meanwhile (it
    // crossed again since `crossed`, or works in it now).
    static bool CardEnteredHalf(int32_t half, uint32_t crossed);
    static void SwitchBuffersWithTime(AAsioDriver* driver);
    // The copies of one block. `half` is the card half (2,048 x 8 samples),
    // h the offset of the host half.
    static void CopyInputs(AAsioDriver* driver, const int32_t* half, int32_t h);
    static void CopyOutputs(AAsioDriver* driver, int32_t* half, int32_t h);
};

ASIOTimeStamp StampNow();

// The time-code position for card buffer position r and tape position s,
// updating gLastTimeCode and gRejectBudget; `previousLow` is the last value
// handed to the host. Returns the new low half of the time-code samples.
uint32_t ComputeTimeCode(int32_t r, uint32_t s, uint32_t previousLow);
