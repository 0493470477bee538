// Internal to the registry: the hive store. Each hive is one file
// (user.reg, machine.reg) and the tree read from it, cached until the file
// changes; the store finds the hives' files, reads them, and writes every
// change back under the hive's file lock. The Reg* calls (Registry.cpp)
// turn handles and paths into keys of these trees.
//
// Threads: the caller of every function here holds HiveStoreLock(), the one
// process-wide lock that serialises all registry calls. Across processes a
// change is serialised by an flock on "<hive>.lock" (Mutate); reads take no
// file lock: writers replace the file by rename, so a reader always sees one
// whole version of it.
#pragma once

#include "platform/Registry.h"
#include "platform/registry/HiveFormat.h"

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zeva::registry {

// What tells one version of a hive file from the next.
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

// The lock every registry call holds while it uses the store.
std::mutex& HiveStoreLock();

// The folder the program chose for all hives (RegistrySetRoot); nullptr or
// "" for none, which leaves ZEVA_REGISTRY_DIR or the standard places.
void SetHiveFolder(const char* dir);
// The hive of HKEY_CURRENT_USER and of HKEY_LOCAL_MACHINE in the places in
// force now. A hive lives as long as the process.
Hive* UserHive();
Hive* MachineHive();

// The code every call on the hive answers in its state: ERROR_SUCCESS,
// ERROR_INVALID_DATA (damaged, or not a regular file) or ERROR_ACCESS_DENIED.
LONG StateCode(const Hive& hive);
// Brings the cached tree up to date with the file; the hive's state code. A
// missing file is an empty hive.
LONG Refresh(Hive& hive);
// One change of a hive: under the hive's file lock, re-read it, apply op to a
// copy, and write the copy back when op changed something. op answers an
// error code and sets changed. A damaged hive is changed from an empty tree
// and its file kept as "<hive>.damaged-<time>" first (keptAs says where);
// an unreadable one is never changed.
LONG Mutate(Hive& hive, const std::function<LONG(Key& root, bool& changed)>& op);

// The key at path below root, or nullptr.
Key* Find(Key& root, const std::vector<std::string>& path);
// Finds path, creating what is missing; created tells whether anything was.
Key* FindOrCreate(Key& root, const std::vector<std::string>& path, bool& created);

}  // namespace zeva::registry
