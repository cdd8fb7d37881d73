// Filled drawing of screen point arrays through the polygon filler.
#include <gtest/gtest.h>

#include <string>

#include "foundation/draw/Bitmap.h"
#include "gis/PointArray.h"
#include "map/PolyFill.h"
#include "platform/gdi/Graphics.h"

namespace {

// Turns the bitmap into text, one letter a pixel and a newline after each row, so a failed
// comparison prints the shape itself. A colour other than the three used here becomes '?', which
// matches no expected picture.
std::string Picture(CBitMap& bmp, int w, int h)
{
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const TColor c = bmp.GetPixel(x, y) & 0xFFFFFF;
            s += c == clWhite ? '.' : c == clRed ? 'r' : c == clBlue ? 'b' : '?';
        }
        s += '\n';
    }
    return s;
}

} // namespace

TEST(PointArrayFill, FillsAllPartsOrDrawsOpenOutlines)
{
    TPointArray a(nullptr);
    for (auto [x, y] : {std::pair{1, 1}, {6, 1}, {6, 6}, {1, 6}, {3, 3}, {4, 3}, {4, 4}, {3, 4}}) a.Add(x, y);
    // Part starts are point indexes: points 0 to 3 form the outer square, points 4 to 7 the inner
    // one, whose 2 x 2 pixels are all outline.
    a.AddPart(0), a.AddPart(4);

    CBitMap bmp(pf32bit, bmDIB);
    ASSERT_TRUE(bmp.Create(8, 8));
    ASSERT_TRUE(bmp.Fill(clWhite));
    ASSERT_TRUE(a.DrawFilled(bmp.GetCanvas(), clBlue, clRed, false));
    EXPECT_EQ(Picture(bmp, 8, 8),
              "........\n"
              ".bbbbbb.\n"
              ".brrrrb.\n"
              ".brbbrb.\n"
              ".brbbrb.\n"
              ".brrrrb.\n"
              ".bbbbbb.\n"
              "........\n");

    ASSERT_TRUE(bmp.Fill(clWhite));
    // A fill colour of -1 switches filling off. The outer line then ends at (1, 6) without going
    // back to (1, 1), and the pixel of each part's last point stays white.
    ASSERT_TRUE(a.DrawFilled(bmp.GetCanvas(), clBlue, -1, false));
    EXPECT_EQ(Picture(bmp, 8, 8),
              "........\n"
              ".bbbbbb.\n"
              "......b.\n"
              "...bb.b.\n"
              "....b.b.\n"
              "......b.\n"
              "..bbbbb.\n"
              "........\n")
        << "without a fill every part is an open line";

    TPointArray two(nullptr);
    two.Add(1, 1), two.Add(2, 2);
    EXPECT_FALSE(FillPolygon(bmp.GetCanvas(), &two, clRed, clBlue));
    EXPECT_FALSE(FillPolygon(bmp.GetCanvas(), nullptr, clRed, clBlue));
    EXPECT_FALSE(a.DrawFilled(nullptr, clBlue, clRed, false));
}
