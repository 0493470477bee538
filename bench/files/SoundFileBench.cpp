// Appending 36,000-byte blocks (one block of a pair's audio) through
// ASoundFile::Write and reading them back through ASoundFile::Read, against
// plain buffered stdio writes and reads of the same bytes, in one run. The
// ratios at the end are what the goal (within 1.2x) is checked against.
#include "connect/files/SoundFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kBlockBytes = 36000;
constexpr int kBlocks = 200;  // 7.2 MB per pass

std::string Scratch(const char* name)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/zeva-bench-" + std::to_string(::getpid()) + "-" + name;
}

const std::vector<char>& Block()
{
    static const std::vector<char> block = [] {
        std::vector<char> b(kBlockBytes);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>(i * 131 + 7);
        return b;
    }();
    return block;
}

void WriteThroughSoundFile(benchmark::State& state)
{
    std::string path = Scratch("ours.wav");
    for (auto _ : state) {
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(path);
        file->SetBits(24);
        file->SetChannels(2);
        if (file->Open(kOpenForWriting) != 0)
            state.SkipWithError("cannot create the file");
        for (int i = 0; i < kBlocks; ++i) {
            file->Write(Block().data(), kBlockBytes);
            file->AddFrames(kBlockBytes / 6);
        }
        file->Close();
    }
    state.SetBytesProcessed(state.iterations() * kBlocks * kBlockBytes);
}

void WritePlainBuffered(benchmark::State& state)
{
    std::string path = Scratch("plain.raw");
    char header[312] = {};
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            state.SkipWithError("cannot create the file");
            break;
        }
        std::fwrite(header, 1, sizeof header, f);
        for (int i = 0; i < kBlocks; ++i)
            std::fwrite(Block().data(), 1, kBlockBytes, f);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kBlocks * kBlockBytes);
}

void ReadThroughSoundFile(benchmark::State& state)
{
    std::string path = Scratch("ours.wav");
    std::vector<char> buffer(kBlockBytes);
    for (auto _ : state) {
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(path);
        if (file->Open(kOpenForReading) != 0 || file->RewindToData() != 0) {
            state.SkipWithError("cannot open the file written before");
            break;
        }
        int64_t total = 0;
        for (int32_t got; (got = file->Read(buffer.data(), kBlockBytes)) > 0;)
            total += got;
        benchmark::DoNotOptimize(total);
        file->Close();
    }
    state.SetBytesProcessed(state.iterations() * kBlocks * kBlockBytes);
}

void ReadPlainBuffered(benchmark::State& state)
{
    std::string path = Scratch("plain.raw");
    std::vector<char> buffer(kBlockBytes);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            state.SkipWithError("cannot open the file written before");
            break;
        }
        std::fseek(f, 312, SEEK_SET);
        int64_t total = 0;
        for (size_t got; (got = std::fread(buffer.data(), 1, kBlockBytes, f)) > 0;)
            total += static_cast<int64_t>(got);
        benchmark::DoNotOptimize(total);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kBlocks * kBlockBytes);
}

// Keeps each benchmark's mean time per pass for the ratios.
class ARatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    double Mean(const std::string& name) const
    {
        auto it = times.find(name);
        if (it == times.end() || it->second.empty())
            return 0;
        double sum = 0;
        for (double t : it->second)
            sum += t;
        return sum / static_cast<double>(it->second.size());
    }
    std::map<std::string, std::vector<double>> times;
};

} // namespace

BENCHMARK(WritePlainBuffered)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(WriteThroughSoundFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(ReadPlainBuffered)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(ReadThroughSoundFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ARatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double writeRatio = reporter.Mean("WritePlainBuffered") > 0
                            ? reporter.Mean("WriteThroughSoundFile") / reporter.Mean("WritePlainBuffered") : 0;
    double readRatio = reporter.Mean("ReadPlainBuffered") > 0
                           ? reporter.Mean("ReadThroughSoundFile") / reporter.Mean("ReadPlainBuffered") : 0;
    std::printf("\nSound file Write vs plain buffered writes: %.3fx (goal: within 1.2x)\n", writeRatio);
    std::printf("Sound file Read vs plain buffered reads:   %.3fx (goal: within 1.2x)\n", readRatio);
    std::remove(Scratch("ours.wav").c_str());
    std::remove(Scratch("plain.raw").c_str());
    benchmark::Shutdown();
    return 0;
}
