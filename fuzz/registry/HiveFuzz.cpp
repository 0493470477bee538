// The hive file reader on arbitrary bytes. Besides not crashing, whatever the
// reader accepts must come back unchanged through the writer: write(read(x))
// read again and written again gives the same text.
#include "platform/registry/HiveFormat.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zeva::registry::Key root;
    zeva::registry::ParseError error;
    if (!zeva::registry::ParseHive(text, root, &error)) {
        if (!root.children.empty() || !root.values.empty()) std::abort();  // a refused file leaves nothing
        return 0;
    }
    const std::string once = zeva::registry::SerializeHive(root);
    zeva::registry::Key again;
    if (!zeva::registry::ParseHive(once, again, &error)) std::abort();
    if (zeva::registry::SerializeHive(again) != once) std::abort();
    return 0;
}
