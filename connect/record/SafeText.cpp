#include "connect/record/SafeText.h"

#include <cstdio>

namespace {

bool IsValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        int follow = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (follow < 0 || (follow > 0 && i + static_cast<size_t>(follow) >= text.size())) return false;
        for (size_t k = 1; k <= static_cast<size_t>(follow); ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += follow + 1;
    }
    return true;
}

}  // namespace

// A comment comes from the file: control characters are shown escaped so a
// file cannot drive the terminal.
std::string Printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Utf8Text(const std::string& text)
{
    if (IsValidUtf8(text)) return text;
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
