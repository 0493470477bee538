#pragma once
// ABinaryFile: the open disk file inside every sound file. A byte-oriented
// file with a current position; sizes and offsets are signed 32-bit.
//
// Contract:
// - Open for writing creates the file (an existing one is replaced) for
//   reading and writing and shares it with nobody; open for reading shares it
//   with other readers but not with a writer. Sharing is enforced with an
//   advisory lock, which every sound file of the suite takes. Open answers
//   false on failure (missing file, no permission, file in use) and changes
//   nothing on disk then. Open for update takes an existing file as it is,
//   for reading and writing and shared with nobody (repairing a file).
// - Read answers the number of bytes read, fewer at the end of the file.
// - A write that does not write every byte, a failing read, seek, length
//   change, flush or close raises AFileException; the sound file classes
//   catch it at their boundary (code 7), nothing throws past them.
// - Abort closes without raising anything (used by destructors).
// Thread: one thread at a time per object, except WriteAt, which never moves
// the position and may run on one other thread while the owner appends (the
// file thread brings a recording's header up to date meanwhile). Read, Write
// and WriteAt make no allocation (they are called by the pumps on the file
// thread and the audio callback).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class AFileException : public std::runtime_error {
public:
    AFileException(const char* what, int error);
    // The errno value of the failed call, 0 for a short transfer.
    int error;
};

class ABinaryFile {
public:
    enum AOpenMode : int16_t {
        kCreateReadWrite = 1,  // create, replacing, no sharing
        kReadOnly = 2,         // others may read, not write
        kUpdateExisting = 3,   // an existing file as it is, read and write, no sharing
    };

    ABinaryFile() = default;
    ~ABinaryFile();
    ABinaryFile(const ABinaryFile&) = delete;
    ABinaryFile& operator=(const ABinaryFile&) = delete;

    bool Open(const std::string& path, AOpenMode mode);
    bool IsOpen() const { return fd >= 0; }
    // -1 when closed.
    int Descriptor() const { return fd; }

    // Reads up to n bytes at the current position; the count read.
    int32_t Read(void* buffer, int32_t n);
    // Writes all n bytes at the current position or raises AFileException.
    void Write(const void* bytes, int32_t n);
    // Writes all n bytes at offset without using or moving the position, or
    // raises AFileException.
    void WriteAt(int32_t offset, const void* bytes, int32_t n);
    // Moves to offset from the start (beyond the end is allowed, as on every
    // disk file); answers the new position. Negative offsets raise.
    int32_t Seek(int32_t offset);
    int32_t GetPosition() const;
    // Length of the open file in bytes.
    int32_t GetLength() const;
    // Cuts or extends the file to length bytes; the position is unchanged.
    void SetLength(int32_t length);
    void Flush();
    void Close();
    void Abort();

private:
    int fd = -1;
    // Mirrors the descriptor's offset so GetPosition costs no system call.
    int64_t position = 0;
};

// A file that lives in memory only (memfd_create): nothing of it reaches a
// disk, and it is gone with the object. Its Path() is opened by ABinaryFile,
// and so by every sound file, exactly like a disk file's, with the same
// sharing rules (each open is its own, with its own position and lock).
// Used where many short-lived files would otherwise be written to disk (the
// fuzz targets of the sound file readers).
//
// Thread: one thread at a time.
class AMemoryFile {
public:
    explicit AMemoryFile(const char* name = "zeva-memory-file");
    ~AMemoryFile();
    AMemoryFile(const AMemoryFile&) = delete;
    AMemoryFile& operator=(const AMemoryFile&) = delete;

    // False when the system gave no memory file.
    bool IsValid() const { return fd >= 0; }
    // Replaces the whole content with n bytes; false when that failed (no
    // memory, or no memory file), the content then being undefined.
    bool Assign(const void* bytes, size_t n);
    // The name ABinaryFile::Open takes for it; empty when not valid.
    std::string Path() const;

private:
    int fd = -1;
};
