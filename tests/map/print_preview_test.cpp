// The printed page: margins and layout of the seed-information block, the
// map and the map-information block; the map-information texts; the preview
// bitmaps; printing to PDF checked with pdfinfo and pdftoppm; drawing
// failures that leave the project as it was and print nothing.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <climits>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include "common/EncoderSample.h"
#include "common/QtTestApp.h"
#include "common/Require.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "map/GBDMap.h"
#include "platform/ui/Application.h"
#include "platform/ui/Printer.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Classes.h"

namespace fs = std::filesystem;

namespace {

std::string S(const AnsiString& a) { return std::string(a.c_str()); }

// A map whose view can be given world limits directly.
class PrintMap : public CGBDMap {
public:
    PrintMap() : CGBDMap(false) {}
    void SetWorld(double minX, double minY, double maxX, double maxY) { SetLimits(minX, minY, maxX, maxY); }
};

std::string SampleLog()
{
    return test_common::EncoderSampleLog("print_preview").string();
}

TEST(PrintLayout, MarginsFollowTheResolution)
{
    struct Case {
        int w, h, dpi;
        TRect expected;
    };
    const Case cases[] = {
        {1000, 1400, 96, {100, 50, 950, 1350}},   // a tenth of the shorter side
        {1000, 1400, 72, {100, 50, 950, 1350}},
        {1400, 1000, 96, {100, 50, 1350, 950}},
        {4960, 7016, 600, {480, 240, 4720, 6776}}, // 0.8 inch, half on three sides
        {2480, 3508, 300, {240, 120, 2360, 3388}},
        {9, 9, 96, {0, 0, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.dpi);
        EXPECT_EQ(CGBDPrintPreview::ComputeMargins(c.w, c.h, c.dpi), c.expected);
    }
}

TEST(PrintLayout, BlocksAtTopAndBottomAndTheMapKeepsTheDataProportions)
{
    test_common::EnsureQtApp();
    PrintMap map;
    CGBDPrintPreview& pp = map.m_PrintPreview;
    // No data: no layout.
    map.SetWorld(5, 5, 5, 5);
    EXPECT_FALSE(pp.Layout(0, 0, 1000, 1400, 1, 96));

    // Tall data fill the space between the blocks.
    map.SetWorld(0, 0, 100, 300);
    ASSERT_TRUE(pp.Layout(0, 0, 1000, 1400, 1, 96));
    EXPECT_EQ(pp.PageRect, TRect(0, 0, 1000, 1400));
    EXPECT_EQ(pp.Dpi, 96);
    EXPECT_EQ(pp.SeedRect.top, 50);
    EXPECT_GE(pp.SeedRect.left, 100);
    EXPECT_LE(pp.SeedRect.right, 950);
    EXPECT_LE(pp.SeedRect.bottom, 50 + 650);
    EXPECT_GT(pp.SeedRect.Height(), 0);
    EXPECT_EQ(pp.MapInfoRect.bottom, 1350);
    EXPECT_GT(pp.MapInfoRect.Height(), 0);
    EXPECT_EQ(pp.MapRect, TRect(pp.SeedRect.left, pp.SeedRect.bottom, pp.SeedRect.right, pp.MapInfoRect.top));

    // Data twice as wide as high on a portrait page: the map keeps their
    // proportions and leaves a gap above the map-information block.
    map.SetWorld(0, 0, 200, 100);
    ASSERT_TRUE(pp.Layout(0, 0, 1000, 2400, 1, 96));
    EXPECT_EQ(pp.MapRect.top, pp.SeedRect.bottom);
    EXPECT_EQ(pp.MapRect.Height(), pp.MapRect.Width() / 2);
    EXPECT_LT(pp.MapRect.bottom, pp.MapInfoRect.top);

    // A resolution below 96 is laid out as 96.
    ASSERT_TRUE(pp.Layout(0, 0, 1000, 1400, 1, 72));
    EXPECT_EQ(pp.Dpi, 96);
    pp.ResetLayout();
    EXPECT_EQ(pp.MapRect, TRect(0, 0, 0, 0));
    EXPECT_EQ(pp.PageRect, TRect(0, 0, 0, 0));
}

// The sample log read into a map in UTM 21 south, with a title and an
// enabled prescription map of one area over the tracks.
void LoadProject(PrintMap& map)
{
    map.GetTargetProjection()->SetType(PRJ_UTM);
    map.GetTargetProjection()->SetUTMZone(21, false);
    TStringList names;
    names.Add(AnsiString(SampleLog().c_str()));
    ASSERT_TRUE(map.ReadGBDFiles(&names));
    map.Title.Text = "Lote Norte";
    CGBDRecordSel* sel = map.GetSelection();
    ASSERT_NE(sel, nullptr);
    sel->Refresh();
    const CGISObjectArea& e = sel->Extent;
    DPoints square;
    square.Add(e.MinX, e.MinY);
    square.Add((e.MinX + e.MaxX) / 2, e.MinY);
    square.Add((e.MinX + e.MaxX) / 2, (e.MinY + e.MaxY) / 2);
    square.Add(e.MinX, (e.MinY + e.MaxY) / 2);
    ASSERT_TRUE(map.SeedRateMap.AddArea(0, 600, &square));
    map.SeedRateMap.Enabled = 1;
    map.SeedRateMap.CurrentProduct = 0;
    map.CalcExtents(&map);
    map.ShowAll();
}

TEST(PrintMapInfo, TextsFromTheRecord)
{
    test_common::EnsureQtApp();
    Application().Title = "Tellurion v4.12r1";
    PrintMap map;
    LoadProject(map);
    ASSERT_GT(map.Areas.GetCount(), 0u);
    CGBDPoints& pts = map.Areas[0]->Points;
    ASSERT_GT(pts.GetPointCount(), 10u);
    // The first points carry day numbers of no real date: the start is the
    // first later point's day.
    for (uint32_t i = 0; i < 5; ++i) pts.GetAt(i)->Day = 100;
    pts.GetAt(5)->Day = 45000;   // 15 March 2023
    map.m_PrintPreview.FillMapInfo();
    const CMapInfo& info = map.MapInfo;
    EXPECT_EQ(S(info.SeedStart), "15 de Marzo de 2023");
    EXPECT_EQ(S(info.AppInfo), "Tellurion v4.12r1");
    EXPECT_EQ(S(info.MonitorInfo).rfind("Datos registrados con la COMPUTADORA DE SIEMBRA ", 0), 0u);
    EXPECT_TRUE(std::regex_match(S(info.SeedTime), std::regex("[0-9]+h [0-5][0-9]m"))) << S(info.SeedTime);
    char ha[32];
    std::snprintf(ha, sizeof ha, "%.1f", map.GetSelection()->GetHectares());
    EXPECT_EQ(S(info.SeedArea), ha);

    // No point with a real day: the start date is empty.
    for (uint32_t a = 0; a < map.Areas.GetCount(); ++a) {
        CGBDPoints& p = map.Areas[a]->Points;
        for (uint32_t i = 0; i < p.GetPointCount(); ++i) p.GetAt(i)->Day = 31999;
    }
    map.m_PrintPreview.FillMapInfo();
    EXPECT_EQ(S(map.MapInfo.SeedStart), "");
}

// What the on-screen project looks like; rendering and printing must leave
// it so.
struct ScreenState {
    int32_t anchors[4];
    int32_t lineStyle;
    uint8_t white;
    uint8_t srm;
    double cx, cy, w, h;
    bool operator==(const ScreenState&) const = default;
};

ScreenState StateOf(PrintMap& m)
{
    return {{m.Title.AnchorLeft, m.Title.AnchorTop, m.Title.AnchorRight, m.Title.AnchorBottom},
            m.LineStyle,
            m.WhiteBackground,
            m.SeedRateMap.Enabled,
            m.GetCenterX(),
            m.GetCenterY(),
            m.GetShownWidth(),
            m.GetShownHeight()};
}

class PrintTest : public testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        Application().Title = "Tellurion v4.12r1";
        SetUiHost(&host);
        dir = test_common::TestScratchDir("print_preview_pdf");
        fs::remove_all(dir);
        fs::create_directories(dir);
        map = std::make_unique<PrintMap>();
        LoadProject(*map);
        // Something other than the page's settings on screen.
        map->Title.AnchorLeft = 0;
        map->Title.AnchorRight = 1;
        map->LineStyle = GBDMAP_STYLE_LINES;
        map->SetWhiteBackground(false);
    }
    void TearDown() override
    {
        Printer()->PdfFileName = AnsiString();
        map.reset();
        SetUiHost(nullptr);
    }
    std::string Print(const char* name)
    {
        const std::string pdf = (dir / name).string();
        Printer()->PdfFileName = AnsiString(pdf.c_str());
        Printer()->SetResolution(300);
        EXPECT_TRUE(map->Print());
        return pdf;
    }
    QImage Raster(const std::string& pdf, const char* stem)
    {
        auto r = test_common::RunTool({"pdftoppm", "-r", "300", "-singlefile", "-png", pdf, (dir / stem).string()});
        if (!r.Ok()) return QImage();
        return QImage(QString::fromStdString((dir / (std::string(stem) + ".png")).string()))
            .convertToFormat(QImage::Format_RGB32);
    }

    ScriptedUiHost host;
    fs::path dir;
    std::unique_ptr<PrintMap> map;
};

std::string Field(const std::string& text, const std::string& name)
{
    std::smatch m;
    if (std::regex_search(text, m, std::regex("(^|\n)" + name + ":\\s*([^\n]*)"))) return m[2];
    return std::string();
}

bool White(QRgb c) { return (c & 0xFFFFFF) == 0xFFFFFF; }

// Pixels of the rectangle (page pixels) that are not white.
int64_t Inked(const QImage& img, const TRect& r)
{
    int64_t n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, img.height()); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, img.width()); ++x)
            if (!White(img.pixel(x, y))) ++n;
    return n;
}

TEST_F(PrintTest, PageOnA4WithMarginsFrameBlocksAndTracksButNoPrescription)
{
    const ScreenState before = StateOf(*map);
    const std::string pdf = Print("page.pdf");
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_EQ(StateOf(*map), before);
    EXPECT_EQ(map->m_PrintPreview.PrintView.GetWindowWidth(), 0);

    auto info = test_common::RunTool({"pdfinfo", pdf});
    TELLURION_REQUIRE(info.started, "pdfinfo");
    ASSERT_TRUE(info.Ok()) << info.Text();
    EXPECT_EQ(Field(info.out, "Pages"), "1");
    const std::string size = Field(info.out, "Page size");
    EXPECT_TRUE(size == "595 x 842 pts (A4)" || size == "595.28 x 841.89 pts (A4)") << info.out;
    EXPECT_EQ(Field(info.out, "Title"), "Tellurion v4.12r1 - Lote Norte");

    const QImage page = Raster(pdf, "page");
    TELLURION_REQUIRE(!page.isNull(), "pdftoppm");
    ASSERT_NEAR(page.width(), 2480, 1);
    ASSERT_NEAR(page.height(), 3508, 1);
    page.save(QString::fromStdString((dir / "page-for-people.png").string()));

    // The layout the printer used, computed again on the same page.
    CGBDPrintPreview& pp = map->m_PrintPreview;
    ASSERT_TRUE(pp.Layout(0, 0, Printer()->PageWidth, Printer()->PageHeight, 1, 300));
    const TRect m = CGBDPrintPreview::ComputeMargins(Printer()->PageWidth, Printer()->PageHeight, 300);
    EXPECT_EQ(m, TRect(240, 120, Printer()->PageWidth - 120, Printer()->PageHeight - 120));
    // White margins (the resampled page may spread an edge by a pixel).
    EXPECT_EQ(Inked(page, TRect(0, 0, m.left - 2, page.height())), 0);
    EXPECT_EQ(Inked(page, TRect(0, 0, page.width(), m.top - 2)), 0);
    EXPECT_EQ(Inked(page, TRect(m.right + 2, 0, page.width(), page.height())), 0);
    EXPECT_EQ(Inked(page, TRect(0, m.bottom + 2, page.width(), page.height())), 0);
    // The black frame on the map rectangle.
    const TRect& r = pp.MapRect;
    ASSERT_GT(r.Width(), 100);
    ASSERT_GT(r.Height(), 100);
    // The page image is resampled by at most a pixel: the darkest of the
    // 3 x 3 pixels around a frame pixel is black enough.
    auto dark = [&](int x, int y) {
        int g = 255;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) g = std::min(g, qGray(page.pixel(x + dx, y + dy)));
        return g < 80;
    };
    for (int k = 1; k < 8; ++k) {
        EXPECT_TRUE(dark(r.left + r.Width() * k / 8, r.top)) << k;
        EXPECT_TRUE(dark(r.left + r.Width() * k / 8, r.bottom - 2)) << k;
        EXPECT_TRUE(dark(r.left, r.top + r.Height() * k / 8)) << k;
        EXPECT_TRUE(dark(r.right - 2, r.top + r.Height() * k / 8)) << k;
    }
    // Both blocks drawn in their rectangles.
    EXPECT_GT(Inked(page, pp.SeedRect), 1000);
    EXPECT_GT(Inked(page, pp.MapInfoRect), 1000);
    // Tracks in colour inside the map (its background is white, its frame
    // and texts black or grey).
    int64_t tracks = 0;
    for (int y = r.top + 2; y < r.bottom - 2; ++y)
        for (int x = r.left + 2; x < r.right - 2; ++x) {
            const QRgb c = page.pixel(x, y);
            const int hi = std::max({qRed(c), qGreen(c), qBlue(c)}), lo = std::min({qRed(c), qGreen(c), qBlue(c)});
            if (hi - lo > 100) ++tracks;
        }
    EXPECT_GT(tracks, 1000);

    // The same project with its prescription map switched off prints the
    // same page: nothing of the prescription map reaches the paper.
    map->SeedRateMap.Enabled = 0;
    const QImage plain = Raster(Print("plain.pdf"), "plain");
    ASSERT_FALSE(plain.isNull());
    EXPECT_TRUE(plain == page);
}

TEST_F(PrintTest, PreviewRendersTheBlocksAndTheMapAndLeavesTheScreenAlone)
{
    CGBDPrintPreview& pp = map->m_PrintPreview;
    ASSERT_TRUE(map->SetSize(400, 300));
    ASSERT_TRUE(map->ZoomAll());
    map->Redraw();
    const CBitMap screen(map->m_Bitmap);
    const ScreenState before = StateOf(*map);
    pp.OnSize(0, 600, 848);
    pp.ShowPreview(1);
    EXPECT_EQ(StateOf(*map), before);
    // The map window redraws as it was.
    map->Redraw();
    int64_t changed = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) changed += map->m_Bitmap.GetPixel(x, y) != screen.GetPixel(x, y);
    EXPECT_EQ(changed, 0);
    ASSERT_TRUE(pp.PreviewView.m_Bitmap.IsValid());
    EXPECT_EQ(pp.PreviewView.m_Bitmap.GetWidth(), pp.MapRect.Width());
    EXPECT_EQ(pp.SeedInfoBmp.GetWidth(), pp.SeedRect.Width());
    EXPECT_EQ(pp.MapInfoBmp.GetHeight(), pp.MapInfoRect.Height());
    CBitMap window(pf24bit, bmDIB);
    ASSERT_TRUE(window.Create(600, 848, 24));
    window.Fill(clRed);
    ASSERT_TRUE(pp.OnPaint(window.GetCanvas()));
    // Margins white, frame black, the map's white background inside.
    EXPECT_EQ(window.GetPixel(2, 2) & 0xFFFFFF, clWhite);
    EXPECT_EQ(window.GetPixel(599, 847) & 0xFFFFFF, clWhite);
    EXPECT_EQ(window.GetPixel(pp.MapRect.left, pp.MapRect.top + 10) & 0xFFFFFF, clBlack);
    int64_t red = 0;
    for (int y = 0; y < 848; ++y)
        for (int x = 0; x < 600; ++x) red += (window.GetPixel(x, y) & 0xFFFFFF) == clRed;
    // Only a gap left between the map and the map-information block may
    // stay unpainted.
    EXPECT_LE(red, int64_t(pp.MapRect.Width()) * (pp.MapInfoRect.top - pp.MapRect.bottom));
    pp.ResetAll();
    EXPECT_FALSE(pp.PreviewView.m_Bitmap.IsValid());
    EXPECT_FALSE(pp.SeedInfoBmp.IsValid());
    EXPECT_FALSE(pp.MapInfoBmp.IsValid());
}

// Pixels that differ between two bitmaps of the same size (-1: sizes differ).
int64_t Differing(const CBitMap& a, const CBitMap& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return -1;
    int64_t n = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x) n += (a.GetPixel(x, y) & 0xFFFFFF) != (b.GetPixel(x, y) & 0xFFFFFF);
    return n;
}

// The preview keeps the page's screen points between renderings: a change of
// the tracks (with their extent unchanged) or of the page size is drawn as a
// preview made from scratch draws it.
TEST_F(PrintTest, RepeatedPreviewFollowsChangedTracksAndPageSize)
{
    CGBDPrintPreview& pp = map->m_PrintPreview;
    ASSERT_TRUE(map->SetSize(400, 300));
    ASSERT_TRUE(map->ZoomAll());
    pp.OnSize(0, 600, 848);
    pp.ShowPreview(1);
    const CBitMap first(pp.PreviewView.m_Bitmap);
    pp.ShowPreview(1);
    EXPECT_EQ(Differing(pp.PreviewView.m_Bitmap, first), 0);

    // A filter on the speed rebuilds the tracks (the data's extent, and so
    // the page's view, stay as they were).
    CGBDPoints& pts = map->Areas[0]->Points;
    ASSERT_GT(pts.GetPointCount(), 10u);
    std::vector<float> speeds;
    for (uint32_t i = 0; i < pts.GetPointCount(); ++i) speeds.push_back(pts.GetAt(i)->Speed);
    std::sort(speeds.begin(), speeds.end());
    GBDPOINT upper{};
    upper.X = upper.Y = 1e300;
    upper.Altitude = upper.PDop = 3e38f;
    upper.SatFix = upper.SatView = upper.FixMode = upper.GpsExtra = INT32_MAX;
    upper.Seed = upper.RPM = UINT32_MAX;
    upper.Day = INT32_MAX;
    upper.Alarm = UINT32_MAX;
    upper.Speed = speeds[speeds.size() / 2];
    ASSERT_TRUE(map->ApplyFilters(nullptr, &upper));
    pp.ShowPreview(1);
    CGBDPrintPreview fresh(map.get());
    fresh.OnSize(0, 600, 848);
    fresh.ShowPreview(1);
    EXPECT_GT(Differing(pp.PreviewView.m_Bitmap, first), 0);
    EXPECT_EQ(Differing(pp.PreviewView.m_Bitmap, fresh.PreviewView.m_Bitmap), 0);

    // Another page size.
    pp.OnSize(0, 500, 700);
    fresh.OnSize(0, 500, 700);
    pp.ShowPreview(1);
    fresh.ShowPreview(1);
    EXPECT_EQ(Differing(pp.PreviewView.m_Bitmap, fresh.PreviewView.m_Bitmap), 0);

}

void FailDrawing() { throw std::runtime_error("drawing failed"); }

TEST_F(PrintTest, DrawingFailureLeavesTheProjectAndPrintsNothing)
{
    CGBDPrintPreview& pp = map->m_PrintPreview;
    const ScreenState before = StateOf(*map);
    pp.BeforeDrawMap = &FailDrawing;
    pp.OnSize(0, 600, 848);
    EXPECT_THROW(pp.ShowPreview(1), std::runtime_error);
    EXPECT_EQ(StateOf(*map), before);

    // An older file of that name stays as it was.
    const std::string pdf = (dir / "failed.pdf").string();
    {
        std::FILE* f = std::fopen(pdf.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("older", f);
        std::fclose(f);
    }
    Printer()->PdfFileName = AnsiString(pdf.c_str());
    Printer()->SetResolution(300);
    EXPECT_FALSE(map->Print());
    EXPECT_FALSE(Printer()->Printing);
    EXPECT_EQ(StateOf(*map), before);
    EXPECT_EQ(pp.PrintView.GetWindowWidth(), 0);
    EXPECT_EQ(fs::file_size(pdf), 5u);
    const auto boxes = host.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(S(boxes[0].text), "No se pudo imprimir el documento.");
    EXPECT_EQ(S(boxes[1].text), "El driver de su impresora no permite efecturar la operaci\363n.");
    for (const auto& b : boxes) {
        EXPECT_EQ(S(b.caption), "ERROR!");
        EXPECT_EQ(b.type & MB_ICONERROR, UINT(MB_ICONERROR));
        EXPECT_EQ(b.type & MB_TOPMOST, UINT(MB_TOPMOST));
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    // A project with nothing to lay out: the layout message.
    host.Clear();
    pp.BeforeDrawMap = nullptr;
    PrintMap empty;
    empty.SetWorld(1, 1, 1, 1);
    EXPECT_FALSE(empty.Print());
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(S(host.Boxes()[0].text), "No se pudo efecturar la operaci\363n.");
    EXPECT_EQ(fs::file_size(pdf), 5u);
}

} // namespace
