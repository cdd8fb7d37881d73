#include <gtest/gtest.h>

#include "common/QtTestApp.h"
#include "map/GBDPjt.h"

namespace {

class Project : public ::testing::Test {
protected:
    void SetUp() override { test_common::EnsureQtApp(); }
};

TEST_F(Project, ColorScaleTextsAndLabels)
{
    CGBDPjt pjt;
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
    EXPECT_EQ(pjt.ColorScales[7].GetValue(63), 6400);
    // Fewer than three classes: no label beyond the list is touched.
    pjt.SetColorScale(2, 1, 10, 10, 20);
    EXPECT_EQ(pjt.ColorScales[2].GetCount(), 1u);
}

TEST_F(Project, TimeThresholdsOfRecentDatesDoNotOverflow)
{
    // 2024-10-12 08:15 as a day number from 1899-12-30 and seconds of the day.
    const uint32_t day = 45577, seconds = 8 * 3600 + 15 * 60;
    const double t = CGBDPjt::TimeThreshold(day, seconds);
    EXPECT_EQ(t, 45577.0 * 86400.0 + 29700.0);
    EXPECT_GT(t, 2147483647.0);
    CGBDPjt pjt;
    pjt.SetColorScale(7, 64, t, t, t + 86400);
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
    pjt.Scale.BackColor = clNavy;
    int titleChanges = 0;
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
    EXPECT_EQ(pjt.Title.MarginY, 0);
    EXPECT_EQ(pjt.Legend.MarginX, 12);
    EXPECT_EQ(pjt.Scale.Visible, 1);
    EXPECT_EQ(pjt.MapType, 2);
    EXPECT_EQ(pjt.LineStyle, 1);
    EXPECT_EQ(pjt.WhiteBackground, 1);
    EXPECT_EQ(pjt.Layout, nullptr);
    EXPECT_FALSE(pjt.RestoreLayout()) << "the copy is dropped";
}

TEST_F(Project, ModifiedByTextsAndDoseAreasButNotByExtents)
{
    const struct {
        const char* what;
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
    EXPECT_EQ(GBDPJT_CURRENT, &pjt);
    pjt.MapType = 5;
    pjt.Scale.MarginX = 3;
    pjt.Legend.Visible = 1;
    pjt.Title.Text = "x";
    pjt.Reset();
    EXPECT_EQ(pjt.MapType, 0);
    EXPECT_EQ(pjt.LineStyle, GBDMAP_STYLE_REALWIDTH);
    EXPECT_EQ(pjt.Scale.MarginX, 50);
    EXPECT_EQ(pjt.Scale.AnchorRight + pjt.Scale.AnchorBottom, 2);
    EXPECT_EQ(pjt.Legend.Visible, 0);
    EXPECT_EQ(pjt.Legend.MarginY, 40);
    EXPECT_EQ(pjt.Title.Font->Height(), -16);
    EXPECT_TRUE(pjt.Title.Text.IsEmpty());
    EXPECT_EQ(pjt.SeedRateMap.Layers.GetCount(), 4u);
    EXPECT_EQ(pjt.FileVersion, GBDPJT_VERSION);
    EXPECT_FALSE(pjt.IsModified());
}

} // namespace
