#include "emulator/core/TapeStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[8] = { 'Z', 'E', 'V', 'A', 'T', 'A', 'P', 'E' };
constexpr uint64_t kFilePositions = ATapeStore::kFilePositions;
constexpr uint64_t kFileBytes = ATapeStore::kHeaderBytes + kFilePositions * ATapeStore::kFrameBytes;
static_assert(ATapeStore::kRegionBytes % 4096 == 0, "regions of whole pages");

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool MakeFolder(const std::string& folder, std::string* error)
{
    // Create each missing component; the last one owner-only.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), at == folder.size() ? 0700 : 0755) != 0 && errno != EEXIST) {
            *error = "cannot create the data folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st { };
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "the data folder " + folder + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace

ATapeStore::~ATapeStore()
{
    Close();
}

bool ATapeStore::Open(const std::string& folder, uint32_t machines, std::string* error)
{
    Close();
    if (!MakeFolder(folder, error)) return false;
    regions_ = size_t((kFileBytes + kRegionBytes - 1) / kRegionBytes);
    states_.reset(new uint8_t[size_t(machines) * regions_]());
    region_.reset(new uint8_t[kRegionBytes]);
    for (uint32_t m = 0; m < machines; ++m) {
        char name[32];
        std::snprintf(name, sizeof name, "/machine-%02u.tape", unsigned(m + 1));
        const std::string path = folder + name;
        // Only a tape that is not there is made new. One that is there and
        // holds nothing (0 bytes) had samples once or was never a tape: it
        // is refused and kept like any other damaged tape.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        bool created = false;
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            created = fd >= 0;
            // Made meanwhile by another card: that card holds it (see below).
            if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        }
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
        struct stat st { };
        ::fstat(fd, &st);
        uint8_t header[kHeaderBytes] = {};
        if (created && st.st_size == 0) {
            std::memcpy(header, kMagic, sizeof kMagic);
            PutU32(header + 8, kVersion);
            PutU32(header + 12, kCardTracks);
            PutU32(header + 16, 3);
            PutU32(header + 20, static_cast<uint32_t>(kFilePositions));
            PutU32(header + 24, static_cast<uint32_t>(kHeaderBytes));
            if (::pwrite(fd, header, kHeaderBytes, 0) != static_cast<ssize_t>(kHeaderBytes)
                || ::ftruncate(fd, static_cast<off_t>(kFileBytes)) != 0) {
                *error = "cannot create the tape " + path + ": " + std::strerror(errno);
                ::close(fd);
                ::unlink(path.c_str());
                Close();
                return false;
            }
        } else {
            const bool readable = ::pread(fd, header, kHeaderBytes, 0) == static_cast<ssize_t>(kHeaderBytes);
            if (!readable || std::memcmp(header, kMagic, sizeof kMagic) != 0 || GetU32(header + 8) != kVersion
                || GetU32(header + 12) != kCardTracks || GetU32(header + 16) != 3
                || GetU32(header + 20) != kFilePositions || GetU32(header + 24) != kHeaderBytes
                || static_cast<uint64_t>(st.st_size) != kFileBytes) {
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
        if (t.fd >= 0) ::close(t.fd);
        t = ATape {};
    }
    machines_ = 0;
}

ATapeStore::ARegion ATapeStore::Look(uint32_t machine, size_t region)
{
    uint8_t& state = states_[size_t(machine) * regions_ + region];
    if (state != kUnknown) return ARegion(state);
    // What the file system holds there: nothing (a hole), all of it, or a
    // part. A file system that cannot tell answers "all data", which is then
    // read through the map as before: only tmpfs-like ones take space on a
    // read, and those can tell.
    const int fd = tapes_[machine].fd;
    const off_t from = off_t(region * kRegionBytes);
    const off_t to = off_t(std::min<uint64_t>(uint64_t(from) + kRegionBytes, kFileBytes));
    const off_t data = ::lseek(fd, from, SEEK_DATA);
    if ((data < 0 && errno == ENXIO) || data >= to) {
        state = kEmpty;
    } else if (data < 0) {
        state = kPartial;
    } else {
        const off_t hole = ::lseek(fd, from, SEEK_HOLE);
        state = hole >= to ? kReserved : kPartial;
    }
    // Partly on disk: reserved now, so that playing it reads the map rather
    // than making a system call per frame; pread only while there is no room.
    if (state == kPartial) ReserveRegion(machine, region);
    return ARegion(state);
}

bool ATapeStore::ReserveRegion(uint32_t machine, size_t region)
{
    uint8_t& state = states_[size_t(machine) * regions_ + region];
    if (state == kReserved) return true;
    // Allocated, then the region's own bytes written back through calls that
    // can fail: the file system takes (tmpfs) or maps (ext4, xfs) the space of
    // every page now, or answers ENOSPC, and no sample changes. fallocate
    // alone is not enough on ext4, which still needs room when the map first
    // writes into a block it only reserved, and answers that with SIGBUS.
    const int fd = tapes_[machine].fd;
    const off_t from = off_t(region * kRegionBytes);
    const size_t length = size_t(std::min<uint64_t>(uint64_t(from) + kRegionBytes, kFileBytes) - uint64_t(from));
    int allocated;
    do {
        allocated = ::fallocate(fd, 0, from, off_t(length));
    } while (allocated != 0 && errno == EINTR);
    if (allocated != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    for (size_t done = 0; done < length;) {
        const ssize_t got = ::pread(fd, region_.get() + done, length - done, from + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    for (size_t done = 0; done < length;) {
        const ssize_t put = ::pwrite(fd, region_.get() + done, length - done, from + off_t(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;  // ENOSPC, EDQUOT, EIO: no room; what was written back is what was there
        done += size_t(put);
    }
    state = kReserved;
    return true;
}

bool ATapeStore::ReserveBytes(uint32_t machine, size_t from, size_t to)
{
    for (size_t region = from / kRegionBytes; region <= (to - 1) / kRegionBytes; ++region)
        if (!ReserveRegion(machine, region)) return false;
    return true;
}

bool ATapeStore::Reserve(uint32_t machine, uint32_t position, uint32_t frames)
{
    if (machine >= machines_ || position >= kPositions || frames > kPositions - position) return false;
    if (frames == 0) return true;
    return ReserveBytes(machine, Offset(position), Offset(position) + size_t(frames) * kFrameBytes);
}

void ATapeStore::ReadFrames(uint32_t machine, uint32_t position, uint32_t frames, int32_t* out)
{
    while (frames > kRunFrames) {
        ReadRun(machine, position, kRunFrames, out);
        position += kRunFrames;
        frames -= kRunFrames;
        out += size_t(kRunFrames) * kCardTracks;
    }
    ReadRun(machine, position, frames, out);
}

void ATapeStore::ReadRun(uint32_t machine, uint32_t position, uint32_t frames, int32_t* out)
{
    // Positions past the tape (or of no machine) read as silence.
    uint32_t on = 0;
    if (machine < machines_ && position < kPositions) on = std::min(frames, kPositions - position);
    if (frames == 0) return;
    std::memset(out + size_t(on) * kCardTracks, 0, size_t(frames - on) * kCardTracks * sizeof(int32_t));
    if (on == 0) return;
    const size_t from = Offset(position), to = from + size_t(on) * kFrameBytes;
    // What the regions under the run hold: a run wholly on disk is read
    // through the map, one wholly of holes is silence without touching it,
    // and anything else (a region partly on disk, or a run across regions of
    // both kinds) with one pread, which reads holes as silence too.
    bool reserved = true, empty = true;
    for (size_t region = from / kRegionBytes; region <= (to - 1) / kRegionBytes; ++region) {
        const ARegion state = Look(machine, region);
        reserved = reserved && state == kReserved;
        empty = empty && state == kEmpty;
    }
    const uint8_t* f = tapes_[machine].map + from;
    if (empty) {
        std::memset(out, 0, size_t(on) * kCardTracks * sizeof(int32_t));
        return;
    }
    if (!reserved) {
        const ssize_t got = ::pread(tapes_[machine].fd, run_, to - from, off_t(from));
        // Unreadable: silence rather than an end of the card; a short read
        // gives the positions it holds whole.
        const uint32_t whole = got > 0 ? uint32_t(size_t(got) / kFrameBytes) : 0;
        std::memset(out + size_t(whole) * kCardTracks, 0, size_t(on - whole) * kCardTracks * sizeof(int32_t));
        on = whole;
        f = run_;
    }
    // 24-bit little-endian samples, track 0 first: each shifted into the
    // top of a 32-bit word and back down, which extends its sign.
    for (size_t i = 0; i < size_t(on) * kCardTracks; ++i, f += 3) {
        const uint32_t v = uint32_t(f[0]) << 8 | uint32_t(f[1]) << 16 | uint32_t(f[2]) << 24;
        out[i] = static_cast<int32_t>(v) >> 8;
    }
}

bool ATapeStore::WriteFrames(
    uint32_t machine, uint32_t position, uint32_t frames, const int32_t* in, const uint8_t* write)
{
    if (machine >= machines_ || position >= kPositions || frames > kPositions - position) return false;
    uint8_t* f = tapes_[machine].map + Offset(position);
    for (uint32_t i = 0; i < frames; ++i, f += kFrameBytes, in += kCardTracks) {
        if (write && !write[i]) continue;
        for (uint32_t t = 0; t < kCardTracks; ++t) {
            const uint32_t v = static_cast<uint32_t>(in[t]);
            f[3 * t] = uint8_t(v);
            f[3 * t + 1] = uint8_t(v >> 8);
            f[3 * t + 2] = uint8_t(v >> 16);
        }
    }
    return true;
}

void ATapeStore::Flush()
{
    for (uint32_t m = 0; m < machines_; ++m)
        if (tapes_[m].map) ::msync(tapes_[m].map, tapes_[m].bytes, MS_SYNC);
}
