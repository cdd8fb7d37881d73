// One double-buffered paint of a 1920 x 1080 subclassed window (the view's
// back bitmap, one opaque copy over the whole update rectangle, goes
// straight onto the window), and of a 24-bit one, against a bare memcpy of
// the frame; a million short slanted track segments
// drawn through TCanvas::LineTo on a 1920 x 1080 32-bit DIB, against a plain
// Bresenham loop writing the same number of pixels into a block.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <cstdlib>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "foundation/draw/Bitmap.h"
#include "foundation/draw/WinCtrl.h"
#include "platform/gdi/Graphics.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/WinUser.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

class View : public CSCWinCtrl {
public:
    explicit View(TPixelFormat format) : CSCWinCtrl(true), back(format, bmDIB) {}
    CBitMap back;
    long paints = 0;

protected:
    bool OnPaint(TCanvas* canvas) override
    {
        ++paints;
        return back.Blt(canvas->Handle, 0, 0, 0, 0, SRCCOPY);
    }
};

void DoubleBufferedPaint(benchmark::State& state, TPixelFormat format)
{
    HWND top = CreateLayerWindow(nullptr, 0, 0, kWidth, kHeight, "Tellurion");
    WidgetFromWindow(top)->show();
    QCoreApplication::processEvents();
    View view(format);
    if (!view.back.Create(kWidth, kHeight) || !view.back.Fill(clTeal)) {
        state.SkipWithError("no bitmap");
        return;
    }
    view.Attach(top);
    for (auto _ : state) view.Invalidate(true);
    if (view.paints < long(state.iterations())) state.SkipWithError("not every paint ran");
    view.Attach(nullptr);
    DestroyWindow(top);
    QCoreApplication::processEvents();
}

void BM_DoubleBufferedPaint(benchmark::State& state) { DoubleBufferedPaint(state, pf32bit); }
// The map view's back bitmap has 24 bits a pixel.
void BM_DoubleBufferedPaint24(benchmark::State& state) { DoubleBufferedPaint(state, pf24bit); }

void BM_MemcpyFrame(benchmark::State& state)
{
    std::vector<uint8_t> a(size_t(kWidth) * kHeight * 4, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
}

// A million segments of about 20 pixels in every direction, none along a
// row or a column, all inside the image.
struct Segment {
    int x0, y0, x1, y1;
};

const std::vector<Segment>& Segments()
{
    static const std::vector<Segment> segments = [] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> px(20, kWidth - 21), py(20, kHeight - 21);
        std::uniform_real_distribution<double> angle(0.0, 2 * M_PI);
        std::vector<Segment> v;
        v.reserve(1000000);
        while (v.size() < 1000000) {
            const double a = angle(rng);
            Segment s{px(rng), py(rng), 0, 0};
            s.x1 = s.x0 + int(std::lround(20 * std::cos(a)));
            s.y1 = s.y0 + int(std::lround(20 * std::sin(a)));
            if (s.x1 != s.x0 && s.y1 != s.y0) v.push_back(s);
        }
        return v;
    }();
    return segments;
}

void BM_CanvasSlantedLines(benchmark::State& state)
{
    TBitmap bmp;
    bmp.PixelFormat = pf32bit;
    bmp.SetSize(kWidth, kHeight);
    TCanvas* canvas = bmp.Canvas;
    canvas->Pen->Color = clRed;
    const std::vector<Segment>& segments = Segments();
    for (auto _ : state) {
        for (const Segment& s : segments) {
            canvas->MoveTo(s.x0, s.y0);
            canvas->LineTo(s.x1, s.y1);
        }
        benchmark::ClobberMemory();
    }
    if (canvas->Pixels[segments[0].x0][segments[0].y0] != TColor(clRed)) state.SkipWithError("nothing drawn");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(segments.size()));
}

// The same segments handed to one run of segments that resolves the pen,
// mode and clip once.
void BM_PenRunsSlantedLines(benchmark::State& state)
{
    TBitmap bmp;
    bmp.PixelFormat = pf32bit;
    bmp.SetSize(kWidth, kHeight);
    TCanvas* canvas = bmp.Canvas;
    canvas->Pen->Color = clRed;
    const std::vector<Segment>& segments = Segments();
    for (auto _ : state) {
        gdi::PenRuns runs(canvas->PenHandle());
        for (const Segment& s : segments) runs.Segment(s.x0, s.y0, s.x1, s.y1);
        benchmark::ClobberMemory();
    }
    if (canvas->Pixels[segments[0].x0][segments[0].y0] != TColor(clRed)) state.SkipWithError("nothing drawn");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(segments.size()));
}

// Baseline: the same segments, end point left out, by a plain Bresenham loop.
void BM_PlainBresenham(benchmark::State& state)
{
    std::vector<uint32_t> block(size_t(kWidth) * kHeight, 0x00FFFFFFu);
    const std::vector<Segment>& segments = Segments();
    for (auto _ : state) {
        uint32_t* bits = block.data();
        for (const Segment& s : segments) {
            const int dx = std::abs(s.x1 - s.x0), dy = -std::abs(s.y1 - s.y0);
            const int sx = s.x0 < s.x1 ? 1 : -1, sy = s.y0 < s.y1 ? 1 : -1;
            int err = dx + dy, x = s.x0, y = s.y0;
            for (int n = std::max(dx, -dy); n > 0; --n) {
                bits[size_t(y) * kWidth + size_t(x)] = 0x000000FFu;
                const int e2 = 2 * err;
                if (e2 >= dy) {
                    err += dy;
                    x += sx;
                }
                if (e2 <= dx) {
                    err += dx;
                    y += sy;
                }
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(segments.size()));
}

BENCHMARK(BM_DoubleBufferedPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleBufferedPaint24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasSlantedLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBresenham)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PenRunsSlantedLines)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {{"one 1920x1080 double-buffered paint / memcpy of the frame", "BM_DoubleBufferedPaint", "BM_MemcpyFrame"},
         {"the same paint of a 24-bit back bitmap / memcpy of the frame", "BM_DoubleBufferedPaint24",
          "BM_MemcpyFrame"},
         {"10^6 slanted 20-pixel segments, canvas lines / plain Bresenham", "BM_CanvasSlantedLines",
          "BM_PlainBresenham"},
         {"10^6 slanted 20-pixel segments, one pen run / plain Bresenham", "BM_PenRunsSlantedLines",
          "BM_PlainBresenham"}});
}
