#include "connect/files/BroadcastWave.h"

#include "connect/files/TapeTime.h"

#include <algorithm>
#include <cstring>

namespace {

void PutText(std::vector<uint8_t>& out, size_t at, size_t field, const std::string& text)
{
    std::memcpy(out.data() + at, text.data(), std::min(field, text.size()));
}

std::string GetText(const uint8_t* body, size_t at, size_t field)
{
    const auto* start = reinterpret_cast<const char*>(body + at);
    const void* zero = std::memchr(start, 0, field);
    return std::string(start, zero ? static_cast<size_t>(static_cast<const char*>(zero) - start) : field);
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* body, size_t at)
{
    return static_cast<uint32_t>(body[at]) | (static_cast<uint32_t>(body[at + 1]) << 8)
        | (static_cast<uint32_t>(body[at + 2]) << 16) | (static_cast<uint32_t>(body[at + 3]) << 24);
}

}  // namespace

std::vector<uint8_t> EncodeBext(const ABroadcastInfo& info)
{
    std::vector<uint8_t> out(static_cast<size_t>(kBextFixedSize) + info.codingHistory.size(), 0);
    PutText(out, 0, 256, info.description);
    PutText(out, 256, 32, info.originator);
    PutText(out, 288, 32, info.originatorReference);
    PutText(out, 320, 10, info.originationDate);
    PutText(out, 330, 8, info.originationTime);
    PutU32(out, kBextTimeReferenceAt, static_cast<uint32_t>(info.timeReference));
    PutU32(out, kBextTimeReferenceAt + 4, static_cast<uint32_t>(info.timeReference >> 32));
    out[346] = static_cast<uint8_t>(info.version);
    out[347] = static_cast<uint8_t>(info.version >> 8);
    PutText(out, static_cast<size_t>(kBextFixedSize), info.codingHistory.size(), info.codingHistory);
    return out;
}

bool DecodeBext(const uint8_t* body, size_t size, ABroadcastInfo& info)
{
    if (size < static_cast<size_t>(kBextFixedSize)) return false;
    info.description = GetText(body, 0, 256);
    info.originator = GetText(body, 256, 32);
    info.originatorReference = GetText(body, 288, 32);
    info.originationDate = GetText(body, 320, 10);
    info.originationTime = GetText(body, 330, 8);
    info.timeReference
        = GetU32(body, kBextTimeReferenceAt) | (static_cast<uint64_t>(GetU32(body, kBextTimeReferenceAt + 4)) << 32);
    info.version = static_cast<uint16_t>(body[346] | (body[347] << 8));
    info.umidSet = std::any_of(body + 348, body + 412, [](uint8_t b) { return b != 0; });
    info.codingHistory = GetText(body, kBextFixedSize, size - static_cast<size_t>(kBextFixedSize));
    info.present = true;
    return true;
}

uint64_t TimeReferenceOf(uint32_t start, int32_t rate)
{
    if (start >= kTapeZeroSample) return start - kTapeZeroSample;
    const uint64_t day = 86400ull * static_cast<uint64_t>(rate > 0 ? rate : 0);
    const uint64_t before = kTapeZeroSample - start;
    return day > before ? day - before : 0;
}

bool CardPositionOf(uint64_t reference, uint32_t& start)
{
    if (reference > UINT32_MAX - static_cast<uint64_t>(kTapeZeroSample)) return false;
    start = static_cast<uint32_t>(kTapeZeroSample + reference);
    return true;
}
