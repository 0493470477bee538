// The application's profile: its user settings, in the per-user registry.
//
// After ProfileSetRegistryKey(company, application) the settings of section S
// live in HKEY_CURRENT_USER\Software\<company>\<application>\<S>, one named
// value per entry: strings as REG_SZ, integers as REG_DWORD. Before it is
// called (or when the registry cannot be used), reads give the default and
// writes report false.
//
// Threads: any thread (the registry serialises the calls); file I/O, so not
// for real-time code.
#pragma once

#include <cstdint>
#include <string>

void ProfileSetRegistryKey(const char* company, const char* application);

// The entry's text (up to its first zero byte); defaultValue (nullptr reads as
// "") when the entry is missing, not a string, or cannot be read.
std::string GetProfileString(const char* section, const char* entry, const char* defaultValue);
// The entry's value; defaultValue when the entry is missing, not a 32-bit
// integer, or cannot be read.
int32_t GetProfileInt(const char* section, const char* entry, int32_t defaultValue);
// Stores the entry (creating the keys as needed); true when it was written.
// As on the platform, value nullptr deletes the entry and entry nullptr
// deletes the whole section.
bool WriteProfileString(const char* section, const char* entry, const char* value);
bool WriteProfileInt(const char* section, const char* entry, int32_t value);
