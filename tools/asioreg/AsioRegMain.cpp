// zeva-asioreg: registers or unregisters an ASIO driver library by calling
// its own registration entry points, as the system's registration tool does.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "asio/Entry.h"
#include "platform/Registry.h"
#include "tools/asiohost/AsioDriverList.h"
#include "tools/common/CommandLine.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitLoad = 1;
constexpr int kExitRefused = 3;

const char kUsage[] = "Usage: zeva-asioreg register LIBRARY\n"
                      "  or:  zeva-asioreg unregister LIBRARY\n"
                      "  or:  zeva-asioreg list\n"
                      "\n"
                      "Registers or unregisters an ASIO driver library by calling its own entry points.\n"
                      "\n"
                      "Commands:\n"
                      "  register LIBRARY    loads LIBRARY (libZevaAsio.so in the suite's lib/zeva folder, or\n"
                      "                      build/default/lib/libZevaAsio.so in a build) and calls its\n"
                      "                      DllRegisterServer, which writes the driver into the machine registry\n"
                      "                      (HKEY_CLASSES_ROOT\\CLSID and HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO)\n"
                      "  unregister LIBRARY  calls its DllUnregisterServer, which removes those keys\n"
                      "  list                shows the ASIO drivers registered now\n"
                      "\n"
                      "Options:\n"
                      "  --help              show this text\n"
                      "  --version           show the program's version\n"
                      "\n"
                      "The registry folder can be moved with ZEVA_REGISTRY_DIR.\n"
                      "\n"
                      "Exit status: 0 when done, 1 when LIBRARY cannot be loaded or is not a driver library\n"
                      "or the registry cannot be read, 2 for a usage error, 3 when the library reported that\n"
                      "it failed or the damaged registry file cannot be replaced.\n";

int List()
{
    std::string error;
    const auto drivers = ListAsioDrivers(&error);
    if (!error.empty()) {
        std::fprintf(stderr, "zeva-asioreg: %s\n", error.c_str());
        if (!RegistryHiveProblem(HKEY_LOCAL_MACHINE).empty())
            std::fprintf(stderr, "zeva-asioreg: register or unregister keeps that file aside and starts it afresh.\n");
        return kExitLoad;
    }
    if (drivers.empty()) std::printf("No ASIO driver is registered.\n");
    for (const auto& d : drivers) {
        std::printf(
            "%s: %s, %s\n", d.name.c_str(), d.classIdText.c_str(), d.path.empty() ? "(no library)" : d.path.c_str());
        if (!d.problem.empty()) std::printf("  problem: %s\n", d.problem.c_str());
    }
    return kExitOk;
}

int Call(const std::string& command, std::string library)
{
    struct stat info { };
    if (stat(library.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "zeva-asioreg: %s is not a file\n", library.c_str());
        return kExitLoad;
    }
    // A bare file name is the file in this folder, not one the loader would
    // look for in the library folders.
    if (library.find('/') == std::string::npos) library = "./" + library;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "zeva-asioreg: cannot load %s: %s\n", library.c_str(), why != nullptr ? why : "");
        return kExitLoad;
    }
    const char* entryName = command == "register" ? "DllRegisterServer" : "DllUnregisterServer";
    auto entry = reinterpret_cast<ADllRegisterServer>(dlsym(handle, entryName));
    if (entry == nullptr) {
        std::fprintf(stderr, "zeva-asioreg: %s has no %s: not a driver library\n", library.c_str(), entryName);
        dlclose(handle);
        return kExitLoad;
    }
    // The library writes into the machine hive: one that is damaged is moved
    // aside first, so the user learns of it once, here, and the change lasts.
    RegistryDamage damage;
    if (RegistryRecoverDamagedHive(HKEY_LOCAL_MACHINE, &damage)) {
        std::fprintf(stderr, "zeva-asioreg: %s\n", RegistryDamageNotice(damage).c_str());
    } else if (!damage.file.empty()) {
        std::fprintf(stderr, "zeva-asioreg: %s\n", RegistryDamageNotice(damage).c_str());
        dlclose(handle);
        return kExitRefused;
    }
    const HRESULT result = entry();
    dlclose(handle);
    if (result != S_OK) {
        std::fprintf(stderr, "zeva-asioreg: %s of %s failed (result %d)\n", entryName, library.c_str(),
            static_cast<int>(result));
        return kExitRefused;
    }
    std::printf("%s: %s done\n", library.c_str(), command == "register" ? "registration" : "unregistration");
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    AToolCommandLine line("zeva-asioreg", kUsage);
    std::string library;
    CLI::App* registering = line.Command("register");
    registering->add_option("LIBRARY", library);
    CLI::App* unregistering = line.Command("unregister");
    unregistering->add_option("LIBRARY", library);
    CLI::App* listing = line.Command("list");
    line.App().require_subcommand(0, 1);
    if (const int status = line.Parse(argc, argv); status >= 0) return status;
    if (listing->parsed()) return List();
    for (CLI::App* command : { registering, unregistering }) {
        if (!command->parsed()) continue;
        if (library.empty()) return line.Usage(command->get_name() + " needs LIBRARY");
        return Call(command->get_name(), library);
    }
    return line.Usage("give a command: register LIBRARY, unregister LIBRARY or list");
}
