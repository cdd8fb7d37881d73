/*
 * Exercises a project in memory: its colour scales, background, layout, modified state, reset,
 * drawing and copying. Each test builds its own project, changes its members directly and checks
 * the state that follows. Drawing goes through a zoom view onto an off-screen bitmap, whose pixels
 * are then examined, while copying is judged by comparing the written record streams. Some calls
 * depend on earlier ones: RestoreLayout needs a preceding SaveLayout and uses its copy up, and
 * MarkSaved makes the current state count as unmodified.
 */
#include <gtest/gtest.h>

#include "common/QtTestApp.h"
#include "map/GBDPjt.h"
#include "map/TestPictures.h"

#include <cstring>

namespace {

class Project : public ::testing::Test {
protected:
    void SetUp() override { test_common::EnsureQtApp(); }
};

TEST_F(Project, ColorScaleTextsAndLabels)
{
    CGBDPjt pjt;
    // Values are cut, not rounded: 7.77 gives "7.7 Km/h" and 80.9 gives "< 80 Kg/Ha". Type 2 holds
    // tenths, so 100 reads "10.0 p/m". Type 6 has fixed words, and type 7 makes 64 classes
    // although 5 are asked for. A null label0 skips the label checks of that row.
    const struct {
        int type, count;
        double low, mid, high;
        unsigned classes;
        const char *lowText, *highText, *label0, *label1, *label2;
    } cases[] = {
        {2, 3, 100, 100, 150, 3, "10.0 p/m", "15.0", "< 10.0 p/m", "", "> 15.0 p/m"},
        {1, 16, 7.77, 10, 13.39, 16, "7.7 Km/h", "13.3", nullptr, nullptr, nullptr},
        {3, 3, 80.9, 80.9, 120.5, 3, "< 80 Kg/Ha", "> 120 Kg/Ha", "< 80 Kg/Ha", "", "> 120 Kg/Ha"},
        {5, 3, 50, 50, 75, 3, "< 50 Kg/Ha", "> 75 Kg/Ha", "< 50 Kg/Ha", "", "> 75 Kg/Ha"},
        {6, 3, 0, 0, 7, 3, "No Siembra", "Alarma", "No Sembrada", "Ok", "Alarma"},
        {7, 5, 0, 999, 6400, 64, "Inicio", "Fin", nullptr, nullptr, nullptr},
        {0, 8, 0, 0, 0, 8, "", "", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        pjt.SetColorScale(c.type, c.count, c.low, c.mid, c.high);
        const CGBDPColor& s = pjt.ColorScales[c.type];
        ASSERT_EQ(s.GetCount(), c.classes);
        EXPECT_EQ(s.GetLowText(), AnsiString(c.lowText));
        EXPECT_EQ(s.GetHighText(), AnsiString(c.highText));
        if (c.label0) {
            EXPECT_EQ(s.GetLabel(0), AnsiString(c.label0));
            EXPECT_EQ(s.GetLabel(1), AnsiString(c.label1));
            EXPECT_EQ(s.GetLabel(2), AnsiString(c.label2));
        }
    }
    // The time map ignores mid: thresholds spread evenly from low to high.
    EXPECT_EQ(pjt.ColorScales[7].GetValue(0), 0);
    // The last of the 64 classes carries the high value itself. Had mid counted, the 999 given for
    // it would have bent the even spacing.
    EXPECT_EQ(pjt.ColorScales[7].GetValue(63), 6400);
    // Fewer than three classes: no label beyond the list is touched.
    pjt.SetColorScale(2, 1, 10, 10, 20);
    // The labels go to classes 0 and 2, so a scale with a single class is the case where writing
    // them could run past the end.
    EXPECT_EQ(pjt.ColorScales[2].GetCount(), 1u);
}

TEST_F(Project, TimeThresholdsOfRecentDatesDoNotOverflow)
{
    // 2024-10-12 08:15 as a day number from 1899-12-30 and seconds of the day.
    const uint32_t day = 45577, seconds = 8 * 3600 + 15 * 60;
    // 45577 * 86400 + 29700 = 3937882500, beyond the signed 32-bit maximum of 2147483647, so the
    // product has to be formed in a wider type.
    const double t = CGBDPjt::TimeThreshold(day, seconds);
    EXPECT_EQ(t, 45577.0 * 86400.0 + 29700.0);
    EXPECT_GT(t, 2147483647.0);
    CGBDPjt pjt;
    pjt.SetColorScale(7, 64, t, t, t + 86400);
    // One day over 63 steps is about 1371 seconds a class: the high end falls in class 63, and one
    // second after the low end is still class 0.
    EXPECT_EQ(pjt.ColorScales[7].FindClass(t + 86400), 63);
    EXPECT_EQ(pjt.ColorScales[7].FindClass(t + 1), 0);
}

TEST_F(Project, WhiteBackgroundSwapsBitmapsAndTextColours)
{
    CGBDPjt pjt;
    EXPECT_EQ(pjt.m_BackColor, 0);
    EXPECT_TRUE(pjt.CompassBlack.Visible && pjt.LogoBlack.Visible);
    EXPECT_FALSE(pjt.CompassWhite.Visible || pjt.LogoWhite.Visible);
    EXPECT_GT(pjt.CompassWhite.GetWidth(), 0) << "bitmaps loaded from the resources";
    // Gives the scale bar a background of its own. A box that has one follows the project's
    // colour, while the title's -1 stays.
    pjt.Scale.BackColor = clNavy;
    int titleChanges = 0;
    // Counts the title's notifications: one switch must raise one, and setting the same background
    // again none.
    pjt.Title.OnAttributesChanged = [&](CGISObject*, CGISObject*, int64_t) { ++titleChanges; };
    pjt.SetWhiteBackground(true);
    EXPECT_EQ(pjt.m_BackColor, TColor(0xFFFFFF));
    EXPECT_TRUE(pjt.CompassWhite.Visible && pjt.LogoWhite.Visible);
    EXPECT_FALSE(pjt.CompassBlack.Visible || pjt.LogoBlack.Visible);
    EXPECT_EQ(pjt.Title.BackColor, -1) << "a box without background keeps none";
    EXPECT_EQ(pjt.Scale.BackColor, TColor(0xFFFFFF));
    EXPECT_EQ(pjt.Title.Font->Color, clBlack);
    EXPECT_EQ(pjt.Legend.Font->Color, clBlack);
    EXPECT_EQ(titleChanges, 1);
    pjt.SetWhiteBackground(true);
    EXPECT_EQ(titleChanges, 1) << "nothing changed";
    pjt.SetWhiteBackground(false);
    EXPECT_EQ(pjt.Scale.Font->Color, clWhite);
}

// Saves a layout, changes every part of it and expects the restore to bring all of it back,
// including values that were still at their defaults when saved.
TEST_F(Project, SaveAndRestoreLayout)
{
    CGBDPjt pjt;
    EXPECT_FALSE(pjt.RestoreLayout()) << "nothing saved";
    pjt.Title.Text = "Lote #00042";
    pjt.Legend.MarginX = 12;
    pjt.MapType = 2;
    pjt.LineStyle = 1;
    pjt.SetWhiteBackground(true);
    ASSERT_TRUE(pjt.SaveLayout());
    pjt.Title.Text = "cambiado";
    pjt.Title.MarginY = 99;
    pjt.Legend.MarginX = 1;
    pjt.Scale.Visible = 0;
    pjt.MapType = 7;
    pjt.LineStyle = 3;
    pjt.SetWhiteBackground(false);
    ASSERT_TRUE(pjt.RestoreLayout());
    EXPECT_EQ(pjt.Title.Text, AnsiString("Lote #00042"));
    // The margin was never set before saving, so 0 is the default held in the copy. The same goes
    // for the scale bar's visibility.
    EXPECT_EQ(pjt.Title.MarginY, 0);
    EXPECT_EQ(pjt.Legend.MarginX, 12);
    EXPECT_EQ(pjt.Scale.Visible, 1);
    EXPECT_EQ(pjt.MapType, 2);
    EXPECT_EQ(pjt.LineStyle, 1);
    EXPECT_EQ(pjt.WhiteBackground, 1);
    // Restoring releases the copy, which is why a second call has nothing to restore and returns
    // false.
    EXPECT_EQ(pjt.Layout, nullptr);
    EXPECT_FALSE(pjt.RestoreLayout()) << "the copy is dropped";
}

// Texts and dose areas count as changes to the project; recomputed extents and the legend's margin
// do not. Each case starts with a new project, so no change carries over to the next.
TEST_F(Project, ModifiedByTextsAndDoseAreasButNotByExtents)
{
    const struct {
        const char* what;
        // A plain function pointer is enough, because the lambdas capture nothing and work on the
        // project passed in.
        void (*change)(CGBDPjt&);
        bool modified;
    } cases[] = {
        {"nothing", [](CGBDPjt&) {}, false},
        {"seed text", [](CGBDPjt& p) { p.SeedInfo.LotName = "7"; }, true},
        {"comment", [](CGBDPjt& p) { p.SeedInfo.Comment.Add("x"); }, true},
        {"title", [](CGBDPjt& p) { p.Title.Text = "Lote"; }, true},
        {"dose area",
         [](CGBDPjt& p) {
             DPoints pts;
             pts.Add(0, 0), pts.Add(10, 0), pts.Add(10, 10);
             p.SeedRateMap.AddArea(0, 50, &pts);
         },
         true},
        {"extents", [](CGBDPjt& p) { p.SeedRateMap.UpdateExtents(); }, false},
        {"legend layout", [](CGBDPjt& p) { p.Legend.MarginX = 77; }, false},
    };
    for (const auto& c : cases) {
        CGBDPjt pjt;
        EXPECT_FALSE(pjt.IsModified()) << c.what;
        c.change(pjt);
        EXPECT_EQ(pjt.IsModified(), c.modified) << c.what;
        pjt.MarkSaved();
        EXPECT_FALSE(pjt.IsModified()) << c.what;
    }
}

TEST_F(Project, ResetRestoresTheDefaultLayout)
{
    CGBDPjt pjt;
    // Constructing a project makes it the current one.
    EXPECT_EQ(GBDPJT_CURRENT, &pjt);
    pjt.MapType = 5;
    pjt.Scale.MarginX = 3;
    pjt.Legend.Visible = 1;
    pjt.Title.Text = "x";
    pjt.Reset();
    EXPECT_EQ(pjt.MapType, 0);
    EXPECT_EQ(pjt.LineStyle, GBDMAP_STYLE_REALWIDTH);
    EXPECT_EQ(pjt.Scale.MarginX, 50);
    // The sum is 2 when both anchors are set to 1, which ties the scale bar to the bottom right
    // corner.
    EXPECT_EQ(pjt.Scale.AnchorRight + pjt.Scale.AnchorBottom, 2);
    EXPECT_EQ(pjt.Legend.Visible, 0);
    EXPECT_EQ(pjt.Legend.MarginY, 40);
    // By the VCL convention, a negative height is the height of the characters without the
    // internal leading.
    EXPECT_EQ(pjt.Title.Font->Height(), -16);
    EXPECT_TRUE(pjt.Title.Text.IsEmpty());
    EXPECT_EQ(pjt.SeedRateMap.Layers.GetCount(), 4u);
    EXPECT_EQ(pjt.FileVersion, GBDPJT_VERSION);
    EXPECT_FALSE(pjt.IsModified());
}

} // namespace

namespace {

// Covers both backgrounds and a scale of zero. In that last case Draw returns false and paints the
// background alone, yet the legend's visibility still follows the map type.
TEST_F(Project, DrawPaintsTheBackgroundAndTheLayout)
{
    CGBDPjt pjt;
    pjt.Title.Text = "Lote #00042";
    pjt.SetColorScale(1, 4, 0, 5, 10);
    const struct {
        bool white;
        int mapType;
        float scale;
        bool drawn, legend;
    } cases[] = {{false, 0, 1.0f, true, false}, {true, 1, 1.0f, true, true}, {true, 1, 0.0f, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapType);
        pjt.SetWhiteBackground(c.white);
        CBitMap bmp(pf32bit, bmDIB);
        bmp.Create(640, 480, 32);
        // Red is neither background colour, so the pixel read from the middle shows that Draw
        // painted there.
        bmp.Fill(clRed);
        CZoomBitMap view;
        view.SetWindowSize(640, 480);
        EXPECT_EQ(pjt.Draw(c.mapType, 3, c.scale, &view, bmp.GetCanvas()), c.drawn);
        const TColor back = c.white ? clWhite : clBlack;
        EXPECT_EQ(bmp.GetPixel(320, 240) & 0xFFFFFF, back);
        EXPECT_EQ(pjt.Legend.Visible, c.mapType != 0 ? 1 : 0);
        // The first class of the bar legend at its bottom-left anchor (margins 40).
        int firstClass = 0;
        // The bottom margin of 40 puts the legend's lower edge at 480 - 40 = 440. The search
        // covers the 60 rows above it and 100 columns from the left margin, counting pixels of the
        // first class colour.
        for (int y = 380; y < 440; ++y)
            for (int x = 40; x < 140; ++x) firstClass += TColor(bmp.GetPixel(x, y) & 0xFFFFFF) == pjt.ColorScales[1].GetColor(0);
        EXPECT_EQ(firstClass > 0, c.legend);
        // The compass of the background at the bottom right.
        int compass = 0;
        // A box of 48 by 64 pixels kept 20 from the right and bottom edges: x from 572 to 619, y
        // from 396 to 459. Any pixel there that differs from the background counts.
        for (int y = 480 - 20 - 64; y < 460; ++y)
            for (int x = 640 - 20 - 48; x < 620; ++x) compass += TColor(bmp.GetPixel(x, y) & 0xFFFFFF) != back;
        EXPECT_EQ(compass > 0, c.drawn);
        if (c.drawn) map_test::SavePng(bmp, c.white ? "project_white" : "project_black");
    }
}

// With a product selected, Draw succeeds but leaves the layout out. The project has no areas, so
// the picture must stay entirely black although a title is set.
TEST_F(Project, NoLayoutWhileAPrescriptionProductIsShown)
{
    CGBDPjt pjt;
    pjt.Title.Text = "Lote #00042";
    pjt.SeedRateMap.CurrentProduct = 1;
    CBitMap bmp(pf32bit, bmDIB);
    bmp.Create(320, 240, 32);
    CZoomBitMap view;
    view.SetWindowSize(320, 240);
    ASSERT_TRUE(pjt.Draw(1, 3, 1.0f, &view, bmp.GetCanvas()));
    EXPECT_EQ(map_test::Bounds(bmp, [](TColor p) { return p != clBlack; }), TRect(0, 0, 0, 0))
        << "no title, legend, scale bar, compass or logo";
}

TEST_F(Project, CopyTakesEverythingButThePrintLayout)
{
    CGBDPjt pjt;
    pjt.SeedInfo.LotName = "7";
    pjt.Title.Text = "Lote #00007";
    pjt.MapType = 3;
    pjt.SetWhiteBackground(true);
    DPoints p;
    p.Add(0, 0), p.Add(1, 0), p.Add(1, 1);
    pjt.SeedRateMap.AddArea(2, 30, &p);
    // Gives the source a saved layout, so the null Layout of the copy shows that Copy leaves it
    // behind.
    pjt.SaveLayout();
    CGBDPjt copy;
    copy.Copy(pjt);
    CMemoryStream a, b;
    pjt.WriteRecords(a);
    copy.WriteRecords(b);
    ASSERT_EQ(a.GetSize(), b.GetSize());
    EXPECT_EQ(std::memcmp(a.GetData(), b.GetData(), a.GetSize()), 0);
    EXPECT_EQ(copy.Layout, nullptr);
    // The editor points back to its map. After copying it has to refer to the copy's own map, or
    // editing the copy would reach into the source.
    EXPECT_EQ(copy.SeedRateMap.Editor.Map, &copy.SeedRateMap);
    EXPECT_TRUE(copy.CompassWhite.Visible);
}

} // namespace

namespace {

// With no logs or areas there is no range to divide. The requested count of 5 is still kept,
// except for the time map with its fixed 64, and every threshold is zero.
TEST_F(Project, WithoutDataEveryMapTypeGetsEmptyClasses)
{
    CGBDPjt pjt;
    pjt.UpdateColorScales(5);
    for (int t = 0; t < GBDMAP_TYPE_COUNT; ++t) {
        const CGBDPColor& c = pjt.ColorScales[t];
        ASSERT_EQ(c.GetCount(), t == GBDMAP_DRAW_DATETIME ? 64u : 5u) << t;
        for (unsigned i = 0; i < c.GetCount(); ++i) EXPECT_EQ(c.GetValue(int(i)), 0) << t;
    }
}

} // namespace
