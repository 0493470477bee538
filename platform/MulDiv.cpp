#include "platform/MulDiv.h"

#include <limits>

int32_t MulDiv(int32_t a, int32_t b, int32_t c)
{
    if (c == 0) return -1;
    // |a * b| <= 2^62, so the product and the doubled remainder fit 64 bits.
    const int64_t product = static_cast<int64_t>(a) * static_cast<int64_t>(b);
    const int64_t divisor = c;
    int64_t quotient = product / divisor;
    const int64_t remainder = product % divisor;
    const int64_t absRemainder = remainder < 0 ? -remainder : remainder;
    const int64_t absDivisor = divisor < 0 ? -divisor : divisor;
    if (2 * absRemainder >= absDivisor) {
        // Round half away from zero: towards the sign of the exact quotient.
        const bool negative = (product < 0) != (divisor < 0);
        quotient += negative ? -1 : 1;
    }
    if (quotient > std::numeric_limits<int32_t>::max() || quotient < std::numeric_limits<int32_t>::min()) return -1;
    return static_cast<int32_t>(quotient);
}
