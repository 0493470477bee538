// Small helpers of the card's integration tests.
#pragma once

#include "tests/support/RunProgram.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZevaTestCard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace zevatest {

// Starts a card or fails the test with the tool's words.
#define ZEVA_START_CARD(card)                                                                                          \
    do {                                                                                                               \
        std::string startError;                                                                                        \
        ASSERT_TRUE((card).Start(&startError)) << startError;                                                          \
    } while (0)

// `zevacard status --json` of the card (a failed run fails the test).
inline std::string Status(const ATestCard& card)
{
    std::string out;
    EXPECT_EQ(card.Run({ "status", "--json" }, &out), 0) << out;
    return out;
}

// A JSON number or string field of `zevacard status --json` (no nesting needed).
inline std::string JsonField(const std::string& json, const std::string& name)
{
    const std::string key = "\"" + name + "\": ";
    const auto at = json.find(key);
    if (at == std::string::npos) return {};
    auto begin = at + key.size();
    if (json[begin] == '"') {
        const auto end = json.find('"', begin + 1);
        return json.substr(begin + 1, end - begin - 1);
    }
    auto end = json.find_first_of(",}", begin);
    return json.substr(begin, end - begin);
}

// Samples of a sound file as sox decodes them (32-bit left-aligned), so a
// file written here and one dumped by the card compare sample for sample.
inline std::string Samples(const std::string& path)
{
    const ARunResult decoded = RunProgram({ "sox", path, "-t", "s32", "-" });
    if (decoded.exitCode != 0) return "sox failed on " + path;
    return decoded.out;
}

inline bool MakeTone(const std::string& path, int rate, int channels, int bits, double seconds)
{
    const std::vector<std::string> tone { "sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b",
        std::to_string(bits), path, "synth", std::to_string(seconds) };
    std::vector<std::string> simple = tone;
    simple.insert(simple.end(), { "sine", "440" });
    std::vector<std::string> rich = tone;
    rich.insert(rich.end(),
        { "sine", "440", "sine", "1234", "sine", "99", "sine", "3000", "sine", "5000", "sine", "7", "sine", "12000",
            "sine", "17", "remix", "-" });
    return RunProgram(simple).exitCode == 0 || RunProgram(rich).exitCode == 0;
}

// A small file system on a fresh folder: a disk that fills. A tmpfs, or an
// ext4 file system in an image file mounted through a loop device. Mounting
// needs root or CAP_SYS_ADMIN (and mkfs.ext4 and a loop device for ext4);
// where that is not there, Mounted() is false and Why() says what the system
// answered, for the test to skip with.
class ASmallDisk {
public:
    enum AKind { kTmpfs, kExt4 };

    ASmallDisk(AKind kind, unsigned kibibytes) : kind_(kind)
    {
        static int made = 0;
        path_ = (std::filesystem::temp_directory_path()
            / ("zevacard-disk-" + std::to_string(getpid()) + "-" + std::to_string(++made)))
                    .string();
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::create_directories(path_, ignored);
        if (kind == kTmpfs) {
            const std::string size = "size=" + std::to_string(kibibytes) + "k,mode=0700";
            mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
            if (!mounted_) why_ = std::string("mounting a tmpfs is not permitted here (") + std::strerror(errno) + ")";
            return;
        }
        image_ = path_ + ".img";
        mounted_ = RunProgram({ "truncate", "-s", std::to_string(kibibytes) + "K", image_ }).exitCode == 0
            && RunProgram({ "mkfs.ext4", "-q", "-F", image_ }).exitCode == 0
            && RunProgram({ "mount", "-o", "loop", image_, path_ }).exitCode == 0;
        if (!mounted_) why_ = "an ext4 image cannot be made and mounted here (needs mkfs.ext4, a loop device and root)";
    }
    ~ASmallDisk()
    {
        if (mounted_) ::umount2(path_.c_str(), kind_ == kExt4 ? 0 : MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        if (!image_.empty()) std::filesystem::remove(image_, ignored);
    }
    ASmallDisk(const ASmallDisk&) = delete;
    ASmallDisk& operator=(const ASmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return path_; }
    const char* Name() const { return kind_ == kTmpfs ? "tmpfs" : "ext4"; }

private:
    AKind kind_;
    std::string path_;
    std::string image_;
    std::string why_;
    bool mounted_ = false;
};

}  // namespace zevatest
