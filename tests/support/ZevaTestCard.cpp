#include "tests/support/ZevaTestCard.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef ZEVACARD_TOOL_PATH
#define ZEVACARD_TOOL_PATH "zevacard"
#endif

extern char** environ;

namespace zevatest {

namespace {

// Runs a program with a deadline, collecting its output. `environment`
// entries are added to (or replace in) this process's environment.
int RunProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
    int deadlineMs, std::string* output)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const auto& extra : environment)
            if (text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0)
                replaced = true;
        if (!replaced)
            env.push_back(text);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> argv, envp;
    for (const auto& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (child == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        execve(argv[0], argv.data(), envp.data());
        const char message[] = "cannot run the zevacard program\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(127);
    }
    close(pipeFds[1]);
    std::string collected;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd waiting { pipeFds[0], POLLIN, 0 };
        const int ready = poll(&waiting, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;   // the program and every process holding its output ended
        collected.append(buffer, size_t(got));
    }
    close(pipeFds[0]);
    int status = 0;
    if (timedOut) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        collected += "\n[zevacard did not end within the deadline]\n";
        if (output)
            *output = collected;
        return -1;
    }
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = collected;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string ATestCard::ToolPath()
{
    if (const char* chosen = std::getenv("ZEVACARD_TOOL"); chosen && *chosen)
        return chosen;
    return ZEVACARD_TOOL_PATH;
}

ATestCard::ATestCard(ACardOptions options) : options_(std::move(options)) {}

ATestCard::~ATestCard()
{
    Stop();
}

bool ATestCard::Start(std::string* error)
{
    if (running_)
        return true;
    std::string templ = (std::filesystem::temp_directory_path() / "zevacard-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
        if (error)
            *error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return false;
    }
    folder_ = templ;
    runtimeDir_ = folder_ + "/run";
    dataDir_ = options_.dataDir.empty() ? folder_ + "/data" : options_.dataDir;

    std::vector<std::string> command { ToolPath(), "start",
        "--cards", std::to_string(options_.cards),
        "--machines", std::to_string(options_.machines),
        "--role", options_.master ? "master" : "slave",
        "--id", std::to_string(options_.id),
        "--rate", std::to_string(options_.rate),
        "--speed", std::to_string(options_.speed),
        "--data", dataDir_ };
    if (options_.threaded)
        command.push_back("--threaded");
    for (const auto& fault : options_.faults) {
        command.push_back("--fault");
        command.push_back(fault);
    }
    command.insert(command.end(), options_.extraArguments.begin(), options_.extraArguments.end());

    std::string output;
    const int code = RunProgram(command, { "ZEVACARD_RUNTIME_DIR=" + runtimeDir_ }, 15000, &output);
    if (code != 0) {
        if (error)
            *error = "zevacard start failed (exit " + std::to_string(code) + "): " + output;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        return false;
    }
    if (const char* previous = std::getenv("ZEVACARD_RUNTIME_DIR")) {
        hadRuntimeDir_ = true;
        savedRuntimeDir_ = previous;
    } else {
        hadRuntimeDir_ = false;
    }
    setenv("ZEVACARD_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    running_ = true;
    return true;
}

int ATestCard::DaemonPid() const
{
    std::ifstream file(runtimeDir_ + "/card.pid");
    int pid = 0;
    file >> pid;
    return pid;
}

bool ATestCard::Stop()
{
    if (!running_)
        return true;
    const int pid = DaemonPid();
    std::string output;
    bool stopped = Run({ "stop" }, &output) == 0;
    // `zevacard stop` returns once the card has ended (it waits for the
    // daemon's lock). If it could not stop it, never leave one behind.
    if (!stopped && pid > 0) {
        std::fprintf(stderr, "ATestCard: zevacard stop failed, killing the card: %s\n", output.c_str());
        kill(pid, SIGKILL);
    }
    // The variable stays defined (pointing nowhere when it was not set
    // before): replacing a value in place is safe for client threads that
    // read the environment meanwhile, adding and removing a variable is not.
    setenv("ZEVACARD_RUNTIME_DIR", hadRuntimeDir_ ? savedRuntimeDir_.c_str() : (folder_ + "/stopped").c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    running_ = false;
    return stopped;
}

int ATestCard::Run(const std::vector<std::string>& arguments, std::string* output) const
{
    std::vector<std::string> command { ToolPath() };
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command, { "ZEVACARD_RUNTIME_DIR=" + runtimeDir_ }, 30000, output);
}

} // namespace zevatest
