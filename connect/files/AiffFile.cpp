#include "connect/files/AiffFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// The application signature of the ZvTc data inside "APPL": the code's four
// characters in reverse order.
constexpr char kAppSignature[4] = { 'c', 'T', 'v', 'Z' };
}  // namespace

AAiffFile::AAiffFile() : ASoundFile(0) { }

// "COMM" body, 18 bytes: channels, sample frames, bits per sample, sample
// rate as an 80-bit extended number. The frame count is not trusted on
// reading: the length comes from the "SSND" size.
bool AAiffFile::ReadFormatChunk()
{
    uint16_t channelCount = 0, bitCount = 0;
    uint32_t frameCount = 0;
    double rate = 0;
    if (!ReadU16(channelCount) || !ReadU32(frameCount) || !ReadU16(bitCount) || !ReadExtended(rate)) {
        Note("the 'COMM' chunk is shorter than the 18 bytes of its fields");
        return false;
    }
    // The fraction of a rate is dropped, so anything below 1 is no rate; and
    // the result must fit the signed 32-bit rate.
    if (!std::isfinite(rate) || rate < 1.0 || rate >= 2147483648.0) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", rate);
        Note(std::string("the 'COMM' chunk gives a sample rate of ") + text);
        return false;
    }
    bits = static_cast<int16_t>(bitCount);
    bytesPerSample = BytesPerSample();
    channels = static_cast<int16_t>(channelCount);
    sampleRate = static_cast<int32_t>(rate);
    return true;
}

bool AAiffFile::WriteFormatChunk()
{
    if (bytesPerSample <= 0 || channels <= 0 || sampleRate <= 0) return false;
    WriteU16(static_cast<uint16_t>(channels));
    WriteU32(static_cast<uint32_t>(dataBytes / (channels * bytesPerSample)));
    WriteU16(static_cast<uint16_t>(bits));
    return WriteExtended(sampleRate);
}

// "SSND" body: offset and block size (both 0 here), then the samples. The
// offset counts bytes between the block size and the first sample (a writer
// aligning its samples pads there); they are never played. The block size
// only tells how the writer aligned them and changes nothing in reading.
bool AAiffFile::ReadDataHeader()
{
    sampleOffset = 0;
    uint32_t offset = 0, blockSize = 0;
    if (!ReadU32(offset) || !ReadU32(blockSize)) return false;
    // The samples start inside the chunk (as far as its size is trusted: a
    // repair reads past it) and inside the file.
    const int64_t end = std::min<int64_t>(readLimit, file.GetLength());
    if (static_cast<int64_t>(file.GetPosition()) + offset > end) return false;
    sampleOffset = static_cast<int32_t>(offset);
    return true;
}

bool AAiffFile::WriteDataHeader()
{
    // A written file has its samples right after the header.
    sampleOffset = 0;
    WriteU32(0);
    WriteU32(0);
    return true;
}

bool AAiffFile::FinishDataChunk(int32_t offset)
{
    int64_t end = file.GetPosition();
    if (static_cast<int64_t>(offset) + 8 > end) return false;
    auto size = static_cast<uint32_t>(end - offset - 8);
    if (file.Seek(offset + 4) != offset + 4) return false;
    WriteU32(size);
    WriteDataHeader();
    if (file.Seek(static_cast<int32_t>(end)) != end) return false;
    if (size & 1) {
        const char pad = 0;
        WriteBytes(&pad, 1);
    }
    return true;
}

// "APPL" body, 264 bytes: signature "cTvZ", start sample (signed,
// big-endian), comment field.
bool AAiffFile::WriteAppChunk()
{
    WriteBytes(kAppSignature, 4);
    WriteU32(static_cast<uint32_t>(GetStartSample()));
    return WriteComment();
}

bool AAiffFile::ReadAppChunk()
{
    char signature[4];
    // Another program's application chunk: not ours to read, and no fault.
    if (!ReadId(signature) || std::memcmp(signature, kAppSignature, 4) != 0) return true;
    uint32_t start = 0;
    if (!ReadU32(start) || !ReadComment()) return false;
    SetStartSample(static_cast<int32_t>(start));
    return true;
}

// Text chunks: the text's bytes, padded to an even length (the pad is not
// counted). Their texts never change once the file is created.
bool AAiffFile::WriteExtraChunks()
{
    if (!takeMetadata.Given()) return true;
    const auto chunks = AiffTextChunks(takeMetadata, sampleRate, bits, channels);
    for (const auto& [code, text] : chunks) {
        int32_t offset = 0;
        if (!WriteChunkHeader(code.c_str(), offset)) return false;
        WriteBytes(text.data(), static_cast<int32_t>(text.size()));
        if (!FinishChunk(offset)) return false;
    }
    descriptive.haveText = true;
    descriptive.text = chunks;
    return true;
}

int16_t AAiffFile::ReadExtraChunks(bool)
{
    // They only show: never a refusal, and out of the parse log.
    constexpr int32_t kTextReadLimit = 64 * 1024;
    const bool logging = parseLogging;
    parseLogging = false;
    for (const char* code : { "NAME", "AUTH", "ANNO" }) {
        int32_t size = 0;
        if (FindChunk(code, size) != AChunkSearch::kFound) continue;
        std::string text(static_cast<size_t>(std::clamp(size, 0, kTextReadLimit)), '\0');
        if (!ReadBytes(text.data(), static_cast<int32_t>(text.size()))) continue;
        const size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
        descriptive.haveText = true;
        descriptive.text.emplace_back(code, text);
    }
    parseLogging = logging;
    return 0;
}

// 80-bit extended precision, big-endian: a sign bit and a 15-bit exponent
// biased by 16,383, then a 64-bit mantissa whose top bit is the integer bit.
// value = mantissa * 2^(exponent - 16383 - 63).
bool AAiffFile::ReadExtended(double& value)
{
    uint8_t b[10];
    value = 0;
    if (!ReadBytes(b, 10)) return false;
    int exponent = ((b[0] & 0x7F) << 8) | b[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i) mantissa = (mantissa << 8) | b[i];
    if (exponent == 0x7FFF) {
        value = mantissa ? std::nan("") : INFINITY;
    } else {
        value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    }
    if (b[0] & 0x80) value = -value;
    return true;
}

bool AAiffFile::WriteExtended(double value)
{
    if (!(value >= 0) || !std::isfinite(value)) return false;
    uint8_t b[10] = {};
    if (value > 0) {
        int e = 0;
        double m = std::frexp(value, &e);  // value = m * 2^e, 0.5 <= m < 1
        auto mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
        int exponent = e + 16382;
        if (exponent <= 0 || exponent >= 0x7FFF) return false;
        b[0] = static_cast<uint8_t>(exponent >> 8);
        b[1] = static_cast<uint8_t>(exponent);
        for (int i = 0; i < 8; ++i) b[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
    }
    WriteBytes(b, 10);
    return true;
}

// Numbers in an AIFF file are big-endian, most significant byte first.
bool AAiffFile::ReadU16(uint16_t& value)
{
    uint8_t b[2];
    value = 0;
    if (!ReadBytes(b, 2)) return false;
    value = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool AAiffFile::WriteU16(uint16_t value)
{
    const uint8_t b[2] = { static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value) };
    WriteBytes(b, 2);
    return true;
}

bool AAiffFile::ReadU32(uint32_t& value)
{
    uint8_t b[4];
    value = 0;
    if (!ReadBytes(b, 4)) return false;
    value = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16)
        | (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
    return true;
}

bool AAiffFile::WriteU32(uint32_t value)
{
    const uint8_t b[4] = { static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value) };
    WriteBytes(b, 4);
    return true;
}
