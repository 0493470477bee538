// Internal to the multimedia layer: open devices behind their handles, the
// queue of headers with each, and the one callback thread of the process.
// The calls below are the layer's operations once the API has sorted out
// which kind of device and which header size it was given.
//
// Locks, always taken in this order (outside in), never the other way:
//   1. a device's `call` mutex: one driver call of the device at a time
//      (Submit, Start, Stop, Reset, Close, DeviceMessage, ShortMessage), and
//      its queue in submission order; held while the driver runs;
//   2. the device's `state` mutex: its queue, the header flags, the count of
//      its pending callbacks and its MIDI input; held a moment at a time,
//      never while a driver call or a callback runs;
//   3. the callback ring's mutex: callbacks waiting for the callback thread.
// The handle table has a mutex of its own, taken with none of the above
// held. Callbacks run with no lock held.
//
// Threads:
// - Every operation below may be called from any thread of the program,
//   including from inside a callback (a completion callback queues the next
//   block, or resets or closes its own device). Queue, StartStop,
//   DeviceMessage and ShortMessage take the device's `call` and `state`
//   mutexes, so they can wait for another thread's driver call of the same
//   device.
// - ResetDevice and CloseDevice return only after every callback of the
//   device that was queued or running has returned. On the callback thread
//   they run its queued callbacks inline instead of waiting; on any other
//   thread the caller must not hold anything a callback of the device waits
//   for.
// - The drivers report back (HostTable: a block done, MIDI input) on
//   threads of their own, or from inside a driver call; that takes the
//   device's `state` mutex only, so a driver may report while a `call` is
//   held.
// - Completion callbacks run on the one callback thread of the process (at
//   real-time priority where the system permits it), one at a time, in the
//   order they were posted (a reset or close made on that thread runs its own
//   device's first, as said above).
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
