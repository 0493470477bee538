// Placeholder until the hive store lands: every call reports the registry as
// unavailable.
#include "platform/Registry.h"

LONG RegOpenKeyExA(HKEY, const char*, DWORD, DWORD, HKEY*) { return ERROR_ACCESS_DENIED; }
LONG RegOpenKeyA(HKEY, const char*, HKEY*) { return ERROR_ACCESS_DENIED; }
LONG RegCreateKeyExA(HKEY, const char*, DWORD, char*, DWORD, DWORD, void*, HKEY*, DWORD*) { return ERROR_ACCESS_DENIED; }
LONG RegCreateKeyA(HKEY, const char*, HKEY*) { return ERROR_ACCESS_DENIED; }
LONG RegSetValueExA(HKEY, const char*, DWORD, DWORD, const uint8_t*, DWORD) { return ERROR_ACCESS_DENIED; }
LONG RegQueryValueExA(HKEY, const char*, DWORD*, DWORD*, uint8_t*, DWORD*) { return ERROR_ACCESS_DENIED; }
LONG RegDeleteValueA(HKEY, const char*) { return ERROR_ACCESS_DENIED; }
LONG RegEnumKeyExA(HKEY, DWORD, char*, DWORD*, DWORD*, char*, DWORD*, void*) { return ERROR_ACCESS_DENIED; }
LONG RegEnumKeyA(HKEY, DWORD, char*, DWORD) { return ERROR_ACCESS_DENIED; }
LONG RegEnumValueA(HKEY, DWORD, char*, DWORD*, DWORD*, DWORD*, uint8_t*, DWORD*) { return ERROR_ACCESS_DENIED; }
LONG RegDeleteKeyA(HKEY, const char*) { return ERROR_ACCESS_DENIED; }
LONG RegDeleteTreeA(HKEY, const char*) { return ERROR_ACCESS_DENIED; }
LONG RegCloseKey(HKEY) { return ERROR_INVALID_HANDLE; }
void RegistrySetRoot(const char*) {}
const char* RegistryUserHivePath() { return ""; }
const char* RegistryMachineHivePath() { return ""; }
