#include "emulator/daemon/TapeFiles.h"

#include "emulator/core/CardCore.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zevacard {

namespace {

class ASndFile {
public:
    // Takes fd over (closed with the file, or at once when it cannot be read).
    ASndFile(int fd, int mode, SF_INFO& info) : file_(sf_open_fd(fd, mode, &info, 1))
    {
        if (!file_) close(fd);
    }
    ~ASndFile()
    {
        if (file_) sf_close(file_);
    }
    SNDFILE* get() const { return file_; }
    bool Close()
    {
        const int result = file_ ? sf_close(file_) : 0;
        file_ = nullptr;
        return result == 0;
    }

private:
    SNDFILE* file_;
};

// The refusal of a load or dump that does not lie wholly on the tape.
std::string PastTheEnd(uint32_t position, uint64_t frames, uint32_t rate, const char* whose)
{
    return std::string(kBeyondTapeEnd) + " " + whose + " " + std::to_string(frames) + " frames from sample "
        + std::to_string(position) + " would end after the tape's last position, sample "
        + std::to_string(CardTapeLast(rate)) + ".";
}

// libsndfile's sentence without its full stop, so it fits inside ours.
std::string SndError(SNDFILE* file)
{
    std::string text = sf_strerror(file);
    const std::string system = "System error : ";
    if (text.rfind(system, 0) == 0) text.erase(0, system.size());
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// Tape files are regular files only. A FIFO would hold the tool up (or,
// replaced by a dump, leave its reader waiting for nothing), and a device, a
// socket or a folder is no sound file: a dump run as root would replace
// /dev/null. The card keeps this check of its own, apart from the system's
// sound files: it stands for hardware outside the system.
//
// The sentence that refuses the file info describes, "" for a regular file;
// toWrite: the file is one a dump would replace.
std::string NotATapeFile(const std::string& path, const struct stat& info, bool toWrite)
{
    if (S_ISREG(info.st_mode)) return {};
    if (S_ISDIR(info.st_mode))
        return path
            + (toWrite ? " is a folder; give the name of the file to write." : " is a folder, not a sound file.");
    return path
        + (toWrite ? " is not a regular file; a dump replaces only a regular file." : " is not a regular file.");
}

// Opens path with flags when it is a regular file, never waiting on a FIFO
// or a device that has nothing to give. -1 when it cannot be opened (errno
// set, refusal empty) or is no regular file (refusal set).
int OpenRegular(const std::string& path, int flags, bool toWrite, std::string& refusal)
{
    refusal.clear();
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return -1;
    struct stat info { };
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    refusal = NotATapeFile(path, info, toWrite);
    if (!refusal.empty()) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Whether a dump may write path: a new path, or a regular file with --force.
bool MayDumpTo(const ATapeFileRequest& request, std::string& error)
{
    struct stat existing { };
    if (stat(request.path.c_str(), &existing) != 0) return true;
    error = NotATapeFile(request.path, existing, true);
    if (error.empty() && !request.overwrite) error = request.path + " exists; give --force to replace it.";
    return error.empty();
}

}  // namespace

bool LoadTapeFile(ACardLink& link, const ATapeFileRequest& request, uint32_t rate, uint64_t& loaded, std::string& error)
{
    loaded = 0;
    SF_INFO info {};
    const int fd = OpenRegular(request.path, O_RDONLY, false, error);
    if (fd < 0) {
        if (error.empty()) error = "Cannot read " + request.path + ": " + std::strerror(errno) + ".";
        return false;
    }
    ASndFile file(fd, SFM_READ, info);
    if (!file.get()) {
        error = "Cannot read " + request.path + ": " + SndError(nullptr) + ".";
        return false;
    }
    if (info.channels < 1 || uint32_t(info.channels) + request.firstTrack > kTracks) {
        error = "The file has " + std::to_string(info.channels) + " channels; from track "
            + std::to_string(request.firstTrack + 1) + " the machine has room for "
            + std::to_string(kTracks - request.firstTrack) + ".";
        return false;
    }
    // Nothing goes onto the tape unless all of it fits there.
    if (!CardTapeHolds(rate, request.position, uint64_t(info.frames))) {
        error = PastTheEnd(request.position, uint64_t(info.frames), rate, "The file's");
        return false;
    }
    const uint32_t channels = uint32_t(info.channels);
    const uint32_t chunkFrames = kMaxTapeChunkFrames;
    std::vector<int> samples(size_t(chunkFrames) * channels);
    std::vector<uint8_t> message(sizeof(ATapeChunk) + samples.size() * sizeof(int32_t));
    uint32_t position = request.position;
    for (;;) {
        const sf_count_t got = sf_readf_int(file.get(), samples.data(), chunkFrames);
        if (got <= 0) break;
        ATapeChunk chunk { uint16_t(request.machine), uint8_t(request.firstTrack), uint8_t(channels), position,
            uint32_t(got) };
        std::memcpy(message.data(), &chunk, sizeof chunk);
        // libsndfile gives samples left-aligned in 32 bits; the tape keeps 24.
        // A 16-bit file arrives with a zero low byte, as on the card.
        auto* out = reinterpret_cast<int32_t*>(message.data() + sizeof chunk);
        for (size_t i = 0; i < size_t(got) * channels; ++i) {
            const int32_t value = samples[i] >> 8;
            std::memcpy(out + i, &value, sizeof value);
        }
        const size_t bytes = sizeof chunk + size_t(got) * channels * sizeof(int32_t);
        std::string reason;
        const int32_t status = link.Request(kRequestTapeWrite, message.data(), bytes, nullptr, &reason);
        if (status != kStatusOk && reason == kTapeDiskFull) {
            error = std::string(kTapeDiskFull) + " " + std::to_string(loaded) + " of " + std::to_string(info.frames)
                + " frames of the file went onto the tape (samples " + std::to_string(request.position) + " to "
                + std::to_string(int64_t(position) - 1) + "); from sample " + std::to_string(position)
                + " on the tape is as it was.";
            return false;
        }
        if (status != kStatusOk) {
            error = "The card refused the tape write at sample " + std::to_string(position) + ": " + reason;
            return false;
        }
        position += uint32_t(got);
        loaded += uint64_t(got);
    }
    return true;
}

bool DumpTapeFile(ACardLink& link, const ATapeFileRequest& request, uint32_t rate, std::string& error)
{
    if (request.trackCount < 1 || request.firstTrack + request.trackCount > kTracks) {
        error = "The tracks must lie within 1-8.";
        return false;
    }
    if (!MayDumpTo(request, error)) return false;
    if (!CardTapeHolds(rate, request.position, request.frames)) {
        error = PastTheEnd(request.position, request.frames, rate, "The");
        return false;
    }
    SF_INFO info {};
    info.samplerate = int(rate);
    info.channels = int(request.trackCount);
    info.format = SF_FORMAT_WAV | (request.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    // Write to a temporary name and rename at the end, so a failed dump
    // never leaves a half file under the name asked for.
    // The part file of a dump that ended half way is cut and used again;
    // anything else in its place (never followed as a link) is left alone.
    const std::string temporary = request.path + ".part";
    std::string refusal;
    const int fd = OpenRegular(temporary, O_RDWR | O_CREAT | O_NOFOLLOW, false, refusal);
    if (fd < 0 || ftruncate(fd, 0) != 0) {
        error = "Cannot write " + request.path + ": "
            + (refusal.empty() ? std::string(std::strerror(errno)) + "." : "its part file " + refusal);
        if (fd >= 0) close(fd);
        return false;
    }
    ASndFile file(fd, SFM_WRITE, info);
    if (!file.get()) {
        std::remove(temporary.c_str());
        error = "Cannot write " + request.path + ": " + SndError(nullptr) + ".";
        return false;
    }
    std::vector<uint8_t> reply;
    std::vector<int> samples;
    uint32_t position = request.position;
    uint32_t left = request.frames;
    bool ok = true;
    while (left > 0 && ok) {
        const uint32_t count = std::min(left, kMaxTapeChunkFrames);
        ATapeChunk chunk { uint16_t(request.machine), uint8_t(request.firstTrack), uint8_t(request.trackCount),
            position, count };
        std::string reason;
        if (link.Request(kRequestTapeRead, &chunk, sizeof chunk, &reply, &reason) != kStatusOk) {
            error = "The card refused the tape read at sample " + std::to_string(position) + ": " + reason;
            ok = false;
            break;
        }
        const size_t values = size_t(count) * request.trackCount;
        if (reply.size() != sizeof chunk + values * sizeof(int32_t)) {
            error = "The card's tape reply has the wrong size.";
            ok = false;
            break;
        }
        samples.resize(values);
        for (size_t i = 0; i < values; ++i) {
            int32_t value;
            std::memcpy(&value, reply.data() + sizeof chunk + i * sizeof(int32_t), sizeof value);
            // Back to left-aligned 32 bits; for 16-bit files libsndfile keeps
            // the top 16 bits, which is the tape's upper 16.
            samples[i] = int(uint32_t(value) << 8);
        }
        if (sf_writef_int(file.get(), samples.data(), count) != sf_count_t(count)) {
            error = "Cannot write " + request.path + ": " + SndError(file.get()) + ".";
            ok = false;
            break;
        }
        position += count;
        left -= count;
    }
    if (!file.Close() && ok) {
        error = "Cannot finish " + request.path + ".";
        ok = false;
    }
    // What took the name meanwhile is refused as it would have been at
    // the start.
    if (ok && !MayDumpTo(request, error)) ok = false;
    if (!ok) {
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), request.path.c_str()) != 0) {
        error = "Cannot put the dump in place as " + request.path + ": " + std::strerror(errno) + ".";
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace zevacard
