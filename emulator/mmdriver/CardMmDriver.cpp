// libZevaKolMM.so: the card's wave and MIDI driver below platform/multimedia.
//
// Devices are those the running card publishes in its shared state (card
// devices "ZEVAKOL Out (1+2) (n)" ..., decoys when asked); with no card the
// driver has no devices. Wave blocks travel through the card's per-device
// block queues in shared memory (emulator/core/StreamShared.h): Submit puts
// a block (split into queue slots of at most kStreamSlotFrames frames) into
// the queue, the card plays or fills it at its clock, and the driver's pump
// thread reports it done once the card has completed all its slots. MIDI Out
// bytes go to the card over the socket and are done after their wire time
// (31,250 baud: 320 us a byte); MIDI In bytes come from the card's ring.
//
// Locks: each device has `state` (its block ring and cursors; held briefly,
// never across a host call) and `report` (held by the pump while it calls
// BlockDone/MidiInput for that device; Reset and Close take it, so once they
// return no report for the device is under way). The layer must not hold a
// lock that BlockDone needs while it calls Reset or Close.
//
// Another maker's decoy devices are listed but answer MMSYSERR_ALLOCATED to
// an open, as a device in use by some other program would.
#include "emulator/common/CardLink.h"
#include "emulator/common/CardShared.h"
#include "emulator/core/StreamShared.h"
#include "platform/MultimediaDriver.h"
#include "platform/RealTime.h"
#include "platform/ZevaWaveMessages.h"
#include "platform/Time.h"

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace zevacard;

namespace {

constexpr uint32_t kFrameBytes = 6;
constexpr uint32_t kBlockRing = 256;  // host blocks a device holds
constexpr uint32_t kDriverVersion = 0x0100;
constexpr uint32_t kMidiMicrosPerByte = 320;  // 10 bits at 31,250 baud
constexpr int kResetDeadlineMs = 2000;

const AMmHostTable* gHost = nullptr;

ACardLink& Link()
{
    static ACardLink* link = new ACardLink();  // never destroyed (see CardLink.h)
    return *link;
}

uint16_t DeviceKind(AMmDeviceKind kind)
{
    switch (kind) {
    case kMmWaveOut:
        return kDeviceWaveOut;
    case kMmWaveIn:
        return kDeviceWaveIn;
    case kMmMidiOut:
        return kDeviceMidiOut;
    case kMmMidiIn:
        return kDeviceMidiIn;
    }
    return 0;
}

// Copies the published device table consistently (the daemon bumps the
// sequence before and after a change). False when no card runs.
bool ReadDevices(const ACardSharedHeader* shared, std::vector<ADeviceEntry>& out)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint32_t before = shared->deviceSequence.load(std::memory_order_acquire);
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        const uint32_t count
            = std::min<uint32_t>(shared->deviceCount.load(std::memory_order_acquire), kMaxDeviceEntries);
        out.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(&out[i], const_cast<const ADeviceEntry*>(&shared->devices[i]), sizeof(ADeviceEntry));
            // The copy must be complete before the sequence is read again.
#if defined(__SANITIZE_THREAD__)
        std::atomic_signal_fence(std::memory_order_seq_cst);  // ThreadSanitizer takes no thread fences
#else
        std::atomic_thread_fence(std::memory_order_acquire);
#endif
        if (shared->deviceSequence.load(std::memory_order_acquire) == before) {
            for (auto& entry : out) entry.name[sizeof entry.name - 1] = 0;
            return true;
        }
    }
    return false;
}

bool FindDevice(AMmDeviceKind kind, uint32_t index, ADeviceEntry& found, const ACardSharedHeader** sharedOut = nullptr)
{
    const ACardSharedHeader* shared = Link().Shared();
    if (!shared) return false;
    std::vector<ADeviceEntry> entries;
    if (!ReadDevices(shared, entries)) return false;
    uint32_t seen = 0;
    for (const ADeviceEntry& entry : entries) {
        if (entry.kind != DeviceKind(kind) || (entry.flags & kEntryHidden)) continue;
        if (seen++ == index) {
            found = entry;
            if (sharedOut) *sharedOut = shared;
            return true;
        }
    }
    return false;
}

bool FormatFits(const WAVEFORMATEX* f)
{
    return f && f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels == 2 && f->wBitsPerSample == 24
        && f->nBlockAlign == kFrameBytes && (f->nSamplesPerSec == 44100 || f->nSamplesPerSec == 48000)
        && f->nAvgBytesPerSec == f->nSamplesPerSec * kFrameBytes;
}

struct ABlock {
    uint8_t* data;
    uint32_t bytes;
    uint32_t frames;
    uint64_t cookie;
    uint64_t dueMicros;  // MIDI out: when its wire time is over
};

struct ADevice {
    AMmDeviceKind kind;
    uint16_t card;
    uint16_t index;
    AMmHostDevice* host;
    uint64_t generation;
    AStreamQueue* queue = nullptr;  // wave devices
    AMidiRing* ring = nullptr;      // MIDI in

    std::mutex report;
    std::mutex state;
    std::array<ABlock, kBlockRing> blocks {};
    uint32_t submitted = 0;        // host blocks taken
    uint32_t published = 0;        // host blocks fully handed to the queue
    uint32_t publishedFrames = 0;  // of block `published`, frames handed over
    uint32_t completed = 0;        // host blocks reported done
    uint32_t completedFrames = 0;  // of block `completed`, frames back from the card
    uint32_t recordedFrames = 0;   // input: of those, frames the card filled (a stop or
                                   // reset gives a slot back part-filled)
    uint32_t slotsSeen = 0;        // queue completions consumed
    bool started = false;
    bool closing = false;
};

uint64_t NowMicros()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// ---- the pump ------------------------------------------------------------------

// Never destroyed: the pump thread runs until the process ends and must not
// find these gone during static destruction.
struct APumpState {
    std::mutex devicesMutex;  // the list; never held across a host call
    std::mutex passMutex;     // held by the pump for one pass over its copy of the list
    std::vector<ADevice*> devices;
    std::condition_variable devicesChanged;
    std::once_flag started;
};
APumpState& Pump()
{
    static APumpState* state = new APumpState();
    return *state;
}

// Hands queued host blocks to the card's queue while it has room. Caller holds `state`.
void PublishLocked(ADevice& d)
{
    if (!d.queue) return;
    while (d.published != d.submitted) {
        ABlock& block = d.blocks[d.published % kBlockRing];
        if (block.frames == 0) {
            ++d.published;
            continue;
        }
        AStreamSlot* slot = StreamNextFree(d.queue);
        if (!slot) return;
        const uint32_t frames = std::min(block.frames - d.publishedFrames, kStreamSlotFrames);
        slot->frames = frames;
        slot->cookie = d.published;
        if (d.kind == kMmWaveOut)
            std::memcpy(slot->data, block.data + size_t(d.publishedFrames) * kFrameBytes, size_t(frames) * kFrameBytes);
        StreamPublish(d.queue);
        d.publishedFrames += frames;
        if (d.publishedFrames == block.frames) {
            ++d.published;
            d.publishedFrames = 0;
        }
    }
}

struct ADone {
    uint64_t cookie;
    uint32_t bytes;
};

// What one pass over a device found.
struct AServiced {
    bool streaming = false;         // a wave device streams: started, or holding blocks
    uint64_t midiDue = UINT64_MAX;  // MIDI Out: when its next message's wire time is over (us)
};

// One pass over a device: completions, more publishing, MIDI. Runs on the
// pump thread; host calls happen under `report` only.
AServiced Service(ADevice& d, bool cardGone)
{
    AServiced found;
    std::lock_guard report(d.report);
    ADone done[64];
    int count = 0;
    uint8_t midi[1024];
    uint32_t midiCount = 0;
    {
        std::lock_guard state(d.state);
        if (d.closing) return found;
        if (d.queue) {
            const uint32_t queueDone = d.queue->completed.load(std::memory_order_acquire);
            while (d.slotsSeen != queueDone && count < 64) {
                AStreamSlot& slot = d.queue->slots[d.slotsSeen % kStreamSlots];
                ABlock& block = d.blocks[d.completed % kBlockRing];
                const uint32_t frames = std::min(slot.frames, block.frames - d.completedFrames);
                if (d.kind == kMmWaveIn) {
                    // Only the frames the card filled are the tape's; a slot
                    // given back part-filled ends its block there.
                    const uint32_t filled
                        = d.recordedFrames == d.completedFrames ? std::min(slot.framesDone, frames) : 0;
                    std::memcpy(
                        block.data + size_t(d.completedFrames) * kFrameBytes, slot.data, size_t(filled) * kFrameBytes);
                    d.recordedFrames += filled;
                }
                d.completedFrames += frames;
                ++d.slotsSeen;
                while (d.completed != d.published && count < 64) {
                    ABlock& head = d.blocks[d.completed % kBlockRing];
                    if (d.completedFrames < head.frames) break;
                    done[count++]
                        = ADone { head.cookie, d.kind == kMmWaveIn ? d.recordedFrames * kFrameBytes : head.bytes };
                    ++d.completed;
                    d.completedFrames = 0;
                    d.recordedFrames = 0;
                }
            }
            // Blocks with no whole frame are done as soon as they are reached.
            while (d.completed != d.published && count < 64 && d.blocks[d.completed % kBlockRing].frames == 0
                && d.completedFrames == 0) {
                const ABlock& head = d.blocks[d.completed % kBlockRing];
                done[count++] = ADone { head.cookie, d.kind == kMmWaveIn ? 0u : head.bytes };
                ++d.completed;
            }
            if (cardGone) {
                // The card went away: nothing will complete. Every block goes
                // back rather than leave the program waiting, an input block
                // with only the frames the card had filled (none for a block
                // it never reached): nothing the tape did not give is handed
                // over as recorded. An output block counts what the card took.
                while (d.completed != d.submitted && count < 64) {
                    ABlock& head = d.blocks[d.completed % kBlockRing];
                    done[count++] = ADone { head.cookie,
                        (d.kind == kMmWaveIn ? d.recordedFrames : d.completedFrames) * kFrameBytes };
                    ++d.completed;
                    d.completedFrames = 0;
                    d.recordedFrames = 0;
                }
                d.published = d.completed;
                d.publishedFrames = 0;
                d.queue = nullptr;
            } else {
                PublishLocked(d);
            }
        } else if (d.kind == kMmMidiOut) {
            const uint64_t now = NowMicros();
            while (d.completed != d.submitted && count < 64) {
                ABlock& head = d.blocks[d.completed % kBlockRing];
                if (!cardGone && head.dueMicros > now) {
                    found.midiDue = head.dueMicros;
                    break;
                }
                done[count++] = ADone { head.cookie, head.bytes };
                ++d.completed;
            }
        } else if (d.kind == kMmMidiIn && d.ring) {
            if (cardGone) {
                d.ring = nullptr;
            } else {
                const uint32_t write = d.ring->writeIndex.load(std::memory_order_acquire);
                uint32_t read = d.ring->readIndex.load(std::memory_order_relaxed);
                while (read != write && midiCount < sizeof midi)
                    midi[midiCount++] = d.ring->bytes[read++ % kMidiRingBytes];
                d.ring->readIndex.store(read, std::memory_order_release);
                if (!d.started) midiCount = 0;  // not started: the bytes are dropped, as on the platform
            }
        }
        found.streaming = d.queue && (d.started || d.completed != d.submitted);
        if (count == 64) found.midiDue = 0;  // more to hand back at once
    }
    for (int i = 0; i < count; ++i) gHost->BlockDone(d.host, done[i].cookie, done[i].bytes);
    if (midiCount) gHost->MidiInput(d.host, midi, midiCount, timeGetTime());
    return found;
}

// This thread stands for the card's interrupt: it hands back blocks the
// card is done with, and the program can refill a device only then. At
// normal scheduling a busy machine can keep it from a core for longer than
// a fast card's queue lasts, so while a wave device streams it runs at
// real-time priority where the system permits it (else it stays as it is),
// as the card's clock does in the daemon. At rest it goes back to normal
// scheduling: a real-time thread that wakes as often as blocks complete
// would push the program's own threads aside.
void Schedule(bool realTime)
{
    if (realTime)
        PreferRealTime(pthread_self(), 10);
    else
        LeaveRealTime(pthread_self());
}

void PumpLoop()
{
    std::vector<ADevice*> devices;
    bool realTime = false;
    uint64_t midiDue = UINT64_MAX;  // the earliest MIDI Out message still on the wire, after the last pass
    for (;;) {
        {
            std::unique_lock lock(Pump().devicesMutex);
            Pump().devicesChanged.wait(lock, [] { return !Pump().devices.empty(); });
            devices = Pump().devices;
        }
        const ACardSharedHeader* shared = Link().Shared();
        const uint64_t generation = shared ? shared->generation : 0;
        // Wait for a clock step that completed blocks or moved MIDI bytes,
        // at most until the next MIDI Out message is off the wire, and 10 ms
        // at most while a device streams or holds blocks: a card that went
        // away wakes nobody, and those blocks must go back soon. At rest
        // nothing waits on the pump (a block given to a device is published
        // at once, MIDI bytes wake it), so it looks only every 40 ms: an
        // open program that sits still is not woken a hundred times a second.
        const uint64_t now = NowMicros();
        const uint64_t longest = realTime ? 10'000 : 40'000;
        const uint64_t wait = midiDue <= now ? 0 : std::min<uint64_t>(longest, midiDue - now);
        if (shared && wait > 0) {
            const uint32_t events = shared->streamEvents.load(std::memory_order_acquire);
            const timespec timeout { 0, long(wait) * 1000 };
            syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&shared->streamEvents), FUTEX_WAIT, events, &timeout,
                nullptr, 0);
        } else if (wait > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
        }
        // A device in the copy stays alive for the pass: Close unregisters
        // it and then waits for the pass (Pump().passMutex) before it frees it.
        std::lock_guard pass(Pump().passMutex);
        {
            std::lock_guard lock(Pump().devicesMutex);
            devices = Pump().devices;
        }
        bool streaming = false;
        midiDue = UINT64_MAX;
        for (ADevice* d : devices) {
            const AServiced found = Service(*d, generation != d->generation);
            streaming |= found.streaming;
            midiDue = std::min(midiDue, found.midiDue);
        }
        if (streaming != realTime) {
            Schedule(streaming);
            realTime = streaming;
        }
    }
}

void Register(ADevice* d)
{
    std::call_once(Pump().started, [] { std::thread(PumpLoop).detach(); });
    std::lock_guard lock(Pump().devicesMutex);
    Pump().devices.push_back(d);
    Pump().devicesChanged.notify_all();
}

void Unregister(ADevice* d)
{
    {
        std::lock_guard lock(Pump().devicesMutex);
        for (size_t i = 0; i < Pump().devices.size(); ++i)
            if (Pump().devices[i] == d) {
                Pump().devices.erase(Pump().devices.begin() + long(i));
                break;
            }
    }
    // Wait for a pass that may still hold the device.
    std::lock_guard pass(Pump().passMutex);
}

// ---- the table ----------------------------------------------------------------

uint32_t DeviceCount(void*, AMmDeviceKind kind)
{
    const ACardSharedHeader* shared = Link().Shared();
    if (!shared) return 0;
    std::vector<ADeviceEntry> entries;
    if (!ReadDevices(shared, entries)) return 0;
    uint32_t count = 0;
    for (const ADeviceEntry& entry : entries) count += entry.kind == DeviceKind(kind) && !(entry.flags & kEntryHidden);
    return count;
}

MMRESULT GetCaps(void*, AMmDeviceKind kind, uint32_t index, AMmDeviceCaps* caps)
{
    ADeviceEntry entry {};
    if (!caps || !FindDevice(kind, index, entry)) return MMSYSERR_BADDEVICEID;
    std::memset(caps, 0, sizeof *caps);
    caps->manufacturerId = entry.manufacturer;
    caps->productId = entry.product;
    caps->driverVersion = kDriverVersion;
    std::memcpy(caps->name, entry.name, std::min(sizeof caps->name, sizeof entry.name));
    caps->name[sizeof caps->name - 1] = 0;
    const bool wave = kind == kMmWaveOut || kind == kMmWaveIn;
    caps->formats = 0;  // 24-bit stereo has no WAVE_FORMAT_* bit
    caps->channels = wave ? 2 : 0;
    return MMSYSERR_NOERROR;
}

MMRESULT QueryFormat(void*, AMmDeviceKind kind, uint32_t index, const WAVEFORMATEX* format)
{
    ADeviceEntry entry {};
    if (!FindDevice(kind, index, entry)) return MMSYSERR_BADDEVICEID;
    return FormatFits(format) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MMRESULT MapStatus(int32_t status)
{
    switch (status) {
    case kStatusOk:
        return MMSYSERR_NOERROR;
    case kStatusAllocated:
        return MMSYSERR_ALLOCATED;
    case kStatusNoDevice:
        return MMSYSERR_NODRIVER;
    case kStatusBadFormat:
        return WAVERR_BADFORMAT;
    case kStatusBadRequest:
        return MMSYSERR_BADDEVICEID;
    default:
        return MMSYSERR_ERROR;
    }
}

MMRESULT Open(
    void*, AMmDeviceKind kind, uint32_t index, const WAVEFORMATEX* format, AMmHostDevice* host, void** driverDevice)
{
    if (!driverDevice || !host) return MMSYSERR_INVALPARAM;
    ADeviceEntry entry {};
    const ACardSharedHeader* shared = nullptr;
    if (!FindDevice(kind, index, entry, &shared)) return MMSYSERR_BADDEVICEID;
    const bool wave = kind == kMmWaveOut || kind == kMmWaveIn;
    if (wave && !FormatFits(format)) return WAVERR_BADFORMAT;
    if (entry.flags & kEntryDecoy) return MMSYSERR_ALLOCATED;
    if (entry.flags & kEntryFailsOpen) return MMSYSERR_ERROR;
    ADeviceRequest request { DeviceKind(kind), entry.card, entry.index, 0, wave ? format->nSamplesPerSec : 0 };
    std::vector<uint8_t> reply;
    const int32_t status = Link().Request(kRequestDeviceOpen, &request, sizeof request, &reply);
    if (status != kStatusOk) return MapStatus(status);
    auto* d = new (std::nothrow) ADevice();
    if (!d) return MMSYSERR_NOMEM;
    d->kind = kind;
    d->card = entry.card;
    d->index = entry.index;
    d->host = host;
    d->generation = shared->generation;
    auto* base = reinterpret_cast<uint8_t*>(const_cast<ACardSharedHeader*>(shared));
    auto* area = reinterpret_cast<AStreamArea*>(base + shared->streamAreaOffset);
    if (kind == kMmWaveOut)
        d->queue = &area->output[entry.card][entry.index];
    else if (kind == kMmWaveIn)
        d->queue = &area->input[entry.card][entry.index];
    else if (kind == kMmMidiIn)
        d->ring = const_cast<AMidiRing*>(&shared->midiIn[entry.card]);
    if (d->queue) d->slotsSeen = d->queue->completed.load(std::memory_order_acquire);
    Register(d);
    *driverDevice = d;
    return MMSYSERR_NOERROR;
}

// Asks the card to reset the device's queue and waits (with a deadline) until
// it has. Caller holds `report` and `state`.
void ResetQueueLocked(ADevice& d)
{
    if (d.queue) {
        d.queue->control.fetch_and(~kStreamStarted, std::memory_order_acq_rel);
        const uint32_t request = d.queue->resetRequest.fetch_add(1, std::memory_order_acq_rel) + 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kResetDeadlineMs);
        while (d.queue->resetDone.load(std::memory_order_acquire) != request) {
            const ACardSharedHeader* shared = Link().Shared();
            if (!shared || shared->generation != d.generation || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        d.slotsSeen = d.queue->completed.load(std::memory_order_acquire);
    }
    // What is left is the layer's to mark done.
    d.completed = d.published = d.submitted;
    d.publishedFrames = d.completedFrames = d.recordedFrames = 0;
    d.started = false;
}

void Reset(void* driverDevice)
{
    auto* d = static_cast<ADevice*>(driverDevice);
    if (!d) return;
    std::lock_guard report(d->report);
    std::lock_guard state(d->state);
    ResetQueueLocked(*d);
}

void Close(void* driverDevice)
{
    auto* d = static_cast<ADevice*>(driverDevice);
    if (!d) return;
    Unregister(d);
    {
        std::lock_guard report(d->report);
        std::lock_guard state(d->state);
        ResetQueueLocked(*d);
        d->closing = true;
    }
    if (Link().Generation() == d->generation) {
        ADeviceRequest request { DeviceKind(d->kind), d->card, d->index, 0, 0 };
        Link().Request(kRequestDeviceClose, &request, sizeof request, nullptr);
    }
    delete d;
}

MMRESULT SendMidi(uint16_t card, const uint8_t* bytes, uint32_t count)
{
    std::vector<uint8_t> message;
    for (uint32_t offset = 0; offset < count;) {
        const uint32_t part = std::min<uint32_t>(count - offset, kMaxMidiBytes);
        message.resize(sizeof(AMidiBytes) + part);
        const AMidiBytes header { card, uint16_t(part) };
        std::memcpy(message.data(), &header, sizeof header);
        std::memcpy(message.data() + sizeof header, bytes + offset, part);
        const int32_t status = Link().Request(kRequestMidiFromProgram, message.data(), message.size(), nullptr);
        if (status != kStatusOk) return MapStatus(status);
        offset += part;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT Submit(void* driverDevice, uint8_t* data, uint32_t bytes, uint64_t cookie)
{
    auto* d = static_cast<ADevice*>(driverDevice);
    if (!d || (bytes && !data)) return MMSYSERR_INVALPARAM;
    if (d->kind == kMmMidiIn) return MMSYSERR_NOERROR;  // the layer fills MIDI In buffers from MidiInput
    uint64_t due = 0;
    if (d->kind == kMmMidiOut) {
        const ACardSharedHeader* shared = Link().Shared();
        if (!shared || shared->generation != d->generation) return MMSYSERR_NODRIVER;
        if (bytes) {
            const MMRESULT sent = SendMidi(d->card, data, bytes);
            if (sent != MMSYSERR_NOERROR) return sent;
        }
        due = shared->midiNeverDone.load(std::memory_order_acquire)
            ? UINT64_MAX
            : NowMicros() + uint64_t(bytes) * kMidiMicrosPerByte;
    }
    {
        std::lock_guard state(d->state);
        if (d->submitted - d->completed >= kBlockRing) return MMSYSERR_NOMEM;
        d->blocks[d->submitted % kBlockRing] = ABlock { data, bytes, bytes / kFrameBytes, cookie, due };
        ++d->submitted;
        PublishLocked(*d);
    }
    // The pump sleeps until the card has something for it; a MIDI message
    // is done by the pump's own clock, so it wakes the pump to learn when.
    // Waking writes nothing: the word stays the daemon's.
    if (d->kind == kMmMidiOut)
        if (const ACardSharedHeader* shared = Link().Shared())
            syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&shared->streamEvents), FUTEX_WAKE, INT_MAX, nullptr,
                nullptr, 0);
    return MMSYSERR_NOERROR;
}

// A wave input also shows the card, in its queue's control word, whether it is
// started.
MMRESULT SetStarted(void* driverDevice, bool started)
{
    auto* d = static_cast<ADevice*>(driverDevice);
    if (!d) return MMSYSERR_INVALHANDLE;
    std::lock_guard state(d->state);
    d->started = started;
    if (d->kind == kMmWaveIn && d->queue) {
        if (started)
            d->queue->control.fetch_or(kStreamStarted, std::memory_order_acq_rel);
        else
            d->queue->control.fetch_and(~kStreamStarted, std::memory_order_acq_rel);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT Start(void* driverDevice)
{
    return SetStarted(driverDevice, true);
}
MMRESULT Stop(void* driverDevice)
{
    return SetStarted(driverDevice, false);
}

MMRESULT ShortMessage(void* driverDevice, uint32_t message)
{
    auto* d = static_cast<ADevice*>(driverDevice);
    if (!d || d->kind != kMmMidiOut) return MMSYSERR_INVALHANDLE;
    const uint8_t status = message & 0xFF;
    uint32_t length = 1;
    if (status >= 0x80 && status < 0xF0)
        length = (status & 0xE0) == 0xC0 ? 2 : 3;
    else if (status == 0xF1 || status == 0xF3)
        length = 2;
    else if (status == 0xF2)
        length = 3;
    const uint8_t bytes[3] = { uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16) };
    return SendMidi(d->card, bytes, length);
}

// The card's own device messages (platform/ZevaWaveMessages.h).
MMRESULT DeviceMessage(void* driverDevice, uint32_t message, uintptr_t param1, uintptr_t param2)
{
    auto* d = static_cast<ADevice*>(driverDevice);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (message != kZevaWaveGetLostFrames || (d->kind != kMmWaveIn && d->kind != kMmWaveOut))
        return MMSYSERR_NOTSUPPORTED;
    auto* lost = reinterpret_cast<AZevaLostFrames*>(param1);
    if (!lost || param2 < sizeof(AZevaLostFrames)) return MMSYSERR_INVALPARAM;
    std::lock_guard state(d->state);
    if (!d->queue) return MMSYSERR_NODRIVER;
    static_assert(kZevaLostRuns == kStreamLostRuns, "the answer carries every run the card keeps");
    AZevaLostFrames answer;
    const AStreamQueue* q = d->queue;
    answer.frames = q->lostSinceReset.load(std::memory_order_acquire);
    answer.runs = std::min(q->lostRunCount.load(std::memory_order_acquire), kZevaLostRuns);
    for (uint32_t i = 0; i < answer.runs; ++i) {
        answer.run[i].last = q->lostRuns[i].last.load(std::memory_order_acquire);
        answer.run[i].first = q->lostRuns[i].first.load(std::memory_order_relaxed);
        answer.run[i].frames = q->lostRuns[i].frames.load(std::memory_order_relaxed);
    }
    *lost = answer;
    return MMSYSERR_NOERROR;
}

const AMmDriverTable kTable = {
    kMmInterfaceVersion,
    sizeof(AMmDriverTable),
    nullptr,
    &DeviceCount,
    &GetCaps,
    &QueryFormat,
    &Open,
    &Close,
    &Submit,
    &Reset,
    &Start,
    &Stop,
    &ShortMessage,
    &DeviceMessage,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const AMmDriverTable* ZevaMmDriverEntry(const AMmHostTable* host)
{
    if (!host || host->version != kMmInterfaceVersion || host->size < sizeof(AMmHostTable) || !host->BlockDone
        || !host->MidiInput)
        return nullptr;
    gHost = host;
    return &kTable;
}
