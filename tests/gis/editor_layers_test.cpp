// The editor's item kinds and layer collections: hit tests, extents and the
// global index.
#include <gtest/gtest.h>

#include "GisTestUtil.h"
#include "gis/EditorLayers.h"

using namespace gistest;

TEST(EditorLayers, SymbolsNarrowerThanTenPixelsCannotBeHit)
{
    // A size of 20 world units spans 8 pixels at 2.5 units per pixel and 10 pixels at 2.0, so only
    // the second case reaches the limit.
    for (double upp : {2.5, 2.0}) {
        SCOPED_TRACE(upp);
        CZoom z;
        z.ExtendLimits(0, 0, 1000, 1000);
        z.SetWindowSize(100, 100);
        z.SetUnitsPerPixel(upp);
        DSymbol s;
        s.Size = 20;
        // The symbol sits in the middle of the view, so a miss can only come from its size.
        s.x = (z.GetVisibleMinX() + z.GetVisibleMaxX()) / 2;
        s.y = (z.GetVisibleMinY() + z.GetVisibleMaxY()) / 2;
        // The corners are passed with the larger one first, while the image tests below pass the
        // smaller one first.
        EXPECT_EQ(s.HitTest(s.x + 1, s.y + 1, s.x - 1, s.y - 1, &z), upp == 2.0);
        EXPECT_TRUE(s.ContainsPoint(s.x, s.y, s.x + 1, s.y + 1)) << "borders included";
    }
}

TEST(EditorLayers, ImageRectanglesMeetWithTheirBorders)
{
    DImage img;
    img.Left = 100, img.Top = 200, img.PixelWidth = 2, img.PixelHeight = 2;
    int graphic = 0;
    // Only a non-null address is wanted here. The int is no graphic, so nothing may look into it.
    img.SetGraphic(reinterpret_cast<TGraphic*>(&graphic), 10, 5);
    // Right is 100 + 10 * 2 and Bottom is 200 - 5 * 2, as y grows upwards; the tests below place
    // rectangles on these borders or just off them.
    EXPECT_DOUBLE_EQ(img.Right(), 120);
    EXPECT_DOUBLE_EQ(img.Bottom(), 190);
    EXPECT_TRUE(img.HitTest(120, 200, 130, 210, nullptr));
    EXPECT_FALSE(img.HitTest(120.5, 200, 130, 210, nullptr));
    EXPECT_FALSE(img.HitTest(90, 180, 110, 189.9, nullptr));
    DImage none;
    none.Left = 5, none.Top = 6, none.PixelWidth = 3, none.PixelHeight = 3;
    // Without a graphic the given 10 by 10 size must not count, so the rectangle shrinks to its
    // top-left corner.
    none.SetGraphic(nullptr, 10, 10);
    EXPECT_DOUBLE_EQ(none.Right(), 5);
    EXPECT_DOUBLE_EQ(none.Bottom(), 6);
}

TEST(EditorLayers, LayerListsAddressEveryItemThroughOneIndex)
{
    CGISMapLayers map;
    EXPECT_EQ(map.Type, GISOBJ_MAPLAYERS);
    CGISSymbolLayer* a = map.Symbols.Add();
    CGISSymbolLayer* b = map.Symbols.Add();
    for (int i = 0; i < 3; ++i) a->Add()->x = i, a->GetAt(i)->y = i;
    b->Add()->x = 10;
    b->GetAt(0)->y = -4;
    b->Add()->x = 4e38;  // never enters an extent
    map.Symbols.UpdateExtents();
    EXPECT_EQ(map.Symbols.Total, 5);
    EXPECT_EQ(map.Symbols.MaxX, 10);
    EXPECT_EQ(map.Symbols.MinY, -4);
    EXPECT_EQ(map.Symbols.GeometryDirty, 0);
    uint32_t l = 0, i = 0;
    // Indexes run on through the layers: the first holds 0 to 2, so 3 is item 0 of layer 1, 4 is
    // its second item and 5 is past the end.
    ASSERT_TRUE(map.Symbols.FindItem(3, l, i));
    EXPECT_EQ(l, 1u);
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(map.Symbols.GetItem(4), b->GetAt(1));
    EXPECT_EQ(map.Symbols.GetItem(5), nullptr);

    CGISPolyLineLayer* lines = map.PolyLines.Add();
    DPolyLine* pl = lines->Add();
    pl->Add(0, 0), pl->Add(10, 10);
    // The rectangle from 4 to 6 holds neither end point, so the hit has to come from the segment
    // passing through (5, 5).
    EXPECT_TRUE(pl->HitTest(4, 6, 6, 4, nullptr));
    map.PolyLines.UpdateExtents();
    EXPECT_EQ(map.PolyLines.MaxY, 10);

    CGISImageLayer* images = map.Images.Add();
    DImage* img = images->Add();
    img->Left = 1, img->Top = 9, img->PixelWidth = 1, img->PixelHeight = 1;
    int graphic = 0;
    img->SetGraphic(reinterpret_cast<TGraphic*>(&graphic), 4, 4);
    map.Images.UpdateExtents();
    // The top at 9 less 4 pixels of height 1 gives 5.
    EXPECT_EQ(map.Images.MinY, 5);
    EXPECT_EQ(map.Images.MaxX, 5);

    CGISGPSLayers gps;
    EXPECT_EQ(gps.Type, GISOBJ_GPSLAYERS);
}
