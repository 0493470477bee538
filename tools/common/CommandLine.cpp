#include "tools/common/CommandLine.h"

#include "SuiteVersion.h"

#include <algorithm>
#include <cstdio>

namespace {

struct AHelpAsked { };
struct AVersionAsked { };

}  // namespace

AToolCommandLine::AToolCommandLine(std::string programName, std::string helpText)
    : program(std::move(programName)),
      help(std::move(helpText)),
      app("", program)
{
    // The tool's own help text, not one CLI11 composes; and unknown options
    // are told in the tool's words.
    app.set_help_flag();
    app.allow_extras();
    app.add_flag_callback("-h,--help", [] { throw AHelpAsked {}; })->trigger_on_parse();
    app.add_flag_callback("--version", [] { throw AVersionAsked {}; })->trigger_on_parse();
}

CLI::Option* AToolCommandLine::Value(
    const std::string& names, std::function<void(const std::string&)> take, const std::string& needsText)
{
    CLI::Option* option = app.add_option(names)->each(std::move(take))->trigger_on_parse()->allow_extra_args(false);
    for (const std::string& name : option->get_lnames()) needs["--" + name] = needsText;
    for (const std::string& name : option->get_snames()) needs["-" + name] = needsText;
    return option;
}

CLI::Option* AToolCommandLine::Flag(const std::string& names, bool& on)
{
    return app.add_flag(names, on);
}

CLI::Option* AToolCommandLine::Arguments(const std::string& name, std::vector<std::string>& into)
{
    return app.add_option(name, into);
}

CLI::App* AToolCommandLine::Command(const std::string& name)
{
    CLI::App* command = app.add_subcommand(name);
    command->add_flag_callback("-h,--help", [] { throw AHelpAsked {}; })->trigger_on_parse();
    return command;
}

int AToolCommandLine::Parse(int argc, char** argv)
{
    try {
        app.parse(argc, argv);
    } catch (const AHelpAsked&) {
        std::fputs(help.c_str(), stdout);
        return 0;
    } catch (const AVersionAsked&) {
        std::printf("%s (%s) %s\n", program.c_str(), kSuiteName, kSuiteVersion);
        return 0;
    } catch (const AUsageError& e) {
        return Usage(e.problem);
    } catch (const CLI::ArgumentMismatch& e) {
        // A value can only be missing after the last argument.
        const auto said = argc > 1 ? needs.find(argv[argc - 1]) : needs.end();
        return Usage(said != needs.end() ? said->second : e.what());
    } catch (const CLI::ParseError& e) {
        return Usage(e.what());
    }
    // CLI11 keeps the "--" that ends the options among what is left over.
    std::vector<std::string> left = app.remaining(true);
    left.erase(std::remove(left.begin(), left.end(), "--"), left.end());
    if (!left.empty()) {
        const std::string& first = left.front();
        if (first.size() > 1 && first[0] == '-' && first != "--") return Usage("unknown option '" + first + "'");
        if (app.get_subcommands().empty() && !app.get_subcommands({}).empty())
            return Usage("unknown command '" + first + "'");
        return Usage("unexpected argument '" + first + "'");
    }
    return -1;
}

int AToolCommandLine::Usage(const std::string& problem) const
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), problem.c_str(), program.c_str());
    return kToolExitUsage;
}
