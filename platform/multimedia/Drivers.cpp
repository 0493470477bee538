// The multimedia layer's drivers: found by name, loaded once at the first
// call that needs them, and asked for their devices.
#include "platform/multimedia/Drivers.h"

#include "platform/multimedia/Devices.h"

#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

namespace zeva::multimedia {

namespace {

struct ALoadedDriver {
    void* library = nullptr;
    const AMmDriverTable* table = nullptr;
};

struct ADrivers {
    std::mutex mutex;
    bool loaded = false;
    std::vector<ALoadedDriver> list;
};

ADrivers& Drivers()
{
    static ADrivers* drivers = new ADrivers;  // lives as long as the process
    return *drivers;
}

std::string OwnFolder()
{
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) return path.substr(0, slash);
    }
    return {};
}

void LoadDriver(const std::string& entry, std::vector<ALoadedDriver>& list)
{
    void* library = nullptr;
    if (entry.find('/') == std::string::npos) {
        const std::string folder = OwnFolder();
        if (!folder.empty()) library = ::dlopen((folder + "/" + entry).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!library) library = ::dlopen(entry.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    auto entryPoint = reinterpret_cast<AMmDriverEntry>(::dlsym(library, kMmDriverEntryName));
    const AMmDriverTable* table = entryPoint ? entryPoint(&HostTable()) : nullptr;
    // Tables of drivers made before the device messages end before them.
    if (!table || table->version != kMmInterfaceVersion || table->size < offsetof(AMmDriverTable, DeviceMessage)
        || !table->DeviceCount || !table->GetCaps || !table->Open || !table->Close || !table->Submit || !table->Reset) {
        ::dlclose(library);
        return;
    }
    list.push_back({ library, table });
}

const std::vector<ALoadedDriver>& LoadedDrivers()
{
    ADrivers& d = Drivers();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.loaded) {
        d.loaded = true;
        const char* env = std::getenv("ZEVA_MM_DRIVERS");
        std::string names = env && *env ? env : "libZevaKolMM.so";
        size_t at = 0;
        while (at <= names.size()) {
            const size_t colon = names.find(':', at);
            const std::string one = names.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
            if (!one.empty()) LoadDriver(one, d.list);
            if (colon == std::string::npos) break;
            at = colon + 1;
        }
    }
    return d.list;
}

}  // namespace

// Device id of a kind -> driver and its own index. Counts are asked each time:
// a card can come and go.
bool FindDevice(AMmDeviceKind kind, UINT_PTR id, const AMmDriverTable** table, uint32_t* index)
{
    UINT_PTR base = 0;
    for (const ALoadedDriver& d : LoadedDrivers()) {
        const uint32_t count = d.table->DeviceCount(d.table->context, kind);
        if (id < base + count) {
            *table = d.table;
            *index = static_cast<uint32_t>(id - base);
            return true;
        }
        base += count;
    }
    return false;
}

UINT CountDevices(AMmDeviceKind kind)
{
    UINT total = 0;
    for (const ALoadedDriver& d : LoadedDrivers()) total += d.table->DeviceCount(d.table->context, kind);
    return total;
}

}  // namespace zeva::multimedia

bool MmReloadDrivers()
{
    using namespace zeva::multimedia;
    if (AnyDeviceOpen()) return false;
    ADrivers& d = Drivers();
    std::lock_guard<std::mutex> lock(d.mutex);
    for (ALoadedDriver& one : d.list) ::dlclose(one.library);
    d.list.clear();
    d.loaded = false;
    return true;
}
