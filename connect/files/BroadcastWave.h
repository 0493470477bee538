#pragma once
// The Broadcast Wave "bext" chunk (version 1 layout): who made a WAV file,
// when, and where on the timeline its first sample sits, as a 64-bit count of
// samples since midnight (the time reference). DAWs that read Broadcast Wave
// place a file at its time reference; this program maps tape time
// 00:00:00.00 (card position kTapeZeroSample) to time reference 0.
//
// Layout of the body, little-endian, text fields zero-padded ASCII:
//   0    256  description
//   256   32  originator
//   288   32  originator reference
//   320   10  origination date "yyyy-mm-dd"
//   330    8  origination time "hh:mm:ss"
//   338    8  time reference, low word then high word
//   346    2  version (1)
//   348   64  UMID (zero: none)
//   412  190  reserved (zero)
//   602    n  coding history, lines ending in CR LF
//
// Thread: any (plain data and pure functions).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kBextFixedSize = 602;
inline constexpr int32_t kBextTimeReferenceAt = 338;
inline constexpr const char* kBextOriginator = "Zeva Connect";

struct ABroadcastInfo {
    bool present = false;  // the file has a readable bext chunk
    std::string description;
    std::string originator;
    std::string originatorReference;
    std::string originationDate;
    std::string originationTime;
    uint64_t timeReference = 0;
    uint16_t version = 1;
    bool umidSet = false;  // any UMID byte is not zero
    std::string codingHistory;
};

// The body bytes of info (present is not stored). Text longer than its field
// is cut to the field.
std::vector<uint8_t> EncodeBext(const ABroadcastInfo& info);

// Reads a body of size bytes; false when it is shorter than the fixed part.
// Text fields stop at their first zero byte.
bool DecodeBext(const uint8_t* body, size_t size, ABroadcastInfo& info);

// The time reference of a file starting at card position start, at rate:
// start − kTapeZeroSample; a start before tape zero is taken as that time
// before midnight (time of day wraps every 24 hours, as DAW timelines do).
uint64_t TimeReferenceOf(uint32_t start, int32_t rate);

// The card position kTapeZeroSample + reference, or false when that lies
// beyond the last card position.
bool CardPositionOf(uint64_t reference, uint32_t& start);
