// Tests of exactness on the real-time card: every sample where it belongs.
//
// The virtual card keeps time like a real one: when the machine is too busy
// to feed it, blocks arrive late and the card loses frames, and the product
// says so (the card counts lost frames, the tools and the window tell them,
// the ASIO driver asks the host for a resync). Such a run proves nothing
// about exactness, and it is no fault either. A wrong sample that nobody
// told is a fault.
//
// RunRealTimeCase runs one case of such a test and judges each run by what
// the product told:
//   - a run in which nothing was told and a check failed fails the test at
//     once, with that run's own failures; the case does not run again;
//   - a run in which a loss was told is set aside (its failures are printed,
//     not counted) and the case runs again, a few times at most, each rerun
//     said in the test's output ("[ RERUN    ] ...");
//   - the first run with nothing told and nothing failed passes the case;
//   - when every run told a loss, the test fails, naming each run's loss.
//
// The body is one whole run of the case: it starts what it needs (a card of
// its own, files) and ends it, so a run again starts from nothing. It tells
// the losses it learns with ARealTimeRun::Told / CountLost; a loss the body
// learns only after its checks still counts for the whole run. A body may
// stop early once a loss is told (run.Clean() is false). While the body
// runs its failures are held by the case, so GoogleTest's HasFatalFailure()
// (and ASSERT_NO_FATAL_FAILURE) do not see them: a body that goes on after a
// helper asks run.FatalFailure() instead.
//
// Threads: the test's; the body's checks on other threads are caught too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zevatest {

class ATestCard;

class ARealTimeRun {
public:
    explicit ARealTimeRun(int number) : number_(number) { }

    // The product told a loss in this run, in its words or the test's
    // ("ZEVAKOL In (1+2) (1): 2048 lost frames", "3 resync requests").
    void Told(const std::string& loss) { losses_.push_back(loss); }
    // A count of lost frames, resyncs or the like: a loss when not zero.
    void CountLost(uint64_t count, const std::string& what)
    {
        if (count != 0) Told(what + ": " + std::to_string(count));
    }
    // The frames the card counted as lost since `since` (its count when the
    // run began, ATestCard::LostFrames), or the count could not be read.
    void CountCardLost(const ATestCard& card, uint64_t since = 0);
    // What zeva-transfer printed: its "Lost frames: N" lines that are not 0,
    // and its word that no block could be placed (the streams started only
    // after the card had passed the range).
    void CountToolLost(const std::string& output);

    bool Clean() const { return losses_.empty(); }
    // A fatal failure (a failed ASSERT) happened in this run so far.
    bool FatalFailure() const;
    const std::vector<std::string>& Losses() const { return losses_; }
    int Number() const { return number_; }  // 1 for the first run

private:
    friend void RunRealTimeCase(const std::function<void(ARealTimeRun&)>&, int);
    int number_;
    std::vector<std::string> losses_;
    const void* results_ = nullptr;  // the run's failures so far (GoogleTest's TestPartResultArray)
};

// The runs a case gets at most: enough that a busy machine gives one clean
// run, few enough that a product that always loses frames fails in time.
constexpr int kRealTimeRuns = 4;

// Runs `body` as described above, at most `runs` times. Wrap it in
// ASSERT_NO_FATAL_FAILURE when the test goes on after it.
void RunRealTimeCase(const std::function<void(ARealTimeRun&)>& body, int runs = kRealTimeRuns);

}  // namespace zevatest
