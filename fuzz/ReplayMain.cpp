// Stand-alone driver for the fuzz entry points in builds without libFuzzer.
// It feeds every file of the given corpus folders (or files) to the entry
// point, then a fixed, seeded series of mutations of each: truncations, byte
// flips, and runs of 0x00 / 0xFF that make size fields huge or zero. The run
// is deterministic, so a failure here reproduces with the same command.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Feed(const std::vector<uint8_t>& bytes)
{
    // A copy of exactly the right size, so ASan sees any read past the end.
    std::vector<uint8_t> copy(bytes);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

void Mutate(const std::vector<uint8_t>& seed, std::mt19937& random, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> bytes(seed);
        if (bytes.empty()) {
            bytes.resize(random() % 64);
            for (auto& b : bytes) b = static_cast<uint8_t>(random());
            Feed(bytes);
            continue;
        }
        switch (random() % 4) {
        case 0:
            bytes.resize(random() % bytes.size());
            break;
        case 1:
            for (int i = 0; i < 1 + static_cast<int>(random() % 8); ++i)
                bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
        case 2: {
            size_t at = random() % bytes.size();
            uint8_t fill = (random() & 1) ? 0xFF : 0x00;
            for (size_t i = at; i < bytes.size() && i < at + 4; ++i) bytes[i] = fill;
            break;
        }
        default:
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            break;
        }
        Feed(bytes);
    }
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv)
{
    std::mt19937 random(20261218);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (std::filesystem::is_regular_file(arg)) {
            inputs.push_back(arg);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    Mutate({}, random, 200);
    for (const auto& path : inputs) {
        auto seed = ReadAll(path);
        Feed(seed);
        Mutate(seed, random, 500);
    }
    std::printf("replayed %zu seed(s) with mutations: no crash\n", inputs.size());
    return 0;
}
