// The forwarding table that ZevaKolAPI binds to: one entry per card
// function, each answering in two 16-bit halves.
#include "cardapi/ZevaThunk.h"
#include "emulator/zeva16/Zeva16Card.h"

#include <utility>

namespace {

template <uint16_t Index> AZevaThunkResult Entry(uint32_t a0, uint32_t a1)
{
    const uint32_t result = zevacard::Zeva16Call(Index, a0, a1);
    return AZevaThunkResult { static_cast<uint16_t>(result & 0xFFFF), static_cast<uint16_t>(result >> 16) };
}

template <uint16_t... Indices> constexpr AZevaThunkData16 MakeTable(std::integer_sequence<uint16_t, Indices...>)
{
    return AZevaThunkData16 { ZEVA_THUNK_CHECK, ZEVA_THUNK_VERSION, kThunkEntryCount, { &Entry<Indices>... } };
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const AZevaThunkData16 ZEVAThk_ThunkData16
    = MakeTable(std::make_integer_sequence<uint16_t, kThunkEntryCount>());
