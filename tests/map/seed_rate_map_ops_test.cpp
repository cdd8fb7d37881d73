// The prescription map's areas, merge, hit tests, drawing and KML export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/CommaLocale.h"
#include "common/DoseBox.h"
#include "common/QtTestApp.h"
#include "common/RunProcess.h"
#include "common/TestDirs.h"
#include "formats/Kml.h"
#include "foundation/MemStream.h"
#include "foundation/draw/Bitmap.h"
#include "gis/DPoints.h"
#include "gis/Zoom.h"
#include "map/SeedRateMap.h"

namespace {

void Box(CSeedRateMap& map, unsigned product, int dose, double x0, double y0, double x1, double y1)
{
    test_common::DoseBox(map, product, dose, x0, y0, x1, y1);
}

// The map's stored form as a byte string, zero bytes included. Comparing two of them shows whether
// an operation changed anything that Write stores.
std::string Record(CSeedRateMap& map)
{
    CMemoryStream ms;
    map.Write(ms);
    return std::string(reinterpret_cast<const char*>(ms.GetData()), size_t(ms.GetSize()));
}

// A 400 x 300 view of world units as pixels: (x, y) -> pixel (x, 300 - y).
void View(CGISZoom& z)
{
    z.ExtendLimits(0, 0, 400, 300);
    z.SetWindowSize(400, 300);
    z.SetUnitsPerPixel(1);
}

// Products count from 0 to 3 and an area needs at least 3 points; AddPolygon answers null for
// anything else, and AddArea false. Adding to a product beyond the current count raises the count.
TEST(SeedRateMapOps, AreasAddFindAndRemove)
{
    CSeedRateMap map;
    DPolygon two;
    two.Add(0, 0);
    two.Add(1, 1);
    DPolygon three;
    three.Add(0, 0);
    three.Add(1, 0);
    three.Add(1, 1);
    three.Value = 42;
    EXPECT_EQ(map.AddPolygon(4, &three), nullptr);
    EXPECT_EQ(map.AddPolygon(0, nullptr), nullptr);
    EXPECT_EQ(map.AddPolygon(0, &two), nullptr);
    map.SetProductCount(1);
    // The map keeps its own copy and returns a pointer to it. FindPolygon and RemovePolygon go by
    // that pointer, so the equal polygon `three` is not found below.
    DPolygon* added = map.AddPolygon(2, &three);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(map.ProductCount, 3);
    EXPECT_EQ(added->Value, 42);
    int product = 0, index = 0;
    EXPECT_TRUE(map.FindPolygon(product, index, added));
    EXPECT_EQ(product, 2);
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(map.FindPolygon(product, index, &three));
    // A failed search sets both outputs to -1, overwriting the earlier result.
    EXPECT_EQ(product, -1);
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(map.RemovePolygon(&three));
    EXPECT_TRUE(map.RemovePolygon(added));
    EXPECT_TRUE(map.IsEmpty());

    DPoints pts;
    pts.Add(0, 0);
    pts.Add(1, 0);
    EXPECT_FALSE(map.AddArea(0, 10, &pts)) << "fewer than 3 points";
    pts.Add(1, 1);
    EXPECT_FALSE(map.AddArea(4, 10, &pts));
    EXPECT_FALSE(map.AddArea(0, 10000, &pts));
    // 9999 is the largest dose accepted.
    EXPECT_TRUE(map.AddArea(0, 9999, &pts));
}

TEST(SeedRateMapOps, MergeTakesDosedAreasAllOrNothing)
{
    CSeedRateMap map;
    Box(map, 0, 100, -60.6, -33.9, -60.59, -33.89);
    const std::string before = Record(map);
    CSeedRateMap empty;
    EXPECT_FALSE(map.Merge(empty));
    EXPECT_EQ(Record(map), before);

    // Another map in UTM: its dosed areas arrive in degrees, the undosed one
    // stays out, its product count raises ours.
    CSeedRateMap other;
    Box(other, 0, 200, -60.58, -33.88, -60.57, -33.87);
    Box(other, 2, 50, -60.58, -33.88, -60.57, -33.87);
    Box(other, 2, 70, -60.58, -33.88, -60.57, -33.87);
    // A value of -1 marks an area as undosed. It is set afterwards on the second area, the one
    // added with 70.
    other.Layers[2]->GetAt(1)->Value = -1;
    CProjection utm;
    utm.SetType(PRJ_UTM);
    ASSERT_TRUE(utm.SetUTMZone(20, false));
    ASSERT_TRUE(other.SetProjection(&utm));
    map.SetProductCount(1);
    ASSERT_TRUE(map.Merge(other));
    // The 4 comes from the other map's count and not from its areas, whose highest product index
    // is 2.
    EXPECT_EQ(map.ProductCount, 4);
    EXPECT_EQ(map.Layers[0]->GetCount(), 2u);
    EXPECT_EQ(map.Layers[2]->GetCount(), 1u);
    // The position has gone to UTM and back, so it is compared within 1e-7 degrees, about a
    // centimetre.
    EXPECT_NEAR(map.Layers[0]->GetAt(1)->GetX(0), -60.58, 1e-7);

    // A point that cannot be carried over stops the merge before anything
    // is added.
    DPoints nan;
    nan.Add(NAN, NAN);
    nan.Add(1, 1);
    nan.Add(2, 0);
    // AddArea takes the NaN point. Product 0 of this map still has a sound area, so adding areas
    // one by one as they convert could leave that one behind when the merge fails.
    ASSERT_TRUE(other.AddArea(1, 5, &nan));
    const std::string merged = Record(map);
    EXPECT_FALSE(map.Merge(other));
    EXPECT_EQ(Record(map), merged);

    // A map merged into itself takes each area once.
    const uint32_t n = map.Layers.GetPolygonCount();
    // The areas present at the start have to be fixed before any is added, or the loop would meet
    // its own additions. All three here are dosed, so 3 become 6.
    EXPECT_TRUE(map.Merge(map));
    EXPECT_EQ(map.Layers.GetPolygonCount(), 2 * n);
}

// HitTest works in world units and returns an area's index within one product, or -1. GetDosesAt
// takes pixels and fills one dose per product, with -1 where that product has no area.
TEST(SeedRateMapOps, HitTestsAndDosesUnderTheCursor)
{
    CSeedRateMap map;
    Box(map, 0, 100, 10, 10, 100, 100);
    Box(map, 0, 150, 50, 50, 150, 150);
    Box(map, 2, 30, 0, 0, 60, 60);
    CGISZoom z;
    View(z);
    const struct {
        double x, y;
        int product, hit;
    } hits[] = {{20, 20, 0, 0}, {70, 70, 0, 1}, {120, 120, 0, 1}, {5, 5, 0, -1}, {5, 5, 2, 0}, {5, 5, 1, -1},
                {5, 5, 7, -1}};
    // The first two boxes overlap from 50 to 100, and there the later one wins: (70, 70) gives
    // index 1. A product number out of range, such as 7, simply hits nothing.
    for (const auto& h : hits) EXPECT_EQ(map.HitTest(h.x - 1, h.y - 1, h.x + 1, h.y + 1, &z, h.product), h.hit);
    map.CurrentProduct = 2;
    // Without a product argument the hit test falls back on CurrentProduct.
    EXPECT_EQ(map.HitTest(4, 4, 6, 6, &z), 0) << "the current product";

    double doses[4];
    auto at = [&](double x, double y, double out[4]) {
        const int px = z.WorldToScreenX(x), py = z.WorldToScreenY(y);
        return map.GetDosesAt(px - 1, py - 1, px + 1, py + 1, &z, out);
    };
    EXPECT_TRUE(at(70, 70, doses));
    EXPECT_EQ(doses[0], 150);
    EXPECT_EQ(doses[1], -1);
    EXPECT_EQ(doses[2], -1) << "(70, 70) lies outside product 3's box";
    EXPECT_TRUE(at(30, 30, doses));
    EXPECT_EQ(doses[0], 100);
    EXPECT_EQ(doses[2], 30);
    // False means that no product has an area at this place.
    EXPECT_FALSE(at(300, 290, doses));
    EXPECT_FALSE(map.GetDosesAt(0, 0, 1, 1, nullptr, doses));
}

TEST(SeedRateMapOps, DrawingRawCodesAndBlendedColours)
{
    test_common::EnsureQtApp();
    CSeedRateMap map;
    Box(map, 0, 100, 10, 10, 100, 100);
    Box(map, 0, 200, 50, 50, 150, 150);
    Box(map, 1, 30, 0, 0, 60, 60);
    Box(map, 1, 40, -100, -100, -50, -50);
    map.Layers[1]->GetAt(1)->Value = -1;
    map.SetProductCount(4);
    CGISZoom z;
    View(z);
    // Draw receives no zoom, so the areas must have their screen coordinates before it is called.
    map.Layers.ToScreen(&z);
    CBitMap bmp(pf32bit, bmDIB);
    ASSERT_TRUE(bmp.Create(400, 300, 32));

    // Raw: byte i of a pixel is product i's code, 255 where no dosed area.
    ASSERT_TRUE(map.Draw(bmp.GetCanvas(), 0, 0, 400, 300, 3));
    auto pixel = [&](double x, double y) {
        const int px = z.WorldToScreenX(x), py = z.WorldToScreenY(y);
        // The bitmap's rows are stored bottom up, so screen row 0 is memory row 299.
        return bmp.GetBits() + int64_t(299 - py) * bmp.GetStride() + px * 4;
    };
    // Entries p and p + 8 of DoseParams belong to product p.
    const unsigned c100 = CSeedRateMap::EncodeDose(100, map.DoseParams[0], map.DoseParams[8]);
    const unsigned c200 = CSeedRateMap::EncodeDose(200, map.DoseParams[0], map.DoseParams[8]);
    const unsigned c30 = CSeedRateMap::EncodeDose(30, map.DoseParams[1], map.DoseParams[9]);
    const struct {
        double x, y;
        unsigned b0, b1;
    } raw[] = {{20, 20, c100, c30}, {70, 70, c200, 255}, {120, 120, c200, 255}, {5, 5, 255, c30},
               {-75, -75, 255, 255}, {-140, 140, 255, 255}};
    for (const auto& r : raw) {
        const uint8_t* p = pixel(r.x, r.y);
        EXPECT_EQ(p[0], r.b0) << r.x << "," << r.y;
        EXPECT_EQ(p[1], r.b1) << r.x << "," << r.y;
        // Products 3 and 4 have no areas, so their bytes stay at 255 everywhere.
        EXPECT_EQ(p[2], 255);
        EXPECT_EQ(p[3], 255);
    }

    // Mode 1 with product 2 current: only its areas, at 80 % over white.
    bmp.Fill(clWhite);
    map.CurrentProduct = 1;
    ASSERT_TRUE(map.Draw(bmp.GetCanvas(), 0, 0, 400, 300, 1));
    // The undosed area leaves 30 the largest dose: the top colour.
    const TColor c = CSeedRateMap::DisplayColor(c30, c30);
    EXPECT_EQ(c, TColor(204));
    // (5, 5) lies only in product 2's dosed box, so exactly one area is blended here.
    const TColor got = bmp.GetPixel(z.WorldToScreenX(5), z.WorldToScreenY(5));
    for (int k = 0; k < 3; ++k) {
        // The weights 204 and 52 add up to 256, hence the shift by 8. Red is (204 x 204 + 52 x
        // 255) >> 8 = 214; green and blue, which are 0 in the colour, become 13260 >> 8 = 51.
        const unsigned want = (204 * ((c >> (8 * k)) & 0xFF) + 52 * 255) >> 8;
        EXPECT_EQ((got >> (8 * k)) & 0xFF, want) << k;
    }
    EXPECT_EQ(bmp.GetPixel(z.WorldToScreenX(120), z.WorldToScreenY(120)) & 0xFFFFFF, 0xFFFFFFu) << "product 1 is not drawn";
    map.Enabled = 0;
    EXPECT_FALSE(map.Draw(bmp.GetCanvas(), 0, 0, 400, 300, 1));
    map.Enabled = 1;
    // Writing the field directly leaves the four layers set up by SetProductCount in place, so
    // count and layers disagree and Draw refuses.
    map.ProductCount = 3;
    EXPECT_FALSE(map.Draw(bmp.GetCanvas(), 0, 0, 400, 300, 1)) << "count differs from the layers";
}

TEST(SeedRateMapOps, KmlClassesFoldersAndPlacemarks)
{
    // Names and coordinates in the C locale whatever the process's.
    CommaLocale comma;
    const auto dir = test_common::TestScratchDir("srm_kml");
    CSeedRateMap map;
    {
        CKML kml;
        const uint32_t children = kml.GetDocument()->GetCount();
        // An empty map is refused, and the document must keep the number of children it had.
        EXPECT_FALSE(map.ExportKML(kml.GetDocument(), nullptr, 85));
        EXPECT_EQ(kml.GetDocument()->GetCount(), children);
    }
    Box(map, 0, 50, -60.6, -33.9, -60.59, -33.89);
    Box(map, 0, 50, -60.59, -33.9, -60.58, -33.89);
    Box(map, 0, 50, -60.58, -33.9, -60.57, -33.89);
    Box(map, 0, 90, -60.58, -33.89, -60.57, -33.88);
    Box(map, 1, 120, -60.6, -33.9, -60.59, -33.89);
    CKML kml;
    ASSERT_TRUE(map.ExportKML(kml.GetDocument(), nullptr, 85));
    const std::string file = (dir / "dosis.kml").string();
    ASSERT_TRUE(kml.SaveFile(file.c_str()));
    std::string out;
    // xmllint checks that the file is well-formed XML; ogrinfo then has to open it and read every
    // layer as KML.
    EXPECT_EQ(test_common::RunProcess({"xmllint", "--noout", file}, &out), 0) << out;
    EXPECT_EQ(test_common::RunProcess({"ogrinfo", "-ro", "-al", "-so", file}, &out), 0) << out;
    const std::string text = test_common::ReadFileBytes(file);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // Three polygons of dose 50 make one class: three folders of its name,
    // placemarks numbered 1 to 3.
    EXPECT_EQ(count("<name>Producto 1 5.0 S/m</name>"), 3u);
    // Product 1 shows its dose in tenths as S/m, so 50 reads 5.0, while product 2 shows whole
    // Kg/Ha. The octal bytes are the UTF-8 form of an accented o.
    for (const char* name : {"Producto 1 5.0 S/m 1", "Producto 1 5.0 S/m 2", "Producto 1 5.0 S/m 3",
                             "Producto 1 9.0 S/m 1", "Producto 2 120 Kg/Ha 1", "Mapa de Dosificaci\303\263n"})
        EXPECT_EQ(count(std::string("<name>") + name + "</name>"), 1u) << name;
    EXPECT_EQ(count("<name>Producto 1</name>"), 1u);
    EXPECT_EQ(count("<name>Producto 2</name>"), 1u);
    EXPECT_EQ(count("<listItemType>radioFolder</listItemType>"), 1u);
    // Product 1's doses 50 and 90 (base 49): levels 100 + 155 / 41 and 255 in
    // the blue byte; 85 % opacity.
    map.CalcDoseParams();
    // The span is 90 - 49 = 41. Dose 50 lies 1 above the base, which gives 155 / 41 + 100 = 103 in
    // whole numbers; dose 90 gives 155 x 41 / 41 + 100 = 255.
    EXPECT_EQ(map.DoseColor(0, 50), uint32_t((155 / 41 + 100) << 16));
    EXPECT_EQ(map.DoseColor(0, 90), 255u << 16);
    // KML orders colours as alpha, blue, green, red. 85 % of 255 is 216.75, cut to 216 = D8, and
    // FF is the full blue of dose 90.
    EXPECT_EQ(count("polyStyleD8FF0000000000070000003"), 2u) << "style and its use";
    EXPECT_EQ(count("<color>d8ff0000</color>"), 1u);
}

} // namespace
