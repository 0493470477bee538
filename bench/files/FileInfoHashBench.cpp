// zeva-fileinfo against `openssl dgst -sha256` on the same large file, side by
// side in one run: both programs are run whole, in turns, on a WAV file whose
// pages are in the cache, so the figures compare reading and hashing, not the
// disk. Prints the best time of each and their ratio (goal: within 1.1x).
//
//   bench-fileinfo-hash [MEGABYTES]   (default 138)
#include "connect/files/SoundFile.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string Scratch()
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/zeva-bench-hash-" + std::to_string(::getpid()) + ".wav";
}

// A stereo 24-bit recording of about `megabytes` million bytes.
bool MakeFile(const std::string& path, long megabytes)
{
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(path);
    file->SetBits(24);
    file->SetChannels(2);
    if (file->Open(kOpenForWriting) != 0) return false;
    std::vector<char> block(36000 * 32);
    uint32_t x = 12345;
    for (char& b : block) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    const long blocks = megabytes * 1000000 / static_cast<long>(block.size());
    for (long i = 0; i < blocks; ++i) {
        block[0] = static_cast<char>(i);  // no two blocks alike
        if (file->Write(block.data(), static_cast<int32_t>(block.size())) != 1) return false;
        file->AddFrames(static_cast<int32_t>(block.size() / 6));
    }
    return file->Close() == 0;
}

// Runs the program with its output thrown away; its wall time in seconds, or
// a negative number when it did not run or did not exit 0.
double Timed(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) { }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 138;
    if (megabytes <= 0 || megabytes > 2000) {
        std::fprintf(stderr, "usage: bench-fileinfo-hash [MEGABYTES 1-2000]\n");
        return 2;
    }
    const std::string path = Scratch();
    if (!MakeFile(path, megabytes)) {
        std::fprintf(stderr, "bench-fileinfo-hash: cannot write %s\n", path.c_str());
        std::remove(path.c_str());
        return 1;
    }
    const std::vector<std::string> ours = { ZEVA_FILEINFO, path };
    const std::vector<std::string> theirs = { "openssl", "dgst", "-sha256", path };
    // One pass each first: the file's pages into the cache, the programs'
    // libraries too.
    if (Timed(ours) < 0 || Timed(theirs) < 0) {
        std::fprintf(stderr, "bench-fileinfo-hash: zeva-fileinfo or openssl failed on %s\n", path.c_str());
        std::remove(path.c_str());
        return 1;
    }
    constexpr int kRounds = 7;
    std::vector<double> oursTimes, theirsTimes;
    for (int round = 0; round < kRounds; ++round) {
        // In turns, so a busy moment of the machine falls on both.
        oursTimes.push_back(Timed(ours));
        theirsTimes.push_back(Timed(theirs));
    }
    std::remove(path.c_str());
    if (*std::min_element(oursTimes.begin(), oursTimes.end()) < 0
        || *std::min_element(theirsTimes.begin(), theirsTimes.end()) < 0) {
        std::fprintf(stderr, "bench-fileinfo-hash: a run failed\n");
        return 1;
    }
    std::sort(oursTimes.begin(), oursTimes.end());
    std::sort(theirsTimes.begin(), theirsTimes.end());
    const double bestOurs = oursTimes.front(), bestTheirs = theirsTimes.front();
    const double medianOurs = oursTimes[kRounds / 2], medianTheirs = theirsTimes[kRounds / 2];
    std::printf("File: %ld MB WAV, %d rounds in turns\n", megabytes, kRounds);
    std::printf("zeva-fileinfo FILE:       best %.3f s, median %.3f s (%.0f MB/s)\n", bestOurs, medianOurs,
        megabytes / bestOurs);
    std::printf("openssl dgst -sha256 FILE: best %.3f s, median %.3f s (%.0f MB/s)\n", bestTheirs, medianTheirs,
        megabytes / bestTheirs);
    std::printf("zeva-fileinfo vs openssl: %.3fx best, %.3fx median (goal: within 1.1x)\n", bestOurs / bestTheirs,
        medianOurs / medianTheirs);
    return 0;
}
