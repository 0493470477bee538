#pragma once
// Machine-control messages to the tape machines on the card's MIDI Out.
//
// Every message is one system-exclusive message made of a fixed prefix, a body
// that the message class fills in (empty for plain messages) and a fixed
// suffix. The prefixes and suffixes live in one constant catalogue indexed by
// the message code 0-42; codes outside that range build nothing.
//
// Two families share the catalogue:
//   - MIDI Machine Control (codes 0-14): F0 7F <device> 06 <command ...> F7.
//     Byte 2 is the MMC device identifier; 7F addresses every device.
//   - The maker's own messages (codes 15-42): F0 <kMakerMidiId> <kind> <device>
//     <command ...> F7. Byte 4 is the kind (08 for machine commands, 14 for the
//     sample-rate pair), byte 5 the device byte (7F = all devices; the machine
//     selection puts one device number there). The machines ignore maker
//     messages that carry another maker identifier.
//
// Messages are built on the caller's stack in a fixed 56-byte buffer, sent and
// dropped: nothing here allocates. Thread: the user-interface thread.

#include <cstddef>
#include <cstdint>

// The maker's extended MIDI manufacturer identifier: a first byte 00 and two
// more bytes. Every maker message carries it.
inline constexpr uint8_t kMakerMidiId[3] = { 0x00, 0x66, 0x5A };

// Message codes that the program sends (the index into kMessageCatalogue).
enum : int16_t {
    kMmcStop = 0,
    kMmcDeferredPlay = 2,
    kMmcFastForward = 3,
    kMmcRewind = 4,
    kMmcRecordStrobe = 5,
    kMmcPause = 7,
    kMmcRecordModeRecord = 8,
    kMmcRecordModeRehearse = 9,
    kMmcTrackRecordReady = 10,
    kLocate = 25,
    kMachineNotSelected = 27,
    kMachineSelected = 28,
    kStartupNotice = 29,
    kTransferPoint = 30,
    kAutoTransferOff = 31,
    kAutoTransferOn = 32,
    kRate44100 = 41,
    kRate48000 = 42,
};

inline constexpr int16_t kMessageCount = 43;

// Slot byte of a kTransferPoint message: the start (in point) and the end (out
// point) of the auto-transfer range.
inline constexpr int16_t kTransferInSlot = 21;
inline constexpr int16_t kTransferOutSlot = 22;
// With Auto Transfer a machine records over [in point - 500, out point +
// 1,000): the points go that far inside the transfer range, in samples, so
// that the recording is exactly the range.
inline constexpr int32_t kTransferInPointLead = 500;
inline constexpr int32_t kTransferOutPointTail = 1000;

// One catalogue entry as it is stored: an 18-byte record of prefix length,
// eight prefix bytes, suffix length, eight suffix bytes; bytes beyond a length
// are zero.
struct AMessageRecord {
    uint8_t prefixLength;
    uint8_t prefix[8];
    uint8_t suffixLength;
    uint8_t suffix[8];
};
static_assert(sizeof(AMessageRecord) == 18, "catalogue records are 18 bytes");

extern const AMessageRecord kMessageCatalogue[kMessageCount];

// Five 7-bit data bytes carrying an unsigned 32-bit card sample position v.
// Take X = v with its four bytes reversed (v's most significant byte in bits
// 0-7 of X); the bytes are X's bits 0-6, 7-13, 14-20, 21-27 and 28-31.
// Tape zero (5,760,000) packs to 00 2E 11 07 00.
void PackPosition(uint32_t position, uint8_t out[5]);
// The inverse of PackPosition (bits above each field's width are ignored).
uint32_t UnpackPosition(const uint8_t in[5]);

// Where a track's bit lives in the MMC standard track record-ready bitmap of
// the two bytes r0 r1: tracks 0 and 1 are bits 5 and 6 of r0, tracks 2-7 bits
// 0-5 of r1. Returns false for a track outside 0-7.
bool TrackReadyBit(int16_t track, int* byteIndex, uint8_t* mask);

// Where sent messages go: the engine, which hands them to the MIDI port.
// Returns 1 when the message was sent, 0 when it failed.
class AMidiSender {
public:
    virtual ~AMidiSender() = default;
    virtual int16_t SendMidi(const uint8_t* bytes, int16_t length) = 0;
};

// One message under construction.
class AMachineMessage {
public:
    static constexpr int kBufferSize = 56;

    AMachineMessage() = default;
    // Builds the plain catalogue message of code at once.
    explicit AMachineMessage(int16_t code) { Build(code); }
    virtual ~AMachineMessage() = default;

    // Empties the message and, for a code 0-42, writes prefix, body and suffix.
    virtual const uint8_t* Build(int16_t code);
    virtual int16_t WriteHeader(uint8_t* destination);
    virtual int16_t WriteBody(uint8_t* destination);
    virtual int16_t WriteTrailer(uint8_t* destination);
    // Hands the message to sender; a message of length 0 is not sent and gives 0.
    virtual int16_t Send(AMidiSender& sender);

    const uint8_t* Bytes() const { return buffer; }
    int16_t Length() const { return length; }
    int16_t Code() const { return code; }

protected:
    uint8_t buffer[kBufferSize] = {};
    int16_t length = 0;
    int16_t code = -1;
};

// Code 10: the track record-ready bitmap of one machine. Body r0 r1; the MMC
// device byte becomes deviceBase + 1 (the card identifier plus the transfer
// machine index, plus one because MMC device numbers count from 1 on the
// chain). On the wire: F0 7F dd 06 40 04 4F 02 r0 r1 F7.
class ATrackReadyMessage : public AMachineMessage {
public:
    ATrackReadyMessage(const uint8_t bitmap[2], int16_t deviceBase);
    int16_t WriteBody(uint8_t* destination) override;

private:
    uint8_t r0;
    uint8_t r1;
    int16_t deviceBase;
};

// Code 25: locate the tape to a card sample position. Body p0-p4.
class ALocateMessage : public AMachineMessage {
public:
    explicit ALocateMessage(uint32_t position);
    int16_t WriteBody(uint8_t* destination) override;

private:
    uint32_t position;
};

// Code 30: one auto-transfer point. Body: the slot's low byte, then p0-p4.
class ATransferPointMessage : public AMachineMessage {
public:
    ATransferPointMessage(int16_t slot, uint32_t position);
    int16_t WriteBody(uint8_t* destination) override;

private:
    int16_t slot;
    uint32_t position;
};

// Codes 27/28: tells every machine 1..machineCount whether it is the transfer
// machine. Builds nothing at construction; Send builds and sends one message
// per device number, code 28 to selectedDevice and 27 to every other, with the
// device number in byte 5. The result is the AND of the sends; with a count
// below 1 nothing is sent and the result is 1.
class AMachineSelectMessage : public AMachineMessage {
public:
    AMachineSelectMessage(int16_t selectedDevice, int16_t machineCount);
    int16_t WriteBody(uint8_t* destination) override;
    int16_t Send(AMidiSender& sender) override;

private:
    int16_t selectedDevice;
    int16_t machineCount;
};
