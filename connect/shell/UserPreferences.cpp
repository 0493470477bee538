#include "connect/shell/UserPreferences.h"

#include "platform/Profile.h"

#include <cstdio>

namespace {

constexpr const char* kNoTimeText = "--:--:--.--";

// "%s%d": the key text and the number, no blank.
std::string Numbered(const char* text, int number)
{
    char key[64];
    std::snprintf(key, sizeof key, "%s%d", text, number);
    return key;
}

// A stored time: the no-time value when missing; false when present but
// unreadable, leaving the no-time value.
bool ReadTime(const char* entry, ATapeTime& time)
{
    const std::string text = GetProfileString(kPreferencesSection, entry, kNoTimeText);
    if (time.Parse(text.c_str())) return true;
    time = ATapeTime::NoTime();
    return false;
}

bool WriteTime(const char* entry, const ATapeTime& time)
{
    return WriteProfileString(kPreferencesSection, entry, time.Format().c_str());
}

}  // namespace

bool AUserPreferences::Load()
{
    bool ok = true;
    for (int t = 0; t < kPreferenceTracks; ++t) {
        trackFileName[t] = GetProfileString(
            kPreferencesSection, Numbered("Track Filename", t).c_str(), Numbered("Track", t).c_str());
    }
    for (int t = 0; t < kPreferenceTracks; ++t) {
        trackStatus[t]
            = static_cast<int16_t>(GetProfileInt(kPreferencesSection, Numbered("Track Status", t).c_str(), 0));
    }
    if (!ReadTime("Start Time", startTime)) ok = false;
    if (!ReadTime("End Time", endTime)) ok = false;
    for (int p = 0; p < kPreferenceLocatePoints; ++p) {
        locatePointName[p] = GetProfileString(
            kPreferencesSection, Numbered("Locate Point Name", p).c_str(), Numbered("Point", p).c_str());
        if (!ReadTime(Numbered("Locate Point Time", p).c_str(), locatePointTime[p])) ok = false;
    }
    autoTransfer = static_cast<int16_t>(GetProfileInt(kPreferencesSection, "Auto Transfer", 0));
    rehearse = static_cast<int16_t>(GetProfileInt(kPreferencesSection, "Rehearse", 0));
    return ok;
}

bool AUserPreferences::Save() const
{
    int failed = 0;
    auto count = [&failed](bool written) {
        if (!written) ++failed;
    };
    for (int t = 0; t < kPreferenceTracks; ++t) {
        count(WriteProfileString(kPreferencesSection, Numbered("Track Filename", t).c_str(), trackFileName[t].c_str()));
    }
    for (int t = 0; t < kPreferenceTracks; ++t) {
        count(WriteProfileInt(kPreferencesSection, Numbered("Track Status", t).c_str(), trackStatus[t]));
    }
    count(WriteTime("Start Time", startTime));
    count(WriteTime("End Time", endTime));
    for (int p = 0; p < kPreferenceLocatePoints; ++p) {
        count(WriteProfileString(
            kPreferencesSection, Numbered("Locate Point Name", p).c_str(), locatePointName[p].c_str()));
        count(WriteTime(Numbered("Locate Point Time", p).c_str(), locatePointTime[p]));
    }
    count(WriteProfileInt(kPreferencesSection, "Auto Transfer", autoTransfer));
    count(WriteProfileInt(kPreferencesSection, "Rehearse", rehearse));
    return failed == 0;
}

bool GetUserOption(const char* entry)
{
    return GetProfileInt(kPreferencesSection, entry, 0) != 0;
}

bool SetUserOption(const char* entry, bool on)
{
    return WriteProfileInt(kPreferencesSection, entry, on ? 1 : 0);
}

namespace {

struct AReelEntry {
    const char* entry;
    std::string AReelDetails::*field;
};
// The reel's details by their entries; the two parts of the originator
// reference are the tool's alone.
constexpr AReelEntry kReelEntries[] = {
    { "Reel ID", &AReelDetails::reel },
    { "Reel Title", &AReelDetails::title },
    { "Organisation", &AReelDetails::organisation },
    { "Operator", &AReelDetails::operatorName },
    { "Source Machine", &AReelDetails::sourceMachine },
    { "Reel Note", &AReelDetails::note },
};

// Writes entry only when it holds something else (a missing entry holds "").
bool WriteTextIfChanged(const char* entry, const std::string& text)
{
    if (GetProfileString(kPreferencesSection, entry, "") == text) return true;
    return WriteProfileString(kPreferencesSection, entry, text.c_str());
}

}  // namespace

void LoadTakeDetails(std::string (&names)[kPreferenceTracks], AReelDetails& reel)
{
    for (int t = 0; t < kPreferenceTracks; ++t)
        names[t] = GetProfileString(kPreferencesSection, Numbered("Track Name", t).c_str(), "");
    for (const AReelEntry& e : kReelEntries) reel.*e.field = GetProfileString(kPreferencesSection, e.entry, "");
}

bool SaveTrackName(int track, const std::string& name)
{
    if (track < 0 || track >= kPreferenceTracks) return false;
    return WriteTextIfChanged(Numbered("Track Name", track).c_str(), name);
}

bool SaveReelDetails(const AReelDetails& reel)
{
    bool ok = true;
    for (const AReelEntry& e : kReelEntries) ok = WriteTextIfChanged(e.entry, reel.*e.field) && ok;
    return ok;
}
