// A recording that survives its program: the header fields rewritten in place
// while a recording runs (sizes, frame count, start, time reference and iXML
// stamp), so that a file a crash left plays up to its last update, and the
// repair of such a file. The chunk walk both use is in SoundFileChunks.cpp.
#include "connect/files/SoundFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

int32_t ASoundFile::StartFieldOffset() const
{
    return -1;
}
int32_t ASoundFile::FrameCountFieldOffset() const
{
    return -1;
}

void ASoundFile::PutField(uint8_t* at, uint32_t value) const
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (littleEndian ? 8 * i : 24 - 8 * i));
}

void ASoundFile::WriteFieldAt(int32_t offset, uint32_t value)
{
    uint8_t b[4];
    PutField(b, value);
    file.WriteAt(offset, b, 4);
}

int ASoundFile::SizeFields(int64_t bytes, AHeaderField fields[3]) const
{
    const int64_t dataStart = GetDataStart();
    // The same numbers Close writes for this many sample bytes: the data
    // chunk first, so a reader never sees a container that ends inside it.
    int n = 0;
    fields[n++] = { dataChunkOffset + 4, static_cast<uint32_t>(bytes + DataHeaderSize()) };
    const int64_t end = dataStart + bytes + (bytes & 1);
    fields[n++] = { containerOffset + 4, static_cast<uint32_t>(end - containerOffset - 8) };
    const int64_t blockAlign = static_cast<int64_t>(channels) * bytesPerSample;
    if (FrameCountFieldOffset() >= 0 && blockAlign > 0)
        fields[n++] = { FrameCountFieldOffset(), static_cast<uint32_t>(bytes / blockAlign) };
    return n;
}

void ASoundFile::WriteSizeFields(int64_t bytes)
{
    AHeaderField fields[3];
    const int n = SizeFields(bytes, fields);
    for (int i = 0; i < n; ++i) WriteFieldAt(fields[i].offset, fields[i].value);
}

int16_t ASoundFile::UpdateHeader(bool sizes)
{
    if (!isOpen || openMode != kOpenForWriting) return 0;
    if (headerBusy.exchange(true, std::memory_order_acquire)) return 0;  // another caller is at it
    int16_t result = 0;
    const int32_t count = GetFrames();
    const int32_t start = GetStartSample();
    try {
        if (sizes && count != headerFrames) {
            const int64_t blockAlign = static_cast<int64_t>(channels) * bytesPerSample;
            int64_t bytes = blockAlign > 0 ? static_cast<int64_t>(count) * blockAlign : 0;
            // Never more than a recording may grow to (Write stops there).
            const int64_t most = (sizeLimit & ~1) - static_cast<int64_t>(GetDataStart());
            if (bytes > most) bytes = most - (blockAlign > 0 ? most % blockAlign : 0);
            WriteSizeFields(bytes < 0 ? 0 : bytes);
            headerFrames = count;
        }
        if (start != headerStart) {
            if (StartFieldOffset() >= 0) WriteFieldAt(StartFieldOffset(), static_cast<uint32_t>(start));
            if (timeReferenceOffset >= 0 || stampHighOffset >= 0) {
                const uint64_t reference = TimeReferenceOf(static_cast<uint32_t>(start), sampleRate);
                if (timeReferenceOffset >= 0) {
                    WriteFieldAt(timeReferenceOffset, static_cast<uint32_t>(reference));
                    WriteFieldAt(timeReferenceOffset + 4, static_cast<uint32_t>(reference >> 32));
                }
                // The iXML time stamp in its fixed slots, as decimal text.
                char slot[kIxmlSlotSize];
                if (stampHighOffset >= 0) {
                    IxmlStampSlot(slot, true, static_cast<uint32_t>(reference >> 32));
                    file.WriteAt(stampHighOffset, slot, kIxmlSlotSize);
                }
                if (stampLowOffset >= 0) {
                    IxmlStampSlot(slot, false, static_cast<uint32_t>(reference));
                    file.WriteAt(stampLowOffset, slot, kIxmlSlotSize);
                }
            }
            headerStart = start;
        }
    } catch (const AFileException&) {
        result = kErrorFileError;
    }
    headerBusy.store(false, std::memory_order_release);
    return result;
}

int16_t ASoundFile::Settle()
{
    if (!isOpen) return 0;
    if (openMode == kOpenForReading) {
        FinishDigests(PlayedBytes());
        return 0;
    }
    if (int16_t code = UpdateHeader(true)) return code;
    try {
        const int32_t position = file.GetPosition();
        const int64_t bytes = static_cast<int64_t>(GetFrames()) * channels * bytesPerSample;
        if (bytes & 1) {
            const char pad = 0;
            file.WriteAt(static_cast<int32_t>(GetDataStart() + bytes), &pad, 1);
        }
        const bool written = RewriteDescription();
        file.Seek(position);
        if (!written) return kErrorFileError;
    } catch (const AFileException&) {
        return kErrorFileError;
    }
    FinishDigests(int64_t(GetFrames()) * channels * bytesPerSample);
    return 0;
}

// The ZvTc data and the descriptive chunks written again in place, as Close
// writes them; the position is left inside the header.
bool ASoundFile::RewriteDescription()
{
    int32_t size = 0;
    const bool written
        = FindChunk(AppChunkId(), size) == AChunkSearch::kFound && WriteAppChunk() && RewriteExtraChunks();
    readLimit = kNoReadLimit;
    return written;
}

// True when chunks follow the sample data chunk's end exactly up to the end of
// the file: the data chunk's own size is then right (a complete file with
// chunks after its samples), whatever the container says.
bool ASoundFile::DataChunkEndsTheFile(int64_t end, int64_t length)
{
    int32_t guard = 0;
    while (end + 8 <= length && ++guard < 1000) {
        if (end > INT32_MAX) return false;
        char code[4];
        uint32_t raw = 0;
        if (file.Seek(static_cast<int32_t>(end)) != end || !ReadId(code) || !ReadU32(raw)) return false;
        for (char c : code)
            if (c < 0x20 || c > 0x7E) return false;  // not a chunk code: sample bytes
        end += 8 + static_cast<int64_t>(raw) + (raw & 1);
    }
    return end == length;
}

int16_t ASoundFile::Repair(ASoundFileRepair& result)
{
    result = ASoundFileRepair {};
    if (isOpen) return kErrorCantOpenFile;
    parseLog.clear();
    readFault = 0;
    if (!file.Open(path, ABinaryFile::kUpdateExisting)) return kErrorCantOpenFile;
    isOpen = 1;
    openMode = 0;  // neither recorded into nor played: Close leaves it as it is
    int16_t code = 0;
    parseLogging = true;
    try {
        code = RepairOpenFile(result);
    } catch (const AFileException& e) {
        Note(std::string("a read or write failed: ") + std::strerror(e.error ? e.error : EIO));
        code = kErrorFileError;
    }
    parseLogging = false;
    readLimit = kNoReadLimit;
    try {
        file.Close();
    } catch (const AFileException&) {
        if (code == 0) code = kErrorFileError;
    }
    isOpen = 0;
    return code;
}

int16_t ASoundFile::RepairOpenFile(ASoundFileRepair& result)
{
    int32_t size = 0;
    char form[4];
    if (FindChunk(ContainerId(), size) != AChunkSearch::kFound) return Refusal();
    if (!ReadId(form) || std::memcmp(form, FormType(), 4) != 0) {
        Note("the form type is not " + CodeText(FormType()));
        return kErrorBadFileFormat;
    }
    containerOffset = 0;
    const uint32_t containerSize = static_cast<uint32_t>(size);
    if (FindChunk(FormatChunkId(), size) != AChunkSearch::kFound) return Refusal();
    formatChunkOffset = file.GetPosition() - 8;
    if (!ReadFormatChunk() || channels <= 0 || bytesPerSample <= 0) return kErrorBadFileFormat;
    if (FindChunk(DataChunkId(), size) != AChunkSearch::kFound) return Refusal();
    dataChunkOffset = file.GetPosition() - 8;
    // The size is what is being repaired: the header behind it is read
    // whatever the size claims.
    readLimit = kNoReadLimit;
    if (!ReadDataHeader()) return kErrorBadFileFormat;

    const int64_t blockAlign = static_cast<int64_t>(channels) * bytesPerSample;
    const int64_t length = file.GetLength();
    const int64_t dataStart = GetDataStart();
    const int64_t claimed = std::max<int64_t>(0, static_cast<int64_t>(size) - DataHeaderSize());
    result.headerFrames = static_cast<int32_t>(claimed / blockAlign);
    const int64_t claimedEnd = dataStart + claimed + (claimed & 1);
    const bool containerRight = 8 + static_cast<int64_t>(containerSize) == length;
    if (claimedEnd <= length && (containerRight || DataChunkEndsTheFile(claimedEnd, length))) {
        // Complete, perhaps with chunks after the samples: at most the
        // container's size is out of date.
        result.frames = result.headerFrames;
        if (!containerRight) {
            WriteFieldAt(containerOffset + 4, static_cast<uint32_t>(length - 8));
            result.changed = true;
        }
        return 0;
    }
    // Left open by a recording: every whole frame after the first sample
    // counts; the bytes of an unfinished last frame go.
    const int64_t present = std::max<int64_t>(0, length - dataStart);
    const int64_t keep = present - present % blockAlign;
    result.frames = static_cast<int32_t>(keep / blockAlign);
    result.droppedBytes = static_cast<int32_t>(present - keep);
    file.SetLength(static_cast<int32_t>(dataStart + keep));
    if (keep & 1) {
        const char pad = 0;
        file.WriteAt(static_cast<int32_t>(dataStart + keep), &pad, 1);
    }
    WriteSizeFields(keep);
    result.changed = true;
    return 0;
}
