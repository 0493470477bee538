// Millisecond clocks and sleeping.
//
// Both clocks count milliseconds on the system's monotonic clock, cut to 32
// unsigned bits: they wrap to 0 after about 49.7 days, so callers compare two
// readings by unsigned subtraction (now - then), never with '<'. They never go
// backwards (wall-clock changes do not move them). Any thread may call them;
// they do not allocate or lock and are safe on real-time threads.
#pragma once

#include "platform/Types.h"

// The multimedia clock.
DWORD timeGetTime();
// The kernel tick count; same time base as timeGetTime here.
DWORD GetTickCount();
// Blocks the calling thread for at least ms milliseconds (Sleep(0) only gives
// up the rest of the time slice; INFINITE sleeps forever). Not alertable:
// queued asynchronous procedure calls do not run (see SleepEx).
void Sleep(DWORD ms);
