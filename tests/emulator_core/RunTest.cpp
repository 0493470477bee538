// The card moves its clock in runs of samples. A card stepped one sample at a
// time and one stepped in runs of any length must do exactly the same: the
// same frames to and from every device, lost at the same places, the same
// half crossings with the same state inside the callback, the same tape.
// One scripted session drives both with the same client actions at the same
// clocks and compares everything after every step: the transport winding,
// locating with a deferred play, threading, auto transfer in and out of its
// range, the end of the tape and a change of rate; devices fed well and
// badly, late and dropped blocks, blocks of nonsense size, a stop and a
// reset; the kernel walk stopped and started again.
#include "tests/emulator_core/CardTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint64_t Mix(uint64_t hash, uint64_t value)
{
    return (hash ^ value) * 0x100000001B3ull;
}

struct ASession {
    std::unique_ptr<ACardCore> core;
    std::vector<uint8_t> kernel = std::vector<uint8_t>(kCardKernelBufferBytes);
    uint64_t hostFrame = 0;
    std::ostringstream log;  // what happened since the last comparison
    uint32_t halves = 0, blocks = 0, recordingSteps = 0;

    struct ADevice {
        AStreamQueue* queue;
        bool input;
        uint32_t retired = 0;
        uint64_t published = 0;
    };
    std::vector<ADevice> devices;

    explicit ASession(const std::string& folder)
    {
        ACardSetConfig config;
        config.cards = 2;
        config.machines = 2;
        core = OpenCore(folder, config);
        WritePattern(*core, 0, 0, 8, kCardTapeZero - 20000, 240000);
        WritePattern(*core, 1, 0, 8, kCardTapeZero, 60000);
        core->SetKernelBuffer(kernel.data());
        core->SetHalfCallback(&OnHalf, this);
        AStreamArea* area = core->Streams();
        for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) devices.push_back({ &area->input[0][p], true });
        for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p) devices.push_back({ &area->output[0][p], false });
        devices.push_back({ &area->output[1][2], false });
        devices.push_back({ &area->input[1][1], true });
    }

    // The driver's share at a crossing: what the card left behind in the
    // half it left, then outputs of its own into that half.
    static void OnHalf(void* context, uint32_t entered)
    {
        auto* s = static_cast<ASession*>(context);
        ++s->halves;
        uint8_t* half = s->kernel.data() + (entered ? 0 : kCardKernelHalfBytes);
        uint64_t hash = 0;
        for (uint32_t i = 0; i < kCardKernelHalfBytes; ++i) hash = Mix(hash, half[i]);
        s->log << "half " << entered << " clock " << s->core->Clock() << " at " << s->core->GetCurrentSample()
               << " buffer " << s->core->GetRecentBuffer() << " time " << s->core->GetRecentTime() << " left " << hash
               << "\n";
        for (uint32_t i = 0; i < kCardKernelHalfBytes; i += 4, ++s->hostFrame) {
            const uint32_t v = uint32_t(s->hostFrame * 2654435761u & 0xFFFFFF) << 8;
            std::memcpy(half + i, &v, 4);
        }
    }

    void Publish(size_t device, uint32_t frames)
    {
        ADevice& d = devices[device];
        AStreamSlot* slot = StreamNextFree(d.queue);
        if (!slot) return;
        slot->frames = frames;
        if (!d.input && frames <= kStreamSlotFrames)
            for (uint32_t f = 0; f < frames; ++f) {
                const uint64_t k = d.published + f;
                const int32_t l = int32_t(k * 3 + 1) & 0x7FFFFF, r = -(int32_t(k * 5 + 2) & 0x7FFFFF);
                uint8_t* b = slot->data + size_t(f) * kStreamFrameBytes;
                const uint8_t bytes[6]
                    = { uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16) };
                std::memcpy(b, bytes, sizeof bytes);
            }
        if (frames <= kStreamSlotFrames) d.published += frames;
        StreamPublish(d.queue);
    }

    // Takes back the completed blocks and writes down what they held.
    void Retire()
    {
        for (size_t i = 0; i < devices.size(); ++i) {
            ADevice& d = devices[i];
            for (const uint32_t completed = d.queue->completed.load(); d.retired != completed; ++d.retired) {
                const AStreamSlot& slot = d.queue->slots[d.retired % kStreamSlots];
                ++blocks;
                uint64_t hash = 0;
                if (d.input && slot.framesDone <= kStreamSlotFrames)
                    for (uint32_t b = 0; b < slot.framesDone * kStreamFrameBytes; ++b) hash = Mix(hash, slot.data[b]);
                log << "device " << i << " block " << d.retired << ": " << slot.frames << " frames, " << slot.framesDone
                    << " done, " << slot.framesLost << " lost, " << hash << "\n";
            }
        }
        const ACardStatus st = core->Status();
        recordingSteps += st.recording;
        log << "clock " << st.clock << " at " << st.position << " mode " << st.mode << " threaded " << st.threaded
            << " initial " << st.initialSampleCount << " buffer " << st.kernelOffset << " recording " << st.recording
            << "\n";
    }

    std::string Tape(uint32_t machine, uint32_t from, uint32_t frames)
    {
        std::vector<int32_t> samples(size_t(frames) * kCardTracks);
        EXPECT_TRUE(core->ReadTape(machine, 0, kCardTracks, from, frames, samples.data()));
        uint64_t hash = 0;
        for (int32_t v : samples) hash = Mix(hash, uint32_t(v));
        return std::to_string(hash);
    }

    std::string Losses()
    {
        std::ostringstream out;
        for (const ADevice& d : devices) {
            const AStreamQueue& q = *d.queue;
            out << q.framesLost.load() << " lost, " << q.framesPassed.load() << " passed, runs:";
            for (uint32_t r = 0; r < q.lostRunCount.load() && r < kStreamLostRuns; ++r)
                out << " " << q.lostRuns[r].first.load() << "-" << q.lostRuns[r].last.load() << "/"
                    << q.lostRuns[r].frames.load();
            out << "\n";
        }
        return out.str();
    }
};

TEST(ClockRuns, ASampleAtATimeAndRunsOfAnyLengthDoTheSame)
{
    ATempFolder oneFolder, runFolder;
    ASession one(oneFolder.Path()), run(runFolder.Path());
    ASession* both[] = { &one, &run };
    auto act = [&](auto&& action) {
        for (ASession* s : both) action(*s);
    };
    uint64_t random = 20240601;
    auto next = [&](uint32_t n) {
        random = random * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t((random >> 33) % n);
    };
    const uint32_t sizes[] = { 1000, 777, 6144, 1, 3000, 2048, 5, 6000 };
    act([](ASession& s) {
        s.core->SetTrackRecordReady(0, 0x40, 0x15);  // tracks 2, 3, 5 and 7
        s.core->SetOpticalThru(4, 1);
        s.core->Locate(kCardTapeZero - 10000);  // threads first, then winds
        s.core->Command(ACardCommand::DeferredPlay);
        s.core->SetTransferPoints(kCardTapeZero + 30000, kCardTapeZero + 150000);
        s.core->SetAutoTransfer(true);
    });
    bool started = false;
    for (int step = 1; one.core->Clock() < 10 * 48000u; ++step) {
        const uint32_t samples = next(8) == 0 ? 1 + next(5) : 1 + next(3000);
        if (step == 30) act([](ASession& s) { s.core->StartInterrupts(); });
        if (step == 50) {
            started = true;
            for (size_t d = 0; d < one.devices.size(); ++d)
                for (int b = 0; b < 3; ++b) {
                    const uint32_t frames = sizes[next(8)];
                    act([&](ASession& s) { s.Publish(d, frames); });
                }
            act([](ASession& s) {
                for (ASession::ADevice& d : s.devices)
                    if (d.input) d.queue->control.fetch_or(kStreamStarted);
            });
        }
        // Some devices well fed, some starved now and then; a block of
        // nonsense size now and then.
        for (size_t d = 0; started && d < one.devices.size(); ++d) {
            if (d % 3 != 0 && next(3) != 0) continue;
            for (uint32_t b = next(4); b > 0; --b) {
                uint32_t frames = sizes[next(8)];
                if (next(40) == 0) frames = next(2) ? 0 : kStreamSlotFrames + 1;
                act([&](ASession& s) { s.Publish(d, frames); });
            }
        }
        ACardFaults faults;
        faults.lateBlockSamples = 333;
        faults.dropEveryNthBlock = 3;
        if (step == 200) act([&](ASession& s) { s.core->SetFaults(faults); });
        if (step == 260) act([](ASession& s) { s.core->SetFaults({}); });
        if (step == 220) act([](ASession& s) { s.devices[2].queue->control.fetch_and(~kStreamStarted); });
        if (step == 240) act([](ASession& s) { s.devices[2].queue->control.fetch_or(kStreamStarted); });
        if (step == 270) act([](ASession& s) { s.devices[7].queue->resetRequest.fetch_add(1); });
        if (step == 300) act([](ASession& s) { s.core->StopInterrupts(); });
        if (step == 310) act([](ASession& s) { s.core->StartInterrupts(); });
        if (step == 330) act([](ASession& s) { s.core->Command(ACardCommand::Rewind); });
        if (step == 345) act([](ASession& s) { s.core->Command(ACardCommand::FastForward); });
        if (step == 360) act([](ASession& s) { s.core->Locate(CardTapeLast(48000) - 3000); });
        if (step == 380) act([](ASession& s) { s.core->Command(ACardCommand::RecordStrobe); });  // to the end
        if (step == 400) act([](ASession& s) { s.core->Locate(kCardTapeZero + 100000); });
        if (step == 420) act([](ASession& s) { s.core->Command(ACardCommand::Play); });
        if (step == 430) act([](ASession& s) { s.core->SetTransferMachine(1); });
        if (step == 440) act([](ASession& s) { s.core->SetSampleRate(44100); });

        for (uint32_t i = 0; i < samples; ++i) one.core->AdvanceClock(1);
        run.core->AdvanceClock(samples);
        act([](ASession& s) { s.Retire(); });
        ASSERT_EQ(one.log.str(), run.log.str()) << "step " << step << " of " << samples << " samples";
        act([](ASession& s) { s.log.str({}); });
    }
    // The session went where it was meant to.
    EXPECT_GT(run.halves, 20u);
    EXPECT_GT(run.blocks, 500u);
    EXPECT_GT(run.recordingSteps, 20u);
    EXPECT_EQ(one.Losses(), run.Losses());
    for (uint32_t machine = 0; machine < 2; ++machine) {
        EXPECT_EQ(one.Tape(machine, kCardTapeZero - 20000, 240000), run.Tape(machine, kCardTapeZero - 20000, 240000));
        EXPECT_EQ(
            one.Tape(machine, CardTapeLast(44100) - 4000, 4000), run.Tape(machine, CardTapeLast(44100) - 4000, 4000));
    }
}

}  // namespace
