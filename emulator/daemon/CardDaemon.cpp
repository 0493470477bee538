#include "emulator/daemon/CardDaemon.h"

#include "emulator/common/CardSocket.h"
#include "emulator/common/RuntimeDir.h"
#include "platform/RealTime.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace zevacard {

namespace {

constexpr int64_t kStepNanoseconds = 5'000'000;  // clock grid period: 5 ms
// The grid period of a card at speed below 2 with the kernel-driver walk off:
// the stream clients keep more than half a second of card time queued, and
// half the wake-ups halve what the clock costs at rest and at real time.
constexpr int64_t kSlowStepNanoseconds = 10'000'000;
constexpr long kYieldNanoseconds = 1'000'000;          // pause after a step that ran late
constexpr int64_t kOversleepNanoseconds = 50'000'000;  // later than this: restart the grid
// Added to a half crossing's due time so that the samples owed at the wake
// surely include the crossing's sample despite rounding (0.05 samples at 48 kHz).
constexpr int64_t kDueMarginNanoseconds = 1'000;
// While the kernel-driver walk runs, a step walks at most this many clock
// samples (a quarter of a half, 10.7 ms at 48 kHz) or one grid period of
// card time, whichever is more: the card's buffer moves as a real card's DMA
// does, never in a burst across a half its driver may be copying.
constexpr uint64_t kWalkStepSamples = kCardKernelHalfBytes / kCardKernelFrameBytes / 4;
constexpr int kMaxClients = 64;
// Refused connections are logged at most once in this time, the rest counted:
// a program that retries in a loop must not fill the log.
constexpr int64_t kRefusalLogNanoseconds = 10'000'000'000;
// A program refused for want of room is told so in answer to its hello. Its
// connection waits that long for the hello; at most so many wait at once,
// others are closed without an answer.
constexpr int64_t kRefusedHelloNanoseconds = 1'000'000'000;
constexpr size_t kMaxRefusedWaiting = 16;

void WakeAll(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::fprintf(stderr, "%s.%03ld zevacard: ", stamp, now.tv_nsec / 1000000);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Report(int readyFd, const std::string& text)
{
    if (readyFd < 0) return;
    const std::string line = text + "\n";
    (void)!write(readyFd, line.data(), line.size());
}

int64_t MonotonicNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

timespec ToTimespec(int64_t nanoseconds)
{
    return timespec { time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000) };
}

// The daemon's one mutex. It inherits priority: while the request thread
// holds it, the thread runs at the real-time clock thread's priority if the
// clock waits, so a busy machine cannot park the clock behind a preempted
// request. Lockable, for std::lock_guard.
class AInheritingMutex {
public:
    AInheritingMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~AInheritingMutex() { pthread_mutex_destroy(&mutex_); }
    AInheritingMutex(const AInheritingMutex&) = delete;
    AInheritingMutex& operator=(const AInheritingMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

// Closes a descriptor when it goes (the lock file must be the last thing a
// daemon lets go of: `zevacard stop` waits for the lock).
struct AFd {
    int fd = -1;
    ~AFd()
    {
        if (fd >= 0) close(fd);
    }
};

struct AClient {
    int fd;
    int id;
    uint32_t pid;
};

class ADaemon {
public:
    ADaemon(const ADaemonConfig& config, std::string runtimeDir) : runtimeDir_(std::move(runtimeDir)), service_(config)
    {
    }

    int Run(int readyFd);

private:
    bool Prepare(std::string& error);
    void ClockLoop();
    void FollowWordClock();
    void Serve();
    void Accept();
    bool Receive(AClient& client);
    void Refuse(int fd, const std::string& who, const std::string& why, bool answer);
    void AnswerRefused(size_t index, bool readable);
    void LogRefusalsHeldBack(bool now);
    void Cleanup();

    std::string runtimeDir_;
    AFd lock_;  // destroyed last: after the card has written its tapes
    ACardService service_;
    AInheritingMutex mutex_;
    std::atomic<bool> stopping_ { false };
    bool behind_ = false;  // clock thread only
    int listenFd_ = -1;
    int signalFd_ = -1;
    std::vector<AClient> clients_;
    int nextClient_ = 1;
    std::string socketPath_;
    std::string pidPath_;
    // Serving thread only: refused connections waiting for their hello, and
    // the rate limit of the refusal lines.
    struct ARefused {
        int fd;
        int64_t since;
    };
    std::vector<ARefused> refused_;
    int64_t refusalLoggedAt_ = 0;
    bool refusalLogged_ = false;
    uint32_t refusalsHeldBack_ = 0;
    std::string lastRefusal_;
};

bool ADaemon::Prepare(std::string& error)
{
    if (!PrepareRuntimeDir(runtimeDir_, error)) return false;
    const std::string lockPath = runtimeDir_ + "/card.lock";
    lock_.fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_.fd < 0) {
        error = "Cannot open " + lockPath + ": " + std::strerror(errno) + ".";
        return false;
    }
    if (flock(lock_.fd, LOCK_EX | LOCK_NB) != 0) {
        error = "A card is already running in " + runtimeDir_ + " (zevacard stop ends it).";
        return false;
    }
    if (!service_.Open(&error)) return false;

    socketPath_ = CardSocketPath(runtimeDir_);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof address.sun_path) {
        error = "The runtime folder path is too long for a socket: " + runtimeDir_ + ".";
        return false;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    unlink(socketPath_.c_str());  // left by a card that died; we hold the lock
    listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const mode_t previous = umask(0177);
    const int bound = listenFd_ < 0 ? -1 : bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(previous);
    if (bound != 0 || listen(listenFd_, 16) != 0) {
        error = "Cannot listen on " + socketPath_ + ": " + std::strerror(errno) + ".";
        return false;
    }
    chmod(socketPath_.c_str(), 0600);

    pidPath_ = runtimeDir_ + "/card.pid";
    const std::string pidText = std::to_string(getpid()) + "\n";
    const int pidFd = open(pidPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (pidFd >= 0) {
        (void)!write(pidFd, pidText.data(), pidText.size());
        close(pidFd);
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signalFd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void ADaemon::ClockLoop()
{
    // Card time follows the monotonic clock: the samples owed since `base`
    // at rate x speed, advanced in steps on a fixed grid of absolute times
    // (so steps never drift): every 10 ms on a card at speed below 2 while
    // the kernel-driver walk is off, every 5 ms otherwise. A step never makes up more than a tenth of a
    // second of card time: after a stall the card runs late rather than
    // racing. Programs keep a fixed amount of card time queued with each
    // device (Zeva Connect 5 blocks, 30,000 samples), which on a fast card is
    // little real time: a step that made up a stall of the clock thread
    // itself (a slow tape page) at once would run every device past its
    // blocks. So on a fast card a step takes at most two grid periods;
    // beyond that the card runs late, and the log counts how often.
    //
    // The same holds for the kernel-driver walk at any speed: its client is
    // handed one half while the card works in the other, and copies it
    // then. A step that made up a tenth of a second (4,410 samples at
    // 44.1 kHz, more than two halves of 2,048 frames) would walk over the
    // half the client is copying, which a real card's DMA never does. So
    // while the walk runs a step takes at most kWalkStepSamples (or one grid
    // period, on a card fast enough that one period is more) and the card
    // runs late after a stall instead.
    //
    // The kernel-driver walk notifies its client when it enters the other
    // half, and the client takes that moment as the block's time: on the grid
    // alone a notification would come up to a whole step late, and at
    // 44.1 kHz (46.4 ms per half) that jitter pushes intervals past the
    // driver's 50 ms limit. So when the sample that completes the next half
    // falls between two grid points, the loop also wakes at that sample's
    // due time and delivers the crossing then. At most one such wake per grid
    // period, so at high speeds (several crossings per step) the step rate
    // stays bounded.
    //
    // Real-time scheduling where the system permits it (root, CAP_SYS_NICE
    // or an RLIMIT_RTPRIO grant), else the thread stays as it is: the card
    // keeps time either way, only with more jitter on a loaded machine.
    // Below the kernel's own real-time threads, as the platform's
    // time-critical priority is.
    PreferRealTime(pthread_self(), 10);
    int64_t base = MonotonicNanoseconds();
    uint64_t advanced = 0;
    uint32_t rate = 0;
    double perSecond = 0;
    uint32_t toCrossing = 0;         // samples past `advanced` to the next half crossing; 0 walk off
    bool crossingWakeTaken = false;  // in the current grid period
    int64_t period = kStepNanoseconds;
    int64_t next = base + period;
    uint64_t lateSteps = 0;  // steps that did not make up the whole stall
    double lateSamples = 0;  // card samples not made up, since the last log line
    int64_t lateLoggedAt = base;
    constexpr uint32_t kNoRoomNone = 0xFFFFFFFFu;
    uint32_t noRoomAt = kNoRoomNone;  // a recording found no room on the disk there
    while (!stopping_.load(std::memory_order_acquire)) {
        if (service_.Shared()->wordClock.held.load(std::memory_order_acquire)) {
            FollowWordClock();
            // The card's own clock takes over from where the pulses left it.
            base = MonotonicNanoseconds();
            advanced = 0;
            next = base + period;
            crossingWakeTaken = false;
            continue;
        }
        int64_t wake = next;
        if (toCrossing > 0 && perSecond > 0 && !crossingWakeTaken) {
            const int64_t due
                = base + kDueMarginNanoseconds + int64_t(std::ceil(double(advanced + toCrossing) * 1e9 / perSecond));
            if (due < next) {
                wake = due;
                crossingWakeTaken = true;
            }
        }
        const timespec until = ToTimespec(wake);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) { }
        int64_t now = MonotonicNanoseconds();
        if (now - next > kOversleepNanoseconds) {
            // Overslept (stopped in a debugger, overloaded machine): the
            // grid starts again from here.
            next = now + period;
            crossingWakeTaken = false;
        } else if (now >= next) {
            next += period;
            crossingWakeTaken = false;
        }
        if (behind_) {
            // The last step took longer than its period (a slow build, an
            // overloaded machine): leave the mutex free for a moment, or the
            // requests of the clients would never get their turn.
            const timespec pause { 0, kYieldNanoseconds };
            nanosleep(&pause, nullptr);
            now = MonotonicNanoseconds();
        }
        ACardService::AStepResult step;
        ACardSharedHeader* shared;
        {
            std::lock_guard lock(mutex_);
            // A client took the clock while this loop slept: its pulses drive the card now.
            if (service_.WordClockHeld()) continue;
            shared = service_.Shared();
            const uint32_t current = service_.Rate();
            if (current != rate) {
                rate = current;
                base = now;
                advanced = 0;
            }
            perSecond = double(rate) * service_.Speed();
            const uint64_t owed = uint64_t(double(now - base) * 1e-9 * perSecond);
            const ACardStatus before = service_.Core().Status();
            const double perPeriod = 1e-9 * double(period) * perSecond;  // card samples per grid period
            const uint64_t limit = before.interrupts ? std::max<uint64_t>(kWalkStepSamples, uint64_t(perPeriod) + 1)
                                                     : uint64_t(std::max(double(rate) / 10, 2 * perPeriod)) + 1;
            uint64_t samples = owed > advanced ? owed - advanced : 0;
            if (samples > limit) {
                advanced += samples - limit;
                ++lateSteps;
                lateSamples += double(samples - limit);
                samples = limit;
            }
            if (samples > 0) step = service_.Step(uint32_t(samples));
            advanced += samples;
            // Where the walk stands now, for the next wake: it enters the
            // other half after the frame that ends a 65,536-byte half.
            const ACardStatus status = service_.Core().Status();
            if (status.diskFullCount != before.diskFullCount) noRoomAt = status.diskFullPosition;
            toCrossing = status.interrupts
                ? (kCardKernelHalfBytes - status.kernelOffset % kCardKernelHalfBytes) / kCardKernelFrameBytes
                : 0;
            period = !status.interrupts && service_.Speed() < 2 ? kSlowStepNanoseconds : kStepNanoseconds;
        }
        // The crossing first: its waiter is the timing-critical one. The
        // stream clients only when there is something for them: a step that
        // completed nothing leaves them asleep.
        if (step.crossed) WakeAll(shared->halfCrossings);
        if (step.events) WakeAll(shared->streamEvents);
        if (noRoomAt != kNoRoomNone) {
            Log("the tapes' disk is full: recording stopped at sample %u and the chain stopped; "
                "the tape before it is kept",
                noRoomAt);
            noRoomAt = kNoRoomNone;
        }
        if (lateSteps > 0 && now - lateLoggedAt >= kRefusalLogNanoseconds && perSecond > 0) {
            Log("the clock fell behind %llu time(s) in the last %.0f s: the card ran %.1f ms of card time late "
                "rather than make it up at once",
                static_cast<unsigned long long>(lateSteps), 1e-9 * double(now - lateLoggedAt),
                1e3 * lateSamples / double(rate));
            lateSteps = 0;
            lateSamples = 0;
            lateLoggedAt = now;
        }
        behind_ = MonotonicNanoseconds() - wake > period;
    }
}

void ADaemon::FollowWordClock()
{
    // While a client holds the word clock the card runs on its pulses only:
    // the loop sleeps on the pulse count (futex, at most one grid period, so
    // that it notices the clock given back and the daemon stopping) and steps
    // each pulse as it comes. A pulse is a JACK period or so (5.3 ms at
    // 48 kHz and 256 frames); its client reads the pulse's frames a period or
    // two later, so the wake-up is the timing-critical part, as a crossing
    // is on the card's own clock. The step count moves while the card waits:
    // the card is there though its clock stands.
    ACardSharedHeader* shared = service_.Shared();
    AWordClock& word = shared->wordClock;
    while (!stopping_.load(std::memory_order_acquire) && word.held.load(std::memory_order_acquire)) {
        const uint32_t handed = word.handed.load(std::memory_order_acquire);
        if (handed == word.done.load(std::memory_order_relaxed)) {
            const timespec wait = ToTimespec(kStepNanoseconds);
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word.handed), FUTEX_WAIT, handed, &wait, nullptr, 0);
            if (word.handed.load(std::memory_order_acquire) == handed)
                shared->tick.fetch_add(1, std::memory_order_release);
            continue;
        }
        ACardService::AStepResult step;
        {
            std::lock_guard lock(mutex_);
            if (!service_.WordClockHeld()) break;
            step = service_.StepWordClock();
        }
        if (step.crossed) WakeAll(shared->halfCrossings);
        if (step.events) WakeAll(shared->streamEvents);
    }
}

void ADaemon::Accept()
{
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred peer {};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
            // Another user learns nothing about this card.
            Refuse(fd, "a client of user " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")",
                "the card serves only its own user", false);
            continue;
        }
        if (clients_.size() >= size_t(kMaxClients)) {
            Refuse(fd, "a client (pid " + std::to_string(peer.pid) + ")",
                std::to_string(kMaxClients) + " clients are connected already", true);
            continue;
        }
        // A client that stops reading its replies must not stall the card
        // for everyone: a reply that cannot be sent in 2 s drops the client.
        const timeval patience { 2, 0 };
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        clients_.push_back(AClient { fd, nextClient_++, uint32_t(peer.pid) });
        std::lock_guard lock(mutex_);
        service_.SetClientCount(uint32_t(clients_.size()));
    }
}

// A connection the card will not serve. A program of its own user is told
// why in answer to the hello it sends first (AnswerRefused); closing before
// that hello is read would reset the connection and lose the answer.
void ADaemon::Refuse(int fd, const std::string& who, const std::string& why, bool answer)
{
    // The log line comes before the close, so whoever sees the connection
    // end can already read why in the card's log.
    lastRefusal_ = why;
    const int64_t now = MonotonicNanoseconds();
    if (!refusalLogged_ || now - refusalLoggedAt_ >= kRefusalLogNanoseconds) {
        LogRefusalsHeldBack(true);
        Log("refused %s: %s", who.c_str(), why.c_str());
        refusalLogged_ = true;
        refusalLoggedAt_ = now;
    } else {
        ++refusalsHeldBack_;
    }
    if (answer && refused_.size() < kMaxRefusedWaiting)
        refused_.push_back(ARefused { fd, now });
    else
        close(fd);
}

// Answers a refused connection's hello (readable) or gives up on it, and
// closes it.
void ADaemon::AnswerRefused(size_t index, bool readable)
{
    const int fd = refused_[index].fd;
    if (readable) {
        std::vector<uint8_t> message;
        std::vector<int> fds;
        ReceiveCardMessage(fd, message, 0, &fds);
        for (int passed : fds) close(passed);
        const std::string answer = "The card is busy: " + std::to_string(kMaxClients)
            + " programs are connected to it already; end one of them and try again.";
        SendCardMessage(fd, kRequestHello, kStatusBusy, answer.data(), answer.size());
    }
    close(fd);
    refused_.erase(refused_.begin() + long(index));
}

// The refusals not logged one by one, as one line: once their time is over
// (now false), or before the next line of their kind (now true).
void ADaemon::LogRefusalsHeldBack(bool now)
{
    if (refusalsHeldBack_ == 0) return;
    const int64_t at = MonotonicNanoseconds();
    if (!now && at - refusalLoggedAt_ < kRefusalLogNanoseconds) return;
    Log("refused %u more client%s in the last %.0f s (the last one: %s)", refusalsHeldBack_,
        refusalsHeldBack_ == 1 ? "" : "s", double(at - refusalLoggedAt_) * 1e-9, lastRefusal_.c_str());
    refusalsHeldBack_ = 0;
    refusalLoggedAt_ = at;
}

bool ADaemon::Receive(AClient& client)
{
    std::vector<uint8_t> message;
    std::vector<int> fds;
    const bool received = ReceiveCardMessage(client.fd, message, 0, &fds);
    for (int fd : fds) close(fd);  // clients never pass descriptors
    if (!received) return false;
    uint16_t code = 0;
    if (message.size() >= sizeof(AMessageHeader)) {
        AMessageHeader header;
        std::memcpy(&header, message.data(), sizeof header);
        code = header.code;
    }
    AReply reply;
    {
        std::lock_guard lock(mutex_);
        reply = service_.Handle(client.id, client.pid, message.data(), message.size());
    }
    if (reply.status == kStatusBadRequest || reply.status == kStatusFailed)
        Log("pid %u: refused a %s request: %.*s", client.pid, RequestName(code), int(reply.payload.size()),
            reinterpret_cast<const char*>(reply.payload.data()));
    if (!SendCardMessage(client.fd, code, reply.status, reply.payload.data(), reply.payload.size(), reply.fds.data(),
            int(reply.fds.size())))
        return false;
    if (reply.shutdown) {
        Log("pid %u asked the card to stop", client.pid);
        stopping_.store(true, std::memory_order_release);
    }
    return true;
}

void ADaemon::Serve()
{
    std::vector<pollfd> waiting;
    while (!stopping_.load(std::memory_order_acquire)) {
        waiting.clear();
        waiting.push_back(pollfd { listenFd_, POLLIN, 0 });
        waiting.push_back(pollfd { signalFd_, POLLIN, 0 });
        for (const AClient& client : clients_) waiting.push_back(pollfd { client.fd, POLLIN, 0 });
        const size_t refusedFirst = waiting.size();
        for (const ARefused& refused : refused_) waiting.push_back(pollfd { refused.fd, POLLIN, 0 });
        const int ready = poll(waiting.data(), waiting.size(), refused_.empty() ? 500 : 100);
        LogRefusalsHeldBack(false);
        // Refused connections: answered once their hello is there, dropped
        // when it does not come (from the last, so the indices hold).
        const int64_t now = MonotonicNanoseconds();
        for (size_t i = refused_.size(); i-- > 0;) {
            const bool readable = ready > 0 && waiting[refusedFirst + i].revents != 0;
            if (readable || now - refused_[i].since > kRefusedHelloNanoseconds) AnswerRefused(i, readable);
        }
        if (ready < 0 && errno != EINTR) {
            Log("poll failed: %s", std::strerror(errno));
            break;
        }
        if (ready <= 0) continue;
        if (waiting[1].revents) {
            signalfd_siginfo info {};
            (void)!read(signalFd_, &info, sizeof info);
            Log("signal %u: stopping", info.ssi_signo);
            stopping_.store(true, std::memory_order_release);
            break;
        }
        // Clients first (their entries match `waiting` from index 2).
        std::vector<int> gone;
        for (size_t i = 0; i < clients_.size(); ++i) {
            if (!waiting[i + 2].revents) continue;
            if (!Receive(clients_[i])) gone.push_back(clients_[i].id);
            if (stopping_.load(std::memory_order_acquire)) break;
        }
        for (int id : gone) {
            uint32_t pid = 0;
            for (size_t i = 0; i < clients_.size(); ++i) {
                if (clients_[i].id != id) continue;
                pid = clients_[i].pid;
                close(clients_[i].fd);
                clients_.erase(clients_.begin() + long(i));
                break;
            }
            std::string disarmed;
            {
                std::lock_guard lock(mutex_);
                disarmed = service_.ClientGone(id);
                service_.SetClientCount(uint32_t(clients_.size()));
            }
            if (!disarmed.empty()) Log("pid %u went away: %s", pid, disarmed.c_str());
        }
        if (waiting[0].revents) Accept();
    }
}

void ADaemon::Cleanup()
{
    {
        std::lock_guard lock(mutex_);
        if (service_.Shared()) service_.Shutdown();
    }
    if (service_.Shared()) {
        WakeAll(service_.Shared()->streamEvents);
        WakeAll(service_.Shared()->halfCrossings);
    }
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    if (!pidPath_.empty()) unlink(pidPath_.c_str());
    for (const AClient& client : clients_) close(client.fd);
    clients_.clear();
    for (const ARefused& refused : refused_) close(refused.fd);
    refused_.clear();
    if (listenFd_ >= 0) close(listenFd_);
    if (signalFd_ >= 0) close(signalFd_);
}

int ADaemon::Run(int readyFd)
{
    std::string error;
    if (!Prepare(error)) {
        Report(readyFd, "error: " + error);
        Log("%s", error.c_str());
        return 1;
    }
    Log("card set ready in %s (pid %d)", runtimeDir_.c_str(), int(getpid()));
    Report(readyFd, "ready");
    if (readyFd >= 0) close(readyFd);
    std::thread clock([this] { ClockLoop(); });
    Serve();
    stopping_.store(true, std::memory_order_release);
    clock.join();
    Cleanup();
    Log("card set stopped");
    return 0;
}

}  // namespace

int RunDaemon(const ADaemonConfig& config, const std::string& runtimeDir, int readyFd)
{
    ADaemon daemon(config, runtimeDir);
    return daemon.Run(readyFd);
}

}  // namespace zevacard
