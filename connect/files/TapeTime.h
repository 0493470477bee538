#pragma once
// Tape time: a position on the tape machines' timeline as the user sees it
// (hours, minutes, seconds, hundredths), and its conversion to and from the
// card's sample positions.
//
// A card sample position is an unsigned 32-bit count of samples as the card
// reports it; kTapeZeroSample (cardapi/ZevaCardFacts.h) is tape time
// 00:00:00.00 at every sample rate.
//
// The value is plain data: copy it freely, it owns nothing, and it may be used
// from any thread (no shared state, no allocation except the std::string
// overload of Format).

#include "cardapi/ZevaCardFacts.h"

#include <cstdint>
#include <string>

inline constexpr int32_t kHundredthsPerSecond = 100;

// Result of ToSamplePosition for a time whose position lies beyond what the
// card's 32-bit counter can hold (only reachable with fields outside their
// valid ranges): the largest position, never a wrapped-around one.
inline constexpr uint32_t kLastSamplePosition = 0xFFFFFFFFu;

class ATapeTime {
public:
    // The hours value that marks the no-time value ("--:--:--.--"): a time
    // that is not set or was out of range.
    static constexpr int8_t kNoTimeHours = 24;
    // Size of the buffer Format writes into, terminator included.
    static constexpr int kFormatSize = 12;

    // 00:00:00.00.
    constexpr ATapeTime() = default;
    // Exactly the four fields given; no range check.
    constexpr ATapeTime(int8_t h, int8_t m, int8_t s, int8_t hs) : hours(h), minutes(m), seconds(s), hundredths(hs) { }

    // Splits a count of hundredths; 24 hours and beyond give NoTime().
    static ATapeTime FromHundredths(uint32_t count);
    // ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths, as is (the
    // no-time value gives 8,640,000).
    int32_t ToHundredths() const;

    // Writes "HH:MM:SS.hh" or "--:--:--.--" into buffer, which holds at least
    // kFormatSize characters; always terminated, never longer (fields outside
    // their ranges are cut off rather than overrun the buffer).
    void Format(char* buffer) const;
    std::string Format() const;

    // Reads "H:M:S.h" with one or two digits per field (blanks before a number
    // are skipped, anything after the hundredths is ignored) or "--:--:--.--".
    // On success sets the value and returns true. On failure (text missing,
    // fewer than four numbers, a field out of range, a field written with a
    // minus sign) sets the no-time value and returns false.
    bool Parse(const char* text);

    // Card sample position of this time at the given rate (samples per
    // second, 44,100 or 48,000): round(ToHundredths * rate / 100) +
    // kTapeZeroSample. Exact for every valid time and for the no-time value.
    // A result below 0 gives 0, one beyond the 32-bit counter gives
    // kLastSamplePosition; nothing wraps.
    uint32_t ToSamplePosition(int32_t rate) const;
    // Tape time of a card sample position at the given rate, rounded to the
    // nearest hundredth (halves away from zero). A position more than half a
    // hundredth before kTapeZeroSample, or 24 hours or more past it, gives
    // NoTime().
    static ATapeTime FromSamplePosition(uint32_t position, int32_t rate);

    // True when hours is kNoTimeHours (whatever the other fields hold).
    constexpr bool IsNoTime() const { return hours == kNoTimeHours; }
    static constexpr ATapeTime NoTime() { return ATapeTime(kNoTimeHours, 0, 0, 0); }

    // Two no-time values are equal whatever their other fields; otherwise all
    // four fields must match.
    friend bool operator==(const ATapeTime& a, const ATapeTime& b);
    friend bool operator!=(const ATapeTime& a, const ATapeTime& b) { return !(a == b); }
    // Field by field, hours first, as signed numbers; the no-time value (hours
    // 24) therefore orders after every valid time.
    friend bool operator<(const ATapeTime& a, const ATapeTime& b);
    friend bool operator>(const ATapeTime& a, const ATapeTime& b) { return b < a; }
    // Field-wise sum / difference with one carry or borrow per field, wrapping
    // at 24 hours. Meant for valid times: callers test for the no-time value
    // first.
    friend ATapeTime operator+(const ATapeTime& a, const ATapeTime& b);
    friend ATapeTime operator-(const ATapeTime& a, const ATapeTime& b);

    int8_t hours = 0;
    int8_t minutes = 0;
    int8_t seconds = 0;
    int8_t hundredths = 0;
};
