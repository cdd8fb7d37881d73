/*
 * Takes a zoom view with its own bitmap through sizing, erasing and copying: a size reaches window
 * and bitmap together, a copy brings pixels and back colour along, and a refused size must make
 * the next erase fail.
 */
#include <gtest/gtest.h>

#include "gis/draw/ZoomBitMap.h"

namespace {

TEST(ZoomBitMap, SizeEraseAndCopy)
{
    CZoomBitMap z;
    ASSERT_TRUE(z.ExtendLimits(0, 0, 1000, 400));
    ASSERT_TRUE(z.SetSize(100, 50));
    EXPECT_EQ(z.GetWindowWidth(), 100);
    EXPECT_EQ(z.GetWindowHeight(), 50);
    EXPECT_EQ(z.m_Bitmap.GetWidth(), 100);
    z.m_BackColor = clTeal;
    // Passing -1 selects m_BackColor; a real colour overrides it for that call.
    EXPECT_TRUE(z.Erase(-1));
    EXPECT_EQ(z.m_Bitmap.GetPixel(99, 49) & 0xFFFFFF, clTeal);
    EXPECT_TRUE(z.Erase(clRed));
    EXPECT_EQ(z.m_Bitmap.GetPixel(0, 0) & 0xFFFFFF, clRed);

    CZoomBitMap copy;
    copy.Copy(z);
    EXPECT_EQ(copy.m_BackColor, clTeal);
    EXPECT_EQ(copy.m_Bitmap.GetPixel(5, 5) & 0xFFFFFF, clRed);
    EXPECT_EQ(copy.GetWindowWidth(), 100);

    // A failed size leaves no bitmap to erase.
    EXPECT_FALSE(z.SetSize(0, 50));
    EXPECT_FALSE(z.Erase(-1));
}

} // namespace
