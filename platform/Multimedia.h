// The waveform-audio and MIDI layer of the platform: the operations, types and
// values of the desktop multimedia layer the programs were written for, on top
// of device drivers that plug in below it (platform/MultimediaDriver.h).
//
// Contract, for every call below:
// - Any thread may call; the layer serialises per device. Device ids are
//   0 .. count - 1 of the matching GetNumDevs at the time of the call.
// - Handles are opaque and never reused; a closed or unknown handle answers
//   MMSYSERR_INVALHANDLE, never a crash.
// - Completion callbacks (CALLBACK_FUNCTION) run on the layer's one callback
//   thread per process, one at a time, in the order the device finished its
//   blocks. A callback may call waveOutWrite/waveInAddBuffer/midiInAddBuffer
//   and the Prepare/Unprepare calls. Reset and Close return only after every
//   callback they caused has returned, and no callback of a device runs after
//   its Close returned (also when Reset/Close are called from a callback).
// - Headers: the layer sets WHDR_INQUEUE while a header is with the device and
//   WHDR_DONE (and dwBytesRecorded) when the device is done with it, from the
//   layer's own threads. Read dwFlags and dwBytesRecorded of a header that is
//   queued with MmHeaderFlags/MmBytesRecorded below, not as plain fields.
// - Headers are 32 bytes on this platform too: the fields callers use, in the
//   order they use them; the layer keeps its queue links outside the header.
//   A header must stay at the same address from Prepare to Unprepare.
// - Failures are MMRESULT values, never exceptions; with no driver or no
//   device every count is 0 and Open answers MMSYSERR_BADDEVICEID.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/Types.h"  // DWORD, BOOL

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using LPSTR = char*;
using MMRESULT = std::uint32_t;
using MMVERSION = std::uint32_t;

struct HWAVEOUT__;
struct HWAVEIN__;
struct HMIDIOUT__;
struct HMIDIIN__;
using HWAVEOUT = HWAVEOUT__*;
using HWAVEIN = HWAVEIN__*;
using HMIDIOUT = HMIDIOUT__*;
using HMIDIIN = HMIDIIN__*;
using LPHWAVEOUT = HWAVEOUT*;
using LPHWAVEIN = HWAVEIN*;
using LPHMIDIOUT = HMIDIOUT*;
using LPHMIDIIN = HMIDIIN*;

#ifndef CALLBACK
#define CALLBACK
#endif

// ---- results ----------------------------------------------------------------
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;
inline constexpr MMRESULT MIDIERR_UNPREPARED = 64;
inline constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
inline constexpr MMRESULT MIDIERR_NOTREADY = 67;

// ---- open flags ---------------------------------------------------------------
inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
inline constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
inline constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
inline constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;  // not supported: answers MMSYSERR_BADDEVICEID
// The first message number of the drivers' own device messages.
inline constexpr UINT DRV_USER = 0x4000;

// ---- callback messages --------------------------------------------------------
inline constexpr UINT MM_WOM_OPEN = 0x3BB;
inline constexpr UINT MM_WOM_CLOSE = 0x3BC;
inline constexpr UINT MM_WOM_DONE = 0x3BD;
inline constexpr UINT MM_WIM_OPEN = 0x3BE;
inline constexpr UINT MM_WIM_CLOSE = 0x3BF;
inline constexpr UINT MM_WIM_DATA = 0x3C0;
inline constexpr UINT MM_MIM_OPEN = 0x3C1;
inline constexpr UINT MM_MIM_CLOSE = 0x3C2;
inline constexpr UINT MM_MIM_DATA = 0x3C3;
inline constexpr UINT MM_MIM_LONGDATA = 0x3C4;
inline constexpr UINT MM_MIM_ERROR = 0x3C5;
inline constexpr UINT MM_MIM_LONGERROR = 0x3C6;
inline constexpr UINT MM_MOM_OPEN = 0x3C7;
inline constexpr UINT MM_MOM_CLOSE = 0x3C8;
inline constexpr UINT MM_MOM_DONE = 0x3C9;
inline constexpr UINT WOM_OPEN = MM_WOM_OPEN, WOM_CLOSE = MM_WOM_CLOSE, WOM_DONE = MM_WOM_DONE;
inline constexpr UINT WIM_OPEN = MM_WIM_OPEN, WIM_CLOSE = MM_WIM_CLOSE, WIM_DATA = MM_WIM_DATA;
inline constexpr UINT MIM_OPEN = MM_MIM_OPEN, MIM_CLOSE = MM_MIM_CLOSE, MIM_DATA = MM_MIM_DATA,
                      MIM_LONGDATA = MM_MIM_LONGDATA, MIM_ERROR = MM_MIM_ERROR, MIM_LONGERROR = MM_MIM_LONGERROR;
inline constexpr UINT MOM_OPEN = MM_MOM_OPEN, MOM_CLOSE = MM_MOM_CLOSE, MOM_DONE = MM_MOM_DONE;

// ---- formats ------------------------------------------------------------------
inline constexpr WORD WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

// ---- headers ------------------------------------------------------------------
inline constexpr DWORD WHDR_DONE = 0x00000001;
inline constexpr DWORD WHDR_PREPARED = 0x00000002;
inline constexpr DWORD WHDR_BEGINLOOP = 0x00000004;
inline constexpr DWORD WHDR_ENDLOOP = 0x00000008;
inline constexpr DWORD WHDR_INQUEUE = 0x00000010;
inline constexpr DWORD MHDR_DONE = 0x00000001;
inline constexpr DWORD MHDR_PREPARED = 0x00000002;
inline constexpr DWORD MHDR_INQUEUE = 0x00000010;

struct WAVEHDR {
    LPSTR lpData;           // the caller's data
    DWORD dwBufferLength;   // bytes in lpData
    DWORD dwBytesRecorded;  // input: bytes the device filled (set at done)
    DWORD_PTR dwUser;       // the caller's own
    DWORD dwFlags;          // WHDR_*
    DWORD dwLoops;          // accepted, loops are not played
};
using LPWAVEHDR = WAVEHDR*;

struct MIDIHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;   // MHDR_*
    DWORD dwOffset;  // unused
};
using LPMIDIHDR = MIDIHDR*;

static_assert(
    sizeof(WAVEHDR) == 32 && sizeof(MIDIHDR) == 32, "callers lay out a 32-byte header before their block data");

// Reads of header fields the layer writes from its threads while the header
// is queued (a plain read there would be a data race).
inline DWORD MmHeaderFlags(const WAVEHDR* h)
{
    return std::atomic_ref<DWORD>(const_cast<WAVEHDR*>(h)->dwFlags).load(std::memory_order_acquire);
}
inline DWORD MmHeaderFlags(const MIDIHDR* h)
{
    return std::atomic_ref<DWORD>(const_cast<MIDIHDR*>(h)->dwFlags).load(std::memory_order_acquire);
}
inline DWORD MmBytesRecorded(const WAVEHDR* h)
{
    return std::atomic_ref<DWORD>(const_cast<WAVEHDR*>(h)->dwBytesRecorded).load(std::memory_order_acquire);
}
inline DWORD MmBytesRecorded(const MIDIHDR* h)
{
    return std::atomic_ref<DWORD>(const_cast<MIDIHDR*>(h)->dwBytesRecorded).load(std::memory_order_acquire);
}

// ---- capabilities ---------------------------------------------------------------
inline constexpr size_t MAXPNAMELEN = 32;

struct WAVEOUTCAPSA {
    WORD wMid;  // manufacturer identifier
    WORD wPid;  // product identifier
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];  // always terminated
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};
struct WAVEINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
struct MIDIOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};
struct MIDIINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwSupport;
};
inline constexpr WORD MOD_MIDIPORT = 1;

// Callback procedures (dwCallback of the Open calls with CALLBACK_FUNCTION).
using WAVEOUTPROC = void (*)(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
using WAVEINPROC = void (*)(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
using MIDIOUTPROC = void (*)(HMIDIOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
using MIDIINPROC = void (*)(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
// MM_WOM_DONE / MM_WIM_DATA / MM_MOM_DONE / MM_MIM_LONGDATA: param1 is the header.
// MM_MIM_DATA: param1 is the short message (status in the low byte), param2 the
// milliseconds since midiInStart.

// ---- wave output ----------------------------------------------------------------
UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, WAVEOUTCAPSA* caps, UINT capsSize);
// With WAVE_FORMAT_QUERY only asks whether the format would open (phwo may be
// null). A format the device does not take answers WAVERR_BADFORMAT.
MMRESULT waveOutOpen(
    LPHWAVEOUT phwo, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT, LPWAVEHDR, UINT headerSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT, LPWAVEHDR, UINT headerSize);  // WAVERR_STILLPLAYING while queued
// Queues the header after those already queued; it plays as soon as the
// device reaches it. WAVERR_UNPREPARED for a header that is not prepared.
MMRESULT waveOutWrite(HWAVEOUT, LPWAVEHDR, UINT headerSize);
// Returns every queued header marked done (callbacks delivered before return).
MMRESULT waveOutReset(HWAVEOUT);
// WAVERR_STILLPLAYING while headers are queued.
MMRESULT waveOutClose(HWAVEOUT);
// A message of the device's driver (DRV_USER and up): what it means and what
// the parameters hold is the driver's; MMSYSERR_NOTSUPPORTED when the
// driver takes none.
MMRESULT waveOutMessage(HWAVEOUT, UINT message, DWORD_PTR param1, DWORD_PTR param2);

// ---- wave input -----------------------------------------------------------------
UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, WAVEINCAPSA* caps, UINT capsSize);
MMRESULT waveInOpen(
    LPHWAVEIN phwi, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN, LPWAVEHDR, UINT headerSize);
MMRESULT waveInUnprepareHeader(HWAVEIN, LPWAVEHDR, UINT headerSize);
MMRESULT waveInAddBuffer(HWAVEIN, LPWAVEHDR, UINT headerSize);
MMRESULT waveInStart(HWAVEIN);
// Stops input; the buffer being filled is returned with what it holds, empty
// buffers stay queued.
MMRESULT waveInStop(HWAVEIN);
// Stops input and returns every queued buffer (callbacks delivered before return).
MMRESULT waveInReset(HWAVEIN);
MMRESULT waveInClose(HWAVEIN);
// As waveOutMessage.
MMRESULT waveInMessage(HWAVEIN, UINT message, DWORD_PTR param1, DWORD_PTR param2);

// ---- MIDI output ----------------------------------------------------------------
UINT midiOutGetNumDevs();
MMRESULT midiOutGetDevCapsA(UINT_PTR deviceId, MIDIOUTCAPSA* caps, UINT capsSize);
MMRESULT midiOutOpen(LPHMIDIOUT phmo, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT midiOutPrepareHeader(HMIDIOUT, LPMIDIHDR, UINT headerSize);
MMRESULT midiOutUnprepareHeader(HMIDIOUT, LPMIDIHDR, UINT headerSize);  // MIDIERR_STILLPLAYING while queued
// Sends a system-exclusive message; MHDR_DONE is set when the driver has put
// it on the wire (this takes wire time).
MMRESULT midiOutLongMsg(HMIDIOUT, LPMIDIHDR, UINT headerSize);
MMRESULT midiOutShortMsg(HMIDIOUT, DWORD message);
MMRESULT midiOutReset(HMIDIOUT);
MMRESULT midiOutClose(HMIDIOUT);

// ---- MIDI input -----------------------------------------------------------------
UINT midiInGetNumDevs();
MMRESULT midiInGetDevCapsA(UINT_PTR deviceId, MIDIINCAPSA* caps, UINT capsSize);
MMRESULT midiInOpen(LPHMIDIIN phmi, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT midiInPrepareHeader(HMIDIIN, LPMIDIHDR, UINT headerSize);
MMRESULT midiInUnprepareHeader(HMIDIIN, LPMIDIHDR, UINT headerSize);
// Queues a buffer for system-exclusive input. A buffer is done (MHDR_DONE,
// dwBytesRecorded) when it holds a whole message ending in F7 or is full (the
// message carries on in the next buffer), or when a status byte cuts the
// message off. A message that finds no buffer queued for one of its bytes is
// lost: MM_MIM_LONGERROR once, and none of the rest of it lands in a buffer.
// How input bytes become messages: platform/multimedia/MidiInputParser.h.
MMRESULT midiInAddBuffer(HMIDIIN, LPMIDIHDR, UINT headerSize);
MMRESULT midiInStart(HMIDIIN);  // input before Start is dropped
MMRESULT midiInStop(HMIDIIN);
MMRESULT midiInReset(HMIDIIN);  // returns every queued buffer, done
MMRESULT midiInClose(HMIDIIN);  // MIDIERR_STILLPLAYING while buffers are queued
