#include "emulator/daemon/CardService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

namespace zevacard {

namespace {

constexpr uint16_t kMakerManufacturer = 2000;
constexpr uint16_t kProductOut = 15;
constexpr uint16_t kProductIn = 14;
constexpr uint16_t kOtherMaker = 1;

AReply Fail(int32_t status, const std::string& sentence)
{
    AReply reply;
    reply.status = status;
    reply.payload.assign(sentence.begin(), sentence.end());
    return reply;
}

template <typename T> AReply Answer(const T& value)
{
    AReply reply;
    reply.payload.resize(sizeof value);
    std::memcpy(reply.payload.data(), &value, sizeof value);
    return reply;
}

template <typename T> T Read(const uint8_t* payload)
{
    T value;
    std::memcpy(&value, payload, sizeof value);
    return value;
}

uint64_t NewGeneration()
{
    std::random_device random;
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t value = (uint64_t(random()) << 32) ^ random() ^ uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 20);
    return value ? value : 1;
}

int MakeMemory(const char* name, size_t bytes, std::string* error)
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        *error = std::string("Cannot create the card's shared memory: ") + std::strerror(errno) + ".";
        return -1;
    }
    // Owner-only, although a memfd has no name: only descriptors we pass
    // (to peers of our own user) reach it.
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, off_t(bytes)) != 0) {
        *error = std::string("Cannot size the card's shared memory: ") + std::strerror(errno) + ".";
        close(fd);
        return -1;
    }
    return fd;
}

void CopyName(char (&out)[32], const std::string& name)
{
    std::memset(out, 0, sizeof out);
    std::memcpy(out, name.data(), std::min(name.size(), sizeof out - 1));
}

const char* VerdictName(ACardVerdict verdict)
{
    switch (verdict) {
    case ACardVerdict::Accepted:
        return "accepted";
    case ACardVerdict::NotForChain:
        return "not for this chain";
    case ACardVerdict::OtherMaker:
        return "other maker";
    case ACardVerdict::IgnoredAsSlave:
        return "ignored as slave";
    case ACardVerdict::Malformed:
        return "malformed";
    case ACardVerdict::Truncated:
        return "truncated";
    case ACardVerdict::Oversized:
        return "oversized";
    case ACardVerdict::Unknown:
        return "unknown";
    case ACardVerdict::NotSysEx:
        return "not system exclusive";
    }
    return "?";
}

void OnHalfCrossing(void* context, uint32_t)
{
    static_cast<ACardService*>(context)->PublishCrossing();
}

}  // namespace

ACardService::ACardService(ADaemonConfig config) : config_(std::move(config))
{
    waveOwner_.fill(-1);
    midiOutOwner_.fill(-1);
    midiInOwner_.fill(-1);
    armedBy_.fill(-1);
}

ACardService::~ACardService()
{
    core_.reset();  // writes the tapes back
    if (shared_) munmap(shared_, sharedBytes_);
    if (kernelBuffer_) munmap(kernelBuffer_, kKernelBufferBytes);
    if (sharedFd_ >= 0) close(sharedFd_);
    if (kernelFd_ >= 0) close(kernelFd_);
}

uint32_t ACardService::Rate() const
{
    return core_ ? core_->GetSampleRate() : config_.card.rate;
}

bool ACardService::Open(std::string* error)
{
    const size_t headerBytes = (sizeof(ACardSharedHeader) + 4095) & ~size_t(4095);
    sharedBytes_ = headerBytes + sizeof(AStreamArea);
    sharedFd_ = MakeMemory("zevacard-state", sharedBytes_, error);
    if (sharedFd_ < 0) return false;
    void* mapping = mmap(nullptr, sharedBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd_, 0);
    if (mapping == MAP_FAILED) {
        *error = std::string("Cannot map the card's shared memory: ") + std::strerror(errno) + ".";
        return false;
    }
    shared_ = new (mapping) ACardSharedHeader();
    shared_->magic = kSharedMagic;
    shared_->version = kSharedVersion;
    shared_->totalBytes = uint32_t(sharedBytes_);
    shared_->generation = NewGeneration();
    shared_->streamAreaOffset = headerBytes;
    streams_ = new (static_cast<uint8_t*>(mapping) + headerBytes) AStreamArea;
    StreamAreaInit(streams_);

    kernelFd_ = MakeMemory("zevacard-kernel", kKernelBufferBytes, error);
    if (kernelFd_ < 0) return false;
    mapping = mmap(nullptr, kKernelBufferBytes, PROT_READ | PROT_WRITE, MAP_SHARED, kernelFd_, 0);
    if (mapping == MAP_FAILED) {
        *error = std::string("Cannot map the kernel-driver buffer: ") + std::strerror(errno) + ".";
        return false;
    }
    kernelBuffer_ = static_cast<uint8_t*>(mapping);

    core_ = std::make_unique<ACardCore>(config_.card, streams_);
    if (!core_->Open(error)) return false;
    core_->SetKernelBuffer(kernelBuffer_);
    core_->SetHalfCallback(&OnHalfCrossing, this);
    if (config_.threaded && !core_->IsThreaded()) {
        // Threading takes a second of card time; the tape stands meanwhile.
        core_->Command(ACardCommand::Pause);
        core_->AdvanceClock(core_->GetSampleRate() + 1);
    }
    for (const AFaultRequest& fault : config_.faults) ApplyFault(fault);
    PublishDevices();
    Publish();
    shared_->alive.store(1, std::memory_order_release);
    return true;
}

void ACardService::Shutdown()
{
    if (shared_) {
        shared_->alive.store(0, std::memory_order_release);
        shared_->tick.fetch_add(1, std::memory_order_release);
        shared_->streamEvents.fetch_add(1, std::memory_order_release);
    }
    if (core_) core_->FlushTapes();
}

AStreamQueue* ACardService::Queue(int slot)
{
    const int perDirection = kMaxCards * kWaveDevicesPerCard;
    const bool input = slot >= perDirection;
    const int within = slot % perDirection;
    return input ? &streams_->input[within / kWaveDevicesPerCard][within % kWaveDevicesPerCard]
                 : &streams_->output[within / kWaveDevicesPerCard][within % kWaveDevicesPerCard];
}

ACardService::AStepResult ACardService::Step(uint32_t samples)
{
    const uint32_t before = shared_->halfCrossings.load(std::memory_order_relaxed);
    const uint64_t served = core_->StreamCompletions();
    core_->AdvanceClock(samples);
    const bool moved = MoveMidiToRings();
    Publish();
    AStepResult result;
    result.crossed = shared_->halfCrossings.load(std::memory_order_relaxed) != before;
    result.events = moved || core_->StreamCompletions() != served;
    if (result.events) shared_->streamEvents.fetch_add(1, std::memory_order_release);
    shared_->tick.fetch_add(1, std::memory_order_release);
    return result;
}

ACardService::AStepResult ACardService::StepWordClock()
{
    AStepResult merged;
    AWordClock& word = shared_->wordClock;
    const uint32_t handed = word.handed.load(std::memory_order_acquire);
    uint32_t done = word.done.load(std::memory_order_relaxed);
    // A client that handed more than the ring holds broke the contract: the
    // pulses it overwrote are lost to it, the card steps the ones still there.
    if (handed - done > kWordClockPulses) done = handed - kWordClockPulses;
    for (; done != handed; ++done) {
        AWordClockPulse& pulse = word.pulses[done % kWordClockPulses];
        const uint32_t samples = std::min(pulse.samples.load(std::memory_order_relaxed), kWordClockMaxPulse);
        const ACardStatus before = core_->Status();
        pulse.startClock.store(core_->Clock(), std::memory_order_relaxed);
        pulse.startPosition.store(core_->GetCurrentSample(), std::memory_order_relaxed);
        pulse.startMode.store(core_->GetTransportMode(), std::memory_order_relaxed);
        pulse.startWalk.store(before.interrupts ? before.kernelOffset : AWordClock::kNoWalk, std::memory_order_relaxed);
        // In runs no longer than the walk takes in one step of the card's own clock.
        for (uint32_t left = samples; left > 0;) {
            const uint32_t run = std::min<uint32_t>(left, kCardKernelHalfBytes / kCardKernelFrameBytes / 4);
            const AStepResult step = Step(run);
            merged.crossed = merged.crossed || step.crossed;
            merged.events = merged.events || step.events;
            left -= run;
        }
        const ACardStatus after = core_->Status();
        pulse.endPosition.store(core_->GetCurrentSample(), std::memory_order_relaxed);
        pulse.endMode.store(core_->GetTransportMode(), std::memory_order_relaxed);
        pulse.endWalk.store(after.interrupts ? after.kernelOffset : AWordClock::kNoWalk, std::memory_order_relaxed);
        word.done.store(done + 1, std::memory_order_release);
    }
    return merged;
}

AReply ACardService::HandleWordClock(int client, uint32_t pid, const AWordClockRequest& request)
{
    if (request.take > 1) return Fail(kStatusBadRequest, "A word clock request takes 0 or 1.");
    if (request.take == 0) {
        if (wordClockHolder_ == client) ReleaseWordClock();
        return AReply {};
    }
    if (wordClockHolder_ >= 0 && wordClockHolder_ != client)
        return Fail(kStatusBadState, "Another program gives the card its clock already.");
    AWordClock& word = shared_->wordClock;
    word.handed.store(0, std::memory_order_relaxed);
    word.done.store(0, std::memory_order_relaxed);
    word.held.store(1, std::memory_order_release);
    wordClockHolder_ = client;
    wordClockPid_ = pid;
    return AReply {};
}

void ACardService::ReleaseWordClock()
{
    wordClockHolder_ = -1;
    shared_->wordClock.held.store(0, std::memory_order_release);
}

void ACardService::PublishCrossing()
{
    // Inside the step, at the crossing, before the walk writes the first
    // frame of the half it entered: a client that copies the half it was
    // handed and then looks again sees the crossing if it came meanwhile
    // (CardShared.h). The crossing's time and tape position first, the
    // buffer position last: a client that reads the position and then the
    // time gets this crossing's time or a later one.
    ACardRegisters& r = shared_->registers;
    constexpr auto order = std::memory_order_release;
    r.currentSample.store(core_->GetCurrentSample(), order);
    r.recentSample.store(core_->GetRecentSample(), order);
    r.recentTime.store(core_->GetRecentTime(), order);
    r.recentBuffer.store(core_->GetRecentBuffer(), order);
    // The frames of the new half come after these words, as the client sees them.
#if defined(__SANITIZE_THREAD__)
    std::atomic_signal_fence(std::memory_order_seq_cst);  // ThreadSanitizer takes no thread fences
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
    shared_->halfCrossings.fetch_add(1, std::memory_order_release);
}

void ACardService::Publish()
{
    ACardRegisters& r = shared_->registers;
    constexpr auto order = std::memory_order_release;
    r.clockMode.store(core_->GetClockMode(), order);
    r.sampleRate.store(core_->GetSampleRate(), order);
    r.master.store(core_->IsMaster() ? 1 : 0, order);
    r.forcedMaster.store(core_->IsForcedMaster() ? 1 : 0, order);
    r.id.store(core_->GetID(), order);
    r.numSlaves.store(core_->GetNumSlaves(), order);
    r.threaded.store(core_->IsThreaded() ? 1 : 0, order);
    r.transportMode.store(core_->GetTransportMode(), order);
    r.currentSample.store(core_->GetCurrentSample(), order);
    r.initialSampleCount.store(core_->GetInitialSampleCount(), order);
    r.mtcEnabled.store(core_->IsMTCEnabled() ? 1 : 0, order);
    r.masterSlaveEnabled.store(core_->IsMasterSlaveEnabled() ? 1 : 0, order);
    r.timeCodeRate.store(core_->GetTimeCodeRate(), order);
    r.recentSample.store(core_->GetRecentSample(), order);
    r.recentTime.store(core_->GetRecentTime(), order);
    r.recentBuffer.store(core_->GetRecentBuffer(), order);  // after the crossing's time (PublishCrossing)
    r.opticalThru.store(core_->GetOpticalThru(), order);
    shared_->clock.store(core_->Clock(), order);
}

void ACardService::PublishDevices()
{
    // A reader copies the table between two equal, even sequence numbers.
    shared_->deviceSequence.fetch_add(1, std::memory_order_acq_rel);
    int count = 0;
    auto add = [&](uint16_t kind, uint16_t card, uint16_t index, uint16_t maker, uint16_t product, uint32_t flags,
                   const std::string& name) {
        if (count >= kMaxDeviceEntries) return;
        ADeviceEntry& entry = shared_->devices[count++];
        entry = ADeviceEntry { kind, card, index, maker, product, 0, flags, {} };
        CopyName(entry.name, name);
    };
    const char* pairs[kWaveDevicesPerCard] = { "1+2", "3+4", "5+6", "7+8" };
    if (decoys_) {
        // Devices ahead of the card's that are not the card's: another
        // maker's, some with the card's own names, and one of the card's
        // maker and product under another name. Only manufacturer, product
        // and name together identify the card.
        add(kDeviceWaveOut, 0, 0, kOtherMaker, kProductOut, kEntryDecoy, "ZEVAKOL Out (1+2) (1)");
        add(kDeviceWaveOut, 0, 1, kOtherMaker, 2, kEntryDecoy, "Onboard Audio Out");
        add(kDeviceWaveIn, 0, 0, kOtherMaker, kProductIn, kEntryDecoy, "ZEVAKOL In (1+2) (1)");
        add(kDeviceWaveIn, 0, 1, kOtherMaker, 3, kEntryDecoy, "Onboard Audio In");
        add(kDeviceMidiOut, 0, 0, kOtherMaker, kProductOut, kEntryDecoy, "ZEVAKOL MIDI Out (1)");
        add(kDeviceMidiIn, 0, 0, kOtherMaker, kProductIn, kEntryDecoy, "ZEVAKOL MIDI In (1)");
        add(kDeviceWaveOut, 0, 2, kMakerManufacturer, kProductOut, kEntryDecoy, "ZEVAKOL Monitor Out (1)");
    }
    const uint32_t cards = config_.card.cards;
    const uint32_t present = kWaveDevicesPerCard - std::min<uint32_t>(missingPerDirection_, kWaveDevicesPerCard);
    for (uint16_t card = 0; card < cards; ++card) {
        const std::string n = " (" + std::to_string(card + 1) + ")";
        for (uint16_t index = 0; index < present; ++index) {
            const uint32_t out
                = openFailsSlot_ == uint32_t(WaveSlot(false, card, index)) + 1 ? uint32_t(kEntryFailsOpen) : 0u;
            const uint32_t in
                = openFailsSlot_ == uint32_t(WaveSlot(true, card, index)) + 1 ? uint32_t(kEntryFailsOpen) : 0u;
            add(kDeviceWaveOut, card, index, kMakerManufacturer, kProductOut, out,
                std::string("ZEVAKOL Out (") + pairs[index] + ")" + n);
            add(kDeviceWaveIn, card, index, kMakerManufacturer, kProductIn, in,
                std::string("ZEVAKOL In (") + pairs[index] + ")" + n);
        }
        const uint32_t midi = midiFails_ ? uint32_t(kEntryFailsOpen) : 0u;
        add(kDeviceMidiOut, card, 0, kMakerManufacturer, kProductOut, midi, "ZEVAKOL MIDI Out" + n);
        add(kDeviceMidiIn, card, 0, kMakerManufacturer, kProductIn, midi, "ZEVAKOL MIDI In" + n);
    }
    shared_->deviceCount.store(uint32_t(count), std::memory_order_release);
    shared_->deviceSequence.fetch_add(1, std::memory_order_acq_rel);
}

void ACardService::ApplyFault(const AFaultRequest& fault)
{
    ACardFaults faults = core_->Faults();
    switch (fault.kind) {
    case kFaultOpenFails:
        openFailsSlot_ = fault.value <= kMaxWaveSlots ? fault.value : 0;
        break;
    case kFaultMissingDevices:
        missingPerDirection_ = std::min<uint32_t>(fault.value, kWaveDevicesPerCard);
        break;
    case kFaultDecoys:
        decoys_ = fault.value != 0;
        break;
    case kFaultMidiNeverDone:
        shared_->midiNeverDone.store(fault.value ? 1 : 0, std::memory_order_release);
        break;
    case kFaultInitialStuck:
        faults.initialCountStaysUnknown = fault.value != 0;
        break;
    case kFaultLateBlocks:
        faults.lateBlockSamples = fault.value;
        break;
    case kFaultDropBlocks:
        faults.dropEveryNthBlock = fault.value;
        break;
    case kFaultFailingMidi:
        midiFails_ = fault.value != 0;
        break;
    default:
        return;
    }
    core_->SetFaults(faults);
    PublishDevices();
}

void ACardService::ResetQueue(AStreamQueue* queue)
{
    // Acting as the client that is gone: stop the device, ask for a reset,
    // and let the core serve it now.
    queue->control.fetch_and(~kStreamStarted, std::memory_order_acq_rel);
    queue->resetRequest.fetch_add(1, std::memory_order_acq_rel);
    core_->PollStreams();
}

bool ACardService::MoveMidiToRings()
{
    bool moved = false;
    for (uint32_t card = 0; card < config_.card.cards; ++card) {
        if (midiInOwner_[card] < 0) continue;
        AMidiRing& ring = shared_->midiIn[card];
        const uint32_t write = ring.writeIndex.load(std::memory_order_relaxed);
        const uint32_t read = ring.readIndex.load(std::memory_order_acquire);
        const uint32_t space = kMidiRingBytes - (write - read);
        if (space == 0) continue;
        uint8_t bytes[kCardMidiInQueueBytes];
        const size_t taken = core_->TakeMidiForProgram(card, bytes, std::min<size_t>(space, sizeof bytes));
        for (size_t i = 0; i < taken; ++i) ring.bytes[(write + i) % kMidiRingBytes] = bytes[i];
        ring.writeIndex.store(write + uint32_t(taken), std::memory_order_release);
        moved = moved || taken > 0;
    }
    return moved;
}

std::string ACardService::ClientGone(int client)
{
    if (wordClockHolder_ == client) {
        // The holder streamed through the kernel-driver buffer; gone without
        // giving the clock back, it left its last outputs there, which the
        // walk would take again and again onto the record-ready tracks.
        ReleaseWordClock();
        core_->StopInterrupts();
        Publish();
    }
    for (int slot = 0; slot < kMaxWaveSlots; ++slot) {
        if (waveOwner_[slot] != client) continue;
        AStreamQueue* queue = Queue(slot);
        ResetQueue(queue);
        queue->owner.store(0, std::memory_order_release);
        waveOwner_[slot] = -1;
    }
    for (int card = 0; card < kMaxCards; ++card) {
        if (midiOutOwner_[card] == client) midiOutOwner_[card] = -1;
        if (midiInOwner_[card] == client) midiInOwner_[card] = -1;
    }
    std::string disarmed;
    const ACardStatus status = core_->Status();
    for (uint32_t machine = 0; machine < kCardMaxMachines; ++machine) {
        if (armedBy_[machine] != client) continue;
        armedBy_[machine] = -1;
        if (machine >= status.machines || (status.recordReady[machine][0] | status.recordReady[machine][1]) == 0)
            continue;
        core_->SetTrackRecordReady(machine, 0, 0);
        disarmed += (disarmed.empty() ? "" : ", ") + std::to_string(machine + 1);
    }
    if (disarmed.empty()) return {};
    // Out of record however it was entered: a strobe or auto transfer.
    const bool recording = status.recording;
    core_->Command(ACardCommand::RecordExit);
    core_->SetAutoTransfer(false);
    Publish();
    return std::string(recording ? "the chain left record and " : "") + "the tracks it armed on machine " + disarmed
        + " are disarmed";
}

AReply ACardService::Handle(int client, uint32_t pid, const uint8_t* data, size_t size)
{
    ADecodedRequest request;
    std::string error;
    if (!DecodeRequest(data, size, request, error)) return Fail(kStatusBadRequest, error);
    const uint8_t* p = request.payload;
    switch (request.code) {
    case kRequestHello: {
        AReply reply = Answer(AHelloReply { shared_->generation, uint32_t(sharedBytes_), uint32_t(getpid()) });
        reply.fds.push_back(sharedFd_);
        return reply;
    }
    case kRequestKernelBuffer: {
        AReply reply;
        reply.fds.push_back(kernelFd_);
        return reply;
    }
    case kRequestCardCall:
        return HandleCardCall(Read<ACardCall>(p));
    case kRequestStatus:
        return HandleStatus();
    case kRequestTransport:
        return HandleTransport(Read<ATransportRequest>(p));
    case kRequestRole:
        return HandleRole(Read<ARoleRequest>(p));
    case kRequestShutdown: {
        AReply reply;
        reply.shutdown = true;
        return reply;
    }
    case kRequestTapeWrite:
        return HandleTapeWrite(p, request.length);
    case kRequestTapeRead:
        return HandleTapeRead(Read<ATapeChunk>(p));
    case kRequestMessages:
        return HandleMessages(Read<AMessagesRequest>(p));
    case kRequestLost:
        return HandleLost();
    case kRequestWordClock:
        return HandleWordClock(client, pid, Read<AWordClockRequest>(p));
    case kRequestFault: {
        const AFaultRequest fault = Read<AFaultRequest>(p);
        if (!CheckFault(fault, error)) return Fail(kStatusBadRequest, error);
        ApplyFault(fault);
        Publish();
        return AReply {};
    }
    case kRequestMidiToProgram:
    case kRequestMidiFromProgram:
        return HandleMidi(client, request.code, p, request.length);
    case kRequestDeviceOpen:
    case kRequestDeviceClose:
    case kRequestDeviceStart:
    case kRequestDeviceStop:
    case kRequestDeviceReset:
        return HandleDevice(client, pid, request.code, Read<ADeviceRequest>(p));
    default:
        return Fail(kStatusBadRequest, "Unknown request.");
    }
}

AReply ACardService::HandleCardCall(const ACardCall& call)
{
    std::string error;
    if (!CheckCardCall(call, error)) return Fail(kStatusBadRequest, error);
    const uint32_t a0 = call.argumentCount > 0 ? call.arguments[0] : 0;
    const uint32_t a1 = call.argumentCount > 1 ? call.arguments[1] : 0;
    const uint32_t result = core_->CallFunction(call.index, a0, a1);
    Publish();
    return Answer(ACardCallReply { result });
}

AReply ACardService::HandleStatus()
{
    const ACardStatus s = core_->Status();
    AStatusReply reply {};
    reply.generation = shared_->generation;
    reply.daemonPid = uint32_t(getpid());
    reply.cards = s.cards;
    reply.machines = s.machines;
    reply.rate = s.rate;
    reply.speed = config_.speed;
    reply.master = s.role == ACardRole::Master ? 1 : 0;
    reply.forcedMaster = s.forcedMaster ? 1 : 0;
    reply.threaded = s.threaded ? 1 : 0;
    reply.mtc = core_->IsMTCEnabled() ? 1 : 0;
    reply.id = s.id;
    reply.transportMode = s.mode;
    reply.position = s.position;
    reply.initialSampleCount = s.initialSampleCount;
    reply.clock = uint32_t(s.clock);
    reply.recentBuffer = s.kernelOffset;
    reply.interrupts = s.interrupts ? 1 : 0;
    reply.recording = s.recording ? 1 : 0;
    reply.rehearse = s.rehearse ? 1 : 0;
    reply.autoTransfer = s.autoTransfer ? 1 : 0;
    reply.selectedMachine = uint16_t(s.transferMachine);
    reply.clockMode = core_->GetClockMode();
    reply.transferIn = s.transferIn;
    reply.transferOut = s.transferOut;
    for (uint32_t m = 0; m < kCardMaxMachines; ++m)
        reply.recordReady[m] = uint16_t(s.recordReady[m][0] | (s.recordReady[m][1] << 8));
    reply.messages = uint32_t(s.messages);
    for (int slot = 0; slot < kMaxWaveSlots; ++slot)
        if (waveOwner_[slot] >= 0) reply.openDevices |= uint64_t { 1 } << slot;
    reply.clients = clients_;
    reply.tapeEnd = s.tapeEnd;
    reply.diskFull = s.diskFull ? 1 : 0;
    reply.diskFullCount = s.diskFullCount;
    reply.diskFullPosition = s.diskFullPosition;
    reply.wordClockPid = wordClockHolder_ >= 0 ? wordClockPid_ : 0;
    return Answer(reply);
}

AReply ACardService::HandleTransport(const ATransportRequest& request)
{
    std::string error;
    if (!CheckTransport(request, error)) return Fail(kStatusBadRequest, error);
    switch (request.command) {
    case kTransportStop:
        core_->Command(ACardCommand::Stop);
        break;
    case kTransportPlay:
        core_->Command(ACardCommand::Play);
        break;
    case kTransportFastForward:
        core_->Command(ACardCommand::FastForward);
        break;
    case kTransportRewind:
        core_->Command(ACardCommand::Rewind);
        break;
    case kTransportRecord:
        core_->Command(ACardCommand::RecordStrobe);
        break;
    case kTransportRecordExit:
        core_->Command(ACardCommand::RecordExit);
        break;
    case kTransportThread:
        core_->Command(ACardCommand::Pause);
        break;
    case kTransportLocate:
        if (!CardTapeHolds(core_->GetSampleRate(), request.position)) return Fail(kStatusBadRequest, kBeyondTapeEnd);
        core_->Locate(request.position);
        break;
    }
    Publish();
    return AReply {};
}

AReply ACardService::HandleRole(const ARoleRequest& request)
{
    std::string error;
    if (!CheckRole(request, error)) return Fail(kStatusBadRequest, error);
    const ACardStatus s = core_->Status();
    ACardRole role = s.role;
    uint16_t id = s.role == ACardRole::Slave ? s.id : config_.card.slaveId;
    if (request.setMaster) role = request.master ? ACardRole::Master : ACardRole::Slave;
    if (request.setId) id = request.id;
    if (request.setMaster || request.setId) {
        core_->SetRole(role, id);
        config_.card.slaveId = id;
    }
    if (request.setForced) core_->SetForcedMaster(request.forced);
    Publish();
    return AReply {};
}

// The reply to a load or dump of tape frames.
static AReply TapeFailure(ACardTapeResult result, const char* done)
{
    switch (result.error) {
    case ACardTapeError::None:
        return AReply {};
    case ACardTapeError::BeyondEnd:
        return Fail(kStatusBadRequest, kBeyondTapeEnd);
    case ACardTapeError::DiskFull:
        return Fail(kStatusFailed, kTapeDiskFull);
    case ACardTapeError::BadTracks:
        break;
    }
    return Fail(kStatusFailed, std::string("The tape could not be ") + done + ".");
}

AReply ACardService::HandleTapeWrite(const uint8_t* payload, uint32_t length)
{
    const ATapeChunk chunk = Read<ATapeChunk>(payload);
    std::string error;
    if (!CheckTapeChunk(chunk, int(config_.card.machines), error)) return Fail(kStatusBadRequest, error);
    std::vector<int32_t> frames(size_t(chunk.count) * chunk.trackCount);
    if (sizeof chunk + frames.size() * sizeof(int32_t) != length)
        return Fail(kStatusBadRequest, "The tape write request's frames do not match its chunk header.");
    if (frames.empty()) return AReply {};
    std::memcpy(frames.data(), payload + sizeof chunk, frames.size() * sizeof(int32_t));
    for (int32_t& sample : frames) {
        if (sample < -8388608 || sample > 8388607)
            return Fail(kStatusBadRequest, "A tape sample lies outside the 24-bit range.");
    }
    return TapeFailure(
        core_->WriteTape(chunk.machine, chunk.firstTrack, chunk.trackCount, chunk.position, chunk.count, frames.data()),
        "written");
}

AReply ACardService::HandleTapeRead(const ATapeChunk& chunk)
{
    std::string error;
    if (!CheckTapeChunk(chunk, int(config_.card.machines), error)) return Fail(kStatusBadRequest, error);
    AReply reply;
    reply.payload.resize(sizeof chunk + size_t(chunk.count) * chunk.trackCount * sizeof(int32_t));
    std::memcpy(reply.payload.data(), &chunk, sizeof chunk);
    std::vector<int32_t> frames(size_t(chunk.count) * chunk.trackCount);
    const ACardTapeResult read = core_->ReadTape(
        chunk.machine, chunk.firstTrack, chunk.trackCount, chunk.position, chunk.count, frames.data());
    if (!read) return TapeFailure(read, "read");
    if (!frames.empty())
        std::memcpy(reply.payload.data() + sizeof chunk, frames.data(), frames.size() * sizeof(int32_t));
    return reply;
}

AReply ACardService::HandleMessages(const AMessagesRequest& request)
{
    // Reply: the sequence of the last entry listed (8 bytes), then one line
    // per entry.
    AReply reply;
    uint64_t last = request.first;
    std::string text;
    ACardLogEntry entries[16];
    for (;;) {
        const size_t got = core_->ReadLog(last, entries, 16);
        if (got == 0) break;
        bool full = false;
        for (size_t i = 0; i < got; ++i) {
            const ACardLogEntry& e = entries[i];
            char head[160];
            std::snprintf(head, sizeof head, "#%llu clock %llu position %u card %u %s: %.*s |",
                (unsigned long long)e.sequence, (unsigned long long)e.clock, e.position, e.card + 1u,
                VerdictName(e.verdict), int(strnlen(e.text, sizeof e.text)), e.text);
            std::string line = head;
            const size_t shown = std::min<size_t>(e.length, kCardMaxSysEx);
            for (size_t b = 0; b < shown; ++b) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02X", e.bytes[b]);
                line += hex;
            }
            if (e.length > shown) line += " ... (" + std::to_string(e.length) + " bytes)";
            line += '\n';
            if (text.size() + line.size() + 8 > kMaxPayloadBytes) {
                full = true;
                break;
            }
            text += line;
            last = e.sequence;
        }
        if (full) break;
    }
    reply.payload.resize(sizeof last + text.size());
    std::memcpy(reply.payload.data(), &last, sizeof last);
    std::memcpy(reply.payload.data() + sizeof last, text.data(), text.size());
    return reply;
}

AReply ACardService::HandleLost()
{
    const ACardStatus s = core_->Status();
    ALostReply lost {};
    for (int card = 0; card < kMaxCards; ++card)
        for (int pair = 0; pair < kWaveDevicesPerCard; ++pair) {
            lost.lost[WaveSlot(false, card, pair)]
                = uint32_t(std::min<uint64_t>(s.lostFrames[card][0][pair], 0xFFFFFFFFu));
            lost.lost[WaveSlot(true, card, pair)]
                = uint32_t(std::min<uint64_t>(s.lostFrames[card][1][pair], 0xFFFFFFFFu));
        }
    return Answer(lost);
}

AReply ACardService::HandleMidi(int client, uint16_t code, const uint8_t* payload, uint32_t length)
{
    const AMidiBytes midi = Read<AMidiBytes>(payload);
    if (midi.card >= config_.card.cards || sizeof midi + midi.length != length)
        return Fail(kStatusBadRequest, "The MIDI request names a card that is not in the set.");
    const uint8_t* bytes = payload + sizeof midi;
    if (code == kRequestMidiFromProgram) {
        const ACardStatus before = core_->Status();
        core_->ReceiveMidi(midi.card, bytes, midi.length);
        // Who armed what: the sender of the message that changed a machine's
        // record-ready tracks answers for them until they change again.
        const ACardStatus after = core_->Status();
        for (uint32_t machine = 0; machine < kCardMaxMachines; ++machine) {
            const uint8_t* was = before.recordReady[machine];
            const uint8_t* now = after.recordReady[machine];
            if (was[0] != now[0] || was[1] != now[1]) armedBy_[machine] = (now[0] | now[1]) != 0 ? client : -1;
        }
        Publish();
        return AReply {};
    }
    if (!core_->QueueMidiForProgram(midi.card, bytes, midi.length))
        return Fail(kStatusFailed, "The card's MIDI In queue is full; nothing was queued.");
    MoveMidiToRings();
    return AReply {};
}

AReply ACardService::HandleDevice(int client, uint32_t pid, uint16_t code, const ADeviceRequest& request)
{
    std::string error;
    if (!CheckDevice(request, int(config_.card.cards), code == kRequestDeviceOpen, error))
        return Fail(kStatusBadRequest, error);
    const bool wave = request.kind == kDeviceWaveOut || request.kind == kDeviceWaveIn;
    int* owner = nullptr;
    int slot = -1;
    if (wave) {
        slot = WaveSlot(request.kind == kDeviceWaveIn, request.card, request.index);
        owner = &waveOwner_[slot];
    } else {
        owner = request.kind == kDeviceMidiOut ? &midiOutOwner_[request.card] : &midiInOwner_[request.card];
    }
    if (code == kRequestDeviceOpen) {
        if (wave && request.index >= kWaveDevicesPerCard - int(missingPerDirection_))
            return Fail(kStatusNoDevice, "The device is missing (fault).");
        if ((wave && openFailsSlot_ == uint32_t(slot) + 1) || (!wave && midiFails_))
            return Fail(kStatusFault, "The device refuses to open (fault).");
        if (*owner >= 0) return Fail(kStatusAllocated, "The device is already open.");
        *owner = client;
        if (wave) {
            AStreamQueue* queue = Queue(slot);
            if (queue->submitted.load() != queue->completed.load()) ResetQueue(queue);
            queue->owner.store(pid ? pid : 1, std::memory_order_release);
        } else if (request.kind == kDeviceMidiIn) {
            AMidiRing& ring = shared_->midiIn[request.card];
            ring.readIndex.store(ring.writeIndex.load(std::memory_order_acquire), std::memory_order_release);
        }
        return Answer(ADeviceReply { uint32_t(wave ? slot : 0) });
    }
    if (*owner != client) return Fail(kStatusBadState, "The device is not open on this connection.");
    if (code == kRequestDeviceClose) {
        if (wave) {
            AStreamQueue* queue = Queue(slot);
            ResetQueue(queue);
            queue->owner.store(0, std::memory_order_release);
        }
        *owner = -1;
    } else if (wave && code == kRequestDeviceReset) {
        ResetQueue(Queue(slot));
    } else if (wave) {
        AStreamQueue* queue = Queue(slot);
        if (code == kRequestDeviceStart)
            queue->control.fetch_or(kStreamStarted, std::memory_order_acq_rel);
        else
            queue->control.fetch_and(~kStreamStarted, std::memory_order_acq_rel);
        core_->PollStreams();
        Publish();
    }
    return AReply {};
}

}  // namespace zevacard
