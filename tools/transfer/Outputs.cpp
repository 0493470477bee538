#include "tools/transfer/Outputs.h"

#include "connect/shell/ErrorMessages.h"
#include "connect/record/TransferReport.h"

#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

struct AFileName {
    std::string what;  // how the user knows it: "the report take.json"
    bool written = false;
    bool recording = false;
    std::string key;  // the path with every link followed, as far as it exists
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// Where a path leads: links followed (a last link that leads nowhere yet
// leads to where it would create its file), "." and ".." resolved.
std::string Resolve(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path p = fs::absolute(path, error);
    if (error) return path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link { };
        if (::lstat(p.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        const fs::path to = fs::read_symlink(p, error);
        if (error) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    const fs::path resolved = fs::weakly_canonical(p, error);
    return error ? p.lexically_normal().string() : resolved.string();
}

AFileName Name(const std::string& what, const std::string& path, bool written, bool recording = false)
{
    AFileName n;
    n.what = what + " (" + path + ")";
    n.written = written;
    n.recording = recording;
    n.key = Resolve(path);
    struct stat info { };
    if (::stat(path.c_str(), &info) == 0) {
        n.exists = true;
        n.device = info.st_dev;
        n.inode = info.st_ino;
    }
    return n;
}

std::string Track(const ATransferTrack& t)
{
    return t.linked ? "tracks " + std::to_string(t.track + 1) + "+" + std::to_string(t.track + 2)
                    : "track " + std::to_string(t.track + 1);
}

}  // namespace

std::string CollidingOutputs(const ATransferPlan& plan, const std::string& reportBase, bool verifyOnly)
{
    std::vector<AFileName> names;
    for (const ATransferTrack& t : plan.tracks) {
        if (t.direction == kTrackFromTape && !verifyOnly) {
            names.push_back(Name("the recording of " + Track(t), t.path, true, true));
            if (!reportBase.empty()) names.push_back(Name("the sidecar of " + Track(t), t.path + ".sha256", true));
        } else {
            names.push_back(Name("the file of " + Track(t), t.path, false));
        }
    }
    if (!reportBase.empty()) {
        const std::string stem = ReportStem(reportBase);
        names.push_back(Name("the report", stem + ".json", true));
        names.push_back(Name("the report's text", stem + ".txt", true));
    }
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = i + 1; j < names.size(); ++j) {
            const AFileName& a = names[i];
            const AFileName& b = names[j];
            if (!a.written && !b.written) continue;  // two tracks may play one file
            const bool same = a.key == b.key || (a.exists && b.exists && a.device == b.device && a.inode == b.inode);
            if (!same) continue;
            // One file for a recording and another track: the rule of the track table.
            if ((a.recording && (b.recording || !b.written)) || (b.recording && !a.written)) {
                const char* rule = FindErrorMessage(6);
                return std::string(rule != nullptr ? rule : "One file for two tracks.") + " (" + a.what + " and "
                    + b.what + ")";
            }
            return a.what + " and " + b.what + " are the same file: one would be written over the other. "
                + "Nothing was done.";
        }
    return {};
}
