#pragma once
// ZevaAsio's one class: the ASIO driver object.
//
// A host creates it through the class factory (AsioServer.h), calls the IASIO
// operations from its own threads and is called back on the driver's service
// thread (AsioStreaming.h) once per 2,048-frame block.
//
// Threads: every IASIO operation may be called from any host thread, one at a
// time per object, as hosts do. The buffer switch runs on `serviceThread` and
// reads `started`, `callbacks`, the buffers, their counts and channels,
// `bufferIndex` and `blockFrames` without a lock: the host must not create
// buffers while started; disposeBuffers, start and destruction wait for a
// switch under way before they touch what it reads.
//
// The state is the object's own and the streaming code's (AAsioStreaming,
// its one friend), nobody else's.

#include <atomic>
#include <cstdint>
#include <memory>

#include "asio/Asio.h"
#include "platform/Com.h"

class ACallbackThread;

// {5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}: the class, and the interface
// identifier under which a host asks for IASIO.
inline constexpr GUID kDriverClassId
    = { 0x5F3A2C71, 0x8E04, 0x4B9D, { 0xA6, 0xC2, 0x17, 0xE9, 0xD0, 0xB4, 0xF3, 0x58 } };

constexpr int32_t kChannels = 8;          // per direction
constexpr int32_t kBlockFrames = 2048;    // the one buffer size offered
constexpr int32_t kInputLatency = 6144;   // frames
constexpr int32_t kOutputLatency = 2050;  // frames
constexpr int kErrorMessageSize = 136;

// Live AComObject instances in the process; DllCanUnloadNow reads it.
extern std::atomic<int32_t> liveObjects;

// COM identity: the controlling unknown and the reference count.
class AComObject {
public:
    explicit AComObject(IUnknown* outerUnknown);
    virtual ~AComObject();
    AComObject(const AComObject&) = delete;
    AComObject& operator=(const AComObject&) = delete;

    IUnknown* NonDelegatingUnknown() { return &inner; }
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object);
    ULONG NonDelegatingAddRef();
    ULONG NonDelegatingRelease();

protected:
    IUnknown* outer;  // aggregating unknown, or &inner
    std::atomic<int32_t> refCount { 0 };

private:
    class AInnerUnknown final : public IUnknown {
    public:
        explicit AInnerUnknown(AComObject* o) : owner(o) { }
        HRESULT QueryInterface(REFIID iid, void** object) override
        {
            return owner->NonDelegatingQueryInterface(iid, object);
        }
        ULONG AddRef() override { return owner->NonDelegatingAddRef(); }
        ULONG Release() override { return owner->NonDelegatingRelease(); }

    private:
        AComObject* owner;
    };
    AInnerUnknown inner;
};

// Keeps samplePosition and timeStamp consistent between the buffer switch and
// getSamplePosition without ever making the service thread wait for a host
// thread: writers bump a sequence number around their writes, readers retry
// while a write is under way. A writer may read inside its own write section
// (the time-info part reads the position while it holds the lock).
class ASampleLock {
public:
    void BeginWrite();
    void EndWrite();
    bool HeldByCaller() const;
    // Runs read() until it ran without a write overlapping it.
    template <typename F> void Read(F&& read) const
    {
        if (HeldByCaller()) {
            read();
            return;
        }
        for (;;) {
            const uint32_t s1 = sequence.load(std::memory_order_acquire);
            if ((s1 & 1) == 0) {
                read();
                if (sequence.load(std::memory_order_acquire) == s1) return;
            }
        }
    }

private:
    std::atomic<uint32_t> sequence { 0 };
    std::atomic<uint64_t> owner { 0 };  // thread id of the writer, 0 when none
};

class AAsioDriver final : public IASIO, public AComObject {
public:
    // Creation as the class factory does it: the outer unknown (nullptr when
    // not aggregated) and the factory's result, left at S_OK.
    AAsioDriver(IUnknown* outerUnknown, HRESULT* result);
    ~AAsioDriver() override;

    // IUnknown: forwarded to `outer`.
    HRESULT QueryInterface(REFIID iid, void** object) override { return outer->QueryInterface(iid, object); }
    ULONG AddRef() override { return outer->AddRef(); }
    ULONG Release() override { return outer->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IASIO, slots 3-23.
    ASIOBool init(void* systemHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char* text) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override;
    ASIOError getLatencies(int32_t* input, int32_t* output) override;
    ASIOError getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate rate) override;
    ASIOError getSampleRate(ASIOSampleRate* rate) override;
    ASIOError setSampleRate(ASIOSampleRate rate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(
        ASIOBufferInfo* infos, int32_t count, int32_t bufferSize, ASIOCallbacks* hostCallbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* argument) override;
    ASIOError outputReady() override;

    // What the object holds, read at one moment by a host thread while no
    // switch runs: for the driver's own tests, since none of it is part of
    // IASIO.
    struct AState {
        bool active;
        bool started;
        bool timeInfoMode;  // switches go to bufferSwitchTimeInfo
        bool timeCodeRead;
        int32_t inputBufferCount;  // buffers handed to the host
        int32_t outputBufferCount;
        bool holdsBuffers;                // any buffer still allocated
        int32_t inputChannel[kChannels];  // card channel of each input buffer
        uint32_t pendingTimeFlags;        // raised, not yet handed to the host
        const ASIOCallbacks* callbacks;
        ASIOTime asioTime;
    };
    AState State() const;

private:
    friend class AAsioStreaming;

    std::atomic<double> samplePosition { 0 };           // frames handed to the host since start
    int32_t blockFrames = 0;                            // frames per block
    std::atomic<ASIOCallbacks*> callbacks { nullptr };  // the host's, not owned
    ASampleLock lock;
    std::atomic<double> sampleRate { 48000 };
    std::unique_ptr<ACallbackThread> serviceThread;
    std::atomic<int16_t> inputOpen { 0 };
    std::atomic<int16_t> outputOpen { 0 };
    int16_t channelCount = kChannels;
    int32_t inputBufferCount = 0;
    int32_t outputBufferCount = 0;
    int32_t* cardBuffer = nullptr;  // the shared card buffer (service thread only)
    // System time of the last block in nanoseconds: the ASIOTimeStamp halves
    // joined, so that one lock-free word carries both.
    std::atomic<uint64_t> timeStamp { 0 };
    int32_t bufferIndex = 0;
    int32_t carrySample[kChannels] = {};
    int32_t* inputBuffers[kChannels] = {};  // 2 x blockFrames samples each, owned
    int32_t* outputBuffers[kChannels] = {};
    int32_t inputChannel[kChannels] = {};
    int32_t outputChannel[kChannels] = {};
    std::atomic<int32_t> active { 0 };
    std::atomic<int32_t> started { 0 };
    int16_t timeCodeWasOn = 0;
    std::atomic<int16_t> timeInfoMode { 0 };
    std::atomic<int16_t> timeCodeRead { 0 };
    char errorMessage[kErrorMessageSize] = {};
    // The time-info record handed to the host with every
    // bufferSwitchTimeInfo: zero at creation, prepared by createBuffers (host
    // thread, while not streaming), then the buffer switch's (service
    // thread). One per object, so that a second object a host creates and
    // prepares never writes into the record the streaming one is using.
    ASIOTime asioTime {};

    // 1 while a buffer switch runs (set before it looks at `started`).
    std::atomic<int32_t> switchBusy { 0 };
    // Time-info flags raised on host threads (rate or clock source changed),
    // handed to the host with the next switch.
    std::atomic<uint32_t> pendingTimeFlags { 0 };
    // Set by start and setSampleRate: the next block handed out has no
    // earlier one to be measured against (the host was stopped in between,
    // or the card's clock changed its rate).
    std::atomic<int32_t> freshStart { 0 };
    // Whether the service thread has raised its priority (service thread only).
    bool priorityRaised = false;
    // The buffer switch running on this thread, if any: a host that calls
    // stop/disposeBuffers/start from inside its own buffer switch must not
    // wait for that switch to end.
    static thread_local const AAsioDriver* switchOnThisThread;

    void Initialise();
    void FreeBuffers();
    // Waits until no buffer switch is under way (not when called from the
    // service thread itself, i.e. from inside a host callback).
    void WaitForSwitch();
    void SetError(const char* text);
};

// The host's two 32-bit halves of a frame count (getSamplePosition).
ASIOSamples AsioSamplesFromFrames(double frames);

// Copies text into a host buffer of `size` bytes, bounded and terminated.
void AsioCopyText(char* destination, int size, const char* text);

// Id of the calling thread as the driver records it (never 0).
uint64_t AsioThreadId();
