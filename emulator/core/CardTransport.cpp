// The chain's transport: commands, threading, locate and the motion of the
// tape one clock sample at a time.
#include "emulator/core/CardTransport.h"

#include <algorithm>

namespace {

constexpr uint32_t kThreadingSeconds = 1;  // threading a tape takes 1.0 s of card time

}  // namespace

int16_t ACardTransport::Mode() const
{
    switch (motion) {
    case ACardMotion::Stopped:
        return kCardModeStop;
    case ACardMotion::Playing:
        return Recording() ? kCardModeTransfer : kCardModePlay;
    case ACardMotion::Forward:
        return kCardModeFastForward;
    case ACardMotion::Backward:
        return kCardModeRewind;
    case ACardMotion::Locating:
        return locateTarget >= position ? kCardModeFastForward : kCardModeRewind;
    }
    return kCardModeStop;
}

void ACardTransport::ChangeRate(uint32_t newRate)
{
    rate = newRate;
    position = std::min(position, TapeLast());
    locateTarget = std::min(locateTarget, TapeLast());
    pendingLocateTarget = std::min(pendingLocateTarget, TapeLast());
}

void ACardTransport::StartThreading()
{
    if (threaded || threading) return;
    threading = true;
    threadedAt = clock + uint64_t(kThreadingSeconds) * rate;
}

void ACardTransport::Stop()
{
    motion = ACardMotion::Stopped;
    strobed = false;
    deferredPlay = false;
}

void ACardTransport::BeginLocate(uint32_t target)
{
    target = std::min(target, TapeLast());
    strobed = false;
    deferredPlay = false;
    locateTarget = target;
    motion = target == position ? ACardMotion::Stopped : ACardMotion::Locating;
}

void ACardTransport::Execute(ACardCommand command)
{
    switch (command) {
    case ACardCommand::Stop:
        Stop();
        pendingValid = pendingLocate = false;
        return;
    case ACardCommand::Pause:
        // Pause readies the tape; it never starts motion and stops it.
        StartThreading();
        if (motion != ACardMotion::Stopped) Stop();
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
        if (command != ACardCommand::DeferredPlay) pendingLocate = false;
        return;
    }
    switch (command) {
    case ACardCommand::Play:
        motion = ACardMotion::Playing;
        deferredPlay = false;
        break;
    case ACardCommand::DeferredPlay:
        if (motion == ACardMotion::Locating)
            deferredPlay = true;
        else
            motion = ACardMotion::Playing;
        break;
    case ACardCommand::FastForward:
        strobed = false;
        deferredPlay = false;
        motion = ACardMotion::Forward;
        break;
    case ACardCommand::Rewind:
        strobed = false;
        deferredPlay = false;
        motion = ACardMotion::Backward;
        break;
    case ACardCommand::RecordStrobe:
        deferredPlay = false;
        motion = ACardMotion::Playing;
        strobed = true;
        break;
    default:
        break;
    }
}

void ACardTransport::LocateCommand(uint32_t target)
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

uint64_t ACardTransport::SteadySamples() const
{
    // Samples needed to cover `distance` positions at `speed` per sample.
    auto covering
        = [](uint64_t distance, uint64_t speed) { return std::max<uint64_t>(1, (distance + speed - 1) / speed); };
    uint64_t n = UINT64_MAX;
    // The tape is threaded with the sample at clock threadedAt - 1.
    if (threading) n = threadedAt > clock ? threadedAt - clock : 1;
    const uint32_t last = TapeLast();
    switch (motion) {
    case ACardMotion::Stopped:
        break;
    case ACardMotion::Playing: {
        // The sample at the last position is played, then the head stops.
        n = std::min<uint64_t>(n, position < last ? uint64_t(last - position) + 1 : 1);
        uint32_t from = 0;
        uint64_t to = 0;
        if (!strobed && AutoTransferRange(&from, &to)) {
            if (position < from)
                n = std::min<uint64_t>(n, from - position);
            else if (position < to)
                n = std::min<uint64_t>(n, to - position);
        }
        break;
    }
    case ACardMotion::Forward:
        n = std::min(n, covering(position < last ? last - position : 0, kCardWindSpeed));
        break;
    case ACardMotion::Backward:
        n = std::min(n, covering(position, kCardWindSpeed));
        break;
    case ACardMotion::Locating:
        n = std::min(
            n, covering(locateTarget > position ? locateTarget - position : position - locateTarget, kCardWindSpeed));
        break;
    }
    return n;
}

void ACardTransport::Run(uint32_t samples)
{
    if (samples == 0) return;
    // The head stops on the last position: the frame there has just been
    // played, and there is no position after it.
    const uint32_t last = TapeLast();
    const uint64_t wound = uint64_t(samples) * kCardWindSpeed;
    switch (motion) {
    case ACardMotion::Stopped:
        break;
    case ACardMotion::Playing:
        if (uint64_t(position) + samples - 1 >= last) {
            position = last;
            Stop();
        } else {
            position += samples;
        }
        break;
    case ACardMotion::Forward:
        position = uint32_t(std::min<uint64_t>(uint64_t(position) + wound, last));
        if (position >= last) Stop();
        break;
    case ACardMotion::Backward:
        position = position > wound ? uint32_t(position - wound) : 0;
        if (position == 0) Stop();
        break;
    case ACardMotion::Locating:
        if (locateTarget > position)
            position = uint32_t(std::min<uint64_t>(uint64_t(position) + wound, locateTarget));
        else
            position -= uint32_t(std::min<uint64_t>(position - locateTarget, wound));
        if (position == locateTarget) {
            motion = ACardMotion::Stopped;
            if (deferredPlay) {
                deferredPlay = false;
                motion = ACardMotion::Playing;
            }
        }
        break;
    }
    if (threading && clock + samples >= threadedAt) {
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
