// The interface between the multimedia layer (platform/Multimedia.h) and the
// device drivers that plug in below it.
//
// A driver is a shared library exporting one C entry point named
// kMmDriverEntryName of type AMmDriverEntry. The layer loads its drivers once,
// at its first call: the libraries listed in ZEVA_MM_DRIVERS (colon-separated
// paths or bare file names) when that variable is set and not empty, otherwise
// the card's driver "libZevaKolMM.so". A bare name is looked up in the folder
// of the layer's own library first, then as the dynamic loader does. A driver
// that cannot be loaded, or whose entry point answers null, is skipped.
//
// Division of work: the layer owns the headers (flags, bytes recorded), the
// queues, the callback thread and every ordering guarantee; a driver only
// moves bytes and tells the layer when it is done with a block.
//
// Driver duties (what the layer relies on):
// - Every table function may be called from any thread, but never twice at
//   once for the same device.
// - Submit hands a block to the device: output/MIDI-out data to send, or an
//   input buffer to fill. The driver reports each submitted block exactly once
//   with host->BlockDone, in submission order per device, from any thread,
//   never from inside a table call of the same device.
// - After Reset (or Close) returns, the driver no longer touches any block
//   submitted before and makes no more BlockDone for them; the layer marks
//   what is left done itself. After Close returns the driver makes no host
//   call for that device at all.
// - Input devices fill only between Start and Stop/Reset. On Stop the driver
//   may report the block being filled as done with the bytes it holds.
// - MIDI input: the driver passes received bytes, in order, with
//   host->MidiInput while the device is open; the layer parses them.
// - The device counts may change between calls (a card started or stopped);
//   the layer asks each time.
#pragma once

#include "platform/Multimedia.h"

#include <cstdint>

extern "C" {

inline constexpr const char* kMmDriverEntryName = "ZevaMmDriverEntry";
inline constexpr uint32_t kMmInterfaceVersion = 1;

enum AMmDeviceKind : uint32_t {
    kMmWaveOut = 0,
    kMmWaveIn = 1,
    kMmMidiOut = 2,
    kMmMidiIn = 3,
};

// Capabilities of one device, whatever its kind.
struct AMmDeviceCaps {
    uint16_t manufacturerId;
    uint16_t productId;
    uint32_t driverVersion;
    char name[MAXPNAMELEN];  // terminated; longer names are cut
    uint32_t formats;        // wave: WAVE_FORMAT_* bits the device reports (may be 0)
    uint16_t channels;       // wave: channels
    uint16_t reserved;
};

// The layer's side of one open device, as the driver passes it back.
struct AMmHostDevice;

struct AMmHostTable {
    uint32_t version;  // kMmInterfaceVersion
    uint32_t size;     // sizeof(AMmHostTable)
    // The driver is done with block `cookie` of `device`: for input `bytes` is
    // how much it filled, for output and MIDI out how much it sent.
    void (*BlockDone)(AMmHostDevice* device, uint64_t cookie, uint32_t bytes);
    // MIDI bytes arrived at an input device (any length, message boundaries
    // need not be kept). `timeMs` is the driver's millisecond stamp.
    void (*MidiInput)(AMmHostDevice* device, const uint8_t* bytes, uint32_t count, uint32_t timeMs);
};

struct AMmDriverTable {
    uint32_t version;  // kMmInterfaceVersion
    uint32_t size;     // sizeof(AMmDriverTable)
    void* context;     // passed back as the first argument of the counts and opens

    uint32_t (*DeviceCount)(void* context, AMmDeviceKind kind);
    // MMSYSERR_NOERROR, or an error that makes the layer skip the device.
    MMRESULT (*GetCaps)(void* context, AMmDeviceKind kind, uint32_t index, AMmDeviceCaps* caps);
    // Wave devices: MMSYSERR_NOERROR when `format` would open, else WAVERR_BADFORMAT.
    MMRESULT (*QueryFormat)(void* context, AMmDeviceKind kind, uint32_t index, const WAVEFORMATEX* format);
    // Opens device `index` of `kind` (format is null for MIDI). On success
    // stores the driver's handle in *driverDevice.
    // clang-format off
    MMRESULT (*Open)(void* context, AMmDeviceKind kind, uint32_t index, const WAVEFORMATEX* format,
                     AMmHostDevice* host, void** driverDevice);
    // clang-format on
    void (*Close)(void* driverDevice);
    // A block to play/send (data is read only) or to fill (input). The memory
    // stays valid until the driver reports the block done or Reset/Close return.
    MMRESULT (*Submit)(void* driverDevice, uint8_t* data, uint32_t bytes, uint64_t cookie);
    void (*Reset)(void* driverDevice);
    MMRESULT (*Start)(void* driverDevice);                           // wave in, MIDI in
    MMRESULT (*Stop)(void* driverDevice);                            // wave in, MIDI in
    MMRESULT (*ShortMessage)(void* driverDevice, uint32_t message);  // MIDI out; may be null
    // A message of the driver's own for an open device (waveInMessage,
    // waveOutMessage): its meaning and parameters are the driver's. May be
    // null, and a table whose size ends before it has none; the layer then
    // answers MMSYSERR_NOTSUPPORTED.
    MMRESULT (*DeviceMessage)(void* driverDevice, uint32_t message, uintptr_t param1, uintptr_t param2);
};

using AMmDriverEntry = const AMmDriverTable* (*)(const AMmHostTable* host);

}  // extern "C"

// Unloads every driver and loads them again at the next call (tests that
// change ZEVA_MM_DRIVERS). Returns false and does nothing while a device is open.
bool MmReloadDrivers();
