#include "connect/record/SafeText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// A character that needs the $'...' form: a C0 or C1 control character,
// DEL, or a byte of no UTF-8 character.
bool NeedsEscapes(const std::string& text)
{
    if (!IsValidUtf8(text)) return true;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080-U+009F are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
    }
    return false;
}

bool PlainForShell(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != 0 && std::strchr("_-+=:,./@%", c) != nullptr);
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

std::string ShellQuoted(const std::string& argument)
{
    if (!argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
            return PlainForShell(static_cast<unsigned char>(c));
        }))
        return argument;
    if (!NeedsEscapes(argument)) {
        // Nothing is special inside single quotes but the quote itself,
        // which closes them, is written escaped, and opens them again.
        std::string out = "'";
        for (char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    std::string out = "$'";
    for (size_t i = 0; i < argument.size(); ++i) {
        const auto c = static_cast<unsigned char>(argument[i]);
        const bool c1 = c == 0xC2 && i + 1 < argument.size() && static_cast<unsigned char>(argument[i + 1]) < 0xA0;
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || c1 || (c >= 0x80 && !IsValidUtf8(argument))) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
            if (c1) {
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(argument[++i]));
                out += escaped;
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

std::string ShellCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& a : arguments) line += (line.empty() ? "" : " ") + ShellQuoted(a);
    return line;
}
