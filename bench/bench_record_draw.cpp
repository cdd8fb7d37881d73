// Drawing the seeding map of a 10^6-point log (written by the independent
// log encoder) at 1920 x 1080 by speed classes  vs  one bare polyline
// through the same screen points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "BenchUtil.h"
#include "RecordBenchLog.h"
#include "foundation/draw/Bitmap.h"
#include "gis/Zoom.h"
#include "platform/gdi/Graphics.h"
#include "platform/vcl/Classes.h"
#include "seedlog/ColorScale.h"
#include "seedlog/GBDRecord.h"
#include "seedlog/TrackRuns.h"

namespace {

// Prepares one view of the log and draws it repeatedly, once through the selection's Draw with a
// colour per speed class and once as a single polyline. Scene does the reading, the fitting of the
// view and the conversion to screen points a single time, on the first call of S(). Its array all
// is a flat copy of the tracks' screen points for the polyline. Both benchmarks create their
// bitmap before the loop, so only drawing is timed.
constexpr int kW = 1920, kH = 1080;

class SpeedScale : public IColorScale {
public:
    unsigned GetCount() const override { return 6; }
    // TColor holds blue in its high byte, so red stays at 0xFF while blue climbs from 0x20 in
    // class 0 to 0xC0 in class 5.
    TColor GetColor(int i) const override { return TColor(0x2020FF + i * 0x200000); }
    double GetValue(int i) const override { return 4.0 + i; }
    // Class i starts at GetValue(i) and is one unit wide: 6.7 gives int(2.7) = 2. Lower speeds
    // fall into class 0 and higher ones into class 5, so 12 gives 5.
    int FindClass(double v) const override { return std::clamp(int(v - 4.0), 0, 5); }
    TColor Shade(TColor c, int) const override { return c; }
};

struct Scene {
    CGBDRecord rec;
    CGISZoom view;
    CGBDRecordSel* sel = nullptr;
    std::vector<TPoint> all;  // every screen point of every track, in order
    bool ok = false;
    Scene()
    {
        if (!bench_record::Log().ok) return;
        rec.Settings.CS2CS.GetTarget()->SetType(PRJ_UTM);
        rec.Settings.CS2CS.GetTarget()->SetUTMZone(21, false);
        TStringList names;
        names.Add(AnsiString(bench_record::Log().gbd));
        if (!rec.ReadGBDFiles(&names)) return;
        rec.ApplyFilters(nullptr, nullptr, "");
        sel = rec.GetSelection();
        sel->Refresh();
        const CGISObjectArea& e = sel->Extent;
        // The view points into rec, which is declared before it and so is destroyed after it.
        view.m_pProjection = rec.Settings.CS2CS.GetTarget();
        view.SetWindowSize(kW, kH);
        view.ExtendLimits(e.MinX, e.MinY, e.MaxX, e.MaxY);
        // The larger ratio makes both directions fit, and 1.05 leaves a margin: an extent of 9600
        // by 2160 units gives max(5, 2) * 1.05 = 5.25 units per pixel.
        view.SetUnitsPerPixel(std::max((e.MaxX - e.MinX) / kW, (e.MaxY - e.MinY) / kH) * 1.05);
        // Has to come before the loop below, which copies the screen points.
        sel->WorldToScreen(&view);
        for (uint32_t a = 0; a < sel->GetCount(); ++a) {
            CGISTrackLayer& layer = sel->GetAt(a)->Points.TrackLayer;
            for (uint32_t t = 0; t < layer.GetCount(); ++t) {
                const TPointIdxArray& s = layer[t]->GetScreenPoints();
                all.insert(all.end(), s.GetPoints(), s.GetPoints() + s.GetCount());
            }
        }
        ok = true;
    }
};

Scene& S()
{
    static Scene s;
    return s;
}

void BM_DrawSpeedMap(benchmark::State& state)
{
    Scene& s = S();
    if (!s.ok) return state.SkipWithError("no map");
    CBitMap bmp(pf32bit, bmDIB);
    bmp.Create(kW, kH);
    SpeedScale scale;
    for (auto _ : state) s.sel->Draw(&s.view, bmp.GetCanvas(), &scale, GBDMAP_DRAW_SPEED, GBDMAP_STYLE_LINES, 100);
    state.counters["screen_points"] = double(s.all.size());
}
BENCHMARK(BM_DrawSpeedMap)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BarePolyline(benchmark::State& state)
{
    Scene& s = S();
    if (!s.ok) return state.SkipWithError("no map");
    CBitMap bmp(pf32bit, bmDIB);
    bmp.Create(kW, kH);
    TCanvas* c = bmp.GetCanvas();
    c->Pen->Color = clRed;
    c->Pen->Width = 1;
    // One call takes the points of all tracks, so the line also joins the end of each track to the
    // start of the next.
    for (auto _ : state) c->Polyline(s.all.data(), int(s.all.size()));
}
BENCHMARK(BM_BarePolyline)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return bench_util::RunAndPrintRatios(
        argc, argv, {{"Draw / bare polyline", "BM_DrawSpeedMap/iterations:5", "BM_BarePolyline/iterations:5"}});
}
