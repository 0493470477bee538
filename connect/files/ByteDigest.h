#pragma once
// A running digest of bytes (the program's is SHA-256, connect/record): what
// a sound file takes its fixity with while its bytes pass through it, and
// what a whole descriptor is read into when they did not (DigestDescriptor).
//
// Thread: one thread at a time per object. Add makes no allocation (the
// recording writer and the playback pump call it).

#include <cstddef>
#include <cstdint>
#include <string>

class AByteDigest {
public:
    virtual ~AByteDigest() = default;
    // Forgets every byte added.
    virtual void Restart() = 0;
    virtual void Add(const void* bytes, size_t n) = 0;
    // The digest, in lower-case hex, of every byte added followed by the n
    // bytes of tail; the digest itself goes on as it was.
    virtual std::string Peek(const void* tail = nullptr, size_t n = 0) const = 0;
};

// Reads a descriptor at offsets (pread, so a sound file reading through it
// keeps its position) from offset `from` to its end into whole, and the bytes
// in [dataFrom, dataTo) among them also into data (when given). read is the
// bytes read in all and dataFound those of [dataFrom, dataTo). False, with
// the errno value in error, when a read failed.
struct ADescriptorRead {
    int64_t end = 0;  // the offset where the descriptor ended
    int64_t dataFound = 0;
    int error = 0;
};
bool DigestDescriptor(int descriptor, int64_t from, int64_t dataFrom, int64_t dataTo, AByteDigest& whole,
    AByteDigest* data, ADescriptorRead& read);
