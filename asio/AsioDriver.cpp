#include "asio/AsioDriver.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "asio/AsioCard.h"
#include "asio/AsioStreaming.h"
#include "platform/DebugOutput.h"

std::atomic<int32_t> liveObjects { 0 };
thread_local const AAsioDriver* AAsioDriver::switchOnThisThread = nullptr;

// ---------------------------------------------------------------------------
// Helpers

void AsioCopyText(char* destination, int size, const char* text)
{
    if (destination == nullptr || size <= 0) return;
    if (text == nullptr) text = "";
    const std::size_t limit = static_cast<std::size_t>(size) - 1;
    std::size_t n = std::strlen(text);
    if (n > limit) n = limit;
    std::memcpy(destination, text, n);
    destination[n] = '\0';
}

uint64_t AsioThreadId()
{
    // pthread_self is unique among live threads and never 0 with glibc.
    return static_cast<uint64_t>(pthread_self());
}

// ---------------------------------------------------------------------------
// ASampleLock

void ASampleLock::BeginWrite()
{
    const uint64_t self = AsioThreadId();
    // Writers are the service thread and, between blocks, start(); a writer
    // never waits longer than another writer's few stores.
    for (;;) {
        uint32_t s = sequence.load(std::memory_order_relaxed);
        if ((s & 1) == 0
            && sequence.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
            break;
    }
    owner.store(self, std::memory_order_relaxed);
}

void ASampleLock::EndWrite()
{
    owner.store(0, std::memory_order_relaxed);
    sequence.fetch_add(1, std::memory_order_release);
}

bool ASampleLock::HeldByCaller() const
{
    return owner.load(std::memory_order_relaxed) == AsioThreadId();
}

// ---------------------------------------------------------------------------
// AComObject

AComObject::AComObject(IUnknown* outerUnknown) : inner(this)
{
    outer = outerUnknown != nullptr ? outerUnknown : &inner;
    liveObjects.fetch_add(1, std::memory_order_acq_rel);
}

AComObject::~AComObject()
{
    liveObjects.fetch_sub(1, std::memory_order_acq_rel);
}

HRESULT AComObject::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown) {
        *object = &inner;
        inner.AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG AComObject::NonDelegatingAddRef()
{
    const int32_t count = refCount.fetch_add(1, std::memory_order_relaxed) + 1;
    return count < 1 ? 1u : static_cast<ULONG>(count);
}

ULONG AComObject::NonDelegatingRelease()
{
    const int32_t count = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        // Keeps a Release made during the destruction from destroying again.
        refCount.store(1, std::memory_order_relaxed);
        delete this;
        return 0;
    }
    return count < 1 ? 1u : static_cast<ULONG>(count);
}

// ---------------------------------------------------------------------------
// AAsioDriver: creation and destruction

AAsioDriver::AAsioDriver(IUnknown* outerUnknown, HRESULT* /*result*/) : AComObject(outerUnknown)
{
    timeCodeWasOn = gCard.isMTCEnabled() ? 1 : 0;
    // The trace lines of the kernel notification go through the debug
    // output's queue; its draining thread starts here, on the host's thread.
    StartDebugOutputQueue();
    serviceThread = std::make_unique<ACallbackThread>();
    serviceThread->SetCallback(&AAsioStreaming::ServiceRoutine, this);
    // The service thread raises its own priority when it first runs (the
    // handle Start returns belongs to the thread, which closes it).
    serviceThread->Start(0, nullptr, kServiceInterval);
}

AAsioDriver::~AAsioDriver()
{
    callbacks.store(nullptr, std::memory_order_release);
    stop();
    outputOpen.store(0);
    inputOpen.store(0);
    // The service thread leaves its alertable wait, stops the card streaming
    // it started (the opens are cleared) and ends; Stop returns after that.
    serviceThread->Stop();
    if (gStreaming.load() != 0) AAsioStreaming::StopStreaming(this);
    disposeBuffers();
    if (timeCodeWasOn != 0) gCard.enableMTC(1);
}

HRESULT AAsioDriver::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    if (iid == kDriverClassId) {
        IASIO* asio = this;
        *object = asio;
        asio->AddRef();
        return S_OK;
    }
    return AComObject::NonDelegatingQueryInterface(iid, object);
}

// ---------------------------------------------------------------------------
// Initialisation

void AAsioDriver::SetError(const char* text)
{
    AsioCopyText(errorMessage, kErrorMessageSize, text);
}

namespace {
double RateFromCard()
{
    return gCard.getSampleRate() == 48000 ? 48000.0 : 44100.0;
}
}  // namespace

void AAsioDriver::Initialise()
{
    sampleRate.store(RateFromCard());
    gCard.setSampleRate(static_cast<uint32_t>(sampleRate.load()));
    if (gCard.isMaster()) gCard.setClockMode(1);
    gCard.enableMTC(0);
    SetError("Error while opening input!");
    // Opening the input.
    stop();
    SetError("ASIO ZEVA driver inputOpen error");
    blockFrames = kBlockFrames;
    sampleRate.store(RateFromCard());
    inputOpen.store(1);
    SetError("Error while opening the output!");
    outputOpen.store(1);
    active.store(1);
}

ASIOBool AAsioDriver::init(void* /*systemHandle*/)
{
    if (active.load() == 0) Initialise();
    return ASIOTrue;
}

void AAsioDriver::getDriverName(char* name)
{
    AsioCopyText(name, kAsioDriverNameSize, "ZEVA ASIO");
}

int32_t AAsioDriver::getDriverVersion()
{
    return 1;
}

void AAsioDriver::getErrorMessage(char* text)
{
    AsioCopyText(text, kAsioErrorMessageSize, errorMessage);
}

// ---------------------------------------------------------------------------
// Start and stop

void AAsioDriver::WaitForSwitch()
{
    if (switchOnThisThread == this) return;
    while (switchBusy.load() != 0) gCard.sleep(1);
}

ASIOError AAsioDriver::start()
{
    if (active.load() == 0) Initialise();
    // A switch that began before an earlier stop may still be finishing; the
    // values below are the ones it works with.
    WaitForSwitch();
    lock.BeginWrite();
    samplePosition.store(0);
    timeStamp.store(0);
    lock.EndWrite();
    bufferIndex = 0;
    for (int32_t& carry : carrySample) carry = 0;
    freshStart.store(1);
    started.store(1);
    return ASE_OK;
}

ASIOError AAsioDriver::stop()
{
    started.store(0);
    return ASE_OK;
}

// ---------------------------------------------------------------------------
// Queries

ASIOError AAsioDriver::getChannels(int32_t* inputs, int32_t* outputs)
{
    if (active.load() == 0) return ASE_NotPresent;
    if (inputs == nullptr || outputs == nullptr) return ASE_InvalidParameter;
    *inputs = kChannels;
    *outputs = kChannels;
    return ASE_OK;
}

ASIOError AAsioDriver::getLatencies(int32_t* input, int32_t* output)
{
    if (active.load() == 0) return ASE_NotPresent;
    if (input == nullptr || output == nullptr) return ASE_InvalidParameter;
    *input = kInputLatency;
    *output = kOutputLatency;
    return ASE_OK;
}

ASIOError AAsioDriver::getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity)
{
    if (active.load() == 0) Initialise();
    if (minimum == nullptr || maximum == nullptr || preferred == nullptr || granularity == nullptr)
        return ASE_InvalidParameter;
    *minimum = blockFrames;
    *maximum = blockFrames;
    *preferred = blockFrames;
    *granularity = 0;
    return ASE_OK;
}

ASIOError AAsioDriver::canSampleRate(ASIOSampleRate rate)
{
    if (active.load() == 0) return ASE_NotPresent;
    return rate == 48000.0 || rate == 44100.0 ? ASE_OK : ASE_NoClock;
}

ASIOError AAsioDriver::getSampleRate(ASIOSampleRate* rate)
{
    if (active.load() == 0) return ASE_NotPresent;
    if (rate == nullptr) return ASE_InvalidParameter;
    *rate = sampleRate.load();
    return ASE_OK;
}

ASIOError AAsioDriver::setSampleRate(ASIOSampleRate rate)
{
    if (active.load() == 0) return ASE_NotPresent;
    if (rate != 44100.0 && rate != 48000.0) return ASE_NoClock;
    if (rate == sampleRate.load()) return ASE_OK;
    sampleRate.store(rate);
    // The time-info record is the service thread's while it streams; the
    // change reaches it with the next switch.
    pendingTimeFlags.fetch_or(kSampleRateChanged);
    gCard.setSampleRate(rate == 44100.0 ? 44100u : 48000u);
    // The card's millisecond count may jump when its rate changes: the next
    // block is not measured against the last one at the old rate.
    freshStart.store(1);
    ASIOCallbacks* host = callbacks.load(std::memory_order_acquire);
    if (host != nullptr && host->sampleRateDidChange != nullptr) host->sampleRateDidChange(rate);
    return ASE_OK;
}

ASIOError AAsioDriver::getClockSources(ASIOClockSource* clocks, int32_t* count)
{
    if (clocks == nullptr || count == nullptr) return ASE_InvalidParameter;
    // A count below 2 (0 included, as hosts pass it before they know how
    // many sources there are) gets the internal clock alone, which the card
    // always has; the count answered is the number of entries filled.
    const int32_t mode = gCard.getClockMode();
    clocks[0].index = 0;
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = mode == 1 ? ASIOTrue : ASIOFalse;
    AsioCopyText(clocks[0].name, sizeof clocks[0].name, "Internal");
    if (*count >= 2) {
        clocks[1].index = 1;
        clocks[1].associatedChannel = -1;
        clocks[1].associatedGroup = -1;
        clocks[1].isCurrentSource = mode == 0 ? ASIOTrue : ASIOFalse;
        AsioCopyText(clocks[1].name, sizeof clocks[1].name, "External");
        *count = 2;
    } else {
        *count = 1;
    }
    return ASE_OK;
}

ASIOError AAsioDriver::setClockSource(int32_t reference)
{
    if (reference == 0)
        gCard.setClockMode(1);
    else if (reference == 1)
        gCard.setClockMode(0);
    else
        return ASE_NotPresent;
    pendingTimeFlags.fetch_or(kClockSourceChanged);
    return ASE_OK;
}

ASIOError AAsioDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp)
{
    if (active.load() == 0) return ASE_NotPresent;
    if (position == nullptr || stamp == nullptr) return ASE_InvalidParameter;
    double frames = 0;
    uint64_t when = 0;
    lock.Read([&] {
        when = timeStamp.load();
        frames = samplePosition.load();
    });
    stamp->hi = static_cast<uint32_t>(when >> 32);
    stamp->lo = static_cast<uint32_t>(when);
    *position = AsioSamplesFromFrames(frames);
    return ASE_OK;
}

ASIOSamples AsioSamplesFromFrames(double frames)
{
    constexpr double kTwoTo32 = 4294967296.0;
    if (frames >= kTwoTo32) {
        const double high = static_cast<double>(static_cast<uint32_t>(frames / kTwoTo32));
        return ASIOSamples { static_cast<uint32_t>(high), static_cast<uint32_t>(frames - high * kTwoTo32) };
    }
    return ASIOSamples { 0, static_cast<uint32_t>(frames) };
}

ASIOError AAsioDriver::getChannelInfo(ASIOChannelInfo* info)
{
    if (active.load() == 0) return ASE_NotPresent;
    if (info == nullptr) return ASE_InvalidParameter;
    if (info->channel < 0) return ASE_InvalidParameter;
    info->isActive = ASIOTrue;
    info->channelGroup = 0;
    if (info->channel >= kChannels) return ASE_InvalidParameter;
    info->type = ASIOSTInt32LSB;
    char name[kAsioChannelNameSize];
    std::snprintf(name, sizeof name, "ZEVAKOL%d", static_cast<int>(info->channel));
    AsioCopyText(info->name, kAsioChannelNameSize, name);
    return ASE_OK;
}

// ---------------------------------------------------------------------------
// Buffers

void AAsioDriver::FreeBuffers()
{
    for (int i = 0; i < kChannels; ++i) {
        std::free(inputBuffers[i]);
        inputBuffers[i] = nullptr;
        std::free(outputBuffers[i]);
        outputBuffers[i] = nullptr;
    }
    inputBufferCount = 0;
    outputBufferCount = 0;
}

ASIOError AAsioDriver::createBuffers(
    ASIOBufferInfo* infos, int32_t count, int32_t bufferSize, ASIOCallbacks* hostCallbacks)
{
    SetError("Error createBuffers");
    // The card moves exactly 2,048 frames per block; any other size could
    // only overrun or starve the host's buffers.
    if (bufferSize != kBlockFrames) {
        SetError("Error createBuffers: the buffer size must be 2048 frames");
        return ASE_InvalidMode;
    }
    if (count < 0 || (count > 0 && infos == nullptr)) return ASE_InvalidParameter;
    // Buffers left from an earlier call are freed rather than lost.
    if (inputBufferCount != 0 || outputBufferCount != 0) disposeBuffers();
    inputBufferCount = 0;
    outputBufferCount = 0;
    blockFrames = bufferSize;
    bool shortage = false;
    for (int32_t i = 0; i < count; ++i) {
        ASIOBufferInfo& info = infos[i];
        if (info.channelNum < 0 || info.channelNum >= kChannels) {
            disposeBuffers();
            return ASE_InvalidParameter;
        }
        const bool input = info.isInput != ASIOFalse;
        int32_t& n = input ? inputBufferCount : outputBufferCount;
        if (n >= kChannels) {
            disposeBuffers();
            return ASE_InvalidParameter;
        }
        (input ? inputChannel : outputChannel)[n] = info.channelNum;
        // Zero-filled for both directions: an input half the card has not
        // filled yet reads as silence, not as old heap contents.
        auto* buffer = static_cast<int32_t*>(std::calloc(2 * static_cast<std::size_t>(bufferSize), sizeof(int32_t)));
        if (buffer != nullptr) {
            (input ? inputBuffers : outputBuffers)[n] = buffer;
            info.buffers[0] = buffer;
            info.buffers[1] = buffer + bufferSize;
        } else {
            info.buffers[0] = nullptr;
            info.buffers[1] = nullptr;
            shortage = true;
        }
        ++n;
    }
    if (shortage) {
        disposeBuffers();
        return ASE_NoMemory;
    }
    callbacks.store(hostCallbacks, std::memory_order_release);
    pendingTimeFlags.store(0);
    if (hostCallbacks != nullptr && hostCallbacks->asioMessage != nullptr
        && hostCallbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0) {
        timeInfoMode.store(1);
        asioTime.timeInfo.speed = 1.0;
        asioTime.timeInfo.systemTime = ASIOTimeStamp { 0, 0 };
        asioTime.timeInfo.samplePosition = ASIOSamples { 0, 0 };
        asioTime.timeInfo.sampleRate = sampleRate.load();
        asioTime.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        asioTime.timeCode.speed = 1.0;
        asioTime.timeCode.timeCodeSamples = ASIOSamples { 0, 0 };
        asioTime.timeCode.flags = kTcValid | kTcRunning | kTcOnspeed;
    } else {
        timeInfoMode.store(0);
    }
    return ASE_OK;
}

ASIOError AAsioDriver::disposeBuffers()
{
    stop();
    WaitForSwitch();
    FreeBuffers();
    return ASE_OK;
}

ASIOError AAsioDriver::controlPanel()
{
    return ASE_OK;
}

ASIOError AAsioDriver::future(int32_t selector, void* argument)
{
    switch (selector) {
    case kAsioEnableTimeCodeRead:
        timeCodeRead.store(1);
        return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead:
        timeCodeRead.store(0);
        return ASE_SUCCESS;
    case kAsioSetInputMonitor: {
        if (argument == nullptr) return ASE_InvalidParameter;
        const auto* monitor = static_cast<const ASIOInputMonitor*>(argument);
        if (monitor->input > kChannels) return ASE_InvalidParameter;
        gCard.setOpticalThru(monitor->input == -1 ? -1 : monitor->input, monitor->state & 0xFF);
        return ASE_SUCCESS;
    }
    default:
        return ASE_NotPresent;
    }
}

ASIOError AAsioDriver::outputReady()
{
    return ASE_NotPresent;
}

AAsioDriver::AState AAsioDriver::State() const
{
    AState state {};
    state.active = active.load() != 0;
    state.started = started.load() != 0;
    state.timeInfoMode = timeInfoMode.load() != 0;
    state.timeCodeRead = timeCodeRead.load() != 0;
    state.inputBufferCount = inputBufferCount;
    state.outputBufferCount = outputBufferCount;
    for (int32_t i = 0; i < kChannels; ++i) {
        if (inputBuffers[i] != nullptr || outputBuffers[i] != nullptr) state.holdsBuffers = true;
        state.inputChannel[i] = inputChannel[i];
    }
    state.pendingTimeFlags = pendingTimeFlags.load();
    state.callbacks = callbacks.load(std::memory_order_acquire);
    state.asioTime = asioTime;
    return state;
}
