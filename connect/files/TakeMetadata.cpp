#include "connect/files/TakeMetadata.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <vector>

namespace {

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the UTF-8 character at text[at], or 0 when the bytes there
// are not one (a stray continuation byte, an overlong form, a surrogate, a
// code point beyond U+10FFFF, a sequence cut short).
size_t CharacterAt(const std::string& text, size_t at)
{
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return 1;
    size_t length = 0;
    uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (!IsContinuation(next)) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    static const uint32_t kLeast[5] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Line breaks and tabs as spaces: for fields of one line.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\t') c = ' ';
    return text;
}

std::string Join(const std::vector<std::string>& parts, const char* between)
{
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += between;
        out += part;
    }
    return out;
}

std::string Number(int value, int width)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

std::string ModeOf(int16_t channels)
{
    return channels == 2 ? "stereo" : channels == 1 ? "mono" : std::to_string(channels) + " channels";
}

// A process-wide start drawn once from the system's random source, and a
// step coprime to 10^9: the n-th reference of the process gets
// (start + n x step) mod 10^9, so no two of one process share a number and
// those of different processes differ by chance.
uint32_t NextReferenceNumber()
{
    static const uint64_t start = [] {
        std::random_device source;
        return (static_cast<uint64_t>(source()) << 32 | source()) % 1000000000ull;
    }();
    static std::atomic<uint64_t> count { 0 };
    constexpr uint64_t kStep = 387420489;  // 3^18
    const uint64_t n = count.fetch_add(1, std::memory_order_relaxed);
    return static_cast<uint32_t>((start + (n % 1000000000ull) * kStep) % 1000000000ull);
}

// Upper-case ASCII letters (and digits when allowed) of text, at most count.
std::string CodeLetters(const std::string& text, size_t count, bool digits)
{
    std::string out;
    for (char c : text) {
        if (out.size() == count) break;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (digits && c >= '0' && c <= '9')) out += c;
    }
    return out;
}

bool IsSeparator(char c)
{
    return c == '_' || c == '-' || c == '.' || c == ' ';
}

// A value as part of a file name: nothing in it names another folder.
std::string NamePart(const std::string& value)
{
    std::string out = CleanText(value);
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return out;
}

struct APatternPart {
    bool field = false;
    std::string text;  // literal text, or the field's name
    int width = 0;     // {track:02}: 2
};

bool ParsePattern(const std::string& pattern, std::vector<APatternPart>& parts, std::string& problem)
{
    static const char* const kFields[] = { "reel", "track", "name", "title", "machine", "card" };
    parts.clear();
    if (pattern.find('/') != std::string::npos) {
        problem = "the pattern makes a file name inside the folder: it holds no '/'";
        return false;
    }
    std::string literal;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
            literal += '{';
            ++i;
        } else if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            literal += '}';
            ++i;
        } else if (c == '}') {
            problem = "the pattern has a '}' that closes no field (write }} for a brace)";
            return false;
        } else if (c == '{') {
            const size_t close = pattern.find('}', i);
            if (close == std::string::npos) {
                problem = "the pattern has a field that is not closed with '}'";
                return false;
            }
            std::string inside = pattern.substr(i + 1, close - i - 1);
            APatternPart part;
            part.field = true;
            const size_t colon = inside.find(':');
            if (colon != std::string::npos) {
                const std::string format = inside.substr(colon + 1);
                inside = inside.substr(0, colon);
                if (format.size() != 2 || format[0] != '0' || format[1] < '1' || format[1] > '9'
                    || (inside != "track" && inside != "machine" && inside != "card")) {
                    problem = "the pattern's field {" + pattern.substr(i + 1, close - i - 1)
                        + "} is not known: numbers take a width such as {track:02}";
                    return false;
                }
                part.width = format[1] - '0';
            }
            bool known = false;
            for (const char* name : kFields) known = known || inside == name;
            if (!known) {
                problem = "the pattern's field {" + inside
                    + "} is not known: it takes {reel}, {track}, {name}, {title}, {machine} and {card}";
                return false;
            }
            if (!literal.empty()) parts.push_back(APatternPart { false, literal, 0 });
            literal.clear();
            part.text = inside;
            parts.push_back(part);
            i = close;
        } else {
            literal += c;
        }
    }
    if (!literal.empty()) parts.push_back(APatternPart { false, literal, 0 });
    return true;
}

}  // namespace

bool AReelDetails::Given() const
{
    return !reel.empty() || !title.empty() || !organisation.empty() || !operatorName.empty() || !sourceMachine.empty()
        || !note.empty() || !country.empty() || !organisationCode.empty();
}

bool ATakeMetadata::Given() const
{
    return reel.Given() || !names[0].empty() || !names[1].empty();
}

std::string CleanText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\r') {
            // CR LF and a lone CR are one line break.
            out += '\n';
            at += (at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            out += (c == '\n' || c == '\t') ? static_cast<char>(c) : ' ';
            ++at;
            continue;
        }
        const size_t length = CharacterAt(text, at);
        if (length == 0) {
            out += '?';
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

std::string CutText(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes) return text;
    size_t cut = bytes;
    while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]))) --cut;
    return text.substr(0, cut);
}

std::string ProgramOf(const ATakeMetadata& meta)
{
    return meta.program.empty() ? "Zeva Connect" : OneLine(meta.program);
}

std::string TrackWords(const ATakeMetadata& meta, int16_t channels)
{
    if (meta.track < 0) return "";
    if (channels == 2) return "tracks " + std::to_string(meta.track + 1) + "+" + std::to_string(meta.track + 2);
    return "track " + std::to_string(meta.track + 1);
}

std::string NamesOf(const ATakeMetadata& meta, int16_t channels)
{
    if (channels != 2) return OneLine(meta.names[0]);
    return Join({ OneLine(meta.names[0]), OneLine(meta.names[1]) }, " / ");
}

std::string TakeDescription(const ATakeMetadata& meta, int16_t channels)
{
    std::string tape = TrackWords(meta, channels);
    if (!tape.empty())
        tape = "tape " + tape + (meta.machine >= 0 ? " of machine " + std::to_string(meta.machine + 1) : "");
    const std::string names = NamesOf(meta, channels);
    std::string text = Join({ names, meta.reel.reel.empty() ? "" : "reel " + OneLine(meta.reel.reel), tape }, ", ");
    // Our own words start with a capital when they lead.
    if (names.empty() && !text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
    return text;
}

std::string TakeCodingHistory(const ATakeMetadata& meta, int32_t rate, int16_t bits, int16_t channels)
{
    const std::string format = "A=PCM,F=" + std::to_string(rate) + ",W=";
    const std::string mode = ",M=" + ModeOf(channels);
    const std::string source
        = Join({ OneLine(meta.reel.sourceMachine), meta.reel.reel.empty() ? "" : "reel " + OneLine(meta.reel.reel),
                   TrackWords(meta, channels) },
            "; ");
    const std::string transfer
        = Join({ ProgramOf(meta), meta.card >= 0 ? "card " + std::to_string(meta.card + 1) : "",
                   meta.machine >= 0 ? "machine " + std::to_string(meta.machine + 1) : "", TrackWords(meta, channels) },
            "; ");
    return format + "24" + mode + (source.empty() ? "" : ",T=" + source) + "\r\n" + format + std::to_string(bits) + mode
        + ",T=" + transfer + "\r\n";
}

std::string TakeTitle(const ATakeMetadata& meta, int16_t channels)
{
    const std::string text = Join({ OneLine(meta.reel.title), NamesOf(meta, channels) }, " - ");
    return text.empty() ? TakeDescription(meta, channels) : text;
}

std::string TakeComment(const ATakeMetadata& meta)
{
    const AReelDetails& r = meta.reel;
    return Join({ r.note, r.reel.empty() ? "" : "reel " + OneLine(r.reel),
                    r.sourceMachine.empty() ? "" : "source machine " + OneLine(r.sourceMachine),
                    r.operatorName.empty() ? "" : "operator " + OneLine(r.operatorName) },
        "; ");
}

std::string TakeAuthor(const ATakeMetadata& meta)
{
    return Join({ OneLine(meta.reel.operatorName), OneLine(meta.reel.organisation) }, ", ");
}

std::string NewOriginatorReference(const ATakeMetadata& meta, const std::tm& local)
{
    std::string country = CodeLetters(meta.reel.country, 2, false);
    if (country.size() != 2) country = "XX";
    std::string organisation = CodeLetters(meta.reel.organisationCode, 3, true);
    if (organisation.empty()) organisation = CodeLetters(meta.reel.organisation, 3, true);
    if (organisation.empty()) organisation = "ZEV";
    organisation.resize(3, 'X');
    const auto known = [](int16_t index) { return index >= 0 ? index + 1 : 0; };
    const std::string serial = "ZEVAC" + Number(known(meta.card) % 10, 1) + "M" + Number(known(meta.machine) % 100, 2)
        + "T" + Number(known(meta.track) % 100, 2);
    char tail[32];
    std::snprintf(tail, sizeof tail, "%02d%02d%02d%09u", local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100,
        NextReferenceNumber());
    return country + organisation + serial + tail;
}

bool CheckTakePattern(const std::string& pattern, std::string& problem)
{
    std::vector<APatternPart> parts;
    return ParsePattern(pattern, parts, problem);
}

bool TakeFileName(const std::string& pattern, const ATakeMetadata& meta, int16_t channels, const std::string& extension,
    std::string& name, std::string& problem)
{
    std::vector<APatternPart> parts;
    if (!ParsePattern(pattern, parts, problem)) return false;
    const auto numbered = [](int16_t index, int width) { return index >= 0 ? Number(index + 1, width) : ""; };
    for (APatternPart& part : parts) {
        if (!part.field) continue;
        if (part.text == "reel") {
            part.text = NamePart(meta.reel.reel);
        } else if (part.text == "title") {
            part.text = NamePart(meta.reel.title);
        } else if (part.text == "name") {
            part.text = channels == 2 ? Join({ NamePart(meta.names[0]), NamePart(meta.names[1]) }, "+")
                                      : NamePart(meta.names[0]);
        } else if (part.text == "track") {
            const int width = part.width;
            part.text = numbered(meta.track, width);
            if (channels == 2 && meta.track >= 0)
                part.text += "+" + numbered(static_cast<int16_t>(meta.track + 1), width);
        } else if (part.text == "machine") {
            part.text = numbered(meta.machine, part.width);
        } else {
            part.text = numbered(meta.card, part.width);
        }
    }
    // A field without a value takes the separator after it along, or, when
    // nothing follows, the one before it.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].field || !parts[i].text.empty()) continue;
        if (i + 1 < parts.size() && !parts[i + 1].field && IsSeparator(parts[i + 1].text[0]))
            parts[i + 1].text.erase(0, 1);
        else if (i > 0 && !parts[i - 1].field && !parts[i - 1].text.empty() && IsSeparator(parts[i - 1].text.back()))
            parts[i - 1].text.pop_back();
    }
    std::string stem;
    for (const APatternPart& part : parts) stem += part.text;
    while (!stem.empty() && IsSeparator(stem.back())) stem.pop_back();
    // No hidden file, nothing that reads as an option.
    while (!stem.empty() && IsSeparator(stem[0])) stem.erase(0, 1);
    if (stem.empty()) {
        problem = "the pattern makes an empty file name for "
            + (meta.track >= 0 ? TrackWords(meta, channels) : "a track") + ": give the values it names";
        return false;
    }
    // A folder entry holds 255 bytes.
    constexpr size_t kEntry = 255;
    name = CutText(stem, extension.size() < kEntry ? kEntry - extension.size() : 0) + extension;
    return true;
}
