#include "asio/AsioServer.h"

#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "asio/AsioDriver.h"
#include "platform/Registry.h"

extern char** environ;

std::atomic<int32_t> serverLocks { 0 };

namespace {

IUnknown* CreateAsioDriver(IUnknown* outer, HRESULT* result)
{
    auto* driver = new (std::nothrow) AAsioDriver(outer, result);
    return driver != nullptr ? driver->NonDelegatingUnknown() : nullptr;
}

const AClassEntry kClassTable[] = { { &kDriverClassId, &CreateAsioDriver } };

}  // namespace

// ---------------------------------------------------------------------------
// Class factory

HRESULT AClassFactory::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG AClassFactory::AddRef()
{
    return static_cast<ULONG>(refCount.fetch_add(1) + 1);
}

ULONG AClassFactory::Release()
{
    const int32_t count = refCount.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT AClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    // An aggregating object may only ask for the inner unknown.
    if (outer != nullptr && !(iid == IID_IUnknown)) return E_NOINTERFACE;
    HRESULT result = S_OK;
    IUnknown* created = entry->create(outer, &result);
    if (created == nullptr) return E_OUTOFMEMORY;
    if (FAILED(result)) {
        created->AddRef();
        created->Release();  // destroys it
        return result;
    }
    created->AddRef();
    const HRESULT found = created->QueryInterface(iid, object);
    created->Release();
    return found;
}

HRESULT AClassFactory::LockServer(int32_t lock)
{
    if (lock != 0)
        serverLocks.fetch_add(1);
    else
        serverLocks.fetch_sub(1);
    return S_OK;
}

HRESULT AsioGetClassObject(REFCLSID classId, REFIID iid, void** object)
{
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
    if (object == nullptr) return E_POINTER;
    for (const AClassEntry& entry : kClassTable) {
        if (!(*entry.classId == classId)) continue;
        auto* factory = new (std::nothrow) AClassFactory(&entry);
        if (factory == nullptr) {
            *object = nullptr;
            return E_OUTOFMEMORY;
        }
        *object = static_cast<IClassFactory*>(factory);
        factory->AddRef();
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AsioCanUnloadNow()
{
    return serverLocks.load() > 0 || liveObjects.load() != 0 ? S_FALSE : S_OK;
}

HRESULT AsioRegisterServer()
{
    const int32_t r = RegisterDriver(
        kDriverClassId, kDriverFileName, kDriverRegistryName, kDriverDescription, kDriverThreadingModel);
    if (r == 0) return S_OK;
    char text[128];
    std::snprintf(text, sizeof text, "Register Server failed ! (%d)", static_cast<int>(r));
    MessageBoxA(nullptr, text, kRegistrationCaption, MB_OK);
    return -1;
}

HRESULT AsioUnregisterServer()
{
    const int32_t r = UnregisterDriver(kDriverClassId, kDriverFileName, kDriverRegistryName);
    if (r == 0) return S_OK;
    char text[128];
    std::snprintf(text, sizeof text, "Unregister Server failed ! (%d)", static_cast<int>(r));
    MessageBoxA(nullptr, text, kRegistrationCaption, MB_OK);
    return -1;
}

// ---------------------------------------------------------------------------
// Modules

namespace {

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

struct AModuleSearch {
    const char* fileName;  // wanted base name (for GetModuleHandleA)
    uintptr_t base;        // wanted load address (for GetModuleFileNameA)
    uintptr_t foundBase;
    std::string foundPath;
    bool found;
};

int VisitByName(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<AModuleSearch*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
    if (std::strcmp(BaseName(info->dlpi_name), search->fileName) != 0) return 0;
    search->foundBase = static_cast<uintptr_t>(info->dlpi_addr);
    search->found = true;
    return 1;
}

int VisitByBase(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<AModuleSearch*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
    if (static_cast<uintptr_t>(info->dlpi_addr) != search->base) return 0;
    search->foundPath = info->dlpi_name;
    search->found = true;
    return 1;
}

// A module handle is the module's load address plus one, so that a module
// loaded at address 0 (a program that is not position independent) still has
// a handle other than nullptr.
HANDLE ToModuleHandle(uintptr_t base)
{
    return reinterpret_cast<HANDLE>(base + 1);
}
uintptr_t FromModuleHandle(HANDLE module)
{
    return reinterpret_cast<uintptr_t>(module) - 1;
}

}  // namespace

HANDLE GetModuleHandleA(const char* fileName)
{
    if (fileName == nullptr || fileName[0] == '\0') return nullptr;
    // The copy this code lives in comes first: with copies of the library in
    // two folders loaded at once, each registers itself.
    Dl_info self {};
    void* own = reinterpret_cast<void*>(&GetModuleHandleA);
    link_map* map = nullptr;
    if (dladdr1(own, &self, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map != nullptr
        && map->l_name != nullptr && std::strcmp(BaseName(map->l_name), fileName) == 0)
        return ToModuleHandle(static_cast<uintptr_t>(map->l_addr));
    AModuleSearch search { fileName, 0, 0, {}, false };
    dl_iterate_phdr(&VisitByName, &search);
    return search.found ? ToModuleHandle(search.foundBase) : nullptr;
}

DWORD GetModuleFileNameA(HANDLE module, char* path, DWORD size)
{
    if (module == nullptr || path == nullptr || size == 0) return 0;
    AModuleSearch search { nullptr, FromModuleHandle(module), 0, {}, false };
    dl_iterate_phdr(&VisitByBase, &search);
    path[0] = '\0';
    if (!search.found) return 0;
    // The loader keeps the name the library was opened by, which may be
    // relative to the folder of that moment; the registry needs the real,
    // absolute path, with its case as it is on disk.
    char* real = realpath(search.foundPath.c_str(), nullptr);
    if (real == nullptr) return 0;
    const std::size_t length = std::strlen(real);
    if (length + 1 > size) {
        std::free(real);
        return 0;
    }
    std::memcpy(path, real, length + 1);
    std::free(real);
    return static_cast<DWORD>(length);
}

// ---------------------------------------------------------------------------
// Registry operations (0 success, -1 failure)

namespace {

constexpr DWORD kRegNameSize = 360;
constexpr DWORD kPathSize = 4096;

std::string Join(const char* a, const char* b)
{
    return std::string(a) + "\\" + b;
}

int KeyExists(HKEY root, const char* name)
{
    if (name == nullptr) return -1;
    HKEY key = nullptr;
    if (RegOpenKeyA(root, name, &key) != ERROR_SUCCESS) return 0;
    RegCloseKey(key);
    return 1;
}

int CreateSubkey(HKEY root, const char* parent, const char* name)
{
    const std::string path = Join(parent, name);
    if (KeyExists(root, path.c_str()) == 1) return 0;
    // The folders above are made too: a fresh registry here has no SOFTWARE
    // or CLSID key yet.
    HKEY key = nullptr;
    if (RegCreateKeyA(root, path.c_str(), &key) != ERROR_SUCCESS) return -1;
    RegCloseKey(key);
    return 0;
}

int SetValue(HKEY root, const char* keyName, const char* valueName, const char* text)
{
    HKEY key = nullptr;
    if (RegOpenKeyA(root, keyName, &key) != ERROR_SUCCESS) return -1;
    const LONG r = RegSetValueExA(
        key, valueName, 0, REG_SZ, reinterpret_cast<const uint8_t*>(text), static_cast<DWORD>(std::strlen(text)));
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? 0 : -1;
}

int ReadValue(HKEY root, const char* keyName, const char* valueName, char* buffer, DWORD size)
{
    buffer[0] = '\0';
    HKEY key = nullptr;
    if (RegOpenKeyA(root, keyName, &key) != ERROR_SUCCESS) return -1;
    DWORD type = 0;
    DWORD needed = 0;
    LONG r = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &needed);
    int result = -1;
    if (r == ERROR_SUCCESS && type == REG_SZ && needed <= size) {
        DWORD got = size;
        r = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<uint8_t*>(buffer), &got);
        if (r == ERROR_SUCCESS && got > 0 && got <= size)
            buffer[got - 1] = '\0';
        else
            buffer[0] = '\0';
        result = 0;
    }
    RegCloseKey(key);
    return result;
}

// Lists parent\name and every key below it, each after all of its subkeys.
void ListTree(HKEY root, const std::string& path, std::vector<std::string>& keys)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    std::vector<std::string> children;
    char child[kRegNameSize];
    for (DWORD index = 0; RegEnumKeyA(key, index, child, sizeof child) == ERROR_SUCCESS; ++index)
        children.emplace_back(child);
    RegCloseKey(key);
    for (const std::string& c : children) ListTree(root, path + "\\" + c, keys);
    keys.push_back(path);
}

int DeleteKeyTree(HKEY root, const char* parent, const char* name)
{
    HKEY parentKey = nullptr;
    if (RegOpenKeyA(root, parent, &parentKey) != ERROR_SUCCESS) return -1;
    RegCloseKey(parentKey);
    std::vector<std::string> keys;
    ListTree(root, Join(parent, name), keys);
    bool allDeleted = true;
    for (const std::string& key : keys)  // deepest first
        if (RegDeleteKeyA(root, key.c_str()) != ERROR_SUCCESS) allDeleted = false;
    return !keys.empty() && allDeleted ? 0 : -1;
}

// Steps shared by registration and unregistration: the library's path and
// the class identifier's text.
int32_t FindModuleAndId(REFCLSID classId, const char* fileName, char* path, char* idText)
{
    HANDLE module = GetModuleHandleA(fileName);
    if (module == nullptr) return kRegNoModule;
    if (GetModuleFileNameA(module, path, kPathSize) == 0) return kRegNoPath;
    char text[100];
    if (StringFromGUID2(classId, text, sizeof text) == 0) return kRegNoIdText;
    if (std::strlen(text) >= 100) return kRegNoNarrowText;
    std::strcpy(idText, text);
    return 0;
}

}  // namespace

int32_t RegisterDriver(REFCLSID classId, const char* fileName, const char* registryName, const char* description,
    const char* threadingModel)
{
    std::vector<char> path(kPathSize);
    char id[100];
    if (const int32_t r = FindModuleAndId(classId, fileName, path.data(), id); r != 0) return r;

    const std::string classKey = Join("CLSID", id);
    const std::string serverKey = Join(classKey.c_str(), "InprocServer32");
    bool ok = true;
    bool classKeysCurrent = false;
    if (KeyExists(HKEY_CLASSES_ROOT, classKey.c_str()) == 1) {
        // Paths are compared exactly: file names here are case-sensitive.
        std::vector<char> stored(kPathSize);
        if (ReadValue(HKEY_CLASSES_ROOT, serverKey.c_str(), nullptr, stored.data(), kPathSize) == 0
            && std::strcmp(stored.data(), path.data()) == 0)
            classKeysCurrent = true;
        else
            ok = DeleteKeyTree(HKEY_CLASSES_ROOT, "CLSID", id) == 0 && ok;
    }
    if (!classKeysCurrent) {
        ok = CreateSubkey(HKEY_CLASSES_ROOT, "CLSID", id) == 0 && ok;
        ok = SetValue(HKEY_CLASSES_ROOT, classKey.c_str(), nullptr, description) == 0 && ok;
        ok = CreateSubkey(HKEY_CLASSES_ROOT, classKey.c_str(), "InprocServer32") == 0 && ok;
        ok = SetValue(HKEY_CLASSES_ROOT, serverKey.c_str(), nullptr, path.data()) == 0 && ok;
        ok = SetValue(HKEY_CLASSES_ROOT, serverKey.c_str(), "ThreadingModel", threadingModel) == 0 && ok;
    }
    const std::string asioKey = Join("SOFTWARE", "ASIO");
    const std::string driverKey = Join(asioKey.c_str(), registryName);
    if (KeyExists(HKEY_LOCAL_MACHINE, asioKey.c_str()) == 1) {
        if (KeyExists(HKEY_LOCAL_MACHINE, driverKey.c_str()) == 1)
            ok = DeleteKeyTree(HKEY_LOCAL_MACHINE, asioKey.c_str(), registryName) == 0 && ok;
    } else {
        ok = CreateSubkey(HKEY_LOCAL_MACHINE, "SOFTWARE", "ASIO") == 0 && ok;
    }
    ok = CreateSubkey(HKEY_LOCAL_MACHINE, asioKey.c_str(), registryName) == 0 && ok;
    ok = SetValue(HKEY_LOCAL_MACHINE, driverKey.c_str(), "CLSID", id) == 0 && ok;
    ok = SetValue(HKEY_LOCAL_MACHINE, driverKey.c_str(), "Description", description) == 0 && ok;
    return ok ? 0 : kRegWriteFailed;
}

int32_t UnregisterDriver(REFCLSID classId, const char* fileName, const char* registryName)
{
    std::vector<char> path(kPathSize);
    char id[100];
    if (const int32_t r = FindModuleAndId(classId, fileName, path.data(), id); r != 0) return r;
    bool ok = true;
    const std::string classKey = Join("CLSID", id);
    if (KeyExists(HKEY_CLASSES_ROOT, classKey.c_str()) == 1)
        ok = DeleteKeyTree(HKEY_CLASSES_ROOT, "CLSID", id) == 0 && ok;
    const std::string asioKey = Join("SOFTWARE", "ASIO");
    const std::string driverKey = Join(asioKey.c_str(), registryName);
    if (KeyExists(HKEY_LOCAL_MACHINE, asioKey.c_str()) == 1 && KeyExists(HKEY_LOCAL_MACHINE, driverKey.c_str()) == 1)
        ok = DeleteKeyTree(HKEY_LOCAL_MACHINE, asioKey.c_str(), registryName) == 0 && ok;
    return ok ? 0 : kRegWriteFailed;
}

// ---------------------------------------------------------------------------
// Message box

namespace {

bool HasDesktop()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && x[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

// Runs a desktop message program with the text as plain arguments (no shell
// sees them). True when it ran.
bool ShowOnDesktop(const char* text, const char* caption)
{
    const std::string title = std::string("--title=") + caption;
    const std::string body = std::string("--text=") + text;
    const char* zenity[] = { "zenity", "--error", "--no-markup", title.c_str(), body.c_str(), nullptr };
    const char* xmessage[] = { "xmessage", "-center", "-title", caption, text, nullptr };
    for (const char* const* argv : { zenity, xmessage }) {
        pid_t child = 0;
        if (posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) continue;
        int status = 0;
        if (waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) != 127) return true;
    }
    return false;
}

}  // namespace

int MessageBoxA(void* /*owner*/, const char* text, const char* caption, uint32_t /*type*/)
{
    if (text == nullptr) text = "";
    if (caption == nullptr) caption = "";
    if (!HasDesktop() || !ShowOnDesktop(text, caption)) std::fprintf(stderr, "%s: %s\n", caption, text);
    return 1;
}
