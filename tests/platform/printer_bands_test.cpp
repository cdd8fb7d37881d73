// A page drawn in narrow bands against the same page drawn whole: hatches,
// text, shapes, a moved origin and a clip region that cross band edges give
// the same pixels, and the drawing sees origins in page pixels. The pixels sent are taken out of the PDF by pdfimages.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/PdfImages.h"
#include "common/QtTestApp.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/Printer.h"

namespace fs = std::filesystem;

namespace {

// What every band draws; records what the drawing saw of the DC.
bool DrawTestPage(TCanvas* canvas, std::vector<std::string>* seen)
{
    HDC dc = canvas->Handle;
    POINT old{};
    SetViewportOrgEx(dc, 30, 45, &old);
    IntersectClipRect(dc, 10, 20, 700, 1000);
    POINT org{};
    GetViewportOrgEx(dc, &org);
    char line[64];
    std::snprintf(line, sizeof line, "%d,%d %d,%d", int(old.x), int(old.y), int(org.x), int(org.y));
    seen->push_back(line);
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 200));
    HGDIOBJ oldBrush = SelectObject(dc, hatch);
    HPEN pen = CreatePen(PS_DASH, 1, RGB(200, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    Rectangle(dc, 0, 0, 500, 900);
    Ellipse(dc, 100, 50, 600, 1100);
    MoveToEx(dc, -20, 0, nullptr);
    LineTo(dc, 650, 1050);
    HFONT font = CreateFont(-40, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    HGDIOBJ oldFont = SelectObject(dc, font);
    for (int y = 0; y < 1000; y += 37) TextOut(dc, 20, y, "Siembra 2024", 12);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(font);
    DeleteObject(pen);
    DeleteObject(hatch);
    SelectClipRgn(dc, nullptr);
    SetViewportOrgEx(dc, old.x, old.y, nullptr);
    return true;
}

class PrinterBands : public testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        dir = test_common::TestScratchDir("printer_bands");
        fs::remove_all(dir);
        fs::create_directories(dir);
        Printer()->Orientation = poPortrait;
        Printer()->PaperName = "A4";
        Printer()->SetResolution(100);
    }
    void TearDown() override
    {
        Printer()->MaxBandBytes = TPrinter::kMaxPageBytes;
        Printer()->PdfFileName = AnsiString();
        Printer()->SetResolution(0);
    }
    // Prints the test page; answers the page's pixels as sent.
    QImage Print(const char* name, uint64_t bandBytes, std::vector<std::string>* seen)
    {
        const fs::path pdf = dir / name;
        Printer()->PdfFileName = AnsiString(pdf.string().c_str());
        Printer()->MaxBandBytes = bandBytes;
        Printer()->BeginDoc();
        EXPECT_TRUE(Printer()->DrawPage([&](TCanvas* c) { return DrawTestPage(c, seen); }));
        Printer()->EndDoc();
        return test_common::PdfBandPixels(pdf, dir / pdf.stem());
    }
    fs::path dir;
};

TEST_F(PrinterBands, NarrowBandsGiveTheWholePagesPixels)
{
    std::vector<std::string> wholeSeen, bandSeen;
    const QImage whole = Print("whole.pdf", TPrinter::kMaxPageBytes, &wholeSeen);
    const int width = Printer()->PageWidth;
    // 24 rows a band (a multiple of eight, so hatches join).
    const uint64_t narrow = uint64_t(4) * width * 27;
    Printer()->MaxBandBytes = narrow;
    EXPECT_EQ(Printer()->GetBandRows(), 24);
    const int bands = Printer()->BandCount();
    const QImage banded = Print("banded.pdf", narrow, &bandSeen);
    ASSERT_EQ(wholeSeen.size(), 1u);
    ASSERT_EQ(int(bandSeen.size()), bands);
    // Every band saw the origins in page pixels.
    for (const std::string& s : bandSeen) EXPECT_EQ(s, wholeSeen[0]);
    EXPECT_EQ(wholeSeen[0], "0,0 30,45");
    ASSERT_EQ(whole.size(), QSize(width, Printer()->PageHeight));
    ASSERT_EQ(whole.size(), banded.size());
    const auto [differ, inked] = test_common::ComparePages(whole, banded);
    EXPECT_EQ(differ, 0);
    EXPECT_GT(inked, 20000);
}

} // namespace
