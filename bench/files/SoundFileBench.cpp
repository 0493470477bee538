// Appending 36,000-byte blocks (one block of a pair's audio) through
// ASoundFile::Write and reading them back through ASoundFile::Read, against
// plain buffered stdio writes and reads of the same bytes, in one run. The
// ratios at the end are what the goal (within 1.2x) is checked against.
#include "connect/files/SoundFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kBlockBytes = 36000;
// 3.6 MB per pass: a minute of a stereo 24-bit track would be 15 MB, but a
// pass this size stays in the page cache, so the figures measure the code
// rather than the disk's write-back on a shared machine.
constexpr int kBlocks = 100;

std::string Scratch(const char* name)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/zeva-bench-" + std::to_string(::getpid()) + "-" + name;
}

const std::vector<char>& Block()
{
    static const std::vector<char> block = [] {
        std::vector<char> b(kBlockBytes);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 + 7);
        return b;
    }();
    return block;
}

// One pass each: a whole recording or playback of kBlocks blocks, from
// opening the file to closing it. Each answers false when the file fails.
bool WriteOurs()
{
    // Both sides start from no file: cutting a file whose pages are still
    // being written back waits for the disk.
    std::remove(Scratch("ours.wav").c_str());
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(Scratch("ours.wav"));
    file->SetBits(24);
    file->SetChannels(2);
    if (file->Open(kOpenForWriting) != 0) return false;
    for (int i = 0; i < kBlocks; ++i) {
        file->Write(Block().data(), kBlockBytes);
        file->AddFrames(kBlockBytes / 6);
    }
    return file->Close() == 0;
}

bool WritePlain()
{
    static const char header[312] = {};
    std::remove(Scratch("plain.raw").c_str());
    FILE* f = std::fopen(Scratch("plain.raw").c_str(), "wb");
    if (!f) return false;
    std::fwrite(header, 1, sizeof header, f);
    for (int i = 0; i < kBlocks; ++i) std::fwrite(Block().data(), 1, kBlockBytes, f);
    return std::fclose(f) == 0;
}

bool ReadOurs()
{
    static std::vector<char> buffer(kBlockBytes);
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(Scratch("ours.wav"));
    if (file->Open(kOpenForReading) != 0 || file->RewindToData() != 0) return false;
    int64_t total = 0;
    for (int32_t got; (got = file->Read(buffer.data(), kBlockBytes)) > 0;) total += got;
    benchmark::DoNotOptimize(total);
    return file->Close() == 0 && total == int64_t { kBlocks } * kBlockBytes;
}

bool ReadPlain()
{
    static std::vector<char> buffer(kBlockBytes);
    FILE* f = std::fopen(Scratch("plain.raw").c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 312, SEEK_SET);
    int64_t total = 0;
    for (size_t got; (got = std::fread(buffer.data(), 1, kBlockBytes, f)) > 0;) total += static_cast<int64_t>(got);
    benchmark::DoNotOptimize(total);
    std::fclose(f);
    return total == int64_t { kBlocks } * kBlockBytes;
}

template <bool (*Pass)()> void Single(benchmark::State& state)
{
    for (auto _ : state)
        if (!Pass()) state.SkipWithError("file pass failed");
    state.SetBytesProcessed(state.iterations() * kBlocks * kBlockBytes);
}

// Ours and plain in alternation, so both meet the same disk and page cache
// conditions on a shared machine; the ratio of their summed times is the
// figure the goal is checked against.
template <bool (*Ours)(), bool (*Plain)()> void Alternating(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration ours {}, plain {};
    int64_t passes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool ok = (passes & 1) ? Ours() : Plain();
        auto t1 = Clock::now();
        ok = ((passes & 1) ? Plain() : Ours()) && ok;
        auto t2 = Clock::now();
        ((passes & 1) ? ours : plain) += t1 - t0;
        ((passes & 1) ? plain : ours) += t2 - t1;
        ++passes;
        if (!ok) state.SkipWithError("file pass failed");
    }
    double ratio = plain.count() > 0 ? static_cast<double>(ours.count()) / static_cast<double>(plain.count()) : 0;
    state.counters["ratio"] = ratio;
    state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(ours).count() / static_cast<double>(passes);
    state.counters["plain_ms"] = std::chrono::duration<double, std::milli>(plain).count() / static_cast<double>(passes);
}

// Keeps the ratio of the alternating runs for the summary lines.
class ARatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("ratio");
            if (run.run_type == Run::RT_Iteration && it != run.counters.end())
                ratios[run.run_name.function_name].push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Mean(const std::string& prefix) const
    {
        double sum = 0;
        int n = 0;
        for (const auto& [name, values] : ratios)
            if (name.rfind(prefix, 0) == 0)
                for (double v : values) {
                    sum += v;
                    ++n;
                }
        return n ? sum / n : 0;
    }
    std::map<std::string, std::vector<double>> ratios;
};

}  // namespace

BENCHMARK(Single<WritePlain>)->Name("WritePlainBuffered")->Unit(benchmark::kMillisecond);
BENCHMARK(Single<WriteOurs>)->Name("WriteThroughSoundFile")->Unit(benchmark::kMillisecond);
BENCHMARK(Single<ReadPlain>)->Name("ReadPlainBuffered")->Unit(benchmark::kMillisecond);
BENCHMARK(Single<ReadOurs>)->Name("ReadThroughSoundFile")->Unit(benchmark::kMillisecond);
BENCHMARK(Alternating<WriteOurs, WritePlain>)->Name("WriteOursVsPlain")->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(Alternating<ReadOurs, ReadPlain>)->Name("ReadOursVsPlain")->Unit(benchmark::kMillisecond)->Repetitions(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ARatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nSound file Write vs plain buffered writes: %.3fx (goal: within 1.2x)\n", reporter.Mean("WriteOursVsPlain"));
    std::printf(
        "Sound file Read vs plain buffered reads:   %.3fx (goal: within 1.2x)\n", reporter.Mean("ReadOursVsPlain"));
    std::remove(Scratch("ours.wav").c_str());
    std::remove(Scratch("plain.raw").c_str());
    benchmark::Shutdown();
    return 0;
}
