#pragma once
// SHA-256 through OpenSSL's libcrypto, incremental: Update with any number of
// byte runs, then Final for the 32-byte digest (or Hex for its 64 lower-case
// hex digits). After Final the object starts over. As an AByteDigest it is
// what the sound files take their fixity with on the way.
//
// Thread: one thread at a time per object.

#include "connect/files/ByteDigest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

class ASha256 : public AByteDigest {
public:
    ASha256();
    ~ASha256() override;
    ASha256(const ASha256&) = delete;
    ASha256& operator=(const ASha256&) = delete;

    void Reset();
    void Update(const void* bytes, size_t n);
    std::array<uint8_t, 32> Final();
    std::string Hex();

    void Restart() override { Reset(); }
    void Add(const void* bytes, size_t n) override { Update(bytes, n); }
    std::string Peek(const void* tail = nullptr, size_t n = 0) const override;

private:
    evp_md_ctx_st* context;
};

// The SHA-256 of every byte a descriptor reads from offset 0 to its end
// (whole), and of the bytes in [dataStart, dataStart + dataBytes) among them
// (data, dataFound of them were there). Reads at offsets (pread), so a
// descriptor a sound file reads through keeps its position. False, with the
// errno value in error, when a read failed.
struct AFileDigests {
    std::string whole, data;
    int64_t size = 0;       // bytes read in all
    int64_t dataFound = 0;  // bytes of the data range that were there
    int error = 0;
};
bool HashDescriptor(int descriptor, int64_t dataStart, int64_t dataBytes, AFileDigests& digests);
