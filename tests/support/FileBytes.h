#pragma once
// A file's bytes as they lie on disk, and their SHA-256 computed here, apart
// from the digests the program takes on its way through the file.
// Header only; the digest needs zeva_sha256.

#include "connect/record/Sha256.h"

#include <fstream>
#include <iterator>
#include <string>

namespace zevatest {

// Every byte of the file at path (empty when it cannot be read).
inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The SHA-256 of bytes in lower-case hex, as sha256sum prints it.
inline std::string Sha256Of(const std::string& bytes)
{
    ASha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.Hex();
}

}  // namespace zevatest
