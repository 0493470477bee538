#pragma once
// The program's current sample rate: one value for all of Zeva Connect
// (44,100 or 48,000 samples per second, 48,000 at start). Every tape-time
// conversion of the sound files uses it, and a new sound file takes it as its
// own rate. The engine sets it whenever the card's rate changes.
//
// Thread: any. The value is a single std::atomic word (relaxed ordering: it is
// an independent setting, nothing else is published through it).

#include <cstdint>

inline constexpr int32_t kDefaultSampleRate = 48000;

int32_t CurrentSampleRate();
void SetCurrentSampleRate(int32_t rate);
