// The card's wave streams: the block queues of its stereo devices, the
// stream start they share, the frames each device moves at each clock
// sample and the frames it loses.
#include "emulator/core/CardStreams.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t SignExtend24(uint32_t v)
{
    return static_cast<int32_t>(v << 8) >> 8;
}

}  // namespace

void ACardStreams::Attach(AStreamArea* shared, uint32_t cardCount)
{
    if (!shared) {
        ownArea.reset(new AStreamArea);
        StreamAreaInit(ownArea.get());
        shared = ownArea.get();
    }
    area = shared;
    cards = cardCount;
    for (uint32_t c = 0; c < kCardMaxCards; ++c) {
        for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) {
            AStreamDevice& out = devices[c][0][p];
            AStreamDevice& in = devices[c][1][p];
            out.queue = &area->output[c][p];
            in.queue = &area->input[c][p];
            in.input = true;
            out.done = out.queue->completed.load(std::memory_order_acquire);
            in.done = in.queue->completed.load(std::memory_order_acquire);
        }
    }
}

void ACardStreams::Outputs(uint64_t clock, uint32_t count, const ACardFaults& faults, int32_t* mix, uint8_t* has)
{
    // Output frame k leaves at Cs + 2 + k: the first two samples after the
    // start carry none.
    const uint64_t k = clock - streamStart;
    const uint32_t skip = k >= kCardOutputDelay ? 0 : uint32_t(std::min<uint64_t>(kCardOutputDelay - k, count));
    if (skip == count) return;
    for (uint32_t c = 0; c < cards; ++c)
        for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p)
            RunDevice(devices[c][0][p], p, k + skip - kCardOutputDelay, clock + skip, count - skip, faults, nullptr,
                mix + size_t(skip) * kCardTracks, has + skip);
}

void ACardStreams::Inputs(uint64_t clock, uint32_t count, const ACardFaults& faults, const int32_t* in)
{
    const uint64_t k = clock - streamStart;
    for (uint32_t c = 0; c < cards; ++c)
        for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p)
            if (devices[c][1][p].started) RunDevice(devices[c][1][p], p, k, clock, count, faults, in, nullptr, nullptr);
}

bool ACardStreams::AnyInputStarted() const
{
    for (uint32_t c = 0; c < cards; ++c)
        for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p)
            if (devices[c][1][p].started) return true;
    return false;
}

void ACardStreams::CompleteHead(AStreamDevice& d, uint32_t framesDone)
{
    AStreamSlot& slot = d.queue->slots[d.done % kStreamSlots];
    slot.framesDone = framesDone;
    ++d.done;
    d.queue->completed.store(d.done, std::memory_order_release);
    ++completions;
    d.inHead = 0;
    d.headSeen = false;
    d.headDropped = false;
}

void ACardStreams::CountLost(AStreamDevice& d, AStreamSlot& slot, uint32_t from, uint32_t count)
{
    if (count == 0) return;
    if (d.input) std::memset(slot.data + size_t(from) * kStreamFrameBytes, 0, size_t(count) * kStreamFrameBytes);
    slot.framesLost += count;
    d.lost += count;
    d.queue->framesLost.store(d.queue->framesLost.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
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
    q->lostSinceReset.store(q->lostSinceReset.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

// The client's published count, trusted only as far as the queue holds:
// a count claiming more than kStreamSlots blocks is cut to that.
uint32_t ACardStreams::Published(const AStreamDevice& d)
{
    const uint32_t submitted = d.queue->submitted.load(std::memory_order_acquire);
    return submitted - d.done > kStreamSlots ? d.done + kStreamSlots : submitted;
}

void ACardStreams::ResetDevice(AStreamDevice& d)
{
    const uint32_t submitted = Published(d);
    while (d.done != submitted) {
        AStreamSlot& slot = d.queue->slots[d.done % kStreamSlots];
        const uint32_t passed = d.headSeen ? d.inHead : 0;
        if (d.input && passed < slot.frames && slot.frames <= kStreamSlotFrames)
            std::memset(
                slot.data + size_t(passed) * kStreamFrameBytes, 0, size_t(slot.frames - passed) * kStreamFrameBytes);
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

void ACardStreams::Poll(uint64_t clock)
{
    for (uint32_t c = 0; c < cards; ++c) {
        for (uint32_t dir = 0; dir < 2; ++dir) {
            for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) {
                AStreamDevice& d = devices[c][dir][p];
                AStreamQueue* q = d.queue;
                const uint32_t request = q->resetRequest.load(std::memory_order_acquire);
                if (request != q->resetDone.load(std::memory_order_relaxed)) {
                    ResetDevice(d);
                    q->resetDone.store(request, std::memory_order_release);
                    ++completions;
                }
                if (!d.input) continue;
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

// Moves `count` frames of one device, from device frame `k` at clock
// sample `clock` on. A frame whose block is not there has nobody to go to; a
// block that comes too late loses the frames that passed before it, and the
// late and drop faults lose frames as they pass; nothing ever shifts.
void ACardStreams::RunDevice(AStreamDevice& d, uint32_t pair, uint64_t k, uint64_t clock, uint32_t count,
    const ACardFaults& faults, const int32_t* in, int32_t* mix, uint8_t* has)
{
    AStreamQueue* q = d.queue;
    uint64_t passed = 0;
    uint32_t i = 0;      // run frames done
    uint32_t looks = 0;  // looks at the head for frame i: at most one pass over
                         // the slots per frame, whatever shared memory claims
    while (i < count) {
        if (looks > kStreamSlots) {
            // Nothing but blocks that pass at once: this frame has nobody.
            ++i;
            looks = 0;
            continue;
        }
        const uint32_t submitted = Published(d);
        if (d.done == submitted) break;  // no block: the frames have nobody to go to
        ++looks;
        AStreamSlot& slot = q->slots[d.done % kStreamSlots];
        const uint32_t frames = slot.frames;
        if (!d.headSeen) {
            d.headSeen = true;
            d.inHead = 0;
            slot.framesLost = 0;
            slot.framesDone = 0;
            d.headUsableAt = clock + i + faults.lateBlockSamples;
            d.headDropped = faults.dropEveryNthBlock != 0
                && (d.ordinal % faults.dropEveryNthBlock) == faults.dropEveryNthBlock - 1;
        }
        if (frames == 0 || frames > kStreamSlotFrames) {
            // A block the client filled in wrongly passes at once, empty.
            CompleteHead(d, 0);
            ++d.ordinal;
            continue;
        }
        const uint64_t at = k + i;
        if (at < d.base) {
            // The client is ahead: its block starts later, the frames
            // before it have nobody.
            i += uint32_t(std::min<uint64_t>(count - i, d.base - at));
            looks = 0;
            continue;
        }
        if (at >= d.base + frames) {
            // The block came too late for all of its remaining frames.
            CountLost(d, slot, d.inHead, frames - d.inHead);
            CompleteHead(d, frames);
            d.base += frames;
            ++d.ordinal;
            continue;
        }
        const uint32_t index = static_cast<uint32_t>(at - d.base);
        if (index > d.inHead) CountLost(d, slot, d.inHead, index - d.inHead);
        // This block's frames in this run; the first `held` of them pass
        // before the block counts as there (or all, for a dropped block).
        const uint32_t m = std::min(count - i, frames - index);
        uint32_t held = 0;
        if (d.headDropped)
            held = m;
        else if (clock + i < d.headUsableAt)
            held = uint32_t(std::min<uint64_t>(m, d.headUsableAt - (clock + i)));
        if (held > 0) CountLost(d, slot, index, held);
        uint8_t* f = slot.data + size_t(index + held) * kStreamFrameBytes;
        const size_t first = size_t(i + held) * kCardTracks + 2 * pair;
        if (in) {
            const int32_t* from = in + first;
            for (uint32_t j = held; j < m; ++j, f += kStreamFrameBytes, from += kCardTracks) {
                const int32_t l = from[0], r = from[1];
                f[0] = uint8_t(l);
                f[1] = uint8_t(l >> 8);
                f[2] = uint8_t(l >> 16);
                f[3] = uint8_t(r);
                f[4] = uint8_t(r >> 8);
                f[5] = uint8_t(r >> 16);
            }
        } else if (m > held) {
            int32_t* to = mix + first;
            const uint8_t bits = uint8_t(3u << (2 * pair));
            for (uint32_t j = held; j < m; ++j, f += kStreamFrameBytes, to += kCardTracks) {
                to[0] += SignExtend24(uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16);
                to[1] += SignExtend24(uint32_t(f[3]) | uint32_t(f[4]) << 8 | uint32_t(f[5]) << 16);
                has[i + j] |= bits;
            }
        }
        d.inHead = index + m;
        passed += m;
        i += m;
        looks = 0;
        if (d.inHead == frames) {
            CompleteHead(d, frames);
            d.base += frames;
            ++d.ordinal;
        }
    }
    // The core is the only writer: a plain store, no locked add.
    if (passed > 0)
        q->framesPassed.store(q->framesPassed.load(std::memory_order_relaxed) + passed, std::memory_order_relaxed);
}
