// The hive store: where the hive files are, reading them into their trees
// and writing each change back (HiveStore.h).
#include "platform/registry/HiveStore.h"

#include "platform/DebugOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace zeva::registry {

namespace {

std::mutex gLock;
std::map<std::string, std::unique_ptr<Hive>> gHives;  // by file path; never freed
bool gHasRootOverride = false;
std::string gRootOverride;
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

std::unique_ptr<Key> Clone(const Key& key)
{
    auto copy = std::make_unique<Key>();
    copy->name = key.name;
    copy->values = key.values;
    for (const auto& [folded, child] : key.children) copy->children.emplace(folded, Clone(*child));
    return copy;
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

}  // namespace

std::mutex& HiveStoreLock()
{
    return gLock;
}

void SetHiveFolder(const char* dir)
{
    // An empty folder name would put the hives in "/": treat it as no choice.
    gHasRootOverride = dir != nullptr && *dir != '\0';
    gRootOverride = gHasRootOverride ? dir : "";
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

}  // namespace zeva::registry
