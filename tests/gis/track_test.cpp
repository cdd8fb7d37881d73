// Screen-point index arrays, tracks and waypoints: clipping, extents, hit
// tests, text lines and all-or-nothing reprojection.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "GisTestUtil.h"
#include "common/CommaLocale.h"
#include "gis/Track.h"
#include "gis/WayPoint.h"
#include "platform/vcl/Classes.h"

using namespace gistest;

namespace {

using Pts = std::vector<std::pair<int, int>>;

// Returns the pixel positions only; the source index each screen point carries is left out and has
// its own test.
Pts ScreenOf(const DTrackPoints& t)
{
    Pts v;
    const TPointIdxArray& s = t.GetScreenPoints();
    for (uint32_t i = 0; i < s.GetCount(); ++i) v.emplace_back(s.GetPoints()[i].x, s.GetPoints()[i].y);
    return v;
}

GBDPOINT Record(double x, double y, uint32_t seconds = 0, int32_t day = 0)
{
    // Fields that are not set below are zero.
    GBDPOINT r{};
    r.X = x;
    r.Y = y;
    r.Seconds = seconds;
    r.Day = day;
    // 45.2 has no exact float value. That is why it prints as 45.2 with one decimal but as
    // 45.20000076 with eight, as the expected lines further down show.
    r.Altitude = 45.2f;
    r.Speed = 7.5f;
    return r;
}

std::vector<std::string> Lines(const TStringList& l)
{
    std::vector<std::string> v;
    // Copies the text, so the result stays valid after the list is gone.
    for (int i = 0; i < l.Count(); ++i) v.push_back(l.Get(i).c_str());
    return v;
}

} // namespace

TEST(PointIdxArray, ClampsDropsRepeatsAndSearchesBackwards)
{
    TPointIdxArray a(nullptr);
    // Add answers the number of points held after the call, and that number does not grow when a
    // point is dropped as a repeat.
    EXPECT_EQ(a.Add(20000, -20000, 7), 1u);
    EXPECT_EQ(a.GetPoints()[0], TPoint(16383, -16383));
    EXPECT_EQ(a.Add(20001, -20001, 8), 1u) << "the same screen point after clamping";
    a.Add(5, 5, 9);
    a.Add(6, 6, 10);
    a.Add(50, 50, 11);
    // The first point found no room and made room for two; the third made room for six. The fourth
    // fits, and the repeated point took no place.
    EXPECT_EQ(a.GetCapacity(), 6u) << "grown to twice the count that did not fit";
    uint32_t pos = 99;
    // The start of 99 lies past the end and is brought back to the last point. The corners come in
    // reversed order and must still work. (50, 50) lies outside, so (6, 6) at position 2 is the
    // match.
    ASSERT_TRUE(a.FindInRect(pos, 10, 10, 0, 0));
    EXPECT_EQ(pos, 2u) << "the last match at or before the start";
    pos = 1;
    ASSERT_TRUE(a.FindInRect(pos, 0, 0, 10, 10));
    EXPECT_EQ(pos, 1u);
    pos = 0;
    // Only the clamped first point is left to look at from position 0. A failed search sets the
    // position to the count, here 4.
    EXPECT_FALSE(a.FindInRect(pos, 0, 0, 10, 10));
    EXPECT_EQ(pos, 4u);
    // Position 4 is one past the last point, so no rectangle, however large, can hold it.
    EXPECT_FALSE(a.IsPointInRect(4, -100000, -100000, 100000, 100000));
    TPointIdxArray b(nullptr);
    b.Copy(a);
    EXPECT_EQ(b.GetCount(), 4u);
    EXPECT_EQ(b.GetIndexes()[3], 11);
}

// Tracks given in screen pixels of a 100 x 100 window.
TEST(Track, ClipsToTheFrameAroundTheWindow)
{
    // Mode 1 draws an open line, mode 2 a ring whose last point joins the first, and mode 0
    // separate points without clipping.
    struct Case {
        const char* what;
        int mode;
        Pts in, out;
    };
    // The frame runs from -1000 to 1100, a thousand pixels around the window. A segment that
    // leaves the window is extended along its own direction to the frame. The ring's closing
    // segment from (150, 60) to (50, 50) rises 10 over 100, so at x = 1100 it has y = 50 + 1050 *
    // 0.1 = 155. Two successive points below the window keep x and are pinned to y = 1100, and
    // points that then coincide are merged.
    const Case cases[] = {
        {"inside", 1, {{10, 10}, {20, 20}, {20, 20}, {30, 10}}, {{10, 10}, {20, 20}, {30, 10}}},
        {"leaving right", 1, {{50, 50}, {150, 50}}, {{50, 50}, {1100, 50}}},
        {"entering from above", 1, {{50, -50}, {50, 50}}, {{50, -1000}, {50, 50}}},
        {"left to right across", 1, {{-50, 40}, {150, 40}}, {{-1000, 40}, {1100, 40}}},
        {"right to left across", 1, {{150, 40}, {-50, 40}}, {{1100, 40}, {-1000, 40}}},
        {"both below: pinned", 1, {{20, 150}, {80, 300}, {80, 50}}, {{20, 1100}, {80, 1100}, {80, 50}}},
        {"ring closing from outside", 2, {{50, 50}, {50, 60}, {150, 60}}, {{50, 50}, {50, 60}, {1100, 60}, {1100, 155}}},
        {"ring closing inside", 2, {{10, 10}, {90, 10}, {90, 90}}, {{10, 10}, {90, 10}, {90, 90}}},
        {"points", 0, {{-50, 50}, {50, 50}}, {{-50, 50}, {50, 50}}},
    };
    PixelView v(100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DTrack t(nullptr);
        for (auto [sx, sy] : c.in) {
            // The view turns pixels into map coordinates, which ToScreen must turn back into the
            // same pixels.
            const GBDPOINT r = Record(v.Wx(sx), v.Wy(sy));
            t.AddPoint(&r, sx * 1000 + sy);
        }
        EXPECT_TRUE(t.ToScreen(v.z, c.mode));
        EXPECT_EQ(ScreenOf(t), c.out);
    }
}

TEST(Track, ScreenPointsCarryTheSourceIndexOfTheSegmentEnd)
{
    PixelView v(100, 100);
    DTrack t(nullptr);
    const GBDPOINT a = Record(v.Wx(50), v.Wy(50)), b = Record(v.Wx(150), v.Wy(50));
    t.AddPoint(&a, 3);
    t.AddPoint(&b, 4);
    ASSERT_TRUE(t.ToScreen(v.z, 1));
    ASSERT_EQ(t.GetScreenPoints().GetCount(), 2u);
    EXPECT_EQ(t.GetScreenPoints().GetIndexes()[0], 3);
    EXPECT_EQ(t.GetScreenPoints().GetIndexes()[1], 4);
    // The second point was moved to (1100, 50) by clipping, and the hit there must still lead back
    // to its source index. The answer is 4, the index given to AddPoint, and not the position 1.
    EXPECT_EQ(t.HitTestScreen(1090, 40, 1110, 60), 4);
    EXPECT_EQ(t.HitTestScreen(0, 0, 5, 5), -1);
}

TEST(Track, TooFarOrOutsideGivesNoScreenPoints)
{
    PixelView v(100, 100);
    DTrack far(nullptr), away(nullptr);
    // One point at pixel 6e8 spoils the whole track, although the other lies in the middle of the
    // window.
    const GBDPOINT p = Record(v.Wx(50), v.Wy(50)), q = Record(v.Wx(6e8), v.Wy(50));
    far.AddPoint(&p, 0);
    far.AddPoint(&q, 1);
    EXPECT_FALSE(far.ToScreen(v.z, 1));
    EXPECT_EQ(far.GetScreenPoints().GetCount(), 0u);
    // Both ends lie to the left of the window, so no part of the segment can show.
    const GBDPOINT r = Record(v.Wx(-500), v.Wy(50)), s = Record(v.Wx(-400), v.Wy(60));
    away.AddPoint(&r, 0);
    away.AddPoint(&s, 1);
    EXPECT_FALSE(away.ToScreen(v.z, 1));
    DTrackArray empty(nullptr);
    EXPECT_FALSE(empty.ToScreen(v.z, 1));
}

TEST(Track, ExtentsAreCachedUntilTheNextChange)
{
    DTrack t(nullptr);
    const GBDPOINT a = Record(10, 20, 100), b = Record(30, 5, 100);
    // A single point makes minimum and maximum equal, which still counts as a finished result for
    // a track.
    t.AddPoint(&a, 5);
    t.Refresh();
    EXPECT_EQ(t.GeometryDirty, 0) << "one point and one time are cached too";
    EXPECT_EQ(t.MinX, 10);
    EXPECT_EQ(t.MaxX, 10);
    t.AddPoint(&b, -1);
    // Adding a point only raises the flag; the extents are recomputed by the next Refresh.
    EXPECT_EQ(t.GeometryDirty, 1);
    t.Refresh();
    EXPECT_EQ(t.MinY, 5);
    EXPECT_EQ(t.MaxX, 30);
    EXPECT_EQ(t.MinIndex, 5) << "an index of -1 never enters the range";
    EXPECT_EQ(t.MaxIndex, 5);
    // Copying takes the cached extents and the flag together, so the copy need not compute them
    // again.
    DTrack copy(nullptr);
    copy.Copy(t);
    EXPECT_EQ(copy.MaxX, t.MaxX);
    EXPECT_EQ(copy.GeometryDirty, t.GeometryDirty);
    EXPECT_EQ(copy.GetCount(), 2u);

    DTrackArray arr(nullptr);
    arr.UpdateExtents();
    EXPECT_EQ(arr.GeometryDirty, 1) << "an empty array stays dirty";
}

TEST(Track, HitTestNeedsASegment)
{
    DTrack one(nullptr), line(nullptr);
    const GBDPOINT a = Record(5, 5), b = Record(-10, 5), c = Record(10, 5);
    one.AddPoint(&a, 0);
    // The point lies inside the rectangle, but a track of one point has no segment to hit.
    EXPECT_FALSE(one.HitTest(0, 0, 10, 10, nullptr));
    line.AddPoint(&b, 0);
    line.AddPoint(&c, 1);
    // Neither end lies in the rectangle, so testing the points alone would miss it.
    EXPECT_TRUE(line.HitTest(-1, 4, 1, 6, nullptr)) << "a horizontal segment crossing the rectangle";
    EXPECT_FALSE(line.HitTest(-1, 6, 1, 8, nullptr));
}

TEST(Track, ArrayRemovesAndRenumbers)
{
    DTrackArray a(nullptr);
    a.Add(), a.Add(), a.Add();
    // Three tracks have the indexes 0 to 2, so RemoveAt(3) removes nothing and answers the
    // unchanged count.
    EXPECT_EQ(a.RemoveAt(3), 3u);
    EXPECT_EQ(a.RemoveAt(0), 2u);
    // The remaining tracks move up and are renumbered, so an index kept from before the removal
    // names another track.
    EXPECT_EQ(a[0]->Index, 0);
    EXPECT_EQ(a[1]->Index, 1);
    EXPECT_EQ(a[1]->Parent, &a);
}

// The ".trk" and ".wpt" lines, the same under a comma-decimal locale.
TEST(Track, TextLinesAreCLocaleGoldens)
{
    // The same body runs twice, first under the locale as found and then under a comma-decimal
    // one, against one list of expected lines.
    auto run = [] {
        DTrack t(nullptr);
        t.Name = "Lote \"A\"";
        // 37230 seconds are 10 * 3600 + 20 * 60 + 30, hence 10:20:30, and day 38000 is 14/01/2004
        // counted from 30/12/1899.
        GBDPOINT p = Record(-60.5, -33.25, 37230, 38000);
        t.AddPoint(&p, 17);
        // A full 86400 seconds wraps to 00:00:00 and leaves the date where it was.
        p.Seconds = 86400;
        // An index of -1 is written as an unsigned 32-bit number, 4294967295.
        t.AddPoint(&p, -1);
        TStringList lines;
        EXPECT_TRUE(t.Export(lines));

        DWayPointArray w(nullptr);
        const GBDPOINT m = Record(-60.5, -33.25, 37230, 38000);
        w.AddPoint(&m, "Molino", -1);
        // Export appends to the list, so the waypoint lines follow those of the track.
        EXPECT_EQ(w.Export(lines), 1);
        return Lines(lines);
    };
    const std::vector<std::string> want = {
        "2,0,0,0.00000000,1000,0000FFFF,\"Lote \"A\"\"",
        "-60.50000000,-33.25000000,45.2,7.5,10:20:30,14/01/2004,17",
        "-60.50000000,-33.25000000,45.2,7.5,00:00:00,14/01/2004,4294967295",
        "-60.50000000,-33.25000000,45.20000076,7.50000000,10:20:30,14/01/2004,0,\x1E,\"Molino\"",
        "{Symbol,00FFFFFF,0,1,-8,0},FFFFFFFF,0000FFFF,0",
        "1,0,0,{1,1,1,0},{Arial,00FFFFFF,0,1,-8,0},FFFFFFFF,0000FFFF,0",
    };
    EXPECT_EQ(run(), want);
    CommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no comma-decimal locale is installed";
    EXPECT_EQ(run(), want);
}

TEST(WayPoint, NewWaypointsGetSymbol30AndCopiesKeepTheirLabelFormat)
{
    DWayPointArray a(nullptr);
    DWayPoint* w = a.Add();
    // 30 is the character \x1E that stands before the name in the exported line.
    EXPECT_EQ(w->Symbol, 30);
    EXPECT_EQ(w->SourceIndex, -1);
    w->Symbol = 0;
    EXPECT_NE(w->GetText().Length(), 0);
    EXPECT_NE(std::string(w->GetText().c_str()).find(",\x1E,"), std::string::npos) << "a NUL symbol never cuts the line";

    const GBDPOINT r1 = Record(1, 2, 3600, 100), r2 = Record(5, 7, 7200, 101);
    a.RemoveAll();
    // AddPoint returns the new waypoint itself, so the margin is set on the stored one.
    a.AddPoint(&r1, "uno", 4)->MarginX = 9;
    a.AddPoint(&r2, "dos", 5);
    // No UpdateExtents has been called here: adding a waypoint keeps the extents current.
    EXPECT_EQ(a.MinX, 1);
    EXPECT_EQ(a.MaxY, 7);
    DWayPointArray b(nullptr);
    b.Copy(a);
    ASSERT_EQ(b.GetCount(), 2u);
    EXPECT_STREQ(b[0]->Name.c_str(), "uno");
    EXPECT_EQ(b[1]->x, 5);
    EXPECT_EQ(b[1]->Seconds, 7200u);
    EXPECT_EQ(b[0]->Symbol, 30);
    EXPECT_EQ(b[0]->MarginX, 0) << "the label format is not copied";
    b.UpdateExtents();
    EXPECT_EQ(b.GeometryDirty, 0);
    b.RemoveAll();
    b.AddPoint(&r1, "", -1);
    // Unlike a track, which caches the extents of a single point, a waypoint list stays dirty
    // until its extents have some width.
    b.UpdateExtents();
    EXPECT_EQ(b.GeometryDirty, 1) << "one waypoint leaves the extents flat";
}

TEST(WayPoint, HitTestNeedsTheViewToShowIt)
{
    PixelView v(100, 100);
    DWayPointArray a(nullptr);
    const GBDPOINT in = Record(v.Wx(50), v.Wy(50)), out = Record(v.Wx(500), v.Wy(50));
    DWayPoint* w1 = a.AddPoint(&in, "", -1);
    // The first pointer is still used after this call, so the list must not move its waypoints as
    // it grows.
    DWayPoint* w2 = a.AddPoint(&out, "", -1);
    EXPECT_TRUE(w1->HitTest(v.Wx(40), v.Wy(40), v.Wx(60), v.Wy(60), v.z));
    // The rectangle does contain the waypoint, but pixel 500 is far outside the 100-pixel window.
    EXPECT_FALSE(w2->HitTest(v.Wx(400), v.Wy(40), v.Wx(600), v.Wy(60), v.z));
}

TEST(Layers, FindItemWalksTheLayersInOrder)
{
    CGISWayPointLayer l1, l2;
    l1.SetCount(3);
    l2.SetCount(2);
    CGISWayPointLayerArray wa;
    wa.Layers.Add(&l1);
    wa.Layers.Add(&l2);
    uint32_t layer = 0, item = 0;
    // Items are numbered through all layers. The first layer holds 0 to 2, so number 3 is the
    // first item of the second layer.
    ASSERT_TRUE(wa.FindItem(3, layer, item));
    EXPECT_EQ(layer, 1u);
    EXPECT_EQ(item, 0u);
    // Five items end at number 4. A number past the end sets both results to -1, so an old layer
    // or item cannot be mistaken for a find.
    EXPECT_FALSE(wa.FindItem(5, layer, item));
    EXPECT_EQ(layer, uint32_t(-1));
    EXPECT_EQ(item, uint32_t(-1));
    wa.SetSelected(4, 1);
    EXPECT_EQ(l2[1]->Selected, 1);

    CGISTrackLayer t1, t2;
    t1.Add();
    t2.Add(), t2.Add();
    CGISTrackLayerArray ta;
    ta.Layers.Add(&t1);
    ta.Layers.Add(&t2);
    // This call also brings Total up to date.
    ta.UpdateExtents();
    EXPECT_EQ(ta.Total, 3);
    EXPECT_EQ(ta.GetItem(2), t2[1]);
}

// Reprojection of track and waypoint lists that fails or is stopped
// half-way leaves them as they were, with and without a progress sink.
TEST(Track, ReprojectionIsAllOrNothing)
{
    GeoToUtm t;
    auto fill = [](DTrackArray& tracks, DWayPointArray& wpts, bool bad) {
        for (int k = 0; k < 3; ++k) {
            DTrack* tr = tracks.Add();
            for (int i = 0; i < 4; ++i) {
                // The bad latitude of -95 is the last point of the last track, so everything
                // before it can be converted by the time the failure comes. That is the hardest
                // case for putting things back.
                const GBDPOINT r = Record(-63 + 0.01 * i, (bad && k == 2 && i == 3) ? -95 : -34 + 0.01 * k + 0.001 * i, 10, 1);
                tr->AddPoint(&r, i);
                wpts.AddPoint(&r, "", i);
            }
        }
    };
    // The exported lines hold coordinates, times and names together, so comparing them shows any
    // change in either list.
    auto text = [](DTrackArray& tracks, DWayPointArray& wpts) {
        TStringList l;
        tracks.Export(l);
        wpts.Export(l);
        return Lines(l);
    };
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode == 0 ? "bad point, no sink" : mode == 1 ? "bad point, sink" : "cancelled");
        SinkRoot r;
        DTrackArray tracks(mode ? &r.root : nullptr);
        DWayPointArray wpts(mode ? &r.root : nullptr);
        fill(tracks, wpts, mode < 2);
        const auto before = text(tracks, wpts);
        int calls = 0;
        // The data is good in this mode, so only the sink can stop the work: it answers true four
        // times and false from the fifth call on.
        if (mode == 2) r.sink.OnLevel = [&calls](int, int, const char*) { return ++calls < 5; };
        EXPECT_FALSE(tracks.Reproject(t.t));
        // Counting starts again so that the waypoints are also stopped part of the way through and
        // not at their first report.
        if (mode == 2) calls = 0;
        EXPECT_FALSE(wpts.Reproject(t.t));
        // The handler refers to the local counter, which is destroyed before the sink, so it is
        // taken out first.
        r.sink.OnLevel = nullptr;
        EXPECT_EQ(text(tracks, wpts), before);
    }
    DTrackArray tracks(nullptr);
    DWayPointArray wpts(nullptr);
    fill(tracks, wpts, false);
    ASSERT_TRUE(tracks.Reproject(t.t));
    ASSERT_TRUE(wpts.Reproject(t.t));
    // The first point lies at longitude -63, the central meridian, so its easting is close to
    // 500000.
    EXPECT_NEAR(tracks[0]->GetX(0), 500000, 1000);
    EXPECT_NEAR(wpts[0]->x, 500000, 1000);
    // The extents must describe the converted points without a call to UpdateExtents from here.
    EXPECT_GT(tracks.MaxX, tracks.MinX);
}
