// What the periodic update costs in the widgets it drives on every idle
// pass: a level meter set to the value it shows (the common case, every
// 10 ms for eight meters), a meter set to a new value and painted, and a
// time display refreshed. Figures and ratios measured in one run; no pass or
// fail.

#include "connect/ui/ClickEdit.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/LevelMeter.h"
#include "connect/ui/SystemColours.h"
#include "connect/ui/WindowClass.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

void MeterUnchanged(benchmark::State& state)
{
    ALevelMeter meter;
    meter.resize(137, 12);
    meter.SetRange(0, 15);
    meter.SetValue(7);
    for (auto _ : state) {
        meter.SetValue(7);
        benchmark::DoNotOptimize(meter.Value());
    }
}
BENCHMARK(MeterUnchanged);

void MeterPaint(benchmark::State& state)
{
    ALevelMeter meter;
    meter.resize(137, 12);
    meter.SetRange(0, 15);
    QImage target(137, 12, QImage::Format_RGB32);
    int16_t v = 0;
    for (auto _ : state) {
        meter.SetValue(v);
        v = static_cast<int16_t>((v + 1) % 16);
        QPainter painter(&target);
        meter.PaintMeter(painter, target.rect());
    }
}
BENCHMARK(MeterPaint);

void TimeEditRefresh(benchmark::State& state)
{
    const AControlTemplate controls[] = { { 1457, kClickClassName, kStyleTabStop, 8, 8, 100, 10, "" } };
    const ADialogTemplate host = { "bench", 120, 30, "MS Sans Serif", 8, controls, 1 };
    QWidget form;
    BuildFromTemplate(&form, host);
    auto* edit = new ATimeEdit;
    edit->Attach(1457, &form);
    int8_t hundredths = 0;
    for (auto _ : state) {
        edit->value.hundredths = hundredths;
        hundredths = static_cast<int8_t>((hundredths + 1) % 100);
        edit->Refresh(0);
    }
}
BENCHMARK(TimeEditRefresh);

// The Location display's redraw as the running tape makes it, 40 ms of tape
// later each time: the refresh and the paint into the shown window's
// backing store, with the time laid out as the line edit's text (0) or
// drawn from glyphs (1).
void LocationRedraw(benchmark::State& state)
{
    const AControlTemplate controls[] = { { 1000, kClickClassName, 0, 8, 8, 100, 16, "" } };
    const ADialogTemplate host = { "bench", 120, 30, "MS Sans Serif", 8, controls, 1 };
    QWidget form;
    BuildFromTemplate(&form, host);
    auto* edit = new ATimeEdit;
    edit->Attach(1000, &form);
    edit->displayOnly = 1;
    QFont large(QStringLiteral("Arial"));
    large.setPixelSize(19);
    large.setBold(true);
    edit->setFont(large);
    edit->setFrame(false);
    PaintOnMenuColour(edit);
    edit->SetDrawnTime(state.range(0) != 0);
    form.show();
    QApplication::processEvents();
    uint32_t hundredths = 0;
    for (auto _ : state) {
        hundredths += 4;
        edit->value = ATapeTime::FromHundredths(hundredths);
        edit->Refresh(0);
        QApplication::processEvents();
    }
}
BENCHMARK(LocationRedraw)->Arg(0)->Arg(1);

// The console figures, and the ratios against the unchanged meter printed
// at the end.
class ARatioReporter : public benchmark::ConsoleReporter {
public:
    ARatioReporter() : ConsoleReporter(OO_Tabular) { }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    SetProgramStyle();
    RegisterClickClass();
    benchmark::Initialize(&argc, argv);
    ARatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double base = reporter.nanoseconds["MeterUnchanged"];
    if (base > 0) {
        for (const char* name : { "MeterPaint", "TimeEditRefresh", "LocationRedraw/0", "LocationRedraw/1" }) {
            if (reporter.nanoseconds.count(name)) {
                std::printf("%s / MeterUnchanged: %.0fx\n", name, reporter.nanoseconds[name] / base);
            }
        }
        // Eight meters every 10 ms, all unchanged, as a share of one second.
        std::printf("eight unchanged meters at 100 Hz: %.4f%% of a core\n", 8 * 100 * base / 1e9 * 100);
    }
    benchmark::Shutdown();
    return 0;
}
