#include "tests/engine/CardSession.h"

#include "connect/files/SampleRate.h"
#include "tests/support/RunProgram.h"

#include <chrono>

#include <sstream>
#include <unistd.h>

namespace enginetest {

std::vector<std::string> CardMessages(const zevatest::ATestCard& card)
{
    std::string text;
    std::vector<std::string> out;
    if (card.Run({ "messages" }, &text) != 0) {
        ADD_FAILURE() << "zevacard messages failed: " << text;
        return out;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto bar = line.rfind(" | ");
        if (line.empty() || line[0] != '#' || bar == std::string::npos) continue;
        out.push_back(line.substr(bar + 3));
    }
    return out;
}

std::vector<std::string> MessagesAfter(const zevatest::ATestCard& card, size_t skip)
{
    std::vector<std::string> all = CardMessages(card);
    if (skip >= all.size()) return {};
    return std::vector<std::string>(all.begin() + long(skip), all.end());
}

uint32_t TestSample(int seed, int channel, int64_t frame)
{
    uint64_t x = uint64_t(frame) * 0x9E3779B97F4A7C15ull + uint64_t(seed) * 0xBF58476D1CE4E5B9ull
        + uint64_t(channel) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 29;
    return uint32_t(x) & 0xFFFFFF;
}

bool WriteTestFile(const std::string& path, int16_t type, int16_t bits, int16_t channels, int32_t rate, int32_t start,
    int32_t frames, int seed)
{
    auto f = CreateSoundFile(type);
    f->SetPath(path);
    f->SetBits(bits);
    f->SetChannels(channels);
    f->SetSampleRate(rate);
    if (int16_t code = f->Open(kOpenForWriting)) {
        ADD_FAILURE() << "cannot create " << path << ": code " << code;
        return false;
    }
    f->SetStartSample(start);
    const bool little = f->GetFormat().littleEndian != 0;
    const int bps = bits / 8;
    std::vector<uint8_t> data(size_t(frames) * channels * bps);
    uint8_t* d = data.data();
    for (int32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c, d += bps) {
            const uint32_t v = TestSample(seed, c, i);
            const uint8_t b[3] = { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16) };
            if (bps == 3) {
                d[0] = little ? b[0] : b[2];
                d[1] = b[1];
                d[2] = little ? b[2] : b[0];
            } else {
                d[0] = little ? b[1] : b[2];
                d[1] = little ? b[2] : b[1];
            }
        }
    if (!f->Write(data.data(), int32_t(data.size()))) {
        ADD_FAILURE() << "cannot write " << path;
        return false;
    }
    f->AddFrames(frames);
    if (f->Close() != 0) {
        ADD_FAILURE() << "cannot finish " << path;
        return false;
    }
    return true;
}

bool ReadTestFile(const std::string& path, AFileContents* out)
{
    for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
        auto f = CreateSoundFile(type);
        f->SetPath(path);
        if (f->Open(kOpenForReading) != 0) continue;
        if (f->RewindToData() != 0) return false;
        const ASoundFileFormat fmt = f->GetFormat();
        out->start = f->GetStartSample();
        out->frames = f->GetFrames();
        out->channels = fmt.channels;
        out->bits = fmt.bits;
        out->rate = f->GetSampleRate();
        const int bps = fmt.bytesPerSample;
        std::vector<uint8_t> data(size_t(out->frames) * fmt.channels * bps);
        const int32_t got = f->Read(data.data(), int32_t(data.size()));
        if (got != int32_t(data.size())) {
            ADD_FAILURE() << path << ": read " << got << " of " << data.size() << " bytes";
            return false;
        }
        out->samples.clear();
        out->samples.reserve(size_t(out->frames) * fmt.channels);
        for (size_t i = 0; i < data.size(); i += size_t(bps)) {
            const uint8_t* s = &data[i];
            uint32_t v;
            if (bps == 3)
                v = fmt.littleEndian ? uint32_t(s[0] | s[1] << 8 | s[2] << 16)
                                     : uint32_t(s[2] | s[1] << 8 | s[0] << 16);
            else
                v = fmt.littleEndian ? uint32_t(s[0] << 8 | s[1] << 16) : uint32_t(s[1] << 8 | s[0] << 16);
            out->samples.push_back(v);
        }
        f->Close();
        return true;
    }
    ADD_FAILURE() << "cannot open " << path;
    return false;
}

bool ReadTape(const zevatest::ATestCard& card, const ATempFolder& folder, int first, int last, uint32_t from,
    int32_t frames, AFileContents* contents)
{
    const std::string path = folder.Path("tape-" + std::to_string(from) + ".wav");
    std::string text;
    const int rc = card.Run(
        { "dump", path, "--machine", "1", "--tracks", std::to_string(first) + "-" + std::to_string(last), "--sample",
            std::to_string(from), "--frames", std::to_string(frames), "--bits", "24", "--force" },
        &text);
    if (rc != 0) {
        ADD_FAILURE() << "zevacard dump failed: " << text;
        return false;
    }
    return ReadTestFile(path, contents);
}

AResult Program(const std::vector<std::string>& command, const std::vector<std::string>& environment)
{
    const zevatest::ARunResult run = zevatest::RunMerged(command, environment, std::chrono::seconds(120));
    // A program that did not exit says how it ended, so a failure tells a
    // crash from a hang.
    std::string output = run.Output();
    if (run.signal != 0) output += "\n(ended by signal " + std::to_string(run.signal) + ")";
    return { run.exitCode, output };
}

AResult Tool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    std::vector<std::string> command { ZEVA_TRANSFER_PATH };
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Program(command, environment);
}

}  // namespace enginetest
