#pragma once
// The files a run of zeva-transfer writes must be distinct files: every
// recording, the report's NAME.json and NAME.txt and, with a report, each
// recording's FILE.sha256. Two of them that are one file (the same name, a
// symbolic link to the other, or a hard link to its inode) would leave one
// written over by the other, and an output that is a file the run reads
// would destroy it; such a run is refused before anything moves.
//
// Thread: any; it only looks at the file system.

#include "connect/record/TransferRun.h"

#include <string>

// Empty when the outputs are distinct files and none is a file the run
// reads; else a sentence naming the two. verifyOnly: the --from files are
// read, not written, and no sidecar is written.
std::string CollidingOutputs(const ATransferPlan& plan, const std::string& reportBase, bool verifyOnly);
