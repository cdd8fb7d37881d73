// A prescription of just under 5,000,000 cells at cell size 1 (1000
// irregular zones, a third with holes, over four products) rasterised onto
// the prescription grid, and written whole as a prescription file, against
// a plain loop that writes the same spans (collected once beforehand) into
// a 32-bit pixel block, one byte per product.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchUtil.h"
#include "foundation/draw/Bitmap.h"
#include "gis/DPoints.h"
#include "gis/GISObjectArea.h"
#include "map/PolyFill.h"
#include "map/SRMGen.h"
#include "map/SeedRateMap.h"

namespace {

// Compares the prescription rasteriser and file generator with the least work that could fill the
// same cells. Map() builds one fixed set of zones and Grid() plans the cells they fall on. Spans()
// scan-fills those zones once into a flat list, so the baseline loop pays only for clearing and
// writing memory. Zones and spans are kept in function statics and shared by the benchmarks.
constexpr double kWest = -60.6, kSouth = -33.95;
constexpr double kSide = 2230.0 / 36000.0;  // 2230 x 2230 cells at cell size 1
constexpr int kTiles = 32;                  // 32 x 32 tiles, about 1000 zones

CSeedRateMap& Map()
{
    static CSeedRateMap* map = [] {
        auto* m = new CSeedRateMap;
        // The fixed seed makes the zones the same in every run. Adding, removing or reordering
        // u(rng) calls changes all shapes and values drawn after that point.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double t = kSide / kTiles;
        for (int r = 0; r < kTiles; ++r)
            for (int c = 0; c < kTiles; ++c) {
                DPolygon p;
                std::vector<double> xy;
                const double cx = kWest + (c + 0.5) * t, cy = kSouth + (r + 0.5) * t;
                const int n = 12 + int(u(rng) * 40);
                for (int i = 0; i < n; ++i) {
                    // The radius is 0.45 to 0.85 of a tile side, while a tile's edge is 0.5 from
                    // its centre. Zones can thus overlap their neighbours, and those on the rim
                    // can reach past the grid.
                    const double a = 2 * M_PI * i / n, rad = (0.45 + 0.4 * u(rng)) * t;
                    xy.push_back(cx + rad * std::cos(a));
                    xy.push_back(cy + rad * std::sin(a));
                }
                std::vector<uint32_t> starts = {0};
                if ((r + c) % 3 == 0) {
                    // A part is given by the index of its first vertex, so this must be taken
                    // before the hole is appended: after 20 outer vertices, starts is {0, 20}. The
                    // hole's radius of 0.15 tiles keeps it inside the outer ring.
                    starts.push_back(uint32_t(xy.size() / 2));
                    for (int i = 0; i < 6; ++i) {
                        const double a = 2 * M_PI * i / 6;
                        xy.push_back(cx + 0.15 * t * std::cos(a));
                        xy.push_back(cy + 0.15 * t * std::sin(a));
                    }
                }
                p.AddPoints(xy.data(), uint32_t(xy.size() / 2));
                p.SetParts(starts.data(), uint32_t(starts.size()));
                p.Value = 50 + int(u(rng) * 400);
                // As kTiles is a multiple of 4, the product is simply c % 4: each gets 8 whole
                // columns, 256 zones. Overlaps within a product therefore occur only between rows.
                m->AddPolygon(unsigned((r * kTiles + c) % 4), &p);
            }
        return m;
    }();
    return *map;
}

SRMGRID Grid()
{
    SRMGRID g{};
    PlanSRMGrid(kWest, kSouth, kWest + kSide, kSouth + kSide, 1, g);
    return g;
}

// The spans of every zone (x start, row, x end, product) on the grid.
const std::vector<int32_t>& Spans()
{
    static const std::vector<int32_t> spans = [] {
        std::vector<int32_t> v;
        const SRMGRID g = Grid();
        // BM_PlainSpanLoop does no bounds checks of its own and relies on this clip to stay inside
        // its block.
        const FILLCLIP clip{0, 0, double(g.columns - 1), double(g.rows - 1)};
        // The half-cell shifts put cell centres on whole numbers: a point half a cell east of
        // g.west gets x = 0, and one half a cell south of g.north gets y = 0. Rows count
        // southwards.
        const double scale = 36000.0 / g.cellSize, x0 = double(g.west) / g.cellSize + 0.5,
                     y0 = double(g.north) / g.cellSize - 0.5;
        struct Ctx {
            std::vector<int32_t>* out;
            int32_t product;
        } ctx{&v, 0};
        for (uint32_t i = 0; i < 4; ++i) {
            ctx.product = int32_t(i);
            const CGISPolygonLayer* layer = Map().Layers[i];
            for (uint32_t j = 0; j < layer->GetCount(); ++j) {
                const DPolygon* p = layer->GetAt(j);
                std::vector<double> xy;
                for (uint32_t k = 0; k < p->GetCount(); ++k) {
                    xy.push_back(p->GetX(k) * scale - x0);
                    xy.push_back(y0 - p->GetY(k) * scale);
                }
                ScanFillPolygon(clip, int(p->GetParts().GetCount()), int(p->GetCount()), p->GetParts().GetData(),
                                xy.data(),
                                [](void* c, int32_t xs, int32_t y, int32_t xe, int32_t) {
                                    // Span ends are inclusive, so xs == xe is one cell and only xs
                                    // > xe is empty.
                                    if (xs > xe) return;
                                    auto* k = static_cast<Ctx*>(c);
                                    k->out->insert(k->out->end(), {xs, y, xe, k->product});
                                },
                                &ctx);
            }
        }
        return v;
    }();
    return spans;
}

void BM_RasterizeSRM(benchmark::State& state)
{
    const SRMGRID g = Grid();
    uint32_t params[12];
    Map().CalcDoseParams(nullptr, params);
    CBitMap raster(pf32bit);
    for (auto _ : state) {
        if (!RasterizeSRMLayers(Map().Layers, g, params, raster)) state.SkipWithError("raster");
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = double(g.columns * g.rows);
    // Spans() may do its one-time collection here, after the timed loop.
    state.counters["spans"] = double(Spans().size() / 4);
}

void BM_GenerateSRMFile(benchmark::State& state)
{
    const std::string name = "/tmp/bench_srm_" + std::to_string(getpid()) + ".srm";
    // The same limits and cell size as in Grid(), so the file covers the area the raster benchmark
    // fills.
    CGISObjectArea box(kWest, kSouth, kWest + kSide, kSouth + kSide);
    for (auto _ : state)
        if (!Map().GenerateSRMFile(name.c_str(), 1, &box)) state.SkipWithError("generate");
    std::remove(name.c_str());
}

// Baseline: the same spans written by a plain loop, one byte per cell and
// product, after clearing the block to 255.
void BM_PlainSpanLoop(benchmark::State& state)
{
    const SRMGRID g = Grid();
    const std::vector<int32_t>& s = Spans();
    const size_t stride = size_t(g.columns) * 4;
    std::vector<uint8_t> block(stride * size_t(g.rows));
    for (auto _ : state) {
        std::fill(block.begin(), block.end(), 255);
        // Row 0 is the last row in memory, and higher rows lie at lower addresses. Span {10, 2,
        // 12, 3} starts at top - 2 * stride + 43 and writes three bytes, 4 apart: product 3 of
        // cells 10, 11 and 12.
        uint8_t* top = block.data() + (size_t(g.rows) - 1) * stride;
        for (size_t i = 0; i + 3 < s.size(); i += 4) {
            uint8_t* p = top - ptrdiff_t(s[i + 1]) * ptrdiff_t(stride) + size_t(s[i]) * 4 + size_t(s[i + 3]);
            for (int32_t x = s[i]; x <= s[i + 2]; ++x, p += 4) *p = 0x44;
        }
        benchmark::ClobberMemory();
    }
}

// No fixed iteration count is set, so the names carry no suffix and main() uses them bare.
BENCHMARK(BM_RasterizeSRM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateSRMFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSpanLoop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {{"Prescription raster vs plain span loop", "BM_RasterizeSRM", "BM_PlainSpanLoop"},
         {"Prescription file (raster and tiles written) vs plain span loop", "BM_GenerateSRMFile",
          "BM_PlainSpanLoop"}});
}
