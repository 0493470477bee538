#include "connect/engine/MachineMessages.h"

#include <cstring>
#include <initializer_list>

namespace {

// Shorthands for the catalogue below. M is the MMC header F0 7F 7F 06; Z the
// maker header F0 00 66 5A (kMakerMidiId).
#define ZV_ID 0x00, 0x66, 0x5A

constexpr AMessageRecord Entry(std::initializer_list<uint8_t> prefix, std::initializer_list<uint8_t> suffix)
{
    AMessageRecord r {};
    r.prefixLength = static_cast<uint8_t>(prefix.size());
    int i = 0;
    for (uint8_t b : prefix) r.prefix[i++] = b;
    r.suffixLength = static_cast<uint8_t>(suffix.size());
    i = 0;
    for (uint8_t b : suffix) r.suffix[i++] = b;
    return r;
}

}  // namespace

// Codes the program never sends keep their bytes: the machines know them, and
// the numbering of the catalogue is shared with them.
const AMessageRecord kMessageCatalogue[kMessageCount] = {
    /*  0 STOP                 */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x01 }, { 0xF7 }),
    /*  1 PLAY                 */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x02 }, { 0xF7 }),
    /*  2 DEFERRED PLAY        */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x03 }, { 0xF7 }),
    /*  3 FAST FORWARD         */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x04 }, { 0xF7 }),
    /*  4 REWIND               */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x05 }, { 0xF7 }),
    /*  5 RECORD STROBE        */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x06 }, { 0xF7 }),
    /*  6 RECORD EXIT          */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x07 }, { 0xF7 }),
    /*  7 PAUSE                */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x09 }, { 0xF7 }),
    // WRITE (40), 3 bytes follow: RECORD MODE field (4C), 1 data byte.
    /*  8 record mode: record  */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x40, 0x03, 0x4C, 0x01 }, { 0x01, 0xF7 }),
    /*  9 record mode: rehearse*/ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x40, 0x03, 0x4C, 0x01 }, { 0x04, 0xF7 }),
    // WRITE (40), 4 bytes follow: TRACK RECORD READY field (4F), 2 bitmap bytes.
    /* 10 track record ready   */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x40, 0x04, 0x4F, 0x02 }, { 0xF7 }),
    // READ (42) of one field.
    /* 11 selected time code   */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x42, 0x01, 0x01 }, { 0xF7 }),
    /* 12 motion control tally */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x42, 0x01, 0x48 }, { 0xF7 }),
    /* 13 record status        */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x42, 0x01, 0x4D }, { 0xF7 }),
    /* 14 track record status  */ Entry({ 0xF0, 0x7F, 0x7F, 0x06, 0x42, 0x01, 0x4E }, { 0xF7 }),
    /* 15 */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x01 }, { 0xF7 }),
    /* 16 */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x02 }, { 0xF7 }),
    /* 17 */ Entry({ 0xF0, ZV_ID, 0x08, 0x7E, 0x03 }, { 0xF7 }),
    /* 18 */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x04 }, { 0xF7 }),
    /* 19 */ Entry({ 0xF0, ZV_ID, 0x08, 0x7E, 0x05 }, { 0xF7 }),
    /* 20 */ Entry({ 0xF0, ZV_ID, 0x08, 0x01, 0x06 }, { 0xF7 }),
    /* 21 */ Entry({ 0xF0, ZV_ID, 0x08, 0x01, 0x06 }, { 0xF7 }),
    /* 22 */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x08 }, { 0xF7 }),
    /* 23 */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x0E, 0x00 }, { 0xF7 }),
    /* 24 */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x14 }, { 0xF7 }),
    /* 25 locate, body p0-p4   */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x16, 0x03 }, { 0xF7 }),
    /* 26 */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x24, 0x7F }, { 0xF7 }),
    /* 27 machine not selected */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x28, 0x7F }, { 0xF7 }),
    /* 28 machine selected     */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x28, 0x00 }, { 0xF7 }),
    /* 29 start-up notice      */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x35, 0x00 }, { 0xF7 }),
    /* 30 transfer point, body slot p0-p4 */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x37 }, { 0xF7 }),
    /* 31 auto transfer off    */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x38, 0x00 }, { 0xF7 }),
    /* 32 auto transfer on     */ Entry({ 0xF0, ZV_ID, 0x08, 0x7F, 0x38, 0x01 }, { 0xF7 }),
    /* 33 */ Entry({ 0xF0, ZV_ID, 0x08, 0x00, 0x41 }, { 0xF7 }),
    /* 34 */ Entry({ 0xF0, ZV_ID, 0x08, 0x00, 0x42 }, { 0xF7 }),
    /* 35 */ Entry({ 0xF0, ZV_ID, 0x08, 0x00, 0x43 }, { 0xF7 }),
    /* 36 */ Entry({ 0xF0, ZV_ID, 0x1C, 0x00, 0x01, 0x00 }, { 0xF7 }),
    /* 37 */ Entry({ 0xF0, ZV_ID, 0x1C, 0x00, 0x05, 0x01 }, { 0xF7 }),
    /* 38 */ Entry({ 0xF0, ZV_ID, 0x1C, 0x7F, 0x07, 0x02 }, { 0xF7 }),
    /* 39 */ Entry({ 0xF0, ZV_ID, 0x1C, 0x7F, 0x07, 0x01 }, { 0xF7 }),
    /* 40 */ Entry({ 0xF0, ZV_ID, 0x1C, 0x00, 0x0A }, { 0xF7 }),
    // The sample-rate pair (kind 14): the last data byte is 01 for 44.1 kHz,
    // 00 for 48 kHz.
    /* 41 rate 44,100          */ Entry({ 0xF0, ZV_ID, 0x14, 0x7F, 0x01, 0x01 }, { 0x01, 0xF7 }),
    /* 42 rate 48,000          */ Entry({ 0xF0, ZV_ID, 0x14, 0x7F, 0x01, 0x01 }, { 0x00, 0xF7 }),
};

#undef ZV_ID

void PackPosition(uint32_t v, uint8_t out[5])
{
    // X: v with its bytes in reverse order.
    const uint32_t x = ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
    out[0] = static_cast<uint8_t>(x & 0x7F);
    out[1] = static_cast<uint8_t>((x >> 7) & 0x7F);
    out[2] = static_cast<uint8_t>((x >> 14) & 0x7F);
    out[3] = static_cast<uint8_t>((x >> 21) & 0x7F);
    out[4] = static_cast<uint8_t>((x >> 28) & 0x0F);
}

uint32_t UnpackPosition(const uint8_t in[5])
{
    const uint32_t x = (uint32_t(in[0]) & 0x7F) | ((uint32_t(in[1]) & 0x7F) << 7) | ((uint32_t(in[2]) & 0x7F) << 14)
        | ((uint32_t(in[3]) & 0x7F) << 21) | ((uint32_t(in[4]) & 0x0F) << 28);
    return ((x & 0xFFu) << 24) | ((x & 0xFF00u) << 8) | ((x >> 8) & 0xFF00u) | (x >> 24);
}

bool TrackReadyBit(int16_t track, int* byteIndex, uint8_t* mask)
{
    // MMC's standard track bitmap: r0 bits 0-4 are video and time-code tracks,
    // so audio track 1 is bit 5 of r0.
    static constexpr uint8_t kBits[8] = { 0x20, 0x40, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20 };
    if (track < 0 || track > 7) return false;
    *byteIndex = track < 2 ? 0 : 1;
    *mask = kBits[track];
    return true;
}

const uint8_t* AMachineMessage::Build(int16_t newCode)
{
    length = 0;
    if (newCode < 0 || newCode >= kMessageCount) return buffer;
    code = newCode;
    length = static_cast<int16_t>(length + WriteHeader(buffer));
    length = static_cast<int16_t>(length + WriteBody(buffer + length));
    length = static_cast<int16_t>(length + WriteTrailer(buffer + length));
    return buffer;
}

int16_t AMachineMessage::WriteHeader(uint8_t* destination)
{
    const AMessageRecord& r = kMessageCatalogue[code];
    std::memcpy(destination, r.prefix, r.prefixLength);
    return r.prefixLength;
}

int16_t AMachineMessage::WriteBody(uint8_t*)
{
    return 0;
}

int16_t AMachineMessage::WriteTrailer(uint8_t* destination)
{
    const AMessageRecord& r = kMessageCatalogue[code];
    std::memcpy(destination, r.suffix, r.suffixLength);
    return r.suffixLength;
}

int16_t AMachineMessage::Send(AMidiSender& sender)
{
    if (length <= 0) return 0;
    return sender.SendMidi(buffer, length);
}

ATrackReadyMessage::ATrackReadyMessage(const uint8_t bitmap[2], int16_t base)
    : r0(bitmap[0]),
      r1(bitmap[1]),
      deviceBase(base)
{
    Build(kMmcTrackRecordReady);
}

int16_t ATrackReadyMessage::WriteBody(uint8_t* destination)
{
    // The MMC device identifier of the machine whose tracks these are.
    buffer[2] = static_cast<uint8_t>((deviceBase + 1) & 0x7F);
    destination[0] = r0;
    destination[1] = r1;
    return 2;
}

ALocateMessage::ALocateMessage(uint32_t where) : position(where)
{
    Build(kLocate);
}

int16_t ALocateMessage::WriteBody(uint8_t* destination)
{
    PackPosition(position, destination);
    return 5;
}

ATransferPointMessage::ATransferPointMessage(int16_t pointSlot, uint32_t where) : slot(pointSlot), position(where)
{
    Build(kTransferPoint);
}

int16_t ATransferPointMessage::WriteBody(uint8_t* destination)
{
    destination[0] = static_cast<uint8_t>(slot & 0xFF);
    PackPosition(position, destination + 1);
    return 6;
}

AMachineSelectMessage::AMachineSelectMessage(int16_t selected, int16_t count)
    : selectedDevice(selected),
      machineCount(count)
{
}

int16_t AMachineSelectMessage::WriteBody(uint8_t*)
{
    // No body bytes: the device byte of the header names the machine.
    buffer[5] = static_cast<uint8_t>(selectedDevice & 0x7F);
    return 0;
}

int16_t AMachineSelectMessage::Send(AMidiSender& sender)
{
    // While sending, selectedDevice holds the device number of the message
    // being built (WriteBody reads it from there); it is restored at the end.
    const int16_t selected = selectedDevice;
    int16_t result = 1;
    for (int16_t device = 1; device <= machineCount; ++device) {
        selectedDevice = device;
        Build(device == selected ? kMachineSelected : kMachineNotSelected);
        const int16_t sent = length > 0 ? sender.SendMidi(buffer, length) : 0;
        result = static_cast<int16_t>(result & sent);
    }
    selectedDevice = selected;
    return result;
}
