#include "TempRegistry.h"

#include "platform/Profile.h"

#include <cstring>

namespace {

class Profile : public TempRegistry {
protected:
    void SetUp() override
    {
        TempRegistry::SetUp();
        ProfileSetRegistryKey("Orvune", "Zeva Connect");
    }
    void TearDown() override
    {
        ProfileSetRegistryKey(nullptr, nullptr);
        TempRegistry::TearDown();
    }
    static constexpr const char* kSection = "User Preferences";
};

TEST_F(Profile, DefaultsWhenMissingOrOfAnotherKind)
{
    EXPECT_EQ(GetProfileString(kSection, "Track Filename0", "Track0"), "Track0");
    EXPECT_EQ(GetProfileString(kSection, "Track Filename0", nullptr), "");
    EXPECT_EQ(GetProfileInt(kSection, "Track Status0", 0), 0);
    EXPECT_EQ(GetProfileInt(kSection, "Track Status0", -5), -5);

    ASSERT_TRUE(WriteProfileInt(kSection, "A number", 12));
    ASSERT_TRUE(WriteProfileString(kSection, "A text", "12"));
    EXPECT_EQ(GetProfileString(kSection, "A number", "default"), "default") << "an integer is not a string";
    EXPECT_EQ(GetProfileInt(kSection, "A text", 99), 99) << "a string is not an integer";
    EXPECT_EQ(GetProfileInt("Another Section", "A number", 3), 3);
}

TEST_F(Profile, WrittenValuesReadBackAndLiveWhereThePlatformKeepsThem)
{
    ASSERT_TRUE(WriteProfileString(kSection, "Start Time", "01:02:03.04"));
    ASSERT_TRUE(WriteProfileString(kSection, "Empty", ""));
    ASSERT_TRUE(WriteProfileInt(kSection, "Track Status3", 70000));
    ASSERT_TRUE(WriteProfileInt(kSection, "Negative", -2));
    EXPECT_EQ(GetProfileString(kSection, "start time", "x"), "01:02:03.04");
    EXPECT_EQ(GetProfileString(kSection, "Empty", "x"), "");
    EXPECT_EQ(GetProfileInt(kSection, "Track Status3", 0), 70000);
    EXPECT_EQ(GetProfileInt(kSection, "Negative", 0), -2);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvune\\Zeva Connect\\User Preferences", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    DWORD type = 0;
    uint8_t data[32];
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, "Track Status3", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, "Start Time", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 12u);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "01:02:03.04");
    RegCloseKey(key);
}

TEST_F(Profile, NullValueDeletesTheEntryAndNullEntryTheSection)
{
    ASSERT_TRUE(WriteProfileString(kSection, "One", "1"));
    ASSERT_TRUE(WriteProfileString(kSection, "Two", "2"));
    ASSERT_TRUE(WriteProfileString(kSection, "One", nullptr));
    EXPECT_EQ(GetProfileString(kSection, "One", "gone"), "gone");
    EXPECT_EQ(GetProfileString(kSection, "Two", "gone"), "2");
    EXPECT_TRUE(WriteProfileString(kSection, "Never there", nullptr));
    ASSERT_TRUE(WriteProfileString(kSection, nullptr, nullptr));
    EXPECT_EQ(GetProfileString(kSection, "Two", "gone"), "gone");
}

TEST_F(Profile, WithoutAnApplicationKeyOrStoreWritesFailAndReadsDefault)
{
    ProfileSetRegistryKey(nullptr, nullptr);
    EXPECT_FALSE(WriteProfileString(kSection, "Entry", "v"));
    EXPECT_EQ(GetProfileString(kSection, "Entry", "d"), "d");

    // A store that cannot be written: its folder is a plain file.
    ProfileSetRegistryKey("Orvune", "Zeva Connect");
    const std::string blocked = dir + "/not-a-folder";
    WriteFile(blocked, "x");
    RegistrySetRoot(blocked.c_str());
    EXPECT_FALSE(WriteProfileInt(kSection, "Entry", 1));
    EXPECT_EQ(GetProfileInt(kSection, "Entry", 5), 5);
    RegistrySetRoot(dir.c_str());
}

TEST_F(Profile, DamagedStoreGivesDefaultsThenTakesNewValues)
{
    WriteFile(UserFile(), "this is not a registry hive\n");
    EXPECT_EQ(GetProfileString(kSection, "Start Time", "--:--:--.--"), "--:--:--.--");
    EXPECT_EQ(GetProfileInt(kSection, "Rehearse", 0), 0);
    EXPECT_TRUE(WriteProfileInt(kSection, "Rehearse", 1));
    EXPECT_EQ(GetProfileInt(kSection, "Rehearse", 0), 1);
}

}  // namespace
