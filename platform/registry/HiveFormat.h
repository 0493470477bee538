// Internal to the registry: the in-memory tree of a hive and its text file
// format. Exposed as a header of its own so that the fuzz target can feed
// the reader raw bytes.
//
// File format (UTF-8 or any bytes, line oriented, '\n' or "\r\n"):
//   ; comment lines and blank lines are ignored
//   ZEVA-REGISTRY 1                   first meaningful line: magic and version
//   [Software\Orvune\Zeva Connect]    a key, by its path from the hive root;
//                                     "[]" is the root itself
//   "Name"=sz:"text"                  REG_SZ; the terminator is not written
//   @=sz:"text"                       the key's default value (empty name)
//   "Count"=dword:00000004            REG_DWORD, 8 hex digits, the value the
//                                     4 little-endian data bytes make
//   "Blob"=hex(3):01,ff               any other kind (hex number), or data that
//                                     the readable forms cannot hold exactly
// In quoted text, '\\' and '\"' stand for themselves, '\n', '\r', '\t' for
// the control characters and '\xHH' for any byte; every byte below 0x20 and
// 0x7F is written escaped, other bytes as they are. A key's parents need no
// section of their own; a key repeated later is merged, and a value repeated
// in a key keeps its last definition.
#pragma once

#include "platform/Types.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zeva::registry {

inline constexpr size_t kMaxKeyNameBytes = 255;
inline constexpr size_t kMaxValueNameBytes = 16383;
inline constexpr size_t kMaxValueBytes = 1u << 20;
inline constexpr size_t kMaxKeyDepth = 512;
inline constexpr size_t kMaxHiveFileBytes = 64u << 20;

struct Value {
    std::string name;  // as created
    DWORD type = 0;
    std::vector<uint8_t> data;
};

struct Key {
    std::string name;                                      // as created; empty for the hive root
    std::map<std::string, std::unique_ptr<Key>> children;  // by folded name
    std::map<std::string, Value> values;                   // by folded name
};

// Names compare by their ASCII lower-case form.
std::string FoldName(std::string_view name);
// 1..255 bytes, no '\', no control character.
bool IsValidKeyName(std::string_view name);
// 0..16383 bytes, no control character other than those escapes can carry
// (any byte is allowed: names are always written quoted).
bool IsValidValueName(std::string_view name);

struct ParseError {
    size_t line = 0;  // 1-based
    std::string message;
};

// Parses a whole hive file into root (which is cleared first). Returns false
// with the first error when the text is not a hive; root is then empty.
bool ParseHive(std::string_view text, Key& root, ParseError* error);
// The text of the hive, in the format above, keys and values in name order.
std::string SerializeHive(const Key& root);

}  // namespace zeva::registry
