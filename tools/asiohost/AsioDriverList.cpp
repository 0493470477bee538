/*
 * Finds the ASIO drivers listed in the registry and brings a chosen one into the process through
 * its COM class factory. ListAsioDrivers makes an entry of each registered key, with either a
 * library path or a text saying why it cannot be loaded. Load takes such an entry from library to
 * factory to driver object, and Unload lets go of them in the opposite order. Errors travel as
 * text through an optional pointer.
 */
#include "tools/asiohost/AsioDriverList.h"

#include <dlfcn.h>

#include <cstdio>

#include "asio/Entry.h"
#include "platform/Registry.h"

namespace {

// A string value, or "" when it is missing or not a string.
std::string ReadString(HKEY root, const std::string& key, const char* value)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
    std::string text;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns type and size; the second fetches the
    // bytes.
    if (RegQueryValueExA(handle, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ
        && size > 0) {
        std::string buffer(size, '\0');
        if (RegQueryValueExA(handle, value, nullptr, &type, reinterpret_cast<uint8_t*>(buffer.data()), &size)
            == ERROR_SUCCESS) {
            // The stored size counts the terminator: "abc" reports 4 and is cut to 3.
            buffer.resize(size > 0 ? size - 1 : 0);  // without the terminator
            text = buffer.c_str();
        }
    }
    RegCloseKey(handle);
    return text;
}

std::string HexResult(HRESULT hr)
{
    // Ten characters and the terminator fit easily. The cast prints a negative result by its bits,
    // such as 0x80004002 for E_NOINTERFACE.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

}  // namespace

std::vector<AAsioDriverEntry> ListAsioDrivers(std::string* error)
{
    std::vector<AAsioDriverEntry> drivers;
    HKEY asio = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_READ, &asio);
    // An empty list with *error untouched means that nothing is registered; the failure below
    // returns an empty list too, but sets the text.
    if (opened == ERROR_FILE_NOT_FOUND) return drivers;  // no driver registered
    if (opened != ERROR_SUCCESS) {
        // Name the file and what is wrong with it, not only the code.
        const std::string problem = RegistryHiveProblem(HKEY_LOCAL_MACHINE);
        if (error != nullptr)
            *error = "cannot read the registered drivers (HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO): "
                + (problem.empty() ? "error " + std::to_string(opened) : problem);
        return drivers;
    }
    // Registry key names have at most 255 characters, which leaves room for the terminator.
    char name[256];
    for (DWORD index = 0; RegEnumKeyA(asio, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
        AAsioDriverEntry entry;
        entry.name = name;
        const std::string key = std::string("SOFTWARE\\ASIO\\") + name;
        entry.description = ReadString(HKEY_LOCAL_MACHINE, key, "Description");
        entry.classIdText = ReadString(HKEY_LOCAL_MACHINE, key, "CLSID");
        if (entry.classIdText.empty()) {
            entry.problem = "no CLSID value";
        } else if (CLSIDFromString(entry.classIdText.c_str(), &entry.classId) != S_OK) {
            entry.problem = "CLSID value is not a class identifier: " + entry.classIdText;
        } else {
            // A null value name reads the key's default value, where COM keeps the library path.
            entry.path = ReadString(HKEY_CLASSES_ROOT, "CLSID\\" + entry.classIdText + "\\InprocServer32", nullptr);
            if (entry.path.empty()) entry.problem = "class " + entry.classIdText + " has no InprocServer32 library";
        }
        // Entries with a problem are listed as well, so a caller can show why a driver is
        // unusable.
        drivers.push_back(entry);
    }
    RegCloseKey(asio);
    return drivers;
}

bool ALoadedAsioDriver::Load(const AAsioDriverEntry& entry, std::string* error)
{
    // Every failure after this goes through here, so a half-finished load never leaves a library
    // or driver behind.
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        Unload();
        return false;
    };
    Unload();
    if (!entry.problem.empty()) return fail(entry.problem);
    // RTLD_NOW makes an unresolved symbol fail here and not in a later driver call.
    library = dlopen(entry.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        return fail("cannot load " + entry.path + ": " + (why != nullptr ? why : "unknown error"));
    }
    auto getClassObject = reinterpret_cast<ADllGetClassObject>(dlsym(library, "DllGetClassObject"));
    if (getClassObject == nullptr) return fail(entry.path + " has no DllGetClassObject");
    void* object = nullptr;
    HRESULT hr = getClassObject(entry.classId, IID_IClassFactory, &object);
    if (FAILED(hr) || object == nullptr) return fail("DllGetClassObject failed: " + HexResult(hr));
    auto* factory = static_cast<IClassFactory*>(object);
    object = nullptr;
    // ASIO drivers answer their own class identifier with the driver interface.
    hr = factory->CreateInstance(nullptr, entry.classId, &object);
    // Released before the result is checked, so the factory is given back on both paths.
    factory->Release();
    if (FAILED(hr) || object == nullptr) return fail("CreateInstance failed: " + HexResult(hr));
    driver = static_cast<IASIO*>(object);
    return true;
}

void ALoadedAsioDriver::Unload()
{
    if (driver != nullptr) {
        // The driver's code lives in the library, so it must be released before dlclose.
        driver->Release();
        driver = nullptr;
    }
    if (library != nullptr) {
        auto canUnload = reinterpret_cast<ADllCanUnloadNow>(dlsym(library, "DllCanUnloadNow"));
        // A library that reports objects still in use stays mapped; only the handle is forgotten.
        if (canUnload == nullptr || canUnload() == S_OK) dlclose(library);
        library = nullptr;
    }
}
