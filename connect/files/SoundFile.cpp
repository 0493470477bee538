#include "connect/files/SoundFile.h"

#include "connect/files/AiffFile.h"
#include "connect/files/SampleRate.h"
#include "connect/files/WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

ASoundFile::ASoundFile(int16_t littleEndianFlag) : littleEndian(littleEndianFlag), sampleRate(CurrentSampleRate()) { }

ASoundFile::~ASoundFile()
{
    // Destroying an open file does not finish it: its sizes stay as they are.
    file.Abort();
}

std::unique_ptr<ASoundFile> CreateSoundFile(int16_t type)
{
    if (type == kSoundFileWav) return std::make_unique<AWavFile>();
    if (type == kSoundFileAiff) return std::make_unique<AAiffFile>();
    return nullptr;
}

std::string ASoundFile::GetFileName() const
{
    return path;
}

int16_t ASoundFile::Open(int16_t mode)
{
    if (isOpen) return kErrorCantOpenFile;
    if (mode == kOpenForWriting) return OpenForWriting();
    if (mode == kOpenForReading) return OpenForReading();
    return kErrorCantOpenFile;
}

int16_t ASoundFile::OpenForWriting()
{
    if (!file.Open(path, ABinaryFile::kCreateReadWrite)) return kErrorCantOpenFile;
    isOpen = 1;
    openMode = kOpenForWriting;
    readLimit = kNoReadLimit;
    dataBytes = 0;
    frames.store(0, std::memory_order_relaxed);
    sizeLimitReached = false;
    appendFailed = false;
    timeReferenceOffset = -1;
    stampHighOffset = -1;
    stampLowOffset = -1;
    descriptive = ADescriptiveInfo {};
    StampOrigination();
    headerFrames = -1;
    try {
        // Every size is written as 0 here; UpdateHeader brings them up to
        // date while recording and Close writes the final ones.
        if (!WriteChunkHeader(ContainerId(), containerOffset) || !WriteId(FormType())) return kErrorFileError;
        if (!WriteChunkHeader(FormatChunkId(), formatChunkOffset) || !WriteFormatChunk()
            || !FinishChunk(formatChunkOffset))
            return kErrorFileError;
        if (!WriteChunkHeader(AppChunkId(), appChunkOffset) || !WriteAppChunk() || !FinishChunk(appChunkOffset))
            return kErrorFileError;
        if (!WriteExtraChunks()) return kErrorFileError;
        headerStart = GetStartSample();
        if (!WriteChunkHeader(DataChunkId(), dataChunkOffset) || !WriteDataHeader()) return kErrorFileError;
    } catch (const AFileException&) {
        return kErrorFileError;
    }
    RestartDigests();
    // The position is at the first sample: the recording pump appends here.
    return 0;
}

int16_t ASoundFile::OpenForReading()
{
    parseLog.clear();
    readFault = 0;
    readEndedAt.store(-1, std::memory_order_relaxed);
    if (!file.Open(path, ABinaryFile::kReadOnly)) return kErrorCantOpenFile;
    isOpen = 1;
    openMode = kOpenForReading;
    openProblem.clear();
    refusedExtensible = false;
    broadcast = ABroadcastInfo {};
    descriptive = ADescriptiveInfo {};
    parseLogging = true;
    const int16_t code = ReadLayout();
    parseLogging = false;
    if (code != 0) return code;
    try {
        ComputeLength();
        // Leave the position at the first sample (past the AIFF offset and
        // block size), so a read before priming never plays header bytes.
        file.Seek(GetDataStart());
    } catch (const AFileException& e) {
        Note(std::string("a read failed: ") + std::strerror(e.error ? e.error : EIO));
        return kErrorFileError;
    }
    RestartDigests();
    return 0;
}

int16_t ASoundFile::ReadLayout()
{
    try {
        int32_t size = 0;
        if (FindChunk(ContainerId(), size) != AChunkSearch::kFound) return Refusal();
        containerOffset = file.GetPosition() - 8;
        char form[4];
        if (!ReadId(form)) {
            Note("the form type after the container header is cut short");
            return kErrorBadFileFormat;
        }
        if (std::memcmp(form, FormType(), 4) != 0) {
            Note("the form type is " + CodeText(form) + ", not " + CodeText(FormType()));
            return kErrorBadFileFormat;
        }

        if (FindChunk(FormatChunkId(), size) != AChunkSearch::kFound) return Refusal();
        formatChunkOffset = file.GetPosition() - 8;
        if (!ReadFormatChunk() || channels <= 0 || bytesPerSample <= 0) {
            if (channels <= 0 || bytesPerSample <= 0)
                Note("the " + CodeText(FormatChunkId()) + " chunk gives " + std::to_string(channels) + " channels of "
                    + std::to_string(bits) + " bits: no samples to play");
            return kErrorBadFileFormat;
        }

        // Files from other programs have no ZvTc data: they start at tape
        // time 00:00:00.00 with no comment. A search that could not finish
        // counts as absent too (the sample data chunk may still be found),
        // unless a read failed.
        const bool haveAppChunk = FindChunk(AppChunkId(), size) == AChunkSearch::kFound;
        if (readFault) return kErrorFileError;
        if (haveAppChunk) {
            appChunkOffset = file.GetPosition() - 8;
            if (!ReadAppChunk()) {
                Note("the " + CodeText(AppChunkId()) + " chunk at " + std::to_string(appChunkOffset)
                    + " is shorter than its fields");
                return kErrorBadFileFormat;
            }
        } else {
            ResetAppChunk();
        }
        if (int16_t code = ReadExtraChunks(haveAppChunk)) return code;
        if (readFault) return kErrorFileError;

        if (FindChunk(DataChunkId(), size) != AChunkSearch::kFound) return Refusal();
        dataChunkOffset = file.GetPosition() - 8;
        dataBytes = size;
        if (!ReadDataHeader()) {
            Note("the header of the " + CodeText(DataChunkId()) + " chunk at " + std::to_string(dataChunkOffset)
                + " is cut short or points past its samples");
            return kErrorBadFileFormat;
        }
    } catch (const AFileException& e) {
        Note(std::string("a read failed: ") + std::strerror(e.error ? e.error : EIO));
        return kErrorFileError;
    }
    return 0;
}

int16_t ASoundFile::Close()
{
    if (!isOpen) return 0;
    int16_t result = 0;
    try {
        if (openMode == kOpenForWriting) {
            readLimit = kNoReadLimit;
            // The samples end where the last pass stopped writing, or further
            // when a pass only rewound the file (priming without cutting it)
            // and wrote less than an earlier one: what is on disk is kept.
            int32_t dataStart = GetDataStart();
            int32_t bytes = std::max(file.GetPosition(), file.GetLength()) - dataStart;
            int32_t blockAlign = static_cast<int32_t>(channels) * bytesPerSample;
            if (bytes > 0 && blockAlign > 0) {
                // A failed append (disk full) may have left part of a frame:
                // it was never counted and cannot be played.
                if (bytes % blockAlign != 0) {
                    bytes -= bytes % blockAlign;
                    file.SetLength(dataStart + bytes);
                }
                // An odd sample length needs its pad byte. When the disk has
                // no room even for that, the last frame goes instead, so the
                // file is still complete.
                if ((bytes & 1) && !AppendPadByte(dataStart + bytes)) {
                    bytes -= blockAlign;
                    file.SetLength(dataStart + bytes);
                    appendFailed = true;
                }
            }
            file.Seek(dataStart + bytes);
            dataBytes = bytes;
            int32_t size = 0;
            if (!FinishDataChunk(dataChunkOffset) || !FinishChunk(containerOffset)
                || FindChunk(FormatChunkId(), size) != AChunkSearch::kFound || !WriteFormatChunk()
                || FindChunk(AppChunkId(), size) != AChunkSearch::kFound || !WriteAppChunk() || !RewriteExtraChunks())
                result = kErrorFileError;
            else if (sizeLimitReached || appendFailed)
                result = kErrorFileError;  // complete and valid, but not all was recorded
        }
    } catch (const AFileException&) {
        result = kErrorFileError;
    }
    if (openMode == kOpenForWriting) {
        FinishDigests(dataBytes);
    } else {
        FinishDigests(PlayedBytes());
    }
    ComputeLength();
    try {
        file.Close();
    } catch (const AFileException&) {
        result = kErrorFileError;
    }
    isOpen = 0;
    readLimit = kNoReadLimit;
    return result;
}

int32_t ASoundFile::GetFileSize()
{
    if (isOpen && openMode == kOpenForWriting) {
        try {
            // Nothing is buffered in the process: the descriptor's length is
            // what is on disk.
            return file.GetLength();
        } catch (const AFileException&) {
            return 0;
        }
    }
    struct stat info { };
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || info.st_size > INT32_MAX) return 0;
    return static_cast<int32_t>(info.st_size);
}

bool ASoundFile::AppendPadByte(int32_t at)
{
    try {
        file.Seek(at);
        const char pad = 0;
        WriteBytes(&pad, 1);
        return true;
    } catch (const AFileException&) {
        return false;
    }
}

int16_t ASoundFile::TruncateHere()
{
    frames.store(0, std::memory_order_relaxed);
    try {
        file.SetLength(file.GetPosition());
    } catch (const AFileException&) {
        return kErrorFileError;
    }
    sizeLimitReached = false;
    appendFailed = false;
    // A new recording replaces the old one from here: it originates now.
    StampOrigination();
    RestartDigests();
    return 0;
}

int16_t ASoundFile::RewindToData()
{
    readEndedAt.store(-1, std::memory_order_relaxed);
    try {
        file.Seek(GetDataStart());
    } catch (const AFileException&) {
        return kErrorFileError;
    }
    // A file played from its start again is hashed from its start again.
    if (openMode == kOpenForReading) RestartDigests();
    return 0;
}

int16_t ASoundFile::SeekToFrame(int32_t frame)
{
    if (!isOpen || frame < 0) return kErrorFileError;
    readEndedAt.store(-1, std::memory_order_relaxed);
    const int64_t at = int64_t(GetDataStart()) + int64_t(frame) * channels * bytesPerSample;
    try {
        file.Seek(int32_t(std::min<int64_t>(at, INT32_MAX)));
    } catch (const AFileException&) {
        return kErrorFileError;
    }
    // The frames skipped are read again when the digests are finished.
    if (at != digestNext) digestNext = -1;
    return 0;
}

int16_t ASoundFile::GetType() const
{
    return -1;
}
int16_t ASoundFile::IsOpen() const
{
    return isOpen;
}

void ASoundFile::ComputeLength()
{
    int32_t found = 0;
    int64_t bytes = 0;
    int64_t bodyStart = 0;
    try {
        if (FindChunk(DataChunkId(), found) == AChunkSearch::kFound) {
            bodyStart = file.GetPosition();
            bytes = static_cast<int64_t>(found) - DataHeaderSize();
            // A size that claims more than the file holds (a recording cut
            // short, or a program that streamed the file and never came
            // back to fix the size) counts only the bytes that are there.
            int64_t available = static_cast<int64_t>(file.GetLength()) - bodyStart - DataHeaderSize();
            bytes = std::min(bytes, available);
        }
    } catch (const AFileException&) {
        bytes = 0;
    }
    readLimit = kNoReadLimit;
    if (bytes < 0) bytes = 0;
    dataBytes = static_cast<int32_t>(bytes);
    int64_t blockAlign = static_cast<int64_t>(channels) * bytesPerSample;
    int32_t count = blockAlign > 0 ? static_cast<int32_t>(bytes / blockAlign) : 0;
    frames.store(count, std::memory_order_relaxed);
    // Playback stops at the end of the last whole frame: a partial frame, the
    // pad byte and any chunk after the sample data are never played.
    playEnd = bodyStart + DataHeaderSize() + static_cast<int64_t>(count) * blockAlign;
}

ATapeTime ASoundFile::GetStartTime() const
{
    return ATapeTime::FromSamplePosition(static_cast<uint32_t>(GetStartSample()), CurrentSampleRate());
}

void ASoundFile::SetStartTime(const ATapeTime& time)
{
    SetStartSample(static_cast<int32_t>(time.ToSamplePosition(CurrentSampleRate())));
}

ATapeTime ASoundFile::GetEndTime() const
{
    return ATapeTime::FromSamplePosition(static_cast<uint32_t>(GetEndSample()), CurrentSampleRate());
}

int32_t ASoundFile::GetStartSample() const
{
    return startSample.load(std::memory_order_relaxed);
}
void ASoundFile::SetStartSample(int32_t sample)
{
    startSample.store(sample, std::memory_order_relaxed);
}

int32_t ASoundFile::GetEndSample() const
{
    // Card positions are a 32-bit counter: add as one, never as an overflowing
    // signed sum.
    return static_cast<int32_t>(static_cast<uint32_t>(GetStartSample()) + static_cast<uint32_t>(GetFrames()));
}

void ASoundFile::AddFrames(int32_t n)
{
    frames.store(
        static_cast<int32_t>(static_cast<uint32_t>(GetFrames()) + static_cast<uint32_t>(n)), std::memory_order_relaxed);
}

std::string ASoundFile::GetPath() const
{
    return path;
}
void ASoundFile::SetPath(const std::string& newPath)
{
    path = newPath;
}
int32_t ASoundFile::GetSampleRate() const
{
    return sampleRate;
}
void ASoundFile::SetSampleRate(int32_t rate)
{
    sampleRate = rate;
}
int16_t ASoundFile::GetBits() const
{
    return bits;
}

void ASoundFile::SetBits(int16_t b)
{
    bits = b;
    bytesPerSample = BytesPerSample();
}

ASoundFileFormat ASoundFile::GetFormat() const
{
    return ASoundFileFormat { bits, bytesPerSample, littleEndian, channels };
}

int16_t ASoundFile::GetChannels() const
{
    return channels;
}
void ASoundFile::SetChannels(int16_t n)
{
    channels = n;
}
std::string ASoundFile::GetComment() const
{
    return comment;
}

void ASoundFile::SetComment(const std::string& text)
{
    comment = text.substr(0, kCommentFieldSize);
}

int16_t ASoundFile::BytesPerSample() const
{
    return bits > 0 ? static_cast<int16_t>((bits + 7) / 8) : 0;
}

int32_t ASoundFile::GetDataStart() const
{
    return dataChunkOffset + 8 + DataHeaderSize();
}

void ASoundFile::SetSizeLimit(int32_t bytes)
{
    if (bytes > 0 && bytes <= kSoundFileSizeLimit) sizeLimit = bytes;
}

int16_t ASoundFile::Write(const void* bytes, int32_t n)
{
    if (!isOpen || openMode != kOpenForWriting || n < 0) return 0;
    try {
        int64_t position = file.GetPosition();
        // Both formats start their samples at an even offset, so an even
        // limit leaves room for the pad byte of an odd sample length.
        int64_t room = static_cast<int64_t>(sizeLimit & ~1) - position;
        int32_t count = n;
        if (sizeLimitReached) {
            count = 0;
        } else if (count > room) {
            int64_t blockAlign = static_cast<int64_t>(channels) * bytesPerSample;
            int64_t fits = room > 0 ? room : 0;
            if (blockAlign > 0) fits -= fits % blockAlign;
            count = static_cast<int32_t>(fits);
            sizeLimitReached = true;
        }
        if (dataDigest && position == GetDataStart() && digestNext == position) StartWholeDigest();
        file.Write(bytes, count);
        SampleBytesPassed(position, bytes, count);
        return count == n ? 1 : 0;
    } catch (const AFileException&) {
        appendFailed = true;
        digestNext = -1;
        return 0;
    }
}

int32_t ASoundFile::Read(void* buffer, int32_t n)
{
    if (!isOpen || n <= 0) return 0;
    if (openMode != kOpenForReading) {
        try {
            return file.Read(buffer, n);
        } catch (const AFileException&) {
            return 0;
        }
    }
    if (readEndedAt.load(std::memory_order_relaxed) >= 0) return 0;
    int32_t at = 0;
    try {
        at = file.GetPosition();
        int64_t left = playEnd - at;
        if (left <= 0) return 0;
        if (n > left) n = static_cast<int32_t>(left);
        const int32_t got = file.Read(buffer, n);
        SampleBytesPassed(at, buffer, got);
        // Fewer bytes than the file held when it was opened: it was cut
        // while it played.
        if (got < n) readEndedAt.store(at + got, std::memory_order_relaxed);
        return got;
    } catch (const AFileException&) {
        readEndedAt.store(at, std::memory_order_relaxed);
        return 0;
    }
}

int64_t ASoundFile::PlayedBytes() const
{
    // The frames read when the file ended early, else all it held.
    int32_t played = GetFrames();
    EndedEarly(&played);
    return int64_t(std::min(played, GetFrames())) * channels * bytesPerSample;
}

bool ASoundFile::EndedEarly(int32_t* framesRead) const
{
    const int32_t at = readEndedAt.load(std::memory_order_relaxed);
    if (at < 0) return false;
    if (framesRead != nullptr) {
        const int64_t blockAlign = static_cast<int64_t>(channels) * bytesPerSample;
        const int64_t bytes = std::max<int64_t>(0, int64_t(at) - GetDataStart());
        *framesRead = blockAlign > 0 ? static_cast<int32_t>(bytes / blockAlign) : 0;
    }
    return true;
}

// Format-specific operations: only AWavFile and AAiffFile are ever created.
bool ASoundFile::ReadFormatChunk()
{
    return false;
}
bool ASoundFile::WriteFormatChunk()
{
    return false;
}
bool ASoundFile::ReadDataHeader()
{
    return false;
}
bool ASoundFile::WriteDataHeader()
{
    return false;
}
int32_t ASoundFile::DataHeaderSize() const
{
    return 0;
}

void ASoundFile::ResetAppChunk()
{
    SetStartSample(static_cast<int32_t>(kTapeZeroSample));
    comment.clear();
}

bool ASoundFile::WriteAppChunk()
{
    return false;
}
bool ASoundFile::WriteExtraChunks()
{
    return true;
}
bool ASoundFile::RewriteExtraChunks()
{
    return true;
}
int16_t ASoundFile::ReadExtraChunks(bool)
{
    return 0;
}

void ASoundFile::SetTakeMetadata(const ATakeMetadata& meta)
{
    takeMetadata = meta;
    AReelDetails& r = takeMetadata.reel;
    for (std::string* text : { &r.reel, &r.title, &r.organisation, &r.operatorName, &r.sourceMachine, &r.note,
             &r.country, &r.organisationCode, &takeMetadata.names[0], &takeMetadata.names[1], &takeMetadata.program })
        *text = CleanText(*text);
}

std::string ASoundFile::GetOpenHint(const std::string& turnOn) const
{
    if (!refusedExtensible) return "";
    return "extensible WAV: convert it with `sox IN -t wavpcm OUT`, or " + turnOn;
}

void ASoundFile::StampOrigination()
{
    if (!WritesDescription()) return;
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    std::string organisation = CutText(takeMetadata.reel.organisation, 32);
    for (char& c : organisation)
        if (c == '\n' || c == '\t') c = ' ';
    broadcast.originator = organisation.empty() ? kBextOriginator : organisation;
    broadcast.originationDate = date;
    broadcast.originationTime = time;
    // A new one for every recording (a priming cut starts one anew): no two
    // files, not even two takes of one file, share it.
    broadcast.originatorReference = NewOriginatorReference(takeMetadata, local);
    broadcast.version = 1;
}
bool ASoundFile::ReadAppChunk()
{
    return false;
}
