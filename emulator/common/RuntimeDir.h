// The card's runtime folder: where a running card set keeps its socket.
//
// Clients and the daemon agree on one folder: $ZEVACARD_RUNTIME_DIR if set,
// else $XDG_RUNTIME_DIR/zevacard, else /tmp/zevacard-<uid>. The folder is the
// card's only name in the file system, so it must belong to the user and be
// closed to everyone else (0700): a folder that another user can write would
// let them put a socket of their own where our programs look for the card.
//
// Any thread may call these; they touch nothing but the file system.
#pragma once

#include <string>

namespace zevacard {

// The folder path, from the environment as it is now (tests change it
// between cards, so it is never cached).
std::string CardRuntimeDir();

// The socket of the card in that folder.
std::string CardSocketPath(const std::string& runtimeDir);

// Daemon side: creates the folder (and a missing last parent) with mode 0700
// and checks it. Returns false with a sentence in `error` when the folder
// cannot be made private.
bool PrepareRuntimeDir(const std::string& dir, std::string& error);

// Client side: true when the folder exists, is a directory owned by this user
// and is not open to group or others. Clients never connect otherwise.
bool IsPrivateRuntimeDir(const std::string& dir);

}  // namespace zevacard
