// The chunk walk of the sound files: finding a chunk from the start of the
// file with the parse log of what was passed, writing and finishing chunk
// headers, and the field readers and writers under them (a read never passes
// the end of the chunk FindChunk found). Open, the accessors, reading and
// writing samples are in SoundFile.cpp; the header kept up to date while a
// recording runs and the repair of a file a crash left in SoundFileRepair.cpp.
#include "connect/files/SoundFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

std::string ASoundFile::CodeText(const char* code)
{
    std::string text = "'";
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(code[i]);
        if (c < 0x20 || c > 0x7E || c == '\\' || c == '\'') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "'";
}

void ASoundFile::Note(const std::string& line)
{
    if (!parseLogging || parseLog.size() > kParseLogLines) return;
    parseLog.push_back(parseLog.size() < kParseLogLines ? line : "(more not kept)");
}

AChunkSearch ASoundFile::FindChunk(const char* id, int32_t& size)
{
    // Every search starts at the beginning of the file and runs to its end:
    // the container's own size is not trusted (programs that stream a file
    // often leave it 0 or 0xFFFFFFFF).
    readLimit = kNoReadLimit;
    const std::string wanted = CodeText(id);
    int64_t at = 0;
    try {
        const int64_t length = file.GetLength();
        if (file.Seek(0) != 0) {
            Note("no " + wanted + " chunk: the file cannot be read from its start");
            return AChunkSearch::kBroken;
        }
        char code[4];
        uint32_t raw = 0;
        if (length == 0) {
            Note("no " + wanted + ": the file is empty");
            return AChunkSearch::kAbsent;
        }
        if (length < 8 || !ReadId(code) || !ReadU32(raw)) {
            Note("no " + wanted + ": the container header is cut short (the file has " + std::to_string(length)
                + " bytes)");
            return AChunkSearch::kBroken;
        }
        if (std::memcmp(code, id, 4) == 0) {
            size = static_cast<int32_t>(std::min<uint32_t>(raw, INT32_MAX));
            Note(wanted + " container at 0, " + std::to_string(raw) + " bytes");
            return AChunkSearch::kFound;
        }
        if (std::memcmp(id, ContainerId(), 4) == 0)
            Note("the file starts with " + CodeText(code) + ", not the " + wanted + " container");
        if (!ReadId(code)) {  // the form type
            Note("no " + wanted + " chunk found: the form type is cut short");
            return AChunkSearch::kBroken;
        }
        // The chunks passed, for the line that says the chunk is absent.
        std::string passed;
        int count = 0;
        for (;;) {
            at = file.GetPosition();
            // A missing pad byte after the last chunk still ends the file.
            if (at >= length) {
                Note("no " + wanted + " chunk among the " + std::to_string(count) + " up to the end of the file at "
                    + std::to_string(length) + (passed.empty() ? "" : " (" + passed + ")"));
                return AChunkSearch::kAbsent;
            }
            if (length - at < 8) {
                Note("no " + wanted + " chunk found: the chunk header at " + std::to_string(at)
                    + " is cut short by the end of the file at " + std::to_string(length));
                return AChunkSearch::kBroken;
            }
            if (!ReadId(code) || !ReadU32(raw)) {
                Note("no " + wanted + " chunk found: the chunk header at " + std::to_string(at) + " could not be read");
                return AChunkSearch::kBroken;
            }
            ++count;
            const int64_t body = at + 8;
            if (std::memcmp(code, id, 4) == 0) {
                size = static_cast<int32_t>(std::min<uint32_t>(raw, INT32_MAX));
                // Reading the body never runs past what the chunk claims.
                readLimit = body + raw;
                Note(wanted + " at " + std::to_string(at) + ", " + std::to_string(raw) + " bytes"
                    + (body + raw > length
                            ? " (the file ends " + std::to_string(body + raw - length) + " bytes before that)"
                            : ""));
                return AChunkSearch::kFound;
            }
            if (count <= 6) passed += (passed.empty() ? "" : ", ") + CodeText(code) + " at " + std::to_string(at);
            // The size does not count the header or the pad byte of an odd body.
            const int64_t next = body + raw + (raw & 1);
            if (body + raw > length || next > INT32_MAX) {
                Note("no " + wanted + " chunk found: the chunk " + CodeText(code) + " at " + std::to_string(at)
                    + " claims " + std::to_string(raw) + " bytes, past the end of the file at "
                    + std::to_string(length));
                return AChunkSearch::kBroken;
            }
            file.Seek(static_cast<int32_t>(next));
        }
    } catch (const AFileException& e) {
        readFault = e.error ? e.error : EIO;
        Note("no " + wanted + " chunk found: a read at " + std::to_string(at) + " failed: " + std::strerror(readFault));
        return AChunkSearch::kBroken;
    }
}

bool ASoundFile::WriteChunkHeader(const char* id, int32_t& offset)
{
    offset = file.GetPosition();
    return WriteId(id) && WriteU32(0);
}

bool ASoundFile::FinishChunk(int32_t offset)
{
    int64_t end = file.GetPosition();
    if (static_cast<int64_t>(offset) + 8 > end) return false;
    auto size = static_cast<uint32_t>(end - offset - 8);
    if (file.Seek(offset + 4) != offset + 4)  // past the four-byte code
        return false;
    WriteU32(size);
    if (file.Seek(static_cast<int32_t>(end)) != end) return false;
    if (size & 1) {
        // Chunks are padded to an even length; the pad is not in the size.
        const char pad = 0;
        WriteBytes(&pad, 1);
    }
    return true;
}

bool ASoundFile::FinishDataChunk(int32_t)
{
    return false;
}
const char* ASoundFile::AppChunkId() const
{
    return "\0\0\0\0";
}
const char* ASoundFile::ContainerId() const
{
    return "\0\0\0\0";
}
const char* ASoundFile::FormType() const
{
    return "\0\0\0\0";
}
const char* ASoundFile::FormatChunkId() const
{
    return "\0\0\0\0";
}
const char* ASoundFile::DataChunkId() const
{
    return "\0\0\0\0";
}

bool ASoundFile::ReadId(char id[4])
{
    return ReadBytes(id, 4);
}

bool ASoundFile::WriteId(const char* id)
{
    WriteBytes(id, 4);
    return true;
}

bool ASoundFile::ReadComment()
{
    char field[kCommentFieldSize];
    if (!ReadBytes(field, kCommentFieldSize)) return false;
    // A full field has no terminator: never look past its 256 bytes.
    const void* zero = std::memchr(field, 0, kCommentFieldSize);
    size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : kCommentFieldSize;
    comment.assign(field, length);
    return true;
}

bool ASoundFile::WriteComment()
{
    char field[kCommentFieldSize] = {};
    std::memcpy(field, comment.data(), std::min<size_t>(comment.size(), kCommentFieldSize));
    WriteBytes(field, kCommentFieldSize);
    return true;
}

bool ASoundFile::ReadExtended(double& value)
{
    value = 0;
    return false;
}

bool ASoundFile::WriteExtended(double)
{
    return false;
}
bool ASoundFile::ReadU16(uint16_t& value)
{
    value = 0;
    return false;
}
bool ASoundFile::WriteU16(uint16_t)
{
    return false;
}
bool ASoundFile::ReadU32(uint32_t& value)
{
    value = 0;
    return false;
}
bool ASoundFile::WriteU32(uint32_t)
{
    return false;
}

bool ASoundFile::ReadBytes(void* buffer, int32_t n)
{
    if (n < 0) return false;
    if (readLimit != kNoReadLimit && static_cast<int64_t>(file.GetPosition()) + n > readLimit) return false;
    return file.Read(buffer, n) == n;
}
