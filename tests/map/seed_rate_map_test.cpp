/*
 * Exercises a seed rate map in memory: its fresh state, its areas and doses, its stream record,
 * copying, reprojection and dose codes. Fill gives several tests the same three areas, two for
 * product 0 and one for product 1. Stream and SameBytes then compare whole maps through their
 * written records, so a difference in whatever Write stores makes a test fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/MemStream.h"
#include "gis/DPoints.h"
#include "map/SeedRateMap.h"

namespace {

void Square(DPoints& p, double x, double y, double side)
{
    p.Add(x, y);
    p.Add(x + side, y);
    p.Add(x + side, y + side);
    p.Add(x, y + side);
}

// Two products on geographic coordinates near Pergamino.
void Fill(CSeedRateMap& map)
{
    DPoints a, b;
    Square(a, -60.6, -33.9, 0.01);
    Square(b, -60.58, -33.88, 0.02);
    // A failed ASSERT leaves Fill alone, not the calling test, which then goes on with fewer
    // areas.
    ASSERT_TRUE(map.AddArea(0, 650, &a));
    ASSERT_TRUE(map.AddArea(0, 700, &b));
    ASSERT_TRUE(map.AddArea(1, 120, &a));
}

CMemoryStream Stream(CSeedRateMap& map)
{
    CMemoryStream ms;
    map.Write(ms);
    return ms;
}

bool SameBytes(const CMemoryStream& a, const CMemoryStream& b)
{
    // The sizes are compared first, so memcmp never reads past the end of the shorter stream.
    return a.GetSize() == b.GetSize() && std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0;
}

TEST(SeedRateMap, StartsWithFourEmptyLayersAndClean)
{
    CSeedRateMap map;
    EXPECT_EQ(map.Type, GISOBJ_SEEDRATEMAP);
    EXPECT_EQ(map.Layers.GetCount(), 4u);
    EXPECT_EQ(map.ProductCount, 4);
    EXPECT_EQ(map.CurrentProduct, -1);
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GeometryDirty + map.AttributesDirty, 0);
    EXPECT_EQ(map.Editor.Map, &map);
    EXPECT_FALSE(map.UpdateExtents());
}

TEST(SeedRateMap, AreasMarkTheMapAndItsExtents)
{
    CSeedRateMap map;
    int changes = 0;
    map.OnChange = [&](CSeedRateMap*) { ++changes; };
    DPoints two, sq;
    two.Add(0, 0);
    two.Add(1, 1);
    Square(sq, 10, 20, 5);
    // Each refused case breaks one limit: product 4 with layers 0 to 3, a dose above 9999, no
    // points, two points instead of three. The accepted case sits on both upper limits and comes
    // last, so its area has index 0 in layer 3.
    const struct {
        unsigned product, dose;
        const DPoints* points;
        bool ok;
    } cases[] = {{4, 10, &sq, false}, {0, 10000, &sq, false}, {0, 10, nullptr, false}, {0, 10, &two, false},
                 {3, 9999, &sq, true}};
    for (const auto& c : cases) EXPECT_EQ(map.AddArea(c.product, c.dose, c.points), c.ok) << c.product << " " << c.dose;
    EXPECT_GT(changes, 0);
    EXPECT_EQ(map.AttributesDirty, 1);
    EXPECT_FALSE(map.IsEmpty());
    EXPECT_EQ(map.GetDose(3, 0), 9999);
    EXPECT_EQ(map.GetDose(3, 1), -1);
    EXPECT_EQ(map.GetDose(-1, 0), -1);
    // Doses are truncated toward zero; a NaN dose becomes 0, never a wild value.
    const struct {
        double dose;
        double stored;
    } doses[] = {{12.9, 12}, {-0.5, 0}, {NAN, 0}};
    for (const auto& d : doses) {
        map.SetDose(3, 0, d.dose);
        EXPECT_EQ(map.GetDose(3, 0), d.stored) << d.dose;
    }
    map.SetDose(3, 0, 12.9);
    ASSERT_TRUE(map.UpdateExtents());
    EXPECT_EQ(map.MinX, 10);
    EXPECT_EQ(map.MaxY, 25);
    // Layer 0 is empty while the square lies in layer 3, so a result that still counted all layers
    // would be true here.
    map.CurrentProduct = 0;
    EXPECT_FALSE(map.UpdateExtents()) << "only the current product's layer counts";
}

TEST(SeedRateMap, RecordRoundTripsAndKeepsAtMostFourLayers)
{
    CSeedRateMap map;
    Fill(map);
    map.Enabled = 0;
    const CMemoryStream first = Stream(map);
    // Reading moves ReadPos, so a copy is read and the first record stays as the reference for the
    // comparison.
    CMemoryStream in = first;
    CSeedRateMap back;
    ASSERT_TRUE(back.Read(in));
    EXPECT_EQ(in.ReadPos, int32_t(in.GetSize()));
    EXPECT_EQ(back.Enabled, 0);
    EXPECT_EQ(back.Layers[0]->GetCount(), 2u);
    EXPECT_TRUE(SameBytes(Stream(back), first));

    // Five layers stored: four are kept; a stored count of 3 with four
    // layers becomes 4.
    const struct {
        unsigned layers;
        uint32_t storedCount;
        unsigned expected;
    } cases[] = {{5, 5, 4}, {4, 3, 4}, {2, 4, 2}};
    for (const auto& c : cases) {
        CSeedRateMap src;
        src.SetProductCount(c.layers);
        if (c.layers > 4) src.Layers.Add();
        Fill(src);
        CMemoryStream ms = Stream(src);
        // The product count is the last four bytes of the record, so it can be changed without
        // touching the layers before it.
        std::memcpy(ms.GetData() + ms.GetSize() - 4, &c.storedCount, 4);
        // The marker shows where reading stops: even when a fifth layer is dropped, its bytes must
        // be consumed for ReadPos to land here.
        ms.WriteStr("NEXT");
        ms.ReadPos = 0;
        CSeedRateMap dst;
        ASSERT_TRUE(dst.Read(ms));
        EXPECT_EQ(dst.Layers.GetCount(), c.expected);
        EXPECT_EQ(dst.ProductCount, int32_t(c.expected));
        EXPECT_EQ(ms.Compare("NEXT", 4), 0);
    }

    CMemoryStream other;
    other.WriteStr("SRMX");
    CSeedRateMap reset;
    Fill(reset);
    EXPECT_FALSE(reset.Read(other));
    EXPECT_TRUE(reset.IsEmpty()) << "a wrong tag still resets the map";
}

TEST(SeedRateMap, CopyIsDeepAndItsEditorEditsTheCopy)
{
    CSeedRateMap map;
    Fill(map);
    map.Editor.OnSelect = [](CGBDEditObj*, CGISObject*) {};
    map.Editor.OnEdit = [](CGBDEditObj*, CGISObject*) { return true; };
    // This pointer leads into the source's layer. If the copy kept it, editing through the copy's
    // editor would change the source.
    map.Editor.Selected = map.Layers[0]->GetAt(0);
    map.Editor.Kind = 2;
    map.Editor.ItemIndex = 0;
    map.DoseParams[5] = 77;
    CSeedRateMap copy;
    copy.Copy(map);
    EXPECT_TRUE(SameBytes(Stream(copy), Stream(map)));
    EXPECT_NE(copy.Layers[0]->GetAt(0), map.Layers[0]->GetAt(0));
    EXPECT_EQ(copy.Editor.Map, &copy);
    EXPECT_EQ(copy.Editor.GetSelected(), nullptr);
    EXPECT_FALSE(copy.Editor.OnSelect);
    EXPECT_FALSE(copy.Editor.OnEdit);
    EXPECT_EQ(copy.DoseParams[5], 77u);
    // Changing the copy marks the copy, not the source.
    map.GeometryDirty = map.AttributesDirty = 0;
    copy.SetDose(0, 0, 1);
    EXPECT_EQ(copy.AttributesDirty, 1);
    EXPECT_EQ(map.AttributesDirty, 0);
    EXPECT_EQ(map.GetDose(0, 0), 650);
}

TEST(SeedRateMap, ProjectionChangesAllOrNothing)
{
    CSeedRateMap map;
    Fill(map);
    CProjection utm;
    utm.SetType(PRJ_UTM);
    ASSERT_TRUE(utm.SetUTMZone(20, false));
    ASSERT_TRUE(map.SetProjection(&utm));
    EXPECT_TRUE(map.Projection.IsEqual(&utm));
    const double x = map.Layers[0]->GetAt(0)->GetX(0);
    EXPECT_GT(x, 100000.0) << "metres now";

    // A polygon that cannot be reprojected stops the change: nothing moves.
    CSeedRateMap bad;
    Fill(bad);
    // Three points are enough for AddArea, but NaN cannot be reprojected. The polygon goes in
    // last, behind ones that can be converted, so a change made polygon by polygon would show in
    // the bytes.
    DPoints nan;
    nan.Add(NAN, NAN);
    nan.Add(1, 1);
    nan.Add(2, 0);
    ASSERT_TRUE(bad.AddArea(1, 5, &nan));
    const CMemoryStream before = Stream(bad);
    EXPECT_FALSE(bad.SetProjection(&utm));
    EXPECT_TRUE(SameBytes(Stream(bad), before));
    EXPECT_TRUE(bad.SetProjection(nullptr));
}

TEST(SeedRateMap, DoseCodes)
{
    // A code counts steps of step/16 above the base, cut to a whole number: 3 with base 1 and step
    // 32 gives 2 * 16 / 32 = 1. Results are held between 1 and 254 for doses above 0, and step 0
    // acts here like 16.
    const struct {
        int dose;
        unsigned base, step, code;
    } cases[] = {{0, 10, 16, 0}, {-5, 10, 16, 0}, {5, 10, 16, 1}, {10, 10, 16, 1}, {11, 10, 16, 1},
                 {20, 10, 16, 10}, {20, 10, 0, 10}, {100000, 1, 1, 254}, {3, 1, 32, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(CSeedRateMap::EncodeDose(c.dose, c.base, c.step), c.code) << c.dose << " " << c.base << " " << c.step;
}

} // namespace
