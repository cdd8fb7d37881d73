// World-to-screen conversion of tracks: 10^6 points in 1,000 tracks drawn in
// a 1920 x 1080 view, against a bare loop that transforms every point and
// stores it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "BenchUtil.h"
#include "gis/GisUtil.h"
#include "gis/Track.h"
#include "gis/Zoom.h"

namespace {

constexpr int kTracks = 1000;
constexpr int kPoints = 1000;

// Passes of a planter over a field of 4 x 2 km: straight runs with a little
// noise, a quarter of them partly outside the view.
struct Field {
    DTrackArray tracks{nullptr};
    CZoom view;
    Field()
    {
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 0.3);
        for (int t = 0; t < kTracks; ++t) {
            DTrack* tr = tracks.Add();
            tr->SetCapacity(kPoints);
            const double y = 2.0 * t;
            for (int i = 0; i < kPoints; ++i) {
                GBDPOINT r{};
                r.X = -500 + 5.0 * i + noise(rng);
                r.Y = y + noise(rng);
                r.Seconds = uint32_t(i);
                tr->AddPoint(&r, t * kPoints + i);
            }
        }
        view.ExtendLimits(0, 0, 4000, 2000);
        view.SetWindowSize(1920, 1080);
        view.SetUnitsPerPixel(2000.0 / 1080);
    }
};

Field& TheField()
{
    static Field f;
    return f;
}

void BM_TracksToScreen(benchmark::State& state)
{
    Field& f = TheField();
    for (auto _ : state) {
        f.tracks.ToScreen(f.view, 1);
        benchmark::DoNotOptimize(f.tracks[0]->GetScreenPoints().GetCount());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kTracks) * kPoints);
}

// The floor: every point transformed as CZoom does it and stored.
void BM_BareTransformStore(benchmark::State& state)
{
    Field& f = TheField();
    std::vector<TPoint> out(size_t(kTracks) * kPoints);
    const double x0 = f.view.GetVisibleMinX(), y0 = f.view.GetVisibleMinY();
    const double px = f.view.GetPixelsPerUnitX(), py = f.view.GetPixelsPerUnitY();
    const double H = f.view.GetWindowHeight();
    for (auto _ : state) {
        size_t k = 0;
        for (int t = 0; t < kTracks; ++t) {
            const TRACKPOINT* p = f.tracks[t]->GetPoints();
            for (int i = 0; i < kPoints; ++i, ++k)
                out[k] = TPoint(SaturateToInt32((p[i].x - x0) * px), SaturateToInt32(H - py * (p[i].y - y0)));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kTracks) * kPoints);
}

} // namespace

BENCHMARK(BM_TracksToScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTransformStore)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return bench_util::RunAndPrintRatios(argc, argv,
                                         {{"ToScreen of 10^6 track points against a bare transform-and-store loop",
                                           "BM_TracksToScreen", "BM_BareTransformStore"}});
}
