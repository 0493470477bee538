#pragma once
// A recording that replaces a file (--force) goes into a new file beside it,
// and takes the old file's name only when the run has recorded something
// into it: a run refused before it starts, a rehearsal, a card whose
// streams never placed a block, or a run that fails before its first frame
// leaves the old file exactly as it was. A file that did not exist before
// the run is recorded at its own name, as ever: a crashed run leaves it
// there, valid up to its last header update.
//
// While a replacement runs, the old file is held with the same exclusive
// lock a recording takes, so a program that plays or records it refuses it
// as before, and this run refuses a file another program holds.
//
// Thread: the run's (the user-interface thread of the engine).

#include <string>

class AReplacement {
public:
    AReplacement() = default;
    ~AReplacement();  // abandons what was not kept
    AReplacement(const AReplacement&) = delete;
    AReplacement& operator=(const AReplacement&) = delete;

    // Prepares recording into path. replace: an existing file may be
    // replaced; without it an existing file is refused. False, with a
    // sentence for the user, when the file cannot be recorded into.
    bool Begin(const std::string& path, bool replace, std::string* why);
    // The path the sound file is to be created at: a new file beside the old
    // one (NAME.recording-XXXXXX), or path itself for a new file.
    const std::string& RecordPath() const { return recordPath; }
    bool Replacing() const { return replacing; }

    // The recording is closed. recorded: it holds frames, so it becomes the
    // file of that name; otherwise the file replaced is left as it was
    // before the run. False, with the reason, when the new file could not take the old
    // name (it then stays at RecordPath()).
    bool End(bool recorded, std::string* why);

private:
    void Release();

    std::string path;        // the name given
    std::string target;      // the file the name leads to (links followed)
    std::string recordPath;  // where the recording is written
    int heldFd = -1;         // the old file, locked while the run records beside it
    bool replacing = false;
    bool ended = true;
};
