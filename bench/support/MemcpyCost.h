#pragma once

// The yardstick the card benchmarks hold their cost per byte against: what
// memcpy costs per byte on this machine, in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zevabench {

// Nanoseconds per byte of memcpy in 64 KiB pieces between two 4 MiB buffers,
// the best of several rounds.
inline double MemcpyNanosecondsPerByte()
{
    constexpr size_t kBuffer = 4 << 20, kPiece = 64 << 10;
    std::vector<uint8_t> from(kBuffer, 0x5A), to(kBuffer);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        constexpr int kPasses = 16;
        for (int pass = 0; pass < kPasses; ++pass)
            for (size_t at = 0; at < kBuffer; at += kPiece) std::memcpy(to.data() + at, from.data() + at, kPiece);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, seconds * 1e9 / double(kBuffer * kPasses));
    }
    return best;
}

}  // namespace zevabench
