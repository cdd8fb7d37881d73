/*
 * Draws small polygons through FillPolygonPoints on a white bitmap and reads the pixels back. One
 * test compares the whole bitmap as text, the other checks which arguments are refused before a
 * last call that must succeed.
 */
#include <gtest/gtest.h>

#include "foundation/draw/Bitmap.h"
#include "map/PolyFill.h"

namespace {

// A 6 x 6 square with a 2 x 2 hole: the fill covers the inside, the outline
// every ring edge, and the hole keeps the background.
TEST(FillPolygonCanvas, FillsRingsAndDrawsTheirOutline)
{
    CBitMap bmp(pf32bit, bmDIB);
    ASSERT_TRUE(bmp.Create(12, 12));
    ASSERT_TRUE(bmp.Fill(clWhite));
    // Two rings in one list, the hole starting at point 4. The fill covers columns and rows 3 to 7
    // around the hole, and since outlines include their end pixels, only (5, 5) inside the hole
    // keeps the background.
    const TPoint pts[] = {{2, 2}, {8, 2}, {8, 8}, {2, 8}, {4, 4}, {6, 4}, {6, 6}, {4, 6}};
    const uint32_t starts[] = {0, 4};
    ASSERT_TRUE(FillPolygonPoints(bmp.GetCanvas(), pts, 8, starts, 2, clRed, clBlue));
    EXPECT_EQ(bmp.GetCanvas()->Pen->Color, clBlue);

    std::string picture;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            const TColor c = bmp.GetPixel(x, y) & 0xFFFFFF;
            picture += c == clWhite ? '.' : c == clRed ? 'r' : c == clBlue ? 'b' : '?';
        }
        picture += '\n';
    }
    EXPECT_EQ(picture,
              "............\n"
              "............\n"
              "..bbbbbbb...\n"
              "..brrrrrb...\n"
              "..brbbbrb...\n"
              "..brb.brb...\n"
              "..brbbbrb...\n"
              "..brrrrrb...\n"
              "..bbbbbbb...\n"
              "............\n"
              "............\n"
              "............\n");
}

TEST(FillPolygonCanvas, RefusesMissingInput)
{
    CBitMap bmp(pf32bit, bmDIB);
    ASSERT_TRUE(bmp.Create(4, 4));
    const TPoint pts[] = {{0, 0}, {3, 0}, {3, 3}};
    EXPECT_FALSE(FillPolygonPoints(nullptr, pts, 3, nullptr, 0, clRed, clRed));
    EXPECT_FALSE(FillPolygonPoints(bmp.GetCanvas(), nullptr, 3, nullptr, 0, clRed, clRed));
    EXPECT_FALSE(FillPolygonPoints(bmp.GetCanvas(), pts, 2, nullptr, 0, clRed, clRed));
    // No ring list: one ring of all points.
    EXPECT_TRUE(FillPolygonPoints(bmp.GetCanvas(), pts, 3, nullptr, 0, clRed, clRed));
    // Row 1 meets the diagonal at x = 1 and the right side at x = 3, so (2, 1) can only be red
    // from the fill, not from the outline.
    EXPECT_EQ(bmp.GetPixel(2, 1) & 0xFFFFFF, clRed);
}

} // namespace
