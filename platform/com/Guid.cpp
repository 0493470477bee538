#include "platform/Com.h"

#include <cstdio>

int StringFromGUID2(REFGUID guid, char* text, int size)
{
    if (text == nullptr || size <= 0) return 0;
    if (size < static_cast<int>(kGuidTextLength + 1)) {
        text[0] = '\0';
        return 0;
    }
    std::snprintf(text, kGuidTextLength + 1, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
        static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3),
        guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
        guid.Data4[7]);
    return static_cast<int>(kGuidTextLength + 1);
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly `digits` hex digits at text[pos].
bool ReadHex(const char* text, std::size_t pos, int digits, uint32_t* value)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int h = HexValue(text[pos + static_cast<std::size_t>(i)]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    *value = v;
    return true;
}

}  // namespace

HRESULT CLSIDFromString(const char* text, GUID* guid)
{
    if (text == nullptr || guid == nullptr) return E_POINTER;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    // 0 1       9    14   19   24           37
    for (std::size_t i = 0; i < kGuidTextLength; ++i)
        if (text[i] == '\0') return E_INVALIDARG;
    if (text[kGuidTextLength] != '\0') return E_INVALIDARG;
    if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' || text[37] != '}')
        return E_INVALIDARG;
    GUID g {};
    uint32_t v = 0;
    if (!ReadHex(text, 1, 8, &v)) return E_INVALIDARG;
    g.Data1 = v;
    if (!ReadHex(text, 10, 4, &v)) return E_INVALIDARG;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text, 15, 4, &v)) return E_INVALIDARG;
    g.Data3 = static_cast<uint16_t>(v);
    static constexpr std::size_t kBytePos[8] = { 20, 22, 25, 27, 29, 31, 33, 35 };
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, &v)) return E_INVALIDARG;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    *guid = g;
    return S_OK;
}
