#include "emulator/core/TapeStore.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[8] = {'Z', 'E', 'V', 'A', 'T', 'A', 'P', 'E'};
constexpr uint64_t kPositions = uint64_t(ATapeStore::kLastPosition) + 1;
constexpr uint64_t kFileBytes = ATapeStore::kHeaderBytes + kPositions * ATapeStore::kFrameBytes;

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool MakeFolder(const std::string& folder, std::string* error)
{
    // Create each missing component; the last one owner-only.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), at == folder.size() ? 0700 : 0755) != 0 && errno != EEXIST) {
            *error = "cannot create the data folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "the data folder " + folder + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace

ATapeStore::~ATapeStore() { Close(); }

bool ATapeStore::Open(const std::string& folder, uint32_t machines, std::string* error)
{
    Close();
    if (!MakeFolder(folder, error))
        return false;
    for (uint32_t m = 0; m < machines; ++m) {
        char name[32];
        std::snprintf(name, sizeof name, "/machine-%02u.tape", unsigned(m + 1));
        const std::string path = folder + name;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = "cannot open the tape " + path + ": " + std::strerror(errno);
            Close();
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            *error = "the tape " + path + " is in use by another card";
            ::close(fd);
            Close();
            return false;
        }
        struct stat st{};
        ::fstat(fd, &st);
        uint8_t header[kHeaderBytes] = {};
        if (st.st_size == 0) {
            std::memcpy(header, kMagic, sizeof kMagic);
            PutU32(header + 8, kVersion);
            PutU32(header + 12, kCardTracks);
            PutU32(header + 16, 3);
            PutU32(header + 20, static_cast<uint32_t>(kPositions));
            PutU32(header + 24, static_cast<uint32_t>(kHeaderBytes));
            if (::pwrite(fd, header, kHeaderBytes, 0) != static_cast<ssize_t>(kHeaderBytes) ||
                ::ftruncate(fd, static_cast<off_t>(kFileBytes)) != 0) {
                *error = "cannot create the tape " + path + ": " + std::strerror(errno);
                ::close(fd);
                ::unlink(path.c_str());
                Close();
                return false;
            }
        } else {
            const bool readable = ::pread(fd, header, kHeaderBytes, 0) == static_cast<ssize_t>(kHeaderBytes);
            if (!readable || std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
                GetU32(header + 8) != kVersion || GetU32(header + 12) != kCardTracks ||
                GetU32(header + 16) != 3 || GetU32(header + 20) != kPositions ||
                GetU32(header + 24) != kHeaderBytes || static_cast<uint64_t>(st.st_size) != kFileBytes) {
                *error = "the tape " + path + " is damaged or of another format; move it away to start a blank tape";
                ::close(fd);
                Close();
                return false;
            }
        }
        void* map = ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            *error = "cannot map the tape " + path + ": " + std::strerror(errno);
            ::close(fd);
            Close();
            return false;
        }
        tapes_[m].fd = fd;
        tapes_[m].map = static_cast<uint8_t*>(map);
        tapes_[m].bytes = kFileBytes;
        machines_ = m + 1;
    }
    return true;
}

void ATapeStore::Close()
{
    for (uint32_t m = 0; m < kCardMaxMachines; ++m) {
        ATape& t = tapes_[m];
        if (t.map) {
            ::msync(t.map, t.bytes, MS_SYNC);
            ::munmap(t.map, t.bytes);
        }
        if (t.fd >= 0)
            ::close(t.fd);
        t = ATape{};
    }
    machines_ = 0;
}

void ATapeStore::ReadFrame(uint32_t machine, uint32_t position, int32_t out[kCardTracks]) const
{
    if (machine >= machines_ || position > kLastPosition) {
        for (uint32_t t = 0; t < kCardTracks; ++t)
            out[t] = 0;
        return;
    }
    const uint8_t* f = tapes_[machine].map + kHeaderBytes + size_t(position) * kFrameBytes;
    for (uint32_t t = 0; t < kCardTracks; ++t) {
        const uint32_t v = uint32_t(f[3 * t]) | uint32_t(f[3 * t + 1]) << 8 | uint32_t(f[3 * t + 2]) << 16;
        out[t] = static_cast<int32_t>(v << 8) >> 8;
    }
}

void ATapeStore::WriteFrame(uint32_t machine, uint32_t position, const int32_t in[kCardTracks])
{
    if (machine >= machines_ || position > kLastPosition)
        return;
    uint8_t* f = tapes_[machine].map + kHeaderBytes + size_t(position) * kFrameBytes;
    for (uint32_t t = 0; t < kCardTracks; ++t) {
        const uint32_t v = static_cast<uint32_t>(in[t]);
        f[3 * t] = uint8_t(v);
        f[3 * t + 1] = uint8_t(v >> 8);
        f[3 * t + 2] = uint8_t(v >> 16);
    }
}

void ATapeStore::Flush()
{
    for (uint32_t m = 0; m < machines_; ++m)
        if (tapes_[m].map)
            ::msync(tapes_[m].map, tapes_[m].bytes, MS_SYNC);
}
