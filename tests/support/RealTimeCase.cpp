#include "tests/support/RealTimeCase.h"

#include "tests/support/ZevaTestCard.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace zevatest {

namespace {

std::string CurrentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "(no test)";
}

std::string Joined(const std::vector<std::string>& parts, const char* between)
{
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
    return text;
}

// One failure as GoogleTest prints it, shortened for a line of the log.
std::string Shortened(const ::testing::TestPartResult& result)
{
    std::string text = std::string(result.file_name() ? result.file_name() : "?") + ":"
        + std::to_string(result.line_number()) + ": " + result.message();
    for (char& c : text)
        if (c == '\n') c = ' ';
    if (text.size() > 300) text = text.substr(0, 300) + " ...";
    return text;
}

// A failure caught in a clean run becomes the test's own, as it was.
void Report(const ::testing::TestPartResult& result)
{
    const char* file = result.file_name() ? result.file_name() : "unknown";
    const int line = result.line_number() > 0 ? result.line_number() : 0;
    if (result.fatally_failed()) {
        [&] { GTEST_FAIL_AT(file, line) << result.message(); }();
    } else if (result.nonfatally_failed()) {
        ADD_FAILURE_AT(file, line) << result.message();
    } else if (result.skipped()) {
        std::printf("[ SKIPPED  ] %s\n", result.message());
    }
}

}  // namespace

bool ARealTimeRun::FatalFailure() const
{
    const auto* results = static_cast<const ::testing::TestPartResultArray*>(results_);
    if (!results) return false;
    for (int i = 0; i < results->size(); ++i)
        if (results->GetTestPartResult(i).fatally_failed()) return true;
    return false;
}

void ARealTimeRun::CountCardLost(const ATestCard& card, uint64_t since)
{
    const int64_t now = card.LostFrames();
    if (now < 0) {
        ADD_FAILURE() << "cannot read the card's lost frames (zevacard lost)";
        return;
    }
    CountLost(uint64_t(now) - since, "frames the card counted as lost");
}

void ARealTimeRun::CountToolLost(const std::string& output)
{
    static const std::regex lost("Lost frames: ([0-9]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), lost); it != std::sregex_iterator(); ++it)
        CountLost(std::stoull((*it)[1]), "zeva-transfer: lost frames");
    // A card faster than real time can roll through the whole range before
    // the streams of a machine too busy to start them processed their first
    // block: they never learn the tape position, nothing is placed, and the
    // tool says so. That is a loss it told, not a wrong sample.
    if (output.find("No block could be placed") != std::string::npos)
        Told("zeva-transfer: no block could be placed (the streams started after the range)");
    else if (output.find("had gone by before the card's streams started") != std::string::npos)
        Told("zeva-transfer: the range had gone by before the streams started");
}

void RunRealTimeCase(const std::function<void(ARealTimeRun&)>& body, int runs)
{
    const std::string test = CurrentTestName();
    std::vector<std::string> told;
    for (int number = 1; number <= runs; ++number) {
        ARealTimeRun run(number);
        ::testing::TestPartResultArray results;
        run.results_ = &results;
        {
            ::testing::ScopedFakeTestPartResultReporter catcher(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            body(run);
        }
        int failed = 0;
        for (int i = 0; i < results.size(); ++i) failed += results.GetTestPartResult(i).failed() ? 1 : 0;
        if (run.Clean()) {
            // Nothing told: the run's checks are the verdict, at once.
            for (int i = 0; i < results.size(); ++i) Report(results.GetTestPartResult(i));
            if (number > 1)
                std::printf("[ RERUN    ] %s: run %d of %d told no loss; %s\n", test.c_str(), number, runs,
                    failed ? "its checks failed" : "it passed");
            return;
        }
        told.push_back("run " + std::to_string(number) + ": " + Joined(run.Losses(), ", "));
        std::printf("[ RERUN    ] %s: run %d of %d: the product told a loss (%s); %d failed check%s set aside%s\n",
            test.c_str(), number, runs, Joined(run.Losses(), ", ").c_str(), failed, failed == 1 ? "" : "s",
            number < runs ? ", running the case again" : "");
        int shown = 0;
        for (int i = 0; i < results.size() && shown < 3; ++i) {
            const ::testing::TestPartResult& result = results.GetTestPartResult(i);
            if (!result.failed()) continue;
            ++shown;
            std::printf("[ RERUN    ]   set aside: %s\n", Shortened(result).c_str());
        }
        std::fflush(stdout);
    }
    ADD_FAILURE() << "No clean run in " << runs << ": the product told a loss in every one (" << Joined(told, "; ")
                  << "). A card that loses frames on every run is a fault too.";
}

}  // namespace zevatest
