#include "connect/files/WavFile.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A coding history longer than this is not read: its text is for people,
// and the fixed part before it is all a placement needs.
constexpr int32_t kBextReadLimit = 64 * 1024;
// Descriptive chunks of other programs are read up to this many bytes.
constexpr int32_t kIxmlReadLimit = 256 * 1024;
constexpr int32_t kInfoReadLimit = 64 * 1024;

// The sub-format of extensible PCM: KSDATAFORMAT_SUBTYPE_PCM,
// 00000001-0000-0010-8000-00AA00389B71, its first three fields little-endian.
constexpr uint8_t kPcmSubFormat[16]
    = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

}  // namespace

AWavFile::AWavFile() : ASoundFile(1) { }

// "fmt " body, 16 bytes: format tag (1 = PCM), channels, sample rate,
// average bytes per second, block align (bytes of one frame: channels x
// bytes per sample), bits per sample. Longer bodies (the 18-byte form with an extra-size word) carry
// nothing PCM needs; their extra bytes are skipped.
bool AWavFile::ReadFormatChunk()
{
    uint16_t tag = 0, channelCount = 0, blockAlign = 0, bitCount = 0;
    uint32_t rate = 0, bytesPerSecond = 0;
    if (!ReadU16(tag) || !ReadU16(channelCount) || !ReadU32(rate) || !ReadU32(bytesPerSecond) || !ReadU16(blockAlign)
        || !ReadU16(bitCount)) {
        Note("the 'fmt ' chunk is shorter than the 16 bytes of its fields");
        return false;
    }
    // Floating point (3) files are not two's complement integers in whole
    // bytes as the pumps need; an extensible (0xFFFE) file may be, behind
    // its sub-format.
    if (tag == 0xFFFE) {
        if (!ReadExtensibleFormat(channelCount, bitCount)) return false;
    } else if (tag != 1) {
        Note("the 'fmt ' chunk gives format tag " + std::to_string(tag) + (tag == 3 ? " (floating point)" : "")
            + ": only PCM samples (tag 1) are played");
        return false;
    }
    // A rate of 0 or one beyond the 32-bit signed range is no sample rate.
    if (rate == 0 || rate > INT32_MAX) {
        Note("the 'fmt ' chunk gives a sample rate of " + std::to_string(rate));
        return false;
    }
    bits = static_cast<int16_t>(bitCount);
    bytesPerSample = BytesPerSample();
    sampleRate = static_cast<int32_t>(rate);
    channels = static_cast<int16_t>(channelCount);
    // Samples are read with a stride of channels x bytes per sample. A file
    // whose frames are laid out otherwise (24-bit samples in 4-byte
    // containers, a block align of 0) would play shifted: it is refused.
    if (blockAlign != static_cast<uint32_t>(channelCount) * static_cast<uint32_t>(bytesPerSample)) {
        Note("the 'fmt ' chunk gives frames of " + std::to_string(blockAlign) + " bytes for "
            + std::to_string(channelCount) + " channels of " + std::to_string(bitCount) + " bits");
        return false;
    }
    return true;
}

// The extension of an extensible "fmt " body, after the 16 bytes above: its
// size (22), the valid bits of each sample, the speaker mask, and the
// sub-format. Such a file is its plain twin when the sub-format is PCM and
// every bit of its 16- or 24-bit containers is valid, in one or two
// channels; it plays only with Broadcast Wave on, which reads it so.
bool AWavFile::ReadExtensibleFormat(uint16_t channelCount, uint16_t bitCount)
{
    uint16_t extraSize = 0, validBits = 0;
    uint32_t speakers = 0;
    uint8_t subFormat[16];
    if (!ReadU16(extraSize) || extraSize < 22 || !ReadU16(validBits) || !ReadU32(speakers)
        || !ReadBytes(subFormat, 16)) {
        Note("the 'fmt ' chunk gives format tag 65534 (extensible) but not the 40 bytes such a chunk has");
        return false;
    }
    const bool pcm = std::memcmp(subFormat, kPcmSubFormat, 16) == 0;
    const std::string what = "the 'fmt ' chunk gives format tag 65534 (extensible) of "
        + std::string(pcm ? "PCM" : "a sub-format other than PCM") + ", " + std::to_string(validBits)
        + " valid bits in " + std::to_string(bitCount) + "-bit samples, " + std::to_string(channelCount)
        + " channel(s)";
    if (!pcm || validBits != bitCount || (bitCount != 16 && bitCount != 24) || channelCount < 1 || channelCount > 2) {
        Note(what + ": only PCM of 16 or 24 valid bits in as many, mono or stereo, is played");
        return false;
    }
    if (!broadcastWave) {
        Note(what + ": played only with Broadcast Wave on");
        refusedExtensible = true;
        return false;
    }
    Note(what + ": played as plain PCM");
    return true;
}

bool AWavFile::WriteFormatChunk()
{
    if (channels <= 0 || bytesPerSample <= 0 || sampleRate <= 0) return false;
    uint32_t blockAlign = static_cast<uint32_t>(channels) * static_cast<uint32_t>(bytesPerSample);
    if (blockAlign > 0xFFFF) return false;
    WriteU16(1);
    WriteU16(static_cast<uint16_t>(channels));
    // The whole 32-bit rate: rates of 65,536 and above stay exact.
    WriteU32(static_cast<uint32_t>(sampleRate));
    WriteU32(blockAlign * static_cast<uint32_t>(sampleRate));
    WriteU16(static_cast<uint16_t>(blockAlign));
    WriteU16(static_cast<uint16_t>(bits));
    return true;
}

// "ZvTc" body, 260 bytes: start sample (signed, little-endian), comment field.
bool AWavFile::WriteAppChunk()
{
    WriteU32(static_cast<uint32_t>(GetStartSample()));
    return WriteComment();
}

bool AWavFile::ReadAppChunk()
{
    uint32_t start = 0;
    if (!ReadU32(start) || !ReadComment()) return false;
    SetStartSample(static_cast<int32_t>(start));
    return true;
}

// The descriptive chunks, written when the file is created and again, in
// place and with the same sizes, by Close:
// "bext": the fixed 602 bytes and the two lines of coding history;
// "LIST": an INFO list (INAM, IARL, ICMT, ICRD, ISFT);
// "iXML": the XML document, its time stamp in slots of fixed width.
bool AWavFile::WriteExtraChunks()
{
    infoOffset = ixmlOffset = -1;
    if (!WritesDescription()) return true;
    broadcast.description = CutText(TakeDescription(takeMetadata, channels), 256);
    for (char& c : broadcast.description)
        if (c == '\n' || c == '\t') c = ' ';
    broadcast.codingHistory = TakeCodingHistory(takeMetadata, sampleRate, bits, channels);
    int32_t offset = 0;
    if (!WriteChunkHeader("bext", offset) || !WriteBextBody() || !FinishChunk(offset)) return false;
    timeReferenceOffset = offset + 8 + kBextTimeReferenceAt;

    const std::vector<uint8_t> info = InfoListBody(takeMetadata, channels, broadcast.originationDate);
    if (!WriteChunkHeader("LIST", infoOffset)) return false;
    WriteBytes(info.data(), static_cast<int32_t>(info.size()));
    if (!FinishChunk(infoOffset)) return false;
    infoSize = static_cast<int32_t>(info.size());

    const AIxmlDocument ixml = Ixml();
    if (!WriteChunkHeader("iXML", ixmlOffset)) return false;
    WriteBytes(ixml.text.data(), static_cast<int32_t>(ixml.text.size()));
    if (!FinishChunk(ixmlOffset)) return false;
    ixmlSize = static_cast<int32_t>(ixml.text.size());
    stampHighOffset = ixmlOffset + 8 + static_cast<int32_t>(ixml.highSlot);
    stampLowOffset = ixmlOffset + 8 + static_cast<int32_t>(ixml.lowSlot);

    descriptive.ixml = AIxmlInfo {};
    ReadIxml(ixml.text.data(), ixml.text.size(), descriptive.ixml);
    descriptive.haveText = ReadInfoList(info.data(), info.size(), descriptive.text);
    return true;
}

AIxmlDocument AWavFile::Ixml() const
{
    AIxmlFacts facts;
    facts.rate = sampleRate;
    facts.bits = bits;
    facts.channels = channels;
    facts.fileUid = broadcast.originatorReference;
    facts.timestamp = TimeReferenceOf(static_cast<uint32_t>(GetStartSample()), sampleRate);
    return IxmlDocument(takeMetadata, facts);
}

bool AWavFile::RewriteExtraChunks()
{
    if (!WritesDescription() || infoOffset < 0 || ixmlOffset < 0) return true;
    int32_t size = 0;
    if (FindChunk("bext", size) != AChunkSearch::kFound || !WriteBextBody()) return false;
    readLimit = kNoReadLimit;
    // The same texts as at creation but for the origination stamp (a new
    // recording after a priming cut) and the time stamp: the same sizes.
    const std::vector<uint8_t> info = InfoListBody(takeMetadata, channels, broadcast.originationDate);
    const AIxmlDocument ixml = Ixml();
    if (static_cast<int32_t>(info.size()) != infoSize || static_cast<int32_t>(ixml.text.size()) != ixmlSize)
        return false;
    if (file.Seek(infoOffset + 8) != infoOffset + 8) return false;
    WriteBytes(info.data(), infoSize);
    if (file.Seek(ixmlOffset + 8) != ixmlOffset + 8) return false;
    WriteBytes(ixml.text.data(), ixmlSize);
    ReadIxml(ixml.text.data(), ixml.text.size(), descriptive.ixml);
    ReadInfoList(info.data(), info.size(), descriptive.text);
    return true;
}

bool AWavFile::WriteBextBody()
{
    broadcast.timeReference = TimeReferenceOf(static_cast<uint32_t>(GetStartSample()), sampleRate);
    const std::vector<uint8_t> body = EncodeBext(broadcast);
    WriteBytes(body.data(), static_cast<int32_t>(body.size()));
    broadcast.present = true;
    return true;
}

int16_t AWavFile::ReadExtraChunks(bool haveAppChunk)
{
    // What the iXML and LIST chunks say only shows: never a refusal, and
    // their searches stay out of the parse log (which tells why a file is
    // refused).
    const bool logging = parseLogging;
    parseLogging = false;
    int32_t size = 0;
    if (FindChunk("iXML", size) == AChunkSearch::kFound) {
        std::vector<char> text(static_cast<size_t>(std::clamp(size, 0, kIxmlReadLimit)));
        if (ReadBytes(text.data(), static_cast<int32_t>(text.size())))
            ReadIxml(text.data(), text.size(), descriptive.ixml);
    }
    if (FindChunk("LIST", size) == AChunkSearch::kFound) {
        std::vector<uint8_t> body(static_cast<size_t>(std::clamp(size, 0, kInfoReadLimit)));
        if (ReadBytes(body.data(), static_cast<int32_t>(body.size())))
            descriptive.haveText = ReadInfoList(body.data(), body.size(), descriptive.text);
    }
    parseLogging = logging;
    if (readFault) return 0;  // the caller answers a failed read

    if (FindChunk("bext", size) != AChunkSearch::kFound) return 0;
    std::vector<uint8_t> body(static_cast<size_t>(std::clamp(size, 0, kBextReadLimit)));
    const bool read
        = ReadBytes(body.data(), static_cast<int32_t>(body.size())) && DecodeBext(body.data(), body.size(), broadcast);
    // Placement by the time reference only when asked for, and never over
    // the ZvTc start: this program's own chunk always wins.
    if (!broadcastWave || haveAppChunk) return 0;
    if (!read) {
        openProblem = "its Broadcast Wave chunk is shorter than the " + std::to_string(kBextFixedSize)
            + " bytes of its fixed part";
        return kErrorBadFileFormat;
    }
    uint32_t start = 0;
    if (!CardPositionOf(broadcast.timeReference, start)) {
        openProblem = "its Broadcast Wave time reference " + std::to_string(broadcast.timeReference)
            + " lies beyond the last position the card can reach";
        return kErrorBadFileFormat;
    }
    SetStartSample(static_cast<int32_t>(start));
    return 0;
}

// Numbers in a WAV file are little-endian, least significant byte first.
bool AWavFile::ReadU16(uint16_t& value)
{
    uint8_t b[2];
    value = 0;
    if (!ReadBytes(b, 2)) return false;
    value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool AWavFile::WriteU16(uint16_t value)
{
    const uint8_t b[2] = { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8) };
    WriteBytes(b, 2);
    return true;
}

bool AWavFile::ReadU32(uint32_t& value)
{
    uint8_t b[4];
    value = 0;
    if (!ReadBytes(b, 4)) return false;
    value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16)
        | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

bool AWavFile::WriteU32(uint32_t value)
{
    const uint8_t b[4] = { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24) };
    WriteBytes(b, 4);
    return true;
}
