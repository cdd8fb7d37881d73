// The print preview of a project of the 10^6-point benchmark log in a
// 1920 x 1080 window: one RenderPreview (map-information texts, the map in
// its rectangle, both report blocks)  vs  one DrawCurrent of the same map
// into a view with a 1920 x 1080 bitmap.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "BenchUtil.h"
#include "RecordBenchLog.h"
#include "map/GBDMap.h"
#include "platform/vcl/Classes.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Scene {
    CGBDMap map{false};
    CPrintZoom view;
    bool ok = false;
    Scene()
    {
        if (!bench_record::Log().ok) return;
        map.GetTargetProjection()->SetType(PRJ_UTM);
        map.GetTargetProjection()->SetUTMZone(21, false);
        TStringList names;
        names.Add(AnsiString(bench_record::Log().gbd));
        if (!map.ReadGBDFiles(&names)) return;
        map.SetSize(kW, kH);
        map.ZoomAll();
        map.m_PrintPreview.OnSize(0, kW, kH);
        if (!map.m_PrintPreview.PrepareBitmaps(0, 0, kW, kH, 1, 72)) return;
        view.CGISZoom::Copy(map);
        if (!view.SetSize(kW, kH)) return;
        map.CalcExtents(&view);
        view.ShowLimits();
        map.UpdateScreen(&view);
        ok = true;
    }
};

Scene& S()
{
    static Scene s;
    return s;
}

void BM_RenderPreview(benchmark::State& state)
{
    Scene& s = S();
    if (!s.ok) return state.SkipWithError("no map");
    for (auto _ : state) benchmark::DoNotOptimize(s.map.m_PrintPreview.RenderPreview(nullptr));
}
BENCHMARK(BM_RenderPreview)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DrawCurrent(benchmark::State& state)
{
    Scene& s = S();
    if (!s.ok) return state.SkipWithError("no map");
    for (auto _ : state) {
        // The tracks hold one set of screen points: give them the view's
        // (not timed), as the preview converts them for its page.
        state.PauseTiming();
        s.map.UpdateScreen(&s.view);
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.map.DrawCurrent(0.5f, &s.view));
    }
}
BENCHMARK(BM_DrawCurrent)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // The map's shared test-point block under a name of the benchmark's own.
    setenv("TELLURION_OBJECT_SCOPE", "bench", 0);
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {{"RenderPreview / DrawCurrent", "BM_RenderPreview/iterations:5", "BM_DrawCurrent/iterations:5"}});
}
