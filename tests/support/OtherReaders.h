#pragma once
// What programs other than ours read from a sound file's descriptive chunks,
// each run as a person runs it: ffprobe's format tags, mediainfo's general
// fields, sndfile-info's Broadcast Wave fields, and the iXML document parsed
// by xmllint (libxml2). All are Debian programs (scripts/deps.sh installs
// them); a missing one fails the test that asks for it.
//
// Header only; needs zeva_test_support (RunProgram) and nlohmann/json.

#include "tests/support/RunProgram.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace zevatest {

using AFields = std::map<std::string, std::string>;

// ffprobe -show_format's tags ("title", "coding_history", ...), from its
// JSON form so values of several lines stay whole. Empty when it failed.
inline AFields FfprobeTags(const std::string& path)
{
    const ARunResult r = RunProgram({ "ffprobe", "-v", "error", "-show_format", "-of", "json", path });
    AFields tags;
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("format") || !doc["format"].contains("tags")) return tags;
    for (const auto& [key, value] : doc["format"]["tags"].items())
        if (value.is_string()) tags[key] = value.get<std::string>();
    return tags;
}

// mediainfo --Output=JSON, the general track's fields ("Description",
// "Encoded_Library_Settings", ...); its "extra" fields as "extra/NAME".
inline AFields MediainfoGeneral(const std::string& path)
{
    const ARunResult r = RunProgram({ "mediainfo", "--Output=JSON", path });
    AFields fields;
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("media")) return fields;
    for (const auto& track : doc["media"]["track"]) {
        if (track.value("@type", "") != "General") continue;
        for (const auto& [key, value] : track.items()) {
            if (value.is_string()) fields[key] = value.get<std::string>();
            if (key == "extra" && value.is_object())
                for (const auto& [name, text] : value.items())
                    if (text.is_string()) fields["extra/" + name] = text.get<std::string>();
        }
    }
    return fields;
}

// sndfile-info --broadcast: "Description", "Originator", "Origination ref",
// ..., "Coding history" (its lines, each ending in a line break).
inline AFields SndfileBroadcast(const std::string& path)
{
    const ARunResult r = RunProgram({ "sndfile-info", "--broadcast", path });
    AFields fields;
    std::string last;
    size_t from = 0;
    while (from < r.out.size()) {
        size_t end = r.out.find('\n', from);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(" : ");
        if (colon != std::string::npos && line.find_first_not_of(' ') < colon) {
            std::string label = line.substr(0, colon);
            while (!label.empty() && label.back() == ' ') label.pop_back();
            last = label;
            fields[label] = line.substr(colon + 3);
            if (label == "Coding history") fields[label] += "\n";
        } else if (last == "Coding history" && !line.empty()) {
            fields[last] += line + "\n";
        }
    }
    return fields;
}

// The body of a WAV file's first chunk of this code, or empty.
inline std::string RiffChunk(const std::string& path, const char* code)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
        const uint32_t size = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
        if (bytes.compare(at, 4, code) == 0) return bytes.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return "";
}

// The iXML document of a WAV file, as xmllint reads it: the string value of
// an XPath expression ("string(//TRACK[1]/NAME)"). wellFormed says whether
// xmllint parsed the document without an error.
inline std::string IxmlXPath(const std::string& path, const std::string& xpath, bool* wellFormed = nullptr)
{
    const std::string document = path + ".ixml.xml";
    {
        std::ofstream out(document, std::ios::binary | std::ios::trunc);
        out << RiffChunk(path, "iXML");
    }
    if (wellFormed) *wellFormed = RunProgram({ "xmllint", "--noout", document }).exitCode == 0;
    std::string value = RunProgram({ "xmllint", "--xpath", xpath, document }).out;
    if (!value.empty() && value.back() == '\n') value.pop_back();  // xmllint ends its answer with one
    return value;
}

}  // namespace zevatest
