#include "emulator/common/RuntimeDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zevacard {

std::string CardRuntimeDir()
{
    if (const char* dir = std::getenv("ZEVACARD_RUNTIME_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/zevacard";
    return "/tmp/zevacard-" + std::to_string(static_cast<unsigned>(getuid()));
}

std::string CardSocketPath(const std::string& runtimeDir)
{
    return runtimeDir + "/card.sock";
}

bool IsPrivateRuntimeDir(const std::string& dir)
{
    struct stat info { };
    if (lstat(dir.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

bool PrepareRuntimeDir(const std::string& dir, std::string& error)
{
    if (dir.empty()) {
        error = "The runtime folder name is empty.";
        return false;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT) {
        // One missing parent (e.g. a fresh temporary folder of a test).
        const auto slash = dir.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            mkdir(dir.substr(0, slash).c_str(), 0700);
            mkdir(dir.c_str(), 0700);
        }
    }
    struct stat info { };
    if (lstat(dir.c_str(), &info) != 0) {
        error = "Cannot create the runtime folder " + dir + ": " + std::strerror(errno) + ".";
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = "The runtime folder " + dir + " is not a folder.";
        return false;
    }
    if (info.st_uid != getuid()) {
        error = "The runtime folder " + dir + " belongs to another user.";
        return false;
    }
    if ((info.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        error = "Cannot make the runtime folder " + dir + " private: " + std::strerror(errno) + ".";
        return false;
    }
    return true;
}

}  // namespace zevacard
