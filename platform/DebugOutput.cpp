#include "platform/DebugOutput.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

std::mutex& OutputLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const char*)>& Sink()
{
    static std::function<void(const char*)> sink;
    return sink;
}

// One write() per line, so lines from several threads or processes appending
// to the same file do not interleave.
void WriteAll(int fd, const std::string& line)
{
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// The ring of queued lines: many producers, one consumer (the draining
// thread), no lock. A line's `stored` word says whose turn it is for line
// position p (counted from 0 since the start, the line at p % kDebugQueueLines):
// stored + index == p while it is free for a producer at p, == p + 1 once that
// producer filled it. It is stored minus the line's index so that memory of
// static storage (all zeros) is the empty ring: no constructor runs, and
// nothing is set up on the first call, which may come from real-time code.
static_assert((kDebugQueueLines & (kDebugQueueLines - 1)) == 0, "a power of two");
constexpr uint64_t kLineMask = kDebugQueueLines - 1;

struct AQueuedLine {
    std::atomic<uint64_t> stored { 0 };
    char text[kDebugQueueLineBytes] = {};
};

struct ADebugQueue {
    AQueuedLine lines[kDebugQueueLines];
    std::atomic<uint64_t> head { 0 };       // producers: next position to claim
    uint64_t tail = 0;                      // the draining thread: next position to take
    std::atomic<uint32_t> published { 0 };  // futex word: bumped for each line queued
    std::atomic<uint32_t> sleeping { 0 };   // the draining thread waits on `published`
    std::atomic<uint64_t> queued { 0 };     // lines queued
    std::atomic<uint64_t> handedOn { 0 };   // lines handed to OutputDebugStringA
    std::atomic<uint64_t> dropped { 0 };    // lines dropped
    std::once_flag started;
};
// Constant-initialised (constinit: no constructor runs), with nothing to
// destroy: the draining thread runs until the process ends.
constinit ADebugQueue gQueue;

// Whether the line at position `at` was filled by its producer.
bool Filled(uint64_t at)
{
    return gQueue.lines[at & kLineMask].stored.load(std::memory_order_acquire) + (at & kLineMask) == at + 1;
}

void Drain()
{
    for (;;) {
        while (Filled(gQueue.tail)) {
            AQueuedLine& line = gQueue.lines[gQueue.tail & kLineMask];
            // The copy frees the line before a slow sink sees it.
            char text[kDebugQueueLineBytes];
            std::memcpy(text, line.text, sizeof text);
            line.stored.store(gQueue.tail + kDebugQueueLines - (gQueue.tail & kLineMask), std::memory_order_release);
            ++gQueue.tail;
            OutputDebugStringA(text);
            gQueue.handedOn.fetch_add(1, std::memory_order_release);
        }
        const uint32_t seen = gQueue.published.load(std::memory_order_acquire);
        gQueue.sleeping.store(1, std::memory_order_seq_cst);
        // A line queued before `sleeping` was seen by its producer wakes
        // nobody: look once more before waiting (the wait also ends on its own).
        if (!Filled(gQueue.tail)) {
            const timespec limit { 1, 0 };
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&gQueue.published), FUTEX_WAIT_PRIVATE, seen, &limit,
                nullptr, 0);
        }
        gQueue.sleeping.store(0, std::memory_order_relaxed);
    }
}

}  // namespace

void StartDebugOutputQueue()
{
    std::call_once(gQueue.started, [] { std::thread(&Drain).detach(); });
}

bool OutputDebugStringQueued(const char* text)
{
    if (text == nullptr) text = "";
    const size_t length = strnlen(text, kDebugQueueLineBytes);
    if (length == kDebugQueueLineBytes) {
        gQueue.dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    uint64_t at = gQueue.head.load(std::memory_order_relaxed);
    for (;;) {
        const int64_t turn
            = int64_t(gQueue.lines[at & kLineMask].stored.load(std::memory_order_acquire) + (at & kLineMask) - at);
        if (turn == 0) {
            if (gQueue.head.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) break;
        } else if (turn < 0) {
            gQueue.dropped.fetch_add(1, std::memory_order_relaxed);  // full: the draining thread is behind
            return false;
        } else {
            at = gQueue.head.load(std::memory_order_relaxed);
        }
    }
    AQueuedLine& line = gQueue.lines[at & kLineMask];
    std::memcpy(line.text, text, length + 1);
    gQueue.queued.fetch_add(1, std::memory_order_relaxed);
    line.stored.store(at + 1 - (at & kLineMask), std::memory_order_release);
    gQueue.published.fetch_add(1, std::memory_order_seq_cst);
    if (gQueue.sleeping.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&gQueue.published), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    return true;
}

uint64_t DebugOutputQueueDropped()
{
    return gQueue.dropped.load(std::memory_order_relaxed);
}

bool FlushDebugOutputQueue(int timeoutMs)
{
    const uint64_t target = gQueue.queued.load(std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (gQueue.handedOn.load(std::memory_order_acquire) < target) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void OutputDebugStringA(const char* text)
{
    if (text == nullptr) text = "";
    std::lock_guard<std::mutex> guard(OutputLock());
    if (Sink()) {
        Sink()(text);
        return;
    }
    const char* target = std::getenv("ZEVA_DEBUG_OUTPUT");
    if (target == nullptr || *target == '\0') return;
    std::string line(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    if (std::strcmp(target, "1") == 0 || std::strcmp(target, "stderr") == 0) {
        WriteAll(STDERR_FILENO, line);
        return;
    }
    int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    WriteAll(fd, line);
    close(fd);
}

void SetDebugOutputSink(std::function<void(const char*)> sink)
{
    std::lock_guard<std::mutex> guard(OutputLock());
    Sink() = std::move(sink);
}
