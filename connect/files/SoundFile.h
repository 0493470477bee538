#pragma once
// Sound files of Zeva Connect: one open track file (WAV or AIFF) with its
// sample layout, the card sample position of its first sample (its start on
// the tape), its length in sample frames and a comment.
//
// Both formats are chunked containers: a container header ("RIFF"/"FORM",
// size, form type) followed by chunks of a four-character code, a 32-bit size
// that does not include the eight header bytes, and a body padded to an even
// length. Besides the standard chunks each file carries one chunk of this
// program's own, the ZvTc data: the start sample (signed 32-bit) and a
// 256-byte comment field, so a file recorded from tape plays back to the same
// place. The chunk machinery lives here; AWavFile and AAiffFile supply the
// format-specific steps.
//
// Use:
//   auto file = CreateSoundFile(kSoundFileWav);
//   file->SetPath(path); file->SetBits(24); file->SetChannels(2);
//   if (int16_t code = file->Open(kOpenForWriting)) ReportError(code);
//   ... the recording pump appends with Write and counts with AddFrames ...
//   file->Close();   // writes the final sizes and bodies
//
// While the recording runs, UpdateHeader (called by the file thread) keeps the
// sizes and the start sample on disk up to date, so a program that dies
// leaves a file that is valid up to the last update; Repair makes such a file
// valid again from all the whole frames it holds.
//
// Error codes: 4 "Couldn't open the file.", 5 "File has bad format.",
// 7 "File error.". File exceptions never leave this class.
//
// Threads: the user-interface thread opens, closes and edits a file; while
// the streams run, one pump at a time (file thread or audio callback) calls
// Write/Read/AddFrames/GetFormat/GetStartSample/SetStartSample/GetEndSample.
// startSample and frames are atomic words so the user-interface thread may
// show them meanwhile; Write and Read make no allocation, but for the first
// Write of a take whose whole-file digest runs under its expected header
// (SetDigests, ExpectFrames): that one writes the header's own chunks again
// first (the recording writer's, which may wait for the disk).

#include "connect/files/BinaryFile.h"
#include "connect/files/ByteDigest.h"
#include "connect/files/BroadcastWave.h"
#include "connect/files/DescriptiveChunks.h"
#include "connect/files/TakeMetadata.h"
#include "connect/files/TapeTime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Sample layout handed to the pumps.
struct ASoundFileFormat {
    int16_t bits;
    int16_t bytesPerSample;
    int16_t littleEndian;
    int16_t channels;
};

inline constexpr int16_t kSoundFileWav = 0;
inline constexpr int16_t kSoundFileAiff = 1;

inline constexpr int16_t kOpenForWriting = 1;  // create (replacing) and record into it
inline constexpr int16_t kOpenForReading = 2;  // play it

inline constexpr int16_t kErrorCantOpenFile = 4;
inline constexpr int16_t kErrorBadFileFormat = 5;
inline constexpr int16_t kErrorFileError = 7;

// Bytes of the comment field in the ZvTc data; a comment keeps at most this
// many characters and the field has no terminator when it is full.
inline constexpr int32_t kCommentFieldSize = 256;

// Largest file a recording may grow to, in bytes. Every size and offset in
// both formats is kept as a signed 32-bit number; appending stops here (one
// byte below the largest such number, so the pad byte of an odd-length
// sample chunk still fits) and Close reports 7, leaving a valid file.
inline constexpr int32_t kSoundFileSizeLimit = 0x7FFFFFFE;

using AChunkId = char[4];

// What a search for a chunk found.
enum class AChunkSearch : int16_t {
    kFound,   // there: its size is known and the position is at its body
    kAbsent,  // not there: every chunk header up to the end of the file read cleanly
    kBroken,  // not known: a chunk header cut short, a chunk claiming bytes past
              // the end of the file, or a read that failed
};

// Lines the parse log of one open keeps at most.
inline constexpr size_t kParseLogLines = 16;

// What ASoundFile::Repair found and did.
struct ASoundFileRepair {
    int32_t headerFrames = 0;  // whole frames the sample data chunk claimed
    int32_t frames = 0;        // whole frames the file holds now
    int32_t droppedBytes = 0;  // bytes of an unfinished frame that were cut off
    bool changed = false;      // false: the file was complete, nothing was written
};

class ASoundFile {
public:
    virtual ~ASoundFile();
    ASoundFile(const ASoundFile&) = delete;
    ASoundFile& operator=(const ASoundFile&) = delete;

    // The virtual operations, in slot order.
    virtual std::string GetFileName() const;           // 1
    virtual int16_t Open(int16_t mode);                // 2: 0, 4, 5 or 7
    virtual int16_t Close();                           // 3: 0 or 7
    virtual int32_t GetFileSize();                     // 4: bytes, 0 if unknown
    virtual int16_t TruncateHere();                    // 5: 0 or 7
    virtual int16_t RewindToData();                    // 6: 0 or 7
    virtual int16_t GetType() const;                   // 7: 0 WAV, 1 AIFF
    virtual int16_t IsOpen() const;                    // 8
    virtual void ComputeLength();                      // 9
    virtual ATapeTime GetStartTime() const;            // 10
    virtual void SetStartTime(const ATapeTime& time);  // 11
    virtual ATapeTime GetEndTime() const;              // 12
    virtual int32_t GetStartSample() const;            // 13
    virtual void SetStartSample(int32_t sample);       // 14
    virtual int32_t GetEndSample() const;              // 15
    virtual void AddFrames(int32_t n);                 // 16
    virtual std::string GetPath() const;               // 17
    virtual void SetPath(const std::string& newPath);  // 18
    virtual int32_t GetSampleRate() const;             // 19
    virtual void SetSampleRate(int32_t rate);          // 20
    virtual int16_t GetBits() const;                   // 21
    virtual void SetBits(int16_t b);                   // 22
    virtual ASoundFileFormat GetFormat() const;        // 23
    virtual int16_t GetChannels() const;               // 24
    virtual void SetChannels(int16_t n);               // 25
    virtual std::string GetComment() const;            // 26
    virtual void SetComment(const std::string& text);  // 27
    virtual int16_t BytesPerSample() const;            // 28

    // Appends n bytes at the current position (the recording pump). 1, or 0
    // when the disk file failed or the file reached kSoundFileSizeLimit; the
    // failure is not raised here, Close reports it as 7 (and still leaves a
    // complete file with everything that was written).
    int16_t Write(const void* bytes, int32_t n);
    // Reads up to n bytes at the current position (the playback pump): the
    // count read, 0 at the end or on a file error. A file opened for reading
    // gives only the bytes of its whole sample frames: nothing after the end
    // of the sample data chunk is ever returned as audio.
    int32_t Read(void* buffer, int32_t n);
    // Moves to sample frame `frame` of the sample data (the playback pump,
    // when the tape is already inside the file as its streams start): 0, or
    // 7 on a file error. A frame at or past the end leaves nothing to read.
    int16_t SeekToFrame(int32_t frame);
    // A file opened for reading whose sample data ended before the frames it
    // held when it was opened (it was cut while it played) or whose read
    // failed: true, with the whole frames read from the first sample up to
    // there. From then on Read gives nothing until the next rewind or seek,
    // so whatever the file holds later never plays at a wrong place.
    bool EndedEarly(int32_t* framesRead = nullptr) const;
    // The open disk file's descriptor, -1 when closed: what the file held
    // when it was opened stays readable through it whatever is done to its
    // path meanwhile (renamed, replaced, deleted). Only for reads at an
    // offset (pread); the position is the object's.
    int Descriptor() const { return file.Descriptor(); }

    // Not in the table above; for zeva-fileinfo and tests.
    int32_t GetFrames() const { return frames.load(std::memory_order_relaxed); }
    int32_t GetDataBytes() const { return dataBytes; }
    // File offset of the first sample (valid once open).
    int32_t GetDataStart() const;
    // True once a recording stopped at kSoundFileSizeLimit.
    bool ReachedSizeLimit() const { return sizeLimitReached; }
    // Lowers the size limit of this object (tests reach it without writing
    // 2 GiB); values above kSoundFileSizeLimit are ignored.
    void SetSizeLimit(int32_t bytes);

    // Broadcast Wave, off unless asked for (WAV files only; AIFF ignores it).
    // On, a file created by Open(1) also carries its descriptive chunks (below)
    // whose time references Close sets from the start sample, and a file
    // opened by Open(2) that has no ZvTc chunk starts at its bext time
    // reference (one beyond the last card position is refused with 5); an
    // extensible WAV file of 16- or 24-bit PCM (mono or stereo, every bit of
    // its containers valid) opens as its plain twin. Off, files are written,
    // read and placed exactly as without it; a bext chunk found on opening is
    // still described by GetBroadcastInfo.
    void SetBroadcastWave(bool on) { broadcastWave = on; }
    bool GetBroadcastWave() const { return broadcastWave; }
    // What a created file tells about itself: names, reel details, where it
    // was made. Before Open(1). With Broadcast Wave on, or with any value
    // the user gave, a WAV file carries "bext", "LIST" (INFO) and "iXML"
    // chunks after its ZvTc chunk, in that order; an AIFF file with values
    // given carries "NAME", ["AUTH",] "ANNO" after its APPL chunk. Without
    // either the file is written byte for byte as without this.
    void SetTakeMetadata(const ATakeMetadata& meta);
    const ATakeMetadata& GetTakeMetadata() const { return takeMetadata; }
    const ABroadcastInfo& GetBroadcastInfo() const { return broadcast; }
    // What the descriptive chunks of a file opened for reading say (for a
    // file written, what they were written with).
    const ADescriptiveInfo& GetDescriptiveInfo() const { return descriptive; }
    // Why the last Open failed, when there is more to say than its code.
    const std::string& GetOpenProblem() const { return openProblem; }
    // When the last Open refused a file that plays with Broadcast Wave on (an
    // extensible WAV file of PCM): a line naming the reason and the cure, the
    // second way given as turnOn ("give --bwf"); empty otherwise.
    std::string GetOpenHint(const std::string& turnOn) const;
    // What the last Open for reading or Repair read, in a few lines for a
    // person: which chunk was found where, which was not there, what was
    // wrong. Codes from the file are shown with other bytes as \xNN.
    const std::vector<std::string>& GetParseLog() const { return parseLog; }
    // A file being recorded: writes the start sample into the ZvTc data when
    // it changed since the last update, and with sizes also the sizes that
    // cover the frames counted so far (container, sample data chunk, and the
    // AIFF frame count), exactly as Close would write them for those frames.
    // Only these fields are written, in place, without moving the position,
    // so the recording pump may append on another thread meanwhile; frames
    // are counted after their bytes are written, so the sizes never claim a
    // byte that is not on disk. Nothing is written when nothing changed.
    // Callers take turns (the file thread while the streams run, the
    // user-interface thread otherwise). Answers 0, or 7 when a write failed.
    int16_t UpdateHeader(bool sizes);
    // A file being recorded, between transfers (the streams stopped): makes
    // what is on disk exactly what Close would leave for the frames so far
    // (the header updates, the pad byte of an odd length, the ZvTc data and
    // the other chunks written again), without moving the position, so its
    // checksum now is the checksum of the finished file. 0, or 7. A file
    // played: only finishes its digests (SetDigests), as Close would.
    int16_t Settle();
    // A file left open by a program that died (or cut short): path set, the
    // object closed. Opens the file as it is (refused while a recording holds
    // it) and, unless it is complete, keeps every whole frame after the first
    // sample, cuts the bytes of an unfinished frame, adds the pad byte of an
    // odd length and writes the sizes for what is kept; the start sample and
    // comment stay as they are on disk. The object is closed again after.
    // 0; 4 the file cannot be opened or is in use; 5 not a sound file of this
    // type; 7 a file error (the file may be partly repaired).
    int16_t Repair(ASoundFileRepair& result);

    // Fixity taken on the way: with digests attached, the file hashes its
    // bytes as they pass instead of being read again afterwards. A recording
    // hashes every sample byte it appends; with the frames it is expected to
    // end with (ExpectFrames, from the first sample on) it also hashes the
    // whole file from the first sample on, under the header it will have
    // when it ends with those frames. Settle and Close then finish both:
    // what was hashed on the way counts only where it is exactly what the
    // file holds (the samples appended in order from the first, the header
    // as predicted); anything else is read through the descriptor then. A
    // file played hashes its header when the digests are attached (and at
    // every rewind), the bytes Read gives in order, and on Close whatever it
    // held beyond them, through the same descriptor: a file renamed over it
    // or deleted meanwhile does not count. Attach after Open, before the
    // streams run; the file owns the digests.
    void SetDigests(std::unique_ptr<AByteDigest> data, std::unique_ptr<AByteDigest> whole);
    bool HasDigests() const { return dataDigest != nullptr; }
    // A recording: the frames the current take will hold when it ends, 0
    // unknown. Before its first sample is written (the recording writer).
    void ExpectFrames(int32_t n) { expectedFrames = n; }
    struct ADigests {
        bool taken = false;       // Settle or Close finished them
        bool ok = false;          // all of the sample data was there to hash
        int error = 0;            // errno of a read that failed
        int64_t sampleBytes = 0;  // of the sample data hashed
        int64_t fileBytes = 0;    // of the whole file hashed (not ok: its length)
        // How much of the file was read again to finish them (0: all was
        // hashed on the way).
        int64_t readAgain = 0;
        std::string data, whole;
    };
    // What the last Settle or Close finished.
    const ADigests& Digests() const { return digests; }

protected:
    explicit ASoundFile(int16_t littleEndianFlag);

    // Format-specific operations (the base versions do nothing and report
    // failure or 0), continuing the slot order.
    virtual bool ReadFormatChunk();                                  // 29
    virtual bool WriteFormatChunk();                                 // 30
    virtual bool ReadDataHeader();                                   // 31
    virtual bool WriteDataHeader();                                  // 32
    virtual int32_t DataHeaderSize() const;                          // 33
    virtual void ResetAppChunk();                                    // 34
    virtual bool WriteAppChunk();                                    // 35
    virtual bool ReadAppChunk();                                     // 36
    virtual AChunkSearch FindChunk(const char* id, int32_t& size);   // 37
    virtual bool WriteChunkHeader(const char* id, int32_t& offset);  // 38
    virtual bool FinishChunk(int32_t offset);                        // 39
    virtual bool FinishDataChunk(int32_t offset);                    // 40
    virtual const char* AppChunkId() const;                          // 41
    virtual const char* ContainerId() const;                         // 42
    virtual const char* FormType() const;                            // 43
    virtual const char* FormatChunkId() const;                       // 44
    virtual const char* DataChunkId() const;                         // 45
    virtual bool ReadId(char id[4]);                                 // 46
    virtual bool WriteId(const char* id);                            // 47
    virtual bool ReadComment();                                      // 48
    virtual bool WriteComment();                                     // 49
    virtual bool ReadExtended(double& value);                        // 50
    virtual bool WriteExtended(double value);                        // 51
    virtual bool ReadU16(uint16_t& value);                           // 52
    virtual bool WriteU16(uint16_t value);                           // 53
    virtual bool ReadU32(uint32_t& value);                           // 54
    virtual bool WriteU32(uint32_t value);                           // 55
    // Chunks beside the standard ones and ZvTc: written after ZvTc when the
    // file is created, written again by Close, read after ZvTc (or its
    // absence) on opening. The base versions have none.
    virtual bool WriteExtraChunks();                     // 56
    virtual bool RewriteExtraChunks();                   // 57
    virtual int16_t ReadExtraChunks(bool haveAppChunk);  // 58
    // File offsets of the ZvTc start sample and of the frame count of the
    // format chunk (-1: the format has none), for in-place header updates.
    virtual int32_t StartFieldOffset() const;       // 59
    virtual int32_t FrameCountFieldOffset() const;  // 60

    // Header reads go through here: never past readLimit, the end of the
    // chunk whose body is being read (FindChunk sets it), so a chunk that
    // claims less than its fields need reads as a failed read, never as the
    // next chunk's bytes. Answers false unless all n bytes were read.
    bool ReadBytes(void* buffer, int32_t n);
    void WriteBytes(const void* bytes, int32_t n) { file.Write(bytes, n); }

    ABinaryFile file;
    std::string path;
    std::atomic<int32_t> startSample { static_cast<int32_t>(kTapeZeroSample) };
    std::atomic<int32_t> frames { 0 };
    int16_t bits = 16;
    int16_t bytesPerSample = 2;
    int16_t littleEndian;
    int16_t channels = 1;
    int32_t sampleRate;
    std::string comment;
    int32_t containerOffset = 0;
    int32_t appChunkOffset = 0;
    int32_t formatChunkOffset = 0;
    int32_t dataChunkOffset = 0;
    int32_t dataBytes = 0;
    int16_t isOpen = 0;
    int16_t openMode = 0;

    // No limit while writing or scanning for chunks.
    static constexpr int64_t kNoReadLimit = INT64_MAX;
    int64_t readLimit = kNoReadLimit;
    // End of the sample bytes Read may return (file opened for reading).
    int64_t playEnd = 0;
    // The file offset where a read first came up short since the last
    // rewind or seek, -1 while none has (written by the playback pump).
    std::atomic<int32_t> readEndedAt { -1 };
    int32_t sizeLimit = kSoundFileSizeLimit;
    bool sizeLimitReached = false;
    // An append failed since the file was created or last cut (disk full,
    // I/O error): Close still completes the file but reports 7.
    bool appendFailed = false;

    // A line for the parse log, kept while an Open for reading or a Repair
    // reads the file's layout.
    void Note(const std::string& line);
    // A chunk code as the log shows it: quoted, other bytes as \xNN.
    static std::string CodeText(const char* code);

    bool broadcastWave = false;
    ABroadcastInfo broadcast;
    ATakeMetadata takeMetadata;
    ADescriptiveInfo descriptive;
    // A file being created carries the descriptive chunks.
    bool WritesDescription() const { return broadcastWave || takeMetadata.Given(); }
    // Offsets of the bext time reference and of the iXML time stamp slots in
    // a file being recorded, -1 when it has none: UpdateHeader keeps them
    // with the start sample.
    int32_t timeReferenceOffset = -1;
    int32_t stampHighOffset = -1;
    int32_t stampLowOffset = -1;
    // The last Open refused an extensible WAV file that plays with
    // Broadcast Wave on.
    bool refusedExtensible = false;
    std::string openProblem;
    std::vector<std::string> parseLog;
    bool parseLogging = false;
    // The errno of a read that failed inside a chunk search since the last
    // Open or Repair began: that is a file error (7), not a bad format.
    int readFault = 0;

private:
    void StampOrigination();
    int16_t OpenForWriting();
    int16_t OpenForReading();
    bool AppendPadByte(int32_t at);
    // In-place header fields for dataBytes of samples (no position change).
    void WriteSizeFields(int64_t bytes);
    void WriteFieldAt(int32_t offset, uint32_t value);
    bool DataChunkEndsTheFile(int64_t end, int64_t length);
    int16_t RepairOpenFile(ASoundFileRepair& result);
    // The code for a file a required chunk search refused: 7 after a failed
    // read, else 5.
    int16_t Refusal() const { return readFault ? kErrorFileError : kErrorBadFileFormat; }
    int16_t ReadLayout();

    // UpdateHeader's record of what is on disk (frames -1: no size written
    // since the file was created); touched only while headerBusy is held, or
    // by Open before any other thread sees the file.
    std::atomic<bool> headerBusy { false };
    int32_t headerFrames = -1;
    int32_t headerStart = 0;

    // The digests (SetDigests) and where they stand: the file offset the
    // next byte must come from to follow on, and whether the whole-file
    // digest runs under a predicted header (wholeHeader, kept to compare).
    std::unique_ptr<AByteDigest> dataDigest, wholeDigest;
    int64_t digestNext = -1;  // -1: what passed no longer follows on
    bool wholeRunning = false;
    std::vector<uint8_t> wholeHeader;
    int32_t expectedFrames = 0;
    ADigests digests;
    // The length and header the last finish found, and whether anything was
    // written since: a Close right after a Settle keeps its digests.
    bool digestsCurrent = false;
    int64_t digestsLength = -1;
    std::vector<uint8_t> digestsHeader;
    // The size fields Close writes for bytes of samples, in the order they
    // are written (WriteSizeFields): how many, into fields.
    struct AHeaderField {
        int32_t offset;
        uint32_t value;
    };
    int SizeFields(int64_t bytes, AHeaderField fields[3]) const;
    void PutField(uint8_t* at, uint32_t value) const;
    void RestartDigests();
    void StartWholeDigest();
    void SampleBytesPassed(int64_t at, const void* bytes, int32_t n);
    void FinishDigests(int64_t sampleBytes);
    int64_t PlayedBytes() const;
    bool ReadHeaderInto(std::vector<uint8_t>& header);
    bool RewriteDescription();
};

// A new AWavFile for type 0, a new AAiffFile for type 1, none otherwise. The
// caller owns it; destroying it closes the disk file if still open without
// finishing it.
std::unique_ptr<ASoundFile> CreateSoundFile(int16_t type);
