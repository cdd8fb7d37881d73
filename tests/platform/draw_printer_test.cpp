// The printer: a map-like page printed to PDF is the same page the raster
// engine draws on a screen bitmap at the printer's resolution; the PDF
// names the page size and title; an aborted print leaves nothing behind.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/EnvVar.h"
#include "common/QtTestApp.h"
#include "common/TestDirs.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/Printer.h"
#include "platform/vcl/Cp1252.h"

namespace {

namespace fs = std::filesystem;

// Runs a tool with an argument vector (no shell) within a time limit; its
// standard output, and whether it ended well.
struct ToolRun {
    bool ok = false;
    std::string out;
};

ToolRun RunTool(const QString& program, const QStringList& args, int seconds = 60)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted(seconds * 1000)) return r;
    if (!p.waitForFinished(seconds * 1000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    r.out = p.readAllStandardOutput().toStdString();
    return r;
}

// The value of a "Key:   value" line of a tool's report.
std::string Field(const std::string& report, const std::string& key)
{
    size_t at = 0;
    while (at < report.size()) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(at, end - at);
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            size_t v = line.find_first_not_of(' ', key.size() + 1);
            return v == std::string::npos ? std::string() : line.substr(v);
        }
        at = end + 1;
    }
    return "(missing)";
}

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// A map-like page at dpi pixels per inch: filled parcels with dashed
// outlines, a stretched 8-bit image, labels.
void DrawMapPage(HDC dc, int dpi)
{
    auto px = [dpi](double inches) { return int(inches * dpi); };
    // An 8-bit ramp image, 64 x 48, stretched over 2 x 1.5 inches.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[256];
    } bi{};
    bi.h.biSize = sizeof(BITMAPINFOHEADER);
    bi.h.biWidth = 64;
    bi.h.biHeight = 48;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 8;
    bi.h.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) bi.colors[i] = RGBQUAD{uint8_t(255 - i), uint8_t(i / 2 + 64), uint8_t(i), 0};
    std::vector<uint8_t> bits(64 * 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) bits[size_t(y * 64 + x)] = uint8_t((x * 4 + y * 3) & 0xFF);
    StretchDIBits(dc, px(0.5), px(6.5), px(2), px(1.5), 0, 0, 64, 48, bits.data(),
                  reinterpret_cast<const BITMAPINFO*>(&bi), DIB_RGB_COLORS, SRCCOPY);

    // Parcels: a star (winding fill) and a field with a hole (alternate).
    const COLORREF fills[] = {RGB(120, 200, 80), RGB(230, 180, 40), RGB(90, 140, 220)};
    for (int k = 0; k < 3; ++k) {
        HBRUSH br = CreateSolidBrush(fills[k]);
        HPEN pen = CreatePen(k == 1 ? PS_DASHDOT : PS_DASH, 1, RGB(20, 20, 20));
        HGDIOBJ oldBrush = SelectObject(dc, br), oldPen = SelectObject(dc, pen);
        SetPolyFillMode(dc, k == 0 ? WINDING : ALTERNATE);
        std::vector<POINT> pts;
        const int cx = px(1.5 + 2.4 * k), cy = px(2.5);
        for (int i = 0; i < 10; ++i) {
            const double a = i * 3.14159265358979 * 2 / 5 * (k == 0 ? 2 : 1) / (k == 0 ? 1 : 2);
            const double r = (k == 0 || i % 2 == 0) ? px(1.0) : px(0.55);
            pts.push_back(POINT{cx + int(r * std::cos(a)), cy + int(r * std::sin(a))});
        }
        Polygon(dc, pts.data(), int(pts.size()));
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(br);
        DeleteObject(pen);
    }
    // Labels.
    HFONT font = CreateFont(-px(0.2), 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 90));
    TextOut(dc, px(0.5), px(0.5), "Lote 7 - Campaña 2026", 21);
    TextOut(dc, px(0.5), px(5.5), "Dosis (semillas/ha)", 19);
    SelectObject(dc, oldFont);
    DeleteObject(font);
}

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        dir = test_common::TestScratchDir("printer");
        pdf = dir / "mapa.pdf";
    }
    // The names in the folder.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
    fs::path dir, pdf;
};

TEST_F(PrinterTest, PdfPageIsTheRasterPageWithItsSizeAndTitle)
{
    TPrinter printer;
    printer.PdfFileName = AnsiString(pdf.string().c_str());
    printer.SetResolution(300);
    printer.Title = "Mapa de siembra - lote Ñandú";
    EXPECT_EQ(printer.GetResolution(), 300);
    printer.BeginDoc();
    ASSERT_TRUE(printer.Printing);
    HDC dc = printer.Canvas->Handle;
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 300);
    const int w = printer.PageWidth, h = printer.PageHeight;
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), w);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), h);
    // A4 at 300 dpi.
    EXPECT_NEAR(w, 2480, 1);
    EXPECT_NEAR(h, 3508, 1);
    DrawMapPage(dc, 300);
    // Nothing at the target until the document ends.
    EXPECT_FALSE(fs::exists(pdf));
    printer.EndDoc();
    EXPECT_FALSE(printer.Printing);
    EXPECT_EQ(Files(), std::vector<std::string>{"mapa.pdf"});

    const ToolRun info = RunTool("pdfinfo", {Q(pdf)});
    ASSERT_TRUE(info.ok) << "pdfinfo failed";
    EXPECT_EQ(Field(info.out, "Pages"), "1") << info.out;
    // The toolkit writes the page box in whole points.
    const std::string size = Field(info.out, "Page size");
    EXPECT_TRUE(size == "595 x 842 pts (A4)" || size == "595.28 x 841.89 pts (A4)") << info.out;
    EXPECT_EQ(Field(info.out, "Title"), Cp1252ToUtf8(AnsiString("Mapa de siembra - lote Ñandú"))) << info.out;

    // The same page on a screen bitmap at 300 dpi.
    HDC screen = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    HGDIOBJ old = SelectObject(screen, bmp);
    std::memset(bits, 0xFF, size_t(w) * size_t(h) * 4);
    DrawMapPage(screen, 300);
    const QImage expected = QImage(static_cast<const uchar*>(bits), w, h, w * 4, QImage::Format_RGB32).copy();
    SelectObject(screen, old);
    DeleteObject(bmp);
    DeleteDC(screen);

    const ToolRun raster = RunTool("pdftoppm", {"-r", "300", "-singlefile", Q(pdf), Q(dir / "page")});
    ASSERT_TRUE(raster.ok) << "pdftoppm failed";
    QImage printed(Q(dir / "page.ppm"));
    ASSERT_FALSE(printed.isNull());
    // The rasteriser rounds the page box up to whole pixels: at most one more
    // row and column, white.
    ASSERT_GE(printed.width(), w);
    ASSERT_GE(printed.height(), h);
    ASSERT_LE(printed.width(), w + 1);
    ASSERT_LE(printed.height(), h + 1);
    printed = printed.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < printed.height(); ++y)
        for (int x = y < h ? w : 0; x < printed.width(); ++x)
            ASSERT_EQ(printed.pixel(x, y) & 0xFFFFFF, 0xFFFFFFu) << x << ", " << y;
    // The rasteriser resamples images even at one to one (it blends the
    // neighbours of edges): each printed pixel lies within the range of the
    // 3 x 3 pixels around it on the screen page, and on average within one
    // step of its own.
    int64_t outside = 0, sum = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < h; ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(printed.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb e = expected.pixel(x, y);
            sum += std::abs(qRed(a[x]) - qRed(e)) + std::abs(qGreen(a[x]) - qGreen(e)) + std::abs(qBlue(a[x]) - qBlue(e));
            if (a[x] == e) continue;
            int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
                    const QRgb n = expected.pixel(nx, ny);
                    const int c[3] = {qRed(n), qGreen(n), qBlue(n)};
                    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
                }
            const int c[3] = {qRed(a[x]), qGreen(a[x]), qBlue(a[x])};
            bool within = true;
            for (int k = 0; k < 3; ++k) within = within && c[k] >= lo[k] - 2 && c[k] <= hi[k] + 2;
            if (!within && outside++ == 0) firstX = x, firstY = y;
        }
    }
    EXPECT_EQ(outside, 0) << "first at (" << firstX << ", " << firstY << ")";
    EXPECT_LT(double(sum) / (3.0 * w * h), 1.0);

    // The page is stored without loss: its bands, taken out of the PDF, are
    // the screen page pixel for pixel.
    const ToolRun images = RunTool("pdfimages", {Q(pdf), Q(dir / "band")});
    ASSERT_TRUE(images.ok) << "pdfimages failed";
    int top = 0;
    for (int k = 0; top < h; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "band-%03d.ppm", k);
        QImage band(Q(dir / name));
        ASSERT_FALSE(band.isNull()) << name;
        ASSERT_EQ(band.width(), w);
        band = band.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < band.height(); ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(band.pixel(x, y) & 0xFFFFFF, expected.pixel(x, top + y) & 0xFFFFFF)
                    << "band " << k << " at (" << x << ", " << y << ")";
        top += band.height();
    }
    EXPECT_EQ(top, h);
}

TEST_F(PrinterTest, AbortLeavesNoFileAndKeepsAnOldOne)
{
    TPrinter printer;
    printer.PdfFileName = AnsiString(pdf.string().c_str());
    printer.Title = "x";
    printer.BeginDoc();
    DrawMapPage(printer.Canvas->Handle, printer.GetResolution());
    printer.Abort();
    EXPECT_TRUE(printer.Aborted);
    EXPECT_FALSE(printer.Printing);
    EXPECT_TRUE(Files().empty());

    // An earlier file of that name stays byte-identical.
    test_common::WriteFileBytes(pdf, "earlier print");
    printer.BeginDoc();
    EXPECT_THROW(printer.BeginDoc(), EPrinter);
    printer.NewPage();
    printer.Abort();
    EXPECT_EQ(test_common::ReadFileBytes(pdf), "earlier print");
    EXPECT_EQ(Files(), std::vector<std::string>{"mapa.pdf"});
    EXPECT_THROW(printer.EndDoc(), EPrinter);
}

TEST_F(PrinterTest, TwoPagesToTheFileTheEnvironmentNamesAndAnUnwritableTarget)
{
    EnvVar target("TELLURION_PRINT_PDF", pdf.string().c_str());
    TPrinter printer;
    printer.SetResolution(150);
    printer.BeginDoc();
    DrawMapPage(printer.Canvas->Handle, 150);
    printer.NewPage();
    DrawMapPage(printer.Canvas->Handle, 150);
    printer.EndDoc();
    const ToolRun info = RunTool("pdfinfo", {Q(pdf)});
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(Field(info.out, "Pages"), "2") << info.out;

    TPrinter nowhere;
    nowhere.PdfFileName = AnsiString((dir / "no such folder" / "x.pdf").string().c_str());
    EXPECT_THROW(nowhere.BeginDoc(), EPrinter);
    EXPECT_FALSE(nowhere.Printing);
}

} // namespace
