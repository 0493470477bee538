#include "platform/Time.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

namespace {

DWORD MonotonicMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Cut to 32 bits on purpose: callers expect the wrap-around.
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

}  // namespace

DWORD timeGetTime()
{
    return MonotonicMilliseconds();
}

DWORD GetTickCount()
{
    return MonotonicMilliseconds();
}

void Sleep(DWORD ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    if (ms == INFINITE) {
        for (;;) {
            timespec day { 86400, 0 };
            nanosleep(&day, nullptr);
        }
    }
    timespec left { static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L };
    while (nanosleep(&left, &left) != 0 && errno == EINTR) { }
}
