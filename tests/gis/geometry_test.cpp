// Screen point arrays, world point lists and their clipping, hit tests,
// measures and "DPDP" records.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "GisTestUtil.h"
#include "gis/DPoints.h"
#include "gis/PointArray.h"
#include "gis/ProjectionBase.h"

using namespace gistest;

namespace {

// Copies the points into pairs, so that a failed comparison can print whole lists.
std::vector<std::pair<int, int>> ScreenPoints(const TPointArray& a)
{
    std::vector<std::pair<int, int>> v;
    for (uint32_t i = 0; i < a.GetCount(); ++i) v.emplace_back(a.GetPoints()[i].x, a.GetPoints()[i].y);
    return v;
}

// Plane distances with a scale, or a refusal (negative distance) for any
// segment that reaches x = 666.
class PlaneStub : public ProjectionBase {
public:
    int Forward(double*, int) const override { return PROJ_OK; }
    int Inverse(double*, int) const override { return PROJ_OK; }
    double DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const override
    {
        // The refusal looks at end points only and compares exactly, so a segment that merely
        // crosses x = 666 is still measured.
        if (x1 == 666 || x2 == 666) return -1;
        return PlaneDistance(x1, y1, x2, y2, dx, dy);
    }
};

} // namespace

TEST(PointArray, AddClampsTruncatesAndDropsExactRepeats)
{
    struct Step {
        double x, y;
        uint32_t count;
        int sx, sy;  // the last point after the call
    };
    // A new point is compared after clamping but before truncation with the stored last pixel. So
    // 16383.5 clamps to 16383 and is dropped, and 10.0 equals the stored 10 and is dropped, but
    // 10.7 differs from 10 and adds a second point on the same pixel. NaN is stored as 0.
    const Step steps[] = {
        {20000, -20000, 1, 16383, -16383},   {16383.0, -16383.0, 1, 16383, -16383},
        {16383.5, -16383.0, 1, 16383, -16383}, {10.7, 5.2, 2, 10, 5},
        {10.0, 5.0, 2, 10, 5},               {10.7, 5.2, 3, 10, 5},
        {NAN, 3, 4, 0, 3},
    };
    TPointArray a(nullptr);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.x << "," << s.y);
        EXPECT_EQ(a.Add(s.x, s.y), s.count);
        EXPECT_EQ(a.GetPoints()[a.GetCount() - 1].x, s.sx);
        EXPECT_EQ(a.GetPoints()[a.GetCount() - 1].y, s.sy);
    }
}

TEST(PointArray, GrowsInStepsOf64AndShrinksOnlyPastThem)
{
    TPointArray a(nullptr);
    // The 65th point passes the first step of 64 and takes the capacity to 128; cutting the count
    // to 10 brings it back to one step.
    for (int i = 0; i < 65; ++i) a.Add(i, 0);
    EXPECT_EQ(a.GetCapacity(), 128u);
    EXPECT_EQ(a.SetCount(10), 10u);
    EXPECT_EQ(a.GetCapacity(), 64u);
    EXPECT_EQ(a.SetCount(60), 60u);
    EXPECT_EQ(a.GetCapacity(), 64u);
    // Slot 59 held x = 59 before the cut to 10, so growing again must clear it and not bring the
    // old value back. Slot 9 was never cut off and keeps its value.
    EXPECT_EQ(a.GetPoints()[59].x, 0) << "grown slots are zero";
    EXPECT_EQ(a.GetPoints()[9].x, 9);
}

TEST(PointArray, AppendStartsAPartPerNonEmptySourcePart)
{
    TPointArray src(nullptr), dst(nullptr);
    src.Add(1, 1), src.Add(2, 2), src.Add(3, 3);
    src.AddPart(0), src.AddPart(1), src.AddPart(1);  // parts of 1, 0 and 2 points
    dst.Add(9, 9);
    // Three points are added behind the one already there, so the source starts 0 and 1 move to 1
    // and 2, and the empty part leaves no start. The point at (9, 9) belongs to no recorded part
    // and gets none now.
    EXPECT_EQ(dst.Append(&src), 3u);
    ASSERT_EQ(dst.GetParts().GetCount(), 2u);
    EXPECT_EQ(dst.GetParts()[0], 1u);
    EXPECT_EQ(dst.GetParts()[1], 2u);
    EXPECT_EQ(dst.Append(nullptr), 0u);
}

// Screen conversion with clipping of one part, in a 100 x 100 window; the
// points are given in screen pixels.
TEST(DPoints, ClipsPathsToTheScreenFrames)
{
    using P = std::vector<std::pair<int, int>>;
    struct Case {
        const char* what;
        // 1 treats the points as an open path, 2 as a ring whose closing edge is clipped too, and
        // 0 as loose points that are converted without clipping.
        int mode;
        P in, out;
    };
    // With one end inside, the outer end moves along its line to a frame well beyond the 100-pixel
    // window, here x = 200. In the ring closing from outside, the edge from (150, 60) to (50, 50)
    // rises 0.1 per pixel, so at x = 200 it starts at y = 65. With both ends outside, the line is
    // cut close to the window, at -1 and 101. The repeated (20, 30) is dropped by the screen
    // array.
    const Case cases[] = {
        {"leaving right", 1, {{50, 50}, {150, 50}}, {{50, 50}, {200, 50}}},
        {"entering from the right", 1, {{150, 50}, {50, 50}}, {{200, 50}, {50, 50}}},
        {"both left: snapped to the border", 1, {{-50, 50}, {-20, 80}}, {{-1, 50}, {-1, 80}}},
        {"passing the corner outside", 1, {{-50, 30}, {30, -50}}, {}},
        {"touching the corner", 1, {{-50, 50}, {50, -50}}, {{-1, 1}, {1, -1}}},
        {"crossing the whole window", 1, {{-50, 50}, {150, 50}}, {{-1, 50}, {101, 50}}},
        {"inside", 1, {{10, 10}, {20, 30}, {20, 30}, {40, 5}}, {{10, 10}, {20, 30}, {40, 5}}},
        {"open ring leaving", 1, {{50, 50}, {50, 60}, {150, 60}}, {{50, 50}, {50, 60}, {200, 60}}},
        {"ring closing from outside", 2, {{50, 50}, {50, 60}, {150, 60}}, {{50, 50}, {50, 60}, {200, 60}, {200, 65}}},
        {"ring already closed", 2, {{10, 10}, {90, 10}, {90, 90}, {10, 10}}, {{10, 10}, {90, 10}, {90, 90}, {10, 10}}},
        {"ring closing inside adds nothing", 2, {{10, 10}, {90, 10}, {90, 90}}, {{10, 10}, {90, 10}, {90, 90}}},
        {"points: no window test", 0, {{-500, 50}, {50, 50}, {50, 500}}, {{-500, 50}, {50, 50}, {50, 500}}},
    };
    PixelView v(100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPoints d(nullptr);
        for (auto [sx, sy] : c.in) d.Add(v.Wx(sx), v.Wy(sy));
        // ClipPart is called directly here, so the screen array is emptied by hand and what it
        // holds afterwards comes from this one call.
        d.Screen().RemoveAll();
        // True is expected for the path passing outside the corner as well: a valid range that
        // shows nothing is not a failure.
        EXPECT_TRUE(d.ClipPart(&v.z, 0, d.GetCount(), c.mode));
        EXPECT_EQ(ScreenPoints(d.Screen()), c.out);
    }
}

TEST(DPoints, ToScreenSkipsListsOutsideTheWindowAndRecordsPartStarts)
{
    PixelView v(100, 100);
    DPoints left(nullptr);
    left.Add(v.Wx(-50), v.Wy(50)), left.Add(v.Wx(-20), v.Wy(80));
    // Both points lie left of the window, so the list is refused as a whole, whereas ClipPart
    // would have snapped them to the border.
    EXPECT_FALSE(left.ToScreen(&v.z, 1));
    EXPECT_EQ(left.Screen().GetCount(), 0u);

    DPoints d(nullptr);
    d.Add(v.Wx(10), v.Wy(10)), d.Add(v.Wx(20), v.Wy(10));
    d.Add(v.Wx(-50), v.Wy(30)), d.Add(v.Wx(30), v.Wy(-50));  // passes the corner: shows nothing
    d.Add(v.Wx(30), v.Wy(30)), d.Add(v.Wx(40), v.Wy(30));
    const uint32_t parts[] = {0, 2, 4};
    ASSERT_TRUE(d.SetParts(parts, 3));
    ASSERT_TRUE(d.ToScreen(&v.z, 1));
    ASSERT_EQ(d.Screen().GetParts().GetCount(), 3u);
    // The second part adds no points, yet its start is recorded. It begins at 2 and so does the
    // third, which keeps part numbers in step with those of the list.
    EXPECT_EQ(d.Screen().GetParts()[1], 2u);
    EXPECT_EQ(d.Screen().GetParts()[2], 2u);
    EXPECT_EQ(d.Screen().GetCount(), 4u);
    // The two numbers are a start and an end, not a count: 2 to 2 holds nothing, and 7 is past the
    // six points.
    EXPECT_FALSE(d.ClipPart(&v.z, 2, 2, 1)) << "an empty range";
    EXPECT_FALSE(d.ClipPart(&v.z, 0, 7, 1)) << "beyond the count";
}

TEST(DPoints, AFarPartIsDroppedWholeAndTheOthersKeepTheirStarts)
{
    PixelView v(100, 100);
    DPoints d(nullptr);
    d.Add(v.Wx(10), v.Wy(10));
    d.Add(v.Wx(20), v.Wy(20));
    d.Add(v.Wx(30), v.Wy(30));
    d.Add(v.Wx(5e9), v.Wy(30));  // far beyond 2^29 pixels
    d.Add(v.Wx(40), v.Wy(40));
    d.Add(v.Wx(50), v.Wy(50));
    const uint32_t parts[] = {0, 2, 4};
    ASSERT_TRUE(d.SetParts(parts, 3));
    ASSERT_TRUE(d.ToScreen(&v.z, 1));
    // The far point takes its neighbour at (30, 30) with it, although that one alone would be
    // visible.
    EXPECT_EQ(ScreenPoints(d.Screen()), (std::vector<std::pair<int, int>>{{10, 10}, {20, 20}, {40, 40}, {50, 50}}));
    // Unlike a part that is merely clipped away, a dropped part leaves no start, so two remain and
    // the last part begins at 2.
    ASSERT_EQ(d.Screen().GetParts().GetCount(), 2u);
    EXPECT_EQ(d.Screen().GetParts()[0], 0u);
    EXPECT_EQ(d.Screen().GetParts()[1], 2u);
}

TEST(DPoints, ExtentSkipsHugeCoordinatesAndStaysDirtyWhenFlat)
{
    DPoints d(nullptr);
    // An empty list has no extent, so its box must not contain even the origin.
    EXPECT_FALSE(d.BoxContains(0, 0));
    d.Add(1, 2);
    EXPECT_TRUE(d.BoxContains(1, 2));
    EXPECT_EQ(d.GeometryDirty, 1) << "a single point is recomputed at each use";
    // The limit works on each coordinate by itself: x = 5e38 is ignored and MaxX stays 1, but the
    // y of the same point still counts and lowers MinY to 1.
    d.Add(5e38, 1);
    d.RecomputeExtents();
    EXPECT_EQ(d.MaxX, 1);
    EXPECT_EQ(d.MinY, 1);
    EXPECT_EQ(d.MaxY, 2);
}

TEST(DPoints, CrossesRectNeverJoinsParts)
{
    DPoints d(nullptr);
    // Two upright lines at x = 0 and x = 20. A segment joining them would run from (0, 10) to (20,
    // 0) through (10, 5), the middle of the first rectangle tested. The list named joined has just
    // that segment and does hit.
    d.Add(0, 0), d.Add(0, 10), d.Add(20, 0), d.Add(20, 10);
    const uint32_t parts[] = {0, 2};
    ASSERT_TRUE(d.SetParts(parts, 2));
    EXPECT_FALSE(d.CrossesRect(9, 4, 11, 6)) << "the gap between the parts crosses nothing";
    EXPECT_TRUE(d.CrossesRect(-1, 4, 1, 6));
    EXPECT_TRUE(d.CrossesRect(19, 4, 21, 6));
    DPoints joined(nullptr);
    joined.Add(0, 10), joined.Add(20, 0);
    EXPECT_TRUE(joined.CrossesRect(9, 4, 11, 6));
}

// Even-odd over rings against an independent winding-angle reference, on
// random star-shaped outlines with one or two holes.
TEST(DPoints, ContainsPointMatchesAnEvenOddReference)
{
    // A fixed seed repeats the same outlines on each run, so a trial number in a failure message
    // can be looked up again.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    auto star = [&](double cx, double cy, double r, int n, std::vector<double>& ring) {
        ring.clear();
        for (int i = 0; i < n; ++i) {
            // The angle rises steadily and the radius stays between 0.6 and 1.0 of r, so an
            // outline never crosses itself.
            const double a = 2 * M_PI * i / n, rr = r * (0.6 + 0.4 * u(rng));
            ring.push_back(cx + rr * std::cos(a));
            ring.push_back(cy + rr * std::sin(a));
        }
    };
    // Adds up the signed angles under which the point sees each edge, from the cross and dot
    // products. The sum is a full turn, plus or minus, for a point inside and about zero outside,
    // so the direction of the ring does not matter.
    auto winding = [](const std::vector<double>& ring, double x, double y) {
        double sum = 0;
        const size_t n = ring.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            sum += std::atan2((ring[2 * i] - x) * (ring[2 * j + 1] - y) - (ring[2 * i + 1] - y) * (ring[2 * j] - x),
                              (ring[2 * i] - x) * (ring[2 * j] - x) + (ring[2 * i + 1] - y) * (ring[2 * j + 1] - y));
        }
        return std::lround(sum / (2 * M_PI)) != 0;
    };
    // Measures to the nearest point of each edge, with t held in 0 to 1 so that the end points
    // count and the line beyond them does not. On an edge the reference itself is undecided, so
    // points this close are left out.
    auto nearEdge = [](const std::vector<double>& ring, double x, double y) {
        const size_t n = ring.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            const double ax = ring[2 * i], ay = ring[2 * i + 1], bx = ring[2 * j], by = ring[2 * j + 1];
            const double t = std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) /
                                            ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)),
                                        0.0, 1.0);
            if (std::hypot(ax + t * (bx - ax) - x, ay + t * (by - ay) - y) < 1e-6) return true;
        }
        return false;
    };
    int inside = 0, outside = 0;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<std::vector<double>> rings(1 + trial % 2 + 1);
        star(0, 0, 100, 5 + trial % 17, rings[0]);
        // The holes reach at most 39 from the origin, and the outer edges stay more than 48 away
        // even with five vertices at the smallest radius. The holes therefore lie fully inside,
        // and they do not touch each other.
        star(-20, 0, 15, 3 + trial % 7, rings[1]);
        if (rings.size() > 2) star(25, 10, 12, 4 + trial % 5, rings[2]);
        DPoints d(nullptr);
        std::vector<uint32_t> starts;
        for (auto& r : rings) {
            // Taken before the ring is added, so it is the index of the ring's first point; it
            // counts points, not the doubles in r.
            starts.push_back(d.GetCount());
            d.AddPoints(r.data(), uint32_t(r.size() / 2));
        }
        ASSERT_TRUE(d.SetParts(starts.data(), uint32_t(starts.size())));
        for (int k = 0; k < 200; ++k) {
            const double x = -110 + 220 * u(rng), y = -110 + 220 * u(rng);
            bool near = false, expect = false;
            // Each ring that holds the point flips the result: inside the outline but in a hole
            // gives true, then false.
            for (auto& r : rings) near = near || nearEdge(r, x, y), expect ^= winding(r, x, y);
            if (near) continue;
            ASSERT_EQ(d.ContainsPoint(x, y), expect) << "trial " << trial << " at " << x << "," << y;
            (expect ? inside : outside)++;
        }
    }
    // Guards the test itself: of up to 8000 points tried, both answers must have come up often
    // enough to mean something.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
}

TEST(DPoints, LengthComponentsPointAlongThePath)
{
    PlaneStub plane;
    DPoints d(nullptr);
    d.Add(0, 0), d.Add(0, -300), d.Add(400, -300);
    double dx = 0, dy = 0;
    // The length adds 300 and 400 along the path, while dx and dy are signed sums that would
    // cancel out on the way back.
    EXPECT_DOUBLE_EQ(d.GetLength(&plane, dx, dy), 700);
    EXPECT_DOUBLE_EQ(dx, 400) << "driven east";
    EXPECT_DOUBLE_EQ(dy, -300) << "driven south";
    d.Add(666, 0);
    EXPECT_EQ(d.GetLength(&plane, dx, dy), -1) << "a step that cannot be measured spoils the length";
}

TEST(DPoints, AreaOfOpenAndClosedRingsIsTheSame)
{
    PlaneStub plane;
    DPoints open(nullptr), closed(nullptr), two(nullptr);
    for (auto [x, y] : {std::pair{10.0, 10.0}, {30.0, 10.0}, {30.0, 40.0}, {10.0, 40.0}}) {
        open.Add(x, y);
        closed.Add(x, y);
    }
    closed.Add(10, 10);
    two.Add(0, 0), two.Add(5, 5);
    // The sides are 20 and 30. Repeating the first point only adds an edge of no length, so the
    // closed ring must give the same 600.
    EXPECT_DOUBLE_EQ(open.GetArea(&plane), 600);
    EXPECT_DOUBLE_EQ(closed.GetArea(&plane), 600);
    EXPECT_EQ(two.GetArea(&plane), 0);
}

TEST(DPoints, RecordIsByteExactAndRoundTrips)
{
    DPoints d(nullptr);
    d.Add(1.5, -2.25), d.Add(3, 4), d.Add(5, 6);
    const uint32_t parts[] = {0, 2};
    ASSERT_TRUE(d.SetParts(parts, 2));
    CMemoryStream s;
    ASSERT_TRUE(d.Write(s));
    Bytes want;
    // After the tag come the point count, the x and y pairs, the part count and the part starts: 5
    // + 4 + 48 + 4 + 8 = 69 bytes.
    want.Tag("DPDP").U32(3).F64(1.5).F64(-2.25).F64(3).F64(4).F64(5).F64(6).U32(2).U32(0).U32(2);
    EXPECT_EQ(Content(s), want.b);

    DPoints back(nullptr);
    s.ReadPos = 0;
    ASSERT_TRUE(back.Read(s));
    EXPECT_EQ(s.ReadPos, int32_t(want.b.size()));
    ASSERT_EQ(back.GetCount(), 3u);
    EXPECT_EQ(back.GetX(0), 1.5);
    EXPECT_EQ(back.GetY(2), 6);
    ASSERT_EQ(back.GetParts().GetCount(), 2u);
    EXPECT_EQ(back.GetParts()[1], 2u);
}

TEST(DPoints, OlderRecordKeepsThePartList)
{
    Bytes old;
    // This form ends after the points and has no part list, so reading it replaces the points and
    // leaves the start set beforehand in place.
    old.Tag("DPD ").U32(2).F64(1).F64(2).F64(3).F64(4);
    CMemoryStream s;
    Load(s, old.b);
    DPoints d(nullptr);
    const uint32_t parts[] = {0};
    ASSERT_TRUE(d.SetParts(parts, 1));
    ASSERT_TRUE(d.Read(s));
    EXPECT_EQ(d.GetCount(), 2u);
    EXPECT_EQ(d.GetParts().GetCount(), 1u);
}

TEST(DPoints, DamagedRecordsFailWithStatus2AndChangeNothing)
{
    auto base = [](uint32_t n) {
        Bytes b;
        b.Tag("DPDP").U32(n);
        // At most four points are written whatever n says, so a huge count costs no memory here.
        for (uint32_t i = 0; i < n && i < 4; ++i) b.F64(i).F64(i);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The count 0x10000001 times 16 bytes wraps to 16 in 32 bits, which the four points present
    // would satisfy, so the size check has to be wider. Part starts must rise strictly and may not
    // pass the point count.
    std::vector<Case> cases = {
        {"no count", Bytes().Tag("DPDP").b},
        {"count beyond the bytes", base(3).b},
        {"count whose size wraps 32 bits", base(0x10000001).b},
        {"no part count", base(2).b},
        {"part count beyond the bytes", base(2).U32(3).U32(0).b},
        {"part start past the count", base(2).U32(2).U32(0).U32(3).b},
        {"part starts not rising", base(2).U32(2).U32(1).U32(1).b},
        {"part starts falling", base(2).U32(2).U32(1).U32(0).b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SinkRoot r;
        DPoints d(&r.root);
        CMemoryStream s;
        Load(s, c.bytes);
        EXPECT_FALSE(d.Read(s));
        EXPECT_EQ(r.root.GetStatus(), GISSTATUS_ERROR);
        EXPECT_STREQ(r.root.GetErrorText().c_str(), "Tamaño de bloque inválido.");
        // A damaged record moves the position to the end of the stream, so nothing goes on reading
        // from its middle. A foreign tag, tested below, leaves the position at 0 for another
        // reader.
        EXPECT_EQ(uint32_t(s.ReadPos), s.GetSize());
        EXPECT_EQ(d.GetCount(), 0u);
        EXPECT_EQ(d.GetParts().GetCount(), 0u);
    }
    DPoints d(nullptr);
    CMemoryStream s;
    Load(s, Bytes().Tag("DPLS").U32(0).b);
    EXPECT_FALSE(d.Read(s)) << "another tag";
    EXPECT_EQ(s.ReadPos, 0);
}

TEST(DPoints, ReprojectionIsAllOrNothing)
{
    GeoToUtm t;
    DPoints d(nullptr);
    // The refused latitude of -95 stands in the middle on purpose: the first point converts well,
    // so a list changed point by point would already differ when the second one fails.
    d.Add(-63, -33), d.Add(-63, -95), d.Add(-62, -34);
    CMemoryStream before;
    d.Write(before);
    EXPECT_FALSE(d.Reproject(&t.t));
    CMemoryStream after;
    d.Write(after);
    EXPECT_EQ(Content(before), Content(after));

    DPoints ok(nullptr);
    ok.Add(-63, -33), ok.Add(-62, -34);
    ASSERT_TRUE(ok.Reproject(&t.t));
    // Longitude -63 is the central meridian of zone 20, where the easting is the fixed 500000.
    EXPECT_NEAR(ok.GetX(0), 500000, 1);
    EXPECT_LT(ok.MinY, ok.MaxY);
}

TEST(DPoints, ChangesClimbToTheRootWithThePointIndex)
{
    CGISObject root(nullptr, GISOBJ_NONE);
    std::vector<int64_t> args;
    std::vector<CGISObject*> senders;
    root.OnGeometryChanged = [&](CGISObject*, CGISObject* sender, int64_t arg) {
        senders.push_back(sender);
        args.push_back(arg);
    };
    DPoints d(&root);
    // Emptied after d is constructed, so that the lists hold just the notices caused by the two
    // Add calls.
    args.clear();
    senders.clear();
    d.Add(1, 1), d.Add(2, 2);
    // Each notice carries the index of the point added, and the sender stays the list itself
    // although the root's handler receives it.
    EXPECT_EQ(args, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(senders, (std::vector<CGISObject*>{&d, &d}));
    EXPECT_EQ(root.GeometryDirty, 1);
    root.NotifyGeometryChanged(&root, 7, 99);
    EXPECT_EQ(args.back(), 7);
}

TEST(DPoints, AdoptedPointsStayInTheCallersBlockUntilTheListGrows)
{
    // Five points in one block: a takes the first three, which are doubles 0 to 5, and b the two
    // that start at double 6. The block is declared before the lists and so outlives them, which
    // borrowed points require.
    std::vector<double> block = {0, 0, 4, 0, 4, 3, 10, 10, 11, 10};
    DPoints a(nullptr), b(nullptr);
    ASSERT_TRUE(a.AdoptPoints(block.data(), 3));
    ASSERT_TRUE(b.AdoptPoints(block.data() + 6, 2));
    EXPECT_FALSE(b.AdoptPoints(block.data(), 1)) << "only an empty list adopts";
    EXPECT_FALSE(a.OwnsPoints());
    EXPECT_EQ(a.GetXY(), block.data());
    EXPECT_EQ(a.MaxX, 4);
    EXPECT_EQ(a.MaxY, 3);
    EXPECT_EQ(b.MinX, 10);
    // Writing in place stays in the list's own slice.
    ASSERT_TRUE(a.SetXY(2, 4, 5));
    EXPECT_EQ(block[5], 5);
    EXPECT_EQ(block[6], 10);
    // Growing moves the points out; the block is left as it was.
    ASSERT_TRUE(a.Add(1, 1));
    EXPECT_TRUE(a.OwnsPoints());
    EXPECT_NE(a.GetXY(), block.data());
    ASSERT_EQ(a.GetCount(), 4u);
    EXPECT_EQ(a.GetY(2), 5);
    EXPECT_EQ(a.GetX(3), 1);
    EXPECT_EQ(block[6], 10) << "the next list's points are untouched";
    // Emptying a list that borrows lets go of the block without clearing it, so b's old values are
    // still there.
    b.RemoveAll();
    EXPECT_TRUE(b.OwnsPoints());
    EXPECT_EQ(block[8], 11);
}
