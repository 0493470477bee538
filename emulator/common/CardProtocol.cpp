#include "emulator/common/CardProtocol.h"

#include <cstring>

namespace zevacard {

namespace {

template <typename T> bool Exactly(uint32_t length, std::string& error, const char* what)
{
    if (length == sizeof(T)) return true;
    error = std::string("The ") + what + " request has " + std::to_string(length) + " payload bytes instead of "
        + std::to_string(sizeof(T)) + ".";
    return false;
}

bool Empty(uint32_t length, std::string& error, const char* what)
{
    if (length == 0) return true;
    error = std::string("The ") + what + " request carries an unexpected payload.";
    return false;
}

}  // namespace

const char* RequestName(uint16_t code)
{
    switch (code) {
    case kRequestHello:
        return "hello";
    case kRequestCardCall:
        return "card call";
    case kRequestStatus:
        return "status";
    case kRequestTransport:
        return "transport";
    case kRequestRole:
        return "role";
    case kRequestShutdown:
        return "shutdown";
    case kRequestTapeWrite:
        return "tape write";
    case kRequestTapeRead:
        return "tape read";
    case kRequestMessages:
        return "messages";
    case kRequestLost:
        return "lost frames";
    case kRequestFault:
        return "fault";
    case kRequestMidiToProgram:
        return "MIDI to program";
    case kRequestMidiFromProgram:
        return "MIDI from program";
    case kRequestDeviceOpen:
        return "device open";
    case kRequestDeviceClose:
        return "device close";
    case kRequestDeviceStart:
        return "device start";
    case kRequestDeviceStop:
        return "device stop";
    case kRequestDeviceReset:
        return "device reset";
    case kRequestKernelBuffer:
        return "kernel buffer";
    case kRequestWordClock:
        return "word clock";
    default:
        return "unknown";
    }
}

const char* TransportModeName(int mode)
{
    switch (mode) {
    case 1:
        return "stop";
    case 2:
        return "play";
    case 3:
        return "fast forward";
    case 4:
        return "rewind";
    case 5:
        return "transfer";
    default:
        return "unknown";
    }
}

bool DecodeRequest(const uint8_t* data, size_t size, ADecodedRequest& out, std::string& error)
{
    if (data == nullptr || size < sizeof(AMessageHeader)) {
        error = "The request is shorter than its header.";
        return false;
    }
    if (size > kMaxMessageBytes) {
        error = "The request is larger than " + std::to_string(kMaxMessageBytes) + " bytes.";
        return false;
    }
    AMessageHeader header;
    std::memcpy(&header, data, sizeof header);
    if (header.magic != kProtocolMagic) {
        error = "The request does not start with the card's protocol mark.";
        return false;
    }
    if (header.version != kProtocolVersion) {
        error = "The request uses protocol version " + std::to_string(header.version) + "; this card speaks version "
            + std::to_string(kProtocolVersion) + ".";
        return false;
    }
    if (header.length != size - sizeof header) {
        error = "The request's length field (" + std::to_string(header.length) + ") does not match its size ("
            + std::to_string(size - sizeof header) + ").";
        return false;
    }
    if (header.status != 0) {
        error = "The request has a status field set.";
        return false;
    }
    const uint8_t* payload = data + sizeof header;
    const uint32_t length = header.length;
    const char* name = RequestName(header.code);
    bool ok = false;
    switch (header.code) {
    case kRequestHello:
    case kRequestStatus:
    case kRequestShutdown:
    case kRequestLost:
    case kRequestKernelBuffer:
        ok = Empty(length, error, name);
        break;
    case kRequestCardCall:
        ok = Exactly<ACardCall>(length, error, name);
        break;
    case kRequestTransport:
        ok = Exactly<ATransportRequest>(length, error, name);
        break;
    case kRequestWordClock:
        ok = Exactly<AWordClockRequest>(length, error, name);
        break;
    case kRequestRole:
        ok = Exactly<ARoleRequest>(length, error, name);
        break;
    case kRequestTapeRead:
        ok = Exactly<ATapeChunk>(length, error, name);
        break;
    case kRequestMessages:
        ok = Exactly<AMessagesRequest>(length, error, name);
        break;
    case kRequestFault:
        ok = Exactly<AFaultRequest>(length, error, name);
        break;
    case kRequestDeviceOpen:
    case kRequestDeviceClose:
    case kRequestDeviceStart:
    case kRequestDeviceStop:
    case kRequestDeviceReset:
        ok = Exactly<ADeviceRequest>(length, error, name);
        break;
    case kRequestTapeWrite: {
        if (length < sizeof(ATapeChunk)) {
            error = "The tape write request is shorter than its chunk header.";
            break;
        }
        ATapeChunk chunk;
        std::memcpy(&chunk, payload, sizeof chunk);
        if (chunk.trackCount == 0 || chunk.trackCount > kTracks || chunk.count > kMaxTapeChunkFrames) {
            error = "The tape write request's track count or frame count is out of range.";
            break;
        }
        const uint64_t expected = sizeof(ATapeChunk) + uint64_t(chunk.count) * chunk.trackCount * sizeof(int32_t);
        if (expected != length) {
            error = "The tape write request's frames do not match its chunk header.";
            break;
        }
        ok = true;
        break;
    }
    case kRequestMidiToProgram:
    case kRequestMidiFromProgram: {
        if (length < sizeof(AMidiBytes)) {
            error = "The MIDI request is shorter than its header.";
            break;
        }
        AMidiBytes midi;
        std::memcpy(&midi, payload, sizeof midi);
        if (midi.length == 0 || midi.length > kMaxMidiBytes || sizeof(AMidiBytes) + midi.length != length) {
            error = "The MIDI request's byte count is out of range or does not match its size.";
            break;
        }
        if (midi.card >= kMaxCards) {
            error = "The MIDI request names card " + std::to_string(midi.card + 1) + ".";
            break;
        }
        ok = true;
        break;
    }
    default:
        error = "Unknown request code " + std::to_string(header.code) + ".";
        break;
    }
    if (!ok) return false;
    out.code = header.code;
    out.payload = payload;
    out.length = length;
    return true;
}

bool CheckCardCall(const ACardCall& call, std::string& error)
{
    if (call.index > 25) {
        error = "Card function index " + std::to_string(call.index) + " does not exist.";
        return false;
    }
    if (call.argumentCount > 2) {
        error = "A card function takes at most two arguments.";
        return false;
    }
    return true;
}

bool CheckTransport(const ATransportRequest& request, std::string& error)
{
    if (request.command < kTransportStop || request.command >= kTransportCommandEnd) {
        error = "Unknown transport command " + std::to_string(request.command) + ".";
        return false;
    }
    return true;
}

bool CheckRole(const ARoleRequest& request, std::string& error)
{
    if (request.setMaster > 1 || request.master > 1 || request.setId > 1 || request.setForced > 1
        || request.forced > 1) {
        error = "A role request's switches must be 0 or 1.";
        return false;
    }
    if (request.setId && (request.id < 1 || request.id > 126)) {
        error = "A slave's position in the chain must be 1-126.";
        return false;
    }
    return true;
}

bool CheckTapeChunk(const ATapeChunk& chunk, int machines, std::string& error)
{
    if (chunk.machine >= machines) {
        error = "Machine " + std::to_string(chunk.machine + 1) + " is not on the chain (it has "
            + std::to_string(machines) + ").";
        return false;
    }
    if (chunk.trackCount == 0 || chunk.firstTrack + chunk.trackCount > kTracks) {
        error = "The tracks must lie within 1-8.";
        return false;
    }
    if (chunk.count > kMaxTapeChunkFrames) {
        error = "Too many frames in one tape request.";
        return false;
    }
    if (uint64_t(chunk.position) + chunk.count > 0xFFFFFFFFull) {
        error = "The tape range runs past the last card sample position.";
        return false;
    }
    return true;
}

bool CheckDevice(const ADeviceRequest& request, int cards, bool forOpen, std::string& error)
{
    if (request.kind < kDeviceWaveOut || request.kind > kDeviceMidiIn) {
        error = "Unknown device kind " + std::to_string(request.kind) + ".";
        return false;
    }
    if (request.card >= cards) {
        error = "Card " + std::to_string(request.card + 1) + " is not in the card set.";
        return false;
    }
    const bool wave = request.kind == kDeviceWaveOut || request.kind == kDeviceWaveIn;
    if ((wave && request.index >= kWaveDevicesPerCard) || (!wave && request.index != 0)) {
        error = "No such device index " + std::to_string(request.index) + ".";
        return false;
    }
    if (forOpen && wave && request.rate != 44100 && request.rate != 48000) {
        error = "The card's wave devices run at 44,100 or 48,000 only.";
        return false;
    }
    return true;
}

bool CheckFault(const AFaultRequest& request, std::string& error)
{
    if (request.kind < kFaultOpenFails || request.kind >= kFaultKindEnd) {
        error = "Unknown fault " + std::to_string(request.kind) + ".";
        return false;
    }
    return true;
}

}  // namespace zevacard
