// A virtual card for one integration test.
//
// ATestCard starts a `zevacard` daemon (the real program of this build) in a
// fresh temporary folder, with the options asked for, and points this
// process's card clients at it by setting ZEVACARD_RUNTIME_DIR: from then on
// Zeva16 (ZevaKolAPI), the wave/MIDI devices and the kernel-driver endpoint of
// this process talk to that card. Start() returns only when the daemon has
// reported that it is ready (or failed, with the reason), within a deadline.
// Stop() (also run by the destructor) stops the daemon, waits until it has
// gone, points the clients away from it (at the test program's folder where
// no card runs, tests/support/TestEnvironment.h; never back at an earlier
// value, which may be the user's card) and removes the folder. Clients notice the card is gone at their next call, and find the
// next test's card then.
//
// Run() runs the tool against this card (`zevacard <arguments>`), e.g.
// {"locate", "00:00:10.00"}, {"load", "--machine", "1", ...}, {"messages"}.
//
// Threads: use one ATestCard from one thread (the test's). One card at a time
// per process: the environment variable is process-wide.
#pragma once

#include "tests/support/TempFolder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zevatest {

struct ACardOptions {
    int cards = 1;          // 1-5
    int machines = 4;       // 1-16
    bool master = true;     // false: slave, the tool plays the master
    int id = 1;             // position in the chain as a slave (1-126)
    int rate = 48000;       // 44100 or 48000
    double speed = 1.0;     // clock speed factor (tests may run faster)
    bool threaded = false;  // start with the tapes threaded
    std::string dataDir;    // tapes folder; empty: one inside the card's temporary folder
    // Faults switched on at start, as `zevacard fault` takes them:
    // "open-fails=out:1:2", "missing=2", "decoys", "midi-never-done",
    // "initial-stuck", "late=500", "drop=4", "midi-fails".
    std::vector<std::string> faults;
    std::vector<std::string> extraArguments;  // passed to `zevacard start` as they are
};

// The clock speed for a test that would like the card faster than real time:
// `fast` in an optimised build, 1 in a build under a sanitizer or without
// optimisation, whose programs cannot feed a faster card in time (they would
// lose frames that an optimised build never loses).
constexpr double CardSpeedForThisBuild(double fast)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
    (void)fast;
    return 1.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    (void)fast;
    return 1.0;
#else
    return fast;
#endif
#else
    return fast;
#endif
}

class ATestCard {
public:
    explicit ATestCard(ACardOptions options = {});
    ~ATestCard();
    ATestCard(const ATestCard&) = delete;
    ATestCard& operator=(const ATestCard&) = delete;

    // Starts the card; false (with the tool's words in `error`) when it did
    // not report ready within 15 seconds.
    bool Start(std::string* error = nullptr);
    // Stops the card and waits until the daemon has ended (10 seconds, then
    // it is killed). True when it stopped on request.
    bool Stop();
    bool Running() const { return running_; }

    // Runs `zevacard <arguments>` against this card, with a 30-second
    // deadline. Returns the exit code (-1 when it did not end in time or
    // could not run); standard output and error go to `output`.
    int Run(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

    // The frames the card has counted as lost since it started, on all its
    // wave devices (`zevacard lost`); -1 when that could not be read.
    int64_t LostFrames() const;

    const std::string& Folder() const { return folder_; }  // temporary folder
    const std::string& RuntimeDir() const { return runtimeDir_; }
    const std::string& DataDir() const { return dataDir_; }
    const ACardOptions& Options() const { return options_; }
    int DaemonPid() const;  // 0 when unknown

    // The zevacard program of this build.
    static std::string ToolPath();

private:
    ACardOptions options_;
    std::unique_ptr<ATempFolder> temp_;
    std::string folder_;
    std::string runtimeDir_;
    std::string dataDir_;
    bool running_ = false;
};

}  // namespace zevatest
