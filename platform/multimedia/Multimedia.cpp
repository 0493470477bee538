// The multimedia layer's operations: each finds the device of its kind behind
// the handle (or the driver behind the device id) and leaves the work to the
// devices (Devices.cpp) and drivers (Drivers.cpp) beneath.
#include "platform/Multimedia.h"

#include "platform/multimedia/Devices.h"
#include "platform/multimedia/Drivers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

using namespace zeva::multimedia;

namespace {

template <typename Caps>
MMRESULT GetCaps(AMmDeviceKind kind, UINT_PTR id, Caps* out, UINT size, void (*fill)(const AMmDeviceCaps&, Caps*))
{
    if (!out || size == 0) return MMSYSERR_INVALPARAM;
    const AMmDriverTable* table = nullptr;
    uint32_t index = 0;
    if (!FindDevice(kind, id, &table, &index)) return MMSYSERR_BADDEVICEID;
    AMmDeviceCaps caps {};
    const MMRESULT r = table->GetCaps(table->context, kind, index, &caps);
    if (r != MMSYSERR_NOERROR) return r;
    Caps full {};
    full.wMid = caps.manufacturerId;
    full.wPid = caps.productId;
    full.vDriverVersion = caps.driverVersion;
    // The driver's name may be unterminated: copy at most 31 characters.
    size_t n = 0;
    while (n + 1 < MAXPNAMELEN && caps.name[n]) ++n;
    std::memcpy(full.szPname, caps.name, n);
    full.szPname[n] = '\0';
    fill(caps, &full);
    std::memcpy(out, &full, std::min<size_t>(size, sizeof(Caps)));
    return MMSYSERR_NOERROR;
}

}  // namespace

// ---- wave output ----------------------------------------------------------------
UINT waveOutGetNumDevs()
{
    return CountDevices(kMmWaveOut);
}

MMRESULT waveOutGetDevCapsA(UINT_PTR id, WAVEOUTCAPSA* caps, UINT size)
{
    return GetCaps<WAVEOUTCAPSA>(kMmWaveOut, id, caps, size, [](const AMmDeviceCaps& c, WAVEOUTCAPSA* o) {
        o->dwFormats = c.formats;
        o->wChannels = c.channels;
    });
}

MMRESULT waveOutOpen(
    LPHWAVEOUT phwo, UINT id, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    return OpenDevice(kMmWaveOut, reinterpret_cast<void**>(phwo), id, format, callback, instance, flags);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT h, LPWAVEHDR hdr, UINT size)
{
    return Prepare(Lookup(h, kMmWaveOut), hdr, size, sizeof(WAVEHDR));
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT h, LPWAVEHDR hdr, UINT size)
{
    return Unprepare(Lookup(h, kMmWaveOut), hdr, size, sizeof(WAVEHDR), WAVERR_STILLPLAYING);
}

MMRESULT waveOutWrite(HWAVEOUT h, LPWAVEHDR hdr, UINT size)
{
    return Queue(Lookup(h, kMmWaveOut), hdr, size, sizeof(WAVEHDR), WAVERR_UNPREPARED, WAVERR_STILLPLAYING);
}

MMRESULT waveOutReset(HWAVEOUT h)
{
    return ResetDevice(Lookup(h, kMmWaveOut));
}
MMRESULT waveOutClose(HWAVEOUT h)
{
    return CloseDevice(Lookup(h, kMmWaveOut), WAVERR_STILLPLAYING);
}

// ---- wave input -----------------------------------------------------------------
UINT waveInGetNumDevs()
{
    return CountDevices(kMmWaveIn);
}

MMRESULT waveInGetDevCapsA(UINT_PTR id, WAVEINCAPSA* caps, UINT size)
{
    return GetCaps<WAVEINCAPSA>(kMmWaveIn, id, caps, size, [](const AMmDeviceCaps& c, WAVEINCAPSA* o) {
        o->dwFormats = c.formats;
        o->wChannels = c.channels;
    });
}

MMRESULT waveInOpen(
    LPHWAVEIN phwi, UINT id, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    return OpenDevice(kMmWaveIn, reinterpret_cast<void**>(phwi), id, format, callback, instance, flags);
}

MMRESULT waveInPrepareHeader(HWAVEIN h, LPWAVEHDR hdr, UINT size)
{
    return Prepare(Lookup(h, kMmWaveIn), hdr, size, sizeof(WAVEHDR));
}

MMRESULT waveInUnprepareHeader(HWAVEIN h, LPWAVEHDR hdr, UINT size)
{
    return Unprepare(Lookup(h, kMmWaveIn), hdr, size, sizeof(WAVEHDR), WAVERR_STILLPLAYING);
}

MMRESULT waveInAddBuffer(HWAVEIN h, LPWAVEHDR hdr, UINT size)
{
    return Queue(Lookup(h, kMmWaveIn), hdr, size, sizeof(WAVEHDR), WAVERR_UNPREPARED, WAVERR_STILLPLAYING);
}

MMRESULT waveOutMessage(HWAVEOUT h, UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    return DeviceMessage(Lookup(h, kMmWaveOut), message, param1, param2);
}
MMRESULT waveInMessage(HWAVEIN h, UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    return DeviceMessage(Lookup(h, kMmWaveIn), message, param1, param2);
}

MMRESULT waveInStart(HWAVEIN h)
{
    return StartStop(Lookup(h, kMmWaveIn), true);
}
MMRESULT waveInStop(HWAVEIN h)
{
    return StartStop(Lookup(h, kMmWaveIn), false);
}
MMRESULT waveInReset(HWAVEIN h)
{
    return ResetDevice(Lookup(h, kMmWaveIn));
}
MMRESULT waveInClose(HWAVEIN h)
{
    return CloseDevice(Lookup(h, kMmWaveIn), WAVERR_STILLPLAYING);
}

// ---- MIDI output ----------------------------------------------------------------
UINT midiOutGetNumDevs()
{
    return CountDevices(kMmMidiOut);
}

MMRESULT midiOutGetDevCapsA(UINT_PTR id, MIDIOUTCAPSA* caps, UINT size)
{
    return GetCaps<MIDIOUTCAPSA>(kMmMidiOut, id, caps, size, [](const AMmDeviceCaps&, MIDIOUTCAPSA* o) {
        o->wTechnology = MOD_MIDIPORT;
        o->wChannelMask = 0xFFFF;
    });
}

MMRESULT midiOutOpen(LPHMIDIOUT phmo, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    return OpenDevice(kMmMidiOut, reinterpret_cast<void**>(phmo), id, nullptr, callback, instance, flags);
}

MMRESULT midiOutPrepareHeader(HMIDIOUT h, LPMIDIHDR hdr, UINT size)
{
    return Prepare(Lookup(h, kMmMidiOut), hdr, size, sizeof(MIDIHDR));
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT h, LPMIDIHDR hdr, UINT size)
{
    return Unprepare(Lookup(h, kMmMidiOut), hdr, size, sizeof(MIDIHDR), MIDIERR_STILLPLAYING);
}

MMRESULT midiOutLongMsg(HMIDIOUT h, LPMIDIHDR hdr, UINT size)
{
    return Queue(Lookup(h, kMmMidiOut), hdr, size, sizeof(MIDIHDR), MIDIERR_UNPREPARED, MIDIERR_STILLPLAYING);
}

MMRESULT midiOutShortMsg(HMIDIOUT h, DWORD message)
{
    return ShortMessage(Lookup(h, kMmMidiOut), message);
}

MMRESULT midiOutReset(HMIDIOUT h)
{
    return ResetDevice(Lookup(h, kMmMidiOut));
}
MMRESULT midiOutClose(HMIDIOUT h)
{
    return CloseDevice(Lookup(h, kMmMidiOut), MIDIERR_STILLPLAYING);
}

// ---- MIDI input -----------------------------------------------------------------
UINT midiInGetNumDevs()
{
    return CountDevices(kMmMidiIn);
}

MMRESULT midiInGetDevCapsA(UINT_PTR id, MIDIINCAPSA* caps, UINT size)
{
    return GetCaps<MIDIINCAPSA>(kMmMidiIn, id, caps, size, [](const AMmDeviceCaps&, MIDIINCAPSA*) {});
}

MMRESULT midiInOpen(LPHMIDIIN phmi, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    return OpenDevice(kMmMidiIn, reinterpret_cast<void**>(phmi), id, nullptr, callback, instance, flags);
}

MMRESULT midiInPrepareHeader(HMIDIIN h, LPMIDIHDR hdr, UINT size)
{
    return Prepare(Lookup(h, kMmMidiIn), hdr, size, sizeof(MIDIHDR));
}

MMRESULT midiInUnprepareHeader(HMIDIIN h, LPMIDIHDR hdr, UINT size)
{
    return Unprepare(Lookup(h, kMmMidiIn), hdr, size, sizeof(MIDIHDR), MIDIERR_STILLPLAYING);
}

MMRESULT midiInAddBuffer(HMIDIIN h, LPMIDIHDR hdr, UINT size)
{
    return Queue(Lookup(h, kMmMidiIn), hdr, size, sizeof(MIDIHDR), MIDIERR_UNPREPARED, MIDIERR_STILLPLAYING);
}

MMRESULT midiInStart(HMIDIIN h)
{
    return StartStop(Lookup(h, kMmMidiIn), true);
}
MMRESULT midiInStop(HMIDIIN h)
{
    return StartStop(Lookup(h, kMmMidiIn), false);
}
MMRESULT midiInReset(HMIDIIN h)
{
    return ResetDevice(Lookup(h, kMmMidiIn));
}
MMRESULT midiInClose(HMIDIIN h)
{
    return CloseDevice(Lookup(h, kMmMidiIn), MIDIERR_STILLPLAYING);
}
