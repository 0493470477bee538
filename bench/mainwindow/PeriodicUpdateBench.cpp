// The periodic update runs on every idle pass, hundreds of times a second or
// more, so a run in which nothing changes must cost little beyond the card
// queries it has to make (tape position, transport mode). Both are
// measured interleaved in one run on a virtual card; the ratio says what the
// form adds to the queries. The tape map's part of a pass is measured next
// to the periodic update in the same way.

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/engine/TransferEngine.h"
#include "connect/ui/MainWindow.h"
#include "connect/ui/SystemColours.h"
#include "connect/ui/TapeMap.h"
#include "connect/ui/WindowClass.h"
#include "tests/support/ZevaTestCard.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

struct AFixture {
    std::unique_ptr<zevatest::ATestCard> card;
    ATransferEngine engine;
    std::unique_ptr<AMainWindow> form;
    bool ready = false;
};

AFixture* gFixture = nullptr;

// Runs first and then second, each in batches of 64, over the benchmark's
// iterations, and gives the microseconds of one run of each.
template <typename AFirst, typename ASecond>
std::pair<double, double> Interleaved(benchmark::State& state, AFirst first, ASecond second)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 64;
    Clock::duration a {}, b {};
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) first();
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) second();
        const auto t2 = Clock::now();
        a += t1 - t0;
        b += t2 - t1;
        runs += kBatch;
    }
    auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / double(runs); };
    return { us(a), us(b) };
}

void BM_PeriodicUpdateOverCardQueries(benchmark::State& state)
{
    if (!gFixture || !gFixture->ready) {
        state.SkipWithError("no virtual card");
        return;
    }
    AMainWindow& form = *gFixture->form;
    const auto [queryUs, updateUs] = Interleaved(
        state,
        [] {
            // The card queries of a run in which nothing changes: the tape
            // position and the transport mode (the role is asked only when
            // the mode changes).
            benchmark::DoNotOptimize(ZEVAGetCurrentSample());
            benchmark::DoNotOptimize(ZEVAGetTransportMode());
        },
        [&] { form.PeriodicUpdate(); });
    state.counters["card_queries_us"] = queryUs;
    state.counters["update_us"] = updateUs;
    state.counters["update_over_queries"] = queryUs > 0 ? updateUs / queryUs : 0;
    state.counters["updates_per_s"] = updateUs > 0 ? 1e6 / updateUs : 0;
}
BENCHMARK(BM_PeriodicUpdateOverCardQueries);

// The tape map's part of a pass while it shows and nothing changes: what it
// reads of the form and the engine and compares with what it shows, next to
// the periodic update of the same passes.
void BM_TapeMapFollowOverPeriodicUpdate(benchmark::State& state)
{
    if (!gFixture || !gFixture->ready) {
        state.SkipWithError("no virtual card");
        return;
    }
    AMainWindow& form = *gFixture->form;
    ATapeMap map(form);
    map.resize(map.sizeHint());
    map.Follow();
    const uint64_t paints = map.Paints();
    const auto [updateUs, followUs] = Interleaved(
        state, [&] { form.PeriodicUpdate(); }, [&] { map.Follow(); });
    state.counters["update_us"] = updateUs;
    state.counters["map_follow_us"] = followUs;
    state.counters["follow_over_update"] = updateUs > 0 ? followUs / updateUs : 0;
    // Were it to look on every pass (625 a second; its window looks 25
    // times a second).
    state.counters["map_core_percent"] = followUs * 625 / 1e4;
    state.counters["repaints_asked"] = double(map.Paints() - paints);
}
BENCHMARK(BM_TapeMapFollowOverPeriodicUpdate);

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zeva-mainwindow-bench-XXXXXX"));
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("ZEVA_REGISTRY_DIR", (home.path() + QStringLiteral("/registry")).toLocal8Bit().constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    SetProgramStyle();
    SetErrorPresenter([](const char*, const char* message) { std::fprintf(stderr, "%s\n", message); });
    RegisterClickClass();

    AFixture fixture;
    zevatest::ACardOptions options;
    options.threaded = true;
    fixture.card = std::make_unique<zevatest::ATestCard>(options);
    std::string why;
    if (fixture.card->Start(&why) && fixture.engine.Open() == 0) {
        fixture.form = std::make_unique<AMainWindow>(fixture.engine, nullptr);
        fixture.ready = fixture.form->Created();
        // The first runs learn the mode and set the buttons; after them
        // nothing changes.
        for (int i = 0; i < 3; ++i) fixture.form->PeriodicUpdate();
    } else {
        std::fprintf(stderr, "bench-mainwindow: the virtual card did not start: %s\n", why.c_str());
    }
    gFixture = &fixture;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    gFixture = nullptr;
    fixture.form.reset();
    fixture.engine.Close();
    fixture.card->Stop();
    UnregisterClickClass();
    return 0;
}
