// Tapes on disk: survive a new core on the same data folder, refuse sharing
// and damaged files, read and write track ranges for load and dump.
#include "tests/emulator_core/CardTestSupport.h"

#include "emulator/core/TapeStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
    for (int32_t v : silent) EXPECT_EQ(v, 0);
    // Sparse: a whole hour of tape takes next to no disk space.
    struct stat st { };
    ASSERT_EQ(::stat((folder.Path() + "/machine-03.tape").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 16 * 1024 * 1024);
}

// A tape whose samples lie on disk in scattered pages (as earlier cards wrote
// them, page by page through the map) reads them back, and the silence
// around them, and takes new samples beside them.
TEST(Tapes, ATapeWrittenPageByPageReadsAndWritesAsBefore)
{
    ATempFolder folder;
    OpenCore(folder.Path()).reset();  // creates the blank tapes
    const uint32_t at = kCardTapeZero + 777;
    const uint8_t frame[24] = { 0x01, 0x02, 0x03, 0xFF, 0xFF, 0x7F };
    {
        const std::string path = folder.Path() + "/machine-01.tape";
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, frame, sizeof frame, off_t(4096 + uint64_t(at) * 24)), ssize_t(sizeof frame));
        ::close(fd);
    }
    auto core = OpenCore(folder.Path());
    int32_t back[3 * 2];
    ASSERT_TRUE(core->ReadTape(0, 0, 2, at - 1, 3, back));
    const int32_t expected[6] = { 0, 0, 0x030201, 0x7FFFFF, 0, 0 };
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], expected[i]) << i;
    const int32_t beside[2] = { -5, 5 };
    ASSERT_TRUE(core->WriteTape(0, 0, 2, at + 1, 1, beside));
    ASSERT_TRUE(core->ReadTape(0, 0, 2, at, 2, back));
    EXPECT_EQ(back[0], 0x030201);
    EXPECT_EQ(back[2], -5);
    EXPECT_EQ(back[3], 5);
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

// A tape file that is there is a tape or is refused, whatever its shape: an
// empty one too (it read as a blank tape before, and what it had held as
// silence). Each is kept as it was. A tape that is not there is a new blank
// one.
TEST(Tapes, ATapeThatIsThereButNotWholeIsRefusedAndKeptAMissingOneIsNew)
{
    ATempFolder folder;
    OpenCore(folder.Path()).reset();  // four blank tapes
    const std::string path = folder.Path() + "/machine-02.tape";
    constexpr off_t kWhole = off_t(ATapeStore::kHeaderBytes + ATapeStore::kFilePositions * ATapeStore::kFrameBytes);
    std::string header(ATapeStore::kHeaderBytes, '\0');
    {
        std::ifstream in(path, std::ios::binary);
        in.read(header.data(), std::streamsize(header.size()));
    }
    std::string otherVersion = header;
    otherVersion[8] = 2;
    // What the file holds (its first bytes; the rest is a hole) and its size.
    struct ACase {
        const char* what;
        std::string bytes;
        off_t size;
    } const cases[] = {
        { "empty", "", 0 },
        { "a few bytes of it", header.substr(0, 100), 100 },
        { "its header only", header, off_t(header.size()) },
        { "one frame short", header, kWhole - off_t(ATapeStore::kFrameBytes) },
        { "another version", otherVersion, kWhole },
    };
    ACardSetConfig config;
    config.dataFolder = folder.Path();
    for (const ACase& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, c.bytes.data(), c.bytes.size(), 0), ssize_t(c.bytes.size()));
            ASSERT_EQ(::ftruncate(fd, c.size), 0);
            ::close(fd);
        }
        ACardCore core(config);
        std::string error;
        EXPECT_FALSE(core.Open(&error));
        EXPECT_EQ(error, "the tape " + path + " is damaged or of another format; move it away to start a blank tape");
        struct stat st { };
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, c.size) << "the tape was changed";
        std::string kept(c.bytes.size(), '\0');
        std::ifstream in(path, std::ios::binary);
        in.read(kept.data(), std::streamsize(kept.size()));
        EXPECT_TRUE(kept == c.bytes) << "the tape was changed";
    }
    // Moved away, it is a new blank tape.
    ASSERT_EQ(::rename(path.c_str(), (path + ".old").c_str()), 0);
    auto core = OpenCore(folder.Path());
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kWhole);
    int32_t silent[8];
    ASSERT_TRUE(core->ReadTape(1, 0, 8, kCardTapeZero, 1, silent));
    for (int32_t v : silent) EXPECT_EQ(v, 0);
}

TEST(Tapes, RangesAreCheckedAndClip24Bits)
{
    ATempFolder folder;
    auto core = OpenCore(folder.Path());
    int32_t frame[8] = {};
    EXPECT_EQ(core->ReadTape(4, 0, 1, 0, 1, frame).error, ACardTapeError::BadTracks) << "machine 5 of four";
    EXPECT_EQ(core->ReadTape(0, 7, 2, 0, 1, frame).error, ACardTapeError::BadTracks);
    EXPECT_EQ(core->WriteTape(0, 0, 0, 0, 1, frame).error, ACardTapeError::BadTracks);
    const int32_t loud[2] = { 0x7FFFFFFF, -0x7FFFFFFF };
    EXPECT_TRUE(core->WriteTape(0, 0, 1, 10, 2, loud));
    int32_t back[2];
    ASSERT_TRUE(core->ReadTape(0, 0, 1, 10, 2, back));
    EXPECT_EQ(back[0], 0x7FFFFF) << "24-bit samples clip";
    EXPECT_EQ(back[1], -0x800000);
}

// The tape's end is exclusive at the tape's rate: the last position takes a
// frame, the end itself and anything after it nothing, and a range reaching
// past it is refused whole.
TEST(Tapes, LoadAndDumpStopAtTheLastPositionOfTheTape)
{
    ATempFolder folder;
    auto core = OpenCore(folder.Path());
    struct ACase {
        uint32_t rate;
        uint32_t position;
        uint32_t frames;
        bool fits;
    };
    const ACase cases[] = {
        { 48000, CardTapeLast(48000), 1, true }, { 48000, CardTapeEnd(48000) - 3, 3, true },
        { 48000, CardTapeEnd(48000) - 3, 4, false },  // one frame past the end: nothing of it
        { 48000, CardTapeEnd(48000), 1, false }, { 48000, CardTapeEnd(48000), 0, false },
        { 48000, 0xFFFFFFF0u, 2, false }, { 48000, 0, 1, true }, { 44100, CardTapeLast(44100), 1, true },
        { 44100, CardTapeEnd(44100), 1, false }, { 44100, CardTapeLast(48000), 1, false },  // on a 48 kHz tape only
    };
    for (const ACase& c : cases) {
        core->SetSampleRate(c.rate);
        const std::string what = std::to_string(c.frames) + " frames at " + std::to_string(c.position) + ", "
            + std::to_string(c.rate) + " Hz";
        std::vector<int32_t> in(c.frames + 1, 0x123456), out(c.frames + 1, -1);
        const ACardTapeResult wrote = core->WriteTape(1, 2, 1, c.position, c.frames, in.data());
        const ACardTapeResult read = core->ReadTape(1, 2, 1, c.position, c.frames, out.data());
        if (c.fits) {
            EXPECT_TRUE(wrote) << what;
            ASSERT_TRUE(read) << what;
            for (uint32_t i = 0; i < c.frames; ++i) EXPECT_EQ(out[i], 0x123456) << what << ", frame " << i;
            EXPECT_EQ(out[c.frames], -1) << what << ": read past the range";
        } else {
            EXPECT_EQ(wrote.error, ACardTapeError::BeyondEnd) << what;
            EXPECT_EQ(read.error, ACardTapeError::BeyondEnd) << what;
            EXPECT_EQ(out[0], -1) << what << ": a refused read filled the buffer";
        }
    }
    // The refused range that began on the tape left the frames there alone.
    core->SetSampleRate(48000);
    int32_t before[3];
    ASSERT_TRUE(core->ReadTape(1, 2, 1, CardTapeEnd(48000) - 3, 3, before));
    int32_t other[3];
    ASSERT_TRUE(core->ReadTape(1, 2, 1, CardTapeEnd(48000) - 6, 3, other));
    EXPECT_EQ(other[0], 0) << "the refused write reached the tape before its range";
}

TEST(Config, BadConfigurationsAreRefusedWithAReason)
{
    ATempFolder folder;
    struct ACase {
        ACardSetConfig config;
        const char* needle;
    };
    ACardSetConfig base;
    base.dataFolder = folder.Path();
    std::vector<ACase> cases;
    ACardSetConfig c = base;
    c.cards = 6;
    cases.push_back({ c, "cards" });
    c = base;
    c.machines = 0;
    cases.push_back({ c, "machines" });
    c = base;
    c.rate = 32000;
    cases.push_back({ c, "44100" });
    c = base;
    c.dataFolder = "";
    cases.push_back({ c, "folder" });
    c = base;
    c.dataFolder = "/proc/zevacard-cannot-be-here";
    cases.push_back({ c, "folder" });
    for (const ACase& k : cases) {
        ACardCore core(k.config);
        std::string error;
        EXPECT_FALSE(core.Open(&error));
        EXPECT_NE(error.find(k.needle), std::string::npos) << error;
    }
}

}  // namespace
