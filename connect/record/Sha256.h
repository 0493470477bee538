#pragma once
// SHA-256 through OpenSSL's libcrypto, incremental: Update with any number of
// byte runs, then Final for the 32-byte digest (or Hex for its 64 lower-case
// hex digits). After Final the object starts over.
//
// Thread: one thread at a time per object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

class ASha256 {
public:
    ASha256();
    ~ASha256();
    ASha256(const ASha256&) = delete;
    ASha256& operator=(const ASha256&) = delete;

    void Reset();
    void Update(const void* bytes, size_t n);
    std::array<uint8_t, 32> Final();
    std::string Hex();

private:
    evp_md_ctx_st* context;
};
