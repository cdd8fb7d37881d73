// Seeded tracks drawn on a bitmap in the colours of their classes.
#include <gtest/gtest.h>

#include <string>

#include "ScaleForTests.h"
#include "common/QtTestApp.h"
#include "foundation/draw/Bitmap.h"
#include "gis/PointIdxArray.h"
#include "gis/Zoom.h"
#include "platform/gdi/Graphics.h"
#include "seedlog/GBDPoints.h"
#include "seedlog/TrackRuns.h"

TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

namespace {

std::string Picture(CBitMap& bmp, int w, int h)
{
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const TColor c = bmp.GetPixel(x, y) & 0xFFFFFF;
            s += c == clWhite ? '.' : c == clRed ? 'r' : c == clBlue ? 'b' : c == 0xFFFF ? 'y' : '?';
        }
        s += '\n';
    }
    return s;
}

// Five points of the given speeds, on the screen at x = 1, 3, ..., 9, y = 2.
struct Track {
    CGBDPoints pts;
    TPointIdxArray screen;
    explicit Track(std::initializer_list<float> speeds)
    {
        int i = 0;
        for (float v : speeds) {
            GBDPOINT p{};
            p.Kind = 1;
            p.PointType = 2;
            p.Speed = v;
            pts.Add(&p);
            screen.Add(1 + 2 * i, 2, i);
            ++i;
        }
    }
};

} // namespace

TEST(DrawTrack, RunsInTheirClassColours)
{
    test_common::EnsureQtApp();
    CBitMap bmp(pf32bit, bmDIB);
    ASSERT_TRUE(bmp.Create(11, 4));
    ASSERT_TRUE(bmp.Fill(clWhite));
    CGISZoom view;
    view.SetWindowSize(11, 4);
    const TestScale scale({{clRed, 0.0}, {clBlue, 5.0}});
    Track t({1, 1, 9, 9, 9});
    ASSERT_TRUE(t.pts.DrawTrack(t.screen, 1000, &view, bmp.GetCanvas(), &scale, GBDMAP_DRAW_SPEED, 0, 100));
    // Runs 0-2 red, 2-3 and 3-4 blue; each polyline stops short of its last pixel.
    EXPECT_EQ(Picture(bmp, 11, 4),
              "...........\n"
              "...........\n"
              ".rrrrbbbb..\n"
              "...........\n");

    // Lots: the whole track in one colour.
    ASSERT_TRUE(bmp.Fill(clWhite));
    ASSERT_TRUE(t.pts.DrawTrack(t.screen, 1000, &view, bmp.GetCanvas(), nullptr, GBDMAP_DRAW_LOTS, 0, 100));
    EXPECT_EQ(Picture(bmp, 11, 4),
              "...........\n"
              "...........\n"
              ".yyyyyyyy..\n"
              "...........\n");

    // A fine-grain map on a coarse track, an alarm map with two classes, no
    // canvas: nothing drawn.
    ASSERT_TRUE(bmp.Fill(clWhite));
    EXPECT_FALSE(t.pts.DrawTrack(t.screen, 1000, &view, bmp.GetCanvas(), &scale, GBDMAP_DRAW_SEEDKGHA, 0, 100));
    EXPECT_FALSE(t.pts.DrawTrack(t.screen, 1000, &view, bmp.GetCanvas(), &scale, GBDMAP_DRAW_ALARMS, 0, 100));
    EXPECT_FALSE(t.pts.DrawTrack(t.screen, 1000, &view, nullptr, &scale, GBDMAP_DRAW_SPEED, 0, 100));
    EXPECT_EQ(Picture(bmp, 11, 4), "...........\n...........\n...........\n...........\n");
}
