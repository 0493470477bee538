// zevacard: the virtual card set's daemon and the tool that drives it.
// The command line and its help are in ToolCommandLine, starting and
// stopping the card in ToolStart, the other commands in ToolCommands.
#include "emulator/daemon/ToolCommands.h"

#include <string>

using namespace zevacard::tool;

int main(int argc, char** argv)
{
    std::string command;
    AArguments args;
    int exitCode = kExitOk;
    if (!ParseCommandLine(argc, argv, command, args, exitCode)) return exitCode;
    if (command == "start") return CommandStart(args);
    if (command == "stop") return CommandStop(args);
    if (command == "status") return CommandStatus(args);
    if (command == "transport")
        return args.positional.size() == 1 ? CommandTransport(args.positional[0]) : Usage(command, "give one command.");
    if (command == "play" || command == "rewind" || command == "ff" || command == "record")
        return CommandTransport(command);
    if (command == "locate") return CommandLocate(args);
    if (command == "role") return CommandRole(args);
    if (command == "load") return CommandLoad(args);
    if (command == "dump") return CommandDump(args);
    if (command == "messages") return CommandMessages(args);
    if (command == "lost") return CommandLost(args);
    if (command == "fault") return CommandFault(args);
    if (command == "midi") return CommandMidi(args);
    return Usage(command, "not handled.");
}
