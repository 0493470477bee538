#pragma once
// A tape pattern that tells every sample's place: on track t (0-based) the
// sample i frames after the pattern's start is (t << 20) | (i + 1), 24 bits,
// never 0 inside the pattern. A frame read back from tape or from the driver
// names its own track and position, so a shifted, repeated or missing frame
// and a swapped channel all show.
//
// Files are written and read with libsndfile (an independent reader and
// writer, the one `zevacard load` and `zeva-asiohost --record` files meet).
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tapepattern {

constexpr int32_t kSpan = 1 << 20;  // positions a track can tell apart

inline int32_t Sample(int track, int64_t i)
{
    return (track << 20) | static_cast<int32_t>((i % (kSpan - 1)) + 1);
}

// Where a 24-bit pattern sample says it is: its track and frame index, or
// false when it is not a pattern sample (silence).
inline bool Decode(int32_t sample24, int* track, int64_t* index)
{
    if (sample24 <= 0) return false;
    *track = sample24 >> 20;
    *index = (sample24 & (kSpan - 1)) - 1;
    return *index >= 0;
}

// Writes `frames` frames of tracks 0..channels-1 into a 24-bit WAV file at
// `rate`; frame i of channel c holds Sample(c + firstTrack, i + firstIndex).
inline bool WriteWav(
    const std::string& path, int rate, int channels, int64_t frames, int firstTrack = 0, int64_t firstIndex = 0)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    std::vector<int32_t> block(static_cast<size_t>(4096 * channels));
    bool ok = true;
    for (int64_t at = 0; at < frames && ok; at += 4096) {
        const int64_t n = std::min<int64_t>(4096, frames - at);
        for (int64_t f = 0; f < n; ++f)
            for (int c = 0; c < channels; ++c)
                // libsndfile takes int samples full scale: 24 bits in the top.
                block[static_cast<size_t>(f * channels + c)]
                    = static_cast<int32_t>(static_cast<uint32_t>(Sample(c + firstTrack, at + f + firstIndex)) << 8);
        ok = sf_writef_int(file, block.data(), n) == n;
    }
    return sf_close(file) == 0 && ok;
}

// Reads a whole sound file as interleaved 32-bit samples (full scale).
inline bool ReadAll(const std::string& path, std::vector<int32_t>* samples, int* channels, int* rate = nullptr)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    samples->assign(static_cast<size_t>(info.frames * info.channels), 0);
    const sf_count_t got = sf_readf_int(file, samples->data(), info.frames);
    sf_close(file);
    *channels = info.channels;
    if (rate != nullptr) *rate = info.samplerate;
    return got == info.frames;
}

}  // namespace tapepattern
