#pragma once
// A test double of the card's low-level library: libZeva16.so with the real
// forwarding-table record, whose entries record every forwarded call (index
// and both arguments) and answer with programmed results. Built in variants
// with a broken record to test the refusal at load.
//
// The recorder functions are plain exports of the double; tests look them up
// with dlsym so they never bind to the real Zeva16 by mistake.

#include <cstdint>

extern "C" {

struct AZevaDoubleCall {
    uint32_t index;
    uint32_t a0;
    uint32_t a1;
};

// Forgets recorded calls and programmed results (every entry answers {0, 0}).
void ZevaDoubleReset(void);
// The answer of the entry at index from now on.
void ZevaDoubleSetResult(uint32_t index, uint16_t low, uint16_t high);
// Calls recorded since the last reset (at most kZevaDoubleMaxCalls kept).
uint32_t ZevaDoubleCallCount(void);
// Copies recorded call i; false when there is none.
bool ZevaDoubleGetCall(uint32_t i, AZevaDoubleCall* call);

}  // extern "C"

inline constexpr uint32_t kZevaDoubleMaxCalls = 1024;
