#include "connect/files/WavFile.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A coding history longer than this is not read: its text is for people,
// and the fixed part before it is all a placement needs.
constexpr int32_t kBextReadLimit = 64 * 1024;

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
    // Floating point (3) and extensible (0xFFFE) files are not two's
    // complement integers in whole bytes as the pumps need.
    if (tag != 1) {
        Note("the 'fmt ' chunk gives format tag " + std::to_string(tag)
            + (tag == 3             ? " (floating point)"
                    : tag == 0xFFFE ? " (extensible)"
                                    : "")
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

// "bext" body: the fixed 602 bytes and one line of coding history, whose
// length is fixed when the file is created so Close rewrites it in place.
bool AWavFile::WriteExtraChunks()
{
    if (!broadcastWave) return true;
    broadcast.codingHistory = "A=PCM,F=" + std::to_string(sampleRate) + ",W=" + std::to_string(bits) + ",M="
        + (channels == 2        ? "stereo"
                : channels == 1 ? "mono"
                                : std::to_string(channels) + "ch")
        + ",T=" + kBextOriginator + (broadcastSource.empty() ? "" : "; " + broadcastSource) + "\r\n";
    int32_t offset = 0;
    if (!WriteChunkHeader("bext", offset) || !WriteBextBody() || !FinishChunk(offset)) return false;
    timeReferenceOffset = offset + 8 + kBextTimeReferenceAt;
    return true;
}

bool AWavFile::RewriteExtraChunks()
{
    if (!broadcastWave) return true;
    int32_t size = 0;
    return FindChunk("bext", size) == AChunkSearch::kFound && WriteBextBody();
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
    int32_t size = 0;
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
