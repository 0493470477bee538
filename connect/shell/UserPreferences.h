#pragma once
// The user preferences: a file name and status per track, the transfer's
// start and end, sixteen named locate points and the Auto Transfer and
// Rehearse switches, read once at start-up and written back at shut-down.
//
// They live in the per-user registry, section "User Preferences" of the
// application's profile (Software\Orvune\Zeva Connect\User Preferences once
// ProfileSetRegistryKey("Orvune", "Zeva Connect") has run): texts and times
// as strings (times as "HH:MM:SS.hh" or "--:--:--.--"), numbers as 32-bit
// integers cut to 16 bits when read. 52 values in all; numbered keys are the
// key text and the number with no blank ("Track Filename0", "Locate Point
// Time15").
//
// The program gives the stored locate points, transfer range and switches to
// the form and the engine at start-up and takes back at shut-down what the
// user changed of them; a track's file name and status are the file the
// track last used and its direction (1 From ZEVA, 2 To ZEVA), and a file
// recorded into is the next run's proposed name. Values left at their
// defaults leave the program as it starts without preferences.
//
// Thread: the user-interface thread, before the windows exist and after they
// are gone.

#include "connect/files/TakeMetadata.h"
#include "connect/files/TapeTime.h"

#include <cstdint>
#include <string>

inline constexpr int kPreferenceTracks = 8;
inline constexpr int kPreferenceLocatePoints = 16;
inline constexpr const char* kPreferencesSection = "User Preferences";

class AUserPreferences {
public:
    // Reads every value, a missing one as its default. False when one of the
    // eighteen stored times is present but not a readable tape time; that
    // time is then the no-time value, and every other value is still read.
    bool Load();
    // Writes all 52 values, each attempted whatever the others gave; true
    // only when every write succeeded.
    bool Save() const;

    std::string trackFileName[kPreferenceTracks];
    int16_t trackStatus[kPreferenceTracks] = {};
    ATapeTime startTime;
    ATapeTime endTime;
    std::string locatePointName[kPreferenceLocatePoints];
    ATapeTime locatePointTime[kPreferenceLocatePoints];
    int16_t autoTransfer = 0;
    int16_t rehearse = 0;
};

// Options beyond the 52 values: each is off until the user turns it on, and
// is read and written in the same section at the moment it is used or
// changed, never by Load or Save, so a user who never touches one keeps
// exactly the stored preferences as before.
inline constexpr const char* kBroadcastWaveOption = "Broadcast Wave";  // bext in WAV files recorded, placement by bext
inline constexpr const char* kVerifyAfterTransferOption = "Verify After Transfer";
// Tab on a time field's last field (Shift+Tab on its first) goes on to the
// next (previous) control, and Tab into a time field starts at its hours
// (Shift+Tab at its hundredths); off, Tab only walks round the fields.
inline constexpr const char* kTabLeavesTimeFieldsOption = "Tab Leaves Time Fields";
// The tape map's window is shown (View > Tape Map), also at the next start.
inline constexpr const char* kTapeMapOption = "Tape Map";
bool GetUserOption(const char* entry);
// True when the choice was stored.
bool SetUserOption(const char* entry, bool on);

// The names of the tracks ("Track Name0" ... "Track Name7") and the reel's
// details ("Reel ID", "Reel Title", "Organisation", "Operator", "Source
// Machine", "Reel Note"), as the user gave them in the main window: texts in
// the same section, beyond the 52 values like the options. The program reads
// them at start-up and writes one when the user changes it, so a store whose
// user never gave one keeps exactly what it held. Missing: empty.
void LoadTakeDetails(std::string (&names)[kPreferenceTracks], AReelDetails& reel);
// True when the value was stored (an unchanged value is not written again).
bool SaveTrackName(int track, const std::string& name);
bool SaveReelDetails(const AReelDetails& reel);
