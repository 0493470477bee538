#include "connect/shell/ErrorMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The messages as the user must see them, character for character.
const AErrorMessage kExpected[] = {
    { 1, "The program has run out of memory. Please close other applications." },
    { 3, "Couldn't create the main window - exiting." },
    { 4, "Couldn't open the file." },
    { 5, "File has bad format." },
    { 6, "A file used for writing must be opened by only one track." },
    { 7, "File error." },
    { 8, "Couldn't load the user preferences." },
    { 9, "The chosen card could not be opened." },
    { 10, "The drivers could not be opened at the new sample rate." },
    { 11, "Tried to prepare an already prepared file." },
    { 12, "Tried to unprepare a file which was not prepared." },
    { 13, "The system has no Wave devices - exiting." },
    { 14, "Failed to get the Wave device capabilities - exiting." },
    { 15, "Couldn't open the Orvune wave out devices - exiting." },
    { 16, "Couldn't open the Orvune wave in devices - exiting." },
    { 17, "Couldn't lock sufficient audio memory - exiting." },
    { 18, "Couldn't create the file thread - exiting." },
    { 19, "The system has no MIDI devices." },
    { 20, "Failed to get the MIDI device capabilities." },
    { 21, "Couldn't open the Orvune MIDI out device." },
    { 22, "Couldn't open the Orvune MIDI in device." },
    { 23, "Use track 1, 3, 5, or 7 for stereo files." },
    { 24, "File start or end times don't match. Some data may not be transferred to tape completely." },
};

struct AShown {
    std::string title;
    std::string message;
};
std::vector<AShown> gShown;

void RecordPresenter(const char* title, const char* message)
{
    gShown.push_back({ title, message });
}

class ReportErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gShown.clear();
        SetErrorPresenter(RecordPresenter);
    }
    void TearDown() override { SetErrorPresenter(nullptr); }
};

TEST(ErrorTable, RowsAreExactlyTheProgramsMessagesInOrderAndEndWithCodeZero)
{
    size_t i = 0;
    for (const AErrorMessage& expected : kExpected) {
        SCOPED_TRACE(testing::Message() << "row " << i << ", code " << expected.code);
        ASSERT_EQ(kErrorMessages[i].code, expected.code);
        ASSERT_NE(kErrorMessages[i].message, nullptr);
        EXPECT_STREQ(kErrorMessages[i].message, expected.message);
        EXPECT_STREQ(FindErrorMessage(expected.code), expected.message);
        ++i;
    }
    EXPECT_EQ(kErrorMessages[i].code, 0) << "the table must end right after code 24";
}

// The names the code returns stand for the rows they mean.
TEST(ErrorTable, NamedCodesAreTheirRows)
{
    const struct {
        int16_t code;
        const char* begins;
    } named[] = {
        { kErrorOutOfMemory, "The program has run out of memory." },
        { kErrorOneWriterPerFile, "A file used for writing must be opened by only one track." },
        { kErrorCardNotOpened, "The chosen card could not be opened." },
        { kErrorRateNotOpened, "The drivers could not be opened at the new sample rate." },
        { kErrorNoWaveDevices, "The system has no Wave devices" },
        { kErrorWaveOutDevices, "Couldn't open the Orvune wave out devices" },
        { kErrorWaveInDevices, "Couldn't open the Orvune wave in devices" },
        { kErrorAudioMemory, "Couldn't lock sufficient audio memory" },
        { kErrorFileThread, "Couldn't create the file thread" },
        { kErrorNoMidiDevices, "The system has no MIDI devices." },
        { kErrorMidiOutDevice, "Couldn't open the Orvune MIDI out device." },
        { kErrorMidiInDevice, "Couldn't open the Orvune MIDI in device." },
        { kErrorStereoTrack, "Use track 1, 3, 5, or 7 for stereo files." },
        { kErrorTimesDontMatch, "File start or end times don't match." },
    };
    for (const auto& n : named) {
        const char* message = FindErrorMessage(uint16_t(n.code));
        ASSERT_NE(message, nullptr) << "code " << n.code;
        EXPECT_EQ(std::string(message).rfind(n.begins, 0), 0u) << "code " << n.code << ": " << message;
    }
}

TEST(ErrorTable, CodesWithoutARowHaveNoMessage)
{
    for (uint16_t code : { uint16_t { 0 }, uint16_t { 2 }, uint16_t { 25 }, uint16_t { 100 }, uint16_t { 0x0101 },
             uint16_t { 0x8001 }, uint16_t { 0xFFFF } }) {
        EXPECT_EQ(FindErrorMessage(code), nullptr) << "code " << code;
    }
}

TEST_F(ReportErrorTest, ShowsEachMessageOnceUnderTheApplicationTitle)
{
    for (const AErrorMessage& expected : kExpected) {
        gShown.clear();
        ReportError(expected.code);
        ASSERT_EQ(gShown.size(), 1u) << "code " << expected.code;
        EXPECT_EQ(gShown[0].title, "Zeva Connect");
        EXPECT_EQ(gShown[0].message, expected.message);
    }
}

TEST_F(ReportErrorTest, ShowsNothingForSuccessCodeTwoAndUnknownCodes)
{
    for (uint16_t code : { uint16_t { 0 }, uint16_t { 2 }, uint16_t { 25 }, uint16_t { 0xFFFF } }) {
        ReportError(code);
    }
    EXPECT_TRUE(gShown.empty());
}

TEST_F(ReportErrorTest, AFileErrorNamesTheFileAfterTheMessage)
{
    struct Case {
        uint16_t code;
        const char* path;
        std::string shown;           // empty: nothing shown
        const char* hint = nullptr;  // the reason and the cure, after the path
    } const cases[] = {
        { 5, "/home/u/notes.wav", "File has bad format.\n\n/home/u/notes.wav" },
        { 4, "Track 1.Wav", "Couldn't open the file.\n\nTrack 1.Wav" },
        { 5, "", "File has bad format." },
        { 5, nullptr, "File has bad format." },
        { 2, "/home/u/notes.wav", "" },
        { 0, "/home/u/notes.wav", "" },
        { 5, "/home/u/ext.wav", "File has bad format.\n\n/home/u/ext.wav\n\nextensible WAV: convert it",
            "extensible WAV: convert it" },
        { 5, "/home/u/ext.wav", "File has bad format.\n\n/home/u/ext.wav", "" },
        { 5, nullptr, "File has bad format.\n\nextensible WAV: convert it", "extensible WAV: convert it" },
        { 2, "/home/u/ext.wav", "", "extensible WAV: convert it" },
    };
    for (const Case& c : cases) {
        gShown.clear();
        if (c.hint)
            ReportFileError(c.code, c.path, c.hint);
        else
            ReportFileError(c.code, c.path);
        if (c.shown.empty()) {
            EXPECT_TRUE(gShown.empty()) << "code " << c.code;
            continue;
        }
        ASSERT_EQ(gShown.size(), 1u) << "code " << c.code;
        EXPECT_EQ(gShown[0].title, "Zeva Connect");
        EXPECT_EQ(gShown[0].message, c.shown);
    }
}

TEST_F(ReportErrorTest, NegativeSignedCodeDoesNotAliasARow)
{
    // Operations return a signed 16-bit code; -1 arrives as 0xFFFF, not as 1.
    int16_t failed = -1;
    ReportError(static_cast<uint16_t>(failed));
    EXPECT_TRUE(gShown.empty());
}

TEST(ReportErrorDefault, WithoutPresenterWritesTitleAndMessageToStandardError)
{
    SetErrorPresenter(nullptr);
    testing::internal::CaptureStderr();
    ReportError(5);
    ReportError(2);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "Zeva Connect: File has bad format.\n");
}

}  // namespace
