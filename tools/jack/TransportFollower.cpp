// The JACK transport as the tape's position, and its requests as machine
// control (TransportFollower.h).
#include "tools/jack/TransportFollower.h"

#include "cardapi/ZevaCardFacts.h"

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

namespace zevajack {

namespace {

// A locate of a rolling transport lands ahead of the tape, on the grid of
// its cycles, and the transport waits in Starting until the tape is there:
// at least kLeadCycles ahead (JACK takes a cycle or two to carry a locate
// out) and a quarter of a second at first, which a slow-sync client (a DAW
// that fills its disk buffers at the new frame) needs. When a client was
// not ready as the tape reached the frame, the next frame lies twice as far
// ahead, up to kChaseMaxSeconds, and that lead is kept for later chases.
constexpr uint32_t kLeadCycles = 4;
constexpr uint32_t kChaseFirstDivisor = 4;  // a quarter of a second
constexpr uint32_t kChaseMaxSeconds = 4;
// Cycles between the sync callback that answers ready and the first cycle
// whose transport rolls: the frame the transport starts on is the tape's
// that many cycles after the one the callback belongs to.
constexpr uint32_t kStartCycles = 1;
// The machines start this long (rounded up to whole periods) before the
// frame a transport start asks for, so the tape plays steadily there.
constexpr uint32_t kPrerollDivisor = 2;  // half a second
// JACK carries out a locate at the start of a later cycle; until the
// transport shows it (or this many cycles went by) it is waited for.
constexpr uint32_t kLocateCycles = 8;
// A stopped transport is located to a moving tape at most every so many cycles.
constexpr uint32_t kFollowCycles = 8;
// How long the machines may take to park before a start plays them anyway, ms.
constexpr int kParkMilliseconds = 300'000;

}  // namespace

ATransportFollower::ATransportFollower(jack_client_t* client, uint32_t rate, bool control)
    : client_(client),
      rate_(rate),
      control_(control),
      leadFrames_(rate / kChaseFirstDivisor)
{
}

void ATransportFollower::Note(AEventKind kind, uint32_t position, int64_t frame)
{
    const uint32_t written = eventsWritten_.load(std::memory_order_relaxed);
    if (written - eventsRead_.load(std::memory_order_acquire) >= kEvents) {
        eventsDropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    events_[written % kEvents] = AEvent { kind, position, frame };
    eventsWritten_.store(written + 1, std::memory_order_release);
}

void ATransportFollower::Ask(AMachineCommand command, uint32_t position)
{
    machineCommand_.store(uint32_t(command), std::memory_order_relaxed);
    machineFrame_.store(position, std::memory_order_relaxed);
    machineSequence_.fetch_add(1, std::memory_order_release);
}

void ATransportFollower::Locate(jack_nframes_t frame)
{
    jack_transport_locate(client_, frame);
    ownLocate_ = frame;
    locatePending_ = kLocateCycles;
}

void ATransportFollower::Process(
    const ACycleTape& tape, uint32_t frames, jack_transport_state_t state, jack_nframes_t frame)
{
    if (int64_t(frame) == ownLocate_) locatePending_ = 0;
    if (locatePending_ > 0) --locatePending_;
    const uint32_t known = LastTapePosition();
    if (tape.restart == ARestart::Behind) Note(AEventKind::Resync, known);
    if (tape.restart == ARestart::Period) Note(AEventKind::NewPeriod, known, frames);
    if (tape.restart == ARestart::Walk) Note(AEventKind::WalkAgain, known);
    if (tape.lost && !last_.lost) Note(AEventKind::Lost, known);
    if (tape.read) lastPosition_.store(tape.position, std::memory_order_relaxed);
    const int64_t tapeFrame = int64_t(tape.position) - int64_t(kTapeZeroSample);
    const bool rolling = tape.read && tape.continuous && tapeFrame >= 0;
    if (tape.read && tape.continuous && tapeFrame < 0 && !beforeZeroTold_) {
        Note(AEventKind::BeforeZero, tape.position);
        beforeZeroTold_ = true;
    }

    if (state != JackTransportStarting) readyAnswer_ = AReadyAnswer::None;
    if (rolling) {
        if (state == JackTransportRolling) {
            if (int64_t(frame) != tapeFrame && locatePending_ == 0) {
                Note(AEventKind::Misplaced, tape.position, frame);
                Chase(tapeFrame, frames);
            } else if (int64_t(frame) != tapeFrame && missedRoll_) {
                // The late client got ready before the further frame took
                // effect: the transport rolled off the tape meanwhile.
                Note(AEventKind::Misplaced, tape.position, frame);
            }
            missedRoll_ = false;
            rollTarget_ = -1;
            stopAsked_ = false;  // a stop from now on is another client's
        } else if (state == JackTransportStarting) {
            if (readyAnswer_ == AReadyAnswer::ThisCycle) {
                readyAnswer_ = AReadyAnswer::Earlier;
            } else if (readyAnswer_ == AReadyAnswer::Earlier) {
                // zeva-jack was ready as the tape reached the frame, and the
                // transport still did not roll: another client was not. A
                // frame further ahead, never a transport off the tape.
                readyAnswer_ = AReadyAnswer::None;
                LeadFurther();
                Note(AEventKind::ChaseMissed, tape.position, int64_t(LeadCycles(frames)) * frames);
                missedRoll_ = true;
                Chase(tapeFrame, frames);
            }
        } else if (state == JackTransportStopped) {
            if (!tapeRolled_) {
                // The tape started: the transport starts with it.
                Note(AEventKind::Started, tape.position);
                Chase(tapeFrame, frames);
                jack_transport_start(client_);
                stopAsked_ = false;
            } else if (jackRolled_ && !stopAsked_ && control_) {
                // Another client stopped the transport: the machines stop too.
                Ask(AMachineCommand::Stop, 0);
                stopAsked_ = true;
            }
        }
    } else {
        if (tapeRolled_ && tape.read) Note(AEventKind::Stopped, tape.endPosition);
        if (state == JackTransportRolling || (state == JackTransportStarting && rollTarget_ < 0 && tapeRolled_)) {
            // The tape stopped (or the transport rolls without it, which
            // only --control may ask for, through a start).
            if (tapeRolled_ || !control_) {
                jack_transport_stop(client_);
                stopAsked_ = true;
            }
        }
        if (state == JackTransportStopped && rollTarget_ >= 0) {
            // A start was called off before the tape got there.
            rollTarget_ = -1;
            if (control_) Ask(AMachineCommand::Stop, 0);
        }
        if (state == JackTransportStopped && tape.read) {
            const int64_t standing = int64_t(tape.endPosition) - int64_t(kTapeZeroSample);
            // The pulses read now were stepped after the last command was
            // carried out, so they show what it did.
            const bool settled = machineIdleCycles_ > kInputPulses + 1;
            const bool parked = settled && tape.mode == kModeStop && tape.position == tape.endPosition;
            // A locate by another client: the frame of a standing transport
            // moved, and not to where zeva-jack put it.
            const bool located = jackStood_ && int64_t(frame) != previousFrame_ && int64_t(frame) != ownLocate_;
            if (control_ && located) {
                windTarget_ = frame;
                Ask(AMachineCommand::LocateTo, uint32_t(int64_t(frame) + kTapeZeroSample));
            } else if (windTarget_ >= 0) {
                if (parked) windTarget_ = -1;
            } else if (standing >= 0 && int64_t(frame) != standing && locatePending_ == 0 && settled) {
                if (followCountdown_ == 0) {
                    Locate(jack_nframes_t(standing));
                    followCountdown_ = kFollowCycles;
                } else {
                    --followCountdown_;
                }
            }
        }
    }
    if (machineSequence_.load(std::memory_order_acquire) != machineDone_.load(std::memory_order_acquire))
        machineIdleCycles_ = 0;
    else if (machineIdleCycles_ < UINT32_MAX)
        ++machineIdleCycles_;
    jackStood_ = state == JackTransportStopped;
    previousFrame_ = frame;
    tapeRolled_ = rolling;
    jackRolled_ = state == JackTransportRolling;
    last_ = tape;
    lastFrames_ = frames;
}

void ATransportFollower::Chase(int64_t tapeFrame, uint32_t period)
{
    // On the grid of the tape's cycles: the tape of a later cycle's first
    // frame is exactly there.
    Locate(jack_nframes_t(tapeFrame + int64_t(LeadCycles(period)) * period));
}

uint32_t ATransportFollower::LeadCycles(uint32_t period) const
{
    return std::max(kLeadCycles, (leadFrames_ + period - 1) / period);
}

void ATransportFollower::LeadFurther()
{
    leadFrames_ = std::min(leadFrames_ * 2, kChaseMaxSeconds * rate_);
}

void ATransportFollower::RollFrom(jack_nframes_t frame, uint32_t period)
{
    // Whole periods before the frame, so the tape's positions at the cycles'
    // starts meet it exactly.
    rollTarget_ = frame;
    const uint32_t preroll = (rate_ / kPrerollDivisor + period - 1) / period * period;
    Ask(AMachineCommand::RollFrom, uint32_t(int64_t(frame) + kTapeZeroSample - preroll));
}

bool ATransportFollower::Sync(jack_transport_state_t state, jack_nframes_t frame)
{
    if (state != JackTransportStarting) return true;
    const uint32_t period = lastFrames_ != 0 ? lastFrames_ : jack_get_buffer_size(client_);
    if (tapeRolled_) {
        // The tape of this cycle's first captured frame, and where it is
        // when a transport that is ready now starts to roll.
        const int64_t now = int64_t(last_.position) + period - int64_t(kTapeZeroSample);
        const int64_t ready = now + int64_t(kStartCycles) * period;
        if (int64_t(frame) == ready) {
            rollTarget_ = -1;
            readyAnswer_ = AReadyAnswer::ThisCycle;
            return true;
        }
        if (int64_t(frame) == ownLocate_ || int64_t(frame) == rollTarget_ || locatePending_ > 0) {
            // Waiting for the tape to get there. One that went past without
            // this client being asked on its frame (JACK left a cycle out)
            // is chased again further ahead, and told.
            if (int64_t(frame) < ready && locatePending_ == 0) {
                LeadFurther();
                Note(AEventKind::ChaseMissed, uint32_t(now + int64_t(kTapeZeroSample)),
                    int64_t(LeadCycles(period)) * period);
                Chase(now, period);
            }
            return false;
        }
        // Another client located the rolling transport.
        if (control_) {
            RollFrom(frame, period);
        } else {
            Chase(now, period);
        }
        return false;
    }
    // The tape stands: without --control the transport does not wait for
    // it (Process stops a transport that rolls without the tape).
    if (!control_) return true;
    if (int64_t(frame) != rollTarget_) RollFrom(frame, period);
    return false;
}

std::string ATransportFollower::TapeTime(uint32_t position) const
{
    const int64_t frame = int64_t(position) - int64_t(kTapeZeroSample);
    const int64_t magnitude = frame < 0 ? -frame : frame;
    const int64_t rate = rate_ != 0 ? rate_ : 48000;
    const int64_t seconds = magnitude / rate;
    const int64_t milliseconds = magnitude % rate * 1000 / rate;
    char text[80];
    std::snprintf(text, sizeof text, "%s%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64 " (frame %" PRId64 ")",
        frame < 0 ? "-" : "", seconds / 3600, seconds / 60 % 60, seconds % 60, milliseconds, frame);
    return text;
}

void ATransportFollower::Serve(zevacard::ACardLink& link)
{
    const uint32_t written = eventsWritten_.load(std::memory_order_acquire);
    for (uint32_t read = eventsRead_.load(std::memory_order_relaxed); read != written; ++read) {
        const AEvent event = events_[read % kEvents];
        eventsRead_.store(read + 1, std::memory_order_release);
        const std::string at = TapeTime(event.position);
        switch (event.kind) {
        case AEventKind::Lost:
            std::fprintf(stderr,
                "zeva-jack: lost cycle(s) after tape %s: the card was late, the capture ports "
                "heard silence; no frame moved\n",
                at.c_str());
            break;
        case AEventKind::Resync:
            std::fprintf(stderr,
                "zeva-jack: resync at tape %s: the card fell behind the graph and its pipeline "
                "started again\n",
                at.c_str());
            break;
        case AEventKind::NewPeriod:
            std::fprintf(stderr,
                "zeva-jack: at tape %s the JACK period became %" PRId64
                " frames: the pipeline started again, the capture ports heard silence until it was full "
                "(playback latency %" PRId64 " frames)\n",
                at.c_str(), event.frame, event.frame * (kInputPulses + kOutputPulses));
            break;
        case AEventKind::WalkAgain:
            std::fprintf(stderr,
                "zeva-jack: resync at tape %s: another program stopped or restarted the card's buffer walk; "
                "started again\n",
                at.c_str());
            break;
        case AEventKind::Misplaced:
            ++relocations_;
            std::fprintf(stderr,
                "zeva-jack: resync: the transport stood at frame %" PRId64 " while the tape was at %s; located again\n",
                event.frame, at.c_str());
            break;
        case AEventKind::ChaseMissed:
            std::fprintf(stderr,
                "zeva-jack: a JACK client was not ready when the tape reached the transport's frame (tape now at %s); "
                "the transport waits for the tape %" PRId64 " frames ahead\n",
                at.c_str(), event.frame);
            break;
        case AEventKind::Started:
            std::fprintf(stderr, "zeva-jack: the tape rolls from %s\n", at.c_str());
            break;
        case AEventKind::Stopped:
            std::fprintf(stderr, "zeva-jack: the tape stopped at %s\n", at.c_str());
            break;
        case AEventKind::BeforeZero:
            std::fprintf(
                stderr, "zeva-jack: the tape rolls before tape zero (%s); the transport starts there\n", at.c_str());
            break;
        }
    }
    if (const uint32_t dropped = eventsDropped_.exchange(0); dropped > 0)
        std::fprintf(stderr, "zeva-jack: %u more event(s) not told\n", dropped);

    const uint32_t sequence = machineSequence_.load(std::memory_order_acquire);
    if (sequence == machineServed_) return;
    machineServed_ = sequence;
    const auto command = AMachineCommand(machineCommand_.load(std::memory_order_relaxed));
    const uint32_t position = machineFrame_.load(std::memory_order_relaxed);
    RunMachines(link, command, position);
    machineDone_.store(sequence, std::memory_order_release);
}

void ATransportFollower::RunMachines(zevacard::ACardLink& link, AMachineCommand command, uint32_t position)
{
    auto transport = [&](uint16_t code, uint32_t at) {
        const zevacard::ATransportRequest request { code, 0, at };
        std::string why;
        if (link.Request(zevacard::kRequestTransport, &request, sizeof request, nullptr, &why) != zevacard::kStatusOk)
            std::fprintf(stderr, "zeva-jack: the machines refused: %s\n", why.c_str());
    };
    switch (command) {
    case AMachineCommand::None:
        return;
    case AMachineCommand::Stop:
        std::fprintf(stderr, "zeva-jack: the transport stopped: the machines stop\n");
        transport(zevacard::kTransportStop, 0);
        return;
    case AMachineCommand::LocateTo:
        std::fprintf(
            stderr, "zeva-jack: the transport located to %s: the machines wind there\n", TapeTime(position).c_str());
        transport(zevacard::kTransportLocate, position);
        return;
    case AMachineCommand::RollFrom:
        break;
    }
    std::fprintf(
        stderr, "zeva-jack: the transport starts: the machines wind to %s and play\n", TapeTime(position).c_str());
    transport(zevacard::kTransportLocate, position);
    // Parked when the tape stands on the position; a newer request of the
    // transport takes over.
    const zevacard::ACardSharedHeader* shared = link.Shared();
    for (int waited = 0; shared != nullptr && waited < kParkMilliseconds; waited += 5) {
        if (machineSequence_.load(std::memory_order_acquire) != machineServed_) return;
        const int32_t mode = shared->registers.transportMode.load(std::memory_order_acquire);
        if (mode == kModeStop && shared->registers.currentSample.load(std::memory_order_acquire) == position) break;
        const timespec pause { 0, 5'000'000 };
        nanosleep(&pause, nullptr);
    }
    transport(zevacard::kTransportPlay, 0);
}

}  // namespace zevajack
