// libFuzzer entry: the AIFF reader.
#include "fuzz/files/SoundFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzfiles::FuzzOne(kSoundFileAiff, data, size);
}
