// The stretch of an 8-bit 4096 x 4096 image onto a 32-bit 1920 x 1080 DIB
// (SRCCOPY), against a loop that maps the same source pixels through a
// 256-entry table; 10,000 filled polygons of 20 vertices with outlines on a
// 1920 x 1080 DIB, against the same spans and outline pixels written
// directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "BenchUtil.h"
#include "map/PolyFill.h"
#include "platform/gdi/Gdi.h"

namespace {

constexpr int kDstW = 1920;
constexpr int kDstH = 1080;
constexpr int kSrc = 4096;

// A 32-bit top-down DIB selected into a memory DC.
struct Target {
    // The initializer runs before the constructor body, so the DC exists when the DIB section is
    // made and selected.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    Target()
    {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = kDstW;
        // A negative height makes row 0 the first in memory. With 4 bytes a pixel the rows need no
        // padding, so pixel (x, y) is bits[y * kDstW + x], which the baselines rely on.
        bi.bmiHeader.biHeight = -kDstH;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = SelectObject(dc, bmp);
    }
    ~Target()
    {
        // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back
        // first.
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
};

struct Image8 {
    // Header and colour table lie back to back as in a BITMAPINFO with 256 entries, which is what
    // the cast in the StretchDIBits call needs.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[256];
    } bi{};
    std::vector<uint8_t> bits = std::vector<uint8_t>(size_t(kSrc) * kSrc);
    Image8()
    {
        bi.h.biSize = sizeof(BITMAPINFOHEADER);
        bi.h.biWidth = kSrc;
        bi.h.biHeight = -kSrc;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = 8;
        // RGBQUAD starts with blue, then green and red. Entry 40 gets blue 40, green 215 and red
        // 24, because 280 wraps at 256.
        for (int i = 0; i < 256; ++i) bi.colors[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
        // The fixed seed gives the same pixels in every run, so times can be compared between
        // runs.
        std::mt19937 rng(7);
        for (auto& b : bits) b = uint8_t(rng());
    }
};

const Image8& Source()
{
    // Built on the first call, which both stretch benchmarks make before their timed loop, and
    // shared by them afterwards.
    static const Image8 image;
    return image;
}

void BM_StretchDIBits8To32(benchmark::State& state)
{
    Target t;
    const Image8& src = Source();
    for (auto _ : state) {
        StretchDIBits(t.dc, 0, 0, kDstW, kDstH, 0, 0, kSrc, kSrc, src.bits.data(),
                      reinterpret_cast<const BITMAPINFO*>(&src.bi), DIB_RGB_COLORS, SRCCOPY);
        // Makes the compiler treat the written pixels as observed, so it can't drop the work of an
        // iteration.
        benchmark::ClobberMemory();
    }
}

// Baseline: the source pixel of every destination pixel (the same nearest
// choice) through a 256-entry table.
void BM_TableLoop8To32(benchmark::State& state)
{
    Target t;
    const Image8& src = Source();
    uint32_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = (uint32_t(src.bi.colors[i].rgbRed) << 16) | (uint32_t(src.bi.colors[i].rgbGreen) << 8) |
                   src.bi.colors[i].rgbBlue;
    std::vector<int> cols(kDstW);
    // Takes the source column under the centre of each destination pixel: x = 0 gives 4096 / 3840
    // = 1, x = 1 gives 12288 / 3840 = 3, and the last, x = 1919, gives 4094, still inside the row.
    for (int x = 0; x < kDstW; ++x) cols[size_t(x)] = int((2 * int64_t(x) + 1) * kSrc / (2 * int64_t(kDstW)));
    for (auto _ : state) {
        for (int y = 0; y < kDstH; ++y) {
            // The same rule for rows, from 1 for y = 0 to 4094 for y = 1079. The division must be
            // done before the multiplication by the row length, or the pointer would land inside a
            // row.
            const uint8_t* s = src.bits.data() + size_t((2 * int64_t(y) + 1) * kSrc / (2 * int64_t(kDstH))) * kSrc;
            uint32_t* d = t.bits + size_t(y) * kDstW;
            for (int x = 0; x < kDstW; ++x) d[x] = table[s[cols[size_t(x)]]];
        }
        benchmark::ClobberMemory();
    }
}

constexpr int kPolygons = 10000;
constexpr int kCorners = 20;

// Small star-shaped polygons spread over the target.
const std::vector<POINT>& Polygons()
{
    static const std::vector<POINT> pts = [] {
        std::mt19937 rng(11);
        // Centres stay 20 pixels from the edges and radii below 18, so every corner falls inside
        // the target. The direct baseline writes without bounds checks and depends on this.
        std::uniform_real_distribution<double> cx(20, kDstW - 20), cy(20, kDstH - 20), r(4, 18);
        std::vector<POINT> v;
        for (int p = 0; p < kPolygons; ++p) {
            const double x = cx(rng), y = cy(rng);
            for (int i = 0; i < kCorners; ++i) {
                // Corners go round in equal steps of 18 degrees, each with its own radius, which
                // gives the jagged outline.
                const double a = 2 * M_PI * i / kCorners, radius = r(rng);
                v.push_back(POINT{int(x + radius * std::cos(a)), int(y + radius * std::sin(a))});
            }
        }
        return v;
    }();
    return pts;
}

void BM_PolygonsWithOutlines(benchmark::State& state)
{
    Target t;
    HBRUSH brush = CreateSolidBrush(RGB(120, 200, 80));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(20, 20, 20));
    HGDIOBJ ob = SelectObject(t.dc, brush), op = SelectObject(t.dc, pen);
    const std::vector<POINT>& pts = Polygons();
    for (auto _ : state) {
        for (int p = 0; p < kPolygons; ++p) Polygon(t.dc, pts.data() + size_t(p) * kCorners, kCorners);
        benchmark::ClobberMemory();
    }
    // Brush and pen must leave the DC before they are deleted.
    SelectObject(t.dc, ob);
    SelectObject(t.dc, op);
    DeleteObject(brush);
    DeleteObject(pen);
}

// The same polygons with a part of the work only: the fill alone (null pen,
// arg 1), the outline alone (null brush, arg 2), and the corners pulled into
// a 2 x 2 box (arg 3), or three of them on one point (arg 4), which leaves
// little but the per-polygon set-up.
void BM_PolygonParts(benchmark::State& state)
{
    Target t;
    const int part = int(state.range(0));
    HBRUSH brush = part == 2 ? HBRUSH(GetStockObject(NULL_BRUSH)) : CreateSolidBrush(RGB(120, 200, 80));
    HPEN pen = part == 1 ? HPEN(GetStockObject(NULL_PEN)) : CreatePen(PS_SOLID, 1, RGB(20, 20, 20));
    HGDIOBJ ob = SelectObject(t.dc, brush), op = SelectObject(t.dc, pen);
    std::vector<POINT> pts = Polygons();
    // i - i % kCorners is the polygon's first corner. Its own offset is 0, so changing the points
    // in place keeps it intact for the others. For arg 3 the offsets repeat as (0,0), (1,0),
    // (0,1), (1,1); for arg 4 they are all 0.
    if (part >= 3)
        for (size_t i = 0; i < pts.size(); ++i) pts[i] = POINT{pts[i - i % kCorners].x + (part == 3 ? int(i % 2) : 0),
                                  pts[i - i % kCorners].y + (part == 3 ? int(i / 2 % 2) : 0)};
    for (auto _ : state) {
        for (int p = 0; p < kPolygons; ++p) Polygon(t.dc, pts.data() + size_t(p) * kCorners, part == 4 ? 3 : kCorners);
        benchmark::ClobberMemory();
    }
    SelectObject(t.dc, ob);
    SelectObject(t.dc, op);
    // Only objects created here are deleted; the stock brush and pen belong to the system.
    if (part != 2) DeleteObject(brush);
    if (part != 1) DeleteObject(pen);
}

// The fill spans of every polygon and the pixels of its outline, made once.
struct Picture {
    std::vector<int32_t> spans;   // y, x0, x1
    std::vector<int32_t> dots;    // x, y
};

const Picture& PolygonPicture()
{
    static const Picture pic = [] {
        Picture p;
        const std::vector<POINT>& pts = Polygons();
        std::vector<double> xy(kCorners * 2);
        const uint32_t start = 0;
        for (int k = 0; k < kPolygons; ++k) {
            const POINT* q = pts.data() + size_t(k) * kCorners;
            for (int i = 0; i < kCorners; ++i) {
                // Adding 0.5 moves each corner from the pixel's edge to its centre.
                xy[size_t(2 * i)] = q[i].x + 0.5;
                xy[size_t(2 * i + 1)] = q[i].y + 0.5;
            }
            // The callback captures nothing, so it can be passed as a plain function pointer; the
            // span list reaches it through ctx. It stores the smaller x first, whichever way the
            // span was reported.
            FillPolygonInt(1, kCorners, &start, xy.data(),
                           [](void* ctx, int32_t xs, int32_t y, int32_t xe, int32_t) {
                               auto* v = static_cast<std::vector<int32_t>*>(ctx);
                               v->insert(v->end(), {y, std::min(xs, xe), std::max(xs, xe)});
                           },
                           &p.spans);
            for (int i = 0; i < kCorners; ++i) {
                const POINT a = q[i], b = q[(i + 1) % kCorners];
                // One dot per step along the longer axis: from (0,0) to (5,2), n is 5 and y runs
                // 0, 0, 0, 1, 1. The end point is left to the next edge, and two equal corners
                // give n = 0, so nothing is divided by zero.
                const int n = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
                for (int s = 0; s < n; ++s)
                    p.dots.insert(p.dots.end(), {a.x + (b.x - a.x) * s / n, a.y + (b.y - a.y) * s / n});
            }
        }
        return p;
    }();
    return pic;
}

void BM_PolygonSpansDirect(benchmark::State& state)
{
    Target t;
    // Fetched before the loop, so computing spans and dots is not part of the measured time.
    const Picture& pic = PolygonPicture();
    for (auto _ : state) {
        for (size_t i = 0; i + 2 < pic.spans.size(); i += 3) {
            uint32_t* row = t.bits + size_t(pic.spans[i]) * kDstW;
            // The right end is exclusive, so a span with equal ends writes nothing. The value is
            // the brush colour 120, 200, 80 in the DIB's order, with red in the high byte.
            for (int32_t x = pic.spans[i + 1]; x < pic.spans[i + 2]; ++x) row[x] = 0x0078C850u;
        }
        for (size_t i = 0; i + 1 < pic.dots.size(); i += 2)
            t.bits[size_t(pic.dots[i + 1]) * kDstW + size_t(pic.dots[i])] = 0x00141414u;
        benchmark::ClobberMemory();
    }
}

// No fixed iteration count is set here, so the reported names carry no suffix and match the plain
// names in main.
BENCHMARK(BM_StretchDIBits8To32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableLoop8To32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonsWithOutlines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonSpansDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonParts)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // BM_PolygonParts is in no pair, so its times appear in the console report without a ratio.
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {{"8-bit 4096^2 stretched onto 32-bit 1920x1080: StretchDIBits / 256-entry table loop",
          "BM_StretchDIBits8To32", "BM_TableLoop8To32"},
         {"10,000 outlined 20-vertex polygons: Polygon / spans written directly", "BM_PolygonsWithOutlines",
          "BM_PolygonSpansDirect"}});
}
