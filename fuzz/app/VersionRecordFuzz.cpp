// The version record reader on arbitrary bytes: it answers yes or no and
// never reads outside the image.

#include "connect/shell/VersionInfo.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VS_FIXEDFILEINFO info {};
    if (ReadFixedVersionFromMemory(data, size, info)) {
        // A record that was taken carries the signature.
        if (info.dwSignature != kFixedVersionSignature) __builtin_trap();
        (void)FormatVersionLine(info);
    }
    return 0;
}
