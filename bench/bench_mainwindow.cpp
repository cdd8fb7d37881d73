// The main window started with the 10^6-point benchmark log (about 64 MiB)
// on its command line, from its construction to the end of the first paint
// of its map  vs  reading the same log into a project alone.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

#include "BenchUtil.h"
#include "RecordBenchLog.h"
#include "app/shell/FormMain.h"
#include "app/shell/FormProgress.h"
#include "map/GBDPjt.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Classes.h"

namespace {

void BM_MainWindowToFirstPaint(benchmark::State& state)
{
    if (!bench_record::Log().ok) return state.SkipWithError("no log");
    ScriptedUiHost host;
    SetUiHost(&host);
    for (auto _ : state) {
        TFormMain form(false);
        TFormProgress progress(&form);
        progress.FormCreate(&form.Project());
        form.JobWindow = &progress;
        form.ShowSplashOnShow = false;
        form.SilentUpdateCheck = false;
        form.CommandLine = {AnsiString(bench_record::Log().gbd)};
        form.Show();
        while (form.StartTimerRuns == 0) {
            PumpUiEvents();
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        // The first paint of the map after the open.
        UpdateWindow(form.Map().Window());
        if (form.Project().Areas.GetCount() == 0) state.SkipWithError("the window opened no lot");
        form.Hide();
    }
    SetUiHost(nullptr);
}
BENCHMARK(BM_MainWindowToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadLogAlone(benchmark::State& state)
{
    if (!bench_record::Log().ok) return state.SkipWithError("no log");
    for (auto _ : state) {
        CGBDPjt project;
        TStringList names;
        names.Add(AnsiString(bench_record::Log().gbd));
        if (!project.ReadGBDFiles(&names)) state.SkipWithError("the log was not read");
    }
}
BENCHMARK(BM_ReadLogAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    InitUiHost();
    return bench_util::RunAndPrintRatios(argc, argv,
                                         {{"Main window to first paint / reading the log",
                                           "BM_MainWindowToFirstPaint/iterations:3", "BM_ReadLogAlone/iterations:3"}});
}
