// Drawing of screen point arrays, track screen copies and text boxes on a
// bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/QtTestApp.h"
#include "foundation/draw/Bitmap.h"
#include "gis/PointArray.h"
#include "gis/PointIdxArray.h"
#include "gis/Projection.h"
#include "gis/Zoom.h"
#include "gis/TextFmt.h"
#include "platform/gdi/Graphics.h"

TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

namespace {

// Turns the bitmap into one text line per row, so a whole drawing compares as a string. A colour
// other than white or pure red, such as a blended edge, shows as '?' and breaks the match.
std::string Picture(CBitMap& bmp, int w, int h)
{
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const TColor c = bmp.GetPixel(x, y) & 0xFFFFFF;
            s += c == clWhite ? '.' : c == clRed ? 'r' : '?';
        }
        s += '\n';
    }
    return s;
}

void Blank(CBitMap& bmp, int w, int h)
{
    // Fatal assertions need a function that returns void, and they end only that function: after a
    // failure here the calling test still runs on.
    ASSERT_TRUE(bmp.Create(w, h));
    ASSERT_TRUE(bmp.Fill(clWhite));
}

} // namespace

TEST(DrawPoints, PolylinesPerPartSkipSinglePoints)
{
    CBitMap bmp(pf32bit, bmDIB);
    Blank(bmp, 10, 6);
    TPointArray a(nullptr);
    a.Add(1, 1);                  // part of one point: not drawn
    a.Add(3, 1), a.Add(5, 1);     // part of two
    a.Add(1, 4), a.Add(4, 4), a.Add(4, 2);  // part of three
    // The values are indexes of first points: starts 0, 1 and 3 over six points give parts of one,
    // two and three points.
    a.AddPart(0), a.AddPart(1), a.AddPart(3);
    // Each polyline stops short of its last pixel, as on the original platform.
    ASSERT_TRUE(a.DrawLines(bmp.GetCanvas(), clRed, 1, false));
    // From (3,1) to (5,1) the pixels 3 and 4 are painted. The three-point part turns at (4,4)
    // without a gap and leaves out its end at (4,2).
    EXPECT_EQ(Picture(bmp, 10, 6),
              "..........\n"
              "...rr.....\n"
              "..........\n"
              "....r.....\n"
              ".rrrr.....\n"
              "..........\n");
    TPointArray empty(nullptr);
    EXPECT_FALSE(empty.DrawPolyline(bmp.GetCanvas(), false));
    EXPECT_FALSE(a.DrawPolyline(nullptr, false));
}

TEST(DrawPoints, PolygonsIgnorePartsAndMarksSkipTheEdges)
{
    CBitMap bmp(pf32bit, bmDIB);
    Blank(bmp, 8, 8);
    TPointArray a(nullptr);
    a.Add(0, 3), a.Add(2, 2), a.Add(5, 5);
    a.Add(1, 6);
    // DrawVertices is given no colour, so the marks take that of the canvas pen.
    bmp.GetCanvas()->Pen->Color = clRed;
    ASSERT_TRUE(a.DrawVertices(bmp.GetCanvas(), 1));
    EXPECT_EQ(Picture(bmp, 8, 8),
              "........\n"
              "........\n"
              "..r.....\n"
              "........\n"
              "........\n"
              ".....r..\n"
              ".r......\n"
              "........\n")
        << "the point on the left edge gets no mark";
    TPointArray two(nullptr);
    EXPECT_FALSE(two.DrawPolygon(bmp.GetCanvas(), false));
}

TEST(DrawPoints, LongTrackPolylinesLeaveNoGapBetweenBatches)
{
    for (int n : {250, 450, 600}) {
        SCOPED_TRACE(n);
        CBitMap bmp(pf32bit, bmDIB);
        Blank(bmp, n + 2, 3);
        TPointIdxArray a(nullptr);
        // Neighbouring points one pixel apart: a pixel lost where two batches meet cannot be
        // covered by another segment.
        for (int x = 1; x <= n; ++x) a.Add(x, 1, x);
        ASSERT_TRUE(a.DrawPolyline(bmp.GetCanvas(), clRed, 1, false));
        int drawn = 0;
        for (int x = 1; x < n; ++x) drawn += (bmp.GetPixel(x, 1) & 0xFFFFFF) == clRed;
        // The last pixel, at x = n, is left out as in every polyline, so n - 1 is a full line and
        // one less would already be a gap.
        EXPECT_EQ(drawn, n - 1);
    }
    TPointIdxArray one(nullptr);
    one.Add(1, 1, 0);
    CBitMap bmp(pf32bit, bmDIB);
    Blank(bmp, 4, 4);
    EXPECT_FALSE(one.DrawAllLines(bmp.GetCanvas(), false)) << "one point is no line";
    EXPECT_FALSE(one.DrawPoints(bmp.GetCanvas(), 0, 2, 3)) << "a range beyond the count";
}

TEST(DrawPoints, TextBoxIsCentredBetweenBothAnchors)
{
    // Fonts in Qt need the application object, so it has to exist before any text is drawn.
    test_common::EnsureQtApp();
    CBitMap bmp(pf32bit, bmDIB);
    Blank(bmp, 200, 60);
    CPlotText t;
    t.Text = "Lote";
    t.Font->Color = clRed;
    t.BackColor = -1;
    EXPECT_EQ(t.Draw(bmp.GetCanvas(), 0, 0, 200, 60, 1.0f), 1);
    // Starting values outside the bitmap: if no pixel is painted, maxX stays below minX and the
    // assertion after the loop fails.
    int minX = 200, maxX = -1, other = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const TColor c = bmp.GetPixel(x, y) & 0xFFFFFF;
            if (c == clWhite) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            // Red sits in the low byte. Smoothed glyph edges between red and white keep that byte
            // at 0xFF, so a low value there can come only from something else, such as a filled
            // background.
            other += c != clRed && (c & 0xFF) < 0x80;  // anything not reddish
        }
    ASSERT_GE(maxX, minX) << "the text was drawn";
    // The painted extent of the letters differs a little from the width used to place them, hence
    // the 4 pixels of room.
    EXPECT_NEAR((minX + maxX) / 2.0, 100, 4);
    EXPECT_EQ(other, 0) << "no background is filled";
    t.Visible = 0;
    EXPECT_EQ(t.Draw(bmp.GetCanvas(), 0, 0, 200, 60, 1.0f), 0);
}

namespace {

// Ground lengths of a fixed number of metres per map unit.
class Metres : public ProjectionBase {
public:
    explicit Metres(double k) : k_(k) {}
    int Forward(double*, int) const override { return PROJ_OK; }
    int Inverse(double*, int) const override { return PROJ_OK; }
    // The two component outputs are ignored and stay unwritten; the return value is all this plane
    // offers.
    double DistanceXY(double x1, double y1, double x2, double y2, double*, double*) const override
    {
        return std::hypot(x2 - x1, y2 - y1) * k_;
    }

private:
    double k_;
};

} // namespace

// A 400 x 300 view whose 100-pixel bar measures 347.5 m: a bar of 86 pixels
// for 300 m, pushed in from the bottom-right corner.
TEST(DrawPoints, ScaleBarSitsInTheBottomRightCorner)
{
    test_common::EnsureQtApp();
    CGISZoom z;
    z.ExtendLimits(0, 0, 400, 300);
    z.SetWindowSize(400, 300);
    z.SetUnitsPerPixel(1);
    CProjection proj;
    proj.SetType(PRJ_UTM);
    delete proj.Projection;
    // One map unit is one pixel here, so 100 pixels measure 347.5 m and the 300 m step takes 100 *
    // 300 / 347.5 = 86.3 pixels.
    proj.Projection = new Metres(3.475);
    CGISScale scale;
    scale.Projection = &proj;
    CBitMap bmp(pf32bit, bmDIB);
    Blank(bmp, 400, 300);
    TRect bounds(0, 0, 0, 0);
    ASSERT_TRUE(scale.Draw(bmp.GetCanvas(), &z, 1.0f, &bounds));
    // The box ends 2 pixels short of the right and bottom edges, at 398 of 400 and 298 of 300. It
    // is 101 wide, 15 more than the bar.
    EXPECT_EQ(bounds, TRect(297, 263, 398, 298));
    scale.Visible = 0;
    EXPECT_FALSE(scale.Draw(bmp.GetCanvas(), &z, 1.0f, &bounds));
}
