// The requests that clients send to the card daemon and its replies.
//
// Transport: a Unix SOCK_SEQPACKET socket in the private runtime folder, so a
// message arrives whole or not at all. Each message is a fixed header and a
// payload of `length` bytes. Both ends run on the same machine as the same
// user (the daemon checks the peer's uid), so payloads are plain host-order
// structures, but the daemon never trusts them: DecodeRequest checks the
// header, the exact payload size of every fixed-size request, and every field
// against its range before anything reaches the card. A request that fails
// gets a reply with a negative status and a sentence, and changes nothing.
//
// Thread: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zevacard {

constexpr uint32_t kProtocolMagic = 0x4452435Au;  // "ZCRD" in memory order
constexpr uint16_t kProtocolVersion = 2;
constexpr size_t kMaxMessageBytes = 64 * 1024;  // header included

constexpr int kMaxCards = 5;
constexpr int kMaxMachines = 16;
constexpr int kTracks = 8;
constexpr int kWaveDevicesPerCard = 4;  // per direction

enum ARequestCode : uint16_t {
    kRequestHello = 1,      // -> AHelloReply, plus the shared-state fd
    kRequestCardCall = 2,   // ACardCall -> ACardCallReply
    kRequestStatus = 3,     // -> AStatusReply
    kRequestTransport = 4,  // ATransportRequest
    kRequestRole = 5,       // ARoleRequest
    kRequestShutdown = 6,
    kRequestTapeWrite = 7,         // ATapeChunk + frames (int32, one per track)
    kRequestTapeRead = 8,          // ATapeChunk -> frames
    kRequestMessages = 9,          // AMessagesRequest -> text, one message a line
    kRequestLost = 10,             // -> ALostReply
    kRequestFault = 11,            // AFaultRequest
    kRequestMidiToProgram = 12,    // AMidiBytes: bytes for the program's MIDI In
    kRequestMidiFromProgram = 13,  // AMidiBytes: bytes the program sent to the card
    kRequestDeviceOpen = 14,       // ADeviceRequest -> ADeviceReply
    kRequestDeviceClose = 15,      // ADeviceRequest
    kRequestDeviceStart = 16,      // ADeviceRequest
    kRequestDeviceStop = 17,       // ADeviceRequest
    kRequestDeviceReset = 18,      // ADeviceRequest
    kRequestKernelBuffer = 19,     // -> the kernel-driver buffer fd
    kRequestWordClock = 20,        // AWordClockRequest: take or give back the card's clock (CardShared.h)
    kRequestCodeEnd
};

// Reply status: 0 success, negative failure (the payload is then a sentence).
enum AReplyStatus : int32_t {
    kStatusOk = 0,
    kStatusBadRequest = -1,  // malformed or out of range
    kStatusBadState = -2,    // not possible now (e.g. device not open)
    kStatusAllocated = -3,   // device already open
    kStatusNoDevice = -4,    // no such device
    kStatusBadFormat = -5,   // format the device does not take
    kStatusFault = -6,       // refused by an injected fault
    kStatusFailed = -7,      // the card could not do it (disk, ...)
    kStatusBusy = -8,        // hello refused: the card serves as many programs as it can
};

struct AMessageHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t code;    // ARequestCode (replies repeat the request's code)
    int32_t status;   // requests: 0; replies: AReplyStatus
    uint32_t length;  // payload bytes after this header
};
static_assert(sizeof(AMessageHeader) == 16);

constexpr size_t kMaxPayloadBytes = kMaxMessageBytes - sizeof(AMessageHeader);

struct AHelloReply {
    uint64_t generation;   // differs for every start of a card set
    uint32_t sharedBytes;  // size of the shared state mapping
    uint32_t daemonPid;
};

// One of the 26 card functions, by its forwarding-table index. Arguments
// arrive already narrowed by the caller (16-bit words, 32-bit for rates).
struct ACardCall {
    uint16_t index;          // 0-25
    uint16_t argumentCount;  // 0-2
    uint32_t arguments[2];
};
struct ACardCallReply {
    uint32_t result;
};

enum ATransportCommand : uint16_t {
    kTransportStop = 1,
    kTransportPlay = 2,
    kTransportFastForward = 3,
    kTransportRewind = 4,
    kTransportRecord = 5,  // record strobe
    kTransportRecordExit = 6,
    kTransportLocate = 7,  // to `position`
    kTransportThread = 8,  // pause: thread the tape
    kTransportCommandEnd
};
struct ATransportRequest {
    uint16_t command;  // ATransportCommand
    uint16_t reserved;
    uint32_t position;  // card sample position for kTransportLocate
};

struct AWordClockRequest {
    uint32_t take;  // 1: the client gives the card its clock from now on; 0: gives it back
};

struct ARoleRequest {
    uint8_t setMaster;  // 1: change the role to `master`
    uint8_t master;
    uint8_t setId;      // 1: change the chain id to `id`
    uint8_t setForced;  // 1: change forced master to `forced`
    uint16_t id;        // position in the chain as a slave, 1-126
    uint8_t forced;
    uint8_t reserved;
};

// Tape frames: `count` positions from `position`, tracks
// [firstTrack, firstTrack + trackCount) of machine `machine` (0-based), as
// int32 24-bit samples (sign-extended), frame by frame. TapeWrite carries the
// frames after the chunk; TapeRead answers with them.
struct ATapeChunk {
    uint16_t machine;
    uint8_t firstTrack;
    uint8_t trackCount;
    uint32_t position;
    uint32_t count;
};
constexpr uint32_t kMaxTapeChunkFrames = (kMaxPayloadBytes - sizeof(ATapeChunk)) / (sizeof(int32_t) * kTracks);

struct AMessagesRequest {
    uint32_t first;  // index of the first logged message wanted
};

enum ADeviceKind : uint16_t {
    kDeviceWaveOut = 1,
    kDeviceWaveIn = 2,
    kDeviceMidiOut = 3,
    kDeviceMidiIn = 4,
};
struct ADeviceRequest {
    uint16_t kind;   // ADeviceKind
    uint16_t card;   // 0-based card
    uint16_t index;  // 0-3 for wave devices, 0 for MIDI
    uint16_t reserved;
    uint32_t rate;  // DeviceOpen of wave devices: 44100 or 48000
};
struct ADeviceReply {
    uint32_t slot;  // wave: index of the device's stream in shared state
};

constexpr int kMaxWaveSlots = kMaxCards * kWaveDevicesPerCard * 2;
struct ALostReply {
    uint32_t lost[kMaxWaveSlots];  // lost frames per wave slot (see CardShared.h)
};

enum AFaultKind : uint16_t {
    kFaultOpenFails = 1,       // value: wave slot + 1 (0 clears), device refuses to open
    kFaultMissingDevices = 2,  // value: number of wave devices per direction hidden, from the end
    kFaultDecoys = 3,          // value: 1 shows devices of other makers
    kFaultMidiNeverDone = 4,   // value: 1 MIDI sends never complete
    kFaultInitialStuck = 5,    // value: 1 initial sample count stays -1
    kFaultLateBlocks = 6,      // value: frames each block is late (0 none)
    kFaultDropBlocks = 7,      // value: every n-th block is dropped (0 none)
    kFaultFailingMidi = 8,     // value: 1 the card's MIDI ports refuse to open
    kFaultKindEnd
};
struct AFaultRequest {
    uint16_t kind;
    uint16_t reserved;
    uint32_t value;
};

constexpr size_t kMaxMidiBytes = 4096;
struct AMidiBytes {
    uint16_t card;    // 0-based
    uint16_t length;  // bytes that follow
};

struct AStatusReply {
    uint64_t generation;
    uint32_t daemonPid;
    uint32_t cards;
    uint32_t machines;
    uint32_t rate;
    double speed;
    uint8_t master;
    uint8_t forcedMaster;
    uint8_t threaded;
    uint8_t mtc;
    uint16_t id;
    int16_t transportMode;
    uint32_t position;
    uint32_t initialSampleCount;
    uint32_t clock;  // low 32 bits of the card clock
    uint32_t recentBuffer;
    uint8_t interrupts;
    uint8_t recording;
    uint8_t rehearse;
    uint8_t autoTransfer;
    uint16_t selectedMachine;
    uint16_t clockMode;
    uint32_t transferIn;
    uint32_t transferOut;
    uint16_t recordReady[kMaxMachines];  // track bitmap per machine
    uint32_t messages;                   // messages logged so far
    uint64_t openDevices;                // bit per wave slot (kMaxWaveSlots of them: more than 32)
    uint32_t clients;
    uint32_t tapeEnd;           // first position past the tape's end at the card's rate
    uint32_t diskFullCount;     // recordings stopped and loads refused: no room on the tapes' disk
    uint32_t diskFullPosition;  // where the last of them was to write
    uint8_t diskFull;           // 1: the last tape write found no room
    uint8_t reserved[3];
    uint32_t wordClockPid;  // the process that gives the card its clock (kRequestWordClock), 0 none
};

// Sentences the card and its tools answer with, the same wherever they apply.
inline constexpr const char* kBeyondTapeEnd = "The position lies beyond the end of the tape.";
inline constexpr const char* kTapeDiskFull = "The tapes' disk is full.";

// A decoded request, pointing into the caller's message buffer.
struct ADecodedRequest {
    uint16_t code = 0;
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
};

// Checks a received message; on success fills `out` and returns true. On
// failure returns false with a sentence in `error` (never throws, never
// reads outside [data, data + size)).
bool DecodeRequest(const uint8_t* data, size_t size, ADecodedRequest& out, std::string& error);

// Field checks after DecodeRequest: each returns true or a sentence.
bool CheckCardCall(const ACardCall& call, std::string& error);
bool CheckTransport(const ATransportRequest& request, std::string& error);
bool CheckRole(const ARoleRequest& request, std::string& error);
bool CheckTapeChunk(const ATapeChunk& chunk, int machines, std::string& error);
bool CheckDevice(const ADeviceRequest& request, int cards, bool forOpen, std::string& error);
bool CheckFault(const AFaultRequest& request, std::string& error);

// Names for the tool and messages.
const char* RequestName(uint16_t code);
const char* TransportModeName(int mode);

}  // namespace zevacard
