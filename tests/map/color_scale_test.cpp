/*
 * Checks the colour legend and the anchored icon of a map by drawing them on a blank bitmap and
 * measuring where each colour ended up. Classes supplies the legend's colours and labels, View a
 * window to place it in, and Icon a small picture built in memory. The expected rectangles follow
 * from the scale, the margins and the anchors, so a change to any layout constant in the drawing
 * code shows up here as shifted bounds. The two legend drawings are also saved as pictures for
 * people to look at.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/QtTestApp.h"
#include "gis/Zoom.h"
#include "map/ColorScale.h"
#include "map/TestPictures.h"

namespace {

using map_test::Blank;
using map_test::BoundsOf;

// Builds a set with one class per colour, valued 0, 10, 20 and so on and labelled "clase A",
// "clase B" and onwards. The count is set first because GetClass and SetLabel address existing
// entries.
CGBDPColor Classes(std::vector<TColor> colours)
{
    CGBDPColor set;
    set.SetCount(unsigned(colours.size()));
    for (size_t i = 0; i < colours.size(); ++i) {
        set.GetClass(int(i))->Color = uint32_t(colours[i]);
        set.GetClass(int(i))->Value = 10.0 * double(i);
        set.SetLabel(int(i), AnsiString("clase ") + char('A' + i));
    }
    set.SetTexts("0", "100");
    return set;
}

// Only the window size is set. The legend tests need no world limits, since a legend is placed in
// pixels.
CGISZoom View(int w, int h)
{
    CGISZoom view;
    view.SetWindowSize(w, h);
    return view;
}

TEST(ColorScale, DefaultsAndSizes)
{
    test_common::EnsureQtApp();
    CDrawColorScale legend;
    EXPECT_EQ(legend.Type, GISOBJ_COLORSCALE);
    EXPECT_EQ(legend.Style, LEGEND_BAR);
    EXPECT_EQ(legend.AnchorLeft, 1);
    EXPECT_EQ(legend.AnchorBottom, 1);
    EXPECT_EQ(legend.AnchorTop + legend.AnchorRight, 0);
    EXPECT_EQ(legend.MarginX, 10);

    int notified = 0;
    // Counts the notifications. SetDefaults reports only a real change: right after construction
    // it stays silent, and after MarginY was altered it reports once.
    legend.OnAttributesChanged = [&](CGISObject*, CGISObject*, int64_t) { ++notified; };
    legend.SetDefaults();
    EXPECT_EQ(notified, 0) << "nothing changed";
    legend.MarginY = 3;
    legend.SetDefaults();
    EXPECT_EQ(notified, 1);

    const CGBDPColor set = Classes({clRed, clLime, clBlue});
    legend.SetColors(&set, LEGEND_LIST);
    CBitMap bmp(pf32bit, bmDIB);
    Blank(bmp, 10, 10);
    TCanvas* c = bmp.GetCanvas();
    c->Font->Name = "Arial";
    c->Font->SetHeight(-10);
    // The text part of the list's width depends on the installed font, so it is measured on the
    // same canvas instead of being written as a number.
    const int widest = c->TextWidth("clase A");
    const SIZE list = legend.GetSize(LEGEND_LIST, 0.5f, c);
    // At scale 0.5 the fixed part is 35 pixels, and only that part is scaled here; the text width
    // is added as measured.
    EXPECT_EQ(list.cx, int(70 * 0.5 + widest)) << "swatch, gap and label with their margins";
    EXPECT_EQ(list.cy, int(0.5 * 20) + 3 * c->TextHeight("Fj"));
    // The bar has a fixed size of 100 x 30 times the scale, whatever the labels are.
    const SIZE bar = legend.GetSize(LEGEND_BAR, 2.0f, c);
    EXPECT_EQ(bar.cx, 200);
    EXPECT_EQ(bar.cy, 60);
    // An unknown style has no size.
    const SIZE other = legend.GetSize(7, 1.0f, c);
    EXPECT_EQ(other.cx + other.cy, 0);

    // A null set empties the legend's classes.
    legend.SetColors(nullptr, LEGEND_BAR);
    EXPECT_EQ(legend.Classes.GetCount(), 0u);
}

// The bar legend splits its inner bar evenly between the classes; with
// fewer than two classes, or hidden, nothing is drawn.
TEST(ColorScale, BarLegendDrawsEachClassInItsShare)
{
    test_common::EnsureQtApp();
    const CGISZoom view = View(400, 200);
    CDrawColorScale legend;
    legend.Font->Color = clBlack;
    CGBDPColor two = Classes({clRed, clBlue});
    legend.SetColors(&two, LEGEND_BAR);
    CBitMap bmp(pf32bit, bmDIB);
    Blank(bmp, 400, 200);
    ASSERT_TRUE(legend.Draw(bmp.GetCanvas(), &view, 2.0f));
    const TRect red = BoundsOf(bmp, clRed), blue = BoundsOf(bmp, clBlue);
    // Box 200 x 60 anchored bottom left with margins of 20.
    const int boxLeft = 20, boxBottom = 200 - 20;
    // The inner bar starts 12 pixels inside the box, so it runs from 32 to 208 and each of the two
    // classes gets 88 pixels. The outlines can move an edge by one pixel, hence the tolerances
    // below.
    const int barLeft = boxLeft + 10 + 2, barRight = boxLeft + 200 - 10 - 2;
    EXPECT_NEAR(red.left, barLeft, 1) << "the class rectangles are outlined with a 2-pixel pen";
    EXPECT_NEAR(blue.right, barRight, 1);
    EXPECT_EQ(red.right, blue.left) << "the two halves meet";
    EXPECT_NEAR(red.right - red.left, blue.right - blue.left, 1);
    EXPECT_NEAR(red.bottom, boxBottom - 10 - 2, 1);
    map_test::SavePng(bmp, "legend_bar");

    // One class, no class, and two classes in a hidden legend: Draw has to return false for all
    // three.
    const struct {
        std::vector<TColor> colours;
        bool visible;
    } refused[] = {{{clRed}, true}, {{}, true}, {{clRed, clBlue}, false}};
    for (const auto& r : refused) {
        CGBDPColor set = Classes(r.colours);
        legend.SetColors(&set, LEGEND_BAR);
        legend.Visible = r.visible;
        Blank(bmp, 400, 200);
        EXPECT_FALSE(legend.Draw(bmp.GetCanvas(), &view, 1.0f));
        EXPECT_EQ(BoundsOf(bmp, clWhite), TRect(0, 0, 400, 200)) << "nothing drawn";
    }
}

TEST(ColorScale, ListLegendStacksSwatchesWithLabels)
{
    test_common::EnsureQtApp();
    const CGISZoom view = View(600, 300);
    CDrawColorScale legend;
    legend.Font->Color = clBlack;
    legend.Font->SetHeight(-12);
    legend.AnchorLeft = legend.AnchorRight = 0;
    legend.AnchorTop = 1;
    legend.AnchorBottom = 0;
    legend.BackColor = clYellow;
    legend.FrameColor = clBlack;
    legend.FrameWidth = 1;
    CGBDPColor three = Classes({clRed, clLime, clBlue});
    legend.SetColors(&three, LEGEND_LIST);
    CBitMap bmp(pf32bit, bmDIB);
    Blank(bmp, 600, 300);
    ASSERT_TRUE(legend.Draw(bmp.GetCanvas(), &view, 1.0f));
    // Top anchor: y = margin + 2; no left or right anchor: x = 0.
    const int top = 12;
    const TRect red = BoundsOf(bmp, clRed), lime = BoundsOf(bmp, clLime), blue = BoundsOf(bmp, clBlue);
    // Swatches are 45 x 15 and start 5 pixels inside the box. With rows 20 apart the tops are 17,
    // 37 and 57.
    EXPECT_EQ(red, TRect(5, top + 5, 50, top + 20));
    const int rowStep = lime.top - red.top;
    EXPECT_EQ(rowStep, 20);
    EXPECT_EQ(blue.top - lime.top, rowStep);
    EXPECT_EQ(lime.left, 5);
    // The background box and label ink right of the swatches.
    EXPECT_EQ(bmp.GetPixel(57, top + 2) & 0xFFFFFF, clYellow);
    EXPECT_EQ(bmp.GetPixel(300, top + 2) & 0xFFFFFF, clWhite) << "the box ends after the labels";
    int ink = 0;
    for (int y = red.top; y < red.bottom; ++y)
        for (int x = 65; x < 130; ++x) ink += (bmp.GetPixel(x, y) & 0xFFFFFF) == clBlack;
    EXPECT_GT(ink, 10);
    map_test::SavePng(bmp, "legend_list");
}

// A 6 x 4 icon, red with white (transparent) corners.
CMapBmp Icon()
{
    // A 24-bit row takes 6 * 3 = 18 bytes and is padded to a multiple of four, which gives 20.
    const int w = 6, h = 4, stride = 20;
    std::vector<uint8_t> dib(40 + stride * h, 0);
    BITMAPINFOHEADER ih{};
    ih.biSize = 40;
    ih.biWidth = w;
    ih.biHeight = h;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biSizeImage = uint32_t(stride * h);
    std::memcpy(dib.data(), &ih, 40);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = dib.data() + 40 + y * stride + x * 3;
            const bool corner = (x == 0 || x == w - 1) && (y == 0 || y == h - 1);
            // The bytes are blue, green, red. Red is 255 throughout, so the corners become white
            // and the rest pure red.
            p[0] = corner ? 255 : 0, p[1] = corner ? 255 : 0, p[2] = 255;
        }
    CMapBmp icon;
    icon.m_Image.SetPackedDib(dib.data(), uint32_t(dib.size()));
    // White is the colour to leave out when drawing; the placement test relies on it for the
    // corners.
    icon.MakeMask(clWhite, TColor(0x010203));
    return icon;
}

TEST(MapBmp, PlacedByItsAnchorsAndScaledMargins)
{
    test_common::EnsureQtApp();
    // At scale 2 the icon is 12 x 8 and the margins are 20. One anchor on an axis picks that side,
    // both centre the icon, as in (100 - 12) / 2 = 44, and none acts like left or top.
    const struct {
        int l, t, r, b;
        TRect expected;
    } cases[] = {
        {0, 0, 1, 1, TRect(100 - 20 - 12, 80 - 20 - 8, 100 - 20, 80 - 20)},   // default: bottom right
        {1, 0, 0, 0, TRect(20, 20, 32, 28)},                                  // top left
        {0, 1, 0, 1, TRect(20, 36, 32, 44)},                                  // centred vertically
        {1, 1, 1, 1, TRect(44, 36, 56, 44)},                                  // the middle
    };
    for (const auto& c : cases) {
        CMapBmp icon = Icon();
        icon.AnchorLeft = c.l, icon.AnchorTop = c.t, icon.AnchorRight = c.r, icon.AnchorBottom = c.b;
        icon.MarginX = icon.MarginY = 10;
        CBitMap bmp(pf32bit, bmDIB);
        // A lime background tells a transparent corner from one painted white.
        Blank(bmp, 100, 80, clLime);
        ASSERT_TRUE(icon.Draw(bmp.GetCanvas(), 0, 0, 100, 80, 2.0f));
        // The bounds still span the whole icon although its corners are missing, because the red
        // between them reaches all four edges.
        const TRect red = BoundsOf(bmp, clRed);
        EXPECT_EQ(red, c.expected) << c.l << c.t << c.r << c.b;
        EXPECT_EQ(bmp.GetPixel(red.left, red.top) & 0xFFFFFF, clLime) << "the transparent corner";
    }
    CMapBmp hidden = Icon();
    hidden.Visible = 0;
    CBitMap bmp(pf32bit, bmDIB);
    Blank(bmp, 100, 80);
    EXPECT_FALSE(hidden.Draw(bmp.GetCanvas(), 0, 0, 100, 80, 1.0f));
    EXPECT_FALSE(hidden.Draw(nullptr, 0, 0, 100, 80, 1.0f));
    CMapBmp copy;
    // The source is a temporary that is gone when the width is read, so the copy has to stand on
    // its own.
    copy.Copy(Icon());
    EXPECT_EQ(copy.GetWidth(), 6);
}

} // namespace
