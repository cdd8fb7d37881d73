/*
 * Checks the arithmetic that maps world coordinates to window pixels and back, first for CZoom and
 * then for CGISZoom, which also measures ground distances through a projection. Several tests
 * start from MakeExample, which sets limits, window size and scale in that order, and compare the
 * results with values that can be worked out by hand. Calls that can be refused return false, so
 * the tests look at that result before they rely on the new state or on a value written through a
 * reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "gis/Zoom.h"

namespace {

// Limits (0, 0)-(1000, 400), a 100 x 100 window and 5 units per pixel.
void MakeExample(CZoom& z)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on. The macro also needs
    // a void function, hence the reference parameter.
    ASSERT_TRUE(z.ExtendLimits(0, 0, 1000, 400));
    z.SetWindowSize(100, 100);
    ASSERT_TRUE(z.SetUnitsPerPixel(5));
}

TEST(Zoom, NewViewConvertsNothing)
{
    CZoom z;
    double x = 0;
    EXPECT_FALSE(z.ScreenToWorldX(10, x));
    EXPECT_FALSE(z.ZoomAt(0.5, 10, 10));
    EXPECT_FALSE(z.ScrollX(5));
    EXPECT_EQ(z.WorldToScreenX(3.0), 0);
}

TEST(Zoom, WorkedExample)
{
    CZoom z;
    MakeExample(z);
    // 100 pixels at 5 units show 500 units each way. The limits are only 400 high, so they grow by
    // 50 on both sides of y = 200, to -50..450; the width of 1000 needs no such change.
    EXPECT_DOUBLE_EQ(z.GetShownWidth(), 500);
    EXPECT_DOUBLE_EQ(z.GetShownHeight(), 500);
    EXPECT_DOUBLE_EQ(z.GetLimitMinX(), 0);
    EXPECT_DOUBLE_EQ(z.GetLimitMaxX(), 1000);
    EXPECT_DOUBLE_EQ(z.GetLimitMinY(), -50);
    EXPECT_DOUBLE_EQ(z.GetLimitMaxY(), 450);
    EXPECT_DOUBLE_EQ(z.GetCenterX(), 0);
    EXPECT_DOUBLE_EQ(z.GetCenterY(), 200);
    EXPECT_DOUBLE_EQ(z.GetVisibleMinX(), -250);
    EXPECT_DOUBLE_EQ(z.GetVisibleMaxX(), 250);
    EXPECT_DOUBLE_EQ(z.GetVisibleMinY(), -50);
    EXPECT_DOUBLE_EQ(z.GetVisibleMaxY(), 450);
    EXPECT_DOUBLE_EQ(z.GetUnitsPerPixelX(), 5);
    EXPECT_DOUBLE_EQ(z.GetUnitsPerPixelY(), 5);
    // Screen rows count downwards while world y grows upwards: 450 lands on row 0, and -50 on row
    // (450 + 50) / 5 = 100.
    EXPECT_EQ(z.WorldToScreenY(450), 0);
    EXPECT_EQ(z.WorldToScreenY(-50), 100);
    EXPECT_EQ(z.WorldToScreenX(-250), 0);
    EXPECT_EQ(z.WorldToScreenX(0), 50);
}

TEST(Zoom, ZoomFactorsAreBounded)
{
    CZoom z;
    MakeExample(z);
    EXPECT_FALSE(z.Zoom(0.05));
    EXPECT_FALSE(z.Zoom(NAN));
    EXPECT_DOUBLE_EQ(z.GetShownWidth(), 500);
    ASSERT_TRUE(z.Zoom(0.1));
    EXPECT_DOUBLE_EQ(z.GetShownWidth(), 50);
    // Eight more factors of 0.1 would take the width from 50 to 5e-7, so it has to stop at its
    // lower bound.
    for (int i = 0; i < 8; ++i) z.Zoom(0.1);
    EXPECT_DOUBLE_EQ(z.GetShownWidth(), 1.0 / 240);
    // Zooming out never shows more than the limits.
    for (int i = 0; i < 12; ++i) z.Zoom(10);
    // Each axis stops at its own limits; the height is 500, not 400, because the vertical limits
    // had grown.
    EXPECT_DOUBLE_EQ(z.GetShownWidth(), 1000);
    EXPECT_DOUBLE_EQ(z.GetShownHeight(), 500);
}

TEST(Zoom, ZoomAtKeepsThePointUnderThePixel)
{
    CZoom z;
    MakeExample(z);
    double wx = 0, wy = 0;
    ASSERT_TRUE(z.ScreenToWorldX(30, wx));
    ASSERT_TRUE(z.ScreenToWorldY(70, wy));
    ASSERT_TRUE(z.ZoomAt(0.5, 30, 70));
    double ax = 0, ay = 0;
    ASSERT_TRUE(z.ScreenToWorldX(30, ax));
    ASSERT_TRUE(z.ScreenToWorldY(70, ay));
    EXPECT_NEAR(ax, wx, 1e-9);
    EXPECT_NEAR(ay, wy, 1e-9);
    EXPECT_DOUBLE_EQ(z.GetUnitsPerPixelX(), 2.5);
}

TEST(Zoom, ScrollsMoveTheCentreByPixels)
{
    CZoom z;
    MakeExample(z);
    ASSERT_TRUE(z.ScrollY(10));
    // Ten pixels at 5 units lower the centre by 50, from 200.
    EXPECT_DOUBLE_EQ(z.GetCenterY(), 150);
    ASSERT_TRUE(z.ScrollX(-4));
    EXPECT_DOUBLE_EQ(z.GetCenterX(), -20);
}

TEST(Zoom, LimitsNeedAProperRectangle)
{
    CZoom z;
    EXPECT_FALSE(z.ExtendLimits(5, 0, 5, 10));
    EXPECT_FALSE(z.ExtendLimits(0, NAN, 5, 10));
    // Minimum above maximum is the state of a view without limits, so the refused calls left
    // nothing behind.
    EXPECT_GT(z.GetLimitMinX(), z.GetLimitMaxX());
}

TEST(Zoom, ConversionsSaturate)
{
    CZoom z;
    MakeExample(z);
    EXPECT_EQ(z.WorldToScreenX(1e300), INT32_MAX);
    EXPECT_EQ(z.WorldToScreenX(-1e300), INT32_MIN);
    EXPECT_EQ(z.WorldToScreenY(-1e300), INT32_MAX);
    EXPECT_EQ(z.WorldToScreenY(1e300), INT32_MIN);
    EXPECT_EQ(z.WorldToScreenX(NAN), 0);
}

TEST(Zoom, NegativeWindowSizeCountsAsZero)
{
    CZoom z;
    ASSERT_TRUE(z.ExtendLimits(0, 0, 1000, 400));
    z.SetWindowSize(-100, 50);
    EXPECT_EQ(z.GetWindowWidth(), 0);
    EXPECT_EQ(z.GetWindowHeight(), 50);
    // No pixels across means no width to divide by; the horizontal scale falls back to 1.
    EXPECT_DOUBLE_EQ(z.GetUnitsPerPixelX(), 1.0);
    EXPECT_GT(z.GetUnitsPerPixelY(), 0.0);
}

TEST(Zoom, ScreenWorldScreenRoundTripWithinAPixel)
{
    // The fixed seed repeats the same trials on each run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> upp(0.01, 50.0), frac(0.0, 1.0);
    std::uniform_int_distribution<int> win(50, 2000);
    for (int trial = 0; trial < 50; ++trial) {
        CZoom z;
        ASSERT_TRUE(z.ExtendLimits(300000, 6000000, 360000, 6040000));
        const int w = win(rng), h = win(rng);
        z.SetWindowSize(w, h);
        ASSERT_TRUE(z.SetUnitsPerPixel(upp(rng)));
        // frac is at least 0, so the factor does not fall below the accepted minimum of 0.1.
        ASSERT_TRUE(z.ZoomAt(0.1 + frac(rng), int(frac(rng) * w), int(frac(rng) * h)));
        for (int i = 0; i < 20; ++i) {
            const int px = int(frac(rng) * w), py = int(frac(rng) * h);
            double x = 0, y = 0;
            ASSERT_TRUE(z.ScreenToWorldX(px, x));
            ASSERT_TRUE(z.ScreenToWorldY(py, y));
            EXPECT_LE(std::abs(z.WorldToScreenX(x) - px), 1);
            EXPECT_LE(std::abs(z.WorldToScreenY(y) - py), 1);
        }
    }
}

} // namespace

#include "gis/Projection.h"

namespace {

TEST(GISZoom, GroundDistanceThroughTheCoordinateSystem)
{
    CGISZoom z;
    ASSERT_TRUE(z.ExtendLimits(400000, 6100000, 401000, 6101000));
    z.SetWindowSize(100, 100);
    ASSERT_TRUE(z.SetUnitsPerPixel(5));
    // Without a projection there is no ground distance, and -1 says so.
    EXPECT_EQ(z.GetDistance(0, 0, 30, 40), -1);

    CProjection utm;
    utm.SetType(PRJ_UTM);
    ASSERT_TRUE(utm.SetUTMZone(20, false));
    z.m_pProjection = &utm;
    // 150 m by 200 m on the grid: 250 m give or take the zone's scale.
    EXPECT_NEAR(z.GetDistance(0, 0, 30, 40), 250.0, 1.0);
    EXPECT_EQ(z.LengthToPixels(50, 400000), 10);

    CGISZoom copy;
    copy.Copy(z);
    // Copy takes over the pointer, so both views share one projection object.
    EXPECT_EQ(copy.m_pProjection, &utm);
    EXPECT_DOUBLE_EQ(copy.GetUnitsPerPixelX(), 5);
}

TEST(GISZoom, LengthToPixelsDoesNotOverflow)
{
    CGISZoom z;
    ASSERT_TRUE(z.ExtendLimits(0, 0, 1000, 1000));
    z.SetWindowSize(100, 100);
    ASSERT_TRUE(z.SetUnitsPerPixel(1e-3));
    EXPECT_EQ(z.LengthToPixels(1e300, -1e300), INT32_MAX);
}

} // namespace
