// The user preferences against a registry in a temporary folder: what a
// first run writes, what a bad time does to the start-up and the next one,
// and values carried over unchanged.

#include "connect/shell/UserPreferences.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr const char* kSection = "User Preferences";

class UserPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::make_unique<zevatest::ATempFolder>("zeva-prefs-test");
        dir = folder->Path();
        RegistrySetRoot(dir.c_str());
        ProfileSetRegistryKey("Orvune", "Zeva Connect");
    }
    void TearDown() override
    {
        RegistrySetRoot(nullptr);
        folder.reset();
    }

    // A value as stored, read straight from the registry key.
    std::string StoredString(const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvune\\Zeva Connect\\User Preferences", 0, KEY_READ, &key)
            != ERROR_SUCCESS) {
            return "<no key>";
        }
        char buffer[512] = { 0 };
        DWORD type = 0, size = sizeof buffer - 1;
        const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(buffer), &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS) return "<missing>";
        if (type != REG_SZ) return "<not a string>";
        return buffer;
    }
    int64_t StoredInt(const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvune\\Zeva Connect\\User Preferences", 0, KEY_READ, &key)
            != ERROR_SUCCESS) {
            return -1000000;
        }
        DWORD value = 0, type = 0, size = sizeof value;
        const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(&value), &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS || type != REG_DWORD) return -1000000;
        return static_cast<int32_t>(value);
    }
    int CountValues()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvune\\Zeva Connect\\User Preferences", 0, KEY_READ, &key)
            != ERROR_SUCCESS) {
            return -1;
        }
        int count = 0;
        for (;;) {
            char name[256];
            DWORD nameSize = sizeof name;
            if (RegEnumValueA(key, static_cast<DWORD>(count), name, &nameSize, nullptr, nullptr, nullptr, nullptr)
                != ERROR_SUCCESS) {
                break;
            }
            ++count;
        }
        RegCloseKey(key);
        return count;
    }

    std::unique_ptr<zevatest::ATempFolder> folder;
    std::string dir;
};

}  // namespace

TEST_F(UserPreferencesTest, FirstRunWritesAllFiftyTwoDefaults)
{
    AUserPreferences prefs;
    ASSERT_TRUE(prefs.Load()) << "an empty store is not a failure";
    EXPECT_EQ(prefs.trackFileName[0], "Track0");
    EXPECT_EQ(prefs.locatePointName[15], "Point15");
    EXPECT_TRUE(prefs.startTime.IsNoTime());
    EXPECT_TRUE(prefs.locatePointTime[9].IsNoTime());
    ASSERT_TRUE(prefs.Save());

    EXPECT_EQ(CountValues(), 52);
    for (int t = 0; t < 8; ++t) {
        const std::string n = std::to_string(t);
        EXPECT_EQ(StoredString(("Track Filename" + n).c_str()), "Track" + n);
        EXPECT_EQ(StoredInt(("Track Status" + n).c_str()), 0);
    }
    for (int p = 0; p < 16; ++p) {
        const std::string n = std::to_string(p);
        EXPECT_EQ(StoredString(("Locate Point Name" + n).c_str()), "Point" + n);
        EXPECT_EQ(StoredString(("Locate Point Time" + n).c_str()), "--:--:--.--");
    }
    EXPECT_EQ(StoredString("Start Time"), "--:--:--.--");
    EXPECT_EQ(StoredString("End Time"), "--:--:--.--");
    EXPECT_EQ(StoredInt("Auto Transfer"), 0);
    EXPECT_EQ(StoredInt("Rehearse"), 0);
}

TEST_F(UserPreferencesTest, AnUnreadableTimeFailsTheLoadAndIsWrittenBackAsNoTime)
{
    struct ACase {
        const char* entry;
        const char* stored;
    };
    const ACase cases[] = {
        { "Locate Point Time7", "25:00:00.00" },
        { "Start Time", "12:00" },
        { "End Time", "00:60:00.00" },
        { "Locate Point Time0", "00:00:00.-5" },
        { "Locate Point Time15", "tomorrow" },
    };
    for (const ACase& c : cases) {
        SCOPED_TRACE(c.entry);
        ASSERT_TRUE(WriteProfileString(kSection, c.entry, c.stored));
        ASSERT_TRUE(WriteProfileString(kSection, "Locate Point Name3", "Bridge"));
        AUserPreferences prefs;
        EXPECT_FALSE(prefs.Load()) << c.stored << " was read as a time";
        // Every other value is still read.
        EXPECT_EQ(prefs.locatePointName[3], "Bridge");
        EXPECT_EQ(prefs.trackFileName[7], "Track7");
        // The shut-down after the failed start-up stores the no-time value,
        // so the next start-up succeeds.
        prefs.Save();
        EXPECT_EQ(StoredString(c.entry), "--:--:--.--");
        AUserPreferences next;
        EXPECT_TRUE(next.Load());
    }
}

TEST_F(UserPreferencesTest, StoredValuesAreCarriedOverUnchanged)
{
    ASSERT_TRUE(WriteProfileString(kSection, "Start Time", "01:02:03.04"));
    ASSERT_TRUE(WriteProfileString(kSection, "Locate Point Time2", "23:59:59.99"));
    ASSERT_TRUE(WriteProfileString(kSection, "Track Filename4", "/music/take 4.Wav"));
    ASSERT_TRUE(WriteProfileInt(kSection, "Track Status3", 70000));
    ASSERT_TRUE(WriteProfileInt(kSection, "Rehearse", 1));
    ASSERT_TRUE(WriteProfileInt(kSection, "Auto Transfer", -1));
    AUserPreferences prefs;
    ASSERT_TRUE(prefs.Load());
    EXPECT_EQ(prefs.startTime, ATapeTime(1, 2, 3, 4));
    EXPECT_EQ(prefs.trackStatus[3], 4464) << "70,000 cut to 16 bits";
    EXPECT_EQ(prefs.rehearse, 1);
    EXPECT_EQ(prefs.autoTransfer, -1);
    ASSERT_TRUE(prefs.Save());
    EXPECT_EQ(StoredString("Start Time"), "01:02:03.04");
    EXPECT_EQ(StoredString("Locate Point Time2"), "23:59:59.99");
    EXPECT_EQ(StoredString("Track Filename4"), "/music/take 4.Wav");
    EXPECT_EQ(StoredInt("Track Status3"), 4464);
    EXPECT_EQ(StoredInt("Auto Transfer"), -1);
}

TEST_F(UserPreferencesTest, WrongKindsReadAsDefaultsAndSaveReportsAFailedWrite)
{
    // A number where a text belongs and a text where a number belongs read
    // as missing; neither fails the load.
    ASSERT_TRUE(WriteProfileInt(kSection, "Start Time", 5));
    ASSERT_TRUE(WriteProfileString(kSection, "Track Status0", "7"));
    AUserPreferences prefs;
    EXPECT_TRUE(prefs.Load());
    EXPECT_TRUE(prefs.startTime.IsNoTime());
    EXPECT_EQ(prefs.trackStatus[0], 0);

    // Without the application's profile key no write can succeed.
    ProfileSetRegistryKey(nullptr, nullptr);
    EXPECT_FALSE(prefs.Save());
}
