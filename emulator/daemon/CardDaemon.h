// The card daemon: one running card set, served on the socket of its runtime
// folder, with its clock kept by a thread of its own.
//
// RunDaemon prepares the private runtime folder, takes its lock (one card
// set per folder), opens the card (ACardService), binds the socket (0600),
// writes card.pid, and then reports readiness: "ready\n" on `readyFd` (when
// not -1), or a sentence starting "error: " and a non-zero return. It then
// serves until a shutdown request, SIGTERM or SIGINT, and returns 0 after it
// has told its clients, written the tapes and removed the socket.
//
// Peers of another user are refused at accept (SO_PEERCRED). Every request
// goes through ACardService::Handle under the daemon's one mutex; the clock
// thread takes the same mutex for each step (every 5 ms of real time on an
// absolute grid, 10 ms on a card at speed below 2 while the kernel-driver
// walk is off, and besides at the moment the walk enters the other half) and after it wakes the clients that wait for a half crossing
// or for stream events (CardShared.h), when there was one. The clock thread
// asks for real-time scheduling and runs without it where it is not
// permitted; the mutex inherits priority.
#pragma once

#include "emulator/daemon/CardService.h"

#include <string>

namespace zevacard {

int RunDaemon(const ADaemonConfig& config, const std::string& runtimeDir, int readyFd);

}  // namespace zevacard
