// The zevacard tool's command line. CLI11 knows the commands and which
// options each takes; the values themselves are read by the commands, which
// say in the card's own words what a value may be.
#include "emulator/daemon/ToolCommandLine.h"

#include "emulator/core/CardCore.h"
#include "emulator/daemon/CardService.h"

#include "SuiteVersion.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace zevacard::tool {

namespace {

struct AOptionUsage {
    const char* name;
    const char* value;  // shown after the name in the help; nullptr for a flag
    const char* text;
};

struct ACommandUsage {
    const char* name;
    const char* synopsis;
    const char* text;
    const char* words = nullptr;  // what the command takes besides options, for its help
    const char* wordsText = nullptr;
    std::vector<AOptionUsage> options = {};
    bool needsCard = true;  // exit 3 when no card runs
};

const std::vector<ACommandUsage>& Commands()
{
    static const std::vector<ACommandUsage> commands = {
        { "start",
            "start [--cards N] [--machines N] [--role master|slave] [--id N] [--rate 44100|48000]\n"
            "               [--speed X] [--data DIR] [--threaded] [--fault NAME[=VALUE]]... [--foreground]",
            "Starts a card set and returns when it is ready (exit 0) or has failed (exit 1, with the reason).\n"
            "The card's socket lives in $ZEVACARD_RUNTIME_DIR, else $XDG_RUNTIME_DIR/zevacard, else\n"
            "/tmp/zevacard-<uid> (a private folder; the daemon's log is card.log there).",
            nullptr, nullptr,
            {
                { "--cards", "N", "cards in the set, 1-5 (default 1)" },
                { "--machines", "N", "tape machines on the chain, 1-16 (default 4)" },
                { "--role", "R", "master (default) or slave: as slave this tool is the unit running the chain" },
                { "--id", "N", "the card's position in the chain as a slave, 1-126 (default 1)" },
                { "--rate", "R", "44100 or 48000 (default 48000)" },
                { "--speed", "X", "clock speed factor, 0.01-64 (default 1)" },
                { "--data", "DIR",
                    "folder of the tapes (default ~/.local/share/zevacard); recordings survive restarts" },
                { "--threaded", nullptr, "start with the tapes threaded" },
                { "--fault", "F", "switch a fault on from the start (see `zevacard fault --help`); may be repeated" },
                { "--foreground", nullptr, "run the daemon in this process (logs to standard error)" },
            },
            false },
        { "stop", "stop", "Stops the card set and waits until it has written its tapes and ended." },
        { "status", "status [--json]", "Shows the card set's state: role, rate, transport, tape position, streams.",
            nullptr, nullptr, { { "--json", nullptr, "the same as one line of JSON, for scripts" } } },
        { "transport", "transport play|stop|ff|rewind|record|record-exit|thread",
            "Acts as the other unit of the chain: transport commands to the machines.\n"
            "  play, stop, ff (fast forward), rewind, record (record strobe on the record-ready tracks),\n"
            "  record-exit (leave record, keep playing), thread (thread the tape; takes a second).",
            "COMMAND", "one of the transport commands above" },
        { "play", "play", "Same as `transport play`." },
        { "rewind", "rewind", "Same as `transport rewind`." },
        { "ff", "ff", "Same as `transport ff` (fast forward)." },
        { "record", "record", "Same as `transport record`." },
        { "locate", "locate TIME | locate --sample N",
            "Winds the chain to a tape time (HH:MM:SS.hh, e.g. 00:01:30.00, or -00:01:00.00 before tape\n"
            "zero) or card sample position and stops there exactly.",
            "TIME", "the tape time to wind to",
            { { "--sample", "N", "the card sample position to wind to, instead of a tape time" } } },
        { "role", "role master|slave [--id N] | role forced on|off",
            "Changes the card's role in the chain (as slave, at chain position N), or forces it master.", "ROLE",
            "master, slave, or forced followed by on or off",
            { { "--id", "N", "the card's position in the chain as a slave, 1-126" } } },
        { "load", "load FILE --machine M --track T [--at TIME | --sample N]",
            "Puts a WAV or AIFF file onto tape: channel 1 on track T, channel 2 on T+1, ...,\n"
            "from the tape time given (default 00:00:00.00). 16-bit files get a zero low byte.",
            "FILE", "the sound file to put onto tape",
            {
                { "--machine", "M", "the tape machine, 1 to the machines on the chain" },
                { "--track", "T", "the track of the file's first channel, 1-8" },
                { "--at", "TIME", "the tape time the file starts at" },
                { "--sample", "N", "the card sample position the file starts at, instead of --at" },
            } },
        { "dump",
            "dump FILE --machine M --tracks T[-U] (--from TIME|--sample N) (--to TIME|--length SECONDS|--frames N)\n"
            "               [--bits 16|24] [--force]",
            "Writes tape tracks into a WAV file at the card's rate (24-bit unless --bits 16), one channel\n"
            "per track. An existing file is replaced only with --force, and only a regular file: a FIFO,\n"
            "a device or a folder in its place is refused.",
            "FILE", "the WAV file to write",
            {
                { "--machine", "M", "the tape machine, 1 to the machines on the chain" },
                { "--tracks", "T[-U]", "the first and last track, 1-8" },
                { "--from", "TIME", "the tape time to start at" },
                { "--sample", "N", "the card sample position to start at, instead of --from" },
                { "--to", "TIME", "the tape time to end before" },
                { "--length", "SECONDS", "how long, instead of --to" },
                { "--frames", "N", "how many frames, instead of --to" },
                { "--bits", "16|24", "the file's sample width (default 24)" },
                { "--force", nullptr, "replace an existing regular file" },
            } },
        { "messages", "messages [--from SEQUENCE]",
            "Lists the machine-control messages the chain received, decoded, with their bytes.", nullptr, nullptr,
            { { "--from", "SEQUENCE", "start the list at this message number" } } },
        { "lost", "lost", "Counts the frames lost per wave device (blocks that were not there in time)." },
        { "fault", "fault NAME[=VALUE]", "Switches a fault on or off for tests.", "NAME[=VALUE]",
            "the fault to set; NAME=0 switches it off" },
        { "midi", "midi HEX...",
            "Sends bytes to the program's MIDI In of card 1 (e.g. `midi F0 7F 7F 06 01 F7`);\n"
            "--card N chooses another card.",
            "HEX", "the bytes, each in hexadecimal", { { "--card", "N", "the card, 1-5 (default 1)" } } },
    };
    return commands;
}

const ACommandUsage* FindCommand(const std::string& name)
{
    for (const ACommandUsage& command : Commands())
        if (name == command.name) return &command;
    return nullptr;
}

std::string ExitStatus(bool needsCard)
{
    return needsCard ? "Exit status: 0 when done, 1 when it failed, 2 for a usage error, 3 when no card is running."
                     : "Exit status: 0 when done, 1 when it failed, 2 for a usage error.";
}

std::string Overview()
{
    std::string text = "zevacard: the virtual card set (card, tape machines) and the tool that drives it.\n\n"
                       "Usage: zevacard COMMAND [OPTIONS]    (zevacard COMMAND --help for one command)\n\n";
    for (const ACommandUsage& command : Commands()) text += std::string("  zevacard ") + command.synopsis + "\n";
    text += "  zevacard --help [COMMAND] | --version\n";
    return text + "\n" + ExitStatus(true) + "\n";
}

// The help as the tool has always shown it: the synopsis first, then what
// the command does, what it takes, and its exit status.
class AHelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        if (!app->get_parent()) return Overview();
        std::string text = make_usage(app, name) + "\n" + app->get_description() + "\n" + make_positionals(app)
            + make_groups(app, mode) + "\n" + make_footer(app);
        if (text.back() != '\n') text += '\n';
        return text;
    }
    std::string make_usage(const CLI::App* app, std::string) const override
    {
        const ACommandUsage* command = FindCommand(app->get_name());
        return std::string("Usage: zevacard ") + (command ? command->synopsis : app->get_name().c_str()) + "\n";
    }
    std::string make_option_opts(const CLI::Option* option) const override
    {
        return option->get_type_size() != 0 && !option->get_type_name().empty() ? " " + option->get_type_name() : "";
    }
};

// What CLI11 says of a wrong command line, in the tool's words.
std::string Problem(const CLI::ParseError& error)
{
    std::string text = error.what();
    // "--id: 1 required N missing": the option was the last word.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        const size_t colon = text.find(':');
        if (colon != std::string::npos && text.rfind("--", 0) == 0) return text.substr(0, colon) + " needs a value.";
    }
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

}  // namespace

bool AArguments::Has(const std::string& flag) const
{
    for (const auto& f : flags)
        if (f == flag) return true;
    return options.count(flag) > 0;
}

const std::string* AArguments::Get(const std::string& name) const
{
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
}

bool ParseCommandLine(int argc, char** argv, std::string& command, AArguments& args, int& exitCode)
{
    CLI::App app("zevacard: the virtual card set (card, tape machines) and the tool that drives it.", "zevacard");
    app.formatter(std::make_shared<AHelpFormatter>());
    app.require_subcommand(1);

    // Where CLI11 leaves what each command was given; std::deque keeps the
    // addresses it holds.
    struct AValues {
        std::string name;
        std::vector<std::string> values;
        bool flag = false;
        bool set = false;
    };
    std::deque<AValues> values;
    std::vector<std::string> words;
    for (const ACommandUsage& usage : Commands()) {
        CLI::App* sub = app.add_subcommand(usage.name, usage.text);
        // Unknown options and surplus words are told in the tool's words below.
        sub->allow_extras();
        sub->footer(ExitStatus(usage.needsCard));
        if (std::string(usage.name) == "fault") sub->footer("\n" + FaultHelp() + "\n\n" + ExitStatus(usage.needsCard));
        if (usage.words) sub->add_option(usage.words, words, usage.wordsText)->type_name("");
        for (const AOptionUsage& option : usage.options) {
            AValues& v = values.emplace_back();
            v.name = option.name;
            if (!option.value) {
                v.flag = true;
                sub->add_flag(option.name, v.set, option.text);
                continue;
            }
            // One value per occurrence; a repeated option keeps them all
            // (the commands take the first, --fault takes each).
            sub->add_option(option.name, v.values, option.text)
                ->type_name(option.value)
                ->expected(1)
                ->allow_extra_args(false)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        }
    }

    if (argc < 2) {
        std::fprintf(stderr, "%s", Overview().c_str());
        exitCode = kExitUsage;
        return false;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        const ACommandUsage* usage = argc > 2 ? FindCommand(argv[2]) : nullptr;
        std::printf("%s", usage ? app.get_subcommand(usage->name)->help("zevacard").c_str() : Overview().c_str());
        exitCode = kExitOk;
        return false;
    }
    if (first == "--version") {
        std::printf("zevacard (%s) %s\n", kSuiteName, kSuiteVersion);
        exitCode = kExitOk;
        return false;
    }
    if (!FindCommand(first)) {
        std::fprintf(
            stderr, "zevacard: unknown command \"%s\".\nRun `zevacard --help` for the commands.\n", first.c_str());
        exitCode = kExitUsage;
        return false;
    }
    command = first;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        exitCode = kExitOk;
        return false;
    } catch (const CLI::ParseError& error) {
        exitCode = Usage(command, Problem(error));
        return false;
    }
    for (const std::string& extra : app.get_subcommand(command)->remaining()) {
        if (extra == "--") continue;
        exitCode = Usage(
            command, (extra.size() > 1 && extra[0] == '-' ? "unknown option " : "unexpected argument ") + extra + ".");
        return false;
    }
    args.positional = words;
    for (const AValues& v : values) {
        if (v.flag && v.set) args.flags.push_back(v.name);
        for (const std::string& value : v.values) args.options.emplace(v.name, value);
    }
    return true;
}

int Usage(const std::string& command, const std::string& problem)
{
    std::fprintf(stderr, "zevacard %s: %s\nRun `zevacard %s --help` for its usage.\n", command.c_str(), problem.c_str(),
        command.c_str());
    return kExitUsage;
}

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end || value > max) return false;
    out = value;
    return true;
}

bool ParseTapeTime(const std::string& text, uint32_t rate, uint32_t& position)
{
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    unsigned h = 0, m = 0, s = 0, hh = 0;
    char tail = 0;
    int fields = std::sscanf(digits.c_str(), "%2u:%2u:%2u.%2u%c", &h, &m, &s, &hh, &tail);
    if (fields != 4) {
        hh = 0;
        fields = std::sscanf(digits.c_str(), "%2u:%2u:%2u%c", &h, &m, &s, &tail);
        if (fields != 3) return false;
    }
    if (digits.find_first_of("-+ ") != std::string::npos || m > 59 || s > 59 || hh > 99) return false;
    const uint64_t hundredths = ((uint64_t(h) * 60 + m) * 60 + s) * 100 + hh;
    const uint64_t distance = hundredths * rate / 100;
    if (negative ? distance > kCardTapeZero : kCardTapeZero + distance > 0xFFFFFFFFull) return false;
    position = uint32_t(negative ? kCardTapeZero - distance : kCardTapeZero + distance);
    return true;
}

std::string FormatTapeTime(uint32_t position, uint32_t rate)
{
    if (rate == 0) return "--:--:--.--";
    const bool negative = position < kCardTapeZero;
    const uint64_t distance = negative ? kCardTapeZero - position : position - kCardTapeZero;
    const uint64_t hundredths = distance * 100 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%s%02llu:%02llu:%02llu.%02llu", negative ? "-" : "",
        (unsigned long long)(hundredths / 360000), (unsigned long long)(hundredths / 6000 % 60),
        (unsigned long long)(hundredths / 100 % 60), (unsigned long long)(hundredths % 100));
    return text;
}

}  // namespace zevacard::tool
