// Devices that only take blocks, for driving the engine's pumps and file
// thread without a card: every block handed to them stays queued until the
// test completes it, the card's start position and master/slave answer are
// what the test sets. Counting the input blocks and keeping a copy of each
// output block are there for the tests that look at them (a benchmark
// leaves the copies off, they would cost an allocation per block).
//
// Threads: the calls run on the pump's thread (the file thread); a test sets
// the fields while no pump runs.
#pragma once

#include "connect/engine/TransferEngine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace zevatest {

struct AFakeStreamCalls {
    using ABytes = std::vector<uint8_t>;

    static constexpr uint32_t kUnknownStart = 0xFFFFFFFFu;

    static inline uint32_t initial = kUnknownStart;  // the card's start position
    static inline uint32_t master = 1;
    static inline MMRESULT addResult = MMSYSERR_NOERROR;
    static inline std::atomic<int> added { 0 };
    // Output blocks in the order they were handed over, with their header,
    // while keepWritten is set.
    static inline bool keepWritten = false;
    static inline std::vector<std::pair<WAVEHDR*, ABytes>> written;
    // Run inside every output device call, on the pump's thread.
    static inline std::function<void()> duringWrite;

    static MMRESULT Add(HWAVEIN, WAVEHDR* h, UINT)
    {
        if (addResult != MMSYSERR_NOERROR) return addResult;
        h->dwFlags |= WHDR_INQUEUE;
        ++added;
        return MMSYSERR_NOERROR;
    }
    static MMRESULT Write(HWAVEOUT, WAVEHDR* h, UINT)
    {
        if (duringWrite) duringWrite();
        h->dwFlags |= WHDR_INQUEUE;
        if (keepWritten) {
            const auto* data = reinterpret_cast<const uint8_t*>(h->lpData);
            written.emplace_back(h, ABytes(data, data + h->dwBufferLength));
        }
        return MMSYSERR_NOERROR;
    }
    static uint32_t Initial() { return initial; }
    static uint32_t Master() { return master; }
    static AStreamCalls Calls() { return { Add, Write, Initial, Master }; }

    // Back to an unknown start on a master card, every block taken, nothing kept.
    static void Clear()
    {
        initial = kUnknownStart;
        master = 1;
        addResult = MMSYSERR_NOERROR;
        added = 0;
        keepWritten = false;
        written.clear();
        duringWrite = nullptr;
    }
};

}  // namespace zevatest
