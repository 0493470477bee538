// Open devices of the multimedia layer: handles, header flags, the queue of
// headers with each device, the host side of the driver interface and the
// one callback thread of the process that delivers every completion.
//
// Locks, from outside in: a device's `call` mutex serialises the calls into
// its driver (and keeps the queue in submission order); its `state` mutex
// guards the queue, the header flags and the MIDI input parser for a moment
// at a time and is never held while a driver or a callback runs; the event
// ring's mutex guards the callbacks waiting for the callback thread.
// Callbacks run with no lock held.
#include "platform/multimedia/Devices.h"

#include "platform/multimedia/Drivers.h"
#include "platform/multimedia/MidiInputParser.h"
#include "platform/RealTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unordered_map>
#include <vector>

struct AMmHostDevice { };

namespace zeva::multimedia {

namespace {

constexpr size_t kQueueCapacity = 256;    // headers with one device at a time
constexpr size_t kEventCapacity = 16384;  // callbacks waiting for the callback thread

// ---- header field access ---------------------------------------------------
// The layer writes flags and byte counts from its threads while the caller may
// poll them; both sides go through atomic references.
DWORD LoadFlags(DWORD* flags)
{
    return std::atomic_ref<DWORD>(*flags).load(std::memory_order_acquire);
}
void StoreFlags(DWORD* flags, DWORD v)
{
    std::atomic_ref<DWORD>(*flags).store(v, std::memory_order_release);
}
void StoreCount(DWORD* count, DWORD v)
{
    std::atomic_ref<DWORD>(*count).store(v, std::memory_order_release);
}

// WAVEHDR and MIDIHDR share the leading fields the layer uses.
struct AHeaderView {
    LPSTR* data;
    DWORD* length;
    DWORD* recorded;
    DWORD* flags;
};
static_assert(offsetof(WAVEHDR, lpData) == offsetof(MIDIHDR, lpData)
        && offsetof(WAVEHDR, dwBufferLength) == offsetof(MIDIHDR, dwBufferLength)
        && offsetof(WAVEHDR, dwBytesRecorded) == offsetof(MIDIHDR, dwBytesRecorded)
        && offsetof(WAVEHDR, dwFlags) == offsetof(MIDIHDR, dwFlags),
    "the layer treats both headers alike");

AHeaderView View(void* header)
{
    auto* h = static_cast<WAVEHDR*>(header);
    return { &h->lpData, &h->dwBufferLength, &h->dwBytesRecorded, &h->dwFlags };
}

struct AQueued {
    void* header;
    uint64_t cookie;
};

}  // namespace

struct ADevice : AMmHostDevice, std::enable_shared_from_this<ADevice> {
    AMmDeviceKind kind = kMmWaveOut;
    const AMmDriverTable* table = nullptr;
    void* driverDevice = nullptr;
    uintptr_t handle = 0;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    bool notify = false;  // CALLBACK_FUNCTION

    std::mutex call;               // one driver call at a time, queue in submission order
    std::mutex state;              // queue, flags, pending count, MIDI input
    std::condition_variable idle;  // pending reached 0
    AQueued queue[kQueueCapacity];
    size_t queueHead = 0, queueCount = 0;
    uint64_t nextCookie = 1;
    size_t pending = 0;  // callbacks queued or running
    bool closing = false;

    // MIDI input
    bool midiStarted = false;
    std::chrono::steady_clock::time_point midiStart;
    AMidiInputParser midiIn;
};

namespace {

struct AEvent {
    // Keeps the device alive until its callback has returned, also when the
    // callback closes the device itself. Null: already delivered inline.
    std::shared_ptr<ADevice> device;
    UINT message;
    DWORD_PTR param1, param2;
};

struct ACallbackThread {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable room;
    std::vector<AEvent> ring = std::vector<AEvent>(kEventCapacity);
    size_t head = 0, count = 0;
    bool started = false;
    std::thread::id id;
};

ACallbackThread& Callbacks()
{
    static ACallbackThread* callbacks = new ACallbackThread;  // lives as long as the process
    return *callbacks;
}

bool OnCallbackThread()
{
    ACallbackThread& c = Callbacks();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.started && c.id == std::this_thread::get_id();
}

// The caller's procedure, with the handle type of the device's kind.
template <typename Proc, typename Handle> void Call(const ADevice* d, const AEvent& e)
{
    reinterpret_cast<Proc>(d->callback)(
        reinterpret_cast<Handle>(d->handle), e.message, d->instance, e.param1, e.param2);
}

void Deliver(const AEvent& e)
{
    ADevice* d = e.device.get();
    if (d->notify && d->callback) {
        switch (d->kind) {
        case kMmWaveOut:
            Call<WAVEOUTPROC, HWAVEOUT>(d, e);
            break;
        case kMmWaveIn:
            Call<WAVEINPROC, HWAVEIN>(d, e);
            break;
        case kMmMidiOut:
            Call<MIDIOUTPROC, HMIDIOUT>(d, e);
            break;
        case kMmMidiIn:
            Call<MIDIINPROC, HMIDIIN>(d, e);
            break;
        }
    }
    std::lock_guard<std::mutex> lock(d->state);
    if (--d->pending == 0) d->idle.notify_all();
}

void CallbackLoop()
{
    // Block completions are due within a fraction of a device's queue: on a
    // busy machine a thread of normal scheduling can wait longer than that
    // for a core. So the callback thread runs at real-time priority where
    // the system permits it (else it stays as it is), just below the
    // program's time-critical threads, which the callbacks feed. It sleeps
    // while no callback waits, so this costs nothing at rest.
    PreferRealTime(pthread_self(), 11);
    ACallbackThread& c = Callbacks();
    for (;;) {
        AEvent e;
        {
            std::unique_lock<std::mutex> lock(c.mutex);
            c.wake.wait(lock, [&] { return c.count > 0; });
            e = std::move(c.ring[c.head]);
            c.head = (c.head + 1) % kEventCapacity;
            --c.count;
            c.room.notify_all();
        }
        if (e.device) Deliver(e);
    }
}

void EnsureCallbackThread()
{
    ACallbackThread& c = Callbacks();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.started) return;
    std::thread t(CallbackLoop);
    c.id = t.get_id();
    c.started = true;
    t.detach();  // the process's audio callback thread: it ends with the process
}

// Queues a callback for `d`. Caller holds d->state (pending is counted there).
void PostLocked(ADevice* d, UINT message, DWORD_PTR p1, DWORD_PTR p2)
{
    if (!d->notify) return;
    ++d->pending;
    ACallbackThread& c = Callbacks();
    std::unique_lock<std::mutex> lock(c.mutex);
    // Only a flood of MIDI input could fill the ring; block completions never
    // get lost, so wait for room rather than drop.
    c.room.wait(lock, [&] { return c.count < kEventCapacity || c.id == std::this_thread::get_id(); });
    if (c.count == kEventCapacity) {
        // On the callback thread itself there is no one to make room: drop.
        --d->pending;
        return;
    }
    c.ring[(c.head + c.count) % kEventCapacity] = { d->shared_from_this(), message, p1, p2 };
    ++c.count;
    c.wake.notify_one();
}

// Waits until no callback of `d` is queued or running. On the callback thread
// (a callback resets or closes a device) its queued callbacks run here, inline,
// in order: there is nobody else to run them.
void WaitForCallbacks(ADevice* d)
{
    if (OnCallbackThread()) {
        ACallbackThread& c = Callbacks();
        for (;;) {
            AEvent e {};
            {
                std::lock_guard<std::mutex> lock(c.mutex);
                for (size_t i = 0; i < c.count; ++i) {
                    AEvent& slot = c.ring[(c.head + i) % kEventCapacity];
                    if (slot.device.get() == d) {
                        e = std::move(slot);
                        slot.device.reset();
                        break;
                    }
                }
            }
            if (!e.device) return;
            Deliver(e);
        }
    }
    std::unique_lock<std::mutex> lock(d->state);
    d->idle.wait(lock, [&] { return d->pending == 0; });
}

// ---- handles ---------------------------------------------------------------------
struct AHandles {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<ADevice>> map;
    uintptr_t next = 0x10000;
};

AHandles& Handles()
{
    static AHandles* handles = new AHandles;
    return *handles;
}

// ---- queue -------------------------------------------------------------------------
UINT DoneMessage(AMmDeviceKind kind)
{
    switch (kind) {
    case kMmWaveOut:
        return MM_WOM_DONE;
    case kMmWaveIn:
        return MM_WIM_DATA;
    case kMmMidiOut:
        return MM_MOM_DONE;
    case kMmMidiIn:
        return MM_MIM_LONGDATA;
    }
    return 0;
}

// Marks a header done and posts its callback. Caller holds d->state.
void CompleteLocked(ADevice* d, void* header, DWORD recorded, bool setRecorded)
{
    AHeaderView v = View(header);
    if (setRecorded) StoreCount(v.recorded, recorded);
    StoreFlags(v.flags, (LoadFlags(v.flags) & ~WHDR_INQUEUE) | WHDR_DONE);
    PostLocked(d, DoneMessage(d->kind), reinterpret_cast<DWORD_PTR>(header), 0);
}

void PopHeadLocked(ADevice* d)
{
    d->queueHead = (d->queueHead + 1) % kQueueCapacity;
    --d->queueCount;
}

// Returns every queued header, done, in order. Caller holds d->state.
void ReturnAllLocked(ADevice* d)
{
    while (d->queueCount > 0) {
        void* header = d->queue[d->queueHead].header;
        PopHeadLocked(d);
        const bool input = d->kind == kMmWaveIn || d->kind == kMmMidiIn;
        // The first one holds the system-exclusive message being received, if any.
        const DWORD recorded = d->kind == kMmMidiIn ? d->midiIn.TakeSysEx() : 0;
        CompleteLocked(d, header, recorded, input);
    }
}

// A device whose close has begun takes no more driver calls. Caller holds
// d->call, so a close cannot begin meanwhile.
bool Closing(ADevice* d)
{
    std::lock_guard<std::mutex> lock(d->state);
    return d->closing;
}

// ---- host side of the driver interface -----------------------------------------
void HostBlockDone(AMmHostDevice* host, uint64_t cookie, uint32_t bytes)
{
    auto* d = static_cast<ADevice*>(host);
    if (!d) return;
    std::lock_guard<std::mutex> lock(d->state);
    for (size_t i = 0; i < d->queueCount; ++i) {
        const size_t at = (d->queueHead + i) % kQueueCapacity;
        if (d->queue[at].cookie != cookie) continue;
        void* header = d->queue[at].header;
        // Normally the head; a driver that finishes out of order still gets
        // each header completed once.
        for (size_t j = i; j > 0; --j)
            d->queue[(d->queueHead + j) % kQueueCapacity] = d->queue[(d->queueHead + j - 1) % kQueueCapacity];
        PopHeadLocked(d);
        const DWORD length = *View(header).length;
        CompleteLocked(d, header, std::min<DWORD>(bytes, length), d->kind == kMmWaveIn);
        return;
    }
    // Unknown cookie: already returned by a reset. Nothing to do.
}

// The parser's results as the device delivers them. Lives on the stack of
// one driver call, with d->state held.
class AMidiInput final : public AMidiInputSink {
public:
    AMidiInput(ADevice* device, uint32_t timeMs) : d(device), now(timeMs) { }
    void ShortMessage(DWORD message) override { PostLocked(d, MM_MIM_DATA, message, now); }
    void SysExLost() override { PostLocked(d, MM_MIM_LONGERROR, 0, now); }
    bool SysExBuffer(char** data, DWORD* length) override
    {
        if (d->queueCount == 0) return false;
        AHeaderView v = View(d->queue[d->queueHead].header);
        *data = *v.data;
        *length = *v.length;
        return true;
    }
    void SysExDone(DWORD bytes) override
    {
        void* header = d->queue[d->queueHead].header;
        PopHeadLocked(d);
        CompleteLocked(d, header, bytes, true);
    }

private:
    ADevice* d;
    uint32_t now;
};

void HostMidiInput(AMmHostDevice* host, const uint8_t* bytes, uint32_t count, uint32_t)
{
    auto* d = static_cast<ADevice*>(host);
    if (!d || !bytes) return;
    std::lock_guard<std::mutex> lock(d->state);
    if (!d->midiStarted || d->closing) return;  // input before midiInStart is dropped
    const uint32_t now = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - d->midiStart).count());
    AMidiInput sink(d, now);
    d->midiIn.Parse(bytes, count, sink);
}

const AMmHostTable kHostTable = { kMmInterfaceVersion, sizeof(AMmHostTable), HostBlockDone, HostMidiInput };

}  // namespace

const AMmHostTable& HostTable()
{
    return kHostTable;
}

bool AnyDeviceOpen()
{
    AHandles& h = Handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    return !h.map.empty();
}

std::shared_ptr<ADevice> Lookup(const void* handle, AMmDeviceKind kind)
{
    AHandles& h = Handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.map.find(reinterpret_cast<uintptr_t>(handle));
    if (it == h.map.end() || it->second->kind != kind) return nullptr;
    return it->second;
}

MMRESULT Prepare(const std::shared_ptr<ADevice>& d, void* header, UINT size, size_t expected)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!header || size < expected) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(d->state);
    AHeaderView v = View(header);
    StoreFlags(v.flags, LoadFlags(v.flags) | WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(const std::shared_ptr<ADevice>& d, void* header, UINT size, size_t expected, MMRESULT stillPlaying)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!header || size < expected) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(d->state);
    AHeaderView v = View(header);
    const DWORD flags = LoadFlags(v.flags);
    if (flags & WHDR_INQUEUE) return stillPlaying;
    StoreFlags(v.flags, flags & ~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

// Queues a header; hands it to the driver unless the layer fills it itself
// (MIDI input).
MMRESULT Queue(const std::shared_ptr<ADevice>& d, void* header, UINT size, size_t expected, MMRESULT unprepared,
    MMRESULT stillPlaying)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!header || size < expected) return MMSYSERR_INVALPARAM;
    AHeaderView v = View(header);
    if (!*v.data && *v.length) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> call(d->call);
    uint64_t cookie;
    {
        std::lock_guard<std::mutex> lock(d->state);
        const DWORD flags = LoadFlags(v.flags);
        if (!(flags & WHDR_PREPARED)) return unprepared;
        if (flags & WHDR_INQUEUE) return stillPlaying;
        if (d->closing) return MMSYSERR_INVALHANDLE;
        if (d->queueCount == kQueueCapacity) return MMSYSERR_NOMEM;
        cookie = d->nextCookie++;
        d->queue[(d->queueHead + d->queueCount) % kQueueCapacity] = { header, cookie };
        ++d->queueCount;
        if (d->kind == kMmWaveIn || d->kind == kMmMidiIn) StoreCount(v.recorded, 0);
        StoreFlags(v.flags, (flags & ~WHDR_DONE) | WHDR_INQUEUE);
    }
    if (d->kind == kMmMidiIn) return MMSYSERR_NOERROR;
    const MMRESULT r = d->table->Submit(d->driverDevice, reinterpret_cast<uint8_t*>(*v.data), *v.length, cookie);
    if (r != MMSYSERR_NOERROR) {
        std::lock_guard<std::mutex> lock(d->state);
        // Take it back out (it is the newest entry unless the driver already
        // reported it, which it must not do for a refused block).
        for (size_t i = 0; i < d->queueCount; ++i) {
            const size_t at = (d->queueHead + i) % kQueueCapacity;
            if (d->queue[at].cookie == cookie) {
                for (size_t j = i; j + 1 < d->queueCount; ++j)
                    d->queue[(d->queueHead + j) % kQueueCapacity] = d->queue[(d->queueHead + j + 1) % kQueueCapacity];
                --d->queueCount;
                StoreFlags(v.flags, LoadFlags(v.flags) & ~WHDR_INQUEUE);
                break;
            }
        }
        return r;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT OpenDevice(AMmDeviceKind kind, void** handleOut, UINT id, const WAVEFORMATEX* format, DWORD_PTR callback,
    DWORD_PTR instance, DWORD flags)
{
    const bool query = (kind == kMmWaveOut || kind == kMmWaveIn) && (flags & WAVE_FORMAT_QUERY);
    const DWORD type = flags & CALLBACK_TYPEMASK;
    if (type != CALLBACK_NULL && type != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (type == CALLBACK_FUNCTION && !callback) return MMSYSERR_INVALPARAM;
    if ((kind == kMmWaveOut || kind == kMmWaveIn) && !format) return MMSYSERR_INVALPARAM;
    if (!query && !handleOut) return MMSYSERR_INVALPARAM;
    const AMmDriverTable* table = nullptr;
    uint32_t index = 0;
    if (id == WAVE_MAPPER || !FindDevice(kind, id, &table, &index)) return MMSYSERR_BADDEVICEID;
    if (query) {
        if (!table->QueryFormat) return WAVERR_BADFORMAT;
        return table->QueryFormat(table->context, kind, index, format);
    }
    EnsureCallbackThread();
    auto d = std::make_shared<ADevice>();
    d->kind = kind;
    d->table = table;
    d->callback = callback;
    d->instance = instance;
    d->notify = type == CALLBACK_FUNCTION;
    void* driverDevice = nullptr;
    const MMRESULT r = table->Open(table->context, kind, index, format, d.get(), &driverDevice);
    if (r != MMSYSERR_NOERROR) return r;
    d->driverDevice = driverDevice;
    {
        AHandles& h = Handles();
        std::lock_guard<std::mutex> lock(h.mutex);
        d->handle = h.next;
        h.next += 0x10;
        h.map[d->handle] = d;
    }
    *handleOut = reinterpret_cast<void*>(d->handle);
    static const UINT kOpen[] = { MM_WOM_OPEN, MM_WIM_OPEN, MM_MOM_OPEN, MM_MIM_OPEN };
    std::lock_guard<std::mutex> lock(d->state);
    PostLocked(d.get(), kOpen[kind], 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT CloseDevice(const std::shared_ptr<ADevice>& d, MMRESULT stillPlaying)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> call(d->call);
        {
            std::lock_guard<std::mutex> lock(d->state);
            if (d->closing) return MMSYSERR_INVALHANDLE;
            if (d->queueCount > 0) return stillPlaying;
            d->closing = true;
        }
        d->table->Close(d->driverDevice);
        static const UINT kClose[] = { MM_WOM_CLOSE, MM_WIM_CLOSE, MM_MOM_CLOSE, MM_MIM_CLOSE };
        std::lock_guard<std::mutex> lock(d->state);
        PostLocked(d.get(), kClose[d->kind], 0, 0);
    }
    WaitForCallbacks(d.get());
    AHandles& h = Handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.map.erase(d->handle);
    return MMSYSERR_NOERROR;
}

MMRESULT ResetDevice(const std::shared_ptr<ADevice>& d)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> call(d->call);
        if (Closing(d.get())) return MMSYSERR_INVALHANDLE;
        d->table->Reset(d->driverDevice);
        std::lock_guard<std::mutex> lock(d->state);
        ReturnAllLocked(d.get());
        if (d->kind == kMmMidiIn) {
            d->midiStarted = false;
            d->midiIn.Reset();
        }
    }
    WaitForCallbacks(d.get());
    return MMSYSERR_NOERROR;
}

MMRESULT StartStop(const std::shared_ptr<ADevice>& d, bool start)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> call(d->call);
    if (Closing(d.get())) return MMSYSERR_INVALHANDLE;
    MMRESULT r = MMSYSERR_NOERROR;
    auto fn = start ? d->table->Start : d->table->Stop;
    if (fn) r = fn(d->driverDevice);
    if (d->kind == kMmMidiIn && r == MMSYSERR_NOERROR) {
        std::lock_guard<std::mutex> lock(d->state);
        if (start && !d->midiStarted) d->midiStart = std::chrono::steady_clock::now();
        d->midiStarted = start;
        if (!start) {
            AMidiInput sink(d.get(), 0);
            d->midiIn.Stop(sink);
        }
    }
    return r;
}

MMRESULT DeviceMessage(const std::shared_ptr<ADevice>& d, UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> call(d->call);
    if (Closing(d.get())) return MMSYSERR_INVALHANDLE;
    const AMmDriverTable* table = d->table;
    if (table->size < offsetof(AMmDriverTable, DeviceMessage) + sizeof(table->DeviceMessage) || !table->DeviceMessage)
        return MMSYSERR_NOTSUPPORTED;
    return table->DeviceMessage(d->driverDevice, message, param1, param2);
}

MMRESULT ShortMessage(const std::shared_ptr<ADevice>& d, DWORD message)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!d->table->ShortMessage) return MMSYSERR_NOTSUPPORTED;
    std::lock_guard<std::mutex> call(d->call);
    if (Closing(d.get())) return MMSYSERR_INVALHANDLE;
    return d->table->ShortMessage(d->driverDevice, message);
}

}  // namespace zeva::multimedia
