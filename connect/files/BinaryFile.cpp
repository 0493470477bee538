#include "connect/files/BinaryFile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

AFileException::AFileException(const char* what, int errorNumber) : std::runtime_error(what), error(errorNumber) { }

ABinaryFile::~ABinaryFile()
{
    Abort();
}

namespace {

// Only regular files are sound files: a pipe or a device would block the
// opener or swallow the recording. The descriptor was opened non-blocking so
// that even a pipe without a writer cannot hang the open; a regular file is
// switched back to ordinary blocking transfers here.
bool IsPlainFile(int descriptor)
{
    struct stat info { };
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

bool ABinaryFile::Open(const std::string& path, AOpenMode mode)
{
    if (fd >= 0 || path.empty()) return false;
    int descriptor = -1;
    if (mode == kCreateReadWrite) {
        // Not O_TRUNC: a file somebody else holds must survive the refusal,
        // so it is cut only once the lock is ours.
        descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (descriptor < 0) return false;
        if (!IsPlainFile(descriptor) || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            ::close(descriptor);
            return false;
        }
        // Cut only a file that has bytes: on some file systems (ext4) cutting
        // marks the file for a forced write-back when it is closed, which a
        // new recording need not pay.
        struct stat info { };
        if (::fstat(descriptor, &info) != 0 || (info.st_size > 0 && ::ftruncate(descriptor, 0) != 0)) {
            ::close(descriptor);
            return false;
        }
    } else if (mode == kUpdateExisting) {
        descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (descriptor < 0) return false;
        // The lock also refuses a file that a recording still holds.
        if (!IsPlainFile(descriptor) || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            ::close(descriptor);
            return false;
        }
    } else if (mode == kReadOnly) {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (descriptor < 0) return false;
        if (!IsPlainFile(descriptor) || ::flock(descriptor, LOCK_SH | LOCK_NB) != 0) {
            ::close(descriptor);
            return false;
        }
    } else {
        return false;
    }
    fd = descriptor;
    position = 0;
    return true;
}

int32_t ABinaryFile::Read(void* buffer, int32_t n)
{
    if (fd < 0) throw AFileException("read on a closed file", EBADF);
    if (n <= 0) return 0;
    auto* bytes = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd, bytes + done, static_cast<size_t>(n - done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw AFileException("read failed", errno);
        }
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    position += done;
    return done;
}

void ABinaryFile::Write(const void* bytes, int32_t n)
{
    if (fd < 0) throw AFileException("write on a closed file", EBADF);
    if (n <= 0) return;
    if (position + n > INT32_MAX) throw AFileException("write beyond the 32-bit file size", EFBIG);
    const auto* data = static_cast<const char*>(bytes);
    int32_t done = 0;
    while (done < n) {
        ssize_t put = ::write(fd, data + done, static_cast<size_t>(n - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            // The descriptor's offset moved by what was written; keep in step.
            position += done;
            throw AFileException("write failed", errno);
        }
        if (put == 0) {
            position += done;
            throw AFileException("short write", 0);
        }
        done += static_cast<int32_t>(put);
    }
    position += done;
}

void ABinaryFile::WriteAt(int32_t offset, const void* bytes, int32_t n)
{
    if (fd < 0) throw AFileException("write on a closed file", EBADF);
    if (offset < 0) throw AFileException("write before the start of the file", EINVAL);
    if (n <= 0) return;
    if (static_cast<int64_t>(offset) + n > INT32_MAX) throw AFileException("write beyond the 32-bit file size", EFBIG);
    const auto* data = static_cast<const char*>(bytes);
    int32_t done = 0;
    while (done < n) {
        ssize_t put = ::pwrite(fd, data + done, static_cast<size_t>(n - done), static_cast<off_t>(offset) + done);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw AFileException("write failed", errno);
        }
        if (put == 0) throw AFileException("short write", 0);
        done += static_cast<int32_t>(put);
    }
}

int32_t ABinaryFile::Seek(int32_t offset)
{
    if (fd < 0) throw AFileException("seek on a closed file", EBADF);
    if (offset < 0) throw AFileException("seek before the start of the file", EINVAL);
    off_t landed = ::lseek(fd, offset, SEEK_SET);
    if (landed < 0) throw AFileException("seek failed", errno);
    position = landed;
    return static_cast<int32_t>(landed);
}

int32_t ABinaryFile::GetPosition() const
{
    if (fd < 0) throw AFileException("position of a closed file", EBADF);
    return static_cast<int32_t>(position);
}

int32_t ABinaryFile::GetLength() const
{
    if (fd < 0) throw AFileException("length of a closed file", EBADF);
    struct stat info { };
    if (::fstat(fd, &info) != 0) throw AFileException("length unreadable", errno);
    if (info.st_size > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(info.st_size);
}

void ABinaryFile::SetLength(int32_t length)
{
    if (fd < 0) throw AFileException("length change on a closed file", EBADF);
    if (length < 0 || ::ftruncate(fd, length) != 0)
        throw AFileException("length change failed", length < 0 ? EINVAL : errno);
}

void ABinaryFile::Flush()
{
    if (fd < 0) throw AFileException("flush of a closed file", EBADF);
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) throw AFileException("flush failed", errno);
}

void ABinaryFile::Close()
{
    if (fd < 0) return;
    int descriptor = fd;
    fd = -1;
    position = 0;
    // close() releases the lock too. An error here may mean written data did
    // not reach the disk (for example on a network file system).
    if (::close(descriptor) != 0 && errno != EINTR) throw AFileException("close failed", errno);
}

void ABinaryFile::Abort()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
        position = 0;
    }
}

AMemoryFile::AMemoryFile(const char* name) : fd(::memfd_create(name, MFD_CLOEXEC)) { }

AMemoryFile::~AMemoryFile()
{
    if (fd >= 0) ::close(fd);
}

bool AMemoryFile::Assign(const void* bytes, size_t n)
{
    if (fd < 0 || n > static_cast<size_t>(INT32_MAX) || ::ftruncate(fd, 0) != 0) return false;
    const auto* data = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd, data + done, n - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

std::string AMemoryFile::Path() const
{
    // Opening the descriptor's entry opens the memory file afresh, as a
    // name opens a disk file: its own position, its own lock.
    return fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : std::string();
}
