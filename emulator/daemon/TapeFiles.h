// Sound files to and from tape, through libsndfile (the card is outside the
// system and never uses the system's own sound-file code, so a transfer
// checked against the card checks that code independently).
//
// Runs in the zevacard tool, as the user: the tool opens the files, the
// daemon sees only samples. Failures return false with a sentence.
#pragma once

#include "emulator/common/CardLink.h"

#include <cstdint>
#include <string>

namespace zevacard {

struct ATapeFileRequest {
    std::string path;
    uint32_t machine = 0;     // 0-based
    uint32_t firstTrack = 0;  // 0-based
    uint32_t trackCount = 0;  // dump: tracks; load: 0 = the file's channels
    uint32_t position = 0;    // card sample position of the first frame
    uint32_t frames = 0;      // dump: frames to read
    int bits = 24;            // dump: 16 or 24
    bool overwrite = false;   // dump: replace an existing regular file
};

// Puts a WAV or AIFF file (any format libsndfile reads; 16- or 24-bit
// samples are exact) onto consecutive tracks. `loaded` receives the frames.
bool LoadTapeFile(
    ACardLink& link, const ATapeFileRequest& request, uint32_t rate, uint64_t& loaded, std::string& error);
// Writes tape tracks into a WAV file at the card's rate: a new file, or one
// that replaces an existing regular file (with overwrite); anything else in
// the file's place (a FIFO, a device, a folder, a socket) is refused and left
// as it is.
bool DumpTapeFile(ACardLink& link, const ATapeFileRequest& request, uint32_t rate, std::string& error);

}  // namespace zevacard
