// A sound file's fixity taken while its bytes pass: the digests of its sample
// data and of the whole file, hashed as the recording writer appends and as
// the playback pump reads, and finished by Settle and Close from what the
// file holds then (see ASoundFile::SetDigests).
//
// A recording's header is rewritten when it ends (the sizes, the start, the
// descriptive chunks), so the whole-file digest cannot simply follow the
// writes from byte 0. From its first sample on it runs under the header the
// file will have once it holds the frames it is expected to end with; when it
// ends, that header is compared with the one on disk, and only an exact
// match (and a file that ends where its samples do) lets the digest stand.
// Otherwise the file is read once more through its descriptor.

#include "connect/files/SoundFile.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool DigestDescriptor(int descriptor, int64_t from, int64_t dataFrom, int64_t dataTo, AByteDigest& whole,
    AByteDigest* data, ADescriptorRead& read)
{
    read = ADescriptorRead {};
    // Big reads: reading a long recording again is the whole cost here.
    std::vector<char> block(size_t(1) << 20);
    int64_t at = from;
    for (;;) {
        const ssize_t n = ::pread(descriptor, block.data(), block.size(), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            read.error = errno;
            read.end = at;
            return false;
        }
        if (n == 0) break;
        whole.Add(block.data(), size_t(n));
        const int64_t first = std::max(at, dataFrom), last = std::min(at + n, dataTo);
        if (last > first) {
            if (data != nullptr) data->Add(block.data() + (first - at), size_t(last - first));
            read.dataFound += last - first;
        }
        at += n;
    }
    read.end = at;
    return true;
}

void ASoundFile::SetDigests(std::unique_ptr<AByteDigest> data, std::unique_ptr<AByteDigest> whole)
{
    dataDigest = data && whole ? std::move(data) : nullptr;
    wholeDigest = dataDigest ? std::move(whole) : nullptr;
    if (isOpen) RestartDigests();
}

bool ASoundFile::ReadHeaderInto(std::vector<uint8_t>& header)
{
    header.resize(size_t(std::max(0, GetDataStart())));
    size_t done = 0;
    while (done < header.size()) {
        const ssize_t n = ::pread(file.Descriptor(), header.data() + done, header.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void ASoundFile::RestartDigests()
{
    digests = ADigests {};
    digestsCurrent = false;
    wholeRunning = false;
    digestNext = -1;
    if (!dataDigest || !isOpen) return;
    dataDigest->Restart();
    wholeDigest->Restart();
    digestNext = GetDataStart();
    // A file played: its header as the descriptor reads it now, before any
    // sample is read.
    if (openMode == kOpenForReading) {
        if (!ReadHeaderInto(wholeHeader)) {
            digestNext = -1;
            return;
        }
        wholeDigest->Add(wholeHeader.data(), wholeHeader.size());
        wholeRunning = true;
    }
}

void ASoundFile::StartWholeDigest()
{
    if (expectedFrames <= 0 || wholeRunning) return;
    try {
        // The header's own chunks as Close will write them (the start and
        // the origination of this take are known by now), then the sizes
        // for the frames expected, in memory only: what is on disk claims
        // no byte that is not there.
        const int32_t position = file.GetPosition();
        const bool rewritten = RewriteDescription();
        file.Seek(position);
        if (!rewritten || !ReadHeaderInto(wholeHeader)) return;
    } catch (const AFileException&) {
        return;
    }
    AHeaderField fields[3];
    const int n = SizeFields(int64_t(expectedFrames) * channels * bytesPerSample, fields);
    for (int i = 0; i < n; ++i)
        if (fields[i].offset >= 0 && size_t(fields[i].offset) + 4 <= wholeHeader.size())
            PutField(wholeHeader.data() + fields[i].offset, fields[i].value);
    wholeDigest->Add(wholeHeader.data(), wholeHeader.size());
    wholeRunning = true;
}

void ASoundFile::SampleBytesPassed(int64_t at, const void* bytes, int32_t n)
{
    if (!dataDigest || n <= 0) return;
    digestsCurrent = false;
    if (at != digestNext) {
        // Not the bytes that follow on (a seek, a rewind without a cut):
        // finishing reads the file again.
        digestNext = -1;
        wholeRunning = false;
        return;
    }
    dataDigest->Add(bytes, size_t(n));
    if (wholeRunning) wholeDigest->Add(bytes, size_t(n));
    digestNext += n;
}

void ASoundFile::FinishDigests(int64_t sampleBytes)
{
    if (!dataDigest || !isOpen) return;
    const int descriptor = file.Descriptor();
    const int64_t dataStart = GetDataStart();
    struct stat info { };
    const int64_t length = ::fstat(descriptor, &info) == 0 ? int64_t(info.st_size) : -1;
    std::vector<uint8_t> header;
    const bool haveHeader = ReadHeaderInto(header);
    if (digestsCurrent && digests.taken && length == digestsLength && haveHeader && header == digestsHeader
        && sampleBytes == digests.sampleBytes)
        return;

    ADigests result;
    result.taken = true;
    result.sampleBytes = sampleBytes;
    ADescriptorRead read;
    if (openMode == kOpenForWriting) {
        const char pad = 0;
        const bool dataFollowed = digestNext == dataStart + sampleBytes;
        const bool wholeFollowed = dataFollowed && wholeRunning && haveHeader && header == wholeHeader
            && length == dataStart + sampleBytes + (sampleBytes & 1);
        if (dataFollowed) result.data = dataDigest->Peek();
        if (wholeFollowed) {
            result.whole = wholeDigest->Peek(&pad, size_t(sampleBytes & 1));
            result.fileBytes = length;
            result.ok = true;
        } else {
            // What was hashed on the way is not this file: it is read again,
            // the sample data too unless that followed on.
            wholeDigest->Restart();
            if (!dataFollowed) dataDigest->Restart();
            const bool readOk = DigestDescriptor(descriptor, 0, dataStart, dataStart + sampleBytes, *wholeDigest,
                dataFollowed ? nullptr : dataDigest.get(), read);
            result.readAgain = read.end;
            result.fileBytes = read.end;
            result.error = read.error;
            if (!dataFollowed) result.data = dataDigest->Peek();
            result.whole = wholeDigest->Peek();
            result.ok = readOk && (dataFollowed || read.dataFound == sampleBytes);
            digestNext = -1;
            wholeRunning = false;
        }
    } else {
        // A file played: what was read, then what the descriptor holds
        // beyond it (the samples the run did not come to, the chunks after
        // them); from the start when the reads did not follow on.
        int64_t from = digestNext;
        int64_t found = 0;
        // (A read that ended inside a frame went past the whole frames.)
        if (from < 0 || !wholeRunning || from > dataStart + sampleBytes) {
            dataDigest->Restart();
            wholeDigest->Restart();
            from = 0;
        } else {
            found = std::min(from, dataStart + sampleBytes) - dataStart;
        }
        const bool readOk = DigestDescriptor(
            descriptor, from, dataStart, dataStart + sampleBytes, *wholeDigest, dataDigest.get(), read);
        found += read.dataFound;
        result.readAgain = read.end - from;
        result.fileBytes = read.end;
        result.error = read.error;
        result.data = dataDigest->Peek();
        result.whole = wholeDigest->Peek();
        // The samples played must still be in the file: a file cut below
        // them no longer holds what went onto the tape.
        result.ok = readOk && found == sampleBytes && length >= dataStart + sampleBytes;
        if (!result.ok && readOk) result.fileBytes = length;
        digestNext = -1;
        wholeRunning = false;
    }
    digests = result;
    digestsCurrent = true;
    digestsLength = length;
    digestsHeader = std::move(header);
}
