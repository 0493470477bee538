/*
 * Starts other programs with posix_spawnp and collects their exit status and output. AProgram
 * gives the program memory files for its output: Start opens them and spawns, Wait waits for the
 * end or kills at the deadline, reaps and reads them back, and the destructor ends what was never
 * waited for. RunProgram and RunMerged are one Start and one Wait, while RunOnTerminal has a loop
 * of its own that reads a pseudo-terminal as the program writes. StartVirtualDisplay starts Xvfb
 * in an AProgram and watches its output for the display number.
 */
#include "tests/support/RunProgram.h"

#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zevatest {

namespace {

// A memory-backed file: nothing on disk, and never full.
int MemoryFile(const char* name)
{
    // Close-on-exec keeps the descriptor out of other programs this process starts; the copies
    // that Spawn makes with dup2 do not carry the flag.
    return ::memfd_create(name, MFD_CLOEXEC);
}

// Gives all the file holds up to now. A descriptor of -1, as errFd_ is when the output is merged,
// gives an empty text.
std::string ReadBack(int fd)
{
    std::string text;
    if (fd < 0) return text;
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        // pread takes its own offset. The program writes through the same open file, so a plain
        // read after a seek would move the place where its next output goes.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, size_t(got));
        at += got;
    }
    return text;
}

// The change may be "NAME=value" or "NAME" alone; without a '=' substr takes it whole. For the
// change "PATH" the entry "PATHS=x" does not match, because the character at index 4 is 'S' and
// not '='. The size check keeps that index inside the entry.
bool SameName(const std::string& entry, const std::string& change)
{
    const size_t nameEnd = change.find('=');
    const std::string name = change.substr(0, nameEnd);
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// Leaves out every variable that a change names, then adds the changes that have a '='. A bare
// name is therefore a removal.
std::vector<std::string> Environment(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool changed = false;
        for (const auto& change : changes) changed = changed || SameName(text, change);
        if (!changed) env.push_back(text);
    }
    for (const auto& change : changes)
        if (change.find('=') != std::string::npos) env.push_back(change);
    return env;
}

// Starts argv (looked up on PATH) with the environment changed as asked,
// its standard streams on in, out and err and no other descriptor of this
// process open. 0, or the error number.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int in, int out, int err,
    const std::string& workingDir, pid_t* pid)
{
    if (argv.empty()) return EINVAL;
    std::vector<std::string> env = Environment(environment);
    std::vector<char*> args, envp;
    // The pointers lead into the strings of argv and env, so neither may change before the spawn.
    // The cast only meets the signature of posix_spawnp.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added. The copies must come before
    // the closing of 3 and up, which closes the originals.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    // Only the three standard streams: the program never holds a
    // descriptor of the test open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The folder changes before the program is executed, so a relative argv[0] with a slash is
    // looked up from workingDir.
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    // The error number is the return value here; errno is not used.
    const int spawned = ::posix_spawnp(pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// Waits for the child to end (without reaping it) until `deadline`.
bool WaitForEnd(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    // A process descriptor becomes readable when the process ends, which lets poll wait for the
    // end with a time limit. -1 leads to the sleeping branch below.
    const int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        siginfo_t info {};
        // WNOWAIT leaves the child to be reaped, so that the caller can still fetch its status.
        // With WNOHANG the call also returns 0 when nothing has ended; the zeroed si_pid tells the
        // two apart.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            if (pidFd >= 0) ::close(pidFd);
            return true;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        // Checked after the look at the child, so a program that has already ended counts as ended
        // even when the deadline is past.
        if (left <= 0) {
            if (pidFd >= 0) ::close(pidFd);
            return false;
        }
        if (pidFd >= 0) {
            pollfd ended { pidFd, POLLIN, 0 };
            ::poll(&ended, 1, int(left));
        } else {
            // Kernels without process descriptors: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

}  // namespace

AProgram::~AProgram()
{
    // pid_ is positive only from a successful Start until Wait has reaped the program, so the
    // signal cannot hit a later process with the same number. The waitpid leaves no zombie behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool AProgram::Start(const std::vector<std::string>& argv, const ARunOptions& options)
{
    result_ = {};
    deadline_ = std::chrono::steady_clock::now() + options.deadline;
    if (argv.empty()) {
        result_.error = "no program to run";
        return false;
    }
    outFd_ = MemoryFile("stdout");
    errFd_ = options.mergeOutput ? -1 : MemoryFile("stderr");
    // With no input the program reads end of file at once.
    const int inFd = options.input.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : MemoryFile("stdin");
    if (outFd_ < 0 || (!options.mergeOutput && errFd_ < 0) || inFd < 0) {
        result_.error = std::string("cannot set up the program's input and output: ") + std::strerror(errno);
        if (inFd >= 0) ::close(inFd);
        return false;
    }
    if (!options.input.empty()) {
        size_t written = 0;
        // pwrite may take only part of the text, so the loop goes on from what was written.
        while (written < options.input.size()) {
            const ssize_t n
                = ::pwrite(inFd, options.input.data() + written, options.input.size() - written, off_t(written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += size_t(n);
        }
    }

    // The input was written with pwrite, so the offset the program shares
    // with this descriptor is still at the start.
    pid_t pid = -1;
    // When merged, both streams are copies of one descriptor and share its offset, so each write
    // goes after the last one whichever stream it came from.
    const int spawned = Spawn(
        argv, options.environment, inFd, outFd_, options.mergeOutput ? outFd_ : errFd_, options.workingDir, &pid);
    ::close(inFd);
    if (spawned != 0) {
        result_.error = "cannot run " + argv[0] + ": " + std::strerror(spawned);
        return false;
    }
    pid_ = pid;
    return true;
}

bool AProgram::Running() const
{
    if (pid_ <= 0) return false;
    siginfo_t info {};
    // Looks without reaping, so the exit status is still there for Wait.
    return !(::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_);
}

std::string AProgram::OutputSoFar() const
{
    return ReadBack(outFd_);
}

void AProgram::Signal(int signal) const
{
    // Without the check, kill with -1 would signal every process this one may signal.
    if (pid_ > 0) ::kill(pid_, signal);
}

ARunResult AProgram::Wait(std::chrono::milliseconds limit)
{
    deadline_ = std::chrono::steady_clock::now() + limit;
    return Wait();
}

ARunResult AProgram::Wait()
{
    // After a failed Start this hands out the stored error; after an earlier Wait it gives the
    // same result again.
    if (pid_ <= 0) return result_;
    if (!WaitForEnd(pid_, deadline_)) {
        ::kill(pid_, SIGKILL);
        result_.timedOut = true;
        result_.error = "[did not end within the deadline]";
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    // Once reaped, the number may go to another process, so it is forgotten at once.
    pid_ = -1;
    // A program that exits just after the deadline, before the kill reaches it, still counts as
    // timed out and keeps the exit code -1.
    if (WIFEXITED(status) && !result_.timedOut) result_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    result_.out = ReadBack(outFd_);
    result_.err = ReadBack(errFd_);
    return result_;
}

ARunResult RunProgram(const std::vector<std::string>& argv, const ARunOptions& options)
{
    AProgram program;
    // The return value is not needed: when the start fails, Wait returns at once with the reason.
    program.Start(argv, options);
    return program.Wait();
}

ARunResult RunMerged(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
    std::chrono::milliseconds deadline)
{
    ARunOptions options;
    options.environment = environment;
    options.mergeOutput = true;
    options.deadline = deadline;
    return RunProgram(argv, options);
}

// The output is read while the program runs, because a terminal holds only a limited amount and a
// program that writes more would block.
ARunResult RunOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
    std::chrono::milliseconds deadline)
{
    ARunResult result;
    const auto until = std::chrono::steady_clock::now() + deadline;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    int terminal = -1;
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
        terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    termios mode {};
    if (terminal < 0 || input < 0 || ::tcgetattr(terminal, &mode) != 0) {
        result.error = std::string("cannot set up a pseudo-terminal: ") + std::strerror(errno);
        for (int fd : { master, terminal, input })
            if (fd >= 0) ::close(fd);
        return result;
    }
    // The mode and the size belong to the terminal and not to the descriptor, so setting them
    // before the spawn makes them hold from the program's first byte.
    mode.c_oflag &= ~tcflag_t(OPOST);
    ::tcsetattr(terminal, TCSANOW, &mode);
    const winsize size { 24, 80, 0, 0 };
    ::ioctl(terminal, TIOCSWINSZ, &size);

    pid_t pid = -1;
    const int spawned = Spawn(argv, environment, input, terminal, terminal, {}, &pid);
    // Only the program holds the terminal now: its end ends the reading.
    ::close(terminal);
    ::close(input);
    if (spawned != 0) {
        result.error
            = "cannot run " + (argv.empty() ? std::string("nothing") : argv[0]) + ": " + std::strerror(spawned);
        ::close(master);
        return result;
    }
    // Read until the terminal's other side is closed (EIO) or the deadline.
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            result.error = "[did not end within the deadline]";
            break;
        }
        pollfd ready { master, POLLIN, 0 };
        // A timeout or an interrupted poll goes back to the top, where the time left decides.
        if (::poll(&ready, 1, int(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.out.append(buffer, size_t(got));
    }
    ::close(master);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status) && !result.timedOut) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

bool ProgramExists(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // For "/usr/bin:/bin", 13 characters long, the first folder ends at 8 and the next starts at
    // 9; that one ends at 13, and 14 ends the loop. The "<=" lets an empty entry after a last ':'
    // be looked at too.
    for (size_t at = 0; at <= folders.size();) {
        const size_t end = std::min(folders.find(':', at), folders.size());
        // An empty entry in PATH means the current folder.
        const std::string folder = end > at ? folders.substr(at, end - at) : ".";
        if (::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

std::string StartVirtualDisplay(AProgram& xvfb, const std::string& screen, std::string* why)
{
    // A display number drawn at random from a wide range, not the lowest
    // free one: a server that another test is ending may have given its
    // number up already while it still removes its socket, and a new server
    // on that number would lose its socket to it (nothing could connect).
    // A number in use makes Xvfb end at once; the next draw tries another.
    std::random_device random;
    std::uniform_int_distribution<int> numbers(100, 30000);
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::string wanted = std::to_string(numbers(random));
        // "-displayfd 1" has the server write its number on standard output, which OutputSoFar can
        // read while it runs. A failed Start means Xvfb cannot be run at all, so no other number
        // is tried.
        if (!xvfb.Start({ "Xvfb", ":" + wanted, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp" })) {
            *why = xvfb.Wait().error;
            return "";
        }
        std::string number;
        const bool started = WaitUntil(
            [&] {
                number = xvfb.OutputSoFar();
                // The newline shows that the number is complete. The end of the server also stops
                // the wait, so a taken number does not cost the full 30 seconds.
                return number.find('\n') != std::string::npos || !xvfb.Running();
            },
            std::chrono::seconds(30));
        if (started && number.find('\n') != std::string::npos) return ":" + number.substr(0, number.find('\n'));
        *why = "Xvfb did not start on :" + wanted + ": " + xvfb.Wait().Output();
        if (started) continue;  // it ended: the number was taken
        return "";
    }
    // Ten draws have failed; *why holds the reason of the last one.
    return "";
}

}  // namespace zevatest
