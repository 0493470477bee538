// Device files and device I/O requests: the card's kernel-driver endpoint.
//
// CreateFileA opens a device file by its platform path. The one device this
// platform has is the card's kernel driver, kZevaKolDevicePath
// ("\\.\c:\windows\system\zevakol.vxd"); it is served by the card's
// kernel-driver client, a plug-in (libZevaKolVxd.so) loaded from the
// library folder the first time the device is opened (ZEVA_KERNEL_DRIVER may
// name another file for tests). Opening fails (INVALID_HANDLE_VALUE) when
// the path names anything else, when the plug-in cannot be loaded, or when no
// card is running. CloseHandle (platform/Event.h) closes the handle.
//
// DeviceIoControl requests of the card's device (no request uses a byte
// count or an overlapped structure; sizes are checked only where a buffer is
// written):
//   1 kZevaKolRegisterRoutine  inBuffer is the notification routine itself,
//                              a AKernelNotifyRoutine cast to void*;
//   2 kZevaKolRegisterArgument inBuffer is the argument the routine receives;
//   3 kZevaKolStopNotify       no buffers: the process's registrations end;
//   4 kZevaKolGetBuffer        outBuffer receives a void*: the address of the
//                              131,072-byte buffer shared with the card, mapped
//                              owner-only into this process; outBufferSize must
//                              be 0 or at least sizeof(void*).
// Requests 1 and 2 register the calling thread. Each time the card's walk
// crosses into the other half of the buffer, every registered thread gets
// one call of its routine with its argument, as an asynchronous procedure
// call that runs while that thread waits alertably (WaitForSingleObjectEx
// with alertable = true), one at a time. A thread that does not wait for a
// while finds at most two calls queued: the card's buffer position
// (ZEVAGetRecentBuffer) tells the routine where the card really is.
//
// The calls are queued with QueueUserAPC of the zeva_platform copy linked
// beside this code (zeva_kerneldriver), so link zeva_kerneldriver into the
// same module as the code that waits (a driver library with its own static
// zeva_platform must carry its own zeva_kerneldriver too).
//
// Failures: FALSE, with nothing changed (a bad handle, an unknown code, a
// null routine, a missing or too small output buffer, no card running).
// Threads: any thread may call; registration is per calling thread.
#pragma once

#include "platform/Types.h"

#include <cstdint>

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
// The value CreateFileA answers on failure (not nullptr, as on the platform).
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

inline constexpr char kZevaKolDevicePath[] = "\\\\.\\c:\\windows\\system\\zevakol.vxd";

inline constexpr DWORD kZevaKolRegisterRoutine = 1;
inline constexpr DWORD kZevaKolRegisterArgument = 2;
inline constexpr DWORD kZevaKolStopNotify = 3;
inline constexpr DWORD kZevaKolGetBuffer = 4;
inline constexpr DWORD kZevaKolBufferBytes = 131072;

using AKernelNotifyRoutine = void (*)(void* argument);

// Opens a device file. Only the card's device exists (see above); the
// access, share mode, disposition and flags are accepted as the system's code
// passes them (access 1, no sharing, disposition 0, FILE_FLAG_DELETE_ON_CLOSE).
HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* securityAttributes,
    DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// One request to an open device file. bytesReturned (may be null) receives
// the bytes written to outBuffer. overlapped must be null.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
    DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped);
