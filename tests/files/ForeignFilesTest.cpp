// Files from other programs open here as those programs describe them, and
// files we write open there with the same layout and samples. sox, ffmpeg and
// libsndfile (its tools and the library) are test-only dependencies: they
// make the files at test time and read ours back.
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "tests/files/FileTestSupport.h"

#include <map>
#include <sndfile.h>

#include <sstream>

#include <gtest/gtest.h>

namespace {

void RequireTools()
{
    for (const char* program : { "sox", "ffmpeg", "sndfile-convert", "sndfile-metadata-set" })
        ASSERT_TRUE(ProgramExists(program)) << program << " is not installed (scripts/deps.sh installs it)";
}

// What libsndfile reads from a file: layout and the sample bytes as stored.
struct AOtherView {
    bool opened = false;
    int64_t frames = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    bool littleEndian = true;
    ABytes raw;
};

AOtherView ReadWithLibsndfile(const std::string& path)
{
    AOtherView view;
    SF_INFO info {};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) return view;
    view.opened = true;
    view.frames = info.frames;
    view.channels = info.channels;
    view.rate = info.samplerate;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        view.bits = 8;
        break;
    case SF_FORMAT_PCM_16:
        view.bits = 16;
        break;
    case SF_FORMAT_PCM_24:
        view.bits = 24;
        break;
    case SF_FORMAT_PCM_32:
        view.bits = 32;
        break;
    default:
        view.bits = 0;
        break;
    }
    // WAVEX is libsndfile's name for an extensible WAV file.
    view.littleEndian
        = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX;
    int bytes = view.bits / 8;
    view.raw.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels * bytes));
    sf_count_t got = sf_read_raw(sf, view.raw.data(), static_cast<sf_count_t>(view.raw.size()));
    view.raw.resize(got > 0 ? static_cast<size_t>(got) : 0);
    sf_close(sf);
    return view;
}

ABytes ReadOurSamples(ASoundFile& file)
{
    ABytes out;
    EXPECT_EQ(file.RewindToData(), 0);
    uint8_t block[36000];
    for (int32_t got; (got = file.Read(block, sizeof block)) > 0;) out.insert(out.end(), block, block + got);
    return out;
}

// One figure of sox's description of a file: -r rate, -c channels, -b bits,
// -s length in frames ("samples" per channel).
int64_t SoxInfo(const char* option, const std::string& path)
{
    const ARunResult r = RunProgram({ "sox", "--i", option, path });
    return r.exitCode == 0 && !r.out.empty() ? std::stoll(r.out) : -1;
}

struct AForeignCase {
    const char* name;
    // Programs run one after the other, "&&" between them, each an argument
    // vector of words: {src}: 16-bit stereo raw; {src8}: mono odd length;
    // {tmp}: a name for a step's own file; {out}.
    const char* command;
    const char* file;
    int16_t type;
    int16_t code;  // 0 opens, 5 refused
    // With Broadcast Wave on (an extensible WAV file of PCM opens as its
    // plain twin); -1: as code.
    int16_t bwfCode = -1;
};

const AForeignCase kForeign[] = {
    { "SoxWav16Stereo", "sox -D -t raw -r 48000 -e signed -b 16 -c 2 -L {src} {out}", "sox16.wav", kSoundFileWav, 0 },
    { "SoxWav8MonoOddLength", "sox -D -t raw -r 44100 -e unsigned -b 8 -c 1 {src8} {out}", "sox8.wav", kSoundFileWav,
        0 },
    { "SoxWav24IsExtensible", "sox -D -t raw -r 48000 -e signed -b 16 -c 2 -L {src} -b 24 {out}", "sox24.wav",
        kSoundFileWav, 5, 0 },
    { "SoxWav24MonoIsExtensible", "sox -D -t raw -r 44100 -e signed -b 16 -c 2 -L {src} -b 24 -c 1 {out}", "sox24m.wav",
        kSoundFileWav, 5, 0 },
    { "SoxWav16ThreeChannelsIsExtensible", "sox -D -t raw -r 48000 -e signed -b 16 -c 1 -L {src} -c 3 {out}",
        "sox16x3.wav", kSoundFileWav, 5 },
    { "SoxWav32IsExtensible", "sox -D -t raw -r 48000 -e signed -b 16 -c 2 -L {src} -b 32 {out}", "sox32.wav",
        kSoundFileWav, 5 },
    { "SoxWavFloat", "sox -D -t raw -r 48000 -e signed -b 16 -c 1 -L {src} -e floating-point -b 32 {out}", "soxf.wav",
        kSoundFileWav, 5 },
    { "SoxAiff16WithCommentChunkFirst", "sox -D -t raw -r 44100 -e signed -b 16 -c 2 -L {src} {out}", "sox16.aif",
        kSoundFileAiff, 0 },
    { "SoxAiff8Mono", "sox -D -t raw -r 48000 -e signed -b 8 -c 1 {src8} {out}", "sox8.aif", kSoundFileAiff, 0 },
    { "SoxAiffc", "sox -D -t raw -r 44100 -e signed -b 16 -c 2 -L {src} {out}", "sox.aifc", kSoundFileAiff, 5 },
    { "SndfileWav24",
        "sox -D -t raw -r 48000 -e signed -b 16 -c 2 -L {src} {tmp}.wav && sndfile-convert -pcm24 {tmp}.wav {out}",
        "sf24.wav", kSoundFileWav, 0 },
    { "SndfileWav32",
        "sox -D -t raw -r 44100 -e signed -b 16 -c 1 -L {src} {tmp}.wav && sndfile-convert -pcm32 {tmp}.wav {out}",
        "sf32.wav", kSoundFileWav, 0 },
    { "SndfileWavFloat",
        "sox -D -t raw -r 48000 -e signed -b 16 -c 2 -L {src} {tmp}.wav && sndfile-convert -float32 {tmp}.wav {out}",
        "sff.wav", kSoundFileWav, 5 },
    { "SndfileAiff24",
        "sox -D -t raw -r 48000 -e signed -b 16 -c 2 -L {src} {tmp}.wav && sndfile-convert -pcm24 {tmp}.wav {out}",
        "sf24.aiff", kSoundFileAiff, 0 },
    { "SndfileAiff32",
        "sox -D -t raw -r 44100 -e signed -b 16 -c 1 -L {src} {tmp}.wav && sndfile-convert -pcm32 {tmp}.wav {out}",
        "sf32.aiff", kSoundFileAiff, 0 },
    { "SndfileWavDataNotLast",
        "sox -D -t raw -r 44100 -e unsigned -b 8 -c 1 {src8} {tmp}.wav && sndfile-metadata-set --str-comment odd "
        "--str-title Take {tmp}.wav {out}",
        "sfmeta.wav", kSoundFileWav, 0 },
    { "FfmpegWavBextAndList",
        "ffmpeg -nostdin -loglevel error -y -f s16le -ar 48000 -ac 2 -i {src} -write_bext 1 -metadata title=abc -c:a "
        "pcm_s16le {out}",
        "ffbext.wav", kSoundFileWav, 0 },
    { "FfmpegWav24IsExtensible",
        "ffmpeg -nostdin -loglevel error -y -f s16le -ar 48000 -ac 2 -i {src} -c:a pcm_s24le {out}", "ff24.wav",
        kSoundFileWav, 5, 0 },
    { "FfmpegWavFloatIsNotPcm",
        "ffmpeg -nostdin -loglevel error -y -f s16le -ar 48000 -ac 2 -i {src} -c:a pcm_f32le {out}", "fff.wav",
        kSoundFileWav, 5 },
    { "FfmpegAiff16", "ffmpeg -nostdin -loglevel error -y -f s16le -ar 44100 -ac 1 -i {src} -c:a pcm_s16be {out}",
        "ff16.aiff", kSoundFileAiff, 0 },
    { "FfmpegAiff24", "ffmpeg -nostdin -loglevel error -y -f s16le -ar 48000 -ac 2 -i {src} -c:a pcm_s24be {out}",
        "ff24.aiff", kSoundFileAiff, 0 },
};

std::string Expand(std::string text, const std::map<std::string, std::string>& values)
{
    for (const auto& [key, value] : values)
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// Runs a case's programs in turn (the words are split before the paths go
// in, so a path is always one argument); the first failure ends the run.
ARunResult RunSteps(const std::string& command, const std::map<std::string, std::string>& values)
{
    std::istringstream words(command);
    std::vector<std::vector<std::string>> steps(1);
    for (std::string word; words >> word;) {
        if (word == "&&")
            steps.emplace_back();
        else
            steps.back().push_back(Expand(word, values));
    }
    ARunResult run;
    for (const std::vector<std::string>& step : steps) {
        run = zevatest::RunMerged(step);
        if (run.exitCode != 0) break;
    }
    return run;
}

class AForeignFile : public ::testing::TestWithParam<AForeignCase> { };

TEST_P(AForeignFile, OpensOrIsRefusedAsItsLayoutSays)
{
    RequireTools();
    const AForeignCase& c = GetParam();
    ATempFolder folder;
    WriteFileBytes(folder.Path("src.raw"), PatternBytes(4800 * 4, 11));
    WriteFileBytes(folder.Path("src8.raw"), PatternBytes(4801, 12));
    std::string out = folder.Path(c.file);
    const ARunResult made = RunSteps(c.command,
        { { "{src8}", folder.Path("src8.raw") }, { "{src}", folder.Path("src.raw") }, { "{tmp}", folder.Path("tmp") },
            { "{out}", out } });
    ASSERT_EQ(made.exitCode, 0) << c.command << "\n" << made.Output();

    AOtherView other = ReadWithLibsndfile(out);
    ASSERT_TRUE(other.opened) << "libsndfile cannot read the generated " << c.file;

    for (const bool bwf : { false, true }) {
        SCOPED_TRACE(bwf ? "with Broadcast Wave" : "without Broadcast Wave");
        const int16_t expected = bwf && c.bwfCode >= 0 ? c.bwfCode : c.code;
        auto file = CreateSoundFile(c.type);
        file->SetPath(out);
        file->SetBroadcastWave(bwf);
        int16_t code = file->Open(kOpenForReading);
        ASSERT_EQ(code, expected) << c.name;
        // A refusal that Broadcast Wave lifts says so; others do not.
        const std::string hint = file->GetOpenHint("give --bwf");
        if (code != 0 && !bwf && c.bwfCode == 0)
            EXPECT_EQ(hint, "extensible WAV: convert it with `sox IN -t wavpcm OUT`, or give --bwf");
        else
            EXPECT_EQ(hint, "");
        if (code != 0) continue;
        ASoundFileFormat format = file->GetFormat();
        EXPECT_EQ(format.channels, other.channels);
        EXPECT_EQ(format.bits, other.bits);
        EXPECT_EQ(format.bytesPerSample, other.bits / 8);
        EXPECT_EQ(format.littleEndian, other.littleEndian ? 1 : 0);
        EXPECT_EQ(file->GetSampleRate(), other.rate);
        EXPECT_EQ(file->GetFrames(), other.frames);
        EXPECT_EQ(file->GetFrames(), SoxInfo("-s", out));
        EXPECT_EQ(file->GetStartSample(), static_cast<int32_t>(kTapeZeroSample));
        ABytes ours = ReadOurSamples(*file);
        EXPECT_EQ(ours.size(), other.raw.size());
        EXPECT_TRUE(ours == other.raw) << "sample bytes differ from libsndfile's";
    }
}

INSTANTIATE_TEST_SUITE_P(OtherPrograms, AForeignFile, ::testing::ValuesIn(kForeign),
    [](const ::testing::TestParamInfo<AForeignCase>& info) { return std::string(info.param.name); });

TEST(ForeignAiff, SamplesBehindAnSsndOffsetPlayAsLibsndfileAndSoxPlayThem)
{
    RequireTools();
    ATempFolder folder;
    const std::string path = folder.Path("offset8.aif");
    // Stereo 24-bit at 48,000 with 8 pad bytes in front of the samples, as
    // writers that align their sample data make it.
    const ABytes data = PatternBytes(100 * 2 * 3, 14);
    AByteBuilder b(false);
    b.Id("FORM").U32(0).Id("AIFF");
    b.Id("COMM").U32(18).U16(2).U32(100).U16(24).Raw({ 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 });
    b.Id("SSND").U32(static_cast<uint32_t>(8 + 8 + data.size())).U32(8).U32(0).Zeros(8).Raw(data);
    b.PatchU32(4, static_cast<uint32_t>(b.bytes.size() - 8));
    WriteFileBytes(path, b.bytes);

    AOtherView other = ReadWithLibsndfile(path);
    ASSERT_TRUE(other.opened) << sf_strerror(nullptr);
    EXPECT_EQ(other.frames, 100);
    EXPECT_TRUE(other.raw == data) << "libsndfile plays something else behind the offset";
    const std::string raw = folder.Path("sox.raw");
    const ARunResult convert = RunProgram({ "sox", "-D", path, "-t", "raw", "-B", raw });
    ASSERT_EQ(convert.exitCode, 0) << convert.Output();
    EXPECT_TRUE(ReadFileBytes(raw) == data) << "sox plays something else behind the offset";

    auto file = CreateSoundFile(kSoundFileAiff);
    file->SetPath(path);
    ASSERT_EQ(file->Open(kOpenForReading), 0);
    EXPECT_EQ(file->GetFrames(), 100);
    EXPECT_TRUE(ReadOurSamples(*file) == data) << "the pad bytes or shifted frames were played";
}

// --- the other direction -------------------------------------------------------

struct AOurCase {
    int16_t type;
    int16_t channels;
    int16_t bits;
    int32_t rate;
    int32_t frames;
};

class AOurFile : public ::testing::TestWithParam<AOurCase> { };

TEST_P(AOurFile, OpensInSoxAndLibsndfileWithTheSameLayoutAndSamples)
{
    RequireTools();
    const AOurCase& c = GetParam();
    ATempFolder folder;
    std::string path = folder.Path(c.type == kSoundFileWav ? "ours.wav" : "ours.aif");
    int bytesPerSample = (c.bits + 7) / 8;
    ABytes data = PatternBytes(static_cast<size_t>(c.frames) * c.channels * bytesPerSample, 13);

    ASampleRateScope rate(c.rate);
    auto file = CreateSoundFile(c.type);
    file->SetPath(path);
    file->SetBits(c.bits);
    file->SetChannels(c.channels);
    ASSERT_EQ(file->Open(kOpenForWriting), 0);
    ASSERT_EQ(file->Write(data.data(), static_cast<int32_t>(data.size())), 1);
    file->SetStartSample(6000000);
    file->SetComment("from tape");
    ASSERT_EQ(file->Close(), 0);
    rate.Set(kDefaultSampleRate);

    AOtherView other = ReadWithLibsndfile(path);
    ASSERT_TRUE(other.opened) << sf_strerror(nullptr);
    EXPECT_EQ(other.rate, c.rate);
    EXPECT_EQ(other.channels, c.channels);
    EXPECT_EQ(other.bits, c.bits);
    EXPECT_EQ(other.frames, c.frames);
    EXPECT_TRUE(other.raw == data) << "libsndfile reads other sample bytes";

    if (c.type == kSoundFileAiff && c.frames == 0) return;  // sox refuses every AIFF without samples, its own included
    EXPECT_EQ(SoxInfo("-r", path), c.rate);
    EXPECT_EQ(SoxInfo("-c", path), c.channels);
    EXPECT_EQ(SoxInfo("-b", path), c.bits);
    EXPECT_EQ(SoxInfo("-s", path), c.frames);
    std::string raw = folder.Path("sox.raw");
    const ARunResult convert
        = RunProgram({ "sox", "-D", path, "-t", "raw", c.type == kSoundFileWav ? "-L" : "-B", raw });
    ASSERT_EQ(convert.exitCode, 0) << convert.Output();
    EXPECT_TRUE(ReadFileBytes(raw) == data) << "sox reads other sample bytes";
}

INSTANTIATE_TEST_SUITE_P(Layouts, AOurFile,
    ::testing::Values(AOurCase { kSoundFileWav, 1, 16, 48000, 6001 }, AOurCase { kSoundFileWav, 2, 16, 44100, 12000 },
        AOurCase { kSoundFileWav, 1, 24, 48000, 6001 }, AOurCase { kSoundFileWav, 2, 24, 44100, 7000 },
        AOurCase { kSoundFileWav, 1, 16, 44100, 0 }, AOurCase { kSoundFileAiff, 1, 16, 48000, 6001 },
        AOurCase { kSoundFileAiff, 2, 16, 44100, 12000 }, AOurCase { kSoundFileAiff, 1, 24, 44100, 6001 },
        AOurCase { kSoundFileAiff, 2, 24, 48000, 7000 }, AOurCase { kSoundFileAiff, 2, 16, 48000, 0 }),
    [](const ::testing::TestParamInfo<AOurCase>& info) {
        const AOurCase& c = info.param;
        return std::string(c.type == kSoundFileWav ? "Wav" : "Aiff") + (c.channels == 1 ? "Mono" : "Stereo")
            + std::to_string(c.bits) + "Bit" + std::to_string(c.rate) + "Frames" + std::to_string(c.frames);
    });

}  // namespace
