// The interface between platform/KernelDriver's device files and the card's
// kernel-driver client plug-in (libZevaKolVxd.so).
//
// The plug-in exports ZevaKernelDriverEntry with C linkage. The platform
// calls it once, with the interface version it speaks, and keeps the table
// for the life of the process (the plug-in is never unloaded). open() makes
// the state of one device handle (null: the device is not available now,
// e.g. no card runs); control() carries out one request with the arguments
// of DeviceIoControl and returns nonzero on success; close() ends a handle.
// All three may be called from any thread.
#pragma once

#include <cstdint>

extern "C" {

inline constexpr uint32_t kKernelDriverPluginVersion = 1;

struct AKernelDriverTable {
    uint32_t version;
    void* (*open)();
    int (*control)(void* handle, uint32_t code, void* inBuffer, uint32_t inBufferSize,
        void* outBuffer, uint32_t outBufferSize, uint32_t* bytesReturned);
    void (*close)(void* handle);
};

using AKernelDriverEntry = const AKernelDriverTable* (*)(uint32_t version);
const AKernelDriverTable* ZevaKernelDriverEntry(uint32_t version);

} // extern "C"
