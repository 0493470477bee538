#pragma once
// SHA-256 (FIPS 180-4), incremental: Update with any number of byte runs,
// then Final for the 32-byte digest (or Hex for its 64 lower-case hex
// digits). After Final the object starts over.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class ASha256 {
public:
    ASha256() { Reset(); }
    void Reset();
    void Update(const void* bytes, size_t n);
    std::array<uint8_t, 32> Final();
    std::string Hex();

private:
    void Block(const uint8_t* block);
    uint32_t state[8];
    uint8_t buffer[64];
    size_t buffered;
    uint64_t totalBytes;
};
