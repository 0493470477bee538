// The interface between platform/KernelDriver's device files and the card's
// kernel-driver client plug-in (libZevaKolVxd.so).
//
// The platform side keeps the registrations and delivers notifications as
// APCs with the platform's own QueueUserAPC, so they reach the registered
// thread through the same event layer that thread waits in. The plug-in only
// knows the card: whether it runs, its shared buffer, and its walk's half
// crossings.
//
// The plug-in exports ZevaKernelDriverEntry with C linkage; the platform
// calls it once with the interface version it speaks and keeps the table for
// the life of the process (the plug-in is never unloaded). Every function may
// be called from any thread:
//   present()        nonzero while a card runs (opening the device needs one);
//   buffer()         the card's 131,072-byte shared buffer mapped into this
//                    process (stays mapped for the life of the process), or
//                    null when no card runs or it cannot be mapped;
//   waitCrossing(seen, timeoutMs, &now)
//                    waits until the card's count of half crossings differs
//                    from `seen` or the time is up, stores the count in `now`
//                    and returns nonzero while a card runs. A new card starts
//                    its own count; the caller just compares.
#pragma once

#include <cstdint>

extern "C" {

inline constexpr uint32_t kKernelDriverPluginVersion = 2;

struct AKernelDriverTable {
    uint32_t version;
    int (*present)();
    void* (*buffer)();
    int (*waitCrossing)(uint32_t seen, uint32_t timeoutMs, uint32_t* now);
};

using AKernelDriverEntry = const AKernelDriverTable* (*)(uint32_t version);

}  // extern "C"
