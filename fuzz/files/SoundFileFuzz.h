#pragma once
// One fuzz input: the bytes become a file in memory (the sound files read it
// through ABinaryFile by its name, exactly as a track's), which is opened for playing
// and read to the end. Every input must be answered with 0 or one of the
// codes 4, 5, 7; an opened file must never give more sample bytes than its
// whole frames hold, nor a comment longer than its field.

#include "connect/files/BinaryFile.h"
#include "connect/files/SoundFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzfiles {

inline void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "sound file fuzz: %s\n", what);
        std::abort();
    }
}

// The one file every input becomes, in memory: a run writes nothing to disk.
inline AMemoryFile& Scratch()
{
    static AMemoryFile file("zeva-fuzz-sound");
    static const bool opens = [] {
        // An input the readers never see would pass for one they refused.
        ABinaryFile probe;
        const bool opened = file.IsValid() && file.Assign("RIFF", 4) && probe.Open(file.Path(), ABinaryFile::kReadOnly);
        probe.Abort();
        return opened;
    }();
    Check(opens, "the memory file for the inputs cannot be opened as a file");
    return file;
}

inline int ReadOne(int16_t type, size_t size, bool broadcastWave);

inline int FuzzOne(int16_t type, const uint8_t* data, size_t size)
{
    Check(Scratch().Assign(data, size), "an input could not be put into the memory file");
    // As played, and as placed by a Broadcast Wave time reference.
    ReadOne(type, size, false);
    return ReadOne(type, size, true);
}

inline int ReadOne(int16_t type, size_t size, bool broadcastWave)
{
    auto file = CreateSoundFile(type);
    file->SetPath(Scratch().Path());
    file->SetBroadcastWave(broadcastWave);
    int16_t code = file->Open(kOpenForReading);
    Check(code == 0 || code == kErrorCantOpenFile || code == kErrorBadFileFormat || code == kErrorFileError,
        "Open answered a code outside 0, 4, 5, 7");
    // Only a refusal names a cure, and only one Broadcast Wave lifts.
    Check(file->GetOpenHint("x").empty() || (code == kErrorBadFileFormat && !broadcastWave),
        "a hint for a file that opened, or one that Broadcast Wave does not lift");
    if (code != 0) return 0;

    ASoundFileFormat format = file->GetFormat();
    Check(format.channels > 0 && format.bytesPerSample > 0, "an opened file has no channels or no sample bytes");
    Check(file->GetFrames() >= 0 && file->GetDataBytes() >= 0, "negative length");
    Check(file->GetComment().size() <= static_cast<size_t>(kCommentFieldSize), "comment longer than its field");
    const ABroadcastInfo& bext = file->GetBroadcastInfo();
    Check(bext.description.size() <= 256 && bext.originator.size() <= 32 && bext.originatorReference.size() <= 32
            && bext.originationDate.size() <= 10 && bext.originationTime.size() <= 8,
        "a bext text longer than its field");
    Check(file->GetSampleRate() > 0, "an opened file has no rate");
    const ADescriptiveInfo& described = file->GetDescriptiveInfo();
    Check(described.ixml.tracks.size() <= kIxmlTracksKept, "more iXML tracks kept than the reader keeps");
    for (const AIxmlTrack& t : described.ixml.tracks)
        Check(t.name.size() <= 4096, "an iXML track name longer than the reader keeps");
    Check(described.text.size() <= 64, "more text chunk entries than the reader keeps");
    Check(described.haveText || described.text.empty(), "text entries without a text chunk");
    (void)file->GetStartTime();
    (void)file->GetEndTime();

    int64_t limit = static_cast<int64_t>(file->GetFrames()) * format.channels * format.bytesPerSample;
    Check(static_cast<int64_t>(file->GetDataStart()) + limit <= static_cast<int64_t>(size),
        "the sample data reaches beyond the file");
    Check(file->RewindToData() == 0, "RewindToData failed on an opened file");
    static uint8_t block[36000];
    int64_t total = 0;
    for (int32_t got; (got = file->Read(block, sizeof block)) > 0;) total += got;
    Check(total == limit, "Read gave other than the bytes of the whole frames");
    Check(file->Close() == 0, "Close of a file opened for reading failed");
    return 0;
}

}  // namespace fuzzfiles
