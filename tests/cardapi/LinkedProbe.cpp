// A program linked against ZevaKolAPI, as Zeva Connect is: it either starts
// and reads the card's position, or the loader stops it first.
#include "cardapi/ZevaKolAPI.h"

#include <dlfcn.h>
#include <cstdio>

int main()
{
    const uint32_t position = ZEVAGetCurrentSample();
    // Which card library the loader picked: the recording double exports its
    // recorder, the real one does not.
    const bool isDouble = dlsym(RTLD_DEFAULT, "ZevaDoubleCallCount") != nullptr;
    std::printf("started position=%u card-library=%s\n", position, isDouble ? "double" : "real");
    return 0;
}
