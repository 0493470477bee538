// Device files of the platform: the card's kernel driver, served by a plug-in.
#include "platform/KernelDriver.h"

#include "platform/HandleObject.h"
#include "platform/kerneldriver/KernelDriverPlugin.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

constexpr char kPluginName[] = "libZevaKolVxd.so";

// Paths on the platform are case-insensitive.
bool SamePath(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// The folder of the library or program this code is linked into: the
// plug-in lies beside the suite's other libraries.
std::string OwnFolder()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const AKernelDriverTable* LoadPlugin()
{
    static std::once_flag once;
    static const AKernelDriverTable* table = nullptr;
    std::call_once(once, [] {
        std::string candidates[3];
        if (const char* chosen = std::getenv("ZEVA_KERNEL_DRIVER"); chosen && *chosen)
            candidates[0] = chosen;
        const std::string folder = OwnFolder();
        if (!folder.empty()) {
            candidates[1] = folder + "/" + kPluginName;
            // A program in bin/ finds the libraries in ../lib.
            candidates[2] = folder + "/../lib/" + kPluginName;
        }
        void* library = nullptr;
        for (const std::string& candidate : candidates)
            if (!candidate.empty() && (library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)))
                break;
        if (!library)
            library = dlopen(kPluginName, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        auto entry = reinterpret_cast<AKernelDriverEntry>(dlsym(library, "ZevaKernelDriverEntry"));
        const AKernelDriverTable* candidate = entry ? entry(kKernelDriverPluginVersion) : nullptr;
        if (candidate && candidate->version == kKernelDriverPluginVersion && candidate->open
            && candidate->control && candidate->close)
            table = candidate;
    });
    return table;
}

class AKernelDeviceFile final : public AHandleObject {
public:
    AKernelDeviceFile(const AKernelDriverTable* table, void* state)
        : AHandleObject(Kind::Other), table_(table), state_(state) {}

    BOOL Close() override
    {
        table_->close(state_);
        delete this;
        return TRUE;
    }

    BOOL Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned)
    {
        uint32_t written = 0;
        const int ok = table_->control(state_, code, in, inSize, out, outSize, &written);
        if (returned)
            *returned = ok ? written : 0;
        return ok ? TRUE : FALSE;
    }

    static AKernelDeviceFile* From(HANDLE handle)
    {
        AHandleObject* object = AHandleObject::FromHandle(handle);
        if (!object || object->GetKind() != Kind::Other)
            return nullptr;
        return dynamic_cast<AKernelDeviceFile*>(object);
    }

private:
    ~AKernelDeviceFile() override = default;
    const AKernelDriverTable* table_;
    void* state_;
};

} // namespace

HANDLE CreateFileA(const char* fileName, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE)
{
    if (!fileName || !SamePath(fileName, kZevaKolDevicePath))
        return INVALID_HANDLE_VALUE;
    const AKernelDriverTable* table = LoadPlugin();
    if (!table)
        return INVALID_HANDLE_VALUE;
    void* state = table->open();
    if (!state)
        return INVALID_HANDLE_VALUE;
    return (new AKernelDeviceFile(table, state))->ToHandle();
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
    void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped)
{
    if (bytesReturned)
        *bytesReturned = 0;
    if (device == INVALID_HANDLE_VALUE || overlapped)
        return FALSE;
    AKernelDeviceFile* file = AKernelDeviceFile::From(device);
    if (!file)
        return FALSE;
    return file->Control(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned);
}
