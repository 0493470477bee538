// Tapes on disk: survive a new core on the same data folder, refuse sharing
// and damaged files, read and write track ranges for load and dump.
#include "tests/emulator_core/CardTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

TEST(Tapes, SurviveANewCoreOnTheSameDataFolder)
{
    ATempFolder folder;
    {
        auto core = OpenCore(folder.Path());
        WritePattern(*core, 2, 3, 2, kCardTapeZero + 1000, 5000);
    }
    auto core = OpenCore(folder.Path());
    std::vector<int32_t> back(5000 * 2);
    ASSERT_TRUE(core->ReadTape(2, 3, 2, kCardTapeZero + 1000, 5000, back.data()));
    for (uint32_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(back[2 * i], TapePattern(3, kCardTapeZero + 1000 + i));
        ASSERT_EQ(back[2 * i + 1], TapePattern(4, kCardTapeZero + 1000 + i));
    }
    int32_t silent[8];
    ASSERT_TRUE(core->ReadTape(1, 0, 8, kCardTapeZero + 1000, 1, silent));
    for (int32_t v : silent)
        EXPECT_EQ(v, 0);
    // Sparse: a whole hour of tape takes next to no disk space.
    struct stat st{};
    ASSERT_EQ(::stat((folder.Path() + "/machine-03.tape").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 16 * 1024 * 1024);
}

TEST(Tapes, OneCardPerDataFolderAndDamagedTapesAreKept)
{
    ATempFolder folder;
    auto first = OpenCore(folder.Path());
    ACardSetConfig config;
    config.dataFolder = folder.Path();
    ACardCore second(config);
    std::string error;
    EXPECT_FALSE(second.Open(&error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    first.reset();

    const std::string path = folder.Path() + "/machine-01.tape";
    {
        std::ofstream damage(path, std::ios::binary | std::ios::in | std::ios::out);
        damage.write("NOTATAPE", 8);
    }
    ACardCore third(config);
    EXPECT_FALSE(third.Open(&error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    std::ifstream check(path, std::ios::binary);
    char magic[8];
    check.read(magic, 8);
    EXPECT_EQ(std::string(magic, 8), "NOTATAPE") << "a damaged tape was overwritten";
}

TEST(Tapes, RangesAreCheckedAndClippedAtTheEnd)
{
    ATempFolder folder;
    auto core = OpenCore(folder.Path());
    int32_t frame[8] = {};
    EXPECT_FALSE(core->ReadTape(4, 0, 1, 0, 1, frame)) << "machine 5 of a four-machine chain";
    EXPECT_FALSE(core->ReadTape(0, 7, 2, 0, 1, frame));
    EXPECT_FALSE(core->WriteTape(0, 0, 0, 0, 1, frame));
    const int32_t loud[2] = {0x7FFFFFFF, -0x7FFFFFFF};
    EXPECT_TRUE(core->WriteTape(0, 0, 1, 0xFFFFFFF0u, 2, loud)) << "past the end is not written, not an error";
    EXPECT_TRUE(core->WriteTape(0, 0, 1, 10, 2, loud));
    int32_t back[2];
    ASSERT_TRUE(core->ReadTape(0, 0, 1, 10, 2, back));
    EXPECT_EQ(back[0], 0x7FFFFF) << "24-bit samples clip";
    EXPECT_EQ(back[1], -0x800000);
    ASSERT_TRUE(core->ReadTape(0, 0, 1, 0xFFFFFFF0u, 1, back));
    EXPECT_EQ(back[0], 0);
}

TEST(Config, BadConfigurationsAreRefusedWithAReason)
{
    ATempFolder folder;
    struct ACase { ACardSetConfig config; const char* needle; };
    ACardSetConfig base;
    base.dataFolder = folder.Path();
    std::vector<ACase> cases;
    ACardSetConfig c = base; c.cards = 6; cases.push_back({c, "cards"});
    c = base; c.machines = 0; cases.push_back({c, "machines"});
    c = base; c.rate = 32000; cases.push_back({c, "44100"});
    c = base; c.dataFolder = ""; cases.push_back({c, "folder"});
    c = base; c.dataFolder = "/proc/zevacard-cannot-be-here"; cases.push_back({c, "folder"});
    for (const ACase& k : cases) {
        ACardCore core(k.config);
        std::string error;
        EXPECT_FALSE(core.Open(&error));
        EXPECT_NE(error.find(k.needle), std::string::npos) << error;
    }
}

}  // namespace
