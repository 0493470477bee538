#pragma once
// ZevaAsio as an in-process COM server: the class table, the class factory,
// the unload counting, and the registration of the driver in the registry.
//
// Registry layout ([id] the braced class identifier, [name] the driver's
// registry name; all values strings):
//   HKEY_CLASSES_ROOT\CLSID\[id]                  (default) = description
//   HKEY_CLASSES_ROOT\CLSID\[id]\InprocServer32   (default) = library path
//                                                 ThreadingModel = "Apartment"
//   HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\[name]       CLSID, Description
// A host enumerates HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, takes CLSID, finds the
// library under InprocServer32, loads it and asks DllGetClassObject.
//
// Threads: the exports may be called from any host thread; the registration
// calls do file I/O through the registry and are for tools, not audio paths.

#include <atomic>
#include <cstdint>

#include "platform/Com.h"
#include "platform/Types.h"

// The library's own file name, by which registration finds its path.
inline constexpr char kDriverFileName[] = "libZevaAsio.so";
inline constexpr char kDriverRegistryName[] = "ASIO Orvune ZEVAKOL Driver";
inline constexpr char kDriverDescription[] = "ASIO ZEVAKOL";
inline constexpr char kDriverThreadingModel[] = "Apartment";
inline constexpr char kRegistrationCaption[] = "ASIO ZEVAKOL Driver";

// Results of RegisterDriver and UnregisterDriver (0 = done).
constexpr int32_t kRegNoModule = -101;      // library not loaded under its file name
constexpr int32_t kRegNoPath = -102;        // its path could not be found
constexpr int32_t kRegNoIdText = -103;      // class identifier not convertible to text
constexpr int32_t kRegNoNarrowText = -104;  // identifier text too long for its buffer
constexpr int32_t kRegWriteFailed = -105;   // the registry could not be written

struct AClassEntry {
    const GUID* classId;
    // Allocates and constructs the object; returns its non-delegating unknown,
    // or nullptr when out of memory. *result stays S_OK on success.
    IUnknown* (*create)(IUnknown* outer, HRESULT* result);
};

class AClassFactory final : public IClassFactory {
public:
    explicit AClassFactory(const AClassEntry* classEntry) : entry(classEntry) { }
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(int32_t lock) override;

private:
    ~AClassFactory() = default;
    const AClassEntry* entry;
    std::atomic<int32_t> refCount { 0 };
};

extern std::atomic<int32_t> serverLocks;

// The bodies of the exports.
HRESULT AsioGetClassObject(REFCLSID classId, REFIID iid, void** object);
HRESULT AsioCanUnloadNow();
HRESULT AsioRegisterServer();
HRESULT AsioUnregisterServer();

int32_t RegisterDriver(REFCLSID classId, const char* fileName, const char* registryName, const char* description,
    const char* threadingModel);
int32_t UnregisterDriver(REFCLSID classId, const char* fileName, const char* registryName);

// Module lookup as registration needs it: the loaded library whose file name
// (without folder) is fileName, preferring the one this code lives in;
// nullptr when none is loaded.
HANDLE GetModuleHandleA(const char* fileName);
// The module's absolute path with its case kept, bounded and terminated in
// path; returns its length, or 0 when unknown or it does not fit.
DWORD GetModuleFileNameA(HANDLE module, char* path, DWORD size);

// The driver's message box: standard error when there is no desktop,
// otherwise a desktop message program if one is installed (zenity or
// xmessage), else standard error too. Returns 1 (the OK button).
constexpr uint32_t MB_OK = 0;
int MessageBoxA(void* owner, const char* text, const char* caption, uint32_t type);
