// The map view control with a project of the 10^6-point benchmark log at
// 1920 x 1080: one Redraw of the back bitmap plus one paint through the
// overlay into a window-sized canvas  vs  one bare polyline through the same
// screen points on the same canvas.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchUtil.h"
#include "RecordBenchLog.h"
#include "foundation/draw/Bitmap.h"
#include "map/GBDMap.h"
#include "platform/gdi/Graphics.h"
#include "platform/vcl/Classes.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Scene {
    CGBDMap map{false};
    CBitMap canvas{pf24bit, bmDIB};
    std::vector<TPoint> all;   // every screen point of every drawn track
    bool ok = false;
    Scene()
    {
        if (!bench_record::Log().ok) return;
        map.GetTargetProjection()->SetType(PRJ_UTM);
        map.GetTargetProjection()->SetUTMZone(21, false);
        TStringList names;
        names.Add(AnsiString(bench_record::Log().gbd));
        if (!map.ReadGBDFiles(&names)) return;
        if (!canvas.Create(kW, kH)) return;
        map.SetSize(kW, kH);
        map.ZoomAll();
        CGBDRecordSel* sel = map.GetSelection();
        if (!sel) return;
        for (uint32_t a = 0; a < sel->GetCount(); ++a) {
            CGISTrackLayer& layer = sel->GetAt(a)->Points.TrackLayer;
            for (uint32_t t = 0; t < layer.GetCount(); ++t) {
                const TPointIdxArray& s = layer[t]->GetScreenPoints();
                all.insert(all.end(), s.GetPoints(), s.GetPoints() + s.GetCount());
            }
        }
        ok = !all.empty();
    }
};

Scene& S()
{
    static Scene s;
    return s;
}

void BM_RedrawAndPaint(benchmark::State& state)
{
    Scene& s = S();
    if (!s.ok) return state.SkipWithError("no map");
    for (auto _ : state) {
        s.map.Redraw();
        s.map.OnPaint(s.canvas.GetCanvas());
    }
    state.counters["screen_points"] = double(s.all.size());
}
BENCHMARK(BM_RedrawAndPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BarePolyline(benchmark::State& state)
{
    Scene& s = S();
    if (!s.ok) return state.SkipWithError("no map");
    TCanvas* c = s.canvas.GetCanvas();
    c->Pen->Color = clRed;
    c->Pen->Width = 1;
    for (auto _ : state) c->Polyline(s.all.data(), int(s.all.size()));
}
BENCHMARK(BM_BarePolyline)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {{"Redraw + paint / bare polyline", "BM_RedrawAndPaint/iterations:5", "BM_BarePolyline/iterations:5"}});
}
