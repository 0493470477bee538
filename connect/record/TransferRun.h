#pragma once
// One transfer run as the main window runs it, without a window: the engine is
// opened, the tracks armed with their files, the transport driven (as master)
// or followed (as slave) by polling the card, and the files finished.
//
// As master with Auto Transfer: the tape is made ready, located 8 s before the
// transfer start, Transfer is requested about a second after the machines
// have parked there, and Stop once the tape is 8 s past the end; the machines
// themselves record exactly the Start-End range. Without Auto Transfer the
// tape is located the pre-roll before the start, Transfer is requested (a
// record strobe), and Stop once the tape is the post-roll past the end. Both
// are the main window's automatic transfer sequence
// (connect/engine/AutoTransferSequence.h) with the run's own rolls.
// As slave the run waits for the unit that runs the chain to roll and stop;
// the engine is asked for the same mode at once and reacts 1 s later, as the
// main window does.
//
// Threads: the calling thread is the engine's user-interface thread for the
// whole run.

#include "connect/files/TakeMetadata.h"
#include "connect/files/TapeTime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ARecordingSink;
class ASoundFile;
class ATransferEngine;

struct ATransferTrack {
    int16_t track = 0;      // 0-7; the first track of the pair when linked
    bool linked = false;    // one stereo file on tracks track and track + 1
    int16_t direction = 0;  // kTrackFromTape or kTrackToTape
    std::string path;
    // To ZEVA, for a verify pass: the frames from the file's start that were
    // played onto tape (-1: the whole file).
    int32_t playedFrames = -1;
    // From ZEVA, for a verify pass: what the track records goes to this
    // sink as it comes, in its layout, and no file is made (path only names
    // the track in messages).
    ARecordingSink* sink = nullptr;
};

// What a card that keeps its tapes itself (the virtual card) tells about them.
struct ACardTapeState {
    uint32_t tapeEnd = 0;           // first position past the tape's end at the card's rate; 0 unknown
    uint32_t diskFullCount = 0;     // recordings stopped for want of room on the tapes' disk, so far
    uint32_t diskFullPosition = 0;  // where the last of them stopped
};

// Where a run is, for a display of its progress.
struct ATransferProgress {
    int32_t rate = 0;
    uint32_t rangeStart = 0, rangeEnd = 0;  // card sample positions of the range
    uint32_t position = 0;                  // the tape's, as last polled
    bool rolling = false;                   // the machines play or transfer
};

struct ATransferPlan {
    std::vector<ATransferTrack> tracks;
    int32_t rate = 0;       // 44,100 or 48,000; 0: the card's rate
    int16_t bits = 24;      // created files: 16 or 24
    int16_t fileType = -1;  // created files: 0 WAV, 1 AIFF, -1 from the name
    bool autoTransfer = false;
    bool haveStart = false, haveEnd = false;
    ATapeTime start, end;
    int16_t machine = 0;  // transfer machine index 0-15
    int16_t card = 0;     // card index 0-4
    bool rehearse = false;
    bool overwrite = false;  // replace files that exist (--from)
    bool bwf = false;        // Broadcast Wave: bext in WAV files recorded, placement by bext of WAV files played
    // Take the SHA-256 of every file while the run writes and reads it (for
    // a report): of a file played, what was read through the descriptor the
    // run opened; of a file recorded, the file as it was finished.
    bool hashPlayed = false;
    // What the files recorded tell about themselves (in their descriptive
    // chunks, written with bwf or any value given): the reel details, the
    // name of each tape track (0-7), and the program with its version.
    AReelDetails reel;
    std::string names[8];
    std::string program;   // empty: "Zeva Connect"
    double preroll = -1;   // seconds before the start (default 8 with Auto Transfer, else 2)
    double postroll = -1;  // seconds after the end (default 8 with Auto Transfer, else 1)
    double timeout = 0;    // seconds the whole run may take before it gives up (0: from the range)
    std::function<void(const std::string&)> progress;  // one line per step, may be empty
    std::function<void()> idle;                        // called on every poll while the run waits, may be empty
    // Told where the run is on every poll while it waits, once the range is
    // known; may be empty.
    std::function<void(const ATransferProgress&)> watch;
    // Asked on every poll: true once the user interrupted the run (a signal);
    // the run then stops the transport and finishes its files. May be empty.
    std::function<bool()> interrupted;
    // The card's tape state, asked before the run and a few times a second
    // during it; may be empty (a card that cannot tell). False: no answer now.
    std::function<bool(ACardTapeState*)> tapeState;
    // Told true as the machines start rolling, before the engine starts the
    // streams, and false once it has stopped them again; may be empty.
    std::function<void(bool running)> streams;
};

struct ATrackResult {
    ATransferTrack track;
    int32_t startSample = 0;
    int32_t endSample = 0;
    int32_t frames = 0;
    int16_t channels = 0;
    int16_t bits = 0;
    bool writeFailed = false;
    // From ZEVA: nothing was recorded, so the existing file the run was to
    // replace (--force) is as it was before the run.
    bool leftAsItWas = false;
    // To ZEVA: the part of the file that reached the tape, as card sample
    // positions [tapeFrom, tapeTo); set when the run did not put the whole
    // file there (the card went away, or the tape was already inside it).
    bool partOnTape = false;
    int32_t tapeFrom = 0, tapeTo = 0;
    // Frames of the file (To ZEVA) or of the range (From ZEVA) that lay
    // before the tape position where the streams started.
    int32_t missedFrames = 0;
    int32_t missedFrom = 0;
    // To ZEVA: the file ended before the frames it held when the run started
    // (it was cut while it played) or a read failed. frames and endSample
    // then tell what was read and played; fileFrames what the file held.
    bool endedEarly = false;
    int32_t fileFrames = 0;
    // To ZEVA: the file's size, through the descriptor the run read it
    // through, when it was opened and when the run ended (-1 unknown).
    int64_t sizeAtStart = -1, sizeAtEnd = -1;
    bool SizeChanged() const { return sizeAtStart >= 0 && sizeAtEnd >= 0 && sizeAtStart != sizeAtEnd; }
    // With plan.hashPlayed, the SHA-256 the file took on the way: of its
    // sample data (sampleBytes of it) and of the whole file. To ZEVA: of
    // what the run played, through that same descriptor (whatever was done
    // to the path); hashed is false with hashError when the samples played
    // are no longer there. From ZEVA: of the file as the run finished it.
    bool hashed = false;
    int16_t fileType = -1;  // 0 WAV, 1 AIFF, as the run read it
    std::string hashError;
    int64_t sampleBytes = 0;
    std::string dataSha256, fileSha256;
};

struct ATransferReport {
    bool ok = false;
    std::string error;  // a sentence for the user when not ok
    bool master = true;
    int32_t rate = 0;
    std::vector<ATrackResult> tracks;
    uint32_t rangeStart = 0, rangeEnd = 0;  // card sample positions of the range used
    bool rolled = false;                    // the machines played or transferred during the run
    uint32_t lastRolling = 0;               // the last tape position seen while the machines played or transferred
    bool cardGone = false;                  // the card went away during the run
    uint32_t cardGoneSample = 0;            // the last tape position it gave
    bool placed = true;                     // the streams learned their tape position (blocks could be placed)
    uint32_t midiNotDone = 0;               // machine-control messages the card's MIDI Out never finished
    bool interrupted = false;               // the user interrupted the run (plan.interrupted)
    // The run went through, but a file played ended early (error says which
    // part did not reach the tape): a verify pass can still compare what
    // was played.
    bool onlyEndedEarly = false;
};

// "Track 1: the file ended early: 00:00:17.00 to 00:01:02.00 (1440052 of
// 2880000 samples) not on tape."
std::string EndedEarlyProblem(const ATrackResult& r, int32_t rate);

// What the file recorded from t tells about itself: the plan's reel details,
// the names of t's tracks, card, machine, track and program.
ATakeMetadata TakeOfTrack(const ATransferPlan& plan, const ATransferTrack& t);

// Runs one transfer on engine (which must be closed; it is closed again at
// the end). Returns report.ok.
bool RunTransfer(ATransferEngine& engine, const ATransferPlan& plan, ATransferReport& report);

// "The card went away at 00:00:12.00; every file holds what was transferred
// up to then."
std::string CardWentAwayProblem(uint32_t sample, int32_t rate);

// "No block could be placed: the card never told the tape position where
// its streams started, so nothing was recorded and nothing was played onto
// tape."
std::string NoBlockPlacedProblem();

// A From ZEVA track that took nothing because the Auto Transfer range had
// gone by before the streams started (the engine's note covers the whole
// range): "Nothing was recorded: the range 00:00:01.00 to 00:00:01.05 had
// gone by before the card's streams started; every file is left as it
// was."
bool RecordedNothingOfTheRange(const ATrackResult& r);
std::string NothingRecordedProblem(uint32_t rangeStart, uint32_t rangeEnd, int32_t rate);

// Fills r's digests (hashed, or hashError) from those file took on the way
// and its last Settle or Close finished (ASoundFile::SetDigests).
void TakeFileDigests(const ASoundFile& file, ATrackResult& r);

// "00:00:10.00" for a card sample position at rate.
std::string FormatPosition(int64_t position, int32_t rate);
