#include "connect/shell/VersionInfo.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace {

// ELF64 header and section header fields read here (all little-endian).
constexpr size_t kElfHeaderSize = 64;
constexpr size_t kSectionHeaderSize = 64;
// No program file has more sections than this; a header that claims more is
// damaged.
constexpr uint32_t kMaxSections = 65535;

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const uint8_t* p)
{
    return static_cast<uint64_t>(U32(p)) | (static_cast<uint64_t>(U32(p + 4)) << 32);
}

struct AMemory {
    const uint8_t* data;
    size_t size;
};

bool ReadMemory(void* context, uint64_t offset, void* out, size_t size)
{
    const auto* memory = static_cast<const AMemory*>(context);
    if (offset > memory->size || size > memory->size - offset) return false;
    std::memcpy(out, memory->data + offset, size);
    return true;
}

bool ReadFile(void* context, uint64_t offset, void* out, size_t size)
{
    const int fd = *static_cast<int*>(context);
    auto* bytes = static_cast<uint8_t*>(out);
    while (size > 0) {
        const ssize_t n = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n <= 0) return false;
        bytes += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

struct AFoundModule {
    const std::string* name;
    std::string* path;
    bool found;
};

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProgramPath()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    buffer[n] = '\0';
    return buffer;
}

}  // namespace

std::string ProgramFileName(const char* applicationTitle)
{
    std::string name;
    for (const char* c = applicationTitle ? applicationTitle : ""; *c; ++c) {
        name += *c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    return name;
}

bool FindLoadedModule(const std::string& name, std::string& path)
{
    if (name.empty()) return false;
    AFoundModule found { &name, &path, false };
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* f = static_cast<AFoundModule*>(data);
            // The program itself is listed without a name.
            const std::string modulePath
                = (info->dlpi_name && *info->dlpi_name) ? std::string(info->dlpi_name) : ProgramPath();
            if (!modulePath.empty() && BaseName(modulePath) == *f->name) {
                *f->path = modulePath;
                f->found = true;
                return 1;
            }
            return 0;
        },
        &found);
    return found.found;
}

bool ReadFixedVersion(AReadAt read, void* context, VS_FIXEDFILEINFO& info)
{
    uint8_t header[kElfHeaderSize];
    if (!read(context, 0, header, sizeof header)) return false;
    // "\x7F" "ELF", 64-bit, little-endian.
    if (std::memcmp(header,
            "\x7F"
            "ELF",
            4)
            != 0
        || header[4] != 2 || header[5] != 1)
        return false;
    const uint64_t sectionTable = U64(header + 0x28);
    const uint16_t entrySize = U16(header + 0x3A);
    uint32_t count = U16(header + 0x3C);
    const uint16_t namesIndex = U16(header + 0x3E);
    if (entrySize < kSectionHeaderSize || sectionTable == 0) return false;
    if (count == 0) {
        // More sections than fit the header: the count is in section 0.
        uint8_t first[kSectionHeaderSize];
        if (!read(context, sectionTable, first, sizeof first)) return false;
        const uint64_t big = U64(first + 0x20);
        if (big == 0 || big > kMaxSections) return false;
        count = static_cast<uint32_t>(big);
    }
    if (namesIndex >= count) return false;

    auto sectionHeader = [&](uint32_t index, uint8_t* out) {
        const uint64_t offset = sectionTable + static_cast<uint64_t>(index) * entrySize;
        if (offset < sectionTable) return false;  // wrapped around
        return read(context, offset, out, kSectionHeaderSize);
    };
    uint8_t names[kSectionHeaderSize];
    if (!sectionHeader(namesIndex, names)) return false;
    const uint64_t namesOffset = U64(names + 0x18);
    const uint64_t namesSize = U64(names + 0x20);

    const size_t wanted = std::strlen(kVersionSectionName) + 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t section[kSectionHeaderSize];
        if (!sectionHeader(i, section)) return false;
        const uint32_t nameOffset = U32(section);
        if (nameOffset >= namesSize || namesSize - nameOffset < wanted) continue;
        char name[32];
        if (!read(context, namesOffset + nameOffset, name, wanted)) continue;
        if (std::memcmp(name, kVersionSectionName, wanted) != 0) continue;
        const uint64_t dataOffset = U64(section + 0x18);
        const uint64_t dataSize = U64(section + 0x20);
        if (dataSize < sizeof(VS_FIXEDFILEINFO)) return false;
        uint8_t block[sizeof(VS_FIXEDFILEINFO)];
        if (!read(context, dataOffset, block, sizeof block)) return false;
        uint32_t words[13];
        for (int w = 0; w < 13; ++w) words[w] = U32(block + 4 * w);
        if (words[0] != kFixedVersionSignature) return false;
        std::memcpy(&info, words, sizeof info);
        return true;
    }
    return false;
}

bool ReadFixedVersionFromFile(const std::string& path, VS_FIXEDFILEINFO& info)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ReadFixedVersion(&ReadFile, &fd, info);
    close(fd);
    return ok;
}

bool ReadFixedVersionFromMemory(const uint8_t* data, size_t size, VS_FIXEDFILEINFO& info)
{
    AMemory memory { data, size };
    return ReadFixedVersion(&ReadMemory, &memory, info);
}

std::string FormatVersionLine(const VS_FIXEDFILEINFO& info)
{
    const uint32_t ms = info.dwProductVersionMS;
    const uint32_t ls = info.dwProductVersionLS;
    char text[64];
    const int letter = static_cast<int>((ls >> 8) & 0xFF);
    if (letter != 0) {
        std::snprintf(text, sizeof text, "%s %d.%d%d%c", "Version", static_cast<int>(ms >> 16),
            static_cast<int>(ms & 0xFFFF), static_cast<int>(ls >> 16), letter);
    } else {
        std::snprintf(text, sizeof text, "%s %d.%d%d", "Version", static_cast<int>(ms >> 16),
            static_cast<int>(ms & 0xFFFF), static_cast<int>(ls >> 16));
    }
    return text;
}

std::string ProgramVersionLine(const char* applicationTitle)
{
    std::string path;
    if (!FindLoadedModule(ProgramFileName(applicationTitle), path)) return std::string();
    VS_FIXEDFILEINFO info {};
    if (!ReadFixedVersionFromFile(path, info)) return std::string();
    return FormatVersionLine(info);
}
