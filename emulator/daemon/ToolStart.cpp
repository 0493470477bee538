// Starting the card set (the daemon in a process of its own, or in this one
// with --foreground) and stopping it.
#include "emulator/common/RuntimeDir.h"
#include "emulator/daemon/CardDaemon.h"
#include "emulator/daemon/ToolCommands.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zevacard::tool {

namespace {

// A daemon that failed to start still holds the runtime folder's lock until
// it has ended; the start that reports the failure returns only then, so a
// start right after it finds the folder free. TERM, then KILL, if it lingers.
void AwaitFailedDaemon(pid_t child)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool killed = false;
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            if (killed) return;
            kill(child, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

int CommandStart(const AArguments& args)
{
    std::string problem;
    ADaemonConfig config;
    uint64_t value = 0;
    if (const auto* v = args.Get("--cards")) {
        if (!ParseUnsigned(*v, 5, value) || value < 1) return Usage("start", "--cards takes 1-5.");
        config.card.cards = uint32_t(value);
    }
    if (const auto* v = args.Get("--machines")) {
        if (!ParseUnsigned(*v, 16, value) || value < 1) return Usage("start", "--machines takes 1-16.");
        config.card.machines = uint32_t(value);
    }
    if (const auto* v = args.Get("--role")) {
        if (*v == "master")
            config.card.role = ACardRole::Master;
        else if (*v == "slave")
            config.card.role = ACardRole::Slave;
        else
            return Usage("start", "--role takes master or slave.");
    }
    if (const auto* v = args.Get("--id")) {
        if (!ParseUnsigned(*v, 126, value) || value < 1) return Usage("start", "--id takes 1-126.");
        config.card.slaveId = uint16_t(value);
    }
    if (const auto* v = args.Get("--rate")) {
        if (*v != "44100" && *v != "48000") return Usage("start", "--rate takes 44100 or 48000.");
        config.card.rate = uint32_t(std::stoul(*v));
    }
    if (const auto* v = args.Get("--speed")) {
        char* end = nullptr;
        const double speed = std::strtod(v->c_str(), &end);
        if (*end || !std::isfinite(speed) || speed < 0.01 || speed > 64)
            return Usage("start", "--speed takes a factor from 0.01 to 64.");
        config.speed = speed;
    }
    if (const auto* v = args.Get("--data")) {
        config.card.dataFolder = *v;
    } else {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        if (xdg && *xdg)
            config.card.dataFolder = std::string(xdg) + "/zevacard";
        else if (home && *home)
            config.card.dataFolder = std::string(home) + "/.local/share/zevacard";
        else
            return Usage("start", "no --data folder given and no home folder known.");
    }
    for (auto range = args.options.equal_range("--fault"); range.first != range.second; ++range.first) {
        AFaultRequest fault;
        if (!ParseFault(range.first->second, fault, problem)) return Usage("start", problem);
        config.faults.push_back(fault);
    }
    config.threaded = args.Has("--threaded");
    const std::string runtimeDir = CardRuntimeDir();

    if (args.Has("--foreground")) {
        // Readiness on standard output, logs on standard error.
        std::fflush(stdout);
        return RunDaemon(config, runtimeDir, 1);
    }

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "zevacard start: cannot make a pipe: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "zevacard start: cannot start the daemon: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    if (child == 0) {
        close(ready[0]);
        setsid();
        // The daemon must not hold the caller's terminal or output pipes:
        // its log goes to card.log in the runtime folder.
        std::string error;
        int log = -1;
        if (PrepareRuntimeDir(runtimeDir, error))
            log = open(
                (runtimeDir + "/card.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(devnull, 0);
        dup2(log >= 0 ? log : devnull, 1);
        dup2(log >= 0 ? log : devnull, 2);
        _exit(RunDaemon(config, runtimeDir, ready[1]));
    }
    close(ready[1]);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (answer.find('\n') == std::string::npos) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        if (left <= 0) break;
        pollfd waiting { ready[0], POLLIN, 0 };
        if (poll(&waiting, 1, int(left)) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(ready[0], buffer, sizeof buffer);
        if (got <= 0) break;
        answer.append(buffer, size_t(got));
    }
    close(ready[0]);
    if (answer.rfind("ready", 0) == 0) {
        std::printf("Card set started: %u card%s, %u machine%s, %s, %u Hz, speed %g (pid %d, %s).\n", config.card.cards,
            config.card.cards == 1 ? "" : "s", config.card.machines, config.card.machines == 1 ? "" : "s",
            config.card.role == ACardRole::Master ? "master" : "slave", config.card.rate, config.speed, int(child),
            runtimeDir.c_str());
        return kExitOk;
    }
    if (answer.empty()) {
        kill(child, SIGTERM);
        AwaitFailedDaemon(child);
        std::fprintf(stderr, "zevacard start: the card did not report ready within 15 s (see %s/card.log).\n",
            runtimeDir.c_str());
        return kExitFailed;
    }
    AwaitFailedDaemon(child);
    if (answer.back() == '\n') answer.pop_back();
    std::fprintf(stderr, "zevacard start: %s\n", answer.rfind("error: ", 0) == 0 ? answer.c_str() + 7 : answer.c_str());
    return kExitFailed;
}

int CommandStop(const AArguments&)
{
    ACardLink link;
    std::string why;
    if (!link.Connect(&why)) return NoCard(why, false);
    AStatusReply status {};
    const bool known = FetchStatus(link, status, why);
    const int32_t result = link.Request(kRequestShutdown, nullptr, 0, nullptr, &why);
    if (result != kStatusOk) return Refused("stop", result, why);
    link.Disconnect();
    // The daemon writes its tapes and lets go of its lock file last: once we
    // can take the lock, the card has ended.
    const std::string lockPath = CardRuntimeDir() + "/card.lock";
    const int lock = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (known && (lock >= 0 ? flock(lock, LOCK_SH | LOCK_NB) != 0 : kill(pid_t(status.daemonPid), 0) == 0)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "zevacard stop: the card (pid %u) did not end within 20 s.\n", status.daemonPid);
            if (lock >= 0) close(lock);
            return kExitFailed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (lock >= 0) close(lock);
    std::printf("Card set stopped.\n");
    return kExitOk;
}

}  // namespace zevacard::tool
