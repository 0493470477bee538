#pragma once
// The command line of a tool of the suite, read with CLI11. Every tool says
// the same about it: --help (or -h) prints the tool's own text and exits 0;
// --version prints "PROGRAM (Zeva Connect) VERSION" and exits 0; a usage
// error prints one line saying what is wrong and a hint to --help, and
// exits 2. Options are checked in the order they are given, so the first
// wrong one is the one reported.
//
// Use:
//   AToolCommandLine line("zeva-tool", kHelp);
//   line.Value("--rate", [&](const std::string& v) { rate = TakeRate(v); }, "--rate takes 44100 or 48000");
//   line.Flag("--quiet", quiet);
//   if (int status = line.Parse(argc, argv); status >= 0) return status;
//
// Thread: the tool's main thread.

#include <CLI/CLI.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

inline constexpr int kToolExitUsage = 2;

// Raised by an option's check with the sentence the user is told.
struct AUsageError {
    std::string problem;
};

class AToolCommandLine {
public:
    AToolCommandLine(std::string program, std::string help);

    // An option that takes a value (several names: "-r,--rate"). take checks
    // and keeps the value, raising AUsageError when it is wrong; needs is
    // said when the value is missing. Given twice, each value is taken.
    CLI::Option* Value(
        const std::string& names, std::function<void(const std::string&)> take, const std::string& needs);
    CLI::Option* Flag(const std::string& names, bool& on);
    // Arguments that are not options (file names), in their order; anything
    // after "--" is one too.
    CLI::Option* Arguments(const std::string& name, std::vector<std::string>& into);
    // A command word ("register"), with --help of its own giving the tool's
    // text; its options and arguments go on the answer.
    CLI::App* Command(const std::string& name);

    // -1 to go on, else the exit status for main: 0 after the help or the
    // version, 2 after a usage error (said on standard error).
    int Parse(int argc, char** argv);
    // A problem found after parsing: said as a usage error; answers 2.
    int Usage(const std::string& problem) const;

    CLI::App& App() { return app; }

private:
    std::string program;
    std::string help;
    CLI::App app;
    // What a missing value is told with, by every name of its option.
    std::map<std::string, std::string> needs;
};
