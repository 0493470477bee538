// Internal to the multimedia layer: open devices behind their handles, the
// queue of headers with each, and the one callback thread of the process.
// The calls below are the layer's operations once the API has sorted out
// which kind of device and which header size it was given.
#pragma once

#include "platform/MultimediaDriver.h"

#include <cstddef>
#include <memory>

namespace zeva::multimedia {

struct ADevice;

// What the drivers are given to report back with (done blocks, MIDI input).
const AMmHostTable& HostTable();
// Whether any device is open (the drivers must then stay loaded).
bool AnyDeviceOpen();

// The open device of `kind` behind a handle; null for a closed or unknown
// handle or one of another kind.
std::shared_ptr<ADevice> Lookup(const void* handle, AMmDeviceKind kind);

// Each answers MMSYSERR_INVALHANDLE for a null device. `expected` is the
// header size of the kind; `stillPlaying`/`unprepared` are the kind's own
// answers for a header that is queued / not prepared.
MMRESULT OpenDevice(AMmDeviceKind kind, void** handleOut, UINT id, const WAVEFORMATEX* format, DWORD_PTR callback,
    DWORD_PTR instance, DWORD flags);
MMRESULT Prepare(const std::shared_ptr<ADevice>& d, void* header, UINT size, size_t expected);
MMRESULT Unprepare(const std::shared_ptr<ADevice>& d, void* header, UINT size, size_t expected, MMRESULT stillPlaying);
MMRESULT Queue(const std::shared_ptr<ADevice>& d, void* header, UINT size, size_t expected, MMRESULT unprepared,
    MMRESULT stillPlaying);
MMRESULT StartStop(const std::shared_ptr<ADevice>& d, bool start);
MMRESULT ResetDevice(const std::shared_ptr<ADevice>& d);
MMRESULT CloseDevice(const std::shared_ptr<ADevice>& d, MMRESULT stillPlaying);
MMRESULT DeviceMessage(const std::shared_ptr<ADevice>& d, UINT message, DWORD_PTR param1, DWORD_PTR param2);
MMRESULT ShortMessage(const std::shared_ptr<ADevice>& d, DWORD message);

}  // namespace zeva::multimedia
