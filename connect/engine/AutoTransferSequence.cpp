#include "connect/engine/AutoTransferSequence.h"

#include <algorithm>
#include <cmath>

namespace {

int64_t ParkWindow(int32_t rate)
{
    return int64_t(rate) * kAutoTransferParkHundredths / kHundredthsPerSecond;
}

}  // namespace

AAutoTransferAim WindowAutoTransferAim(const ATapeTime& start, const ATapeTime& end, int32_t rate)
{
    AAutoTransferAim aim;
    aim.locateAt = int64_t(start.ToSamplePosition(rate)) - int64_t(kAutoTransferPreRollSeconds) * rate;
    aim.parkWindow = ParkWindow(rate);
    // The window stops once the Location display's time is later than the
    // end plus the post-roll. A position shows as its time rounded to the
    // nearest hundredth (halves up), so the last position that shows at most
    // T hundredths is n samples past tape zero with 200n < (2T + 1) x rate.
    const ATapeTime last = end + ATapeTime(0, 0, int8_t(kAutoTransferPostRollSeconds), 0);
    const int64_t t = last.ToHundredths();
    const int64_t twice = (2 * t + 1) * int64_t(rate);
    aim.stopAfter = int64_t(kTapeZeroSample) + (twice + 199) / 200 - 1;
    return aim;
}

AAutoTransferAim RangeAutoTransferAim(
    uint32_t start, uint32_t end, int32_t rate, double preRollSeconds, double postRollSeconds, uint32_t tapeEnd)
{
    AAutoTransferAim aim;
    aim.locateAt = std::max<int64_t>(int64_t(start) - int64_t(std::llround(preRollSeconds * rate)), 0);
    aim.parkWindow = ParkWindow(rate);
    aim.stopAfter = int64_t(end) + int64_t(std::llround(postRollSeconds * rate));
    if (tapeEnd != 0) {
        // The post-roll ends at the tape's end at the latest, where the
        // machines stop by themselves.
        aim.tapeLast = int64_t(tapeEnd) - 1;
        aim.stopAfter = std::min(aim.stopAfter, aim.tapeLast - 1);
    }
    return aim;
}

AAutoTransferSequence::AAction AAutoTransferSequence::Next(
    const AAutoTransferAim& aim, int16_t mode, int64_t position, uint32_t now)
{
    switch (step) {
    case kLocating:
        step = kParking;
        return kSendLocate;
    case kParking:
        if (mode != kModeStop || position <= aim.locateAt - aim.parkWindow || position >= aim.locateAt + aim.parkWindow)
            return kNothing;
        if (!settling) {
            settling = true;
            settleSince = now;
        }
        if (now - settleSince < kAutoTransferSettleMs) return kNothing;
        step = kRolling;
        return kRequestTransfer;
    case kRolling:
        if ((Rolling(mode) && position > aim.stopAfter) || (mode == kModeStop && position >= aim.tapeLast)) {
            step = kIdle;
            return kRequestStop;
        }
        return kNothing;
    default:
        return kNothing;
    }
}
