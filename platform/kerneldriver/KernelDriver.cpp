// Device files of the platform: the card's kernel driver.
//
// The card itself is reached through its plug-in (KernelDriverPlugin.h).
// This side keeps what belongs to the process: the registered threads with
// their routine and argument, and one notifier thread that waits for the
// card's half crossings and queues one APC per crossing to every registered
// thread (at most two waiting per thread).
#include "platform/KernelDriver.h"

#include "platform/Event.h"
#include "platform/HandleObject.h"
#include "platform/Thread.h"
#include "platform/kerneldriver/KernelDriverPlugin.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

constexpr char kPluginName[] = "libZevaKolVxd.so";
constexpr int kMaxRegistrations = 16;
constexpr int kMaxPendingCalls = 2;

// Paths on the platform are case-insensitive.
bool SamePath(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// The folder of the library or program this code is linked into: the
// plug-in lies beside the suite's other libraries.
std::string OwnFolder()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const AKernelDriverTable* Plugin()
{
    static std::once_flag once;
    static const AKernelDriverTable* table = nullptr;
    std::call_once(once, [] {
        std::string candidates[3];
        if (const char* chosen = std::getenv("ZEVA_KERNEL_DRIVER"); chosen && *chosen) candidates[0] = chosen;
        const std::string folder = OwnFolder();
        if (!folder.empty()) {
            candidates[1] = folder + "/" + kPluginName;
            candidates[2] = folder + "/../lib/" + kPluginName;  // a program in bin/
        }
        void* library = nullptr;
        for (const std::string& candidate : candidates)
            if (!candidate.empty() && (library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))) break;
        if (!library) library = dlopen(kPluginName, RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        auto entry = reinterpret_cast<AKernelDriverEntry>(dlsym(library, "ZevaKernelDriverEntry"));
        const AKernelDriverTable* candidate = entry ? entry(kKernelDriverPluginVersion) : nullptr;
        if (candidate && candidate->version == kKernelDriverPluginVersion && candidate->present && candidate->buffer
            && candidate->waitCrossing)
            table = candidate;
    });
    return table;
}

// One registered thread. Entries are never freed: a queued call points at
// its entry, and the entry may be used again by another registration.
struct ARegistration {
    pthread_t thread {};
    HANDLE threadHandle = nullptr;  // from GetCurrentThreadHandle
    std::atomic<AKernelNotifyRoutine> routine { nullptr };
    std::atomic<void*> argument { nullptr };
    std::atomic<int> pending { 0 };
    bool used = false;
};

// Process-wide, never destroyed: the notifier thread runs until the process
// ends and must not find its mutex or table gone during static destruction.
struct ANotifierState {
    std::mutex mutex;  // the table below; not held while a routine runs
    std::condition_variable registered;
    ARegistration registrations[kMaxRegistrations];
    std::once_flag started;
};
ANotifierState& State()
{
    static ANotifierState* state = new ANotifierState();
    return *state;
}

// Runs on the registered thread, inside its alertable wait.
void RunNotification(uintptr_t parameter)
{
    auto* entry = reinterpret_cast<ARegistration*>(parameter);
    entry->pending.fetch_sub(1, std::memory_order_acq_rel);
    AKernelNotifyRoutine routine = entry->routine.load(std::memory_order_acquire);
    if (routine) routine(entry->argument.load(std::memory_order_acquire));
}

bool AnyRegistered()
{
    for (const ARegistration& entry : State().registrations)
        if (entry.used && entry.routine.load(std::memory_order_relaxed)) return true;
    return false;
}

void NotifierLoop()
{
    // The notifications stand in for the card's interrupts: this thread must
    // wake as soon as a half is complete, also on a busy machine. Time-critical
    // where the system permits it; normal otherwise (the call never fails).
    if (HANDLE self = GetCurrentThreadHandle()) {
        SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
        CloseHandle(self);
    }
    const AKernelDriverTable* plugin = Plugin();
    uint32_t seen = 0;
    bool known = false;
    for (;;) {
        {
            std::unique_lock lock(State().mutex);
            State().registered.wait(lock, [] { return AnyRegistered(); });
        }
        uint32_t now = seen;
        // The first look at a card only learns its count, without waiting:
        // a crossing that happened during a wait would be taken for the base.
        const bool present = plugin->waitCrossing(seen, known ? 100 : 0, &now) != 0;
        if (!present) {
            known = false;
            continue;
        }
        if (!known) {
            // The first count of a card is where we start, not a crossing.
            known = true;
            seen = now;
            continue;
        }
        if (now == seen) continue;
        uint32_t crossings = now - seen;
        seen = now;
        if (crossings > uint32_t(kMaxPendingCalls)) crossings = kMaxPendingCalls;
        std::lock_guard lock(State().mutex);
        for (ARegistration& entry : State().registrations) {
            if (!entry.used || !entry.routine.load(std::memory_order_acquire) || !entry.threadHandle) continue;
            for (uint32_t i = 0; i < crossings; ++i) {
                if (entry.pending.load(std::memory_order_acquire) >= kMaxPendingCalls) break;
                entry.pending.fetch_add(1, std::memory_order_acq_rel);
                if (!QueueUserAPC(&RunNotification, entry.threadHandle, reinterpret_cast<uintptr_t>(&entry))) {
                    // The thread has ended: its registration ends with it.
                    entry.pending.fetch_sub(1, std::memory_order_acq_rel);
                    entry.routine.store(nullptr, std::memory_order_release);
                    break;
                }
            }
        }
    }
}

// The calling thread's entry, made when missing. Caller holds State().mutex.
ARegistration* EntryOfThisThread()
{
    const pthread_t self = pthread_self();
    ARegistration* free = nullptr;
    for (ARegistration& entry : State().registrations) {
        if (entry.used && pthread_equal(entry.thread, self)) return &entry;
        if (!entry.used && !free) free = &entry;
    }
    if (!free) return nullptr;
    free->used = true;
    free->thread = self;
    if (free->threadHandle) CloseHandle(free->threadHandle);
    free->threadHandle = GetCurrentThreadHandle();
    return free;
}

BOOL Register(bool routine, void* value)
{
    if (routine && !value) return FALSE;
    std::call_once(State().started, [] { std::thread(NotifierLoop).detach(); });
    std::lock_guard lock(State().mutex);
    ARegistration* entry = EntryOfThisThread();
    if (!entry || !entry->threadHandle) {
        if (entry) entry->used = false;
        return FALSE;
    }
    if (routine)
        entry->routine.store(reinterpret_cast<AKernelNotifyRoutine>(value), std::memory_order_release);
    else
        entry->argument.store(value, std::memory_order_release);
    State().registered.notify_all();
    return TRUE;
}

BOOL StopNotifying()
{
    // The process's registrations end, whichever thread asks (the driver is
    // torn down on the thread that destroys it, not on the one registered).
    std::lock_guard lock(State().mutex);
    for (ARegistration& entry : State().registrations) {
        entry.routine.store(nullptr, std::memory_order_release);
        entry.argument.store(nullptr, std::memory_order_release);
        entry.used = false;
    }
    return TRUE;
}

class AKernelDeviceFile final : public AHandleObject {
public:
    AKernelDeviceFile() : AHandleObject(Kind::Other) { }

    BOOL Close() override
    {
        delete this;
        return TRUE;
    }

    static AKernelDeviceFile* From(HANDLE handle)
    {
        AHandleObject* object = AHandleObject::FromHandle(handle);
        if (!object || object->GetKind() != Kind::Other) return nullptr;
        return dynamic_cast<AKernelDeviceFile*>(object);
    }

private:
    ~AKernelDeviceFile() override = default;
};

}  // namespace

HANDLE CreateFileA(const char* fileName, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE)
{
    if (!fileName || !SamePath(fileName, kZevaKolDevicePath)) return INVALID_HANDLE_VALUE;
    const AKernelDriverTable* plugin = Plugin();
    if (!plugin || !plugin->present()) return INVALID_HANDLE_VALUE;
    return (new AKernelDeviceFile())->ToHandle();
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD, void* outBuffer, DWORD outBufferSize,
    DWORD* bytesReturned, OVERLAPPED* overlapped)
{
    if (bytesReturned) *bytesReturned = 0;
    if (device == INVALID_HANDLE_VALUE || overlapped || !AKernelDeviceFile::From(device)) return FALSE;
    switch (ioControlCode) {
    case kZevaKolRegisterRoutine:
        return Register(true, inBuffer);
    case kZevaKolRegisterArgument:
        return Register(false, inBuffer);
    case kZevaKolStopNotify:
        return StopNotifying();
    case kZevaKolGetBuffer: {
        if (!outBuffer || (outBufferSize != 0 && outBufferSize < sizeof(void*))) return FALSE;
        void* buffer = Plugin()->buffer();
        if (!buffer) return FALSE;
        std::memcpy(outBuffer, &buffer, sizeof buffer);
        if (bytesReturned) *bytesReturned = sizeof buffer;
        return TRUE;
    }
    default:
        return FALSE;
    }
}
