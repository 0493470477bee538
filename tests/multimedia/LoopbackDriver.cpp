// A multimedia driver for the layer's own tests: two stereo wave outputs that
// loop back into two stereo wave inputs, and a MIDI output that loops back into
// a MIDI input. A thread of its own completes blocks every millisecond, as a
// real device would from its interrupt; tests can pause it.
#include "platform/MultimediaDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Plays the part of a sound and MIDI device behind the driver table that ZevaMmDriverEntry
// returns. Open makes a device, Submit queues blocks on it, and the worker thread takes them from
// the front, moves wave bytes through a ring per index or MIDI bytes straight to the inputs, and
// reports each block through the host table. One mutex guards the devices, their queues and the
// rings, and it is held during calls into the host. The entry must run before a device is opened,
// because it stores the host table those calls use.
struct ABlock {
    uint8_t* data;
    uint32_t bytes;
    // Handed back unchanged in BlockDone, so that the host can tell which block has finished.
    uint64_t cookie;
    // Set for every block but consulted only for MIDI output. Wave blocks go by their place in the
    // queue and the bytes at hand.
    std::chrono::steady_clock::time_point due;
};

// An open device. Open allocates it and hands its address out as the handle, and Close deletes it,
// so the handle must not be used after that.
struct ALoopDevice {
    AMmDeviceKind kind;
    uint32_t index;
    AMmHostDevice* host;
    std::deque<ABlock> blocks;
    // Matters to the inputs only: the worker completes output blocks whether or not Start was
    // called.
    bool started = false;
};

struct ALoopback {
    const AMmHostTable* host = nullptr;
    std::mutex mutex;
    std::vector<ALoopDevice*> devices;
    std::deque<uint8_t> ring[2];  // wave out i -> wave in i
    std::thread worker;
    bool stop = false;
    // This and the other atomics are set by the test controls without taking the mutex.
    std::atomic<bool> paused { false };
    std::atomic<int> midiDelayMs { 5 };
    std::atomic<bool> midiNeverDone { false };
    std::atomic<int> opens { 0 };
};

ALoopback gLoop;

uint32_t Count(void*, AMmDeviceKind kind)
{
    return (kind == kMmWaveOut || kind == kMmWaveIn) ? 2 : 1;
}

MMRESULT Caps(void*, AMmDeviceKind kind, uint32_t index, AMmDeviceCaps* caps)
{
    // Indexed by the kind's value, so the order of the names must match the order of
    // AMmDeviceKind.
    static const char* kNames[] = { "Loop Out %u", "Loop In %u", "Loop MIDI Out %u", "Loop MIDI In %u" };
    caps->manufacturerId = 7;
    caps->productId = static_cast<uint16_t>(kind == kMmWaveOut || kind == kMmMidiOut ? 15 : 14);
    caps->driverVersion = 0x0100;
    // The last device reports a name longer than the field, unterminated, to
    // check that the layer cuts it.
    if (kind == kMmWaveIn && index == 1) {
        std::memset(caps->name, 'N', sizeof caps->name);
    } else {
        std::snprintf(caps->name, sizeof caps->name, kNames[kind], unsigned(index + 1));
    }
    caps->channels = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT Query(void*, AMmDeviceKind, uint32_t, const WAVEFORMATEX* f)
{
    // Stereo at 24 bits makes a frame of 2 x 3 = 6 bytes, so 48,000 Hz must come with 288,000
    // bytes per second. Fields that disagree with each other are refused.
    const bool ok = f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels == 2 && f->wBitsPerSample == 24
        && f->nBlockAlign == 6 && (f->nSamplesPerSec == 44100 || f->nSamplesPerSec == 48000)
        && f->nAvgBytesPerSec == f->nSamplesPerSec * 6;
    return ok ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

void Work()
{
    for (;;) {
        // The loopback's clock: it moves its blocks on every millisecond.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Held through the host callbacks below. The mutex is not recursive, so a callback that
        // called Submit, Reset or Close on this thread would lock up.
        std::lock_guard<std::mutex> lock(gLoop.mutex);
        if (gLoop.stop) return;
        // Blocks stay queued during a pause, but their due times do not move, so a MIDI block that
        // fell due meanwhile goes out on the first pass afterwards.
        if (gLoop.paused) continue;
        const auto now = std::chrono::steady_clock::now();
        for (ALoopDevice* d : gLoop.devices) {
            if (d->blocks.empty()) continue;
            // A reference into the queue, which is why pop_front comes last in each case. At most
            // one block per device completes in a pass.
            ABlock& b = d->blocks.front();
            switch (d->kind) {
            case kMmWaveOut:
                gLoop.ring[d->index].insert(gLoop.ring[d->index].end(), b.data, b.data + b.bytes);
                gLoop.host->BlockDone(d->host, b.cookie, b.bytes);
                d->blocks.pop_front();
                break;
            case kMmWaveIn: {
                auto& ring = gLoop.ring[d->index];
                // Only whole blocks are filled: with 400 bytes in the ring, a block of 600 waits
                // for the next 200.
                if (!d->started || ring.size() < b.bytes) break;
                std::copy(ring.begin(), ring.begin() + b.bytes, b.data);
                ring.erase(ring.begin(), ring.begin() + b.bytes);
                gLoop.host->BlockDone(d->host, b.cookie, b.bytes);
                d->blocks.pop_front();
                break;
            }
            case kMmMidiOut:
                // A block held here also holds up those queued behind it, even if they are due.
                if (gLoop.midiNeverDone || now < b.due) break;
                for (ALoopDevice* in : gLoop.devices)
                    if (in->kind == kMmMidiIn && in->started) gLoop.host->MidiInput(in->host, b.data, b.bytes, 0);
                gLoop.host->BlockDone(d->host, b.cookie, b.bytes);
                d->blocks.pop_front();
                break;
            case kMmMidiIn:
                break;
            }
        }
    }
}

MMRESULT Open(void*, AMmDeviceKind kind, uint32_t index, const WAVEFORMATEX* format, AMmHostDevice* host, void** out)
{
    if ((kind == kMmWaveOut || kind == kMmWaveIn) && Query(nullptr, kind, index, format) != MMSYSERR_NOERROR)
        return WAVERR_BADFORMAT;
    std::lock_guard<std::mutex> lock(gLoop.mutex);
    // Each kind and index can be open once. A second Open is refused until Close has removed the
    // first.
    for (ALoopDevice* d : gLoop.devices)
        if (d->kind == kind && d->index == index) return MMSYSERR_ALLOCATED;
    auto* d = new ALoopDevice { kind, index, host, {}, false };
    gLoop.devices.push_back(d);
    if (!gLoop.worker.joinable()) {
        // The last Close leaves this set, and a new worker would return on its first pass if it
        // were not cleared.
        gLoop.stop = false;
        gLoop.worker = std::thread(Work);
    }
    ++gLoop.opens;
    *out = d;
    return MMSYSERR_NOERROR;
}

void Close(void* device)
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(gLoop.mutex);
        auto* d = static_cast<ALoopDevice*>(device);
        gLoop.devices.erase(std::find(gLoop.devices.begin(), gLoop.devices.end(), d));
        delete d;
        if (gLoop.devices.empty()) {
            gLoop.stop = true;
            // Taken out under the lock but joined after it is released, because the worker needs
            // the mutex to see stop and joining while holding it would never end. The move also
            // leaves worker not joinable, so a later Open starts a new thread.
            ending = std::move(gLoop.worker);
            gLoop.ring[0].clear();
            gLoop.ring[1].clear();
        }
    }
    if (ending.joinable()) ending.join();
}

MMRESULT Submit(void* device, uint8_t* data, uint32_t bytes, uint64_t cookie)
{
    std::lock_guard<std::mutex> lock(gLoop.mutex);
    auto* d = static_cast<ALoopDevice*>(device);
    // Keeps the pointer and copies nothing, so the buffer must live until BlockDone or Reset. The
    // delay is read now: with 5 ms the block is due 5 ms from here, and a later change of the
    // delay does not touch it.
    d->blocks.push_back({ data, bytes, cookie,
        std::chrono::steady_clock::now() + std::chrono::milliseconds(gLoop.midiDelayMs.load()) });
    return MMSYSERR_NOERROR;
}

void Reset(void* device)
{
    std::lock_guard<std::mutex> lock(gLoop.mutex);
    auto* d = static_cast<ALoopDevice*>(device);
    // Dropped blocks get no BlockDone call. An input also needs Start again before it takes data.
    d->blocks.clear();
    d->started = false;
}

MMRESULT Start(void* device)
{
    std::lock_guard<std::mutex> lock(gLoop.mutex);
    static_cast<ALoopDevice*>(device)->started = true;
    return MMSYSERR_NOERROR;
}

MMRESULT Stop(void* device)
{
    std::lock_guard<std::mutex> lock(gLoop.mutex);
    // Unlike Reset this keeps the queue, so Start carries on with the same blocks.
    static_cast<ALoopDevice*>(device)->started = false;
    return MMSYSERR_NOERROR;
}

MMRESULT Short(void*, uint32_t message)
{
    std::lock_guard<std::mutex> lock(gLoop.mutex);
    // Lowest byte first: 0x007F3C90 becomes 90 3C 7F. Three bytes are passed on whatever the
    // message, at once and on the caller's thread, so neither the pause nor the MIDI delay
    // applies.
    uint8_t bytes[3] = { uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16) };
    for (ALoopDevice* in : gLoop.devices)
        if (in->kind == kMmMidiIn && in->started) gLoop.host->MidiInput(in->host, bytes, 3, 0);
    return MMSYSERR_NOERROR;
}

// Filled by position, so the functions must stay in the order of AMmDriverTable's members.
const AMmDriverTable kTable = { kMmInterfaceVersion, sizeof(AMmDriverTable), nullptr, Count, Caps, Query, Open, Close,
    Submit, Reset, Start, Stop, Short };

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const AMmDriverTable* ZevaMmDriverEntry(const AMmHostTable* host)
{
    // A host built for another interface version gets null instead of a table it would misread.
    // The host's table is kept by pointer and must outlive the driver's use.
    if (!host || host->version != kMmInterfaceVersion) return nullptr;
    gLoop.host = host;
    return &kTable;
}

// Test controls, found with dlsym.
__attribute__((visibility("default"))) void LoopbackSetPaused(int paused)
{
    gLoop.paused = paused != 0;
}
__attribute__((visibility("default"))) void LoopbackSetMidiDelay(int ms, int neverDone)
{
    gLoop.midiDelayMs = ms;
    gLoop.midiNeverDone = neverDone != 0;
}
__attribute__((visibility("default"))) void LoopbackInjectMidi(const uint8_t* bytes, uint32_t count)
{
    std::lock_guard<std::mutex> lock(gLoop.mutex);
    // Reaches an open MIDI input even before Start, unlike Short and the worker, and passes on any
    // number of bytes as one call.
    for (ALoopDevice* in : gLoop.devices)
        if (in->kind == kMmMidiIn) gLoop.host->MidiInput(in->host, bytes, count, 0);
}

}  // extern "C"
