// The registry: a tree of keys holding named, typed values, kept in text
// files ("hives") so that settings and driver registrations outlive the
// process and are shared by all processes of the user (or machine).
//
// Roots and files:
//   HKEY_CURRENT_USER   user.reg in $XDG_CONFIG_HOME/zeva/registry/
//                       (default ~/.config/zeva/registry/, created 0700)
//   HKEY_LOCAL_MACHINE  machine.reg in /var/lib/zeva/registry/
//   HKEY_CLASSES_ROOT   the key SOFTWARE\Classes of the machine hive, as on
//                       the platform (a view, not a file of its own)
// The environment variable ZEVA_REGISTRY_DIR, or RegistrySetRoot(dir), puts
// all hives in one folder instead (user.reg and machine.reg side by side).
//
// Names: key and value names compare without regard to ASCII case and keep
// the case they were created with. Key names may not contain '\' (the path
// separator) or control characters and are at most 255 bytes. The empty
// value name (or nullptr) is the key's default value. Values keep their exact
// bytes and kind; a REG_SZ value always ends with its zero terminator (one
// is added when the data does not end with one), and queries report sizes
// including it.
//
// Consistency: each call reads the hive again when its file changed since the
// last call, so processes see each other's writes. Every change is written at
// once, atomically (temporary file, fsync, rename) under an exclusive lock on
// "<hive>.lock", so two processes writing at the same time lose nothing.
//
// Damaged files: a hive file that cannot be parsed makes every call on that
// hive answer ERROR_INVALID_DATA, reads included. The first change made
// after that keeps the damaged file beside the hive as
// "<name>.damaged-<YYYYMMDDTHHMMSS>" (nothing is lost) and starts the hive
// afresh, and says so on the debug output. A program that should tell its
// user asks RegistryHiveProblem, or moves the damaged file aside itself with
// RegistryRecoverDamagedHive and shows RegistryDamageNotice. A file that exists but cannot be
// read (permissions) answers ERROR_ACCESS_DENIED, and something other than a
// regular file in the hive's place answers ERROR_INVALID_DATA; neither is
// ever replaced: the user has to deal with it.
//
// Threads: every call may come from any thread; calls are serialised by one
// lock and do file I/O. Never call them from real-time code.
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <string>

struct HKEY__;
using HKEY = HKEY__*;

// Macros, as on the platform: a pointer made from a number is not a constant
// expression, and as macros the roots are usable in any static initialiser.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(uintptr_t { 0x80000000u }))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(uintptr_t { 0x80000001u }))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(uintptr_t { 0x80000002u }))

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_INVALID_DATA = 13;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// Value kinds. REG_SZ and REG_DWORD are written readably in the hive file;
// any other kind is kept as hexadecimal bytes.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights. A key opened without KEY_QUERY_VALUE cannot be queried,
// without KEY_SET_VALUE cannot take values, without KEY_CREATE_SUB_KEY cannot
// take subkeys, without KEY_ENUMERATE_SUB_KEYS cannot be enumerated
// (ERROR_ACCESS_DENIED). The predefined roots have every right.
inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_SET_VALUE = 0x0002;
inline constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr DWORD KEY_NOTIFY = 0x0010;
inline constexpr DWORD KEY_READ = 0x20019;
inline constexpr DWORD KEY_WRITE = 0x20006;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens key\subKey (subKey nullptr or "" opens key itself again). options is
// ignored. ERROR_FILE_NOT_FOUND when it does not exist, ERROR_BAD_PATHNAME for
// a malformed path (leading '\', empty part, bad name).
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, DWORD samDesired, HKEY* result);
// RegOpenKeyExA with every right.
LONG RegOpenKeyA(HKEY key, const char* subKey, HKEY* result);
// Opens key\subKey, creating it and any missing keys above it. disposition
// (may be null) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. The
// class, options and security arguments are ignored.
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* cls, DWORD options, DWORD samDesired,
    void* security, HKEY* result, DWORD* disposition);
// RegCreateKeyExA with every right.
LONG RegCreateKeyA(HKEY key, const char* subKey, HKEY* result);

// Stores size bytes of data as the value name (nullptr or "" = default).
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const uint8_t* data, DWORD size);
// Reads the value name. type and data may be null. size (in: the buffer's
// bytes; out: the value's bytes) may be null only when data is. When data is
// too small: ERROR_MORE_DATA with *size = the bytes needed, and the buffer's
// contents unspecified. ERROR_FILE_NOT_FOUND when the value does not exist.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, uint8_t* data, DWORD* size);
LONG RegDeleteValueA(HKEY key, const char* name);

// The index-th subkey (in case-insensitive name order). nameSize: in, the
// buffer's size including room for the terminator; out, the name's length
// without it. ERROR_MORE_DATA when the buffer is too small, ERROR_NO_MORE_ITEMS
// past the last subkey. reserved, cls, clsSize and lastWriteTime may be null
// (classes are not kept: *clsSize becomes 0; lastWriteTime is not filled).
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* cls, DWORD* clsSize,
    void* lastWriteTime);
// As RegEnumKeyExA with a buffer of size bytes.
LONG RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD size);
// The index-th value (in case-insensitive name order); arguments as
// RegEnumKeyExA for the name and RegQueryValueExA for the data.
LONG RegEnumValueA(
    HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, DWORD* type, uint8_t* data, DWORD* dataSize);

// Deletes key\subKey, which must have no subkeys (ERROR_ACCESS_DENIED
// otherwise), with its values.
LONG RegDeleteKeyA(HKEY key, const char* subKey);
// Deletes key\subKey with everything below it; with subKey nullptr or "",
// deletes every subkey and value of key but keeps key itself.
LONG RegDeleteTreeA(HKEY key, const char* subKey);

// Releases a key handle (the predefined roots need no closing; closing them
// succeeds). ERROR_INVALID_HANDLE for a handle that is not open.
LONG RegCloseKey(HKEY key);

// Moves every hive into dir (created 0700 when missing); nullptr or "" goes
// back to ZEVA_REGISTRY_DIR or the default places. Handles opened before keep their
// hive. Meant for tests and tools; call it while no other thread uses the
// registry.
void RegistrySetRoot(const char* dir);
// The file of the user hive and of the machine hive as they are now chosen.
const char* RegistryUserHivePath();
const char* RegistryMachineHivePath();

// A hive file that could not be parsed: which file, why, and where it is kept
// once it has been moved aside.
struct RegistryDamage {
    std::string file;
    std::string cause;   // e.g. "line 3: unrecognised line"
    std::string keptAs;  // empty until moved aside
};
// What keeps the hive of root (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or
// HKEY_CLASSES_ROOT) from being read, as a phrase naming the file and the
// cause ("/.../machine.reg is damaged (line 3: unrecognised line)"), or ""
// when it can be read (a missing file reads as an empty hive).
std::string RegistryHiveProblem(HKEY root);
// When the hive of root is damaged: keeps the damaged file aside and starts
// the hive afresh now, as the first change would, and answers true with
// damage filled in. False when it is not damaged, or when it could not be
// replaced (damage then says so in its cause and keptAs stays empty).
bool RegistryRecoverDamagedHive(HKEY root, RegistryDamage* damage);
// The sentence for the user about a damaged hive, moved aside or not.
std::string RegistryDamageNotice(const RegistryDamage& damage);
