#pragma once
// The descriptive chunks beside bext: the iXML chunk (an XML document that
// DAWs and production tools read for project, tape, note, the name of every
// channel and the time stamp), the RIFF LIST INFO chunk (catalogue texts)
// and AIFF's text chunks NAME, AUTH and ANNO. Builders for the files this
// program writes and tolerant readers for any file: a reader never refuses a
// file for what these chunks hold, it only shows less.
//
// Thread: any (plain data and pure functions).

#include "connect/files/TakeMetadata.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the iXML chunk of a file says, as far as this program shows it.
struct AIxmlTrack {
    int32_t channelIndex = 0;     // the recorder's track (here: the tape track, 1-8)
    int32_t interleaveIndex = 0;  // the channel's place in the file's frames, from 1
    std::string name;
};

struct AIxmlInfo {
    bool present = false;
    std::string version, project, tape, note, fileUid;
    std::vector<AIxmlTrack> tracks;
    bool haveTimestamp = false;
    uint64_t timestamp = 0;  // samples since midnight (the bext time reference)
    uint32_t timestampRate = 0;
};

// Tracks read from a foreign iXML chunk at most.
inline constexpr size_t kIxmlTracksKept = 64;

// The text chunks: LIST INFO entries of a WAV file or the NAME, AUTH and
// ANNO chunks of an AIFF file, each as (code, text) in the file's order.
struct ADescriptiveInfo {
    AIxmlInfo ixml;
    bool haveText = false;
    std::vector<std::pair<std::string, std::string>> text;
    // The text of code, or empty.
    std::string Text(const char* code) const;
};

// The facts of a file the iXML document states besides the metadata.
struct AIxmlFacts {
    int32_t rate = 0;
    int16_t bits = 0;
    int16_t channels = 1;
    std::string fileUid;  // the originator reference: unique per file
    uint64_t timestamp = 0;
};

// An iXML document for a file this program writes, and where its time stamp
// sits: the two slots (from the first digit of each number, kIxmlSlotSize
// bytes each) that IxmlStampSlot rewrites in place once the start is known.
// Every document for the same metadata and facts has the same length,
// whatever the time stamp and the file UID (which has a fixed length).
struct AIxmlDocument {
    std::string text;
    size_t highSlot = 0;
    size_t lowSlot = 0;
};
AIxmlDocument IxmlDocument(const ATakeMetadata& meta, const AIxmlFacts& facts);

// The bytes of one time stamp slot: the 32-bit half in decimal, its closing
// tag, and spaces (whitespace between elements) to the slot's fixed size.
// Writes into out, which holds kIxmlSlotSize bytes; no allocation (the file
// thread keeps the stamp up to date while recording).
inline constexpr size_t kIxmlSlotSize = 48;
void IxmlStampSlot(char* out, bool high, uint32_t value);

// Reads the fields above from an iXML document of size bytes (no terminator
// needed); false when it holds no BWFXML element.
bool ReadIxml(const char* text, size_t size, AIxmlInfo& info);

// The body of a LIST INFO chunk ("INFO" and its entries: INAM, IARL, ICMT,
// ICRD, ISFT, the ones with text, each a zero-terminated text padded to an
// even length). created is "yyyy-mm-dd".
std::vector<uint8_t> InfoListBody(const ATakeMetadata& meta, int16_t channels, const std::string& created);

// Reads the entries of a LIST body of size bytes; false when it is not an
// INFO list. Entries cut short end the reading; what came before is kept.
bool ReadInfoList(const uint8_t* body, size_t size, std::vector<std::pair<std::string, std::string>>& entries);

// The AIFF text chunks of a file this program writes: code and text, the ones
// with text (ANNO ends with the two coding-history lines).
std::vector<std::pair<std::string, std::string>> AiffTextChunks(
    const ATakeMetadata& meta, int32_t rate, int16_t bits, int16_t channels);
