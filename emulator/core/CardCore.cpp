// The card core: card registers, the chain's transport, the tapes, the
// machine-control messages, the wave streams and the kernel-driver walk.
#include "emulator/core/CardCore.h"
#include "emulator/core/MachineMessages.h"
#include "emulator/core/TapeStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kThreadingSeconds = 1;  // threading a tape takes 1.0 s of card time

enum class AMotion : uint8_t { Stopped, Playing, Forward, Backward, Locating };

// One stereo wave device as the core sees it; the queue itself may live in
// shared memory, this bookkeeping stays with the core.
struct ADevice {
    AStreamQueue* queue = nullptr;
    bool input = false;
    bool started = false;       // input: last seen state of kStreamStarted
    uint32_t done = 0;          // blocks completed (mirror of queue->completed)
    uint64_t base = 0;          // device frame index of the head block's first frame
    uint32_t inHead = 0;        // frames of the head block that have passed
    bool headSeen = false;      // the head block has been looked at
    uint64_t headUsableAt = 0;  // clock from which the head block counts as there (late-block fault)
    bool headDropped = false;   // drop fault: the whole head block passes as lost
    uint32_t ordinal = 0;       // blocks since reset (drop fault)
    uint64_t lost = 0;
};

int32_t SignExtend24(uint32_t v)
{
    return static_cast<int32_t>(v << 8) >> 8;
}

int32_t Clip24(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, -8388608, 8388607));
}

// MMC standard track bitmap: track 0 is bit 5 of r0, track 1 bit 6 of r0,
// tracks 2-7 bits 0-5 of r1.
bool TrackReady(const uint8_t ready[2], uint32_t track)
{
    if (track < 2)
        return (ready[0] >> (5 + track)) & 1;
    return (ready[1] >> (track - 2)) & 1;
}

}  // namespace

struct ACardCore::AState {
    ACardSetConfig config;
    bool opened = false;

    // Stream area: the daemon's (shared memory) or our own.
    AStreamArea* streams = nullptr;
    std::unique_ptr<AStreamArea> ownStreams;
    ADevice devices[kCardMaxCards][2][kStreamDevicesPerCard];

    // Registers of the card functions.
    uint16_t clockMode = 1;
    uint32_t rate = 48000;
    uint16_t opticalThru = 0;
    uint16_t armedTracks = 0;
    uint16_t timeCodeRate = 0;
    ACardRole role = ACardRole::Master;
    uint16_t slaveId = 1;
    bool forcedMaster = false;
    bool mtc = true;
    bool masterSlave = true;
    bool interrupts = false;
    uint32_t recentSample = 0;
    uint32_t recentTime = 0;

    // Time and transport.
    uint64_t clock = 0;
    uint32_t position = kCardTapeZero;
    AMotion motion = AMotion::Stopped;
    uint32_t locateTarget = 0;
    bool deferredPlay = false;
    bool threaded = false;
    bool threading = false;
    uint64_t threadedAt = 0;
    bool pendingValid = false;     // a command waits for the tape to be threaded
    ACardCommand pending = ACardCommand::Stop;
    bool pendingLocate = false;
    uint32_t pendingLocateTarget = 0;
    bool strobed = false;
    bool rehearse = false;
    bool autoTransfer = false;
    uint32_t transferIn = 0, transferOut = 0;
    int32_t transferMachine = 0;   // -1: no machine selected
    uint8_t ready[kCardMaxMachines][2] = {};

    // Streams.
    bool epoch = false;            // a stream start is scheduled or running
    uint64_t streamStart = 0;      // Cs
    bool latched = false;
    uint32_t initialCount = kCardUnknownSample;
    ACardFaults faults;

    // Kernel-driver walk.
    uint8_t* kernelBuffer = nullptr;
    uint32_t kernelOffset = 0;
    uint64_t kernelFrames = 0;     // walk frames since StartInterrupts
    int32_t kernelCarry[2] = {0, 0};
    bool crossed = false;
    AHalfCallback halfCallback = nullptr;
    void* halfContext = nullptr;

    // Tapes, MIDI, log.
    ATapeStore tapes;
    AMachineParser parser[kCardMaxCards];
    uint8_t midiIn[kCardMaxCards][kCardMidiInQueueBytes] = {};
    uint32_t midiInHead[kCardMaxCards] = {};
    uint32_t midiInCount[kCardMaxCards] = {};
    ACardLogEntry log[kCardMessageLogEntries] = {};
    uint64_t logSequence = 0;

    // The tapes' disk.
    bool diskFull = false;
    uint32_t diskFullCount = 0;
    uint32_t diskFullPosition = 0;

    uint32_t TapeLast() const { return CardTapeLast(rate); }

    // A new rate moves the end of the tape; nothing may stand or aim past it.
    void ChangeRate(uint32_t newRate)
    {
        rate = newRate;
        position = std::min(position, TapeLast());
        locateTarget = std::min(locateTarget, TapeLast());
        pendingLocateTarget = std::min(pendingLocateTarget, TapeLast());
    }

    // A tape write found no room on the tapes' disk at `at`.
    void NoRoom(uint32_t at)
    {
        diskFull = true;
        ++diskFullCount;
        diskFullPosition = at;
    }
    bool ActsAsMaster() const { return role == ACardRole::Master || forcedMaster; }
    uint16_t Id() const { return role == ACardRole::Master ? 0 : slaveId; }
    bool Playing() const { return motion == AMotion::Playing; }

    bool Recording() const
    {
        if (!Playing())
            return false;
        if (strobed)
            return true;
        if (autoTransfer && transferIn != 0 && transferOut != 0) {
            const uint32_t from = transferIn >= 500 ? transferIn - 500 : 0;
            const uint64_t to = uint64_t(transferOut) + 1000;
            return position >= from && position < to;
        }
        return false;
    }

    int16_t Mode() const
    {
        switch (motion) {
        case AMotion::Stopped: return kCardModeStop;
        case AMotion::Playing: return Recording() ? kCardModeTransfer : kCardModePlay;
        case AMotion::Forward: return kCardModeFastForward;
        case AMotion::Backward: return kCardModeRewind;
        case AMotion::Locating: return locateTarget >= position ? kCardModeFastForward : kCardModeRewind;
        }
        return kCardModeStop;
    }

    // ---- transport --------------------------------------------------------
    void StartThreading()
    {
        if (threaded || threading)
            return;
        threading = true;
        threadedAt = clock + uint64_t(kThreadingSeconds) * rate;
    }

    void Stop()
    {
        motion = AMotion::Stopped;
        strobed = false;
        deferredPlay = false;
    }

    void BeginLocate(uint32_t target)
    {
        target = std::min(target, TapeLast());
        strobed = false;
        deferredPlay = false;
        locateTarget = target;
        motion = target == position ? AMotion::Stopped : AMotion::Locating;
    }

    void Execute(ACardCommand command)
    {
        switch (command) {
        case ACardCommand::Stop:
            Stop();
            pendingValid = pendingLocate = false;
            return;
        case ACardCommand::Pause:
            // Pause readies the tape; it never starts motion and stops it.
            StartThreading();
            if (motion != AMotion::Stopped)
                Stop();
            return;
        case ACardCommand::RecordExit:
            strobed = false;
            return;
        default:
            break;
        }
        if (!threaded) {
            // A transport command on an unthreaded tape threads it first and
            // runs once the tape is threaded. A deferred play keeps a locate
            // that waits with it; any other motion replaces it.
            StartThreading();
            pendingValid = true;
            pending = command;
            if (command != ACardCommand::DeferredPlay)
                pendingLocate = false;
            return;
        }
        switch (command) {
        case ACardCommand::Play:
            motion = AMotion::Playing;
            deferredPlay = false;
            break;
        case ACardCommand::DeferredPlay:
            if (motion == AMotion::Locating)
                deferredPlay = true;
            else
                motion = AMotion::Playing;
            break;
        case ACardCommand::FastForward:
            strobed = false;
            deferredPlay = false;
            motion = AMotion::Forward;
            break;
        case ACardCommand::Rewind:
            strobed = false;
            deferredPlay = false;
            motion = AMotion::Backward;
            break;
        case ACardCommand::RecordStrobe:
            deferredPlay = false;
            motion = AMotion::Playing;
            strobed = true;
            break;
        default:
            break;
        }
    }

    void LocateCommand(uint32_t target)
    {
        if (!threaded) {
            StartThreading();
            pendingValid = false;
            pendingLocate = true;
            pendingLocateTarget = target;
            return;
        }
        BeginLocate(target);
    }

    // One clock sample of tape motion, after the sample was played/recorded.
    void StepTransport()
    {
        // The head stops on the last position: the frame there has just been
        // played, and there is no position after it.
        const uint32_t last = TapeLast();
        switch (motion) {
        case AMotion::Stopped:
            break;
        case AMotion::Playing:
            if (position >= last)
                Stop();
            else
                ++position;
            break;
        case AMotion::Forward:
            position = std::min<uint64_t>(uint64_t(position) + kCardWindSpeed, last);
            if (position >= last)
                Stop();
            break;
        case AMotion::Backward:
            position = position > kCardWindSpeed ? position - kCardWindSpeed : 0;
            if (position == 0)
                Stop();
            break;
        case AMotion::Locating:
            if (locateTarget > position)
                position = std::min(position + kCardWindSpeed, locateTarget);
            else
                position -= std::min(position - locateTarget, kCardWindSpeed);
            if (position == locateTarget) {
                motion = AMotion::Stopped;
                if (deferredPlay) {
                    deferredPlay = false;
                    motion = AMotion::Playing;
                }
            }
            break;
        }
        if (threading && clock + 1 >= threadedAt) {
            threading = false;
            threaded = true;
            if (pendingLocate) {
                pendingLocate = false;
                BeginLocate(pendingLocateTarget);
            }
            if (pendingValid) {
                pendingValid = false;
                Execute(pending);
            }
        }
    }

    // ---- streams ----------------------------------------------------------
    bool AnyInputStarted() const
    {
        for (uint32_t c = 0; c < config.cards; ++c)
            for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p)
                if (devices[c][1][p].started)
                    return true;
        return false;
    }

    void CompleteHead(ADevice& d, uint32_t framesDone)
    {
        AStreamSlot& slot = d.queue->slots[d.done % kStreamSlots];
        slot.framesDone = framesDone;
        ++d.done;
        d.queue->completed.store(d.done, std::memory_order_release);
        d.inHead = 0;
        d.headSeen = false;
        d.headDropped = false;
    }

    void CountLost(ADevice& d, AStreamSlot& slot, uint32_t from, uint32_t count)
    {
        if (count == 0)
            return;
        if (d.input)
            std::memset(slot.data + size_t(from) * kStreamFrameBytes, 0, size_t(count) * kStreamFrameBytes);
        slot.framesLost += count;
        d.lost += count;
        d.queue->framesLost.store(d.queue->framesLost.load(std::memory_order_relaxed) + count,
                                  std::memory_order_relaxed);
        // Where, for the device's client: frames counted from the reset, a
        // loss that follows on from the last run extends it.
        AStreamQueue* q = d.queue;
        const uint64_t at = d.base + from, last = at + count - 1;
        const uint32_t runs = q->lostRunCount.load(std::memory_order_relaxed);
        AStreamLostRun* tail = runs ? &q->lostRuns[runs - 1] : nullptr;
        if (tail && (tail->last.load(std::memory_order_relaxed) + 1 == at || runs == kStreamLostRuns)) {
            tail->frames.store(tail->frames.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
            tail->last.store(last, std::memory_order_release);
        } else {
            AStreamLostRun& run = q->lostRuns[runs];
            run.first.store(at, std::memory_order_relaxed);
            run.last.store(last, std::memory_order_relaxed);
            run.frames.store(count, std::memory_order_relaxed);
            q->lostRunCount.store(runs + 1, std::memory_order_release);
        }
        q->lostSinceReset.store(q->lostSinceReset.load(std::memory_order_relaxed) + count,
                                std::memory_order_release);
    }

    // The client's published count, trusted only as far as the queue holds:
    // a count claiming more than kStreamSlots blocks is cut to that.
    static uint32_t Published(const ADevice& d)
    {
        const uint32_t submitted = d.queue->submitted.load(std::memory_order_acquire);
        return submitted - d.done > kStreamSlots ? d.done + kStreamSlots : submitted;
    }

    void ResetDevice(ADevice& d)
    {
        const uint32_t submitted = Published(d);
        while (d.done != submitted) {
            AStreamSlot& slot = d.queue->slots[d.done % kStreamSlots];
            const uint32_t passed = d.headSeen ? d.inHead : 0;
            if (d.input && passed < slot.frames && slot.frames <= kStreamSlotFrames)
                std::memset(slot.data + size_t(passed) * kStreamFrameBytes, 0,
                            size_t(slot.frames - passed) * kStreamFrameBytes);
            CompleteHead(d, passed);
        }
        d.base = 0;
        d.inHead = 0;
        d.ordinal = 0;
        d.headSeen = false;
        d.queue->framesPassed.store(0, std::memory_order_relaxed);
        d.queue->lostRunCount.store(0, std::memory_order_release);
        d.queue->lostSinceReset.store(0, std::memory_order_release);
    }

    void Poll()
    {
        for (uint32_t c = 0; c < config.cards; ++c) {
            for (uint32_t dir = 0; dir < 2; ++dir) {
                for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) {
                    ADevice& d = devices[c][dir][p];
                    AStreamQueue* q = d.queue;
                    const uint32_t request = q->resetRequest.load(std::memory_order_acquire);
                    if (request != q->resetDone.load(std::memory_order_relaxed)) {
                        ResetDevice(d);
                        q->resetDone.store(request, std::memory_order_release);
                    }
                    if (!d.input)
                        continue;
                    const bool started = q->control.load(std::memory_order_acquire) & kStreamStarted;
                    if (started && !d.started) {
                        d.started = true;
                        if (!epoch) {
                            // The first input start while no stream runs
                            // schedules the stream start for every device.
                            epoch = true;
                            streamStart = clock + kCardStartLead;
                            latched = false;
                            initialCount = kCardUnknownSample;
                        }
                    } else if (!started && d.started) {
                        d.started = false;
                        // The buffer being filled goes back with what it holds.
                        if (d.headSeen && d.inHead > 0 && d.done != Published(d)) {
                            const uint32_t frames = q->slots[d.done % kStreamSlots].frames;
                            const uint32_t held = d.inHead;
                            CompleteHead(d, held);
                            d.base += frames;
                            ++d.ordinal;
                        }
                    }
                }
            }
        }
        if (epoch && !AnyInputStarted()) {
            epoch = false;
            latched = false;
            initialCount = kCardUnknownSample;
        }
    }

    // Moves frame `k` (device frame index due at this clock) of one device.
    // Input: captures `in` (8 tape samples of the pair's tracks). Output: adds
    // its frame to `mix`/`has`.
    void StreamFrame(ADevice& d, uint32_t pair, uint64_t k, const int32_t* in, int64_t* mix, bool* has)
    {
        AStreamQueue* q = d.queue;
        // At most one pass over the slots per frame, whatever the counters in
        // shared memory claim.
        for (uint32_t pass = 0; pass <= kStreamSlots; ++pass) {
            const uint32_t submitted = Published(d);
            if (d.done == submitted)
                return;  // no block: the frame has nobody to go to
            AStreamSlot& slot = q->slots[d.done % kStreamSlots];
            const uint32_t frames = slot.frames;
            if (!d.headSeen) {
                d.headSeen = true;
                d.inHead = 0;
                slot.framesLost = 0;
                slot.framesDone = 0;
                d.headUsableAt = clock + faults.lateBlockSamples;
                d.headDropped = faults.dropEveryNthBlock != 0 &&
                                (d.ordinal % faults.dropEveryNthBlock) == faults.dropEveryNthBlock - 1;
            }
            if (frames == 0 || frames > kStreamSlotFrames) {
                // A block the client filled in wrongly passes at once, empty.
                CompleteHead(d, 0);
                ++d.ordinal;
                continue;
            }
            if (k < d.base)
                return;  // the client is ahead: this block starts later
            if (k >= d.base + frames) {
                // The block came too late for all of its remaining frames.
                CountLost(d, slot, d.inHead, frames - d.inHead);
                CompleteHead(d, frames);
                d.base += frames;
                ++d.ordinal;
                continue;
            }
            const uint32_t index = static_cast<uint32_t>(k - d.base);
            if (index > d.inHead)
                CountLost(d, slot, d.inHead, index - d.inHead);
            uint8_t* f = slot.data + size_t(index) * kStreamFrameBytes;
            if (d.headDropped || clock < d.headUsableAt) {
                CountLost(d, slot, index, 1);
            } else if (d.input) {
                const int32_t l = in[2 * pair], r = in[2 * pair + 1];
                f[0] = uint8_t(l); f[1] = uint8_t(l >> 8); f[2] = uint8_t(l >> 16);
                f[3] = uint8_t(r); f[4] = uint8_t(r >> 8); f[5] = uint8_t(r >> 16);
            } else {
                mix[2 * pair] += SignExtend24(uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16);
                mix[2 * pair + 1] += SignExtend24(uint32_t(f[3]) | uint32_t(f[4]) << 8 | uint32_t(f[5]) << 16);
                has[2 * pair] = has[2 * pair + 1] = true;
            }
            d.inHead = index + 1;
            // The core is the only writer: a plain store, no locked add.
            q->framesPassed.store(q->framesPassed.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            if (d.inHead == frames) {
                CompleteHead(d, frames);
                d.base += frames;
                ++d.ordinal;
            }
            return;
        }
    }

    // ---- kernel walk --------------------------------------------------------
    void KernelFrame(const int32_t* in, int64_t* mix, bool* has)
    {
        uint8_t* frame = kernelBuffer + kernelOffset;
        int32_t out[8];
        for (int s = 0; s < 8; ++s) {
            const uint32_t v = uint32_t(frame[4 * s]) | uint32_t(frame[4 * s + 1]) << 8 |
                               uint32_t(frame[4 * s + 2]) << 16 | uint32_t(frame[4 * s + 3]) << 24;
            out[s] = static_cast<int32_t>(v) >> 8;
        }
        // The driver's output stream is 6 slots late: slots 6 and 7 carry
        // channels 0 and 1 of this frame, slots 0-5 channels 2-7 of the frame
        // before, which is therefore complete now.
        if (kernelFrames > 0) {
            mix[0] += kernelCarry[0];
            mix[1] += kernelCarry[1];
            for (int c = 2; c < 8; ++c)
                mix[c] += out[c - 2];
            for (int c = 0; c < 8; ++c)
                has[c] = true;
        }
        kernelCarry[0] = out[6];
        kernelCarry[1] = out[7];
        // Inputs after the outputs were taken: 24-bit tape samples in the top
        // 24 bits of each slot.
        for (int s = 0; s < 8; ++s) {
            const uint32_t v = uint32_t(in[s]) << 8;
            frame[4 * s] = uint8_t(v);
            frame[4 * s + 1] = uint8_t(v >> 8);
            frame[4 * s + 2] = uint8_t(v >> 16);
            frame[4 * s + 3] = uint8_t(v >> 24);
        }
    }

    void AdvanceKernel()
    {
        ++kernelFrames;
        kernelOffset += kCardKernelFrameBytes;
        if (kernelOffset == kCardKernelBufferBytes)
            kernelOffset = 0;
        crossed = kernelOffset % kCardKernelHalfBytes == 0;
    }

    // After the sample: the position and clock are those of the first frame
    // of the half just entered.
    void NotifyHalf()
    {
        crossed = false;
        recentSample = position;
        recentTime = static_cast<uint32_t>(clock * 1000 / rate);
        // The drop fault loses the notification of every N-th half crossing,
        // as a lost interrupt would: the driver misses that half.
        const uint64_t crossing = kernelFrames / (kCardKernelHalfBytes / kCardKernelFrameBytes);
        if (faults.dropEveryNthBlock != 0 && crossing % faults.dropEveryNthBlock == 0)
            return;
        if (halfCallback)
            halfCallback(halfContext, kernelOffset == 0 ? 0 : 1);
    }

    // ---- one clock sample ---------------------------------------------------
    void Sample()
    {
        int32_t in[kCardTracks] = {};
        const bool machineValid = transferMachine >= 0 && uint32_t(transferMachine) < config.machines;
        if (Playing() && machineValid)
            tapes.ReadFrame(uint32_t(transferMachine), position, in);
        int64_t mix[kCardTracks] = {};
        bool has[kCardTracks] = {};

        if (epoch && clock >= streamStart) {
            const uint64_t k = clock - streamStart;
            for (uint32_t c = 0; c < config.cards; ++c) {
                for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) {
                    ADevice& input = devices[c][1][p];
                    if (input.started)
                        StreamFrame(input, p, k, in, mix, has);
                    if (k >= kCardOutputDelay)
                        StreamFrame(devices[c][0][p], p, k - kCardOutputDelay, in, mix, has);
                }
            }
        }
        if (interrupts && kernelBuffer)
            KernelFrame(in, mix, has);

        if (machineValid && !rehearse && Recording()) {
            // Recording implies playing, so `in` already holds the frame
            // under the head.
            int32_t frame[kCardTracks];
            std::memcpy(frame, in, sizeof frame);
            bool write = false;
            for (uint32_t t = 0; t < kCardTracks; ++t) {
                // Channels passed through from the inputs give the tape its
                // own samples back: nothing changes there.
                if (has[t] && TrackReady(ready[transferMachine], t) && !((opticalThru >> t) & 1)) {
                    frame[t] = Clip24(mix[t]);
                    write = true;
                }
            }
            if (write) {
                if (tapes.WriteFrame(uint32_t(transferMachine), position, frame)) {
                    diskFull = false;
                } else {
                    // No room on the tapes' disk: the chain stops rather than
                    // run on without recording; what is on tape stays.
                    NoRoom(position);
                    Stop();
                }
            }
        }
        if (interrupts && kernelBuffer)
            AdvanceKernel();

        StepTransport();
        ++clock;
        if (epoch && !latched && clock >= streamStart) {
            latched = true;
            initialCount = position + (role == ACardRole::Master ? kCardMasterInitialOffset
                                                                  : kCardSlaveInitialOffset);
        }
        if (crossed)
            NotifyHalf();
    }

    // ---- MIDI ---------------------------------------------------------------
    void Log(uint32_t card, const uint8_t* bytes, size_t length, ACardVerdict verdict, const char* text)
    {
        ACardLogEntry& e = log[logSequence % kCardMessageLogEntries];
        e.sequence = ++logSequence;
        e.clock = clock;
        e.position = position;
        e.card = static_cast<uint8_t>(card);
        e.verdict = verdict;
        e.length = static_cast<uint16_t>(std::min<size_t>(length, 0xFFFF));
        const size_t stored = std::min<size_t>(length, kCardMaxSysEx);
        std::memset(e.bytes, 0, sizeof e.bytes);
        if (stored)
            std::memcpy(e.bytes, bytes, stored);
        const size_t words = text ? strnlen(text, sizeof e.text - 1) : 0;
        std::memcpy(e.text, text ? text : "", words);
        e.text[words] = '\0';
    }

    // Machine index of device number `device`, or -1.
    int32_t MachineOf(uint32_t device) const
    {
        const int64_t m = int64_t(device) - Id() - 1;
        return m >= 0 && m < int64_t(config.machines) ? int32_t(m) : -1;
    }

    void Apply(uint32_t card, const AMachineMessage& m);
};

void ACardCore::AState::Apply(uint32_t card, const AMachineMessage& m)
{
    ACardVerdict verdict = m.verdict;
    char text[112];
    std::snprintf(text, sizeof text, "%s", m.text);
    if (verdict == ACardVerdict::Accepted) {
        // Addressing: 7F is every machine; a device number must be one of ours.
        const bool all = m.device == 0x7F;
        const int32_t machine = all ? -1 : MachineOf(m.device);
        if (!all && machine < 0 && m.kind != AMachineKind::Other) {
            verdict = ACardVerdict::NotForChain;
        } else if (m.transport && !ActsAsMaster()) {
            verdict = ACardVerdict::IgnoredAsSlave;
        } else {
            switch (m.kind) {
            case AMachineKind::Command: Execute(m.command); break;
            case AMachineKind::RecordMode: rehearse = m.rehearse; break;
            case AMachineKind::TrackReady:
                for (uint32_t i = 0; i < config.machines; ++i) {
                    if (all || int32_t(i) == machine) {
                        ready[i][0] = m.bitmap[0];
                        ready[i][1] = m.bitmap[1];
                    }
                }
                break;
            case AMachineKind::Locate: LocateCommand(m.position); break;
            case AMachineKind::Select:
                if (all) {
                    verdict = ACardVerdict::Malformed;
                    std::snprintf(text, sizeof text, "machine selection must name one device");
                } else if (m.selected) {
                    transferMachine = machine;
                } else if (transferMachine == machine) {
                    transferMachine = -1;
                }
                break;
            case AMachineKind::TransferPoint:
                if (m.slot == 21)
                    transferIn = m.position;
                else
                    transferOut = m.position;
                break;
            case AMachineKind::AutoTransfer: autoTransfer = m.on; break;
            case AMachineKind::Rate: ChangeRate(m.rate); break;
            case AMachineKind::Other: break;
            }
        }
    }
    if (verdict == ACardVerdict::NotForChain)
        std::snprintf(text, sizeof text, "%s (no machine with device %u)", m.text, unsigned(m.device));
    else if (verdict == ACardVerdict::IgnoredAsSlave)
        std::snprintf(text, sizeof text, "%s (ignored: the master unit runs the chain)", m.text);
    Log(card, m.bytes, m.length, verdict, text);
}

// ---------------------------------------------------------------------------

ACardCore::ACardCore(const ACardSetConfig& config, AStreamArea* streams) : s(new AState)
{
    s->config = config;
    s->rate = config.rate;
    s->role = config.role;
    s->slaveId = config.slaveId;
    if (!streams) {
        s->ownStreams.reset(new AStreamArea);
        StreamAreaInit(s->ownStreams.get());
        streams = s->ownStreams.get();
    }
    s->streams = streams;
    for (uint32_t c = 0; c < kCardMaxCards; ++c) {
        for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) {
            ADevice& out = s->devices[c][0][p];
            ADevice& in = s->devices[c][1][p];
            out.queue = &streams->output[c][p];
            in.queue = &streams->input[c][p];
            in.input = true;
            out.done = out.queue->completed.load(std::memory_order_acquire);
            in.done = in.queue->completed.load(std::memory_order_acquire);
        }
    }
}

ACardCore::~ACardCore() = default;

bool ACardCore::Open(std::string* error)
{
    const ACardSetConfig& c = s->config;
    std::string local;
    std::string& e = error ? *error : local;
    if (c.cards < 1 || c.cards > kCardMaxCards) {
        e = "a card set has 1 to 5 cards";
        return false;
    }
    if (c.machines < 1 || c.machines > kCardMaxMachines) {
        e = "the chain has 1 to 16 tape machines";
        return false;
    }
    if (c.rate != 44100 && c.rate != 48000) {
        e = "the card runs at 44100 or 48000 samples per second";
        return false;
    }
    if (c.role == ACardRole::Slave && (c.slaveId < 1 || c.slaveId > 126)) {
        e = "a slave's position in the chain is 1 to 126";
        return false;
    }
    if (c.dataFolder.empty()) {
        e = "no data folder for the tapes";
        return false;
    }
    if (!s->tapes.Open(c.dataFolder, c.machines, &e))
        return false;
    s->opened = true;
    return true;
}

void ACardCore::AdvanceClock(uint32_t samples)
{
    s->Poll();
    for (uint32_t i = 0; i < samples; ++i)
        s->Sample();
}

uint64_t ACardCore::Clock() const { return s->clock; }
void ACardCore::PollStreams() { s->Poll(); }

uint32_t ACardCore::CallFunction(uint32_t index, uint32_t a0, uint32_t a1)
{
    const uint16_t w0 = static_cast<uint16_t>(a0);
    const uint8_t b0 = static_cast<uint8_t>(a0), b1 = static_cast<uint8_t>(a1);
    switch (index) {
    case 25: SetClockMode(w0); return 0;
    case 24: return GetClockMode();
    case 23: SetSampleRate(a0); return 0;
    case 22: return GetSampleRate();
    case 21: SetOpticalThru(w0, b1); return 0;
    case 20: SetArmedTrack(w0, b1); return 0;
    case 19: SetTimeCodeRate(w0); return 0;
    case 18: return GetTimeCodeRate();
    case 17: return IsMaster() ? 1 : 0;
    case 16: return GetID();
    case 15: return GetNumSlaves();
    case 14: SetForcedMaster(b0); return 0;
    case 13: return IsForcedMaster() ? 1 : 0;
    case 12: return IsThreaded() ? 1 : 0;
    case 11: return static_cast<uint16_t>(GetTransportMode());
    case 10: return GetCurrentSample();
    case 9: return GetInitialSampleCount();
    case 8: EnableMTC(b0); return 0;
    case 7: return IsMTCEnabled() ? 1 : 0;
    case 6: EnableMasterSlave(b0); return 0;
    case 5: return IsMasterSlaveEnabled() ? 1 : 0;
    case 4: StartInterrupts(); return 0;
    case 3: StopInterrupts(); return 0;
    case 2: return GetRecentSample();
    case 1: return GetRecentBuffer();
    case 0: return GetRecentTime();
    default: return 0;
    }
}

void ACardCore::SetClockMode(uint16_t mode) { s->clockMode = mode; }
uint16_t ACardCore::GetClockMode() const { return s->clockMode; }
void ACardCore::SetSampleRate(uint32_t rate)
{
    if (rate != 44100 && rate != 48000)
        return;
    s->ChangeRate(rate);
}
uint32_t ACardCore::GetSampleRate() const { return s->rate; }
void ACardCore::SetOpticalThru(uint16_t channel, uint8_t on)
{
    uint16_t mask;
    if (channel == 0xFFFF)
        mask = 0xFF;
    else if (channel < 8)
        mask = static_cast<uint16_t>(1u << channel);
    else
        return;
    s->opticalThru = on ? (s->opticalThru | mask) : (s->opticalThru & ~mask);
}
uint16_t ACardCore::GetOpticalThru() const { return s->opticalThru; }
void ACardCore::SetArmedTrack(uint16_t track, uint8_t armed)
{
    if (track >= kCardTracks)
        return;
    const uint16_t bit = static_cast<uint16_t>(1u << track);
    s->armedTracks = armed ? (s->armedTracks | bit) : (s->armedTracks & ~bit);
}
uint16_t ACardCore::GetArmedTracks() const { return s->armedTracks; }
void ACardCore::SetTimeCodeRate(uint16_t rate) { s->timeCodeRate = rate; }
uint16_t ACardCore::GetTimeCodeRate() const { return s->timeCodeRate; }
bool ACardCore::IsMaster() const { return s->role == ACardRole::Master; }
uint16_t ACardCore::GetID() const { return s->Id(); }
uint16_t ACardCore::GetNumSlaves() const
{
    return s->role == ACardRole::Master ? static_cast<uint16_t>(s->config.machines) : 0;
}
void ACardCore::SetForcedMaster(uint8_t on) { s->forcedMaster = on != 0; }
bool ACardCore::IsForcedMaster() const { return s->forcedMaster; }
bool ACardCore::IsThreaded() const { return s->threaded; }
int16_t ACardCore::GetTransportMode() const { return s->Mode(); }
uint32_t ACardCore::GetCurrentSample() const { return s->position; }
uint32_t ACardCore::GetInitialSampleCount() const
{
    if (s->faults.initialCountStaysUnknown || !s->latched)
        return kCardUnknownSample;
    return s->initialCount;
}
void ACardCore::EnableMTC(uint8_t on) { s->mtc = on != 0; }
bool ACardCore::IsMTCEnabled() const { return s->mtc; }
void ACardCore::EnableMasterSlave(uint8_t on) { s->masterSlave = on != 0; }
bool ACardCore::IsMasterSlaveEnabled() const { return s->masterSlave; }
void ACardCore::StartInterrupts()
{
    if (s->interrupts)
        return;
    s->interrupts = true;
    s->kernelOffset = 0;
    s->kernelFrames = 0;
    s->kernelCarry[0] = s->kernelCarry[1] = 0;
}
void ACardCore::StopInterrupts() { s->interrupts = false; }
uint32_t ACardCore::GetRecentSample() const { return s->recentSample; }
uint32_t ACardCore::GetRecentBuffer() const { return s->kernelOffset; }
uint32_t ACardCore::GetRecentTime() const { return s->recentTime; }

void ACardCore::Command(ACardCommand command) { s->Execute(command); }
void ACardCore::Locate(uint32_t position) { s->LocateCommand(position); }
void ACardCore::SetRecordRehearse(bool rehearse) { s->rehearse = rehearse; }
void ACardCore::SetTrackRecordReady(uint32_t machine, uint8_t r0, uint8_t r1)
{
    if (machine >= s->config.machines)
        return;
    s->ready[machine][0] = r0 & 0x7F;
    s->ready[machine][1] = r1 & 0x7F;
}
void ACardCore::SetTransferMachine(uint32_t machine)
{
    if (machine < s->config.machines)
        s->transferMachine = static_cast<int32_t>(machine);
}
void ACardCore::SetTransferPoints(uint32_t in, uint32_t out)
{
    s->transferIn = in;
    s->transferOut = out;
}
void ACardCore::SetAutoTransfer(bool on) { s->autoTransfer = on; }
void ACardCore::SetRole(ACardRole role, uint16_t slaveId)
{
    s->role = role;
    if (role == ACardRole::Slave && slaveId >= 1 && slaveId <= 126)
        s->slaveId = slaveId;
}

void ACardCore::ReceiveMidi(uint32_t card, const uint8_t* bytes, size_t count)
{
    if (card >= s->config.cards || (!bytes && count))
        return;
    AMachineParser& parser = s->parser[card];
    // Made once: a message is a few hundred bytes, and bytes arrive by the thousand.
    AMachineMessage m[2];
    for (size_t i = 0; i < count; ++i) {
        const int n = parser.Feed(bytes[i], m);
        for (int k = 0; k < n; ++k)
            s->Apply(card, m[k]);
    }
    if (parser.Flush(&m[0]))
        s->Apply(card, m[0]);
}

bool ACardCore::QueueMidiForProgram(uint32_t card, const uint8_t* bytes, size_t count)
{
    if (card >= s->config.cards || (!bytes && count))
        return false;
    if (count > kCardMidiInQueueBytes - s->midiInCount[card])
        return false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t at = (s->midiInHead[card] + s->midiInCount[card]) % kCardMidiInQueueBytes;
        s->midiIn[card][at] = bytes[i];
        ++s->midiInCount[card];
    }
    return true;
}

size_t ACardCore::TakeMidiForProgram(uint32_t card, uint8_t* out, size_t capacity)
{
    if (card >= s->config.cards || !out)
        return 0;
    size_t n = 0;
    while (n < capacity && s->midiInCount[card] > 0) {
        out[n++] = s->midiIn[card][s->midiInHead[card]];
        s->midiInHead[card] = (s->midiInHead[card] + 1) % kCardMidiInQueueBytes;
        --s->midiInCount[card];
    }
    return n;
}

size_t ACardCore::ReadLog(uint64_t after, ACardLogEntry* out, size_t capacity) const
{
    if (!out)
        return 0;
    const uint64_t newest = s->logSequence;
    const uint64_t oldest = newest > kCardMessageLogEntries ? newest - kCardMessageLogEntries + 1 : 1;
    uint64_t next = std::max(after + 1, oldest);
    size_t n = 0;
    while (next <= newest && n < capacity) {
        out[n++] = s->log[(next - 1) % kCardMessageLogEntries];
        ++next;
    }
    return n;
}

AStreamArea* ACardCore::Streams() { return s->streams; }

uint64_t ACardCore::LostFrames(uint32_t card, ACardDirection direction, uint32_t pair) const
{
    if (card >= kCardMaxCards || pair >= kStreamDevicesPerCard)
        return 0;
    return s->devices[card][direction == ACardDirection::Input ? 1 : 0][pair].lost;
}

void ACardCore::SetFaults(const ACardFaults& faults) { s->faults = faults; }
ACardFaults ACardCore::Faults() const { return s->faults; }

void ACardCore::SetKernelBuffer(uint8_t* buffer) { s->kernelBuffer = buffer; }
void ACardCore::SetHalfCallback(AHalfCallback callback, void* context)
{
    s->halfCallback = callback;
    s->halfContext = context;
}

ACardTapeResult ACardCore::ReadTape(uint32_t machine, uint32_t firstTrack, uint32_t trackCount,
                                   uint32_t position, uint32_t frames, int32_t* out) const
{
    if (machine >= s->config.machines || trackCount == 0 || firstTrack >= kCardTracks ||
        trackCount > kCardTracks - firstTrack || (!out && frames))
        return {ACardTapeError::BadTracks};
    if (!CardTapeHolds(s->rate, position, frames))
        return {ACardTapeError::BeyondEnd};
    for (uint32_t i = 0; i < frames; ++i) {
        int32_t frame[kCardTracks];
        s->tapes.ReadFrame(machine, position + i, frame);
        for (uint32_t t = 0; t < trackCount; ++t)
            out[size_t(i) * trackCount + t] = frame[firstTrack + t];
    }
    return {};
}

ACardTapeResult ACardCore::WriteTape(uint32_t machine, uint32_t firstTrack, uint32_t trackCount,
                                    uint32_t position, uint32_t frames, const int32_t* in)
{
    if (machine >= s->config.machines || trackCount == 0 || firstTrack >= kCardTracks ||
        trackCount > kCardTracks - firstTrack || (!in && frames))
        return {ACardTapeError::BadTracks};
    if (!CardTapeHolds(s->rate, position, frames))
        return {ACardTapeError::BeyondEnd};
    // All the room first, so a write the disk cannot take changes nothing.
    if (!s->tapes.Reserve(machine, position, frames)) {
        s->NoRoom(position);
        return {ACardTapeError::DiskFull};
    }
    s->diskFull = false;
    for (uint32_t i = 0; i < frames; ++i) {
        int32_t frame[kCardTracks];
        s->tapes.ReadFrame(machine, position + i, frame);
        for (uint32_t t = 0; t < trackCount; ++t)
            frame[firstTrack + t] = Clip24(in[size_t(i) * trackCount + t]);
        s->tapes.WriteFrame(machine, position + i, frame);
    }
    return {};
}

void ACardCore::FlushTapes() { s->tapes.Flush(); }

ACardStatus ACardCore::Status() const
{
    ACardStatus st{};
    st.clock = s->clock;
    st.position = s->position;
    st.mode = s->Mode();
    st.threaded = s->threaded;
    st.threading = s->threading;
    st.locating = s->motion == AMotion::Locating;
    st.locateTarget = s->locateTarget;
    st.deferredPlayPending = s->deferredPlay;
    st.recordStrobed = s->strobed;
    st.rehearse = s->rehearse;
    st.autoTransfer = s->autoTransfer;
    st.transferIn = s->transferIn;
    st.transferOut = s->transferOut;
    st.recording = s->Recording();
    st.transferMachine = s->transferMachine < 0 ? 0xFFFFFFFFu : uint32_t(s->transferMachine);
    std::memcpy(st.recordReady, s->ready, sizeof st.recordReady);
    st.cards = s->config.cards;
    st.machines = s->config.machines;
    st.role = s->role;
    st.id = s->Id();
    st.forcedMaster = s->forcedMaster;
    st.rate = s->rate;
    st.streamScheduled = s->epoch;
    st.streamStart = s->streamStart;
    st.initialSampleCount = GetInitialSampleCount();
    st.interrupts = s->interrupts;
    st.kernelOffset = s->kernelOffset;
    for (uint32_t c = 0; c < kCardMaxCards; ++c)
        for (uint32_t d = 0; d < 2; ++d)
            for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p)
                st.lostFrames[c][d][p] = s->devices[c][d][p].lost;
    st.messages = s->logSequence;
    st.tapeEnd = CardTapeEnd(s->rate);
    st.diskFull = s->diskFull;
    st.diskFullCount = s->diskFullCount;
    st.diskFullPosition = s->diskFullPosition;
    return st;
}

const ACardSetConfig& ACardCore::Config() const { return s->config; }
