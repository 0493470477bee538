// libZevaKolVxd.so: the card's kernel-driver client below
// platform/KernelDriver.h. It knows the running card (through its own link),
// maps the card's 131,072-byte shared buffer and waits for the walk's half
// crossings; the platform side turns those into notifications.
#include "emulator/common/CardLink.h"
#include "emulator/common/CardShared.h"
#include "platform/kerneldriver/KernelDriverPlugin.h"

#include <cerrno>
#include <chrono>
#include <linux/futex.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace zevacard;

namespace {

ACardLink& Link()
{
    static ACardLink* link = new ACardLink();  // never destroyed (see CardLink.h)
    return *link;
}

std::mutex gBufferMutex;
uint64_t gBufferGeneration = 0;
void* gBuffer = nullptr;

int Present()
{
    return Link().Shared() ? 1 : 0;
}

void* Buffer()
{
    const uint64_t generation = Link().Generation();
    if (generation == 0) return nullptr;
    std::lock_guard lock(gBufferMutex);
    if (gBuffer && gBufferGeneration == generation) return gBuffer;
    std::vector<int> fds;
    if (Link().Request(kRequestKernelBuffer, nullptr, 0, nullptr, nullptr, &fds) != kStatusOk || fds.size() != 1) {
        for (int fd : fds) close(fd);
        return nullptr;
    }
    struct stat info { };
    void* mapping = MAP_FAILED;
    if (fstat(fds[0], &info) == 0 && info.st_uid == getuid() && (info.st_mode & 077) == 0
        && info.st_size == off_t(kKernelBufferBytes))
        mapping = mmap(nullptr, kKernelBufferBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], 0);
    close(fds[0]);
    if (mapping == MAP_FAILED) return nullptr;
    // The previous card's buffer stays mapped: a routine may still be reading it.
    gBuffer = mapping;
    gBufferGeneration = generation;
    return gBuffer;
}

int WaitCrossing(uint32_t seen, uint32_t timeoutMs, uint32_t* now)
{
    const ACardSharedHeader* shared = Link().Shared();
    if (!shared) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 50 ? timeoutMs : 50));
        if (now) *now = seen;
        return 0;
    }
    uint32_t current = shared->halfCrossings.load(std::memory_order_acquire);
    if (current == seen && shared->alive.load(std::memory_order_acquire)) {
        timespec timeout { time_t(timeoutMs / 1000), long(timeoutMs % 1000) * 1000000L };
        syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&shared->halfCrossings), FUTEX_WAIT, seen, &timeout,
            nullptr, 0);
        current = shared->halfCrossings.load(std::memory_order_acquire);
    }
    if (now) *now = current;
    return shared->alive.load(std::memory_order_acquire) ? 1 : 0;
}

const AKernelDriverTable kTable = { kKernelDriverPluginVersion, &Present, &Buffer, &WaitCrossing };

}  // namespace

extern "C" __attribute__((visibility("default"))) const AKernelDriverTable* ZevaKernelDriverEntry(uint32_t version)
{
    return version == kKernelDriverPluginVersion ? &kTable : nullptr;
}
