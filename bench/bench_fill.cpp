// FillPolygon of a 10,000-vertex star ring and of a 10,000-vertex circle on
// a 4000 x 3000 DIB, each against a plain loop that writes the same spans
// straight into the pixel block; the drawing layer's Polygon (brush only) on
// the same star ring against a plain loop writing the runs of pixels it
// fills.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "foundation/draw/Bitmap.h"
#include "map/PolyFill.h"
#include "platform/gdi/Gdi.h"

namespace {

// Measures polygon filling at three depths: the full canvas call, the scan converter with a
// minimal callback, and a bare loop over spans worked out beforehand. Two fixed shapes feed them,
// both lying wholly inside the bitmap so that clipping removes nothing. Shapes and span lists are
// built once in function-local statics and fetched outside the timed loops. Span lists hold flat
// triples of x start, y and x end, with the end excluded, and PlainSpans replays such lists for
// the circle and for the runs read back from Polygon's output.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kVertices = 10000;

// A star-shaped ring around the middle of the bitmap: its radius wanders,
// so rows cross it many times.
std::vector<TPoint> MakeRing()
{
    // The fixed seed gives the same ring on every run with the same standard library.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> r(600.0, 1450.0);
    std::vector<TPoint> pts(kVertices);
    for (int i = 0; i < kVertices; ++i) {
        const double a = 2 * M_PI * i / kVertices;
        const double radius = r(rng);
        // With a radius below 1450 around (2000, 1500), x stays within 550 to 3450 and y within 50
        // to 2950. The coordinates are positive, so the cast to int rounds them down.
        pts[i] = TPoint(int(2000 + radius * std::cos(a)), int(1500 + radius * std::sin(a)));
    }
    return pts;
}

// Flat triples of x start, y, x end; the size is a multiple of three and the pixel at x end is not
// part of the span.
struct SpanList {
    std::vector<int32_t> v;
};

// Callback for FillPolygonInt, with ctx pointing to the SpanList to extend. The two x values are
// sorted, so a span delivered from right to left, such as 9 to 5, is stored as 5 to 9 and the
// replay loops can simply count upwards.
void Collect(void* ctx, int32_t xs, int32_t y, int32_t xe, int32_t)
{
    auto& v = static_cast<SpanList*>(ctx)->v;
    v.push_back(std::min(xs, xe));
    v.push_back(y);
    v.push_back(std::max(xs, xe));
}

// A circle of radius 1400 around the middle: two crossings a row.
std::vector<TPoint> MakeCircle()
{
    std::vector<TPoint> pts(kVertices);
    for (int i = 0; i < kVertices; ++i) {
        const double a = 2 * M_PI * i / kVertices;
        pts[i] = TPoint(int(2000 + 1400 * std::cos(a)), int(1500 + 1400 * std::sin(a)));
    }
    return pts;
}

const std::vector<TPoint>& Ring()
{
    static const std::vector<TPoint> ring = MakeRing();
    return ring;
}

const std::vector<TPoint>& Circle()
{
    static const std::vector<TPoint> circle = MakeCircle();
    return circle;
}

// The spans of a shape, as FillPolygon computes them.
SpanList SpansOf(const std::vector<TPoint>& shape)
{
    // The shape must have exactly kVertices points, because that constant and not shape.size() is
    // passed on as the vertex count.
    SpanList s;
    std::vector<double> xy;
    for (const TPoint& p : shape) {
        // The shift of 0.1 keeps vertices off whole-number rows and columns: (2000, 1500) becomes
        // (2000.1, 1500.1). BM_ScanFillToBlock applies the same shift, and the two must stay equal
        // for the spans to match.
        xy.push_back(p.x + 0.1);
        xy.push_back(p.y + 0.1);
    }
    // There is one ring, and it starts at vertex 0.
    const uint32_t start = 0;
    FillPolygonInt(1, kVertices, &start, xy.data(), Collect, &s);
    return s;
}

const SpanList& Spans()
{
    static const SpanList spans = SpansOf(Ring());
    return spans;
}

const SpanList& CircleSpans()
{
    static const SpanList spans = SpansOf(Circle());
    return spans;
}

void FillShape(benchmark::State& state, const std::vector<TPoint>& shape)
{
    CBitMap bmp(pf32bit, bmDIB);
    if (!bmp.Create(kWidth, kHeight)) {
        state.SkipWithError("no bitmap");
        return;
    }
    const uint32_t start = 0;
    for (auto _ : state) {
        FillPolygonPoints(bmp.GetCanvas(), shape.data(), kVertices, &start, 1, clRed, clRed);
        // Makes the compiler treat the pixels as read here, so that writes to the bitmap cannot be
        // dropped or moved out of the iteration.
        benchmark::ClobberMemory();
    }
}

// Replays a list of triples into a fresh bitmap of its own. The spans must lie inside kWidth x
// kHeight, since nothing is clipped here.
void PlainSpans(benchmark::State& state, const SpanList& spans)
{
    CBitMap bmp(pf32bit, bmDIB);
    if (!bmp.Create(kWidth, kHeight)) {
        state.SkipWithError("no bitmap");
        return;
    }
    const std::vector<int32_t>& s = spans.v;
    // The DIB is stored bottom-up, so row 0 is the last one in memory and row y lies y strides
    // before it: y = 2999 ends up at the start of the block.
    uint8_t* top = bmp.GetBits() + size_t(kHeight - 1) * bmp.GetStride();
    const int stride = bmp.GetStride();
    for (auto _ : state) {
        // Written as i + 2 < size() so that an empty list ends the loop at once; size() - 2 would
        // wrap around to a huge unsigned number.
        for (size_t i = 0; i + 2 < s.size(); i += 3) {
            // The cast to ptrdiff_t keeps the row offset signed and wide enough for the whole
            // block.
            uint32_t* row = reinterpret_cast<uint32_t*>(top - ptrdiff_t(s[i + 1]) * stride);
            // 0x00FF0000 is red in a 32-bit DIB pixel, matching the clRed that the canvas side
            // fills with.
            for (int32_t x = s[i]; x < s[i + 2]; ++x) row[x] = 0x00FF0000u;
        }
        benchmark::ClobberMemory();
    }
}

void BM_FillPolygonCircle(benchmark::State& state) { FillShape(state, Circle()); }
void BM_PlainSpanLoopCircle(benchmark::State& state) { PlainSpans(state, CircleSpans()); }

void BM_FillPolygon(benchmark::State& state)
{
    CBitMap bmp(pf32bit, bmDIB);
    if (!bmp.Create(kWidth, kHeight)) {
        state.SkipWithError("no bitmap");
        return;
    }
    const std::vector<TPoint>& ring = Ring();
    const uint32_t start = 0;
    for (auto _ : state) {
        FillPolygonPoints(bmp.GetCanvas(), ring.data(), kVertices, &start, 1, clRed, clRed);
        benchmark::ClobberMemory();
    }
    // A span takes three integers, hence the division. Spans() is called after the loop, so
    // building the list on first use does not count as fill time.
    state.counters["spans"] = double(Spans().v.size() / 3);
}

// Scan conversion alone, with the spans written straight into the block.
void BM_ScanFillToBlock(benchmark::State& state)
{
    CBitMap bmp(pf32bit, bmDIB);
    if (!bmp.Create(kWidth, kHeight)) {
        state.SkipWithError("no bitmap");
        return;
    }
    std::vector<double> xy;
    for (const TPoint& p : Ring()) {
        xy.push_back(p.x + 0.1);
        xy.push_back(p.y + 0.1);
    }
    // A lambda without captures is needed for the plain function pointer, so the address of row 0
    // and the stride travel through ctx.
    struct Target {
        uint8_t* top;
        int stride;
    } target{bmp.GetBits() + size_t(kHeight - 1) * bmp.GetStride(), bmp.GetStride()};
    const uint32_t start = 0;
    for (auto _ : state) {
        FillPolygonInt(1, kVertices, &start, xy.data(),
                       [](void* ctx, int32_t xs, int32_t y, int32_t xe, int32_t) {
                           auto* t = static_cast<Target*>(ctx);
                           uint32_t* row = reinterpret_cast<uint32_t*>(t->top - ptrdiff_t(y) * t->stride);
                           // std::fill stops before its end pointer, which gives the same excluded
                           // x end as in the collected spans.
                           std::fill(row + std::min(xs, xe), row + std::max(xs, xe), 0x00FF0000u);
                       },
                       &target);
        benchmark::ClobberMemory();
    }
}

// Baseline: the same spans, precomputed, filled by a plain loop.
void BM_PlainSpanLoop(benchmark::State& state)
{
    CBitMap bmp(pf32bit, bmDIB);
    if (!bmp.Create(kWidth, kHeight)) {
        state.SkipWithError("no bitmap");
        return;
    }
    const std::vector<int32_t>& s = Spans().v;
    uint8_t* top = bmp.GetBits() + size_t(kHeight - 1) * bmp.GetStride();
    const int stride = bmp.GetStride();
    for (auto _ : state) {
        for (size_t i = 0; i + 2 < s.size(); i += 3) {
            uint32_t* row = reinterpret_cast<uint32_t*>(top - ptrdiff_t(s[i + 1]) * stride);
            for (int32_t x = s[i]; x < s[i + 2]; ++x) row[x] = 0x00FF0000u;
        }
        benchmark::ClobberMemory();
    }
}

// The drawing layer's Polygon filling the star ring with a solid brush
// and no pen.
void StarPolygon(HDC dc)
{
    Polygon(dc, Ring().data(), kVertices);
}

// Selects a solid red brush and the null pen for its lifetime, so Polygon paints the interior
// without an outline. The DC must outlive the object, because the destructor still selects into
// it.
struct BrushOnly {
    HDC dc;
    // Has to be declared before oldBrush: members are initialised in declaration order, and the
    // constructor selects this brush while initialising oldBrush.
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ oldBrush, oldPen;
    explicit BrushOnly(HDC d)
        : dc(d), oldBrush(SelectObject(d, brush)), oldPen(SelectObject(d, GetStockObject(NULL_PEN)))
    {
    }
    ~BrushOnly()
    {
        // The old objects go back first, since a brush should not be deleted while it is selected
        // into a DC. The null pen is a stock object and needs no deletion.
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(brush);
    }
};

void BM_PolygonStar(benchmark::State& state)
{
    CBitMap bmp(pf32bit, bmDIB);
    if (!bmp.Create(kWidth, kHeight)) {
        state.SkipWithError("no bitmap");
        return;
    }
    BrushOnly b(bmp.GetDC());
    for (auto _ : state) {
        StarPolygon(b.dc);
        benchmark::ClobberMemory();
    }
}

// The runs of pixels that Polygon fills on the star ring (y, x start, x end).
const std::vector<int32_t>& PolygonStarRuns()
{
    // Draws the star once and reads the result back, so the baseline writes the very pixels that
    // Polygon touched. The list stays empty if the bitmap cannot be created, which
    // BM_PlainPolygonStarRuns reports as an error.
    static const std::vector<int32_t> runs = [] {
        std::vector<int32_t> v;
        CBitMap bmp(pf32bit, bmDIB);
        if (!bmp.Create(kWidth, kHeight)) return v;
        const int stride = bmp.GetStride();
        // Clearing to zero lets the scan below take any non-zero pixel as filled; the red of the
        // brush is non-zero.
        for (int y = 0; y < kHeight; ++y) std::memset(bmp.GetBits() + size_t(y) * stride, 0, size_t(kWidth) * 4);
        {
            // The inner scope puts the old brush and pen back before the pixels are read and
            // before bmp is destroyed.
            BrushOnly b(bmp.GetDC());
            StarPolygon(b.dc);
        }
        const uint8_t* top = bmp.GetBits() + size_t(kHeight - 1) * stride;
        for (int y = 0; y < kHeight; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(top - ptrdiff_t(y) * stride);
            // There is no increment in the header: the body moves x past one empty pixel or past a
            // whole run.
            for (int x = 0; x < kWidth;) {
                if (row[x] == 0) {
                    ++x;
                    continue;
                }
                const int from = x;
                while (x < kWidth && row[x] != 0) ++x;
                // Pushed as x start, y, x end, the order PlainSpans expects. Filled pixels 5 to 8
                // in row y give {5, y, 9}.
                v.insert(v.end(), {from, y, x});
            }
        }
        return v;
    }();
    return runs;
}

void BM_PlainPolygonStarRuns(benchmark::State& state)
{
    SpanList runs;
    const std::vector<int32_t>& r = PolygonStarRuns();
    // Copies the runs into a SpanList, the type PlainSpans takes; this happens before its timed
    // loop starts.
    for (size_t i = 0; i + 2 < r.size(); i += 3) runs.v.insert(runs.v.end(), {r[i], r[i + 1], r[i + 2]});
    if (runs.v.empty()) {
        state.SkipWithError("no runs");
        return;
    }
    state.counters["runs"] = double(runs.v.size() / 3);
    PlainSpans(state, runs);
}

BENCHMARK(BM_FillPolygon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanFillToBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSpanLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillPolygonCircle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSpanLoopCircle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonStar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPolygonStarRuns)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The names must match the registered ones exactly. They have no iteration suffix because no
    // count is fixed above, and both star-ring rows for FillPolygon and for scan conversion share
    // one baseline.
    return bench_util::RunAndPrintRatios(argc, argv,
                                         {
                                             {"10,000-vertex star ring: FillPolygon / plain span loop", "BM_FillPolygon",
                                              "BM_PlainSpanLoop"},
                                             {"10,000-vertex star ring, scan conversion alone / plain span loop",
                                              "BM_ScanFillToBlock",
                                              "BM_PlainSpanLoop"},
                                             {"10,000-vertex circle: FillPolygon / plain span loop",
                                              "BM_FillPolygonCircle", "BM_PlainSpanLoopCircle"},
                                             {"10,000-vertex star ring: drawing layer's Polygon / plain run loop",
                                              "BM_PolygonStar", "BM_PlainPolygonStarRuns"},
                                         });
}
