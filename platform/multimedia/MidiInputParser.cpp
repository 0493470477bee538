#include "platform/multimedia/MidiInputParser.h"

namespace zeva::multimedia {

namespace {

// Bytes of the message that `status` begins, itself included.
uint32_t ShortLength(uint8_t status)
{
    if (status < 0xF0) {
        const uint8_t high = status & 0xF0;
        return (high == 0xC0 || high == 0xD0) ? 2 : 3;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        return 1;
    }
}

DWORD Pack(const uint8_t* bytes, uint32_t count)
{
    DWORD message = 0;
    for (uint32_t i = 0; i < count; ++i) message |= DWORD(bytes[i]) << (8 * i);
    return message;
}

}  // namespace

void AMidiInputParser::Parse(const uint8_t* bytes, uint32_t count, AMidiInputSink& sink)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0xF8) {  // real-time: delivered on its own, even inside a message
            sink.ShortMessage(b);
            continue;
        }
        if (inSysEx && (b & 0x80) && b != 0xF7) {
            // A status byte cuts the message off: hand back what arrived.
            char* data = nullptr;
            DWORD length = 0;
            if (sysExFill > 0 && sink.SysExBuffer(&data, &length)) sink.SysExDone(sysExFill);
            EndSysEx();
        }
        if (b == 0xF0 || inSysEx) {
            SysExByte(b, sink);
            continue;
        }
        if (b & 0x80) {
            // Any status byte ends a short message half received; system
            // common (and a stray end of system-exclusive) cancels running status.
            status = b < 0xF0 ? b : 0;
            shortCount = 0;
            if (b == 0xF7) continue;  // an end with no message to end is no message
            shortBytes[0] = b;
            shortCount = 1;
            if (ShortLength(b) == 1) {
                sink.ShortMessage(b);
                shortCount = 0;
            }
            continue;
        }
        // Data byte of a short message (running status where it applies).
        if (shortCount == 0) {
            if (!status) continue;  // stray data byte
            shortBytes[0] = status;
            shortCount = 1;
        }
        shortBytes[shortCount++] = b;
        if (shortCount == ShortLength(shortBytes[0])) {
            sink.ShortMessage(Pack(shortBytes, shortCount));
            shortCount = 0;
        }
    }
}

void AMidiInputParser::SysExByte(uint8_t b, AMidiInputSink& sink)
{
    if (b == 0xF0) {
        inSysEx = true;
        status = 0;      // system-exclusive cancels running status
        shortCount = 0;  // and ends a short message half received
    }
    const bool end = b == 0xF7;
    if (!sysExLost) {
        char* data = nullptr;
        DWORD length = 0;
        if (!sink.SysExBuffer(&data, &length)) {
            // No buffer for this byte: the message cannot arrive whole. Say
            // so once and drop the rest of it, so that a buffer queued
            // meanwhile never gets a piece of it that looks like a message.
            sink.SysExLost();
            sysExLost = true;
        } else {
            if (sysExFill < length) data[sysExFill++] = static_cast<char>(b);
            if (end || sysExFill >= length) {
                sink.SysExDone(sysExFill);
                sysExFill = 0;
            }
        }
    }
    if (end) EndSysEx();
}

void AMidiInputParser::EndSysEx()
{
    inSysEx = false;
    sysExLost = false;
    sysExFill = 0;
}

void AMidiInputParser::Stop(AMidiInputSink& sink)
{
    char* data = nullptr;
    DWORD length = 0;
    if (inSysEx && sysExFill > 0 && sink.SysExBuffer(&data, &length)) sink.SysExDone(sysExFill);
    // Input while stopped is dropped, so nothing before the stop joins what
    // comes after the next start.
    Reset();
}

DWORD AMidiInputParser::TakeSysEx()
{
    if (!inSysEx) return 0;
    const DWORD bytes = sysExFill;
    EndSysEx();
    return bytes;
}

void AMidiInputParser::Reset()
{
    EndSysEx();
    status = 0;
    shortCount = 0;
}

}  // namespace zeva::multimedia
