// The registry over hive files. One process-wide lock serialises every call;
// an flock on "<hive>.lock" serialises the read-modify-write of a hive across
// processes. Reads take no file lock: writers replace the file by rename, so
// a reader always sees one whole version of it.
#include "platform/Registry.h"

#include "platform/DebugOutput.h"
#include "platform/registry/HiveFormat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using zeva::registry::FoldName;
using zeva::registry::IsValidKeyName;
using zeva::registry::IsValidValueName;
using zeva::registry::Key;
using zeva::registry::Value;

namespace {

constexpr DWORD kAllRights = KEY_ALL_ACCESS;
constexpr DWORD kMaximumAllowed = 0x02000000u;
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericAll = 0x10000000u;

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime {};
    timespec ctime {};

    static FileIdentity Of(const struct stat& st)
    {
        return { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim };
    }
    bool operator==(const FileIdentity& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

enum class HiveState { Ok, Damaged, Unreadable };

struct Hive {
    std::string file;
    std::string dir;
    bool privateDir = true;  // folders 0700 and file 0600, else 0755 / 0644
    Key root;
    bool cached = false;
    bool exists = false;
    FileIdentity identity;
    HiveState state = HiveState::Ok;
    LONG unreadableCode = ERROR_ACCESS_DENIED;
    std::string problem;  // why the file is damaged or unreadable (with the state)
    std::string keptAs;   // where the last damaged file was moved to
};

constexpr uint32_t kOpenKeyMagic = 0x5A4B4559u;  // "ZKEY"

struct OpenKey {
    uint32_t magic = kOpenKeyMagic;
    Hive* hive = nullptr;
    std::vector<std::string> path;  // from the hive root, as the caller spelled it
    DWORD rights = 0;
};

std::mutex gLock;
std::map<std::string, std::unique_ptr<Hive>> gHives;  // by file path; never freed
std::set<const OpenKey*> gOpenKeys;
bool gHasRootOverride = false;
std::string gRootOverride;
std::string gUserPathText;
std::string gMachinePathText;
unsigned gTempCounter = 0;

struct Places {
    std::string userDir, machineDir;
    bool machinePrivate = false;
};

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/tmp";
}

Places CurrentPlaces()
{
    Places places;
    std::string single;
    if (gHasRootOverride) {
        single = gRootOverride;
    } else if (const char* env = std::getenv("ZEVA_REGISTRY_DIR"); env != nullptr && *env != '\0') {
        single = env;
    }
    if (!single.empty()) {
        places.userDir = single;
        places.machineDir = single;
        places.machinePrivate = true;
        return places;
    }
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string config = (xdg != nullptr && xdg[0] == '/') ? std::string(xdg) : HomeFolder() + "/.config";
    places.userDir = config + "/zeva/registry";
    places.machineDir = "/var/lib/zeva/registry";
    return places;
}

Hive* HiveFor(const std::string& dir, const char* name, bool privateDir)
{
    const std::string file = dir + "/" + name;
    auto& slot = gHives[file];
    if (!slot) {
        slot = std::make_unique<Hive>();
        slot->file = file;
        slot->dir = dir;
        slot->privateDir = privateDir;
    }
    return slot.get();
}

Hive* UserHive()
{
    return HiveFor(CurrentPlaces().userDir, "user.reg", true);
}

Hive* MachineHive()
{
    const Places places = CurrentPlaces();
    return HiveFor(places.machineDir, "machine.reg", places.machinePrivate);
}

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

Key* Find(Key& root, const std::vector<std::string>& path)
{
    Key* key = &root;
    for (const auto& name : path) {
        auto it = key->children.find(FoldName(name));
        if (it == key->children.end()) return nullptr;
        key = it->second.get();
    }
    return key;
}

// Finds path, creating what is missing; created tells whether anything was.
Key* FindOrCreate(Key& root, const std::vector<std::string>& path, bool& created)
{
    Key* key = &root;
    for (const auto& name : path) {
        auto& slot = key->children[FoldName(name)];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = name;
            created = true;
        }
        key = slot.get();
    }
    return key;
}

std::unique_ptr<Key> Clone(const Key& key)
{
    auto copy = std::make_unique<Key>();
    copy->name = key.name;
    copy->values = key.values;
    for (const auto& [folded, child] : key.children) copy->children.emplace(folded, Clone(*child));
    return copy;
}

LONG StateCode(const Hive& hive)
{
    switch (hive.state) {
    case HiveState::Ok:
        return ERROR_SUCCESS;
    case HiveState::Damaged:
        return ERROR_INVALID_DATA;
    case HiveState::Unreadable:
        return hive.unreadableCode;
    }
    return ERROR_INVALID_DATA;
}

void MarkUnreadable(Hive& hive, int error, const char* why = nullptr)
{
    hive.root.children.clear();
    hive.root.values.clear();
    hive.cached = false;
    hive.state = HiveState::Unreadable;
    hive.unreadableCode = (error == EACCES || error == EPERM) ? ERROR_ACCESS_DENIED : ERROR_INVALID_DATA;
    hive.problem = why != nullptr ? why : std::strerror(error);
}

// Brings the cached tree up to date with the file; the hive's state code.
LONG Refresh(Hive& hive)
{
    const int fd = open(hive.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            hive.root.children.clear();
            hive.root.values.clear();
            hive.cached = true;
            hive.exists = false;
            hive.state = HiveState::Ok;
            return ERROR_SUCCESS;
        }
        MarkUnreadable(hive, errno);
        return StateCode(hive);
    }
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        MarkUnreadable(hive, EINVAL, "it is not a regular file");
        return StateCode(hive);
    }
    const FileIdentity identity = FileIdentity::Of(st);
    if (hive.cached && hive.exists && identity == hive.identity) {
        close(fd);
        return StateCode(hive);
    }
    std::string text;
    bool readFailed = false;
    if (static_cast<uint64_t>(st.st_size) <= zeva::registry::kMaxHiveFileBytes) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                readFailed = true;
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<size_t>(n));
            if (text.size() > zeva::registry::kMaxHiveFileBytes) break;
        }
    } else {
        text.assign(zeva::registry::kMaxHiveFileBytes + 1, '\0');  // too large: the parser refuses it
    }
    const int readError = errno;
    close(fd);
    if (readFailed) {
        MarkUnreadable(hive, readError);
        return StateCode(hive);
    }
    hive.identity = identity;
    hive.exists = true;
    hive.cached = true;
    zeva::registry::ParseError error;
    if (zeva::registry::ParseHive(text, hive.root, &error)) {
        hive.state = HiveState::Ok;
        hive.problem.clear();
    } else {
        hive.state = HiveState::Damaged;
        hive.problem = error.line != 0 ? "line " + std::to_string(error.line) + ": " + error.message : error.message;
        char line[512];
        std::snprintf(line, sizeof line, "registry: %s is damaged (line %zu: %s); reading it gives errors",
            hive.file.c_str(), error.line, error.message.c_str());
        OutputDebugStringA(line);
    }
    return StateCode(hive);
}

LONG FileErrorCode(int error)
{
    return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
}

LONG EnsureFolder(const std::string& dir, bool privateDir)
{
    const mode_t mode = privateDir ? 0700 : 0755;
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return FileErrorCode(errno);
    }
    struct stat st { };
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_WRITE_FAULT;
    return ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Moves a damaged hive file aside so that nothing in it is lost.
LONG PreserveDamaged(Hive& hive)
{
    char stamp[32];
    const time_t now = time(nullptr);
    tm parts {};
    gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &parts);
    std::string target = hive.file + ".damaged-" + stamp;
    for (int n = 2; access(target.c_str(), F_OK) == 0; ++n)
        target = hive.file + ".damaged-" + stamp + "-" + std::to_string(n);
    if (rename(hive.file.c_str(), target.c_str()) != 0) return FileErrorCode(errno);
    hive.keptAs = target;
    const std::string line
        = "registry: kept the damaged " + hive.file + " as " + target + " and started the hive afresh";
    OutputDebugStringA(line.c_str());
    return ERROR_SUCCESS;
}

LONG WriteHive(Hive& hive, const Key& root)
{
    const std::string temp = hive.file + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(++gTempCounter);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, hive.privateDir ? 0600 : 0644);
    if (fd < 0) return FileErrorCode(errno);
    const std::string text = zeva::registry::SerializeHive(root);
    if (!WriteAll(fd, text) || fsync(fd) != 0) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        return FileErrorCode(error);
    }
    if (close(fd) != 0 || rename(temp.c_str(), hive.file.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        return FileErrorCode(error);
    }
    // The rename itself is only durable once the folder is synced.
    const int dirFd = open(hive.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return ERROR_SUCCESS;
}

// One change of a hive: under the hive's file lock, re-read it, apply op to a
// copy, and write the copy back when op changed something. op answers an
// error code and sets changed.
LONG Mutate(Hive& hive, const std::function<LONG(Key& root, bool& changed)>& op)
{
    LONG result = EnsureFolder(hive.dir, hive.privateDir);
    if (result != ERROR_SUCCESS) return result;
    const std::string lockFile = hive.file + ".lock";
    const int lockFd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return FileErrorCode(errno);
    while (flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            close(lockFd);
            return FileErrorCode(error);
        }
    }
    result = Refresh(hive);
    if (hive.state == HiveState::Unreadable) {
        close(lockFd);
        return result;
    }
    const bool damaged = hive.state == HiveState::Damaged;
    std::unique_ptr<Key> work = damaged ? std::make_unique<Key>() : Clone(hive.root);
    bool changed = false;
    result = op(*work, changed);
    if (result == ERROR_SUCCESS && changed) {
        if (damaged) result = PreserveDamaged(hive);
        if (result == ERROR_SUCCESS) result = WriteHive(hive, *work);
        if (result == ERROR_SUCCESS) {
            hive.root = std::move(*work);
            hive.state = HiveState::Ok;
            struct stat st { };
            if (stat(hive.file.c_str(), &st) == 0) {
                hive.identity = FileIdentity::Of(st);
                hive.exists = true;
                hive.cached = true;
            } else {
                hive.cached = false;
            }
        } else {
            hive.cached = false;  // read the file again next time
        }
    }
    close(lockFd);  // releases the flock
    return result;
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
// caller holds gLock. Returns the first failure's code.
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
    std::lock_guard<std::mutex> guard(gLock);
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
    std::lock_guard<std::mutex> guard(gLock);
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

    std::lock_guard<std::mutex> guard(gLock);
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
    std::lock_guard<std::mutex> guard(gLock);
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
    std::lock_guard<std::mutex> guard(gLock);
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
    std::lock_guard<std::mutex> guard(gLock);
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
    std::lock_guard<std::mutex> guard(gLock);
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
    std::lock_guard<std::mutex> guard(gLock);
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
    std::lock_guard<std::mutex> guard(gLock);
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
    std::lock_guard<std::mutex> guard(gLock);
    auto* open = reinterpret_cast<OpenKey*>(key);
    if (key == nullptr || gOpenKeys.erase(open) == 0) return ERROR_INVALID_HANDLE;
    delete open;
    return ERROR_SUCCESS;
}

void RegistrySetRoot(const char* dir)
{
    std::lock_guard<std::mutex> guard(gLock);
    // An empty folder name would put the hives in "/": treat it as no choice.
    gHasRootOverride = dir != nullptr && *dir != '\0';
    gRootOverride = gHasRootOverride ? dir : "";
}

const char* RegistryUserHivePath()
{
    std::lock_guard<std::mutex> guard(gLock);
    gUserPathText = UserHive()->file;
    return gUserPathText.c_str();
}

const char* RegistryMachineHivePath()
{
    std::lock_guard<std::mutex> guard(gLock);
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
    std::lock_guard<std::mutex> guard(gLock);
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
    std::lock_guard<std::mutex> guard(gLock);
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
