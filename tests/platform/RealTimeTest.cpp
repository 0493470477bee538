// Real-time scheduling as far as the system grants it: all of it, a limit
// (RLIMIT_RTPRIO), or none; and back to normal.
#include "platform/RealTime.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int PolicyOf(pthread_t thread, int* priority)
{
    int policy = -1;
    sched_param param {};
    pthread_getschedparam(thread, &policy, &param);
    *priority = param.sched_priority;
    return policy;
}

constexpr int kLimitNotSet = 10;

// In a child process limited to real-time priority `limit` (root gives up
// its rights first, as only the limit is to count): what PreferRealTime
// gets. Exit status 0 when it got what the limit allows, kLimitNotSet when
// the limit could not be set (raising it takes a right this process may not
// have), else a number that says what went wrong.
int GrantedInChild(rlim_t limit)
{
    const pid_t child = fork();
    if (child == 0) {
        const rlimit rt { limit, limit };
        if (setrlimit(RLIMIT_RTPRIO, &rt) != 0) _exit(kLimitNotSet);
        if (getuid() == 0
            && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0
                || setresuid(65534, 65534, 65534) != 0))
            _exit(11);
        const bool granted = PreferRealTime(pthread_self(), 10);
        int priority = 0;
        const int policy = PolicyOf(pthread_self(), &priority);
        if (limit == 0) _exit(!granted && policy == SCHED_OTHER ? 0 : 12);
        if (!granted) _exit(13);
        if (policy != SCHED_FIFO) _exit(14);
        _exit(priority == int(limit) ? 0 : 15);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(RealTime, AsMuchAsTheSystemGrantsAndBack)
{
    std::thread thread([] {
        const pthread_t self = pthread_self();
        if (PreferRealTime(self, 10)) {
            int priority = 0;
            const int policy = PolicyOf(self, &priority);
            EXPECT_TRUE(policy == SCHED_FIFO || policy == SCHED_RR) << policy;
            rlimit limit {};
            getrlimit(RLIMIT_RTPRIO, &limit);
            const int highest = sched_get_priority_max(policy) - 10;
            EXPECT_TRUE(priority == highest || (limit.rlim_cur != RLIM_INFINITY && priority == int(limit.rlim_cur)))
                << priority;
        }
        LeaveRealTime(self);
        int priority = -1;
        EXPECT_EQ(PolicyOf(self, &priority), SCHED_OTHER);
        EXPECT_EQ(priority, 0);
    });
    thread.join();
}

TEST(RealTime, ALimitedGrantGivesThePriorityOfTheLimitAndNoneLeavesTheThreadAsItWas)
{
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &own), 0);
    if (getuid() != 0 && (own.rlim_max == 0 || own.rlim_cur == 0))
        GTEST_SKIP() << "this user may not have real-time scheduling at all: only the refusal can be seen";
    EXPECT_EQ(GrantedInChild(0), 0) << "without a grant";
    const int limited = GrantedInChild(7);
    if (limited == kLimitNotSet) GTEST_SKIP() << "a real-time limit of 7 cannot be set here (no CAP_SYS_RESOURCE)";
    EXPECT_EQ(limited, 0) << "with a grant up to 7";
}

}  // namespace
