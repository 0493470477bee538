// What a take tells about itself: the texts made from names and reel details
// (description, coding history, catalogue texts), the originator reference,
// file names made from a pattern, and the iXML and LIST INFO chunks built and
// read back, foreign ones included.
#include "connect/files/DescriptiveChunks.h"
#include "connect/files/TakeMetadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>

namespace {

ATakeMetadata OnTrack(int16_t track, int16_t machine = 0, int16_t card = 0)
{
    ATakeMetadata meta;
    meta.track = track;
    meta.machine = machine;
    meta.card = card;
    return meta;
}

bool ValidUtf8(const std::string& text)
{
    return CleanText(text) == text;
}

TEST(ATakeText, DescriptionAndTheTwoCodingHistoryLines)
{
    ATakeMetadata full = OnTrack(2);
    full.names[0] = "Kick";
    full.reel.reel = "R042";
    full.reel.sourceMachine = "Zeva ZT-8 SN 10423";
    full.program = "zeva-transfer 1.0.3";
    ATakeMetadata pair = OnTrack(0, 1);
    pair.names[0] = "OH L";
    pair.names[1] = "OH R";
    pair.reel.reel = "R042";
    ATakeMetadata halfNamed = OnTrack(4);
    halfNamed.names[1] = "Bass DI";
    ATakeMetadata reelOnly = OnTrack(2);
    reelOnly.reel.reel = "R042";
    ATakeMetadata lines = OnTrack(2);
    lines.names[0] = "Kick\nin";
    lines.reel.sourceMachine = "ZT-8\tSN 1";
    struct ACase {
        const char* name;
        ATakeMetadata meta;
        int16_t channels, bits;
        const char* description;
        const char* history;
    } const cases[] = {
        { "nothing known (a window that names nothing)", ATakeMetadata {}, 1, 16, "",
            "A=PCM,F=48000,W=24,M=mono\r\nA=PCM,F=48000,W=16,M=mono,T=Zeva Connect\r\n" },
        { "the track alone", OnTrack(2), 1, 24, "Tape track 3 of machine 1",
            "A=PCM,F=48000,W=24,M=mono,T=track 3\r\nA=PCM,F=48000,W=24,M=mono,T=Zeva Connect; card 1; machine 1; "
            "track 3\r\n" },
        { "every value", full, 1, 16, "Kick, reel R042, tape track 3 of machine 1",
            "A=PCM,F=48000,W=24,M=mono,T=Zeva ZT-8 SN 10423; reel R042; track 3\r\n"
            "A=PCM,F=48000,W=16,M=mono,T=zeva-transfer 1.0.3; card 1; machine 1; track 3\r\n" },
        { "a linked pair", pair, 2, 24, "OH L / OH R, reel R042, tape tracks 1+2 of machine 2",
            "A=PCM,F=48000,W=24,M=stereo,T=reel R042; tracks 1+2\r\nA=PCM,F=48000,W=24,M=stereo,T=Zeva Connect; "
            "card 1; machine 2; tracks 1+2\r\n" },
        { "a pair with one name", halfNamed, 2, 24, "Bass DI, tape tracks 5+6 of machine 1", nullptr },
        { "a reel without names", reelOnly, 1, 24, "Reel R042, tape track 3 of machine 1", nullptr },
        { "line breaks stay out of one-line texts", lines, 1, 24, "Kick in, tape track 3 of machine 1",
            "A=PCM,F=48000,W=24,M=mono,T=ZT-8 SN 1; track 3\r\nA=PCM,F=48000,W=24,M=mono,T=Zeva Connect; card 1; "
            "machine 1; track 3\r\n" },
    };
    for (const ACase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TakeDescription(c.meta, c.channels), c.description);
        if (c.history) {
            EXPECT_EQ(TakeCodingHistory(c.meta, 48000, c.bits, c.channels), c.history);
        }
    }
    EXPECT_FALSE(ATakeMetadata {}.Given());
    EXPECT_FALSE(OnTrack(2).Given()) << "where a file was made is no value the user gave";
    EXPECT_TRUE(full.Given());
    EXPECT_TRUE(halfNamed.Given());
}

TEST(ATakeText, CatalogueTextsNameWhatWasGiven)
{
    ATakeMetadata meta = OnTrack(2);
    EXPECT_EQ(TakeTitle(meta, 1), "Tape track 3 of machine 1") << "nothing given: the description";
    EXPECT_EQ(TakeComment(meta), "");
    EXPECT_EQ(TakeAuthor(meta), "");
    meta.names[0] = "Kick";
    meta.reel = { "R042", "Live at Kew", "ACME Sound Archive", "Jane Doe", "ZT-8 SN 1", "two\nlines", "", "" };
    EXPECT_EQ(TakeTitle(meta, 1), "Live at Kew - Kick");
    EXPECT_EQ(TakeComment(meta), "two\nlines; reel R042; source machine ZT-8 SN 1; operator Jane Doe");
    EXPECT_EQ(TakeAuthor(meta), "Jane Doe, ACME Sound Archive");
}

TEST(ATakeText, UserTextIsKeptAsValidUtf8AndCutAtCharacterBoundaries)
{
    struct {
        std::string in, out;
    } const cases[] = {
        { "Kick", "Kick" },
        { "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e" },
        { "Latin-1 caf\xe9", "Latin-1 caf?" },
        { "overlong \xc0\xaf and surrogate \xed\xa0\x80", "overlong ?? and surrogate ???" },
        { "cut \xe2\x82", "cut ??" },
        { "a\x01"
          "b\x1b[31mc\x7f",
            "a b [31mc " },
        { "one\r\ntwo\rthree\nfour\tfive", "one\ntwo\nthree\nfour\tfive" },
    };
    for (const auto& c : cases) EXPECT_EQ(CleanText(c.in), c.out) << c.in;
    const std::string euros = "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac";  // three of 3 bytes each
    for (size_t bytes = 0; bytes <= euros.size(); ++bytes) {
        const std::string cut = CutText(euros, bytes);
        EXPECT_EQ(cut.size(), bytes / 3 * 3) << bytes;
        EXPECT_TRUE(ValidUtf8(cut)) << bytes;
    }
}

TEST(AnOriginatorReference, HasTheUniqueSourceIdentifierFormAndIsNeverRepeated)
{
    std::tm at {};
    at.tm_hour = 18;
    at.tm_min = 43;
    at.tm_sec = 29;
    const std::regex form("[A-Z]{2}[A-Z0-9]{3}ZEVAC[0-9]M[0-9]{2}T[0-9]{2}[0-9]{6}[0-9]{9}");
    struct {
        const char* name;
        std::string country, code, organisation;
        int16_t card, machine, track;
        const char* start;  // the first 17 characters
    } const cases[] = {
        { "nothing given", "", "", "", 0, 0, 2, "XXZEVZEVAC1M01T03" },
        { "codes given", "gb", "b4c", "ACME", 1, 15, 7, "GBB4CZEVAC2M16T08" },
        { "code from the organisation", "DE", "", "\xc3\x84rchiv Ost", 4, 0, 0, "DERCHZEVAC5M01T01" },
        { "a short organisation", "FR", "", "R2", 0, 0, 0, "FRR2XZEVAC1M01T01" },
        { "not known where", "", "", "", -1, -1, -1, "XXZEVZEVAC0M00T00" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ATakeMetadata meta = OnTrack(c.track, c.machine, c.card);
        meta.reel.country = c.country;
        meta.reel.organisationCode = c.code;
        meta.reel.organisation = c.organisation;
        const std::string reference = NewOriginatorReference(meta, at);
        ASSERT_EQ(reference.size(), kOriginatorReferenceSize) << reference;
        EXPECT_TRUE(std::regex_match(reference, form)) << reference;
        EXPECT_EQ(reference.substr(0, 17), c.start);
        EXPECT_EQ(reference.substr(17, 6), "184329");
    }
    // All the files of a long day of transfers in one process: never twice,
    // even within one second on one track.
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i) seen.insert(NewOriginatorReference(OnTrack(2), at));
    EXPECT_EQ(seen.size(), 20000u);
}

TEST(ATakeFileName, ComesFromThePatternAndNeverLeavesTheFolder)
{
    ATakeMetadata kick = OnTrack(2);
    kick.names[0] = "Kick";
    kick.reel.reel = "R042";
    kick.reel.title = "Live at Kew";
    ATakeMetadata pair = OnTrack(0, 3);
    pair.names[0] = "OH L";
    pair.names[1] = "OH R";
    pair.reel.reel = "R042";
    ATakeMetadata noReel = kick;
    noReel.reel.reel.clear();
    ATakeMetadata tricks = kick;
    tricks.names[0] = "../../etc/passwd";
    ATakeMetadata backslash = kick;
    backslash.names[0] = "a\\b\nc\x01"
                         "d";
    ATakeMetadata dots = OnTrack(2);
    dots.reel.reel = "..";
    ATakeMetadata longName = kick;
    longName.names[0] = std::string(400, 'x');
    ATakeMetadata longUtf8 = kick;
    for (int i = 0; i < 200; ++i) longUtf8.names[0] += "\xc3\xa9";
    struct {
        const char* name;
        std::string pattern;
        ATakeMetadata meta;
        int16_t channels;
        std::string extension;
        std::string file;  // empty: refused
    } const cases[] = {
        { "the default", kDefaultTakePattern, kick, 1, ".wav", "R042_03_Kick.wav" },
        { "a pair", kDefaultTakePattern, pair, 2, ".aif", "R042_01+02_OH L+OH R.aif" },
        { "no reel: its separator goes too", kDefaultTakePattern, noReel, 1, ".wav", "03_Kick.wav" },
        { "no name: the separator before it goes", kDefaultTakePattern, OnTrack(2), 1, ".wav", "03.wav" },
        { "every field", "{title} {card}-{machine:02}-{track} {{x}}", kick, 1, ".wav", "Live at Kew 1-01-3 {x}.wav" },
        { "a name is no path", kDefaultTakePattern, tricks, 1, ".wav", "R042_03_.._.._etc_passwd.wav" },
        { "nor a backslash or control characters", kDefaultTakePattern, backslash, 1, ".wav", "R042_03_a_b_c d.wav" },
        { "no hidden file", "{reel}_{track:02}", dots, 1, ".wav", "03.wav" },
        { "nothing to name it by", "{name}", OnTrack(2), 1, ".wav", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file, problem;
        const bool made = TakeFileName(c.pattern, c.meta, c.channels, c.extension, file, problem);
        EXPECT_EQ(made, !c.file.empty()) << problem;
        if (made) {
            EXPECT_EQ(file, c.file);
        } else {
            EXPECT_FALSE(problem.empty());
        }
        EXPECT_EQ(file.find('/'), std::string::npos) << file;
    }
    // A name cut to what a folder entry holds keeps its extension and its
    // characters whole.
    for (const ATakeMetadata& meta : { longName, longUtf8 }) {
        std::string file, problem;
        ASSERT_TRUE(TakeFileName(kDefaultTakePattern, meta, 1, ".wav", file, problem)) << problem;
        EXPECT_LE(file.size(), 255u);
        EXPECT_GE(file.size(), 250u);
        EXPECT_EQ(file.substr(file.size() - 4), ".wav");
        EXPECT_TRUE(ValidUtf8(file));
    }
    for (const char* bad : { "takes/{reel}", "{bogus}", "{track", "x}", "{name:02}", "{track:2}", "{track:00}" }) {
        std::string problem;
        EXPECT_FALSE(CheckTakePattern(bad, problem)) << bad;
        EXPECT_FALSE(problem.empty()) << bad;
    }
}

TEST(AnIxmlChunk, ReadsBackWhatItWasWrittenWithAndKeepsItsLengthWhateverTheStamp)
{
    ATakeMetadata meta = OnTrack(0);
    meta.names[0] = "OH <L> & \"high\"";
    meta.names[1] = "OH 'R' \xc3\xa9";
    meta.reel.reel = "R042";
    meta.reel.title = "Live at Kew";
    meta.reel.note = "line one\nline two";
    AIxmlFacts facts { 48000, 24, 2, "GBACMZEVAC1M01T01184329123456789", 0 };
    const AIxmlDocument zero = IxmlDocument(meta, facts);
    facts.timestamp = (uint64_t(7) << 32) + 264000;
    const AIxmlDocument later = IxmlDocument(meta, facts);
    facts.timestamp = ~0ull;
    EXPECT_EQ(IxmlDocument(meta, facts).text.size(), zero.text.size());
    EXPECT_EQ(later.text.size(), zero.text.size());
    EXPECT_EQ(later.highSlot, zero.highSlot);
    EXPECT_EQ(later.lowSlot, zero.lowSlot);

    AIxmlInfo read;
    ASSERT_TRUE(ReadIxml(later.text.data(), later.text.size(), read));
    EXPECT_EQ(read.version, "1.61");
    EXPECT_EQ(read.project, "Live at Kew");
    EXPECT_EQ(read.tape, "R042");
    EXPECT_EQ(read.note, "line one\nline two");
    EXPECT_EQ(read.fileUid, "GBACMZEVAC1M01T01184329123456789");
    EXPECT_TRUE(read.haveTimestamp);
    EXPECT_EQ(read.timestamp, (uint64_t(7) << 32) + 264000);
    EXPECT_EQ(read.timestampRate, 48000u);
    ASSERT_EQ(read.tracks.size(), 2u);
    EXPECT_EQ(read.tracks[0].name, meta.names[0]);
    EXPECT_EQ(read.tracks[1].name, meta.names[1]);
    EXPECT_EQ(read.tracks[0].channelIndex, 1);
    EXPECT_EQ(read.tracks[1].channelIndex, 2);
    EXPECT_EQ(read.tracks[1].interleaveIndex, 2);

    // The slots rewritten in place, as the file thread does: the document
    // reads the new stamp.
    std::string text = zero.text;
    IxmlStampSlot(&text[zero.highSlot], true, 7);
    IxmlStampSlot(&text[zero.lowSlot], false, 264000);
    EXPECT_EQ(text, later.text);

    // Unnamed tracks are named after the tape track, or the channel.
    ATakeMetadata unnamed = OnTrack(5);
    AIxmlDocument one = IxmlDocument(unnamed, AIxmlFacts { 44100, 16, 1, "X", 0 });
    ASSERT_TRUE(ReadIxml(one.text.data(), one.text.size(), read));
    ASSERT_EQ(read.tracks.size(), 1u);
    EXPECT_EQ(read.tracks[0].name, "Track 6");
    EXPECT_EQ(read.tracks[0].channelIndex, 6);
    EXPECT_TRUE(read.project.empty());
}

TEST(AnIxmlChunk, ForeignDocumentsAreReadAsFarAsTheyGo)
{
    struct {
        const char* name;
        std::string text;
        bool present;
        const char* project;
        const char* note;
        std::vector<std::string> names;
        int64_t timestamp;  // -1: none
    } const cases[] = {
        { "a recorder's, with comments, CDATA, attributes and a SPEED note",
            "<?xml version=\"1.0\"?><!-- made by X --><BWFXML><PROJECT><![CDATA[A & B]]></PROJECT>"
            "<SPEED><NOTE>speed note</NOTE><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI> 0 "
            "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
            "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>\n 1234 \n</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED>"
            "<NOTE>the &#233;&#x20AC; note</NOTE><TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>"
            "<TRACK id=\"1\"><NAME>Boom</NAME><FUNCTION>X</FUNCTION></TRACK><TRACK><NAME/></TRACK>"
            "</TRACK_LIST><USER><TRACK><NAME>not a track</NAME></TRACK></USER></BWFXML>",
            true, "A & B", "the \xc3\xa9\xe2\x82\xac note", { "Boom", "" }, 1234 },
        { "cut short in a tag", "<BWFXML><PROJECT>P</PROJECT><NOTE>n</NO", true, "P", "", {}, -1 },
        { "cut short in a text", "<BWFXML><PROJECT>P</PROJECT><TRACK_LIST><TRACK><NAME>Ki", true, "P", "", { "" }, -1 },
        { "not iXML", "<?xml version=\"1.0\"?><OTHER><PROJECT>P</PROJECT></OTHER>", false, "", "", {}, -1 },
        { "not XML", std::string("\0\xff<<<>>>&&&;", 12), false, "", "", {}, -1 },
        { "a stamp that is no number",
            "<BWFXML><SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</"
            "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>-5</"
            "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED></BWFXML>",
            true, "", "", {}, -1 },
        { "unbalanced closing tags", "<BWFXML></PROJECT><PROJECT>P</SPEED></PROJECT></BWFXML>", true, "P", "", {}, -1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AIxmlInfo read;
        EXPECT_EQ(ReadIxml(c.text.data(), c.text.size(), read), c.present);
        EXPECT_EQ(read.project, c.project);
        EXPECT_EQ(read.note, c.note);
        std::vector<std::string> names;
        for (const AIxmlTrack& t : read.tracks) names.push_back(t.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(read.haveTimestamp, c.timestamp >= 0);
        if (c.timestamp >= 0) {
            EXPECT_EQ(read.timestamp, uint64_t(c.timestamp));
        }
    }
    // A document of many tracks keeps the first ones.
    std::string many = "<BWFXML><TRACK_LIST>";
    for (int i = 0; i < 500; ++i) many += "<TRACK><NAME>t</NAME></TRACK>";
    many += "</TRACK_LIST></BWFXML>";
    AIxmlInfo read;
    ASSERT_TRUE(ReadIxml(many.data(), many.size(), read));
    EXPECT_EQ(read.tracks.size(), kIxmlTracksKept);
}

TEST(AListInfoChunk, HoldsTheCatalogueTextsZeroTerminatedAndPadded)
{
    ATakeMetadata meta = OnTrack(2);
    meta.names[0] = "Kick";
    meta.reel.title = "Live";
    meta.reel.organisation = "ACME";
    meta.program = "zeva-transfer 1.0.3";
    const std::vector<uint8_t> body = InfoListBody(meta, 1, "2026-12-18");
    std::vector<std::pair<std::string, std::string>> entries;
    ASSERT_TRUE(ReadInfoList(body.data(), body.size(), entries));
    const std::vector<std::pair<std::string, std::string>> expected = { { "INAM", "Live - Kick" }, { "IARL", "ACME" },
        { "ICRD", "2026-12-18" }, { "ISFT", "zeva-transfer 1.0.3" } };
    EXPECT_EQ(entries, expected) << "no ICMT without a note, reel, machine or operator";
    // "Live - Kick" is 11 characters: 12 with its zero, even; "ACME" 5, padded.
    EXPECT_EQ(body.size() % 2, 0u);
    EXPECT_EQ(std::memcmp(body.data() + 4, "INAM\x0c\0\0\0Live - Kick\0", 20), 0);
    EXPECT_EQ(std::memcmp(body.data() + 24, "IARL\x05\0\0\0ACME\0\0", 14), 0);

    // Cut short: what came before stays; not an INFO list: nothing.
    ASSERT_TRUE(ReadInfoList(body.data(), 30, entries));
    EXPECT_EQ(entries.size(), 1u);
    const uint8_t adtl[] = { 'a', 'd', 't', 'l', 0, 0, 0, 0 };
    EXPECT_FALSE(ReadInfoList(adtl, sizeof adtl, entries));
}

}  // namespace
