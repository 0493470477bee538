#pragma once
// Finding and loading ASIO drivers the way a host does: the machine
// registry's SOFTWARE\ASIO keys name each driver and its class identifier;
// HKEY_CLASSES_ROOT\CLSID\[id]\InprocServer32 gives the library; the library
// is loaded, asked for its class object, and the class object creates the
// driver with the class identifier as the interface identifier.
//
// Threads: the host's main thread (registry calls do file I/O).

#include <string>
#include <vector>

#include "asio/Asio.h"
#include "platform/Com.h"

struct AAsioDriverEntry {
    std::string name;         // key name under SOFTWARE\ASIO
    std::string description;  // its "Description", may be empty
    std::string classIdText;  // its "CLSID"
    GUID classId {};
    std::string path;     // InprocServer32 default value
    std::string problem;  // why it cannot be loaded, empty when it can
};

// Every driver registered on this machine, in registry order. An empty list
// with *error set when SOFTWARE\ASIO cannot be read; a driver whose keys are
// incomplete is listed with its problem.
std::vector<AAsioDriverEntry> ListAsioDrivers(std::string* error);

// One loaded driver library with one driver object.
class ALoadedAsioDriver {
public:
    ALoadedAsioDriver() = default;
    ~ALoadedAsioDriver() { Unload(); }
    ALoadedAsioDriver(const ALoadedAsioDriver&) = delete;
    ALoadedAsioDriver& operator=(const ALoadedAsioDriver&) = delete;

    // Loads entry.path and creates the driver; false with *error on failure.
    bool Load(const AAsioDriverEntry& entry, std::string* error);
    // Releases the driver and unloads the library when it says it may go.
    void Unload();
    IASIO* Driver() const { return driver; }

private:
    void* library = nullptr;
    IASIO* driver = nullptr;
};
