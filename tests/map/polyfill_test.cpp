/*
 * Checks the scan-line filler, the segment clipper, the outline walker, the point-in-polygon test
 * and the colour scaling on plain numbers, without a canvas. Spans arrive through a callback whose
 * context is a vector, so a whole fill can be compared as a list, order included. Expected spans
 * are written out, taken from a fill of an equivalent simpler ring list, or worked out by a slower
 * reference: EvenOdd decides pixel by pixel, RowByRow yields the exact span list. Coordinates lie
 * flat as x, y pairs, while ring starts count points.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "foundation/Containers.h"
#include "map/PolyFill.h"

namespace {

// One reported span with both ends included. The outline tests store segments in the same four
// fields as x1, y1, x2, y2, so y2 may differ from y there.
struct Span {
    int32_t xs, y, xe, y2;
    bool operator==(const Span&) const = default;
};

// ctx has to be the vector given to the filler as its last argument; the cast does not check it.
void CollectSpan(void* ctx, int32_t xs, int32_t y, int32_t xe, int32_t y2)
{
    static_cast<std::vector<Span>*>(ctx)->push_back({xs, y, xe, y2});
}

// Runs one fill and returns its spans in the order they were reported. Each point takes two
// numbers, so the point count is half of pts.size(); an empty starts list passes a ring count of
// zero.
std::vector<Span> Fill(const FILLCLIP& clip, const std::vector<uint32_t>& starts, const std::vector<double>& pts)
{
    std::vector<Span> out;
    ScanFillPolygon(clip, static_cast<int>(starts.size()), static_cast<int>(pts.size() / 2), starts.data(),
                    pts.data(), CollectSpan, &out);
    return out;
}

// Gives the four corners without repeating the first, so the ring relies on the filler to close
// it.
std::vector<double> Square(double x0, double y0, double x1, double y1)
{
    return {x0, y0, x1, y0, x1, y1, x0, y1};
}

// Joins rings into one point list. The caller supplies the matching starts: after one Square the
// next ring begins at point 4, not at number 8.
std::vector<double> Concat(std::initializer_list<std::vector<double>> parts)
{
    std::vector<double> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(ScanFill, RectangleOnItsOwnClipCoversEveryRowIncludingFirstAndLast)
{
    const int w = 7, h = 5;
    std::vector<double> pts = Square(0, 0, w - 1, h - 1);
    std::vector<uint32_t> starts{0};
    std::vector<Span> got;
    // This call takes no clip. The sides lie on whole pixels, so rows 0 and 4 must be reported
    // like those between them, each with columns 0 to 6.
    FillPolygonInt(1, 4, starts.data(), pts.data(), CollectSpan, &got);
    ASSERT_EQ(got.size(), size_t(h));
    for (int y = 0; y < h; ++y) EXPECT_EQ(got[y], (Span{0, y, w - 1, y}));
}

// The part starts of the screen and world point lists are 32-bit arrays; their
// data goes to the fill and the outline as it is.
TEST(ScanFill, TakesAPartStartListAsItIs)
{
    // The .1 offsets keep the sides off whole pixels: rows run from ceil(1.1) = 2 to floor(9.1) =
    // 9, the eight rows counted below.
    const auto outer = Square(1.1, 1.1, 9.1, 9.1);
    const auto hole = Square(3.1, 3.1, 6.1, 6.1);
    const auto pts = Concat({outer, hole});
    CArray<uint32_t> parts;
    parts.Add(0);
    parts.Add(4);
    std::vector<Span> got;
    ScanFillPolygon({0, 0, 20, 20}, int(parts.GetCount()), int(pts.size() / 2), parts.GetData(), pts.data(),
                    CollectSpan, &got);
    EXPECT_EQ(got, Fill({0, 0, 20, 20}, {0, 4}, pts));
    // Rows 4..6 cross the hole: two spans each.
    EXPECT_EQ(got.size(), size_t(8 + 3));

    const TPoint ring[] = {{0, 0}, {4, 0}, {4, 4}, {6, 6}, {8, 6}, {8, 8}};
    CArray<uint32_t> rings;
    rings.Add(0);
    rings.Add(3);
    std::vector<Span> segs;
    // Two triangles give 3 + 3 segments, each ring's closing one included, so index 3 is the first
    // side of the second ring.
    EXPECT_TRUE(DrawPolygonOutline(int(rings.GetCount()), 6, rings.GetData(), ring,
                                   [](void* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                                       static_cast<std::vector<Span>*>(ctx)->push_back({x1, y1, x2, y2});
                                   },
                                   &segs));
    EXPECT_EQ(segs.size(), 6u);
    EXPECT_EQ(segs[3], (Span{6, 6, 8, 6}));
}

TEST(ScanFill, StretchWithoutWholePixelGivesReversedEnds)
{
    // Only row 1 lies between 0.5 and 1.5, and its ends are ceil(5.3) = 6 and floor(5.7) = 5. The
    // span is still reported, so a callback has to cope with xe < xs.
    std::vector<double> pts{5.3, 0.5, 5.7, 0.5, 5.7, 1.5, 5.3, 1.5};
    auto got = Fill({0, 0, 100, 100}, {0}, pts);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Span{6, 1, 5, 1}));
}

// A ring whose right side lies on the clip's left keeps a span there; one
// whose left side lies on the clip's right gives none; the same whether the
// clip's columns lie within 32 bits or not.
TEST(ScanFill, SidesOnTheClipEdges)
{
    struct Case {
        const char* name;
        std::vector<double> ring;
        FILLCLIP clip;
        std::vector<Span> want;
    };
    // A ring from y 0.5 to 2.5 takes in rows 1 and 2, and column 3 is all that the left-hand cases
    // share with their clip.
    const std::vector<Span> column3{{3, 1, 3, 1}, {3, 2, 3, 2}};
    const Case cases[] = {
        {"right side on the left", Square(-5, 0.5, 3, 2.5), {3, 0, 10, 10}, column3},
        {"right side on the left, wide clip", Square(-5, 0.5, 3, 2.5), {3, 0, 1e300, 10}, column3},
        {"thin ring on the left", Square(2.5, 0.5, 3, 2.5), {3, 0, 10, 10}, column3},
        {"left side on the right", Square(3, 0.5, 8, 2.5), {-10, 0, 3, 10}, {}},
        {"left side on the right, wide clip", Square(3, 0.5, 8, 2.5), {-1e300, 0, 3, 10}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Fill(c.clip, {0}, c.ring), c.want) << c.name;
}

// Degenerate ring lists fill exactly like the plain ring list they amount to.
TEST(ScanFill, RingListsAreNormalised)
{
    const auto a = Square(1.1, 1.1, 9.1, 9.1);
    const auto hole = Square(3.1, 3.1, 6.1, 6.1);
    const auto b = Square(20.1, 2.1, 30.1, 8.1);
    const FILLCLIP clip{0, 0, 40, 40};
    const auto twoRings = Fill(clip, {0, 4}, Concat({a, hole}));
    const auto aAndB = Fill(clip, {0, 4}, Concat({a, b}));
    // Rings [0, 8) and [8, 4) (empty), then [4, 8).
    const auto zigzagAndHole = Fill(clip, {0, 8}, Concat({a, hole, hole}));
    // The expected lists come from the filler itself, so one that reported nothing would otherwise
    // pass each comparison below.
    ASSERT_FALSE(twoRings.empty());

    struct Case {
        const char* name;
        std::vector<uint32_t> starts;
        std::vector<double> pts;
        const std::vector<Span>* expect;
    };
    // A repeated corner only adds an edge of no length. A ring of two points is left out, so
    // points 4 and 5 of the second case vanish and b begins at 6. A start past the end is cut to
    // the point count, and a repeated start makes an empty ring.
    const std::vector<Case> cases = {
        {"closing point repeated", {0, 5}, Concat({a, {a[0], a[1]}, hole}), &twoRings},
        {"two-point ring between rings", {0, 4, 6}, Concat({a, {50.5, 50.5, 60.5, 55.5}, b}), &aAndB},
        {"start beyond the point count", {0, 4, 1000}, Concat({a, hole}), &twoRings},
        {"start that does not rise", {0, 8, 4}, Concat({a, hole}), &zigzagAndHole},
        {"repeated start", {0, 4, 4}, Concat({a, hole}), &twoRings},
    };
    for (const auto& c : cases) EXPECT_EQ(Fill(clip, c.starts, c.pts), *c.expect) << c.name;
}

// Even-odd reference: pixel (px, y) is inside when an odd number of ring edges
// cross row y left of px. Pixels too close to a crossing are left out.
struct Reference {
    std::vector<char> inside;
    std::vector<char> ambiguous;
};

// Both results are w * h arrays stored row by row. The crossings of a row are gathered over all
// rings together, so a hole makes the count even again without being treated specially.
Reference EvenOdd(const std::vector<std::vector<double>>& rings, int w, int h)
{
    Reference ref{std::vector<char>(size_t(w) * h, 0), std::vector<char>(size_t(w) * h, 0)};
    for (int y = 0; y < h; ++y) {
        std::vector<double> xs;
        for (const auto& r : rings) {
            const size_t n = r.size() / 2;
            for (size_t i = 0; i < n; ++i) {
                const size_t j = (i + 1) % n;
                double ax = r[2 * i], ay = r[2 * i + 1], bx = r[2 * j], by = r[2 * j + 1];
                // A level edge has no single crossing with a row, and the division below would be
                // by zero.
                if (ay == by) continue;
                if (ay > by) std::swap(ax, bx), std::swap(ay, by);
                // The crossing is interpolated from the lower end: an edge from (0, 0) to (10, 5)
                // meets row 2 at 0 + 2 * 10 / 5 = 4.
                if (ay <= y && y <= by) xs.push_back(ax + (y - ay) * (bx - ax) / (by - ay));
            }
        }
        for (int px = 0; px < w; ++px) {
            int left = 0;
            bool close = false;
            for (double x : xs) {
                // Rounding may put a crossing this near on either side of the pixel, so neither
                // answer could be called wrong.
                if (std::fabs(x - px) < 1e-6) close = true;
                if (x < px) ++left;
            }
            ref.inside[size_t(y) * w + px] = left & 1;
            ref.ambiguous[size_t(y) * w + px] = close;
        }
    }
    return ref;
}

TEST(ScanFill, MatchesEvenOddReferenceOnRandomPolygonsWithHoles)
{
    std::mt19937 rng(12345);
    // The range goes 10 beyond the 80 x 80 grid at the low end and past it at the high end, so
    // rings can be cut on all four sides.
    std::uniform_real_distribution<double> coord(-10.0, 90.0);
    std::uniform_int_distribution<int> ringCount(1, 4), ringSize(3, 9);
    const int w = 80, h = 80;
    // The last trials use one large self-crossing ring, whose edges reorder
    // heavily from row to row.
    for (int trial = 0; trial < 210; ++trial) {
        const bool large = trial >= 200;
        std::vector<std::vector<double>> rings(large ? 1 : ringCount(rng));
        std::vector<double> pts;
        std::vector<uint32_t> starts;
        for (auto& r : rings) {
            const int n = large ? 300 : ringSize(rng);
            for (int i = 0; i < 2 * n; ++i) r.push_back(coord(rng));
            // Taken before the ring's points are appended, so it is the index of the ring's first
            // point.
            starts.push_back(pts.size() / 2);
            pts.insert(pts.end(), r.begin(), r.end());
        }
        // Clip limits are inclusive, hence w - 1 and h - 1.
        const FILLCLIP clip{0, 0, w - 1, h - 1};
        std::vector<char> got(size_t(w) * h, 0);
        int lastY = INT_MIN;
        for (const Span& s : Fill(clip, starts, pts)) {
            // Rows may repeat, since one row can hold several spans, but must not go back.
            ASSERT_GE(s.y, lastY);
            lastY = s.y;
            ASSERT_EQ(s.y, s.y2);
            ASSERT_GE(s.y, 0);
            ASSERT_LT(s.y, h);
            // A span with reversed ends marks nothing here.
            for (int x = s.xs; x <= s.xe; ++x) {
                ASSERT_GE(x, 0);
                ASSERT_LT(x, w);
                got[size_t(s.y) * w + x] = 1;
            }
        }
        const Reference ref = EvenOdd(rings, w, h);
        int mismatches = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (!ref.ambiguous[i] && got[i] != ref.inside[i]) ++mismatches;
        ASSERT_EQ(mismatches, 0) << "trial " << trial;
    }
}

TEST(ScanFill, BadInputDrawsNothing)
{
    const auto a = Square(1.1, 1.1, 9.1, 9.1);
    EXPECT_TRUE(Fill({0, 0, 20, 20}, {}, a).empty());
    std::vector<double> withNan = a;
    // Number 3 is the y of the second corner, so both edges that meet there lose an end.
    withNan[3] = NAN;
    // The open ring left by the bad vertex must not hang or crash.
    Fill({0, 0, 20, 20}, {0}, withNan);
    // Corners far beyond 32 bits. Only the rows are checked: whatever is reported has to stay
    // within the clip's 0 to 3.
    std::vector<double> huge{-1e300, -1e300, 1e300, -1e300, 1e300, 1e300};
    std::vector<Span> spans;
    uint32_t s0 = 0;
    ScanFillPolygon({0, 0, 3, 3}, 1, 3, &s0, huge.data(), CollectSpan, &spans);
    for (const Span& s : spans) EXPECT_TRUE(s.y >= 0 && s.y <= 3);
}

TEST(ClipSegment, Cases)
{
    const FILLCLIP r{0, 0, 10, 10};
    struct Case {
        double x1, y1, x2, y2;
        bool ok;
        double ex1, ey1, ex2, ey2;
    };
    const Case cases[] = {
        {2, 3, 7, 8, true, 2, 3, 7, 8},         // inside: unchanged
        {5, 5, -5, 5, true, 0, 5, 5, 5},        // inside to the left: (left crossing, A)
        {-5, 5, 15, 5, true, 0, 5, 10, 5},      // through both sides
        {-5, -5, -1, -8, false, -5, -5, -1, -8}, // outside: unchanged, false
        {5, -5, 5, 15, true, 5, 0, 5, 10},      // top to bottom
    };
    for (const auto& c : cases) {
        // Copies, because ClipSegmentToRect writes the clipped ends back into its arguments and
        // the table is const.
        double x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
        EXPECT_EQ(ClipSegmentToRect(r, x1, y1, x2, y2), c.ok);
        EXPECT_DOUBLE_EQ(x1, c.ex1);
        EXPECT_DOUBLE_EQ(y1, c.ey1);
        EXPECT_DOUBLE_EQ(x2, c.ex2);
        EXPECT_DOUBLE_EQ(y2, c.ey2);
    }
}

void CollectSeg(void* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    static_cast<std::vector<Span>*>(ctx)->push_back({x1, y1, x2, y2});
}

TEST(Outline, ClosesEveryRingAndClampsStarts)
{
    const TPoint pts[] = {{0, 0}, {4, 0}, {4, 4}, {10, 10}, {12, 10}};
    // Start 99 lies past the five points, so the second ring takes points 3 and 4 and the third is
    // empty. A ring of two points is drawn there and back, whereas the fill leaves such a ring
    // out.
    const uint32_t starts[] = {0, 3, 99};
    std::vector<Span> segs;
    EXPECT_TRUE(DrawPolygonOutline(3, 5, starts, pts, CollectSeg, &segs));
    const std::vector<Span> expect{{0, 0, 4, 0}, {4, 0, 4, 4}, {4, 4, 0, 0}, {10, 10, 12, 10}, {12, 10, 10, 10}};
    EXPECT_EQ(segs, expect);
    // Without a callback, or with a ring count of zero, the result is false.
    EXPECT_FALSE(DrawPolygonOutline(1, 5, starts, pts, nullptr, nullptr));
    EXPECT_FALSE(DrawPolygonOutline(0, 5, starts, pts, CollectSeg, &segs));
}

TEST(PointInPolygon, HalfOpenEdgesAndDegenerateInput)
{
    // The slanted side is x + y = 10: (2, 2) adds up to 4 and lies inside, (8, 8) to 16 and lies
    // outside.
    const std::vector<double> tri{0, 0, 10, 0, 0, 10};
    EXPECT_TRUE(IsPointInPolygon(tri.data(), 3, 2, 2));
    EXPECT_FALSE(IsPointInPolygon(tri.data(), 3, 8, 8));
    // Only the right-hand vertical edge crosses: from (10,0) up to (10,10).
    const std::vector<double> edge{10, 0, 10, 10, 20, 10, 20, 0};
    EXPECT_TRUE(IsPointInPolygon(edge.data(), 4, 15, 10)); // y at the larger end counts
    EXPECT_FALSE(IsPointInPolygon(edge.data(), 4, 15, 0)); // y at the smaller end does not
    EXPECT_FALSE(IsPointInPolygon(nullptr, 3, 1, 1));
    EXPECT_FALSE(IsPointInPolygon(tri.data(), 2, 1, 1));
}

TEST(ScaleColorTest, Table)
{
    struct Case {
        TColor color;
        int percent;
        TColor expect;
    };
    // From 0 upwards each channel is scaled by itself and stops at 255: 0x80 at 150 is 192 = 0xC0,
    // while 0xFF stays as it is. Small negative values give a grey of that level, so -5 sets 0x05
    // in each channel. From -1000 down the colour becomes its weighted grey, scaled by the part
    // beyond 1000: for -1050 the grey is (71 * 64 + 152 * 128 + 33 * 255) >> 8 = 126, and 50
    // percent of that is 63 = 0x3F.
    const Case cases[] = {
        {0x00FF8040, 50, 0x007F4020},
        {0x00FF8040, 150, 0x00FFC060},
        {0x00FF8040, 200, 0x00FFFF80},
        {0x12FF8040, 50, 0x007F4020}, // top byte cleared
        {0x12345678, 100, 0x12345678}, // unchanged with its top byte
        {0x00FF8040, 0, 0},
        {0x00FF8040, INT_MAX, 0x00FFFFFF},
        {0x00FF8040, -5, 0x00050505},
        {0x00FF8040, -300, 0x00FFFFFF},
        {0x00FF8040, -1050, 0x003F3F3F},
        {0x00FF8040, -1000, 0},
        {0x00FFFFFF, -1100, 0x00FFFFFF}, // (71 + 152 + 33) * 255 >> 8
        {0x00FF8040, INT_MIN, 0x00FFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaleColor(c.color, c.percent), c.expect) << std::hex << c.color << " " << std::dec << c.percent;
}

} // namespace

namespace {

// The spans of one ring worked out row by row: every edge walks its rows
// from its lower y (stepping its crossing by the slope) into per-row lists,
// which are sorted and paired.
std::vector<Span> RowByRow(const FILLCLIP& clip, const std::vector<double>& pts)
{
    // An edge turned so that lowY is below upY; slope is the change of x from one row to the next.
    struct E {
        double lowX, lowY, upY, slope;
    };
    std::vector<E> edges;
    const size_t n = pts.size() / 2;
    // With no edge left these values make first greater than last, and the result is empty.
    double lowest = INFINITY, highest = -INFINITY;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        double ax = pts[2 * i], ay = pts[2 * i + 1], bx = pts[2 * j], by = pts[2 * j + 1];
        if (ay == by) continue;
        if (ay > by) std::swap(ax, bx), std::swap(ay, by);
        edges.push_back({ax, ay, by, (bx - ax) / (by - ay)});
        lowest = std::min(lowest, ay);
        highest = std::max(highest, by);
    }
    const double first = std::ceil(std::max(lowest, clip.minY)), last = std::floor(std::min(highest, clip.maxY));
    std::vector<Span> out;
    if (!(first <= last)) return out;
    std::vector<std::vector<double>> rows(size_t(last - first) + 1);
    for (const E& e : edges) {
        double x = NAN;
        for (double y = std::max(first, std::ceil(e.lowY)); y <= std::min(last, std::floor(e.upY)); y += 1) {
            // The first crossing is interpolated and later ones add the slope. Interpolating each
            // row anew would round differently, which can move a span end by a pixel, and the
            // lists are compared exactly.
            x = std::isnan(x) ? e.lowX + (y - e.lowY) * e.slope : x + e.slope;
            rows[size_t(y - first)].push_back(x);
        }
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        std::sort(rows[r].begin(), rows[r].end());
        const int32_t y = int32_t(first + double(r));
        // Sorted crossings are taken two by two, the inside lying between the first and second,
        // the third and fourth and so on. A crossing without a partner is dropped.
        for (size_t i = 1; i < rows[r].size(); i += 2) {
            const double a = rows[r][i - 1], b = rows[r][i];
            // A pair needs one end at or right of minX and one strictly left of maxX. With a clip
            // from 3 to 10 a ring ending at 3 keeps column 3; with a clip ending at 3 a ring
            // starting there gives nothing.
            if (!((a >= clip.minX || b >= clip.minX) && (a < clip.maxX || b < clip.maxX))) continue;
            // The clip is applied before rounding: a minX of -700.75 makes the span start at
            // column -700.
            out.push_back({int32_t(std::ceil(std::max(a, clip.minX))), y, int32_t(std::floor(std::min(b, clip.maxX))), y});
        }
    }
    return out;
}

} // namespace

// Rings whose rows hold many crossings are taken in bands of rows; the spans
// are those of the plain row-by-row walk, clipped or not.
TEST(ScanFill, ManyCrossingsGiveTheSpansOfTheRowByRowWalk)
{
    std::mt19937 rng(77);
    for (int trial = 0; trial < 2; ++trial) {
        std::uniform_real_distribution<double> radius(200.0, 1400.0);
        const int n = 3000 + 2000 * trial;
        std::vector<double> pts;
        for (int i = 0; i < n; ++i) {
            // The angle rises evenly while the radius jumps between 200 and 1400, so neighbouring
            // points form long spikes and a row meets many edges.
            const double a = 2 * M_PI * i / n, r = radius(rng);
            pts.push_back(1500.3 + r * std::cos(a));
            pts.push_back(1500.7 + r * std::sin(a));
        }
        // The star reaches at most from 100.3 to 2900.3 across, so the first clip cuts nothing,
        // while the second lies within that reach.
        const FILLCLIP whole{-10, -10, 3010, 3010}, part{400.5, 700.25, 2100, 2222};
        for (const FILLCLIP& clip : {whole, part}) {
            const std::vector<Span> want = RowByRow(clip, pts);
            // Keeps two short or empty lists from passing as a match.
            ASSERT_GT(want.size(), 10000u);
            EXPECT_TRUE(Fill(clip, {0}, pts) == want) << "trial " << trial << " clip " << clip.minX;
        }
    }
}

// Stars on either side of zero, large (rows stepped edge by edge) and small
// (per-row lists), under clips whose columns lie within 32 bits (span ends
// by truncation) and wider ones (by ceiling and floor): the spans are those
// of the row-by-row walk.
TEST(ScanFill, ClipsWithinAndBeyond32BitColumnsGiveTheRowByRowSpans)
{
    struct Case {
        const char* name;
        double cx, cy, r0, r1;
        int n;
        FILLCLIP clip;
    };
    // Negative and fractional limits matter because truncation goes towards zero: -300.5 becomes
    // -300, while floor gives -301.
    const Case cases[] = {
        {"large, negative, wide clip", -1500.3, -900.7, 200, 1400, 3000, {-1e18, -1e18, 1e18, 1e18}},
        {"large, negative, cut", -1500.3, -900.7, 200, 1400, 3000, {-2200.5, -1500.25, -300, 0}},
        {"large, across zero, cut at fractions", 0.4, -0.3, 100, 900, 2500, {-700.75, -600.5, 650.25, 800}},
        {"small, wide clip", -3.6, 2.2, 2, 40, 12, {-1e300, -1e300, 1e300, 1e300}},
        {"small, 32-bit ends", -3.6, 2.2, 2, 40, 12, {-2147483648.0, -50, 2147483647.0, 50}},
        {"small, cut at fractions", 7.5, -7.5, 1, 30, 15, {-3.5, -20.75, 18.25, 9.5}},
    };
    std::mt19937 rng(78);
    for (const Case& c : cases) {
        std::uniform_real_distribution<double> radius(c.r0, c.r1);
        std::vector<double> pts;
        for (int i = 0; i < c.n; ++i) {
            const double a = 2 * M_PI * i / c.n, r = radius(rng);
            pts.push_back(c.cx + r * std::cos(a));
            pts.push_back(c.cy + r * std::sin(a));
        }
        const std::vector<Span> want = RowByRow(c.clip, pts);
        ASSERT_GT(want.size(), 10u) << c.name;
        EXPECT_TRUE(Fill(c.clip, {0}, pts) == want) << c.name;
    }
}

// Rings far apart leave the rows between them out without visiting them.
TEST(ScanFill, RingsFarApartFillOnlyTheirOwnRows)
{
    // The squares cover rows -2000000000 and -1999999999, then 2000000001 and 2000000002, all
    // within 32 bits. Some four billion rows without an edge lie between them, far too many to
    // step through one at a time.
    const auto top = Square(0.5, -2000000000.5, 4.5, -1999999998.5);
    const auto bottom = Square(0.5, 2000000000.5, 4.5, 2000000002.5);
    std::vector<Span> got;
    const std::vector<double> pts = Concat({top, bottom});
    const std::vector<uint32_t> starts{0, 4};
    FillPolygonInt(2, 8, starts.data(), pts.data(), CollectSpan, &got);
    const std::vector<Span> want{{1, -2000000000, 4, -2000000000}, {1, -1999999999, 4, -1999999999},
                                 {1, 2000000001, 4, 2000000001}, {1, 2000000002, 4, 2000000002}};
    EXPECT_EQ(got, want);
}
