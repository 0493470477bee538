#pragma once
// What a recording tells about itself besides its samples and its place on
// the tape: the reel (carrier) it was played from, the names the user gave
// its tracks, and where it was made (card, machine, track, program).
// zeva-transfer fills it from its command line, the window from its dialogs;
// a sound file created with it carries it in its descriptive chunks (WAV:
// bext, LIST INFO and iXML; AIFF: NAME, AUTH and ANNO), and the builders
// here make those chunks' texts.
//
// The texts are the user's, UTF-8 of any length. CleanText makes them valid
// UTF-8 without control characters (line breaks and tabs stay); each chunk
// cuts a text to its field at a character boundary, and one-line fields
// (bext, coding history) take line breaks as spaces.
//
// Thread: any. Plain data and pure functions, except that an originator
// reference draws a number no other reference of the process has.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// The run's values, the same for every file of one transfer; empty: not given.
struct AReelDetails {
    std::string reel;           // the carrier's ID, e.g. "R042"
    std::string title;          // what is on the reel
    std::string organisation;   // who holds it
    std::string operatorName;   // who made the transfer
    std::string sourceMachine;  // the machine the reel was played on: model and serial, as text
    std::string note;
    // The two parts of the originator reference that name the organisation:
    // ISO 3166 country code (2 letters) and organisation code (3 letters or
    // digits, e.g. an EBU facility code). Empty: "XX" and a code made from
    // the organisation's name.
    std::string country;
    std::string organisationCode;

    bool Given() const;
};

// Track numbers and the like are 0-based; -1: not known.
struct ATakeMetadata {
    AReelDetails reel;
    std::string names[2];  // per channel of the file (the second only for a linked pair)
    int16_t card = -1;
    int16_t machine = -1;
    int16_t track = -1;   // the file's (first) tape track
    std::string program;  // what made the file, with its version; empty: "Zeva Connect"

    // A value the user gave (reel details or a name): the file then carries
    // its descriptive chunks even without Broadcast Wave.
    bool Given() const;
};

// The text of a user's value as the files keep it: valid UTF-8 (other bytes
// become '?'), without control characters other than line breaks and tabs.
std::string CleanText(const std::string& text);

// At most bytes bytes of text, cut before a character that would not fit.
std::string CutText(const std::string& text, size_t bytes);

// The program named in the files: program, or "Zeva Connect".
std::string ProgramOf(const ATakeMetadata& meta);

// "track 3" or "tracks 1+2" (1-based), empty when the track is not known.
std::string TrackWords(const ATakeMetadata& meta, int16_t channels);

// The names the user gave for the file's channels: "Kick", "OH L / OH R";
// empty when none.
std::string NamesOf(const ATakeMetadata& meta, int16_t channels);

// bext description: the names, the reel and the tape track, e.g.
// "Kick, reel R042, tape track 3 of machine 1".
std::string TakeDescription(const ATakeMetadata& meta, int16_t channels);

// The two coding-history lines, each ending in CR LF: the source tape
// ("A=PCM,F=48000,W=24,M=mono,T=<source machine>; reel R042; track 3") and
// this transfer ("A=PCM,F=48000,W=24,M=mono,T=zeva-transfer 1.0; card 1;
// machine 1; track 3"). The tape carries 24-bit samples; W of the second
// line is the file's.
std::string TakeCodingHistory(const ATakeMetadata& meta, int32_t rate, int16_t bits, int16_t channels);

// The title a catalogue lists (LIST INFO INAM, AIFF NAME): title and names,
// else the description.
std::string TakeTitle(const ATakeMetadata& meta, int16_t channels);

// The comment (LIST INFO ICMT; the start of AIFF ANNO): note, reel, source
// machine and operator, the ones given; empty when none.
std::string TakeComment(const ATakeMetadata& meta);

// AIFF AUTH: operator and organisation, the ones given.
std::string TakeAuthor(const ATakeMetadata& meta);

// The originator reference in the unique source identifier form, exactly 32
// characters: country (2), organisation code (3), serial number (12: this
// card's type and the file's card, machine and track, "ZEVAC1M01T03"),
// origination time hhmmss (6), and a random number (9 digits) that no
// other reference made by this process carries.
inline constexpr size_t kOriginatorReferenceSize = 32;
std::string NewOriginatorReference(const ATakeMetadata& meta, const std::tm& local);

// The name of a file recorded into a folder, from pattern: {reel}, {track}
// (or {track:02}, zero-padded to two digits; "03+04" for a linked pair),
// {name} (the names, "+" between the two of a pair), {title}, {machine},
// {card}; "{{" and "}}" are braces. A field without a value is left out
// with the separator ('_', '-', '.' or ' ') that follows it (the one before
// it at the end). A value never leaves the folder: '/', '\' and control
// characters in it become '_', and the name is cut to what a folder entry
// holds. extension includes its point (".wav"). False, with problem, for a
// pattern that is not well formed or makes no name.
inline constexpr const char* kDefaultTakePattern = "{reel}_{track:02}_{name}";
bool TakeFileName(const std::string& pattern, const ATakeMetadata& meta, int16_t channels, const std::string& extension,
    std::string& name, std::string& problem);
// Whether pattern is well formed (the fields known, braces closed, no '/'):
// false with problem.
bool CheckTakePattern(const std::string& pattern, std::string& problem);
