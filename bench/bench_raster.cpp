// FillPolygonRaster of 3000 irregular polygons with holes, tiled over a
// 6000 x 4000 raster of 8 and of 32 bits, against a plain loop that writes
// the same spans (collected once beforehand) straight into the pixel block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "BenchUtil.h"
#include "foundation/draw/Bitmap.h"
#include "gis/PointArray.h"
#include "map/Raster.h"

namespace {

// Fills the same polygons through FillPolygonRaster and through a bare loop over their precomputed
// spans, at two pixel depths. Polygons() and Spans() each build their data once and keep it, and
// Spans() scans the rings that Polygons() made. FillAll passes the polygons to the fill, while
// PlainLoop walks the flat span array and does no geometry. Each tile measures 6000 / 60 = 100 by
// 4000 / 50 = 80 pixels.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kCols = 60;
constexpr int kRows = 50;  // 3000 polygons

// One wandering ring per tile of the grid, a little larger than its tile so
// neighbours overlap, with one hole in every second polygon.
std::vector<std::unique_ptr<TPointArray>> MakePolygons()
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::unique_ptr<TPointArray>> polys;
    const double tw = double(kWidth) / kCols, th = double(kHeight) / kRows;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            auto p = std::make_unique<TPointArray>();
            const double cx = (c + 0.5) * tw, cy = (r + 0.5) * th;
            // Ring sizes run from 12 to 51 points.
            const int n = 12 + int(u(rng) * 40);
            p->AddPart(0);
            for (int i = 0; i < n; ++i) {
                const double a = 2 * M_PI * i / n;
                // The radius varies from 0.35 to 0.75 of a tile. A tile ends 0.5 from its centre,
                // so a ring can reach a quarter tile into its neighbours, or past the raster's
                // edge in the outer tiles.
                const double rad = 0.35 + 0.4 * u(rng);
                p->Add(cx + rad * tw * std::cos(a), cy + rad * th * std::sin(a));
            }
            if ((r + c) % 2 == 0) {
                // A part is given by the index of its first point, so the hole starts at the
                // current count. Its radius of 0.15 keeps it inside the ring, which never comes
                // closer than 0.35 at its vertices.
                p->AddPart(p->GetCount());
                for (int i = 0; i < 6; ++i) {
                    const double a = 2 * M_PI * i / 6;
                    p->Add(cx + 0.15 * tw * std::cos(a), cy + 0.15 * th * std::sin(a));
                }
            }
            polys.push_back(std::move(p));
        }
    return polys;
}

const std::vector<std::unique_ptr<TPointArray>>& Polygons()
{
    static const auto polys = MakePolygons();
    return polys;
}

// The spans of every polygon, ordered ends (x start, y, x end), as the fill
// computes them.
const std::vector<int32_t>& Spans()
{
    static const std::vector<int32_t> spans = [] {
        std::vector<int32_t> v;
        // The limits are the last valid pixel indexes, 5999 and 3999, because the spans include
        // both ends.
        const FILLCLIP clip{0, 0, kWidth - 1.0, kHeight - 1.0};
        for (const auto& p : Polygons()) {
            std::vector<double> xy;
            for (uint32_t i = 0; i < p->GetCount(); ++i) {
                xy.push_back(p->GetPoints()[i].x + 0.1);
                xy.push_back(p->GetPoints()[i].y + 0.1);
            }
            ScanFillPolygon(clip, int(p->GetParts().GetCount()), int(p->GetCount()), p->GetParts().GetData(),
                            xy.data(),
                            [](void* ctx, int32_t xs, int32_t y, int32_t xe, int32_t) {
                                // The callback takes no captures; the target vector arrives
                                // through ctx, the last argument of the scan.
                                auto* out = static_cast<std::vector<int32_t>*>(ctx);
                                out->push_back(std::min(xs, xe));
                                out->push_back(y);
                                out->push_back(std::max(xs, xe));
                            },
                            &v);
        }
        return v;
    }();
    return spans;
}

void FillAll(benchmark::State& state, unsigned bits)
{
    CBitMap bmp;
    if (!bmp.Create(kWidth, kHeight, bits)) {
        state.SkipWithError("no bitmap");
        return;
    }
    const auto& polys = Polygons();
    for (auto _ : state) {
        int k = 0;
        // At 32 bits the second argument cycles through 0, 1, 2, 3 from polygon to polygon; at 8
        // bits the mask keeps it at 0.
        for (const auto& p : polys) FillPolygonRaster(&bmp, (k++) & (bits == 8 ? 0 : 3), p.get(), 0x11223344, false, 100);
        benchmark::ClobberMemory();
    }
    // Three numbers make one span. Spans() may be built here for the first time, but the timed
    // loop is already over.
    state.counters["spans"] = double(Spans().size() / 3);
}

// Baseline: the same spans written by a plain loop, one byte per pixel.
void PlainLoop(benchmark::State& state, unsigned bits)
{
    CBitMap bmp;
    if (!bmp.Create(kWidth, kHeight, bits)) {
        state.SkipWithError("no bitmap");
        return;
    }
    const std::vector<int32_t>& s = Spans();
    const int stride = bmp.GetStride(), bytes = int(bits / 8);
    // The rows are stored bottom-up: y = 0 is the last row in memory, and each step in y goes back
    // by one stride.
    uint8_t* top = bmp.GetBits() + size_t(kHeight - 1) * stride;
    for (auto _ : state) {
        for (size_t i = 0; i + 2 < s.size(); i += 3) {
            uint8_t* p = top - ptrdiff_t(s[i + 1]) * stride + size_t(s[i]) * bytes;
            // The end pixel is included, so a span from 10 to 12 writes three pixels. At 32 bits p
            // moves four bytes but only the first is written. 0x44 is the low byte of the value
            // FillAll passes.
            for (int32_t x = s[i]; x <= s[i + 2]; ++x, p += bytes) *p = 0x44;
        }
        benchmark::ClobberMemory();
    }
}

void BM_FillPolygonRaster8(benchmark::State& state) { FillAll(state, 8); }
void BM_PlainSpanLoop8(benchmark::State& state) { PlainLoop(state, 8); }
void BM_FillPolygonRaster32(benchmark::State& state) { FillAll(state, 32); }
void BM_PlainSpanLoop32(benchmark::State& state) { PlainLoop(state, 32); }

BENCHMARK(BM_FillPolygonRaster8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSpanLoop8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillPolygonRaster32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSpanLoop32)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench_util::RunAndPrintRatios(argc, argv,
                                         {{"FillPolygonRaster 8-bit vs plain span loop", "BM_FillPolygonRaster8",
                                           "BM_PlainSpanLoop8"},
                                          {"FillPolygonRaster 32-bit vs plain span loop", "BM_FillPolygonRaster32",
                                           "BM_PlainSpanLoop32"}});
}
