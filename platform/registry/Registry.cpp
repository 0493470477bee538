// The Reg* calls over the hive store (HiveStore.h): key handles, paths and
// rights, the values' bytes into the callers' buffers, and the hives'
// problems as the program tells its user. Every call holds the store's lock
// throughout.
#include "platform/Registry.h"

#include "platform/registry/HiveFormat.h"
#include "platform/registry/HiveStore.h"

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using zeva::registry::Find;
using zeva::registry::FindOrCreate;
using zeva::registry::FoldName;
using zeva::registry::Hive;
using zeva::registry::HiveState;
using zeva::registry::HiveStoreLock;
using zeva::registry::IsValidKeyName;
using zeva::registry::IsValidValueName;
using zeva::registry::Key;
using zeva::registry::MachineHive;
using zeva::registry::Mutate;
using zeva::registry::Refresh;
using zeva::registry::SetHiveFolder;
using zeva::registry::UserHive;
using zeva::registry::Value;

namespace {

constexpr DWORD kAllRights = KEY_ALL_ACCESS;
constexpr DWORD kMaximumAllowed = 0x02000000u;
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericAll = 0x10000000u;

constexpr uint32_t kOpenKeyMagic = 0x5A4B4559u;  // "ZKEY"

struct OpenKey {
    uint32_t magic = kOpenKeyMagic;
    Hive* hive = nullptr;
    std::vector<std::string> path;  // from the hive root, as the caller spelled it
    DWORD rights = 0;
};

std::set<const OpenKey*> gOpenKeys;
std::string gUserPathText;
std::string gMachinePathText;

// What a key handle stands for.
struct Target {
    Hive* hive = nullptr;
    std::vector<std::string> path;
    DWORD rights = kAllRights;
    bool predefined = false;  // a root: it exists even when its path does not
};

LONG ResolveHandle(HKEY key, Target& target)
{
    if (key == HKEY_CURRENT_USER) {
        target = { UserHive(), {}, kAllRights, true };
        return ERROR_SUCCESS;
    }
    if (key == HKEY_LOCAL_MACHINE) {
        target = { MachineHive(), {}, kAllRights, true };
        return ERROR_SUCCESS;
    }
    if (key == HKEY_CLASSES_ROOT) {
        // The classes root is the machine's SOFTWARE\Classes, as on the platform.
        target = { MachineHive(), { "SOFTWARE", "Classes" }, kAllRights, true };
        return ERROR_SUCCESS;
    }
    const auto* open = reinterpret_cast<const OpenKey*>(key);
    if (key == nullptr || gOpenKeys.count(open) == 0) return ERROR_INVALID_HANDLE;
    target = { open->hive, open->path, open->rights, false };
    return ERROR_SUCCESS;
}

DWORD RightsFrom(DWORD sam)
{
    if (sam & (kMaximumAllowed | kGenericAll)) return kAllRights;
    DWORD rights = sam & kAllRights;
    if (sam & kGenericRead) rights |= KEY_READ;
    if (sam & kGenericWrite) rights |= KEY_WRITE;
    return rights;
}

LONG SplitPath(const char* subKey, std::vector<std::string>& parts)
{
    parts.clear();
    if (subKey == nullptr || *subKey == '\0') return ERROR_SUCCESS;
    std::string_view rest(subKey);
    if (rest.front() == '\\') return ERROR_BAD_PATHNAME;
    if (rest.back() == '\\') rest.remove_suffix(1);  // one trailing separator is tolerated
    while (true) {
        const size_t cut = rest.find('\\');
        const std::string_view name = rest.substr(0, cut);
        if (!IsValidKeyName(name)) return ERROR_BAD_PATHNAME;
        parts.emplace_back(name);
        if (parts.size() > zeva::registry::kMaxKeyDepth) return ERROR_BAD_PATHNAME;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return ERROR_SUCCESS;
}

// The key a handle stands for in root, or nullptr. For a root handle whose
// path does not exist yet, missingRoot is set (it reads as an empty key).
Key* KeyOf(Key& root, const Target& target, bool& missingRoot)
{
    missingRoot = false;
    Key* key = Find(root, target.path);
    if (key == nullptr && target.predefined) missingRoot = true;
    return key;
}

LONG MissingKeyCode(const Target& target)
{
    return target.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

// The start of every call that only reads a key: resolves the handle, checks
// that it was opened with `right`, brings the hive up to date from its file
// and finds the key, as KeyOf does (k is nullptr when the key is gone). The
// caller holds the store's lock. Returns the first failure's code.
LONG FindForReading(HKEY key, DWORD right, Target& target, Key*& k, bool& missingRoot)
{
    LONG code = ResolveHandle(key, target);
    if (code != ERROR_SUCCESS) return code;
    if (!(target.rights & right)) return ERROR_ACCESS_DENIED;
    if ((code = Refresh(*target.hive)) != ERROR_SUCCESS) return code;
    k = KeyOf(target.hive->root, target, missingRoot);
    return ERROR_SUCCESS;
}

HKEY NewHandle(Hive* hive, std::vector<std::string> path, DWORD rights)
{
    auto* open = new OpenKey;
    open->hive = hive;
    open->path = std::move(path);
    open->rights = rights;
    gOpenKeys.insert(open);
    return reinterpret_cast<HKEY>(open);
}

std::vector<std::string> Join(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::string> all(a);
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Copies name into a caller's buffer of *size bytes (room for the terminator
// included); *size becomes the name's length.
LONG CopyName(const std::string& name, char* buffer, DWORD* size)
{
    if (name.size() + 1 > *size) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG CopyData(const Value& value, DWORD* type, uint8_t* data, DWORD* size)
{
    if (type != nullptr) *type = value.type;
    if (size == nullptr) return ERROR_SUCCESS;
    const auto needed = static_cast<DWORD>(value.data.size());
    if (data != nullptr) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (needed != 0) std::memcpy(data, value.data.data(), needed);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD /*options*/, DWORD samDesired, HKEY* result)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Target target;
    LONG code = ResolveHandle(key, target);
    if (code != ERROR_SUCCESS) return code;
    std::vector<std::string> parts;
    if ((code = SplitPath(subKey, parts)) != ERROR_SUCCESS) return code;
    if ((code = Refresh(*target.hive)) != ERROR_SUCCESS) return code;
    std::vector<std::string> full = Join(target.path, parts);
    if (Find(target.hive->root, full) == nullptr) {
        if (!parts.empty()) return ERROR_FILE_NOT_FOUND;
        if (!target.predefined) return ERROR_KEY_DELETED;
    }
    *result = NewHandle(target.hive, std::move(full), RightsFrom(samDesired));
    return ERROR_SUCCESS;
}

LONG RegOpenKeyA(HKEY key, const char* subKey, HKEY* result)
{
    return RegOpenKeyExA(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD /*reserved*/, char* /*cls*/, DWORD /*options*/,
    DWORD samDesired, void* /*security*/, HKEY* result, DWORD* disposition)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Target target;
    LONG code = ResolveHandle(key, target);
    if (code != ERROR_SUCCESS) return code;
    std::vector<std::string> parts;
    if ((code = SplitPath(subKey, parts)) != ERROR_SUCCESS) return code;
    std::vector<std::string> full = Join(target.path, parts);

    code = Refresh(*target.hive);
    bool created = false;
    if (code == ERROR_SUCCESS && Find(target.hive->root, full) != nullptr) {
        // Exists already: no change, no right to create needed.
    } else if (code == ERROR_SUCCESS && parts.empty() && !target.predefined) {
        return ERROR_KEY_DELETED;
    } else if (code == ERROR_SUCCESS || target.hive->state == HiveState::Damaged) {
        if (!parts.empty() && !(target.rights & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        code = Mutate(*target.hive, [&](Key& root, bool& changed) {
            if (!target.predefined && Find(root, target.path) == nullptr) return ERROR_KEY_DELETED;
            FindOrCreate(root, full, created);
            changed = created;
            return ERROR_SUCCESS;
        });
        if (code != ERROR_SUCCESS) return code;
    } else {
        return code;
    }
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(target.hive, std::move(full), RightsFrom(samDesired));
    return ERROR_SUCCESS;
}

LONG RegCreateKeyA(HKEY key, const char* subKey, HKEY* result)
{
    return RegCreateKeyExA(key, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD /*reserved*/, DWORD type, const uint8_t* data, DWORD size)
{
    const std::string valueName = name == nullptr ? "" : name;
    if (!IsValidValueName(valueName)) return ERROR_INVALID_PARAMETER;
    if ((data == nullptr && size != 0) || size > zeva::registry::kMaxValueBytes) return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> bytes(data, data + size);
    // Strings are kept with their terminator, whether or not the caller counted it.
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && (bytes.empty() || bytes.back() != 0)) bytes.push_back(0);

    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Target target;
    LONG code = ResolveHandle(key, target);
    if (code != ERROR_SUCCESS) return code;
    if (!(target.rights & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return Mutate(*target.hive, [&](Key& root, bool& changed) {
        Key* k = Find(root, target.path);
        if (k == nullptr) {
            if (!target.predefined) return ERROR_KEY_DELETED;
            k = FindOrCreate(root, target.path, changed);  // the classes root, made on first use
        }
        const std::string folded = FoldName(valueName);
        auto it = k->values.find(folded);
        if (it != k->values.end()) {
            if (it->second.type == type && it->second.data == bytes) return ERROR_SUCCESS;
            it->second.type = type;  // the name keeps the case it was created with
            it->second.data = std::move(bytes);
        } else {
            k->values.emplace(folded, Value { valueName, type, std::move(bytes) });
        }
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD* /*reserved*/, DWORD* type, uint8_t* data, DWORD* size)
{
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Target target;
    Key* k = nullptr;
    bool missingRoot = false;
    const LONG code = FindForReading(key, KEY_QUERY_VALUE, target, k, missingRoot);
    if (code != ERROR_SUCCESS) return code;
    if (k == nullptr) return MissingKeyCode(target);
    auto it = k->values.find(FoldName(name == nullptr ? "" : name));
    if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
    return CopyData(it->second, type, data, size);
}

LONG RegDeleteValueA(HKEY key, const char* name)
{
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Target target;
    LONG code = ResolveHandle(key, target);
    if (code != ERROR_SUCCESS) return code;
    if (!(target.rights & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if ((code = Refresh(*target.hive)) == ERROR_INVALID_DATA) return code;  // nothing to delete in a damaged hive
    const std::string folded = FoldName(name == nullptr ? "" : name);
    return Mutate(*target.hive, [&](Key& root, bool& changed) {
        Key* k = Find(root, target.path);
        if (k == nullptr) return MissingKeyCode(target);
        if (k->values.erase(folded) == 0) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* /*reserved*/, char* cls, DWORD* clsSize,
    void* /*lastWriteTime*/)
{
    if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Target target;
    Key* k = nullptr;
    bool missingRoot = false;
    LONG code = FindForReading(key, KEY_ENUMERATE_SUB_KEYS, target, k, missingRoot);
    if (code != ERROR_SUCCESS) return code;
    if (k == nullptr) return missingRoot ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    if (index >= k->children.size()) return ERROR_NO_MORE_ITEMS;
    auto it = k->children.begin();
    std::advance(it, index);
    code = CopyName(it->second->name, name, nameSize);
    if (code == ERROR_SUCCESS && clsSize != nullptr) {
        if (cls != nullptr && *clsSize > 0) cls[0] = '\0';
        *clsSize = 0;
    }
    return code;
}

LONG RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD size)
{
    DWORD length = size;
    return RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* /*reserved*/, DWORD* type, uint8_t* data,
    DWORD* dataSize)
{
    if (name == nullptr || nameSize == nullptr || (data != nullptr && dataSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Target target;
    Key* k = nullptr;
    bool missingRoot = false;
    LONG code = FindForReading(key, KEY_QUERY_VALUE, target, k, missingRoot);
    if (code != ERROR_SUCCESS) return code;
    if (k == nullptr) return missingRoot ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    auto it = k->values.begin();
    std::advance(it, index);
    if ((code = CopyName(it->second.name, name, nameSize)) != ERROR_SUCCESS) return code;
    return CopyData(it->second, type, data, dataSize);
}

LONG RegDeleteKeyA(HKEY key, const char* subKey)
{
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Target target;
    LONG code = ResolveHandle(key, target);
    if (code != ERROR_SUCCESS) return code;
    std::vector<std::string> parts;
    if ((code = SplitPath(subKey, parts)) != ERROR_SUCCESS) return code;
    if (parts.empty()) return ERROR_INVALID_PARAMETER;
    if ((code = Refresh(*target.hive)) == ERROR_INVALID_DATA) return code;
    const std::vector<std::string> full = Join(target.path, parts);
    return Mutate(*target.hive, [&](Key& root, bool& changed) {
        Key* parent = Find(root, std::vector<std::string>(full.begin(), full.end() - 1));
        if (parent == nullptr) return ERROR_FILE_NOT_FOUND;
        auto it = parent->children.find(FoldName(full.back()));
        if (it == parent->children.end()) return ERROR_FILE_NOT_FOUND;
        if (!it->second->children.empty()) return ERROR_ACCESS_DENIED;
        parent->children.erase(it);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteTreeA(HKEY key, const char* subKey)
{
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Target target;
    LONG code = ResolveHandle(key, target);
    if (code != ERROR_SUCCESS) return code;
    std::vector<std::string> parts;
    if ((code = SplitPath(subKey, parts)) != ERROR_SUCCESS) return code;
    if ((code = Refresh(*target.hive)) == ERROR_INVALID_DATA) return code;
    const std::vector<std::string> full = Join(target.path, parts);
    return Mutate(*target.hive, [&](Key& root, bool& changed) {
        if (parts.empty()) {
            Key* k = Find(root, full);
            if (k == nullptr) return target.predefined ? ERROR_SUCCESS : ERROR_KEY_DELETED;
            changed = !k->children.empty() || !k->values.empty();
            k->children.clear();
            k->values.clear();
            return ERROR_SUCCESS;
        }
        Key* parent = Find(root, std::vector<std::string>(full.begin(), full.end() - 1));
        if (parent == nullptr) return ERROR_FILE_NOT_FOUND;
        if (parent->children.erase(FoldName(full.back())) == 0) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key)
{
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    auto* open = reinterpret_cast<OpenKey*>(key);
    if (key == nullptr || gOpenKeys.erase(open) == 0) return ERROR_INVALID_HANDLE;
    delete open;
    return ERROR_SUCCESS;
}

void RegistrySetRoot(const char* dir)
{
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    SetHiveFolder(dir);
}

const char* RegistryUserHivePath()
{
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    gUserPathText = UserHive()->file;
    return gUserPathText.c_str();
}

const char* RegistryMachineHivePath()
{
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    gMachinePathText = MachineHive()->file;
    return gMachinePathText.c_str();
}

namespace {

Hive* RootHive(HKEY root)
{
    if (root == HKEY_CURRENT_USER) return UserHive();
    if (root == HKEY_LOCAL_MACHINE || root == HKEY_CLASSES_ROOT) return MachineHive();
    return nullptr;
}

void Describe(const Hive& hive, RegistryDamage* damage)
{
    if (damage == nullptr) return;
    damage->file = hive.file;
    damage->cause = hive.problem;
    damage->keptAs.clear();
}

}  // namespace

std::string RegistryHiveProblem(HKEY root)
{
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Hive* hive = RootHive(root);
    if (hive == nullptr) return {};
    Refresh(*hive);
    switch (hive->state) {
    case HiveState::Ok:
        return {};
    case HiveState::Damaged:
        return hive->file + " is damaged (" + hive->problem + ")";
    case HiveState::Unreadable:
        return hive->file + " cannot be read (" + hive->problem + ")";
    }
    return {};
}

bool RegistryRecoverDamagedHive(HKEY root, RegistryDamage* damage)
{
    std::lock_guard<std::mutex> guard(HiveStoreLock());
    Hive* hive = RootHive(root);
    if (hive == nullptr) return false;
    Refresh(*hive);
    if (hive->state != HiveState::Damaged) return false;
    Describe(*hive, damage);
    hive->keptAs.clear();
    // A change that changes nothing but the file: Mutate moves the damaged
    // file aside and writes the fresh hive, under the hive's file lock (where
    // another process may have done it first).
    const LONG code = Mutate(*hive, [&](Key&, bool& changed) {
        changed = hive->state == HiveState::Damaged;
        return ERROR_SUCCESS;
    });
    if (code != ERROR_SUCCESS || hive->keptAs.empty()) {
        if (damage != nullptr && code != ERROR_SUCCESS)
            damage->cause += code == ERROR_ACCESS_DENIED ? "; it cannot be replaced: permission denied"
                                                         : "; it cannot be replaced";
        return false;
    }
    if (damage != nullptr) damage->keptAs = hive->keptAs;
    return true;
}

std::string RegistryDamageNotice(const RegistryDamage& damage)
{
    if (damage.keptAs.empty())
        return "The settings file " + damage.file + " is damaged (" + damage.cause + "): its settings cannot be used.";
    return "The settings file " + damage.file + " was damaged (" + damage.cause + "). It is kept as " + damage.keptAs
        + ", and a fresh one was started.";
}
