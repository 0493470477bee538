/*
 * Loads the driver library with dlopen and reaches it through its four exported COM entry points,
 * and reads and writes string values in the registry. Open has to succeed before Factory or
 * CreateDriver is called, because both go through the pointers it looks up. An object handed out
 * belongs to the caller, who releases it before Close asks the library whether it may be unloaded.
 */
#pragma once
// Small helpers for the tests that load libZevaAsio.so as a host does.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "asio/Entry.h"
#include "asio/AsioDriver.h"
#include "platform/Registry.h"
#include "tests/support/TempFolder.h"

#ifndef ZEVA_ASIO_LIBRARY
#error "ZEVA_ASIO_LIBRARY must name the driver library under test"
#endif
inline const char* const kAsioLibraryPath = ZEVA_ASIO_LIBRARY;

using zevatest::ATempFolder;

// The driver library, opened with dlopen, with its exports.
class AAsioLibrary {
public:
    ~AAsioLibrary() { Close(); }
    bool Open(const std::string& file)
    {
        // RTLD_NOW resolves every symbol here, so an undefined one fails the open and not a later
        // call. RTLD_LOCAL keeps the library's symbols out of the lookup of other libraries.
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror may return null, which must not be assigned to a std::string.
            const char* why = dlerror();
            error = why != nullptr ? why : "dlopen failed";
            return false;
        }
        getClassObject = reinterpret_cast<ADllGetClassObject>(dlsym(handle, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<ADllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<ADllRegisterServer>(dlsym(handle, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<ADllUnregisterServer>(dlsym(handle, "DllUnregisterServer"));
        if (!getClassObject || !canUnloadNow || !registerServer || !unregisterServer) {
            error = "an entry point is missing";
            return false;
        }
        return true;
    }
    void Close()
    {
        // Unloaded only when the library agrees, as a host does.
        if (handle != nullptr && canUnloadNow != nullptr && canUnloadNow() == S_OK) dlclose(handle);
        // Cleared even when the library declined and stays loaded, so a second Close, such as the
        // destructor's, does nothing.
        handle = nullptr;
    }
    IClassFactory* Factory()
    {
        void* object = nullptr;
        if (getClassObject(kDriverClassId, IID_IClassFactory, &object) != S_OK) return nullptr;
        return static_cast<IClassFactory*>(object);
    }
    // A driver object as a host creates it; nullptr on failure.
    IASIO* CreateDriver()
    {
        IClassFactory* factory = Factory();
        if (factory == nullptr) return nullptr;
        void* object = nullptr;
        // ASIO has no separate interface id: the class id is passed in its place.
        const HRESULT hr = factory->CreateInstance(nullptr, kDriverClassId, &object);
        // The factory is released on success and failure alike; a created driver holds its own
        // reference.
        factory->Release();
        return hr == S_OK ? static_cast<IASIO*>(object) : nullptr;
    }
    void* Handle() const { return handle; }
    const std::string& Error() const { return error; }

    ADllGetClassObject getClassObject = nullptr;
    ADllCanUnloadNow canUnloadNow = nullptr;
    ADllRegisterServer registerServer = nullptr;
    ADllUnregisterServer unregisterServer = nullptr;

private:
    void* handle = nullptr;
    std::string error;
};

// Answers no interface and keeps no count: Release never deletes it, so its lifetime is its
// owner's alone.
class AOuterUnknown final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

// False means the key could not be opened for reading, whatever the reason.
inline bool RegistryKeyExists(HKEY root, const char* key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

inline std::optional<std::string> ReadRegistryString(HKEY root, const char* key, const char* value)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
    char buffer[4096];
    // Goes in as the buffer's capacity and comes back as the value's length in bytes; a value over
    // 4096 bytes fails the query and gives nullopt.
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LONG r = RegQueryValueExA(handle, value, nullptr, &type, reinterpret_cast<uint8_t*>(buffer), &size);
    RegCloseKey(handle);
    if (r != ERROR_SUCCESS || type != REG_SZ || size == 0) return std::nullopt;
    // The stored size counts the closing null: "abc" has size 4 and yields 3 characters. The check
    // for size 0 above keeps this from wrapping.
    return std::string(buffer, size - 1);
}

inline bool WriteRegistryString(HKEY root, const char* key, const char* value, const char* text)
{
    HKEY handle = nullptr;
    // Opens the key when it already exists, so an earlier value of the same name is replaced.
    if (RegCreateKeyA(root, key, &handle) != ERROR_SUCCESS) return false;
    const LONG r = RegSetValueExA(
        handle, value, 0, REG_SZ, reinterpret_cast<const uint8_t*>(text), static_cast<DWORD>(std::strlen(text) + 1));
    RegCloseKey(handle);
    return r == ERROR_SUCCESS;
}
