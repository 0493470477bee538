#include "tests/support/ZevaTestCard.h"

#include "tests/support/RunProgram.h"
#include "tests/support/TestEnvironment.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#ifndef ZEVACARD_TOOL_PATH
#define ZEVACARD_TOOL_PATH "zevacard"
#endif

namespace zevatest {

namespace {

// Runs the tool with the card's runtime folder, standard output and error
// together (the tool's words in the order a person sees them).
int RunTool(const std::vector<std::string>& command, const std::string& runtimeDir, std::chrono::milliseconds deadline,
    std::string* output)
{
    const ARunResult run = RunMerged(command, { "ZEVACARD_RUNTIME_DIR=" + runtimeDir }, deadline);
    if (output) {
        *output = run.out;
        if (run.timedOut)
            *output += "\n[zevacard did not end within the deadline]\n";
        else if (!run.error.empty())
            *output += run.error + "\n";
    }
    return run.exitCode;
}

}  // namespace

std::string ATestCard::ToolPath()
{
    if (const char* chosen = std::getenv("ZEVACARD_TOOL"); chosen && *chosen) return chosen;
    return ZEVACARD_TOOL_PATH;
}

ATestCard::ATestCard(ACardOptions options) : options_(std::move(options)) { }

ATestCard::~ATestCard()
{
    Stop();
}

bool ATestCard::Start(std::string* error)
{
    if (running_) return true;
    try {
        temp_ = std::make_unique<ATempFolder>("zevacard-test");
    } catch (const std::exception& failure) {
        if (error) *error = failure.what();
        return false;
    }
    folder_ = temp_->Path();
    runtimeDir_ = folder_ + "/run";
    dataDir_ = options_.dataDir.empty() ? folder_ + "/data" : options_.dataDir;

    std::vector<std::string> command { ToolPath(), "start", "--cards", std::to_string(options_.cards), "--machines",
        std::to_string(options_.machines), "--role", options_.master ? "master" : "slave", "--id",
        std::to_string(options_.id), "--rate", std::to_string(options_.rate), "--speed", std::to_string(options_.speed),
        "--data", dataDir_ };
    if (options_.threaded) command.push_back("--threaded");
    for (const auto& fault : options_.faults) {
        command.push_back("--fault");
        command.push_back(fault);
    }
    command.insert(command.end(), options_.extraArguments.begin(), options_.extraArguments.end());

    std::string output;
    const int code = RunTool(command, runtimeDir_, std::chrono::seconds(15), &output);
    if (code != 0) {
        if (error) *error = "zevacard start failed (exit " + std::to_string(code) + "): " + output;
        temp_.reset();
        return false;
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
    if (!running_) return true;
    const int pid = DaemonPid();
    std::string output;
    bool stopped = Run({ "stop" }, &output) == 0;
    // `zevacard stop` returns once the card has ended (it waits for the
    // daemon's lock). If it could not stop it, never leave one behind.
    if (!stopped && pid > 0) {
        std::fprintf(stderr, "ATestCard: zevacard stop failed, killing the card: %s\n", output.c_str());
        kill(pid, SIGKILL);
    }
    // The clients are pointed where no card runs, never back at what the
    // variable held before the test (that may be the user's own card). The
    // variable stays defined: replacing a value in place is safe for client
    // threads that read the environment meanwhile, adding and removing a
    // variable is not.
    const std::string& noCard = TestNoCardRuntimeDir();
    setenv("ZEVACARD_RUNTIME_DIR", noCard.empty() ? (folder_ + "/stopped").c_str() : noCard.c_str(), 1);
    temp_.reset();
    running_ = false;
    return stopped;
}

int ATestCard::Run(const std::vector<std::string>& arguments, std::string* output) const
{
    std::vector<std::string> command { ToolPath() };
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunTool(command, runtimeDir_, std::chrono::seconds(30), output);
}

int64_t ATestCard::LostFrames() const
{
    std::string output;
    if (Run({ "lost" }, &output) != 0) return -1;
    const auto at = output.rfind("Total: ");
    if (at == std::string::npos) return -1;
    return std::strtoll(output.c_str() + at + 7, nullptr, 10);
}

}  // namespace zevatest
