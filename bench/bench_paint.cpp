// One double-buffered paint of a 1920 x 1080 subclassed window (the view's
// back bitmap copied into the buffer, the buffer copied onto the window),
// against a bare memcpy of the frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "foundation/draw/Bitmap.h"
#include "foundation/draw/WinCtrl.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/WinUser.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

class View : public CSCWinCtrl {
public:
    View() : CSCWinCtrl(true), back(pf32bit, bmDIB) {}
    CBitMap back;
    long paints = 0;

protected:
    bool OnPaint(TCanvas* canvas) override
    {
        ++paints;
        return back.Blt(canvas->Handle, 0, 0, 0, 0, SRCCOPY);
    }
};

void BM_DoubleBufferedPaint(benchmark::State& state)
{
    HWND top = CreateLayerWindow(nullptr, 0, 0, kWidth, kHeight, "Tellurion");
    WidgetFromWindow(top)->show();
    QCoreApplication::processEvents();
    View view;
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

void BM_MemcpyFrame(benchmark::State& state)
{
    std::vector<uint8_t> a(size_t(kWidth) * kHeight * 4, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_DoubleBufferedPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {{"double-buffered paint / memcpy of the frame", "BM_DoubleBufferedPaint", "BM_MemcpyFrame"}});
}
