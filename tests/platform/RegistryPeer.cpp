// A second process for the registry tests.
//   zeva_registry_peer <dir> get <key> <value>         prints the REG_SZ text or "<missing>"
//   zeva_registry_peer <dir> getdword <key> <value>    prints the number or "<missing>"
//   zeva_registry_peer <dir> fill <key> <prefix> <n>   sets <prefix>0 .. <prefix>n-1 (dword i)
//   zeva_registry_peer <dir> set <key> <value> <text>  sets a REG_SZ
// Keys are below HKEY_CURRENT_USER. Exit status 0 on success.
#include "platform/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s dir get|getdword|fill|set key ...\n", argv[0]);
        return 2;
    }
    RegistrySetRoot(argv[1]);
    const std::string command = argv[2];
    const char* keyPath = argv[3];
    HKEY key = nullptr;
    if (command == "get" || command == "getdword") {
        if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            std::puts("<missing>");
            return 0;
        }
        unsigned char data[4096];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegQueryValueExA(key, argv[4], nullptr, &type, data, &size) != ERROR_SUCCESS) {
            std::puts("<missing>");
        } else if (command == "get") {
            std::printf("%.*s\n", static_cast<int>(size > 0 ? size - 1 : 0), reinterpret_cast<char*>(data));
        } else {
            uint32_t v = 0;
            std::memcpy(&v, data, sizeof v);
            std::printf("%u\n", v);
        }
        RegCloseKey(key);
        return 0;
    }
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return 1;
    int status = 0;
    if (command == "fill" && argc >= 6) {
        const int n = std::atoi(argv[5]);
        for (int i = 0; i < n; ++i) {
            const std::string name = std::string(argv[4]) + std::to_string(i);
            const uint32_t v = static_cast<uint32_t>(i);
            if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&v), 4)
                != ERROR_SUCCESS)
                status = 1;
        }
    } else if (command == "set" && argc >= 6) {
        if (RegSetValueExA(key, argv[4], 0, REG_SZ, reinterpret_cast<const uint8_t*>(argv[5]),
                static_cast<DWORD>(std::strlen(argv[5]) + 1))
            != ERROR_SUCCESS)
            status = 1;
    } else {
        status = 2;
    }
    RegCloseKey(key);
    return status;
}
