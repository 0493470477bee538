#include "tests/support/TestEnvironment.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zevatest {

namespace {

struct APlaces {
    bool made = false;
    bool removed = false;
    std::string root, home, registry, runtime, noCard;
};

APlaces& Places()
{
    static APlaces places;
    return places;
}

[[noreturn]] void GiveUp(const std::string& what)
{
    std::fprintf(stderr, "zeva test environment: %s: %s\n", what.c_str(), std::strerror(errno));
    std::_Exit(2);
}

void MakeFolder(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) GiveUp("cannot make " + path);
    ::chmod(path.c_str(), mode);
}

void Set(const char* name, const std::string& value)
{
    if (::setenv(name, value.c_str(), 1) != 0) GiveUp(std::string("cannot set ") + name);
}

// The program's own name, for the folder's name (a person who finds one
// left by a crashed run sees whose it is).
std::string ProgramName()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "test";
    self[n] = '\0';
    const char* slash = std::strrchr(self, '/');
    return slash ? slash + 1 : self;
}

}  // namespace

const std::vector<std::string>& UserEnvironmentNames()
{
    static const std::vector<std::string> names { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
        "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "ZEVA_REGISTRY_DIR", "ZEVACARD_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY",
        "QT_QPA_PLATFORM", "ZEVA_DEBUG_OUTPUT", "ZEVA_MM_DRIVERS", "ZEVA_KERNEL_DRIVER", "ZEVA_IDLE_COUNTER",
        "ZEVACARD_TOOL", "DBUS_SESSION_BUS_ADDRESS" };
    return names;
}

void SetUpTestEnvironment()
{
    APlaces& p = Places();
    if (p.made) return;
    std::error_code ignored;
    std::string pattern = (std::filesystem::temp_directory_path(ignored) / ("zeva-" + ProgramName() + "-XXXXXX"));
    if (pattern.front() != '/') pattern = "/tmp/zeva-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) GiveUp("cannot make a folder like " + pattern);
    p.made = true;
    p.root = pattern;
    p.home = p.root + "/home";
    p.registry = p.root + "/registry";
    p.runtime = p.root + "/run";
    p.noCard = p.root + "/no-card";
    MakeFolder(p.home, 0700);
    for (const char* part : { "/.config", "/.local", "/.local/share", "/.local/state", "/.cache" })
        MakeFolder(p.home + part, 0700);
    MakeFolder(p.runtime, 0700);

    Set("HOME", p.home);
    Set("XDG_CONFIG_HOME", p.home + "/.config");
    Set("XDG_DATA_HOME", p.home + "/.local/share");
    Set("XDG_STATE_HOME", p.home + "/.local/state");
    Set("XDG_CACHE_HOME", p.home + "/.cache");
    Set("XDG_RUNTIME_DIR", p.runtime);
    Set("ZEVA_REGISTRY_DIR", p.registry);
    // Defined from the start and replaced in place from then on: the card's
    // client threads read it while a test starts and stops cards.
    Set("ZEVACARD_RUNTIME_DIR", p.noCard);
    Set("QT_QPA_PLATFORM", "offscreen");
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "ZEVA_DEBUG_OUTPUT",
             "ZEVA_MM_DRIVERS", "ZEVA_KERNEL_DRIVER", "ZEVA_IDLE_COUNTER", "ZEVACARD_TOOL" })
        ::unsetenv(name);
    std::atexit(RemoveTestEnvironment);
}

void RemoveTestEnvironment()
{
    APlaces& p = Places();
    if (!p.made || p.removed) return;
    p.removed = true;
    namespace fs = std::filesystem;
    std::error_code ignored;
    // A test that took permissions away inside its home gives them back
    // here, so nothing is left behind.
    for (auto it = fs::recursive_directory_iterator(p.root, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(p.root, ignored);
}

const std::string& TestRoot()
{
    return Places().root;
}
const std::string& TestHome()
{
    return Places().home;
}
const std::string& TestRegistryDir()
{
    return Places().registry;
}
const std::string& TestRuntimeDir()
{
    return Places().runtime;
}
const std::string& TestNoCardRuntimeDir()
{
    return Places().noCard;
}

}  // namespace zevatest
