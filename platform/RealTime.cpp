#include "platform/RealTime.h"

#include <algorithm>
#include <sched.h>
#include <sys/resource.h>

bool PreferRealTime(pthread_t thread, int belowHighest)
{
    for (int policy : { SCHED_FIFO, SCHED_RR }) {
        const int lowest = sched_get_priority_min(policy);
        sched_param param {};
        param.sched_priority = std::max(lowest, sched_get_priority_max(policy) - belowHighest);
        if (pthread_setschedparam(thread, policy, &param) == 0) return true;
        // Granted only up to a limit: take the limit.
        rlimit limit {};
        if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
            && static_cast<int>(limit.rlim_cur) >= lowest && static_cast<int>(limit.rlim_cur) < param.sched_priority) {
            param.sched_priority = static_cast<int>(limit.rlim_cur);
            if (pthread_setschedparam(thread, policy, &param) == 0) return true;
        }
    }
    return false;
}

void LeaveRealTime(pthread_t thread)
{
    sched_param param {};
    pthread_setschedparam(thread, SCHED_OTHER, &param);
}
