// Basic types of the platform layer. The system's code was written against a
// desktop kernel API; these are our own declarations with the same names and
// widths, so that code calling them reads the same here.
#pragma once

#include <cstdint>

// An opaque reference to a kernel object (event, thread, device file, ...).
// nullptr means "no handle". Handles are made by the Create/Begin calls and
// released with CloseHandle (platform/Event.h).
using HANDLE = void*;
using DWORD = uint32_t;
using BOOL = int;
using LONG = int32_t;

// Macros as on the platform (and as other libraries that define them too).
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Wait without a time limit.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
