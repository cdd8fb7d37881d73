// The layout pieces drawn over a map: the compass and logo bitmaps from the
// program's resources placed by their anchors, and the legend over a
// background, on both backgrounds.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/QtTestApp.h"
#include "gis/Zoom.h"
#include "map/ColorScale.h"
#include "map/TestPictures.h"
#include "platform/win/Windows.h"

namespace {

using map_test::Blank;

TEST(MapLayout, CompassLogoAndLegendOnBothBackgrounds)
{
    test_common::EnsureQtApp();
    const struct {
        const char* name;
        bool white;
        const char* compass;
        const char* logo;
    } cases[] = {{"map_white", true, "IDB_BRUJULABLANCO", "IDB_LOGOZorvikBLANCO"},
                 {"map_black", false, "IDB_BRUJULANEGRO", "IDB_LOGOZorvikNEGRO"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TColor back = c.white ? clWhite : clBlack;
        const int W = 640, H = 480;
        CBitMap bmp(pf32bit, bmDIB);
        Blank(bmp, W, H, back);

        // Map content: a few passes of a seeding in the ramp's colours.
        CGBDPColor classes;
        classes.SetRamp(5, 40, 60, 80);
        classes.SetTexts("40", "80");
        TCanvas* canvas = bmp.GetCanvas();
        for (int i = 0; i < 5; ++i) {
            canvas->Brush->Color = classes.GetColor(i);
            canvas->Brush->Style = bsSolid;
            canvas->FillRect(TRect(150 + 60 * i, 120, 150 + 60 * i + 40, 330));
        }

        CMapBmp compass, logo;
        ASSERT_TRUE(compass.LoadFromResource(HInstance, c.compass, back, clBlack));
        ASSERT_TRUE(logo.LoadFromResource(HInstance, c.logo, back, clBlack));
        logo.AnchorLeft = 0, logo.AnchorTop = 1, logo.AnchorRight = 1, logo.AnchorBottom = 0;
        ASSERT_TRUE(compass.Draw(canvas, 0, 0, W, H, 1.0f));
        ASSERT_TRUE(logo.Draw(canvas, 0, 0, W, H, 1.0f));

        CGISZoom view;
        view.SetWindowSize(W, H);
        CDrawColorScale legend;
        legend.Font->Color = c.white ? clBlack : clWhite;
        legend.SetColors(&classes, LEGEND_BAR);
        legend.MarginX = legend.MarginY = 40;
        ASSERT_TRUE(legend.Draw(canvas, &view, 1.5f));
        map_test::SavePng(bmp, c.name);

        // Background kept in the corners; every drawn piece where its anchors put it.
        EXPECT_EQ(bmp.GetPixel(0, 0) & 0xFFFFFF, back);
        EXPECT_EQ(bmp.GetPixel(W - 1, H / 2) & 0xFFFFFF, back);
        // The bounds of what differs from the background inside an area.
        auto ink = [&](const TRect& area) {
            int l = area.right, t = area.bottom, r = -1, b = -1;
            for (int y = area.top; y < area.bottom; ++y)
                for (int x = area.left; x < area.right; ++x)
                    if (TColor(bmp.GetPixel(x, y) & 0xFFFFFF) != back)
                        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
            return r < 0 ? TRect(0, 0, 0, 0) : TRect(l, t, r + 1, b + 1);
        };
        const TRect compassInk = ink(TRect(W - 20 - 48, H - 20 - 64, W - 20, H - 20));
        EXPECT_GT(compassInk.right - compassInk.left, 30) << "compass at bottom right, 20 from the edges";
        const TRect outsideCompass = ink(TRect(W - 19, H - 84, W, H));
        EXPECT_EQ(outsideCompass.right, 0) << "nothing between the compass and the edge";
        const TRect logoInk = ink(TRect(W - 20 - 96, 20, W - 20, 52));
        EXPECT_GT(logoInk.right - logoInk.left, 60) << "logo at top right";
        // The bar legend, 150 x 45 at scale 1.5, bottom left with margins of 60.
        const TColor first = classes.GetColor(0), last = classes.GetColor(4);
        const TRect firstClass = map_test::BoundsOf(bmp, first);
        EXPECT_NEAR(firstClass.left, 60 + 8, 2);
        EXPECT_NEAR(firstClass.bottom, H - 60 - 8, 2);
        EXPECT_GT(map_test::Count(bmp, TRect(60, H - 105, 210, H - 60), last), 20);
        // The transparent colour of the bitmaps never shows over the map content.
        EXPECT_EQ(bmp.GetPixel(160, 200) & 0xFFFFFF, classes.GetColor(0));
    }
}

} // namespace
