// Reading a test's sound files back: every sample of a mono 16-bit WAV file
// (the kind the integration tests play and record), for comparing with what
// was played or what the tape holds. Needs the sound file classes linked
// (zeva_files). Thread: the test's.
#pragma once

#include "connect/files/SoundFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zevatest {

// The samples of a mono 16-bit WAV file and, when asked, its start position
// on the tape. A file that cannot be opened, or is not mono 16-bit, is a
// test failure (and gives what could be read).
inline std::vector<int16_t> ReadMono16Samples(const std::string& path, int32_t* startSample = nullptr)
{
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(path);
    std::vector<int16_t> samples;
    if (file->Open(kOpenForReading) != 0) {
        ADD_FAILURE() << "cannot open " << path;
        return samples;
    }
    EXPECT_EQ(file->GetChannels(), 1) << path;
    EXPECT_EQ(file->GetBits(), 16) << path;
    if (startSample) *startSample = file->GetStartSample();
    samples.resize(size_t(file->GetFrames()));
    const int32_t bytes = int32_t(samples.size() * sizeof(int16_t));
    EXPECT_EQ(file->Read(samples.data(), bytes), bytes) << path;
    file->Close();
    return samples;
}

}  // namespace zevatest
