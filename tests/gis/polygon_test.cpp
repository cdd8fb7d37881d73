// Polygons, polygon lists, layers and lists of layers: records, damage,
// global indexes and all-or-nothing reprojection.
#include <gtest/gtest.h>

#include <vector>

#include "GisTestUtil.h"
#include "gis/Polygon.h"

using namespace gistest;

namespace {

// Adds four corners in order around the square and does not repeat the first one at the end. A
// second call on the same polygon therefore starts at point index 4, which the part-list test
// relies on.
void Square(DPolygon* p, double x, double y, double size)
{
    p->Add(x, y), p->Add(x + size, y), p->Add(x + size, y + size), p->Add(x, y + size);
}

// Layers of 2, 0 and 5 polygons: squares of side 1 at x = 10 * item, y = 10 * layer.
void ThreeLayers(CGISPolygonLayerArray& a)
{
    // The empty middle layer makes global index lookups step over a layer that has no polygons.
    const int counts[] = {2, 0, 5};
    for (int l = 0; l < 3; ++l) {
        CGISPolygonLayer* layer = a.Add();
        layer->SetName(AnsiString("capa"));
        for (int i = 0; i < counts[l]; ++i) {
            DPolygon* p = layer->Add();
            // Each square has side 0.005 on a 0.01 grid starting at (-63, -34), so neighbours
            // never touch. Item 1 of layer 2 spans x -62.99 to -62.985 and y -33.98 to -33.975.
            Square(p, -63 + 0.01 * i, -34 + 0.01 * l, 0.005);
            // Encodes layer and item in the value, so a test can tell which polygon it got: item 4
            // of layer 2 holds 204.
            p->Value = 100 * l + i;
        }
    }
}

// Serialises the whole list to bytes, so that comparing two results compares everything the record
// holds.
std::vector<uint8_t> Record(CGISPolygonLayerArray& a)
{
    CMemoryStream s;
    a.Write(s);
    return Content(s);
}

} // namespace

TEST(Polygon, NewPolygonDefaults)
{
    DPolygon p(nullptr);
    EXPECT_EQ(p.Type, GISOBJ_POLYGON);
    EXPECT_EQ(p.Value, -1);
    EXPECT_EQ(p.FillColor, TColor(0x00C83200));
    EXPECT_EQ(p.LineColor, TColor(0x0064FF00));
    EXPECT_EQ(p.Selected, 0);
    EXPECT_TRUE(p.Name.IsEmpty());
}

TEST(Polygon, RecordIsByteExactAndRoundTripsAllButTheSelection)
{
    DPolygon p(nullptr);
    p.Name = "Lote 1";
    p.Value = 75;
    p.Extra1X = 1, p.Extra1Y = 2, p.Extra2X = 3, p.Extra2Y = 4;
    p.Spare1 = 12.5, p.Spare2 = -1;
    p.FillColor = 0x112233, p.LineColor = -1;
    // Set so that the test can show the flag is not stored: the expected bytes have no 1 for it,
    // and the polygon read back has 0.
    p.Selected = 1;
    p.Add(0, 0), p.Add(1, 0), p.Add(0, 1);
    CMemoryStream s;
    ASSERT_TRUE(p.Write(s));
    Bytes want;
    // The stored order differs from the order of assignment above: the Extra2 pair and the spares
    // come before the colours, the Extra1 pair after them.
    want.Tag("DPL ").I32(75).I32(0).I32(0).F64(3).F64(4).F64(12.5).F64(-1).I32(0x112233).I32(-1).F64(1).F64(2);
    // Three points follow their count as x, y pairs. The record of a polygon that was given no
    // parts ends in a zero word.
    want.Str("Lote 1").Tag("DPDP").U32(3).F64(0).F64(0).F64(1).F64(0).F64(0).F64(1).U32(0);
    EXPECT_EQ(Content(s), want.b);

    DPolygon q(nullptr);
    s.ReadPos = 0;
    ASSERT_TRUE(q.Read(s));
    EXPECT_STREQ(q.Name.c_str(), "Lote 1");
    EXPECT_EQ(q.Value, 75);
    EXPECT_EQ(q.Extra1Y, 2);
    EXPECT_EQ(q.Extra2X, 3);
    EXPECT_EQ(q.Spare1, 12.5);
    EXPECT_EQ(q.FillColor, TColor(0x112233));
    EXPECT_EQ(q.LineColor, TColor(-1));
    EXPECT_EQ(q.Selected, 0);
    EXPECT_EQ(q.GetCount(), 3u);
}

TEST(PolygonArray, SetCountGrowsInHundredsAndNumbersItems)
{
    DPolygonArray a(nullptr);
    ASSERT_TRUE(a.SetCount(150));
    // Capacity is rounded up to the next hundred: 150 items take 200 slots.
    EXPECT_EQ(a.GetCapacity(), 200u);
    for (uint32_t i = 0; i < 150; ++i) {
        ASSERT_EQ(a[i]->Index, int32_t(i));
        ASSERT_EQ(a[i]->Parent, &a);
    }
    // Removal renumbers the items behind the gap: 149 remain, so the last one has index 148.
    a.RemoveAt(0);
    EXPECT_EQ(a[0]->Index, 0);
    EXPECT_EQ(a[148]->Index, 148);
}

TEST(PolygonArray, HitTestAnswersTheLaterOfOverlappingPolygons)
{
    DPolygonArray a(nullptr);
    Square(a.Add(), 0, 0, 10);
    Square(a.Add(), 5, 5, 10);
    // The squares cover 0 to 10 and 5 to 15 on both axes. The box from 6 to 8 lies in both, and
    // the higher index is returned; the box from 1 to 3 lies only in the first.
    EXPECT_EQ(a.HitTest(6, 6, 8, 8, nullptr), 1);
    EXPECT_EQ(a.HitTest(1, 1, 3, 3, nullptr), 0);
    EXPECT_EQ(a.HitTest(50, 50, 51, 51, nullptr), -1);
}

TEST(PolygonArray, DamagedListsStopWithStatus2)
{
    // Appends one polygon record with zeroed attributes and an empty name. With badPoints it
    // announces 1000 points, which at 16 bytes each need 16000 bytes, far more than any case
    // supplies.
    auto polygon = [](Bytes& b, bool badPoints) {
        b.Tag("DPL ").I32(1).I32(0).I32(0).F64(0).F64(0).F64(0).F64(0).I32(0).I32(0).F64(0).F64(0).Str("");
        if (badPoints)
            b.Tag("DPDP").U32(1000);
        else
            b.Tag("DPDP").U32(3).F64(0).F64(0).F64(1).F64(0).F64(0).F64(1).U32(0);
        for (int i = 0; i < 6; ++i) b.U32(0);  // slack so that the count check passes
    };
    struct Case {
        const char* what;
        Bytes bytes;
        // Number of polygons the list must still hold after the failed read; what was read before
        // the damage is kept.
        uint32_t left;
    };
    std::vector<Case> cases;
    {
        Case c{"second record with a bad point count", {}, 1};
        c.bytes.Tag("DPLS").U32(3);
        polygon(c.bytes, false), polygon(c.bytes, true), polygon(c.bytes, false);
        cases.push_back(c);
    }
    {
        Case c{"second record with a wrong tag", {}, 1};
        c.bytes.Tag("DPLS").U32(3);
        polygon(c.bytes, false);
        c.bytes.Tag("XXX ");
        for (int i = 0; i < 60; ++i) c.bytes.U32(0);
        cases.push_back(c);
    }
    {
        Case c{"a count of billions", {}, 0};
        // Far more records than the stream could hold. The list must stay empty although the first
        // record is whole, so the count has to be refused before any item is read.
        c.bytes.Tag("DPLS").U32(0xFFFFFFF0u);
        polygon(c.bytes, false);
        cases.push_back(c);
    }
    for (Case& c : cases) {
        // The return value, the kept items and the stream position must be the same whether or not
        // a sink listens.
        for (bool withSink : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (withSink ? " with a sink" : " without a sink"));
            SinkRoot r;
            DPolygonArray a(withSink ? &r.root : nullptr);
            CMemoryStream s;
            Load(s, c.bytes.b);
            EXPECT_FALSE(a.Read(s));
            EXPECT_EQ(a.GetCount(), c.left);
            // A failed read leaves the position at the end of the stream, so a caller cannot go on
            // parsing from the middle of a damaged record.
            EXPECT_EQ(uint32_t(s.ReadPos), s.GetSize());
            // Status and error text are kept in the sink, so they can be checked only when there
            // is one.
            if (withSink) {
                EXPECT_EQ(r.root.GetStatus(), GISSTATUS_ERROR);
                EXPECT_STREQ(r.root.GetErrorText().c_str(), "Tamaño de bloque inválido.");
            }
        }
    }
}

TEST(PolygonLayers, GlobalIndexesRunAcrossLayers)
{
    CGISPolygonLayerArray a(nullptr);
    ThreeLayers(a);
    uint32_t l = 0, i = 0;
    // Global index 6 minus the 2 polygons of layer 0 and the 0 of layer 1 leaves item 4 of layer
    // 2.
    ASSERT_TRUE(a.FindItem(6, l, i));
    EXPECT_EQ(l, 2u);
    EXPECT_EQ(i, 4u);
    // With 7 polygons the last valid index is 6. A failed search also overwrites both outputs with
    // -1 instead of leaving the earlier result in them.
    EXPECT_FALSE(a.FindItem(7, l, i));
    EXPECT_EQ(l, uint32_t(-1));
    EXPECT_EQ(i, uint32_t(-1));
    EXPECT_EQ(a.GetPolygonCount(), 7u);
    // The box lies inside a single square. The answer is a global index: 2 + 0 + 1 = 3.
    EXPECT_EQ(a.HitTest(-62.9895, -33.9795, -62.9885, -33.9785, nullptr), 3) << "item 1 of layer 2";
    a.SetSelected(3, 1);
    EXPECT_EQ(a.GetItem(3)->Selected, 1);
    // Layer numbers count from 1, unlike Index, which counts from 0.
    EXPECT_EQ(a[2]->LayerNumber, 3);
    a.RemoveAt(0);
    EXPECT_EQ(a[1]->Index, 1);
    EXPECT_EQ(a[1]->LayerNumber, 3) << "layer numbers stay";
}

TEST(PolygonLayers, RecordsRoundTripByteForByte)
{
    CGISPolygonLayerArray a(nullptr);
    ThreeLayers(a);
    a[0]->FileName = AnsiString("dosis.shp");
    const std::vector<uint8_t> first = Record(a);
    ASSERT_GE(first.size(), 14u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 9), Bytes().Tag("LPLS").U32(3).b);
    // A tag takes five bytes and the number four, so the list header fills bytes 0 to 8 and the
    // first layer's record starts at byte 9.
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 9, first.begin() + 18),
              Bytes().Tag("LPL ").I32(1).b);

    CGISPolygonLayerArray b(nullptr);
    CMemoryStream s;
    Load(s, first);
    ASSERT_TRUE(b.Read(s));
    EXPECT_EQ(b.GetPolygonCount(), 7u);
    EXPECT_STREQ(b[0]->FileName.c_str(), "dosis.shp");
    // Writing the list that was read must give the same bytes again, which covers every stored
    // field without naming each one.
    EXPECT_EQ(Record(b), first);

    CGISPolygonLayerArray c(nullptr);
    c.Copy(a);
    EXPECT_EQ(c.GetPolygonCount(), 7u);
    EXPECT_EQ(c.GetItem(6)->Value, 204);
    EXPECT_STREQ(c[0]->FileName.c_str(), "dosis.shp");
    // Copying marks the receiving list's geometry as changed.
    EXPECT_EQ(c.GeometryDirty, 1);
}

TEST(PolygonLayers, WritingPostsOneLevelWithAStepPerPolygon)
{
    SinkRoot r;
    std::vector<int> percents;
    // The list hangs from the sink's root, so what it posts while writing reaches r.sink.
    CGISPolygonLayerArray a(&r.root);
    ThreeLayers(a);
    std::vector<std::string> captions;
    r.sink.OnLevel = [&](int, int percent, const char* caption) {
        // A percent of -1 marks a caption report and is no measure of progress.
        if (percent == -1 && caption) captions.push_back(caption);
        return true;
    };
    CMemoryStream s;
    ASSERT_TRUE(a.Write(s));
    EXPECT_EQ(captions, std::vector<std::string>{"Areas"});
    EXPECT_EQ(r.sink.LevelCount, 2) << "the level stays open";
    // Level 0 is the whole job, and 2 + 0 + 5 polygons advance it by 7.
    EXPECT_EQ(r.sink.Levels[0].Position, 7u) << "one step per polygon";
}

// A reprojection that fails or is stopped half-way leaves every layer as it
// was, with and without a progress sink.
TEST(PolygonLayers, ReprojectionIsAllOrNothing)
{
    GeoToUtm t;
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode == 0 ? "bad point, no sink" : mode == 1 ? "bad point, sink" : "cancelled");
        SinkRoot r;
        CGISPolygonLayerArray a(mode == 0 ? nullptr : &r.root);
        ThreeLayers(a);
        // The outline stays valid and only the extra point is out of range, a latitude below -90.
        // The polygon is the sixth of seven, so others come before it and would show any partial
        // change.
        if (mode < 2) a[2]->GetAt(3)->Extra1Y = -95;  // refused by the target
        // Detached while the reference bytes are taken, so that writing posts nothing to the sink
        // under test.
        r.root.Progress = nullptr;
        const std::vector<uint8_t> before = Record(a);
        r.root.Progress = &r.sink;
        int calls = 0;
        // Answers true eleven times and false on the twelfth call, which cancels the work after it
        // has begun.
        if (mode == 2) r.sink.OnLevel = [&calls](int, int, const char*) { return ++calls < 12; };
        EXPECT_FALSE(a.Reproject(&t.t));
        // Mode 0 has no parent to report to, so the return value is its only sign of failure.
        if (mode > 0) {
            EXPECT_NE(r.root.GetStatus(), GISSTATUS_OK);
        }
        if (mode == 2) {
            EXPECT_GE(calls, 12) << "stopped half-way";
        }
        r.sink.OnLevel = nullptr;
        // A sink in error or cancelled state answers false to later posts, so it is detached again
        // before the list is written for comparison.
        r.root.Progress = nullptr;
        EXPECT_EQ(Record(a), before);
    }
    CGISPolygonLayerArray ok(nullptr);
    ThreeLayers(ok);
    ASSERT_TRUE(ok.Reproject(&t.t));
    // Longitude -63 is the central meridian of its UTM zone, where the easting is 500000 by
    // definition; the tolerance is in metres.
    EXPECT_NEAR(ok.GetItem(0)->GetX(0), 500000, 1000);
    EXPECT_GT(ok.MaxX, ok.MinX);
}

TEST(PolygonLayers, DestroyedListsNotifyNoOwner)
{
    CGISObject owner(nullptr, GISOBJ_NONE);
    int calls = 0;
    owner.OnGeometryChanged = [&calls](CGISObject*, CGISObject*, int64_t) { ++calls; };
    owner.OnAttributesChanged = [&calls](CGISObject*, CGISObject*, int64_t) { ++calls; };
    {
        auto* a = new CGISPolygonLayerArray(&owner);
        ThreeLayers(*a);
        // Discards whatever building the layers reported, so that only the destruction is counted.
        calls = 0;
        delete a;
    }
    EXPECT_EQ(calls, 0);
    DPolygonArray list(&owner);
    Square(list.Add(), 0, 0, 1);
    calls = 0;
    // Emptying a list that lives on must be as silent towards its owner as destroying one.
    list.RemoveAll();
    EXPECT_EQ(calls, 0);
}

TEST(PolygonLayers, LayerListRecordIsByteExact)
{
    CGISPolygonLayerArray a(nullptr);
    CGISPolygonLayer* l = a.Add();
    l->FileName = AnsiString("a.shp");
    l->SetName("Semilla");
    DPolygon* p = l->Add();
    p->Value = 9;
    p->Add(1, 2), p->Add(3, 4);
    Bytes want;
    // Within a layer the file name comes before the layer name, and the polygon list follows with
    // its own tag and count.
    want.Tag("LPLS").U32(1).Tag("LPL ").I32(1).Str("a.shp").Str("Semilla").Tag("DPLS").U32(1);
    want.Tag("DPL ").I32(9).I32(0).I32(0).F64(0).F64(0).F64(0).F64(0).I32(0x00C83200).I32(0x0064FF00);
    want.F64(0).F64(0).Str("").Tag("DPDP").U32(2).F64(1).F64(2).F64(3).F64(4).U32(0);
    EXPECT_EQ(Record(a), want.b);
}

TEST(Polygon, EmptyPolygonCopiedWrittenAndRead)
{
    DPolygon empty(nullptr);
    DPolygon copy(nullptr);
    copy.Copy(&empty);  // answers false: no points were copied
    CMemoryStream s;
    ASSERT_TRUE(copy.Write(s));
    Bytes want;
    // The copy keeps the defaults of a new polygon: value -1 and the two default colours.
    want.Tag("DPL ").I32(-1).I32(0).I32(0).F64(0).F64(0).F64(0).F64(0).I32(0x00C83200).I32(0x0064FF00).F64(0).F64(0);
    want.Str("").Tag("DPDP").U32(0).U32(0);
    EXPECT_EQ(Content(s), want.b);

    DPolygon back(nullptr);
    s.ReadPos = 0;
    ASSERT_TRUE(back.Read(s));
    EXPECT_EQ(back.GetCount(), 0u);
    EXPECT_EQ(back.GetParts().GetCount(), 0u);
    CMemoryStream again;
    ASSERT_TRUE(back.Write(again));
    EXPECT_EQ(Content(again), want.b);
}

TEST(Polygon, SharedPartListsStayApartWhenOneChanges)
{
    CArray<uint32_t> starts;
    // Part starts are point indexes: the outer square owns points 0 to 3 and the inner one points
    // 4 to 7.
    starts.Add(0), starts.Add(4);
    DPolygon a(nullptr), b(nullptr);
    for (DPolygon* p : {&a, &b}) {
        Square(p, 0, 0, 10);
        Square(p, 2, 2, 1);
        ASSERT_TRUE(p->SetParts(starts));
    }
    // Same storage address: setting parts from an array shares its buffer and does not duplicate
    // it.
    EXPECT_EQ(a.GetParts().GetAtom(), starts.GetAtom());
    EXPECT_TRUE(a.ContainsPoint(1, 1));
    // Both rings run in the same direction, so the hole comes from nesting and not from opposite
    // winding.
    EXPECT_FALSE(a.ContainsPoint(2.5, 2.5));  // in the hole

    starts[1] = 5;  // the source changes alone
    // Writing to a shared array must first give the writer its own buffer; otherwise the polygon's
    // second part would start at 5 here.
    EXPECT_EQ(a.GetParts()[1], 4u);
    const uint32_t one[] = {0};
    ASSERT_TRUE(b.SetParts(one, 1));
    EXPECT_EQ(a.GetParts().GetCount(), 2u);
    EXPECT_EQ(b.GetParts().GetCount(), 1u);

    // Refused like the copying form: a start past the count, or not rising.
    CArray<uint32_t> bad;
    // The polygon has 8 points, so a start of 9 is past the end.
    bad.Add(0), bad.Add(9);
    EXPECT_FALSE(a.SetParts(bad));
    bad[1] = 0;
    EXPECT_FALSE(a.SetParts(bad));
    // A refused list leaves the earlier parts in place.
    EXPECT_EQ(a.GetParts()[1], 4u);
}
