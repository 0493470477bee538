// The card's side of zeva-jack: word clock pulses, the buffer walk's inputs
// and outputs, and what the tape did over each pulse.
#include "tools/jack/CardBridge.h"

#include "cardapi/ZevaKolAPI.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace zevajack {

using zevacard::AWordClock;
using zevacard::AWordClockPulse;
using zevacard::kWordClockPulses;

namespace {

constexpr uint32_t kFrameBytes = kChannels * sizeof(int32_t);

bool Rolling(int32_t mode)
{
    return mode == 2 || mode == 5;  // play, transfer: the tape moves a position per clock sample
}

// A float sample as the card's 24-bit value in the top 24 bits of its slot;
// the float scale is exact both ways for every 24-bit value.
int32_t ToSlot(float sample)
{
    const float scaled = std::nearbyint(sample * kSampleScale);
    const float clipped = std::clamp(scaled, -kSampleScale, kSampleScale - 1.0f);
    return int32_t(uint32_t(int32_t(clipped)) << 8);
}

}  // namespace

ACardBridge::~ACardBridge()
{
    Close();
}

bool ACardBridge::Open(std::string* error)
{
    if (!link_.Connect(error)) {
        if (error->empty()) *error = "No card is running: start one with `zevacard start`.";
        return false;
    }
    shared_ = link_.SharedForStreams();
    if (shared_ == nullptr) {
        *error = "No card is running: start one with `zevacard start`.";
        return false;
    }
    const zevacard::AWordClockRequest take { 1 };
    if (link_.Request(zevacard::kRequestWordClock, &take, sizeof take, nullptr, error) != zevacard::kStatusOk)
        return false;
    held_ = true;
    std::vector<int> fds;
    if (link_.Request(zevacard::kRequestKernelBuffer, nullptr, 0, nullptr, error, &fds) != zevacard::kStatusOk
        || fds.empty()) {
        if (error->empty()) *error = "The card did not hand out its buffer.";
        return false;
    }
    void* mapping = mmap(nullptr, kWalkFrames * kFrameBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], 0);
    for (int fd : fds) close(fd);
    if (mapping == MAP_FAILED) {
        *error = std::string("Cannot map the card's buffer: ") + std::strerror(errno) + ".";
        return false;
    }
    walk_ = static_cast<int32_t*>(mapping);
    // The walk runs from the next pulse on; it stands until then, since the
    // card's clock is ours now.
    ZEVAStartInterrupts();
    rate_ = shared_->registers.sampleRate.load(std::memory_order_acquire);
    return true;
}

void ACardBridge::KeepWalking()
{
    if (walkLost_.exchange(false, std::memory_order_relaxed)) ZEVAStartInterrupts();
}

void ACardBridge::Close()
{
    if (walk_ != nullptr) {
        // No output of ours stays behind for the walk to take again once the
        // card runs on its own clock (it stands until the clock is given back).
        ZEVAStopInterrupts();
        std::memset(walk_, 0, kWalkFrames * kFrameBytes);
        munmap(walk_, kWalkFrames * kFrameBytes);
        walk_ = nullptr;
    }
    if (held_) {
        const zevacard::AWordClockRequest give { 0 };
        std::string ignored;
        link_.Request(zevacard::kRequestWordClock, &give, sizeof give, nullptr, &ignored);
        held_ = false;
    }
}

bool ACardBridge::CardAlive() const
{
    return shared_ != nullptr && shared_->alive.load(std::memory_order_acquire) != 0;
}

void ACardBridge::Restart(uint32_t frames)
{
    // The card stands (every pulse handed is done): its walk position is
    // the one it published last, and nothing reads the buffer until the
    // next pulse. Silence in every output slot before the card gets there.
    AWordClock& word = shared_->wordClock;
    period_ = frames;
    base_ = word.handed.load(std::memory_order_relaxed);
    walkBase_ = (shared_->registers.recentBuffer.load(std::memory_order_acquire) / kFrameBytes) % kWalkFrames;
    cycles_ = 0;
    std::memset(walk_, 0, kWalkFrames * kFrameBytes);
}

void ACardBridge::CopyInputs(uint32_t walkFrame, float* const* inputs, uint32_t frames) const
{
    for (uint32_t i = 0; i < frames; ++i) {
        const int32_t* frame = walk_ + size_t((walkFrame + i) % kWalkFrames) * kChannels;
        for (int c = 0; c < kChannels; ++c) inputs[c][i] = float(frame[c] >> 8) / kSampleScale;
    }
}

void ACardBridge::WriteOutputs(uint32_t walkFrame, const float* const* outputs, uint32_t frames)
{
    // The card takes a frame's outputs 6 slots late: channels 0 and 1 of
    // the frame it records at walk frame g come from slots 6 and 7 of walk
    // frame g - 1, channels 2-7 from slots 0-5 of walk frame g.
    for (uint32_t i = 0; i < frames; ++i) {
        int32_t* frame = walk_ + size_t((walkFrame + i) % kWalkFrames) * kChannels;
        int32_t* before = walk_ + size_t((walkFrame + i + kWalkFrames - 1) % kWalkFrames) * kChannels;
        for (int c = 0; c < kChannels; ++c) {
            const int32_t slot = outputs[c] != nullptr ? ToSlot(outputs[c][i]) : 0;
            if (c < 2)
                before[6 + c] = slot;
            else
                frame[c - 2] = slot;
        }
    }
}

ACycleTape ACardBridge::Cycle(float* const* inputs, const float* const* outputs, uint32_t frames)
{
    ACycleTape tape;
    for (int c = 0; c < kChannels; ++c) std::fill(inputs[c], inputs[c] + frames, 0.0f);
    if (shared_ == nullptr || frames == 0 || frames > kMaxPeriod) return tape;
    AWordClock& word = shared_->wordClock;
    const uint32_t handed = word.handed.load(std::memory_order_relaxed);
    const uint32_t done = word.done.load(std::memory_order_acquire);
    if (frames != period_ && period_ != 0 && !waiting_) {
        waiting_ = true;  // a new period: the pipeline starts again
        why_ = ARestart::Period;
    }
    if (period_ == 0 || waiting_) {
        if (done != handed) return tape;  // the card is still stepping what it was handed
        if (period_ != 0) {
            (why_ == ARestart::Period ? periodChanges_ : resyncs_).fetch_add(1, std::memory_order_relaxed);
            tape.restart = why_;
        }
        Restart(frames);
        waiting_ = false;
    }
    const uint32_t k = cycles_;
    if (k >= kInputPulses) {
        const uint32_t q = base_ + k - kInputPulses;
        if (int32_t(done - (q + 1)) >= 0) {
            const AWordClockPulse& pulse = word.pulses[q % kWordClockPulses];
            const uint32_t walkFrame = (walkBase_ + (k - kInputPulses) * period_) % kWalkFrames;
            if (pulse.startWalk.load(std::memory_order_relaxed) != walkFrame * kFrameBytes) {
                // The walk stopped or was started again under us (another
                // program stopped the card's interrupts): the frames are not
                // where the pipeline puts them. The main thread starts the
                // walk again (a card request); the pipeline waits for it.
                walkLost_.store(true, std::memory_order_relaxed);
                waiting_ = true;
                why_ = ARestart::Walk;
                return tape;
            }
            CopyInputs(walkFrame, inputs, frames);
            tape.read = true;
            tape.position = pulse.startPosition.load(std::memory_order_relaxed);
            tape.endPosition = pulse.endPosition.load(std::memory_order_relaxed);
            tape.mode = pulse.endMode.load(std::memory_order_relaxed);
            tape.continuous = Rolling(pulse.startMode.load(std::memory_order_relaxed)) && Rolling(tape.mode)
                && tape.endPosition - tape.position == frames;
        } else {
            lost_.fetch_add(1, std::memory_order_relaxed);
            tape.lost = true;
        }
    }
    // The outputs written now land on walk frames the card used kWalkFrames
    // ago (and the frame before them): it must be done with those, and with
    // room in the pulse ring, or the pipeline starts again once it caught up.
    const uint32_t reuse = kWalkFrames / period_;
    const uint32_t newest = base_ + k + kOutputPulses;  // pulse whose outputs are written now
    if (int32_t(newest + 2 - done) > int32_t(reuse) || handed - done >= kWordClockPulses) {
        waiting_ = true;
        why_ = ARestart::Behind;
        return tape;
    }
    WriteOutputs((walkBase_ + (k + kOutputPulses) * period_) % kWalkFrames, outputs, frames);
    word.pulses[handed % kWordClockPulses].samples.store(frames, std::memory_order_relaxed);
    word.handed.store(handed + 1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word.handed), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    ++cycles_;
    return tape;
}

}  // namespace zevajack
