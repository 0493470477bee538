// Running another program from a test, as a person or a script would: an
// argument vector (never a shell command line, so no quoting), this
// process's environment with the changes asked for, and the program's exit
// status, standard output and standard error collected. Every run has a
// deadline; a program still running then is killed and the run says so.
//
// Output goes to memory-backed files rather than pipes, so a chatty program
// never blocks on a full pipe while the test does something else, and a
// daemon the program leaves behind does not keep the run open.
//
// Threads: one AProgram from one thread; RunProgram from any.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zevatest {

struct ARunOptions {
    // "NAME=value" adds or replaces a variable; "NAME" alone removes it.
    std::vector<std::string> environment;
    // Standard error into the same stream as standard output, in the order
    // written (as `2>&1` does); `err` stays empty then.
    bool mergeOutput = false;
    // What the program reads on standard input (nothing by default).
    std::string input;
    // The program's working folder; empty: this process's.
    std::string workingDir;
    // After this the program is killed.
    std::chrono::milliseconds deadline = std::chrono::seconds(60);
};

struct ARunResult {
    int exitCode = -1;      // the exit status; -1 when it did not exit normally or did not start
    int signal = 0;         // the signal that ended it, if one did
    bool timedOut = false;  // killed at the deadline
    std::string out;        // standard output (and error, when merged)
    std::string err;        // standard error
    std::string error;      // why it could not start, or "did not end within the deadline"

    // Both streams, for messages of a failed expectation.
    std::string Output() const { return out + err + error; }
};

// A program started and left running while the test goes on.
class AProgram {
public:
    AProgram() = default;
    ~AProgram();  // kills a program still running
    AProgram(const AProgram&) = delete;
    AProgram& operator=(const AProgram&) = delete;

    // Starts `argv[0]` (looked up on PATH when it has no slash). False, with
    // the reason in Wait()'s result, when it could not be started.
    bool Start(const std::vector<std::string>& argv, const ARunOptions& options = {});
    pid_t Pid() const { return pid_; }
    // True while the program has not ended (it is not reaped).
    bool Running() const;
    // What the program has written on standard output until now.
    std::string OutputSoFar() const;
    // Sends a signal to the program.
    void Signal(int signal) const;
    // Waits for the end until the deadline of Start's options (counted from
    // Start), kills it then, and collects what it wrote.
    ARunResult Wait();
    // The same, waiting at most `limit` from now (for a program that was
    // left running and has been asked to end).
    ARunResult Wait(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    ARunResult result_;
};

// Starts the program and waits for its end.
ARunResult RunProgram(const std::vector<std::string>& argv, const ARunOptions& options = {});

// A tool run as a person reads it: standard output and error together, in
// the order written (Output() adds why a run failed); `environment` as in
// ARunOptions.
ARunResult RunMerged(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
    std::chrono::milliseconds deadline = std::chrono::seconds(60));

// A tool run in a terminal window: standard output and error on a
// pseudo-terminal of its own (so isatty says yes) of 80 columns and 24
// lines, without the terminal's output processing (a "\n" stays "\n", a
// "\r" is the program's own), standard input from /dev/null. out has
// everything it wrote there.
ARunResult RunOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
    std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Starts Xvfb in xvfb on a display of its own with one screen (as
// "1280x1024x24"), at a number drawn at random (another when that one is
// taken); Xvfb writes it on its standard output once it accepts clients.
// The display's name (":4711"), or "" with why in *why when Xvfb did not
// start within half a minute.
std::string StartVirtualDisplay(AProgram& xvfb, const std::string& screen, std::string* why);

// Whether a program of that name is installed: an executable file of that
// name in a folder of PATH.
bool ProgramExists(const std::string& name);

}  // namespace zevatest
