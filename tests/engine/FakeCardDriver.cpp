// A device driver for the multimedia layer that presents a card's eight wave
// devices and, as the environment variable ZEVA_FAKE_MIDI says, its MIDI
// ports: "both" (default), "none", "out" (no input port), "in-fails" (the
// input port refuses to open), "out-fails". Wave blocks are never filled or
// played; MIDI sends complete at once. For the engine's open tests only.

#include "platform/MultimediaDriver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const AMmHostTable* gHost = nullptr;

std::string Midi()
{
    const char* v = std::getenv("ZEVA_FAKE_MIDI");
    return v ? v : "both";
}

struct ADevice {
    AMmDeviceKind kind;
    AMmHostDevice* host;
};

uint32_t DeviceCount(void*, AMmDeviceKind kind)
{
    if (kind == kMmWaveOut || kind == kMmWaveIn) return 4;
    const std::string midi = Midi();
    if (midi == "none") return 0;
    if (kind == kMmMidiIn && midi == "out") return 0;
    return 1;
}

MMRESULT GetCaps(void*, AMmDeviceKind kind, uint32_t index, AMmDeviceCaps* caps)
{
    std::memset(caps, 0, sizeof *caps);
    caps->manufacturerId = 2000;
    caps->productId = (kind == kMmWaveOut || kind == kMmMidiOut) ? 15 : 14;
    static const char* kPairs[4] = { "1+2", "3+4", "5+6", "7+8" };
    switch (kind) {
    case kMmWaveOut:
        std::snprintf(caps->name, sizeof caps->name, "ZEVAKOL Out (%s) (1)", kPairs[index]);
        break;
    case kMmWaveIn:
        std::snprintf(caps->name, sizeof caps->name, "ZEVAKOL In (%s) (1)", kPairs[index]);
        break;
    case kMmMidiOut:
        std::snprintf(caps->name, sizeof caps->name, "ZEVAKOL MIDI Out (1)");
        break;
    case kMmMidiIn:
        std::snprintf(caps->name, sizeof caps->name, "ZEVAKOL MIDI In (1)");
        break;
    }
    caps->channels = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT QueryFormat(void*, AMmDeviceKind, uint32_t, const WAVEFORMATEX*)
{
    return MMSYSERR_NOERROR;
}

MMRESULT Open(void*, AMmDeviceKind kind, uint32_t, const WAVEFORMATEX*, AMmHostDevice* host, void** driverDevice)
{
    const std::string midi = Midi();
    if ((kind == kMmMidiIn && midi == "in-fails") || (kind == kMmMidiOut && midi == "out-fails"))
        return MMSYSERR_ALLOCATED;
    *driverDevice = new ADevice { kind, host };
    return MMSYSERR_NOERROR;
}

void Close(void* device)
{
    delete static_cast<ADevice*>(device);
}

// Blocks are kept until Reset or Close, where the layer marks them done.
MMRESULT Submit(void*, uint8_t*, uint32_t, uint64_t)
{
    return MMSYSERR_NOERROR;
}

void Reset(void*) { }
MMRESULT Start(void*)
{
    return MMSYSERR_NOERROR;
}
MMRESULT Stop(void*)
{
    return MMSYSERR_NOERROR;
}

const AMmDriverTable kTable = {
    kMmInterfaceVersion,
    sizeof(AMmDriverTable),
    nullptr,
    DeviceCount,
    GetCaps,
    QueryFormat,
    Open,
    Close,
    Submit,
    Reset,
    Start,
    Stop,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const AMmDriverTable* ZevaMmDriverEntry(const AMmHostTable* host)
{
    gHost = host;
    return &kTable;
}
