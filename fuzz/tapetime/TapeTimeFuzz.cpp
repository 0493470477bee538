// Tape times typed by the user or read back from the stored preferences:
// Parse must accept only valid times, and every time it accepts must survive
// Format, Parse and both sample-position conversions unchanged.
#include "connect/files/TapeTime.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text as a C string, ending at the first NUL as a caller's would.
    const std::string text(reinterpret_cast<const char*>(data), size);
    ATapeTime time(1, 2, 3, 4);
    const bool ok = time.Parse(text.c_str());
    if (!ok) {
        Require(time.IsNoTime());
        return 0;
    }
    if (time.IsNoTime()) {
        Require(time.Format() == "--:--:--.--");
        return 0;
    }
    Require(time.hours >= 0 && time.hours < 24);
    Require(time.minutes >= 0 && time.minutes < 60);
    Require(time.seconds >= 0 && time.seconds < 60);
    Require(time.hundredths >= 0 && time.hundredths < 100);

    ATapeTime again;
    Require(again.Parse(time.Format().c_str()));
    Require(again == time);
    for (int32_t rate : { 44100, 48000 }) {
        const ATapeTime back = ATapeTime::FromSamplePosition(time.ToSamplePosition(rate), rate);
        Require(back == time && !back.IsNoTime());
    }
    return 0;
}
