#include "connect/record/Replacement.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

AReplacement::~AReplacement()
{
    if (!ended) End(false, nullptr);
}

void AReplacement::Release()
{
    if (heldFd >= 0) ::close(heldFd);
    heldFd = -1;
}

bool AReplacement::Begin(const std::string& name, bool replace, std::string* why)
{
    path = target = recordPath = name;
    replacing = false;
    struct stat info { };
    if (::stat(name.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            *why = name + ": " + std::strerror(errno) + ".";
            return false;
        }
        ended = false;
        return true;
    }
    if (!replace) {
        *why = name + " exists; give --force to replace it.";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = name + " is not a regular file; only a sound file is replaced.";
        return false;
    }
    // The new file goes beside the file the name leads to, so that taking
    // the name is one rename on one file system, and a link keeps leading
    // to the recording.
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) == nullptr) {
        *why = name + ": " + std::strerror(errno) + ".";
        return false;
    }
    target = resolved;
    heldFd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (heldFd < 0 || ::flock(heldFd, LOCK_EX | LOCK_NB) != 0) {
        *why = "Couldn't open the file. (" + name + (heldFd >= 0 ? ": another program uses it)" : ")");
        Release();
        return false;
    }
    std::vector<char> scratch(target.begin(), target.end());
    for (char c : std::string(".recording-XXXXXX")) scratch.push_back(c);
    scratch.push_back('\0');
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) {
        *why
            = "Couldn't open the file. (" + name + ": no new file can be made beside it: " + std::strerror(errno) + ")";
        Release();
        return false;
    }
    // The recording gets the permissions of the file it replaces.
    (void)::fchmod(fd, info.st_mode & 07777);
    ::close(fd);
    recordPath = scratch.data();
    replacing = true;
    ended = false;
    return true;
}

bool AReplacement::End(bool recorded, std::string* why)
{
    if (ended) return true;
    ended = true;
    bool ok = true;
    if (replacing) {
        if (!recorded) {
            ::unlink(recordPath.c_str());
        } else if (::rename(recordPath.c_str(), target.c_str()) != 0) {
            if (why != nullptr)
                *why = "The recording could not replace " + path + " (" + std::strerror(errno) + "); it is in "
                    + recordPath + ".";
            ok = false;
        }
    }
    Release();
    return ok;
}
