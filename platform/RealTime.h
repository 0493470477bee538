// Real-time scheduling for a thread, in one place for every thread of the
// suite that asks for it: the platform's time-critical threads, the
// multimedia layer's callback thread, the card daemon's clock and the card
// driver's completion thread.
//
// PreferRealTime asks for SCHED_FIFO, else SCHED_RR, `belowHighest` steps
// under the highest real-time priority (never under the lowest): below the
// kernel's own real-time threads. Without the right to that priority it
// takes what the system grants: a user allowed real-time scheduling only up
// to a limit (RLIMIT_RTPRIO, an audio group's `rtprio` in
// /etc/security/limits.d/) gets the priority of that limit; a user allowed
// none stays at normal scheduling. Either way everything works, with less
// headroom against other load. Returns true when the thread now runs
// real-time. LeaveRealTime puts the thread back to normal scheduling, which
// is always permitted.
//
// Any thread may call them, for itself or for another thread of the
// process; they never block.
#pragma once

#include <pthread.h>

bool PreferRealTime(pthread_t thread, int belowHighest);
void LeaveRealTime(pthread_t thread);
