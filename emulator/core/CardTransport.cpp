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

void ACardTransport::Step()
{
    // The head stops on the last position: the frame there has just been
    // played, and there is no position after it.
    const uint32_t last = TapeLast();
    switch (motion) {
    case ACardMotion::Stopped:
        break;
    case ACardMotion::Playing:
        if (position >= last)
            Stop();
        else
            ++position;
        break;
    case ACardMotion::Forward:
        position = std::min<uint64_t>(uint64_t(position) + kCardWindSpeed, last);
        if (position >= last) Stop();
        break;
    case ACardMotion::Backward:
        position = position > kCardWindSpeed ? position - kCardWindSpeed : 0;
        if (position == 0) Stop();
        break;
    case ACardMotion::Locating:
        if (locateTarget > position)
            position = std::min(position + kCardWindSpeed, locateTarget);
        else
            position -= std::min(position - locateTarget, kCardWindSpeed);
        if (position == locateTarget) {
            motion = ACardMotion::Stopped;
            if (deferredPlay) {
                deferredPlay = false;
                motion = ACardMotion::Playing;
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
