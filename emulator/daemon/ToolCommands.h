// The zevacard tool's commands. Each takes what the command line gave it,
// says what it did on standard output or why not on standard error, and
// returns the tool's exit code (ToolCommandLine.h).
#pragma once

#include "emulator/common/CardLink.h"
#include "emulator/daemon/ToolCommandLine.h"

#include <cstdint>
#include <string>

namespace zevacard::tool {

// Starting the card set and stopping it (ToolStart.cpp).
int CommandStart(const AArguments& args);
int CommandStop(const AArguments& args);

// The commands that act on a running card (ToolCommands.cpp).
int CommandStatus(const AArguments& args);
int CommandTransport(const std::string& name);
int CommandLocate(const AArguments& args);
int CommandRole(const AArguments& args);
int CommandLoad(const AArguments& args);
int CommandDump(const AArguments& args);
int CommandMessages(const AArguments& args);
int CommandLost(const AArguments& args);
int CommandFault(const AArguments& args);
int CommandMidi(const AArguments& args);

// How the commands meet the card. NoCard tells that no card answers
// (kExitNoCard; with how to start one unless sayHowToStart is false), or
// that the card is too busy to take one more program (kExitFailed); Refused tells a refusal of request `what`, or a card that
// went away meanwhile.
int NoCard(const std::string& why, bool sayHowToStart = true);
int Refused(const std::string& what, int32_t status, const std::string& why);
bool FetchStatus(ACardLink& link, AStatusReply& status, std::string& why);
// Connects and reads the card's status, which the commands that need the rate
// or the machine count start with. Returns kExitOk, or the exit code of a
// failure it has already told under the command's name.
int ConnectWithStatus(const char* command, ACardLink& link, AStatusReply& status, std::string& why);

}  // namespace zevacard::tool
