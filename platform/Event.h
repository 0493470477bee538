// Event objects, waits, and asynchronous procedure calls (APCs).
//
// Events: an auto-reset event lets exactly one waiter through per SetEvent and
// clears itself; a manual-reset event stays signalled until ResetEvent and
// releases every waiter. SetEvent/ResetEvent may be called from any thread,
// including the audio and file threads (they take only the event's own short
// internal lock and never allocate).
//
// APCs: QueueUserAPC(fn, thread, arg) queues fn(arg) to run on that thread. It
// runs only when the thread is in an alertable wait (WaitForSingleObjectEx or
// SleepEx with alertable = true); the wait then runs every queued call, one at
// a time, in the order queued, on that thread, and returns WAIT_IO_COMPLETION.
// A call queued before the wait starts runs as soon as the wait is entered.
// Calls still queued when the thread ends are dropped.
//
// Handles: CloseHandle releases an event, a thread handle, or any other
// AHandleObject (platform/HandleObject.h). An object must not be closed while
// another thread waits on it.
#pragma once

#include "platform/Types.h"

#include <cstdint>

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_IO_COMPLETION = 0xC0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// A new event; nullptr when the system is out of resources.
HANDLE CreateEvent(bool manualReset, bool initialState);
// FALSE when the handle is not an event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits until the object is signalled (an event, or a thread that has ended)
// or ms milliseconds have passed (0 = just test, INFINITE = no limit).
// Returns WAIT_OBJECT_0 (an auto-reset event is then cleared), WAIT_TIMEOUT,
// or WAIT_FAILED for a handle that is not waitable.
DWORD WaitForSingleObject(HANDLE object, DWORD ms);
// As WaitForSingleObject; with alertable = true it also returns
// WAIT_IO_COMPLETION after running the calling thread's queued APCs.
DWORD WaitForSingleObjectEx(HANDLE object, DWORD ms, bool alertable);
// Sleeps ms milliseconds; alertable as above. Returns 0 when the time passed,
// WAIT_IO_COMPLETION when APCs ran.
DWORD SleepEx(DWORD ms, bool alertable);

// Releases a handle. FALSE for nullptr or a handle that is not ours.
BOOL CloseHandle(HANDLE object);

using PAPCFUNC = void (*)(uintptr_t);
// Queues fn(arg) for the thread. Callable from any thread (it allocates one
// queue entry, so not from hard real-time code). Returns nonzero on success,
// 0 when fn is null, the handle is not a thread, or the thread has ended.
DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, uintptr_t arg);

// A new handle of the calling thread, usable with QueueUserAPC,
// SetThreadPriority and the waits (it is signalled when the thread ends).
// Works on any thread (main thread, std::thread, BeginThread). The caller
// closes it with CloseHandle; each call makes a new handle.
HANDLE GetCurrentThreadHandle();
