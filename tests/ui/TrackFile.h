#pragma once
// A track's file for the dialogs that show one: a mono 16-bit WAV of silence
// at 48 kHz under the test's home, left open for writing as a track's file
// is. Header only; needs zeva_files and tests/ui/QtTestMain.h's home.

#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "connect/files/TapeTime.h"
#include "tests/ui/QtTestMain.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// seconds long from start (and extraStartSamples after it), its comment
// "take 3".
inline std::unique_ptr<ASoundFile> MakeTrackFile(
    const QString& name, ATapeTime start, int seconds, int32_t extraStartSamples = 0)
{
    SetCurrentSampleRate(48000);
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath((TestHome() + QStringLiteral("/") + name).toStdString());
    file->SetBits(16);
    file->SetChannels(1);
    EXPECT_EQ(file->Open(kOpenForWriting), 0);
    std::vector<char> silence(48000 * 2, 0);
    for (int s = 0; s < seconds; ++s) {
        file->Write(silence.data(), static_cast<int32_t>(silence.size()));
        file->AddFrames(48000);
    }
    file->SetStartTime(start);
    file->SetStartSample(file->GetStartSample() + extraStartSamples);
    file->SetComment("take 3");
    return file;
}
