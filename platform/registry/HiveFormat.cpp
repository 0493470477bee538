#include "platform/registry/HiveFormat.h"

#include "platform/Registry.h"

#include <cstdio>

namespace zeva::registry {

namespace {

constexpr std::string_view kMagic = "ZEVA-REGISTRY 1";

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendQuoted(std::string& out, std::string_view bytes)
{
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (IsControl(c)) {
                out += "\\x";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

// Reads a quoted string at text[pos] (which must be '"'); pos ends after the
// closing quote.
bool ReadQuoted(std::string_view text, size_t& pos, std::string& out, std::string& why)
{
    if (pos >= text.size() || text[pos] != '"') {
        why = "expected '\"'";
        return false;
    }
    ++pos;
    out.clear();
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (pos >= text.size()) break;
        const char e = text[pos++];
        switch (e) {
        case '\\':
            out.push_back('\\');
            break;
        case '"':
            out.push_back('"');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'x': {
            const int hi = pos < text.size() ? HexDigit(text[pos]) : -1;
            const int lo = pos + 1 < text.size() ? HexDigit(text[pos + 1]) : -1;
            if (hi < 0 || lo < 0) {
                why = "bad \\x escape";
                return false;
            }
            out.push_back(static_cast<char>(hi * 16 + lo));
            pos += 2;
            break;
        }
        default:
            why = "unknown escape";
            return false;
        }
    }
    why = "unterminated string";
    return false;
}

uint32_t ReadLe32(const std::vector<uint8_t>& d)
{
    return static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 | static_cast<uint32_t>(d[2]) << 16
        | static_cast<uint32_t>(d[3]) << 24;
}

std::vector<uint8_t> Le32(uint32_t v)
{
    return { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
        static_cast<uint8_t>(v >> 24) };
}

bool ParseValueLine(std::string_view line, Value& value, std::string& why)
{
    size_t pos = 0;
    if (line[0] == '@') {
        value.name.clear();
        pos = 1;
    } else {
        if (!ReadQuoted(line, pos, value.name, why)) return false;
        if (value.name.empty() || !IsValidValueName(value.name)) {
            why = "bad value name";
            return false;
        }
    }
    if (pos >= line.size() || line[pos] != '=') {
        why = "expected '='";
        return false;
    }
    const std::string_view rest = line.substr(pos + 1);
    if (rest.substr(0, 3) == "sz:") {
        size_t at = 3;
        std::string text;
        if (!ReadQuoted(rest, at, text, why)) return false;
        if (at != rest.size()) {
            why = "text after the string";
            return false;
        }
        if (text.size() + 1 > kMaxValueBytes) {
            why = "value too large";
            return false;
        }
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return true;
    }
    if (rest.substr(0, 6) == "dword:") {
        const std::string_view digits = rest.substr(6);
        if (digits.size() != 8) {
            why = "a dword has 8 hex digits";
            return false;
        }
        uint32_t v = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) {
                why = "bad hex digit";
                return false;
            }
            v = v << 4 | static_cast<uint32_t>(d);
        }
        value.type = REG_DWORD;
        value.data = Le32(v);
        return true;
    }
    if (rest.substr(0, 4) == "hex(") {
        size_t at = 4;
        uint64_t type = 0;
        size_t digits = 0;
        while (at < rest.size() && HexDigit(rest[at]) >= 0 && digits < 9) {
            type = type << 4 | static_cast<uint64_t>(HexDigit(rest[at]));
            ++at;
            ++digits;
        }
        if (digits == 0 || type > 0xFFFFFFFFu || rest.substr(at, 2) != "):") {
            why = "bad hex(kind):";
            return false;
        }
        at += 2;
        value.type = static_cast<DWORD>(type);
        value.data.clear();
        while (at < rest.size()) {
            if (at + 2 > rest.size() || HexDigit(rest[at]) < 0 || HexDigit(rest[at + 1]) < 0) {
                why = "bad hex byte";
                return false;
            }
            if (value.data.size() >= kMaxValueBytes) {
                why = "value too large";
                return false;
            }
            value.data.push_back(static_cast<uint8_t>(HexDigit(rest[at]) * 16 + HexDigit(rest[at + 1])));
            at += 2;
            if (at < rest.size()) {
                if (rest[at] != ',' || at + 1 == rest.size()) {
                    why = "bytes are separated by ','";
                    return false;
                }
                ++at;
            }
        }
        return true;
    }
    why = "unknown value kind";
    return false;
}

// path: the key's path from the root, one buffer for the whole walk (each
// child appends its name and takes it off again), so deep trees cost no copy
// of every parent's path.
void SerializeKey(const Key& key, std::string& path, std::string& out)
{
    // The root gets a section only when it holds values; every other key
    // gets one even when empty, so that empty keys survive.
    if (!path.empty() || !key.values.empty()) {
        out += '[';
        out += path;
        out += "]\n";
        for (const auto& [folded, value] : key.values) {
            (void)folded;
            if (value.name.empty())
                out += '@';
            else
                AppendQuoted(out, value.name);
            out += '=';
            const auto& d = value.data;
            if (value.type == REG_SZ && !d.empty() && d.back() == 0) {
                out += "sz:";
                AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(d.data()), d.size() - 1));
            } else if (value.type == REG_DWORD && d.size() == 4) {
                char digits[16];
                std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned>(ReadLe32(d)));
                out += digits;
            } else {
                char head[24];
                std::snprintf(head, sizeof head, "hex(%x):", static_cast<unsigned>(value.type));
                out += head;
                static const char kHex[] = "0123456789abcdef";
                for (size_t i = 0; i < d.size(); ++i) {
                    if (i != 0) out += ',';
                    out.push_back(kHex[d[i] >> 4]);
                    out.push_back(kHex[d[i] & 15]);
                }
            }
            out += '\n';
        }
        out += '\n';
    }
    const size_t length = path.size();
    for (const auto& [folded, child] : key.children) {
        (void)folded;
        if (length != 0) path += '\\';
        path += child->name;
        SerializeKey(*child, path, out);
        path.resize(length);
    }
}

}  // namespace

std::string FoldName(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) c = Lower(c);
    return folded;
}

bool IsValidKeyName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxKeyNameBytes) return false;
    for (char c : name)
        if (c == '\\' || IsControl(static_cast<unsigned char>(c))) return false;
    return true;
}

bool IsValidValueName(std::string_view name)
{
    return name.size() <= kMaxValueNameBytes;
}

bool ParseHive(std::string_view text, Key& root, ParseError* error)
{
    root.children.clear();
    root.values.clear();
    root.name.clear();
    auto fail = [&](size_t line, std::string why) {
        root.children.clear();
        root.values.clear();
        if (error != nullptr) {
            error->line = line;
            error->message = std::move(why);
        }
        return false;
    };
    if (text.size() > kMaxHiveFileBytes) return fail(0, "file too large");

    bool sawMagic = false;
    Key* current = nullptr;
    // The section before, and how deep it was: a written hive puts every key
    // right after its parent, so a section that extends the one before goes
    // on from that key. Walking each deep path from the root instead would
    // cost the square of the depth.
    std::string_view previousPath;
    Key* previousKey = nullptr;
    size_t previousDepth = 0;
    size_t lineNumber = 0;
    size_t pos = 0;
    std::string why;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        line.remove_prefix(lead);
        if (line.empty() || line[0] == ';') continue;

        if (!sawMagic) {
            if (line != kMagic) return fail(lineNumber, "not a registry hive (no ZEVA-REGISTRY 1 line)");
            sawMagic = true;
            continue;
        }
        if (line[0] == '[') {
            if (line.back() != ']') return fail(lineNumber, "section without ']'");
            const std::string_view fullPath = line.substr(1, line.size() - 2);
            std::string_view path = fullPath;
            current = &root;
            size_t depth = 0;
            if (previousKey != nullptr && path.size() > previousPath.size() && path[previousPath.size()] == '\\'
                && path.compare(0, previousPath.size(), previousPath) == 0) {
                current = previousKey;
                depth = previousDepth;
                path.remove_prefix(previousPath.size() + 1);
                if (path.empty()) return fail(lineNumber, "bad key name");
            }
            while (!path.empty()) {
                const size_t cut = path.find('\\');
                const std::string_view name = path.substr(0, cut);
                if (!IsValidKeyName(name)) return fail(lineNumber, "bad key name");
                if (++depth > kMaxKeyDepth) return fail(lineNumber, "keys nested too deep");
                auto& slot = current->children[FoldName(name)];
                if (!slot) {
                    slot = std::make_unique<Key>();
                    slot->name = std::string(name);
                }
                current = slot.get();
                if (cut == std::string_view::npos) break;
                path.remove_prefix(cut + 1);
                if (path.empty()) return fail(lineNumber, "bad key name");
            }
            if (current != &root) {
                previousPath = fullPath;
                previousKey = current;
                previousDepth = depth;
            }
            continue;
        }
        if (line[0] == '"' || line[0] == '@') {
            if (current == nullptr) return fail(lineNumber, "value outside a key");
            Value value;
            if (!ParseValueLine(line, value, why)) return fail(lineNumber, why);
            std::string folded = FoldName(value.name);
            current->values[std::move(folded)] = std::move(value);
            continue;
        }
        return fail(lineNumber, "unrecognised line");
    }
    // A file with no meaningful line at all (an empty file) is an empty hive.
    return true;
}

std::string SerializeHive(const Key& root)
{
    std::string out;
    out += "; Zeva registry hive. Written by the programs of the suite; edit only\n";
    out += "; while none of them runs.\n";
    out += kMagic;
    out += "\n\n";
    std::string path;
    SerializeKey(root, path, out);
    return out;
}

}  // namespace zeva::registry
