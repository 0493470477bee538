// Threads and scheduling priorities.
//
// BeginThread is the C runtime's thread start: the thread runs proc(arg) at
// once. The thread ends when proc returns (its return value is the exit code)
// or when it calls EndThread. Either way its handle becomes signalled and
// its queued APCs are dropped.
//
// EndThread uses pthread_exit, which on this system unwinds the thread's stack
// running destructors (glibc's forced unwinding). That is safe as long as no
// frame between proc and EndThread is noexcept or swallows every exception
// (catch (...) without rethrow): those would abort the program. Code that
// cannot promise this simply returns from proc instead, which is equivalent.
//
// Priorities: THREAD_PRIORITY_TIME_CRITICAL asks for real-time scheduling
// (SCHED_FIFO, else SCHED_RR) where the system permits it; without the right
// the thread stays at normal scheduling and the call still succeeds. LOWEST
// to HIGHEST keep normal scheduling with the thread's nice value at 10, 5,
// 0, -5 or -10 (a raise needs the right to it, else the thread keeps its
// value). The value asked for is what GetThreadPriority reports. Process priority classes are
// recorded and applied as far as the system allows; they never fail.
#pragma once

#include "platform/Types.h"

using ThreadProc = unsigned (*)(void*);

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
// GetThreadPriority's answer for a handle that is not a thread.
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x40;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x80;
inline constexpr DWORD REALTIME_PRIORITY_CLASS = 0x100;

// GetExitCodeThread's answer while the thread runs.
inline constexpr DWORD STILL_ACTIVE = 259;

// Starts proc(arg) on a new thread. security is ignored; stackSize 0 means
// the default stack (otherwise at least the system minimum); initFlags must be
// 0 (threads always start running). threadId, when not null, receives the new
// thread's id (as GetCurrentThreadId reports it on that thread). Returns the
// thread's handle (close it with CloseHandle; closing does not stop the
// thread), or nullptr when the thread cannot be created. Any thread may call.
HANDLE BeginThread(
    void* security, unsigned stackSize, ThreadProc proc, void* arg, unsigned initFlags, unsigned* threadId);
// Ends the calling thread with exitCode (see above for the unwinding rule).
[[noreturn]] void EndThread(unsigned exitCode);

// TRUE also when real-time scheduling was not permitted; FALSE only for a
// handle that is not a thread or a priority outside the values above.
BOOL SetThreadPriority(HANDLE thread, int priority);
// THREAD_PRIORITY_ERROR_RETURN for a handle that is not a thread.
int GetThreadPriority(HANDLE thread);
// FALSE for a handle that is not a thread; STILL_ACTIVE while it runs.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// A pseudo-handle for the calling process; CloseHandle on it does nothing.
HANDLE GetCurrentProcess();
// Records the class; HIGH and REALTIME raise the calling thread's nice value
// where permitted. Always TRUE for GetCurrentProcess().
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
// The class last set (NORMAL_PRIORITY_CLASS at start).
DWORD GetPriorityClass(HANDLE process);

// The kernel's id of the calling thread.
DWORD GetCurrentThreadId();
