#include "connect/files/TapeTime.h"

#include "platform/MulDiv.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t kSecondsPerMinute = 60;
constexpr int32_t kMinutesPerHour = 60;
constexpr int32_t kHoursPerDay = 24;
constexpr const char* kNoTimeText = "--:--:--.--";

// n * mul / div rounded to the nearest integer, halves away from zero: the
// rounding of MulDiv, for products whose quotient does not fit 32 bits.
// div > 0.
int64_t ScaleRounded(int64_t n, int64_t mul, int64_t div)
{
    const int64_t product = n * mul;
    if (product >= 0) {
        return (product + div / 2) / div;
    }
    return -((-product + div / 2) / div);
}

bool FitsInt32(int64_t value)
{
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// value * mul / div, rounded. MulDiv where its 32-bit result holds the answer
// (every tape time up to 12:25:39.24 at 48 kHz); beyond that, the same
// rounding in 64 bits, because later times still fit the card's unsigned
// 32-bit counter and must not come back as MulDiv's overflow answer -1.
int64_t Scale(int64_t value, int32_t mul, int32_t div)
{
    const int64_t wide = ScaleRounded(value, mul, div);
    if (FitsInt32(value) && FitsInt32(wide)) {
        return MulDiv(static_cast<int32_t>(value), mul, div);
    }
    return wide;
}

// Reads one number the way "%2d" of formatted input does: blanks skipped,
// then at most two characters, a sign counting as one of them, at least one
// digit. A minus sign is refused outright: no field of a tape time is
// negative, and "-1" must not pass as a time.
bool ScanField(const char*& p, int& value)
{
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    int width = 2;
    if (*p == '-') {
        return false;
    }
    if (*p == '+') {
        ++p;
        --width;
    }
    int digits = 0;
    value = 0;
    while (width > 0 && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        ++p;
        --width;
        ++digits;
    }
    return digits > 0;
}

}  // namespace

ATapeTime ATapeTime::FromHundredths(uint32_t count)
{
    const uint32_t hundredths = count % kHundredthsPerSecond;
    const uint32_t totalSeconds = count / kHundredthsPerSecond;
    const uint32_t seconds = totalSeconds % kSecondsPerMinute;
    const uint32_t minutes = (totalSeconds / kSecondsPerMinute) % kMinutesPerHour;
    const uint32_t hours = totalSeconds / (kSecondsPerMinute * kMinutesPerHour);
    if (hours >= static_cast<uint32_t>(kHoursPerDay)) {
        return NoTime();
    }
    return ATapeTime(static_cast<int8_t>(hours), static_cast<int8_t>(minutes), static_cast<int8_t>(seconds),
        static_cast<int8_t>(hundredths));
}

int32_t ATapeTime::ToHundredths() const
{
    return ((int32_t { hours } * kMinutesPerHour + minutes) * kSecondsPerMinute + seconds) * kHundredthsPerSecond
        + hundredths;
}

void ATapeTime::Format(char* buffer) const
{
    if (IsNoTime()) {
        std::memcpy(buffer, kNoTimeText, kFormatSize);
        return;
    }
    // A field outside its range (e.g. -100) needs more than two characters:
    // format in full, then hand over at most what the caller's buffer holds.
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", hours, minutes, seconds, hundredths);
    const size_t kept = length < kFormatSize ? static_cast<size_t>(length) : static_cast<size_t>(kFormatSize - 1);
    std::memcpy(buffer, text, kept);
    buffer[kept] = '\0';
}

std::string ATapeTime::Format() const
{
    char buffer[kFormatSize];
    Format(buffer);
    return buffer;
}

bool ATapeTime::Parse(const char* text)
{
    *this = NoTime();
    if (text == nullptr) {
        return false;
    }
    if (std::strcmp(text, kNoTimeText) == 0) {
        return true;
    }
    int fields[4] = {};
    const char separators[3] = { ':', ':', '.' };
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (!ScanField(p, fields[i])) {
            return false;
        }
        if (i < 3) {
            if (*p != separators[i]) {
                return false;
            }
            ++p;
        }
    }
    if (fields[0] >= kHoursPerDay || fields[1] >= kMinutesPerHour || fields[2] >= kSecondsPerMinute
        || fields[3] >= kHundredthsPerSecond) {
        return false;
    }
    *this = ATapeTime(static_cast<int8_t>(fields[0]), static_cast<int8_t>(fields[1]), static_cast<int8_t>(fields[2]),
        static_cast<int8_t>(fields[3]));
    return true;
}

uint32_t ATapeTime::ToSamplePosition(int32_t rate) const
{
    // A hundredth is a whole number of samples at both card rates, so this
    // direction is exact.
    const int64_t position = Scale(ToHundredths(), rate, kHundredthsPerSecond) + int64_t { kTapeZeroSample };
    if (position < 0) {
        return 0;
    }
    if (position > int64_t { kLastSamplePosition }) {
        return kLastSamplePosition;
    }
    return static_cast<uint32_t>(position);
}

ATapeTime ATapeTime::FromSamplePosition(uint32_t position, int32_t rate)
{
    if (rate <= 0) {
        return NoTime();
    }
    // Positions below tape zero give a negative count: before tape time zero,
    // shown as no time.
    const int64_t samplesPastZero = int64_t { position } - int64_t { kTapeZeroSample };
    const int64_t count = Scale(samplesPastZero, kHundredthsPerSecond, rate);
    if (count < 0 || count > int64_t { std::numeric_limits<uint32_t>::max() }) {
        return NoTime();
    }
    return FromHundredths(static_cast<uint32_t>(count));
}

bool operator==(const ATapeTime& a, const ATapeTime& b)
{
    if (a.IsNoTime() || b.IsNoTime()) {
        return a.IsNoTime() && b.IsNoTime();
    }
    return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds && a.hundredths == b.hundredths;
}

bool operator<(const ATapeTime& a, const ATapeTime& b)
{
    if (a.hours != b.hours) {
        return a.hours < b.hours;
    }
    if (a.minutes != b.minutes) {
        return a.minutes < b.minutes;
    }
    if (a.seconds != b.seconds) {
        return a.seconds < b.seconds;
    }
    return a.hundredths < b.hundredths;
}

ATapeTime operator+(const ATapeTime& a, const ATapeTime& b)
{
    int h = a.hours + b.hours;
    int m = a.minutes + b.minutes;
    int s = a.seconds + b.seconds;
    int hs = a.hundredths + b.hundredths;
    if (hs >= kHundredthsPerSecond) {
        hs -= kHundredthsPerSecond;
        ++s;
    }
    if (s >= kSecondsPerMinute) {
        s -= kSecondsPerMinute;
        ++m;
    }
    if (m >= kMinutesPerHour) {
        m -= kMinutesPerHour;
        ++h;
    }
    if (h >= kHoursPerDay) {
        h -= kHoursPerDay;
    }
    return ATapeTime(static_cast<int8_t>(h), static_cast<int8_t>(m), static_cast<int8_t>(s), static_cast<int8_t>(hs));
}

ATapeTime operator-(const ATapeTime& a, const ATapeTime& b)
{
    int h = a.hours - b.hours;
    int m = a.minutes - b.minutes;
    int s = a.seconds - b.seconds;
    int hs = a.hundredths - b.hundredths;
    if (hs < 0) {
        hs += kHundredthsPerSecond;
        --s;
    }
    if (s < 0) {
        s += kSecondsPerMinute;
        --m;
    }
    if (m < 0) {
        m += kMinutesPerHour;
        --h;
    }
    if (h < 0) {
        h += kHoursPerDay;
    }
    return ATapeTime(static_cast<int8_t>(h), static_cast<int8_t>(m), static_cast<int8_t>(s), static_cast<int8_t>(hs));
}
