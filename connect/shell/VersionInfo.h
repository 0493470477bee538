#pragma once
// The version record built into the program file, and how it is found.
//
// The program file carries a fixed version block (signature FEEF04BD, file
// and product versions as two 32-bit words each, most significant first) in
// an ELF section of its own, ".zeva_version", made from the project's
// version at build time (VersionRecord.cpp.in). It is read back from the file
// on disk, as a version resource is, after the file was found among the
// process's loaded modules by its name.
//
// Thread: any (reads files, no shared state).

#include <cstddef>
#include <cstdint>
#include <string>

struct VS_FIXEDFILEINFO {
    uint32_t dwSignature;
    uint32_t dwStrucVersion;
    uint32_t dwFileVersionMS;
    uint32_t dwFileVersionLS;
    uint32_t dwProductVersionMS;
    uint32_t dwProductVersionLS;
    uint32_t dwFileFlagsMask;
    uint32_t dwFileFlags;
    uint32_t dwFileOS;
    uint32_t dwFileType;
    uint32_t dwFileSubtype;
    uint32_t dwFileDateMS;
    uint32_t dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "the fixed block is 13 words");

inline constexpr uint32_t kFixedVersionSignature = 0xFEEF04BD;
inline constexpr const char* kVersionSectionName = ".zeva_version";

// The program file's name on this platform, made from the application title
// as "<title>.exe" is elsewhere: lower case, blanks as hyphens
// ("Zeva Connect" gives "zeva-connect").
std::string ProgramFileName(const char* applicationTitle);

// The full path of the loaded module (the program or a shared library) whose
// file name is exactly name; false when none is loaded under that name.
bool FindLoadedModule(const std::string& name, std::string& path);

// Reads bytes [offset, offset + size) of some file image; false when they are
// not all there.
using AReadAt = bool (*)(void* context, uint64_t offset, void* out, size_t size);
// The fixed block from an ELF64 little-endian image: false when the image is
// no such file, has no ".zeva_version" section, the section is too short, or
// its signature is not FEEF04BD. Never reads outside what the image holds.
bool ReadFixedVersion(AReadAt read, void* context, VS_FIXEDFILEINFO& info);
// The same from a file on disk.
bool ReadFixedVersionFromFile(const std::string& path, VS_FIXEDFILEINFO& info);
// The same from bytes in memory (for the fuzz target and tests).
bool ReadFixedVersionFromMemory(const uint8_t* data, size_t size, VS_FIXEDFILEINFO& info);

// "Version 1.03" from product version 1.0.3.x: the upper and lower halves of
// the most significant word and the upper half of the least significant one;
// "Version 1.03a" when bits 8-15 of the least significant word hold 'a'.
std::string FormatVersionLine(const VS_FIXEDFILEINFO& info);

// The version line of the program file of that application title, or empty
// when no such module is loaded or its file has no readable version record.
std::string ProgramVersionLine(const char* applicationTitle);
