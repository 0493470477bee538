// The multimedia layer's reading of MIDI input: the bytes a driver passes in,
// in any chunking, become short messages and system-exclusive buffers.
//
// What it delivers:
// - Short messages whole, status byte in the low byte, then the data bytes.
//   Running status applies to channel messages; a system common or
//   system-exclusive message cancels it. A data byte with no status to
//   belong to is dropped, and so is a message that a status byte cuts short,
//   and an F7 outside a system-exclusive message.
// - Real-time bytes (F8-FF) on their own at once, also from inside a short or
//   system-exclusive message, which carries on around them.
// - System-exclusive bytes, from F0 to F7, into the buffer queued first. The
//   buffer is done when it holds the F7 or is full; a longer message carries
//   on in the next buffer. A status byte other than F7 ends the message: what
//   arrived so far is handed back in its buffer. When a byte of the message
//   finds no buffer queued, the message is reported lost, once, and the rest
//   of it is dropped up to its end.
// - Nothing received before a Stop or Reset is joined with what comes after.
//
// Not thread-safe: the device calls it with its state lock held, on the
// driver's thread, and the sink must not block or allocate.
#pragma once

#include "platform/Multimedia.h"

#include <cstdint>

namespace zeva::multimedia {

// Where the parser's results go.
class AMidiInputSink {
public:
    // A whole short message (MM_MIM_DATA).
    virtual void ShortMessage(DWORD message) = 0;
    // A system-exclusive message began with no buffer queued (MM_MIM_LONGERROR).
    virtual void SysExLost() = 0;
    // The buffer queued first, which takes system-exclusive bytes; false when
    // none is queued.
    virtual bool SysExBuffer(char** data, DWORD* length) = 0;
    // That buffer is done with `bytes` in it (MM_MIM_LONGDATA).
    virtual void SysExDone(DWORD bytes) = 0;

protected:
    ~AMidiInputSink() = default;
};

class AMidiInputParser {
public:
    void Parse(const uint8_t* bytes, uint32_t count, AMidiInputSink& sink);
    // Input stops: a system-exclusive message being received is handed back
    // in its buffer with what it holds; the rest is forgotten as by Reset.
    void Stop(AMidiInputSink& sink);
    // The device hands back every buffer: the bytes of a system-exclusive
    // message being received that are in the first of them (0 when none); the
    // message is over.
    DWORD TakeSysEx();
    // Forgets everything received: running status, a short message half
    // received, a system-exclusive message under way.
    void Reset();

private:
    void SysExByte(uint8_t b, AMidiInputSink& sink);
    void EndSysEx();

    bool inSysEx = false;
    bool sysExLost = false;  // the message found no buffer: drop it to its end
    DWORD sysExFill = 0;     // bytes of the message in the first buffer
    uint8_t status = 0;      // running status, 0 for none
    uint8_t shortBytes[3] = {};
    uint32_t shortCount = 0;  // bytes of the short message so far
};

}  // namespace zeva::multimedia
