// The card core: card registers, the chain's transport, the tapes, the
// machine-control messages, the wave streams and the kernel-driver walk.
// The transport, the streams, the kernel walk and the MIDI bytes each keep
// their own state (CardTransport.h, CardStreams.h, CardKernelWalk.h,
// CardMidi.h); this file holds the registers, runs the clock across them in
// runs of samples, and acts on the machine-control messages.
#include "emulator/core/CardCore.h"
#include "emulator/core/CardKernelWalk.h"
#include "emulator/core/CardMidi.h"
#include "emulator/core/CardStreams.h"
#include "emulator/core/CardTransport.h"
#include "emulator/core/MachineMessages.h"
#include "emulator/core/TapeStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Clock samples moved at once: the runs AdvanceClock cuts the clock into.
constexpr uint32_t kRunFrames = ATapeStore::kRunFrames;

int32_t Clip24(int32_t v)
{
    return std::clamp<int32_t>(v, -8388608, 8388607);
}

// MMC standard track bitmap: track 0 is bit 5 of r0, track 1 bit 6 of r0,
// tracks 2-7 bits 0-5 of r1. Bit t of the answer is track t.
uint8_t ReadyTracks(const uint8_t ready[2])
{
    return uint8_t(((ready[0] >> 5) & 0x03) | (ready[1] & 0x3F) << 2);
}

}  // namespace

struct ACardCore::AState {
    ACardSetConfig config;
    bool opened = false;

    // Registers of the card functions (the rate is the transport's: it sets
    // the end of the tape and the threading time).
    uint16_t clockMode = 1;
    uint16_t opticalThru = 0;
    uint16_t armedTracks = 0;
    uint16_t timeCodeRate = 0;
    ACardRole role = ACardRole::Master;
    uint16_t slaveId = 1;
    bool forcedMaster = false;
    bool mtc = true;
    bool masterSlave = true;
    ACardFaults faults;

    ACardTransport transport;  // the clock, the rate, the head and the tape's motion
    ACardStreams streams;      // the wave devices and their stream start
    ACardKernelWalk kernel;    // the kernel-driver walk
    ACardMidi midi;            // MIDI bytes both ways and the message log
    ATapeStore tapes;

    // The tapes' disk.
    bool diskFull = false;
    uint32_t diskFullCount = 0;
    uint32_t diskFullPosition = 0;

    // A tape write found no room on the tapes' disk at `at`.
    void NoRoom(uint32_t at)
    {
        diskFull = true;
        ++diskFullCount;
        diskFullPosition = at;
    }
    bool ActsAsMaster() const { return role == ACardRole::Master || forcedMaster; }
    uint16_t Id() const { return role == ACardRole::Master ? 0 : slaveId; }

    // Machine index of device number `device`, or -1.
    int32_t MachineOf(uint32_t device) const
    {
        const int64_t m = int64_t(device) - Id() - 1;
        return m >= 0 && m < int64_t(config.machines) ? int32_t(m) : -1;
    }

    // The samples of one run (the next `count` clock samples, at most
    // kRunFrames, over which the transport, the stream start and the kernel
    // walk's half stay as they are): 8 tape samples per clock sample, the
    // outputs mixed per track, which tracks an output reached (bit per
    // track), and which tracks a recording writes.
    int32_t runIn[kRunFrames * kCardTracks];
    int32_t runMix[kRunFrames * kCardTracks];
    uint8_t runHas[kRunFrames];
    uint8_t runWrite[kRunFrames];

    // The longest run from now on, up to `samples`.
    uint32_t RunLength(uint32_t samples) const;
    void Run(uint32_t count);
    void Apply(uint32_t card, const AMachineMessage& m);
};

uint32_t ACardCore::AState::RunLength(uint32_t samples) const
{
    uint64_t n = std::min(samples, kRunFrames);
    n = std::min(n, transport.SteadySamples());
    if (kernel.Active()) n = std::min<uint64_t>(n, kernel.FramesToCrossing());
    if (streams.epoch && transport.clock < streams.streamStart) n = std::min(n, streams.streamStart - transport.clock);
    return uint32_t(n);
}

// One run of clock samples: the frames under the head to the inputs, the
// streams and the kernel walk, the outputs onto the record-ready tracks, then
// the tape moves and the clock with it. Within a sample the outputs are taken
// before the inputs are written, as a sample at a time would; the frames of
// different samples touch different bytes, so a run does each part for all
// of its samples in turn.
void ACardCore::AState::Run(uint32_t count)
{
    ACardTransport& t = transport;
    const bool machineValid = t.transferMachine >= 0 && uint32_t(t.transferMachine) < config.machines;
    const uint32_t machine = machineValid ? uint32_t(t.transferMachine) : 0;
    const size_t samples = size_t(count) * kCardTracks;
    if (t.Playing() && machineValid)
        tapes.ReadFrames(machine, t.position, count, runIn);
    else
        std::memset(runIn, 0, samples * sizeof(int32_t));
    std::memset(runMix, 0, samples * sizeof(int32_t));
    std::memset(runHas, 0, count);

    const bool flowing = streams.Flowing(t.clock);
    const bool walking = kernel.Active();
    if (flowing) streams.Outputs(t.clock, count, faults, runMix, runHas);
    if (walking) kernel.TakeOutputs(count, runMix, runHas);

    // Recording: which tracks of which samples are written, and the disk's
    // room for them before anything moves. Channels passed through from the
    // inputs give the tape its own samples back: nothing changes there.
    // Recording implies playing, so `runIn` already holds the frames under
    // the head.
    uint32_t stoppedAt = count;  // the sample whose write found no room
    uint32_t writes = 0;         // samples to write, before stoppedAt
    if (machineValid && !t.rehearse && t.Recording()) {
        const uint8_t tracks = ReadyTracks(t.ready[machine]) & uint8_t(~opticalThru);
        uint32_t first = count, last = 0;
        for (uint32_t i = 0; i < count; ++i) {
            runWrite[i] = runHas[i] & tracks;
            if (runWrite[i]) {
                first = std::min(first, i);
                last = i;
            }
        }
        if (first < count && !tapes.Reserve(machine, t.position + first, last - first + 1)) {
            // No room on the tapes' disk: the chain stops at the first sample
            // whose write finds none rather than run on without recording;
            // what is on tape stays. From the next sample on the tape stands,
            // and the inputs hear silence.
            for (uint32_t i = first; i <= last; ++i)
                if (runWrite[i] && !tapes.Reserve(machine, t.position + i, 1)) {
                    stoppedAt = i;
                    break;
                }
            if (stoppedAt < count) {
                const size_t after = size_t(stoppedAt + 1) * kCardTracks;
                std::memset(runIn + after, 0, (samples - after) * sizeof(int32_t));
            }
        }
        for (uint32_t i = 0; i < stoppedAt; ++i) {
            if (!runWrite[i]) continue;
            ++writes;
            int32_t* frame = runMix + size_t(i) * kCardTracks;
            const int32_t* tape = runIn + size_t(i) * kCardTracks;
            for (uint32_t track = 0; track < kCardTracks; ++track)
                frame[track] = (runWrite[i] >> track) & 1 ? Clip24(frame[track]) : tape[track];
        }
    }

    if (flowing) streams.Inputs(t.clock, count, faults, runIn);
    if (walking) kernel.PutInputs(count, runIn);
    if (writes > 0) {
        tapes.WriteFrames(machine, t.position, stoppedAt, runMix, runWrite);
        diskFull = false;
    }

    if (stoppedAt < count) {
        NoRoom(t.position + stoppedAt);
        t.Run(stoppedAt);
        t.clock += stoppedAt;
        t.Stop();
        t.Run(count - stoppedAt);
        t.clock += count - stoppedAt;
    } else {
        t.Run(count);
        t.clock += count;
    }
    streams.Latch(t.clock, t.position, role);
    if (kernel.crossed) kernel.NotifyHalf(t.position, t.clock, t.rate, faults);
}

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
            case AMachineKind::Command:
                transport.Execute(m.command);
                break;
            case AMachineKind::RecordMode:
                transport.rehearse = m.rehearse;
                break;
            case AMachineKind::TrackReady:
                for (uint32_t i = 0; i < config.machines; ++i) {
                    if (all || int32_t(i) == machine) {
                        transport.ready[i][0] = m.bitmap[0];
                        transport.ready[i][1] = m.bitmap[1];
                    }
                }
                break;
            case AMachineKind::Locate:
                transport.LocateCommand(m.position);
                break;
            case AMachineKind::Select:
                if (all) {
                    verdict = ACardVerdict::Malformed;
                    std::snprintf(text, sizeof text, "machine selection must name one device");
                } else if (m.selected) {
                    transport.transferMachine = machine;
                } else if (transport.transferMachine == machine) {
                    transport.transferMachine = -1;
                }
                break;
            case AMachineKind::TransferPoint:
                if (m.slot == 21)
                    transport.transferIn = m.position;
                else
                    transport.transferOut = m.position;
                break;
            case AMachineKind::AutoTransfer:
                transport.autoTransfer = m.on;
                break;
            case AMachineKind::Rate:
                transport.ChangeRate(m.rate);
                break;
            case AMachineKind::Other:
                break;
            }
        }
    }
    if (verdict == ACardVerdict::NotForChain)
        std::snprintf(text, sizeof text, "%s (no machine with device %u)", m.text, unsigned(m.device));
    else if (verdict == ACardVerdict::IgnoredAsSlave)
        std::snprintf(text, sizeof text, "%s (ignored: the master unit runs the chain)", m.text);
    midi.Log(card, transport.clock, transport.position, m.bytes, m.length, verdict, text);
}

// ---------------------------------------------------------------------------

ACardCore::ACardCore(const ACardSetConfig& config, AStreamArea* streams) : s(new AState)
{
    s->config = config;
    s->transport.rate = config.rate;
    s->role = config.role;
    s->slaveId = config.slaveId;
    s->streams.Attach(streams, config.cards);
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
    if (!s->tapes.Open(c.dataFolder, c.machines, &e)) return false;
    s->opened = true;
    return true;
}

void ACardCore::AdvanceClock(uint32_t samples)
{
    s->streams.Poll(s->transport.clock);
    while (samples > 0) {
        const uint32_t n = s->RunLength(samples);
        s->Run(n);
        samples -= n;
    }
}

uint64_t ACardCore::Clock() const
{
    return s->transport.clock;
}
void ACardCore::PollStreams()
{
    s->streams.Poll(s->transport.clock);
}

uint32_t ACardCore::CallFunction(uint32_t index, uint32_t a0, uint32_t a1)
{
    const uint16_t w0 = static_cast<uint16_t>(a0);
    const uint8_t b0 = static_cast<uint8_t>(a0), b1 = static_cast<uint8_t>(a1);
    switch (index) {
    case 25:
        SetClockMode(w0);
        return 0;
    case 24:
        return GetClockMode();
    case 23:
        SetSampleRate(a0);
        return 0;
    case 22:
        return GetSampleRate();
    case 21:
        SetOpticalThru(w0, b1);
        return 0;
    case 20:
        SetArmedTrack(w0, b1);
        return 0;
    case 19:
        SetTimeCodeRate(w0);
        return 0;
    case 18:
        return GetTimeCodeRate();
    case 17:
        return IsMaster() ? 1 : 0;
    case 16:
        return GetID();
    case 15:
        return GetNumSlaves();
    case 14:
        SetForcedMaster(b0);
        return 0;
    case 13:
        return IsForcedMaster() ? 1 : 0;
    case 12:
        return IsThreaded() ? 1 : 0;
    case 11:
        return static_cast<uint16_t>(GetTransportMode());
    case 10:
        return GetCurrentSample();
    case 9:
        return GetInitialSampleCount();
    case 8:
        EnableMTC(b0);
        return 0;
    case 7:
        return IsMTCEnabled() ? 1 : 0;
    case 6:
        EnableMasterSlave(b0);
        return 0;
    case 5:
        return IsMasterSlaveEnabled() ? 1 : 0;
    case 4:
        StartInterrupts();
        return 0;
    case 3:
        StopInterrupts();
        return 0;
    case 2:
        return GetRecentSample();
    case 1:
        return GetRecentBuffer();
    case 0:
        return GetRecentTime();
    default:
        return 0;
    }
}

void ACardCore::SetClockMode(uint16_t mode)
{
    s->clockMode = mode;
}
uint16_t ACardCore::GetClockMode() const
{
    return s->clockMode;
}
void ACardCore::SetSampleRate(uint32_t rate)
{
    if (rate != 44100 && rate != 48000) return;
    s->transport.ChangeRate(rate);
}
uint32_t ACardCore::GetSampleRate() const
{
    return s->transport.rate;
}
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
uint16_t ACardCore::GetOpticalThru() const
{
    return s->opticalThru;
}
void ACardCore::SetArmedTrack(uint16_t track, uint8_t armed)
{
    if (track >= kCardTracks) return;
    const uint16_t bit = static_cast<uint16_t>(1u << track);
    s->armedTracks = armed ? (s->armedTracks | bit) : (s->armedTracks & ~bit);
}
uint16_t ACardCore::GetArmedTracks() const
{
    return s->armedTracks;
}
void ACardCore::SetTimeCodeRate(uint16_t rate)
{
    s->timeCodeRate = rate;
}
uint16_t ACardCore::GetTimeCodeRate() const
{
    return s->timeCodeRate;
}
bool ACardCore::IsMaster() const
{
    return s->role == ACardRole::Master;
}
uint16_t ACardCore::GetID() const
{
    return s->Id();
}
uint16_t ACardCore::GetNumSlaves() const
{
    return s->role == ACardRole::Master ? static_cast<uint16_t>(s->config.machines) : 0;
}
void ACardCore::SetForcedMaster(uint8_t on)
{
    s->forcedMaster = on != 0;
}
bool ACardCore::IsForcedMaster() const
{
    return s->forcedMaster;
}
bool ACardCore::IsThreaded() const
{
    return s->transport.threaded;
}
int16_t ACardCore::GetTransportMode() const
{
    return s->transport.Mode();
}
uint32_t ACardCore::GetCurrentSample() const
{
    return s->transport.position;
}
uint32_t ACardCore::GetInitialSampleCount() const
{
    if (s->faults.initialCountStaysUnknown || !s->streams.latched) return kCardUnknownSample;
    return s->streams.initialCount;
}
void ACardCore::EnableMTC(uint8_t on)
{
    s->mtc = on != 0;
}
bool ACardCore::IsMTCEnabled() const
{
    return s->mtc;
}
void ACardCore::EnableMasterSlave(uint8_t on)
{
    s->masterSlave = on != 0;
}
bool ACardCore::IsMasterSlaveEnabled() const
{
    return s->masterSlave;
}
void ACardCore::StartInterrupts()
{
    s->kernel.Start();
}
void ACardCore::StopInterrupts()
{
    s->kernel.Stop();
}
uint32_t ACardCore::GetRecentSample() const
{
    return s->kernel.recentSample;
}
uint32_t ACardCore::GetRecentBuffer() const
{
    return s->kernel.offset;
}
uint32_t ACardCore::GetRecentTime() const
{
    return s->kernel.recentTime;
}

void ACardCore::Command(ACardCommand command)
{
    s->transport.Execute(command);
}
void ACardCore::Locate(uint32_t position)
{
    s->transport.LocateCommand(position);
}
void ACardCore::SetRecordRehearse(bool rehearse)
{
    s->transport.rehearse = rehearse;
}
void ACardCore::SetTrackRecordReady(uint32_t machine, uint8_t r0, uint8_t r1)
{
    if (machine >= s->config.machines) return;
    s->transport.ready[machine][0] = r0 & 0x7F;
    s->transport.ready[machine][1] = r1 & 0x7F;
}
void ACardCore::SetTransferMachine(uint32_t machine)
{
    if (machine < s->config.machines) s->transport.transferMachine = static_cast<int32_t>(machine);
}
void ACardCore::SetTransferPoints(uint32_t in, uint32_t out)
{
    s->transport.transferIn = in;
    s->transport.transferOut = out;
}
void ACardCore::SetAutoTransfer(bool on)
{
    s->transport.autoTransfer = on;
}
void ACardCore::SetRole(ACardRole role, uint16_t slaveId)
{
    s->role = role;
    if (role == ACardRole::Slave && slaveId >= 1 && slaveId <= 126) s->slaveId = slaveId;
}

void ACardCore::ReceiveMidi(uint32_t card, const uint8_t* bytes, size_t count)
{
    if (card >= s->config.cards || (!bytes && count)) return;
    AMachineParser& parser = s->midi.parser[card];
    // Made once: a message is a few hundred bytes, and bytes arrive by the thousand.
    AMachineMessage m[2];
    for (size_t i = 0; i < count; ++i) {
        const int n = parser.Feed(bytes[i], m);
        for (int k = 0; k < n; ++k) s->Apply(card, m[k]);
    }
    if (parser.Flush(&m[0])) s->Apply(card, m[0]);
}

bool ACardCore::QueueMidiForProgram(uint32_t card, const uint8_t* bytes, size_t count)
{
    if (card >= s->config.cards || (!bytes && count)) return false;
    return s->midi.Queue(card, bytes, count);
}

size_t ACardCore::TakeMidiForProgram(uint32_t card, uint8_t* out, size_t capacity)
{
    if (card >= s->config.cards || !out) return 0;
    return s->midi.Take(card, out, capacity);
}

size_t ACardCore::ReadLog(uint64_t after, ACardLogEntry* out, size_t capacity) const
{
    if (!out) return 0;
    return s->midi.ReadLog(after, out, capacity);
}

AStreamArea* ACardCore::Streams()
{
    return s->streams.area;
}

uint64_t ACardCore::LostFrames(uint32_t card, ACardDirection direction, uint32_t pair) const
{
    if (card >= kCardMaxCards || pair >= kStreamDevicesPerCard) return 0;
    return s->streams.devices[card][direction == ACardDirection::Input ? 1 : 0][pair].lost;
}

uint64_t ACardCore::StreamCompletions() const
{
    return s->streams.completions;
}

void ACardCore::SetFaults(const ACardFaults& faults)
{
    s->faults = faults;
}
ACardFaults ACardCore::Faults() const
{
    return s->faults;
}

void ACardCore::SetKernelBuffer(uint8_t* buffer)
{
    s->kernel.buffer = buffer;
}
void ACardCore::SetHalfCallback(AHalfCallback callback, void* context)
{
    s->kernel.callback = callback;
    s->kernel.context = context;
}

ACardTapeResult ACardCore::ReadTape(
    uint32_t machine, uint32_t firstTrack, uint32_t trackCount, uint32_t position, uint32_t frames, int32_t* out) const
{
    if (machine >= s->config.machines || trackCount == 0 || firstTrack >= kCardTracks
        || trackCount > kCardTracks - firstTrack || (!out && frames))
        return { ACardTapeError::BadTracks };
    if (!CardTapeHolds(s->transport.rate, position, frames)) return { ACardTapeError::BeyondEnd };
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kRunFrames);
        s->tapes.ReadFrames(machine, position + done, n, s->runIn);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t t = 0; t < trackCount; ++t)
                out[size_t(done + i) * trackCount + t] = s->runIn[size_t(i) * kCardTracks + firstTrack + t];
        done += n;
    }
    return {};
}

ACardTapeResult ACardCore::WriteTape(
    uint32_t machine, uint32_t firstTrack, uint32_t trackCount, uint32_t position, uint32_t frames, const int32_t* in)
{
    if (machine >= s->config.machines || trackCount == 0 || firstTrack >= kCardTracks
        || trackCount > kCardTracks - firstTrack || (!in && frames))
        return { ACardTapeError::BadTracks };
    if (!CardTapeHolds(s->transport.rate, position, frames)) return { ACardTapeError::BeyondEnd };
    // All the room first, so a write the disk cannot take changes nothing.
    if (!s->tapes.Reserve(machine, position, frames)) {
        s->NoRoom(position);
        return { ACardTapeError::DiskFull };
    }
    s->diskFull = false;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kRunFrames);
        s->tapes.ReadFrames(machine, position + done, n, s->runIn);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t t = 0; t < trackCount; ++t)
                s->runIn[size_t(i) * kCardTracks + firstTrack + t] = Clip24(in[size_t(done + i) * trackCount + t]);
        s->tapes.WriteFrames(machine, position + done, n, s->runIn, nullptr);
        done += n;
    }
    return {};
}

void ACardCore::FlushTapes()
{
    s->tapes.Flush();
}

ACardStatus ACardCore::Status() const
{
    ACardStatus st {};
    st.clock = s->transport.clock;
    st.position = s->transport.position;
    st.mode = s->transport.Mode();
    st.threaded = s->transport.threaded;
    st.threading = s->transport.threading;
    st.locating = s->transport.motion == ACardMotion::Locating;
    st.locateTarget = s->transport.locateTarget;
    st.deferredPlayPending = s->transport.deferredPlay;
    st.recordStrobed = s->transport.strobed;
    st.rehearse = s->transport.rehearse;
    st.autoTransfer = s->transport.autoTransfer;
    st.transferIn = s->transport.transferIn;
    st.transferOut = s->transport.transferOut;
    st.recording = s->transport.Recording();
    st.transferMachine = s->transport.transferMachine < 0 ? 0xFFFFFFFFu : uint32_t(s->transport.transferMachine);
    std::memcpy(st.recordReady, s->transport.ready, sizeof st.recordReady);
    st.cards = s->config.cards;
    st.machines = s->config.machines;
    st.role = s->role;
    st.id = s->Id();
    st.forcedMaster = s->forcedMaster;
    st.rate = s->transport.rate;
    st.streamScheduled = s->streams.epoch;
    st.streamStart = s->streams.streamStart;
    st.initialSampleCount = GetInitialSampleCount();
    st.interrupts = s->kernel.running;
    st.kernelOffset = s->kernel.offset;
    for (uint32_t c = 0; c < kCardMaxCards; ++c)
        for (uint32_t d = 0; d < 2; ++d)
            for (uint32_t p = 0; p < kStreamDevicesPerCard; ++p)
                st.lostFrames[c][d][p] = s->streams.devices[c][d][p].lost;
    st.messages = s->midi.logSequence;
    st.tapeEnd = CardTapeEnd(s->transport.rate);
    st.diskFull = s->diskFull;
    st.diskFullCount = s->diskFullCount;
    st.diskFullPosition = s->diskFullPosition;
    return st;
}

const ACardSetConfig& ACardCore::Config() const
{
    return s->config;
}
