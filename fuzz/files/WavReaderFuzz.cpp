// libFuzzer entry: the WAV reader.
#include "fuzz/files/SoundFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzfiles::FuzzOne(kSoundFileWav, data, size);
}
