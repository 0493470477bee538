#include "connect/files/DescriptiveChunks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kStampHigh = "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI";
constexpr const char* kStampLow = "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO";

// The characters XML gives a meaning, as references; the rest as they are
// (CleanText has made the text valid UTF-8 without control characters).
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void Element(std::string& doc, const char* indent, const char* tag, const std::string& text)
{
    doc += std::string(indent) + "<" + tag + ">" + Escaped(text) + "</" + tag + ">\n";
}

// ---- reading ---------------------------------------------------------------

// A text field of a foreign file is kept up to this many bytes.
constexpr size_t kTextKept = 4096;

void AppendUtf8(std::string& out, uint32_t code)
{
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        out += '?';
    } else if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Character data with its references resolved; an unknown reference stays
// as written.
void AppendDecoded(std::string& out, const char* text, size_t size)
{
    for (size_t i = 0; i < size && out.size() < kTextKept; ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const void* found = std::memchr(text + i, ';', std::min<size_t>(size - i, 12));
        if (!found) {
            out += '&';
            continue;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(found) - text);
        const std::string name(text + i + 1, end - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits = name.substr(hex ? 2 : 1);
            char* stop = nullptr;
            const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
            if (digits.empty() || *stop != '\0' || digits[0] == '-' || digits[0] == '+') {
                out.append(text + i, end - i + 1);
            } else {
                AppendUtf8(out, code > 0x10FFFF ? 0 : static_cast<uint32_t>(code));
            }
        } else {
            out.append(text + i, end - i + 1);
        }
        i = end;
    }
}

std::string Trimmed(const std::string& text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t from = 0, to = text.size();
    while (from < to && space(text[from])) ++from;
    while (to > from && space(text[to - 1])) --to;
    return text.substr(from, to - from);
}

bool ReadNumber(const std::string& text, uint64_t limit, uint64_t& value)
{
    const std::string digits = Trimmed(text);
    if (digits.empty() || digits.size() > 20) return false;
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        const uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != v || next > limit) return false;
        v = next;
    }
    value = v;
    return true;
}

// Where an element's text goes while it is read.
enum class AField {
    kNone,
    kVersion,
    kProject,
    kTape,
    kNote,
    kFileUid,
    kHigh,
    kLow,
    kRate,
    kChannel,
    kInterleave,
    kName
};

AField FieldAt(const std::vector<std::string>& path)
{
    if (path.size() < 2 || path[0] != "BWFXML") return AField::kNone;
    if (path.size() == 2) {
        const std::string& n = path[1];
        if (n == "IXML_VERSION") return AField::kVersion;
        if (n == "PROJECT") return AField::kProject;
        if (n == "TAPE") return AField::kTape;
        if (n == "NOTE") return AField::kNote;
        if (n == "FILE_UID") return AField::kFileUid;
        return AField::kNone;
    }
    if (path.size() == 3 && path[1] == "SPEED") {
        if (path[2] == kStampHigh) return AField::kHigh;
        if (path[2] == kStampLow) return AField::kLow;
        if (path[2] == "TIMESTAMP_SAMPLE_RATE") return AField::kRate;
        return AField::kNone;
    }
    if (path.size() == 4 && path[1] == "TRACK_LIST" && path[2] == "TRACK") {
        if (path[3] == "CHANNEL_INDEX") return AField::kChannel;
        if (path[3] == "INTERLEAVE_INDEX") return AField::kInterleave;
        if (path[3] == "NAME") return AField::kName;
    }
    return AField::kNone;
}

}  // namespace

std::string ADescriptiveInfo::Text(const char* code) const
{
    for (const auto& entry : text)
        if (entry.first == code) return entry.second;
    return "";
}

AIxmlDocument IxmlDocument(const ATakeMetadata& meta, const AIxmlFacts& facts)
{
    AIxmlDocument out;
    std::string& doc = out.text;
    doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n";
    Element(doc, "  ", "IXML_VERSION", "1.61");
    if (!meta.reel.title.empty()) Element(doc, "  ", "PROJECT", meta.reel.title);
    if (!meta.reel.reel.empty()) Element(doc, "  ", "TAPE", meta.reel.reel);
    if (!meta.reel.note.empty()) Element(doc, "  ", "NOTE", meta.reel.note);
    Element(doc, "  ", "FILE_UID", facts.fileUid);
    doc += "  <SPEED>\n";
    Element(doc, "    ", "FILE_SAMPLE_RATE", std::to_string(facts.rate));
    Element(doc, "    ", "AUDIO_BIT_DEPTH", std::to_string(facts.bits));
    char slot[kIxmlSlotSize];
    for (const bool high : { true, false }) {
        doc += std::string("    <") + (high ? kStampHigh : kStampLow) + ">";
        (high ? out.highSlot : out.lowSlot) = doc.size();
        IxmlStampSlot(slot, high, static_cast<uint32_t>(high ? facts.timestamp >> 32 : facts.timestamp));
        doc.append(slot, kIxmlSlotSize);
        doc += "\n";
    }
    Element(doc, "    ", "TIMESTAMP_SAMPLE_RATE", std::to_string(facts.rate));
    doc += "  </SPEED>\n  <TRACK_LIST>\n";
    const int16_t channels = facts.channels == 2 ? 2 : 1;
    Element(doc, "    ", "TRACK_COUNT", std::to_string(channels));
    for (int16_t c = 0; c < channels; ++c) {
        doc += "    <TRACK>\n";
        const int32_t tapeTrack = meta.track >= 0 ? meta.track + 1 + c : 0;
        Element(doc, "      ", "CHANNEL_INDEX", std::to_string(tapeTrack > 0 ? tapeTrack : c + 1));
        Element(doc, "      ", "INTERLEAVE_INDEX", std::to_string(c + 1));
        const std::string name = !meta.names[c].empty() ? meta.names[c]
            : tapeTrack > 0                             ? "Track " + std::to_string(tapeTrack)
                                                        : "Channel " + std::to_string(c + 1);
        Element(doc, "      ", "NAME", name);
        doc += "    </TRACK>\n";
    }
    doc += "  </TRACK_LIST>\n</BWFXML>\n";
    return out;
}

void IxmlStampSlot(char* out, bool high, uint32_t value)
{
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t at = 0;
    while (count > 0) out[at++] = digits[--count];
    const char* tag = high ? kStampHigh : kStampLow;
    out[at++] = '<';
    out[at++] = '/';
    for (const char* c = tag; *c; ++c) out[at++] = *c;
    out[at++] = '>';
    while (at < kIxmlSlotSize) out[at++] = ' ';
}

bool ReadIxml(const char* text, size_t size, AIxmlInfo& info)
{
    info = AIxmlInfo {};
    std::vector<std::string> path;
    std::string value;  // the text of the element being read, when it is a field
    AField field = AField::kNone;
    bool inTrack = false;
    std::string high, low, rate;
    constexpr size_t kDepth = 16;
    size_t depthIgnored = 0;  // elements open beyond kDepth

    const auto finishField = [&] {
        std::string v = CutText(Trimmed(value), kTextKept);
        switch (field) {
        case AField::kVersion:
            info.version = v;
            break;
        case AField::kProject:
            info.project = v;
            break;
        case AField::kTape:
            info.tape = v;
            break;
        case AField::kNote:
            info.note = v;
            break;
        case AField::kFileUid:
            info.fileUid = v;
            break;
        case AField::kHigh:
            high = v;
            break;
        case AField::kLow:
            low = v;
            break;
        case AField::kRate:
            rate = v;
            break;
        case AField::kChannel:
        case AField::kInterleave:
            if (inTrack && !info.tracks.empty()) {
                uint64_t n = 0;
                if (ReadNumber(v, INT32_MAX, n))
                    (field == AField::kChannel ? info.tracks.back().channelIndex : info.tracks.back().interleaveIndex)
                        = static_cast<int32_t>(n);
            }
            break;
        case AField::kName:
            if (inTrack && !info.tracks.empty()) info.tracks.back().name = v;
            break;
        case AField::kNone:
            break;
        }
        value.clear();
        field = AField::kNone;
    };

    for (size_t i = 0; i < size;) {
        if (text[i] != '<') {
            const void* next = std::memchr(text + i, '<', size - i);
            const size_t end = next ? static_cast<size_t>(static_cast<const char*>(next) - text) : size;
            if (field != AField::kNone) AppendDecoded(value, text + i, end - i);
            i = end;
            continue;
        }
        const auto startsWith = [&](const char* s) {
            const size_t n = std::strlen(s);
            return size - i >= n && std::memcmp(text + i, s, n) == 0;
        };
        const auto skipPast = [&](const char* s) {
            const size_t n = std::strlen(s);
            for (size_t j = i; j + n <= size; ++j)
                if (std::memcmp(text + j, s, n) == 0) return j + n;
            return size;
        };
        if (startsWith("<!--")) {
            i = skipPast("-->");
            continue;
        }
        if (startsWith("<![CDATA[")) {
            const size_t end = skipPast("]]>");
            if (field != AField::kNone) {
                const size_t from = i + 9;
                const size_t to = end >= from + 3 ? end - 3 : from;
                value.append(text + from, std::min(to - from, kTextKept - std::min(kTextKept, value.size())));
            }
            i = end;
            continue;
        }
        if (startsWith("<?") || startsWith("<!")) {
            i = skipPast(">");
            continue;
        }
        const size_t close = skipPast(">");
        if (close == size && (size == 0 || text[size - 1] != '>')) break;  // a tag cut short ends the document
        const bool closing = i + 1 < size && text[i + 1] == '/';
        size_t nameFrom = i + (closing ? 2 : 1);
        size_t nameTo = nameFrom;
        while (nameTo < close - 1 && text[nameTo] != ' ' && text[nameTo] != '\t' && text[nameTo] != '\n'
            && text[nameTo] != '\r' && text[nameTo] != '/' && text[nameTo] != '>')
            ++nameTo;
        const std::string name(text + nameFrom, nameTo - nameFrom);
        const bool empty = !closing && close >= 2 && text[close - 2] == '/';
        i = close;
        if (closing) {
            if (depthIgnored > 0) {
                --depthIgnored;
                continue;
            }
            if (field != AField::kNone) finishField();
            // Close up to the element named, if it is open at all.
            const auto open = std::find(path.rbegin(), path.rend(), name);
            if (open == path.rend()) continue;
            path.erase(std::prev(open.base()), path.end());
            if (inTrack && (path.size() < 3 || path[2] != "TRACK")) inTrack = false;
            continue;
        }
        if (empty) continue;
        if (path.size() >= kDepth) {
            ++depthIgnored;
            continue;
        }
        if (field != AField::kNone) finishField();  // a field holding elements keeps only its leading text
        path.push_back(name);
        if (path.size() == 1 && name == "BWFXML") info.present = true;
        if (path.size() == 3 && path[0] == "BWFXML" && path[1] == "TRACK_LIST" && name == "TRACK") {
            inTrack = info.tracks.size() < kIxmlTracksKept;
            if (inTrack) info.tracks.emplace_back();
        }
        field = FieldAt(path);
    }
    uint64_t hi = 0, lo = 0, r = 0;
    if (ReadNumber(high, UINT32_MAX, hi) && ReadNumber(low, UINT32_MAX, lo)) {
        info.haveTimestamp = true;
        info.timestamp = (hi << 32) | lo;
    }
    if (ReadNumber(rate, UINT32_MAX, r)) info.timestampRate = static_cast<uint32_t>(r);
    return info.present;
}

std::vector<uint8_t> InfoListBody(const ATakeMetadata& meta, int16_t channels, const std::string& created)
{
    std::vector<uint8_t> body = { 'I', 'N', 'F', 'O' };
    const std::pair<const char*, std::string> entries[] = {
        { "INAM", TakeTitle(meta, channels) },
        { "IARL", meta.reel.organisation },
        { "ICMT", TakeComment(meta) },
        { "ICRD", created },
        { "ISFT", ProgramOf(meta) },
    };
    for (const auto& [code, text] : entries) {
        if (text.empty()) continue;
        // The size counts the terminating zero, not the pad byte.
        const uint32_t size = static_cast<uint32_t>(text.size() + 1);
        body.insert(body.end(), code, code + 4);
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(size >> (8 * i)));
        body.insert(body.end(), text.begin(), text.end());
        body.push_back(0);
        if (size & 1) body.push_back(0);
    }
    return body;
}

bool ReadInfoList(const uint8_t* body, size_t size, std::vector<std::pair<std::string, std::string>>& entries)
{
    entries.clear();
    if (size < 4 || std::memcmp(body, "INFO", 4) != 0) return false;
    constexpr size_t kEntriesKept = 32;
    for (size_t at = 4; at + 8 <= size && entries.size() < kEntriesKept;) {
        const uint32_t length = static_cast<uint32_t>(body[at + 4]) | (static_cast<uint32_t>(body[at + 5]) << 8)
            | (static_cast<uint32_t>(body[at + 6]) << 16) | (static_cast<uint32_t>(body[at + 7]) << 24);
        if (length > size - at - 8) break;
        const char* text = reinterpret_cast<const char*>(body + at + 8);
        const void* zero = std::memchr(text, 0, length);
        const size_t used = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
        entries.emplace_back(
            std::string(reinterpret_cast<const char*>(body + at), 4), std::string(text, std::min(used, kTextKept)));
        at += 8 + length + (length & 1);
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> AiffTextChunks(
    const ATakeMetadata& meta, int32_t rate, int16_t bits, int16_t channels)
{
    std::string history = TakeCodingHistory(meta, rate, bits, channels);
    // One line break, as AIFF's texts have them.
    for (size_t at; (at = history.find("\r\n")) != std::string::npos;) history.erase(at, 1);
    const std::string comment = TakeComment(meta);
    std::vector<std::pair<std::string, std::string>> chunks;
    chunks.emplace_back("NAME", TakeTitle(meta, channels));
    if (!TakeAuthor(meta).empty()) chunks.emplace_back("AUTH", TakeAuthor(meta));
    chunks.emplace_back("ANNO", comment + (comment.empty() ? "" : "\n") + history);
    chunks.erase(
        std::remove_if(chunks.begin(), chunks.end(), [](const auto& c) { return c.second.empty(); }), chunks.end());
    return chunks;
}
