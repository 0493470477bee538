#pragma once
// Helpers for the sound file tests: a temporary folder removed afterwards,
// whole-file reads and writes, byte builders in either byte order, and the
// shared way to run another program (tests/support/RunProgram.h).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "connect/files/SampleRate.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using ABytes = std::vector<uint8_t>;

using zevatest::ATempFolder;

// The sound files' current sample rate for a test or a helper, back to what
// it was when the scope ends, also when an ASSERT ends the test early.
class ASampleRateScope {
public:
    explicit ASampleRateScope(int32_t rate) : saved_(CurrentSampleRate()) { SetCurrentSampleRate(rate); }
    ~ASampleRateScope() { SetCurrentSampleRate(saved_); }
    ASampleRateScope(const ASampleRateScope&) = delete;
    ASampleRateScope& operator=(const ASampleRateScope&) = delete;

    void Set(int32_t rate) { SetCurrentSampleRate(rate); }

private:
    int32_t saved_;
};

inline ABytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return ABytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const ABytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds expected file images: numbers in the chosen byte order.
class AByteBuilder {
public:
    explicit AByteBuilder(bool littleEndianOrder) : little(littleEndianOrder) { }
    AByteBuilder& Id(const char* id)
    {
        bytes.insert(bytes.end(), id, id + 4);
        return *this;
    }
    AByteBuilder& U16(uint32_t v)
    {
        if (little) {
            Put(v);
            Put(v >> 8);
        } else {
            Put(v >> 8);
            Put(v);
        }
        return *this;
    }
    AByteBuilder& U32(uint32_t v)
    {
        if (little) {
            Put(v);
            Put(v >> 8);
            Put(v >> 16);
            Put(v >> 24);
        } else {
            Put(v >> 24);
            Put(v >> 16);
            Put(v >> 8);
            Put(v);
        }
        return *this;
    }
    AByteBuilder& Raw(const ABytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    AByteBuilder& Raw(std::initializer_list<uint8_t> more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    AByteBuilder& Zeros(size_t n)
    {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    AByteBuilder& Text(const std::string& text, size_t field)
    {
        for (size_t i = 0; i < field; ++i) Put(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
        return *this;
    }
    // Overwrites a 32-bit number at offset (for sizes known at the end).
    AByteBuilder& PatchU32(size_t offset, uint32_t v)
    {
        AByteBuilder number(little);
        number.U32(v);
        std::copy(number.bytes.begin(), number.bytes.end(), bytes.begin() + static_cast<long>(offset));
        return *this;
    }
    ABytes bytes;

private:
    void Put(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    bool little;
};

// Deterministic sample bytes: a frame-count-independent pattern so every byte
// position differs from its neighbours.
inline ABytes PatternBytes(size_t n, uint32_t seed = 1)
{
    ABytes out(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

using zevatest::ARunResult;
using zevatest::ProgramExists;
using zevatest::RunProgram;
