// The tape machines' side of the machine-control messages: a byte-stream
// parser for what arrives from the card's MIDI Out, and the decoder of one
// complete system-exclusive message.
//
// The parser takes bytes one at a time, keeps a system-exclusive message
// across writes, and reports every complete message and every run of bytes it
// rejects. It never reads or writes outside its fixed buffer: messages longer
// than kCardMaxSysEx are reported as oversized with their first bytes.
// Decoding checks every length and field; nothing here acts on the chain.
#pragma once

#include "emulator/core/CardCore.h"

#include <cstddef>
#include <cstdint>

enum class AMachineKind : uint8_t {
    Command,        // MMC transport command
    RecordMode,     // MMC WRITE of RECORD MODE
    TrackReady,     // MMC WRITE of TRACK RECORD READY
    Locate,         // maker: locate
    Select,         // maker: machine selected / not selected
    TransferPoint,  // maker: auto-transfer point
    AutoTransfer,   // maker: auto transfer on / off
    Rate,           // maker: the machines' sample rate
    Other,          // accepted and logged only, or rejected bytes
};

struct AMachineMessage {
    ACardVerdict verdict = ACardVerdict::Unknown;
    AMachineKind kind = AMachineKind::Other;
    bool transport = false;  // moves the tape (a slave leaves these to the master unit)
    uint8_t device = 0x7F;   // device byte; 7F addresses every machine
    ACardCommand command = ACardCommand::Stop;
    bool rehearse = false;
    uint8_t bitmap[2] = { 0, 0 };
    uint32_t position = 0;
    bool selected = false;
    uint8_t slot = 0;
    bool on = false;
    uint32_t rate = 0;
    uint16_t length = 0;                // bytes of the whole message or run
    uint8_t bytes[kCardMaxSysEx] = {};  // its first bytes
    char text[64] = {};
};

// Decodes one complete message F0 ... F7 of `count` bytes (count <= kCardMaxSysEx).
AMachineMessage DecodeMachineMessage(const uint8_t* bytes, size_t count);

class AMachineParser {
public:
    // Feeds one byte. Returns how many messages it completed (0-2) in out[].
    int Feed(uint8_t byte, AMachineMessage out[2]);
    // End of a write: bytes outside a system-exclusive message are reported
    // now (a system-exclusive message in progress is kept for the next write).
    bool Flush(AMachineMessage* out);

private:
    enum class AState : uint8_t { Idle, SysEx, Run };
    void Start(AState state, uint8_t byte);
    void Append(uint8_t byte);
    AMachineMessage Finish();

    AState state_ = AState::Idle;
    uint8_t buffer_[kCardMaxSysEx] = {};
    uint32_t stored_ = 0;
    uint32_t total_ = 0;
};
