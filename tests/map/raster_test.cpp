/*
 * Checks the raster writers byte by byte against results worked out separately. Spans and single
 * pixels are compared with tabulated bytes, while lines and polygons are compared with a plain
 * reference walk and a fill computed in floating point. The low-level calls draw on RawRaster,
 * which owns its memory, and the polygon and rectangle calls draw on a CBitMap. In both, the
 * bottom row comes first in memory, so each pixel lookup flips y. The random generators have fixed
 * seeds, which makes a failing case repeatable, and no state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "foundation/draw/Bitmap.h"
#include "gis/PointArray.h"
#include "map/Raster.h"

namespace {

// A raster in a block of exactly its own size (so a write past it is caught),
// rows padded to 4 bytes, every byte set to 0x40.
struct RawRaster {
    // Owns the pixels that t.bits points into. Copying a RawRaster would leave the copy's target
    // on the original's block, so the tests pass it by reference or pointer.
    std::vector<uint8_t> block;
    RASTERTARGET t{};

    RawRaster(int bpp, int width, int height, TColor color = TColor(0x80C0A010), int32_t alpha = 256)
    {
        // Rounds the row up to a multiple of four bytes: 7 pixels at 24 bits take 21 bytes and
        // give a stride of 24.
        const int stride = ((width * bpp / 8) + 3) & ~3;
        block.assign(size_t(stride) * height, 0x40);
        // Made unsigned so that shifting the top byte of 0x80C0A010 down gives 0x80 and not a
        // negative number.
        const uint32_t c = uint32_t(color);
        t = RASTERTARGET{int32_t(c & 0xFF), int32_t((c >> 8) & 0xFF), int32_t((c >> 16) & 0xFF), int32_t(c >> 24),
                         alpha, width, height, bpp, stride, block.data()};
    }
    // Bytes of pixel (x, y), row 0 at the top (the last row in memory).
    uint8_t* Pixel(int x, int y) { return block.data() + size_t(t.height - 1 - y) * t.stride + size_t(x) * (t.bitsPerPixel / 8); }
};

// Ch0 to Ch3 stand for FillSpanChannel with that channel number, which lets a table row name a
// writer and its channel in one value.
enum class Writer { Fill, Ch0, Ch1, Ch2, Ch3, Blend };

// Passes both row arguments through unchanged, because the span functions take a row for each end
// and a caller may want them to differ.
void RunWriter(Writer w, const RASTERTARGET& t, int32_t xs, int32_t y, int32_t xe, int32_t y2)
{
    switch (w) {
    case Writer::Fill: FillSpan(t, xs, y, xe, y2); break;
    case Writer::Ch0: FillSpanChannel(t, 0, xs, y, xe, y2); break;
    case Writer::Ch1: FillSpanChannel(t, 1, xs, y, xe, y2); break;
    case Writer::Ch2: FillSpanChannel(t, 2, xs, y, xe, y2); break;
    case Writer::Ch3: FillSpanChannel(t, 3, xs, y, xe, y2); break;
    case Writer::Blend: BlendSpan(t, xs, y, xe, y2); break;
    }
}

// What each writer leaves in a pixel of 0x40 bytes for the colour 0x80C0A010
// (c0 0x10, c1 0xA0, c2 0xC0, c3 0x80).
struct PixelCase {
    Writer writer;
    int bpp;
    // The weight of the new colour out of 256. It matters only to Blend at 24 and 32 bits in this
    // table.
    int32_t alpha;
    // The expected bytes in memory order, bpp / 8 of them. They are copied by their own length, so
    // a row with too many would spill into the next expected pixel.
    std::vector<uint8_t> pixel;
};

TEST(RasterSpan, EachWriterAtEachDepth)
{
    // Blend computes (l * new + (256 - l) * old) >> 8 per byte, where l is alpha, or 255 once
    // alpha is above 250. Alpha 128 over 0x40 with 0x10 gives (2048 + 8192) >> 8 = 0x28. Alpha 250
    // gives (4000 + 384) >> 8 = 0x11. Because of the 255, even alpha 256 leaves a trace of the old
    // value: 0xA0 over 0x40 ends as 0x9F.
    const PixelCase cases[] = {
        {Writer::Fill, 8, 256, {0x10}},
        {Writer::Fill, 16, 256, {0x10, 0xA0}},
        {Writer::Fill, 24, 256, {0x10, 0xA0, 0xC0}},
        {Writer::Fill, 32, 256, {0x10, 0xA0, 0xC0, 0x80}},
        {Writer::Ch0, 8, 256, {0x10}},
        {Writer::Ch0, 32, 256, {0x10, 0x40, 0x40, 0x40}},
        {Writer::Ch1, 8, 256, {0x40}},
        {Writer::Ch1, 16, 256, {0x40, 0xA0}},
        {Writer::Ch1, 24, 256, {0x40, 0xA0, 0x40}},
        {Writer::Ch2, 16, 256, {0x40, 0x40}},
        {Writer::Ch2, 24, 256, {0x40, 0x40, 0xC0}},
        {Writer::Ch2, 32, 256, {0x40, 0x40, 0xC0, 0x40}},
        {Writer::Ch3, 24, 256, {0x40, 0x40, 0x40}},
        {Writer::Ch3, 32, 256, {0x40, 0x40, 0x40, 0x80}},
        // 8 and 16 bits OR the colour in, whatever alpha.
        {Writer::Blend, 8, 128, {0x50}},
        {Writer::Blend, 16, 10, {0x50, 0xE0}},
        // Half and half.
        {Writer::Blend, 24, 128, {0x28, 0x70, 0x80}},
        {Writer::Blend, 32, 128, {0x28, 0x70, 0x80, 0x60}},
        // 99 % gives alpha 253, which blends with 255; 250 stays 250.
        {Writer::Blend, 24, 253, {0x10, 0x9F, 0xBF}},
        {Writer::Blend, 32, 251, {0x10, 0x9F, 0xBF, 0x7F}},
        {Writer::Blend, 24, 250, {0x11, 0x9D, 0xBD}},
        {Writer::Blend, 32, 0, {0x40, 0x40, 0x40, 0x40}},
        {Writer::Blend, 24, 256, {0x10, 0x9F, 0xBF}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "writer " << int(c.writer) << " bpp " << c.bpp << " alpha " << c.alpha);
        RawRaster r(c.bpp, 7, 3, TColor(0x80C0A010), c.alpha);
        const std::vector<uint8_t> before = r.block;
        // Writes pixels 2 to 4 of the middle row in a 7 x 3 raster, so there are untouched pixels
        // on both sides and rows above and below to catch a stray write.
        RunWriter(c.writer, r.t, 2, 1, 4, 1);
        std::vector<uint8_t> want = before;
        const int bytes = c.bpp / 8;
        // Builds the expected block from the untouched one. Comparing whole blocks checks the
        // neighbours and the row padding along with the three pixels.
        for (int x = 2; x <= 4; ++x)
            std::copy(c.pixel.begin(), c.pixel.end(), want.begin() + (r.Pixel(x, 1) - r.block.data()));
        EXPECT_EQ(r.block, want);
        (void)bytes;
    }
}

// Where a span lands: the pixels lo..hi of row 'row', or nothing (lo < 0).
struct SpanCase {
    const char* what;
    int32_t xs, y, xe, y2;
    // Both ends are inclusive. The row counts from the top and is ignored when lo is negative.
    int lo, hi, row;
};

// Ends may come in either order, and the span covers the pixels between them inclusively. A span
// with differing rows, a negative end or a row outside the raster is refused whole, not clipped.
TEST(RasterSpan, PlacementAndRefusals)
{
    // A raster of 6 x 3 pixels.
    const SpanCase cases[] = {
        {"ordered", 1, 1, 3, 1, 1, 3, 1},
        {"reversed ends", 3, 1, 1, 1, 1, 3, 1},
        {"a sliver from 6 to 5", 5, 2, 4, 2, 4, 5, 2},
        {"one pixel", 0, 0, 0, 0, 0, 0, 0},
        {"whole top row", 0, 0, 5, 0, 0, 5, 0},
        {"bottom row", 0, 2, 5, 2, 0, 5, 2},
        {"rows differ", 1, 0, 3, 1, -1, 0, 0},
        {"negative start", -1, 1, 3, 1, -1, 0, 0},
        {"negative end", 3, 1, -2, 1, -1, 0, 0},
        {"row above", 0, -1, 2, -1, -1, 0, 0},
        {"row below", 0, 3, 2, 3, -1, 0, 0},
        {"huge row", 0, INT_MAX, 2, INT_MAX, -1, 0, 0},
        {"far past the stride", 2, 1, INT_MAX, 1, -1, 0, 0},
    };
    for (int bpp : {8, 16, 24, 32}) {
        for (const SpanCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " bpp " << bpp);
            // Each case starts from a fresh raster, so the writes of an earlier span cannot hide a
            // missing one.
            RawRaster r(bpp, 6, 3);
            std::vector<uint8_t> want = r.block;
            FillSpan(r.t, c.xs, c.y, c.xe, c.y2);
            if (c.lo >= 0) {
                for (int x = c.lo; x <= c.hi; ++x) {
                    // Turns the pixel's address into an offset, so the same position can be used
                    // in the separate expected block.
                    const size_t at = size_t(r.Pixel(x, c.row) - r.block.data());
                    const uint8_t px[4] = {0x10, 0xA0, 0xC0, 0x80};
                    std::copy(px, px + bpp / 8, want.begin() + at);
                }
            }
            EXPECT_EQ(r.block, want);
        }
    }
}

TEST(RasterSpan, StrideBoundsTheSpan)
{
    // 8 bits, width 6: rows of 8 bytes. The padding may be written; a span
    // that ends beyond the row's stride is dropped whole.
    RawRaster r(8, 6, 2);
    // Byte 7 is the last one of the 8-byte row, so this span is still accepted although the raster
    // is only 6 pixels wide.
    FillSpan(r.t, 4, 0, 7, 0);
    for (int x = 4; x < 8; ++x) EXPECT_EQ(*r.Pixel(x, 0), 0x10) << x;
    RawRaster s(8, 6, 2);
    const std::vector<uint8_t> before = s.block;
    // Byte 8 would already belong to the next row in memory. The whole span is refused, including
    // pixels 4 to 7, which would have fitted.
    FillSpan(s.t, 4, 0, 8, 0);
    BlendSpan(s.t, 4, 1, 8, 1);
    // Here the end too far out is given first, so the bound must hold after the ends have been put
    // in order.
    FillSpanChannel(s.t, 0, 8, 1, 0, 1);
    EXPECT_EQ(s.block, before);
}

TEST(RasterSpan, UnusableTargetsWriteNothing)
{
    // None of these is one of the four depths handled: 8, 16, 24 and 32 bits.
    for (int bpp : {1, 4, 12, 15, 48, 64}) {
        RawRaster r(8, 6, 2);
        // Only the declared depth changes; the block keeps its 8-bit size. A writer that trusted
        // the declared depth could run past the allocation.
        r.t.bitsPerPixel = bpp;
        const std::vector<uint8_t> before = r.block;
        FillSpan(r.t, 0, 0, 1, 0);
        BlendSpan(r.t, 0, 0, 1, 0);
        FillSpanChannel(r.t, 0, 0, 0, 1, 0);
        PlotPixelOr(r.t, 0, 0);
        DrawLineOr(r.t, 0, 0, 1, 1);
        EXPECT_EQ(r.block, before) << bpp;
    }
    RawRaster narrow(24, 6, 2);
    // The constructor had set 20. Six 24-bit pixels need 18 bytes, so 17 is the largest stride
    // that must be refused.
    narrow.t.stride = 17;  // below 6 * 3
    RawRaster noBits(24, 6, 2);
    noBits.t.bits = nullptr;
    RawRaster badChannel(32, 6, 2);
    for (RawRaster* r : {&narrow, &noBits, &badChannel}) {
        const std::vector<uint8_t> before = r->block;
        // The third raster is perfectly usable and an ordinary fill would write to it, so it only
        // takes part in the calls with a bad channel.
        if (r != &badChannel) {
            FillSpan(r->t, 0, 0, 1, 0);
            PlotPixelOr(r->t, 0, 0);
        }
        // Channels run from 0 to 3, so 4 and -1 are the nearest values outside on either side.
        FillSpanChannel(r->t, 4, 0, 0, 1, 0);
        FillSpanChannel(r->t, -1, 0, 0, 1, 0);
        EXPECT_EQ(r->block, before);
    }
}

TEST(RasterPixel, PlotOrsInsideOnly)
{
    RawRaster r(24, 5, 4, TColor(0x00030201));
    std::fill(r.block.begin(), r.block.end(), 0x10);
    // Plotted twice on purpose. OR gives the same result the second time, 0x10 | 0x01 = 0x11,
    // whereas adding would give 0x12.
    PlotPixelOr(r.t, 4, 3);
    PlotPixelOr(r.t, 4, 3);
    const uint8_t* p = r.Pixel(4, 3);
    EXPECT_EQ(p[0], 0x11);
    EXPECT_EQ(p[1], 0x12);
    EXPECT_EQ(p[2], 0x13);
    // Row 3 is the bottom row: the first in memory.
    EXPECT_EQ(p, r.block.data() + 12);
    const std::vector<uint8_t> before = r.block;
    // One step beyond each of the four edges of the 5 x 4 raster, then a corner so far away that
    // an offset computed before the bounds check could overflow.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {5, 0}, {0, -1}, {0, 4}, {INT_MIN, INT_MIN}})
        PlotPixelOr(r.t, x, y);
    EXPECT_EQ(r.block, before);
}

// The line as the walk is described: along the longer axis from the end with
// the smaller coordinate on it, error term 2|minor| - major, a minor step when
// the term is 0 or more.
template <class Plot>
void ReferenceLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Plot plot)
{
    // Held in 64 bits, since the difference of two int32 coordinates may not fit in 32.
    const int64_t dx = x1 - x0, dy = y1 - y0;
    // A tie counts as along x, so exact diagonals always take the first branch.
    const bool alongX = std::llabs(dx) >= std::llabs(dy);
    // a runs along the longer axis and b along the other. Starting from the end with the smaller a
    // makes the line light the same pixels whichever end is given first.
    int64_t a, b, aEnd, bEnd;
    if (alongX) {
        if (x0 <= x1) { a = x0; b = y0; aEnd = x1; bEnd = y1; } else { a = x1; b = y1; aEnd = x0; bEnd = y0; }
    } else {
        if (y0 <= y1) { a = y0; b = x0; aEnd = y1; bEnd = x1; } else { a = y1; b = x1; aEnd = y0; bEnd = x0; }
    }
    const int64_t major = aEnd - a, minor = std::llabs(bEnd - b), step = bEnd >= b ? 1 : -1;
    // From (0,0) to (4,2), major is 4 and minor 2, so e starts at 0. The walk plots (0,0), steps b
    // and sets e to -4, plots (1,1), returns e to 0, plots (2,1), steps again, and then plots
    // (3,2) and (4,2).
    int64_t e = 2 * minor - major;
    // Includes both ends, so a line has major + 1 pixels and a line of zero length still plots
    // one.
    for (; a <= aEnd; ++a) {
        if (alongX) {
            plot(a, b);
        } else {
            plot(b, a);
        }
        if (e >= 0) {
            b += step;
            e += 2 * (minor - major);
        } else {
            e += 2 * minor;
        }
    }
}

TEST(RasterLine, MatchesTheWalkOnRandomLines)
{
    // A fixed seed: the same lines are drawn on each run, and adding a range before another one
    // changes the lines that follow.
    std::mt19937 rng(7);
    struct Range { int lo, hi, lines; };
    // Lines inside, lines crossing the edges, and long lines from far away.
    const Range ranges[] = {{0, 39, 300}, {-30, 70, 300}, {-5000, 5000, 100}, {-300000, 300000, 20}};
    for (const Range& rg : ranges) {
        std::uniform_int_distribution<int> d(rg.lo, rg.hi);
        for (int i = 0; i < rg.lines; ++i) {
            const int x0 = d(rng), y0 = d(rng), x1 = d(rng), y1 = d(rng);
            // The blocks are cleared to zero and the colour is 1, so ORing leaves 1 on the line
            // and 0 elsewhere.
            RawRaster r(8, 40, 30, TColor(0x01));
            std::fill(r.block.begin(), r.block.end(), 0);
            DrawLineOr(r.t, x0, y0, x1, y1);
            RawRaster want(8, 40, 30);
            std::fill(want.block.begin(), want.block.end(), 0);
            ReferenceLine(x0, y0, x1, y1, [&](int64_t x, int64_t y) {
                // The reference clips by testing each point of the full walk. DrawLineOr must
                // therefore light the same pixels as the unclipped line; starting a new error term
                // at the raster's edge would shift the steps.
                if (x >= 0 && x < 40 && y >= 0 && y < 30) *want.Pixel(int(x), int(y)) = 1;
            });
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x)
                    ASSERT_EQ(*r.Pixel(x, y), *want.Pixel(x, y))
                        << "(" << x0 << "," << y0 << ")-(" << x1 << "," << y1 << ") at " << x << "," << y;
        }
    }
}

TEST(RasterLine, ExtremeEndsStayQuickAndInside)
{
    RawRaster r(32, 20, 10, TColor(0x00000001));
    std::fill(r.block.begin(), r.block.end(), 0);
    // A walk of 2^32 steps would be far too slow, so the line has to be cut to the raster first.
    // These three lines need no reference: they are row 4, column 7 and the diagonal x = y.
    DrawLineOr(r.t, INT_MIN, 4, INT_MAX, 4);
    DrawLineOr(r.t, 7, INT_MAX, 7, INT_MIN);
    DrawLineOr(r.t, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            // Where the lines cross, as in (4,4) and (7,7), the value stays 1 because the colour
            // is ORed in.
            const bool on = y == 4 || x == 7 || x == y;
            EXPECT_EQ(r.Pixel(x, y)[0], on ? 1 : 0) << x << "," << y;
        }
    // The point line is one pixel.
    RawRaster p(8, 5, 5, TColor(0x01));
    std::fill(p.block.begin(), p.block.end(), 0);
    DrawLineOr(p.t, 2, 3, 2, 3);
    // A lit pixel holds 1, so the sum of all bytes, padding included, is the number of pixels
    // written.
    int set = 0;
    for (uint8_t b : p.block) set += b;
    EXPECT_EQ(set, 1);
    EXPECT_EQ(*p.Pixel(2, 3), 1);
}

// Pixel centres (x, y) inside the polygon by the even-odd rule, a centre on a
// crossing counting as inside, plus the two pixels around a stretch between
// two crossings that holds no pixel centre. Rows with a crossing too close to
// a pixel centre to decide are marked -1.
std::vector<int> ReferenceFill(const std::vector<std::vector<TPoint>>& rings, int w, int h,
                              std::vector<int>* writes = nullptr)
{
    // The optional writes array counts how often each pixel is touched. It stays zero in rows
    // marked -1, so callers must check the mask first.
    if (writes) writes->assign(size_t(w) * h, 0);
    std::vector<int> mask(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        std::vector<double> xs;
        for (const auto& ring : rings) {
            const size_t n = ring.size();
            for (size_t i = 0; i < n; ++i) {
                // Vertices are whole numbers, so adding 0.1 keeps each of them off the
                // whole-numbered rows. No row then passes through a vertex, a closed ring is
                // crossed an even number of times, and no crossing is counted for two edges.
                const double ax = ring[i].x + 0.1, ay = ring[i].y + 0.1;
                const double bx = ring[(i + 1) % n].x + 0.1, by = ring[(i + 1) % n].y + 0.1;
                // Horizontal edges add no crossing, and skipping them avoids a division by zero
                // below.
                if (ay == by) continue;
                if (y < std::min(ay, by) || y > std::max(ay, by)) continue;
                // The edge (0,0)-(10,20) becomes (0.1,0.1)-(10.1,20.1), and row 5 crosses it at
                // 0.1 + 4.9 * 10 / 20 = 2.55.
                xs.push_back(ax + (y - ay) * (bx - ax) / (by - ay));
            }
        }
        std::sort(xs.begin(), xs.end());
        // Rounding can put a crossing this close to a whole number on either side of the pixel
        // centre, so the row cannot serve as a reference.
        bool unsure = false;
        for (double c : xs)
            if (std::fabs(c - std::round(c)) < 1e-6) unsure = true;
        if (unsure) {
            for (int x = 0; x < w; ++x) mask[size_t(y) * w + x] = -1;
            continue;
        }
        for (int x = 0; x < w; ++x) {
            // An odd number of crossings to the left means inside. With crossings at 2.55 and 7.3,
            // pixels 3 to 7 have one on their left and are filled. Holes need no special
            // treatment, since their crossings flip the parity again.
            size_t left = 0;
            for (double c : xs) left += c < x;
            if (left & 1) mask[size_t(y) * w + x] = 1;
        }
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            const double a = xs[i], b = xs[i + 1];
            // No whole number lies between the two crossings: from 4.3 to 4.8, the ceiling 5
            // exceeds the floor 4, and pixels 4 and 5 are both marked. Nothing is marked if either
            // of them is outside the raster.
            if (std::ceil(a) > std::floor(b)) {
                const int l = int(std::floor(b)), rgt = int(std::ceil(a));
                if (l >= 0 && rgt < w) {
                    mask[size_t(y) * w + l] = 1;
                    mask[size_t(y) * w + rgt] = 1;
                }
            }
        }
        // How often each pixel is written: a pixel at the end of one stretch
        // can also be one of the two pixels of a neighbouring sliver, and a
        // blend then applies twice.
        if (writes) {
            // Crossings 1.2 to 4.6 write pixels 2 to 4, and a sliver from 4.7 to 4.9 writes 4 and
            // 5, so pixel 4 is counted twice.
            for (size_t i = 0; i + 1 < xs.size(); i += 2) {
                // The stretch is first clamped to columns 0 to w - 1; one that lies wholly to the
                // left, or begins at or beyond the last column, is skipped.
                const double a = std::max(xs[i], 0.0), b = std::min(xs[i + 1], w - 1.0);
                if (xs[i + 1] < 0 || xs[i] >= w - 1.0) continue;
                const int p = int(std::ceil(a)), q = int(std::floor(b));
                // For a sliver p is greater than q, so taking the smaller and the larger of the
                // two covers both cases with one loop.
                for (int x = std::min(p, q); x <= std::max(p, q); ++x) ++(*writes)[size_t(y) * w + x];
            }
        }
    }
    return mask;
}

// Draws from the caller's generator, so the order of the draws here is part of the test data: one
// extra call changes every later polygon.
std::vector<std::vector<TPoint>> RandomPolygon(std::mt19937& rng, int w, int h)
{
    std::vector<std::vector<TPoint>> rings;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // A wandering star around a point near the raster, then a few holes.
    const double cx = w * (u(rng) * 1.2 - 0.1), cy = h * (u(rng) * 1.2 - 0.1);
    // Gives 5 to 44 vertices. They are placed in order of angle with a new radius each, from 5 to
    // about 63 pixels at width 97, which makes long spikes and thin slivers.
    const int n = 5 + int(u(rng) * 40);
    std::vector<TPoint> outer;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, rad = 5 + u(rng) * w * 0.6;
        outer.emplace_back(int(std::lround(cx + rad * std::cos(a))), int(std::lround(cy + rad * std::sin(a))));
    }
    rings.push_back(outer);
    // At most three holes. They may overlap one another or stick out of the outer ring; the
    // even-odd rule decides what is filled there.
    const int holes = int(u(rng) * 4);
    for (int k = 0; k < holes; ++k) {
        const double hx = cx + (u(rng) - 0.5) * w * 0.5, hy = cy + (u(rng) - 0.5) * h * 0.5;
        std::vector<TPoint> hole;
        // The bound is drawn anew on each pass. The first three passes always run, later ones end
        // by chance, and a hole gets 3 to 7 points.
        for (int i = 0; i < 3 + int(u(rng) * 5); ++i) {
            const double a = 2 * M_PI * i / 6 + u(rng), rad = 2 + u(rng) * 12;
            hole.emplace_back(int(std::lround(hx + rad * std::cos(a))), int(std::lround(hy + rad * std::sin(a))));
        }
        rings.push_back(hole);
    }
    return rings;
}

// The rings in a screen array, each ring one part; rings that lose points to
// repeats are dropped from the list as well, so both sides see the same.
void ToArray(std::vector<std::vector<TPoint>>& rings, TPointArray& arr)
{
    // Collects the rings that go into the array; the caller's list is replaced by it at the end,
    // so the reference fill and the code under test work on the same vertices.
    std::vector<std::vector<TPoint>> kept;
    for (auto& ring : rings) {
        std::vector<TPoint> clean;
        for (const TPoint& p : ring)
            if (clean.empty() || clean.back().x != p.x || clean.back().y != p.y) clean.push_back(p);
        // The ring closes by itself, so a last point equal to the first would add an edge of zero
        // length.
        while (clean.size() > 1 && clean.back().x == clean.front().x && clean.back().y == clean.front().y)
            clean.pop_back();
        if (clean.size() < 3) continue;
        // A part is given as the index of its first point, so it has to be added before that point
        // is.
        arr.AddPart(arr.GetCount());
        for (const TPoint& p : clean) arr.Add(p.x, p.y);
        kept.push_back(clean);
    }
    rings = kept;
}

struct RandomFillCase {
    unsigned bits;
    // The channel counts only when percent gives the full weight of 256. Below that the blend
    // changes all bytes of the pixel.
    int channel;
    int percent;
};

TEST(RasterPolygon, RandomPolygonsWithHolesMatchPixelCentres)
{
    const int w = 97, h = 61;
    const RandomFillCase cases[] = {{8, 0, 100}, {24, 1, 100}, {32, 3, 100}, {32, 2, 60}, {24, 0, 99}};
    std::mt19937 rng(2024);
    int compared = 0, skipped = 0;
    for (const RandomFillCase& c : cases) {
        for (int iter = 0; iter < 40; ++iter) {
            auto rings = RandomPolygon(rng, w, h);
            TPointArray arr;
            ToArray(rings, arr);
            // Nothing to fill when cleaning has dropped each ring; the call would be refused.
            if (arr.GetCount() < 3) continue;
            CBitMap bmp;
            ASSERT_TRUE(bmp.Create(w, h, c.bits));
            ASSERT_EQ(bmp.GetBitsPerPixel(), c.bits);
            const int stride = bmp.GetStride();
            std::fill(bmp.GetBits(), bmp.GetBits() + size_t(stride) * h, 0x40);
            const TColor color = TColor(0x80C0A010);
            ASSERT_TRUE(FillPolygonRaster(&bmp, c.channel, &arr, color, false, c.percent));

            std::vector<int> writes;
            const std::vector<int> mask = ReferenceFill(rings, w, h, &writes);
            const int bytes = int(c.bits / 8);
            // Integer division: 60 percent gives 153 and 99 gives 253, which the next line raises
            // to 255 as the blend itself does.
            const int alpha = std::min(c.percent * 256 / 100, 256);
            const int l = alpha > 250 ? 255 : alpha;
            const uint8_t col[4] = {0x10, 0xA0, 0xC0, 0x80};
            for (int y = 0; y < h; ++y) {
                // An undecided row is marked across its full width, so looking at its first pixel
                // is enough.
                if (mask[size_t(y) * w] < 0) {
                    ++skipped;
                    continue;
                }
                ++compared;
                const uint8_t* row = bmp.GetBits() + size_t(h - 1 - y) * stride;
                for (int x = 0; x < w; ++x) {
                    const bool in = mask[size_t(y) * w + x] == 1;
                    // The mask comes from the parity of the crossings and the counts from the
                    // stretches, so this checks the reference against itself before it is used.
                    ASSERT_EQ(in, writes[size_t(y) * w + x] > 0) << x << "," << y;
                    for (int k = 0; k < bytes; ++k) {
                        uint8_t want = 0x40;
                        if (in && alpha == 256 && k == c.channel) want = col[k];
                        // The blend is repeated once per write. At weight 153, 0x10 over 0x40
                        // gives (2448 + 6592) >> 8 = 0x23 after one write and 0x17 after two, so
                        // the count matters.
                        if (alpha != 256)
                            for (int n = 0; n < writes[size_t(y) * w + x]; ++n)
                                want = uint8_t((l * col[k] + (256 - l) * want) >> 8);
                        ASSERT_EQ(row[x * bytes + k], want)
                            << "case bpp " << c.bits << " iter " << iter << " pixel " << x << "," << y << " byte " << k;
                    }
                }
            }
        }
    }
    // Fewer than a fifth of the rows may be undecided; otherwise the test could pass while
    // comparing almost nothing.
    EXPECT_GT(compared, 4 * skipped);
}

TEST(RasterPolygon, OutlineIsWhiteAndClipped)
{
    CBitMap bmp;
    ASSERT_TRUE(bmp.Create(40, 25, 32));
    std::fill(bmp.GetBits(), bmp.GetBits() + size_t(bmp.GetStride()) * 25, 0);
    RASTERTARGET t;
    ASSERT_TRUE(MakeRasterTarget(&bmp, 0, 100, t));
    // Row 24 is the first in memory, as the bitmap has 25 rows, and a pixel takes four bytes.
    auto px = [&](int x, int y) { return bmp.GetBits() + size_t(24 - y) * bmp.GetStride() + x * 4; };

    TPointArray rect;
    rect.AddPart(0);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {30, 10}, {30, 20}, {10, 20}}) rect.Add(x, y);
    ASSERT_TRUE(FillPolygonRaster(&bmp, 0, &rect, TColor(0x01), true, 100));
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 40; ++x) {
            // The outline lies on the vertices' own coordinates, both ends included, and covers
            // the fill there. It writes all four bytes, while the fill only touches channel 0.
            const bool border = (x >= 10 && x <= 30 && (y == 10 || y == 20)) || (y >= 10 && y <= 20 && (x == 10 || x == 30));
            const bool inside = x > 10 && x < 30 && y > 10 && y < 20;
            const uint32_t want = border ? 0xFFFFFFFFu : inside ? 0x01u : 0u;
            uint32_t got;
            // memcpy reads the four bytes as one number without an aliasing problem. The expected
            // values assume that the lowest byte comes first.
            std::memcpy(&got, px(x, y), 4);
            ASSERT_EQ(got, want) << x << "," << y;
        }

    // A polygon reaching beyond the raster: its top edge is clipped to the
    // raster's sides and drawn along row 5; the other edges lie outside.
    std::fill(bmp.GetBits(), bmp.GetBits() + size_t(bmp.GetStride()) * 25, 0);
    // The far vertex makes the side edges almost vertical. At row 24 they are still near x = -10
    // and x = 60, so the rows below the top edge are filled across the whole width and only that
    // edge can leave white pixels.
    TPointArray big;
    big.AddPart(0);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{-10, 5}, {60, 5}, {20, 16000}}) big.Add(x, y);
    ASSERT_TRUE(FillPolygonRaster(&bmp, 2, &big, TColor(0x00050000), true, 100));
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 40; ++x) {
            uint32_t got;
            std::memcpy(&got, px(x, y), 4);
            ASSERT_EQ(got, y < 5 ? 0u : y == 5 ? 0xFFFFFFFFu : 0x00050000u) << x << "," << y;
        }
}

TEST(RasterPolygon, RefusalsLeaveTheRasterAlone)
{
    CBitMap bmp;
    ASSERT_TRUE(bmp.Create(8, 8, 24));
    const size_t size = size_t(bmp.GetStride()) * 8;
    std::fill(bmp.GetBits(), bmp.GetBits() + size, 0x40);
    // Compared once after all the refused polygon calls, so a write by any of them would show.
    const std::vector<uint8_t> before(bmp.GetBits(), bmp.GetBits() + size);

    TPointArray tri;
    tri.AddPart(0);
    tri.Add(0, 0);
    tri.Add(7, 0);
    tri.Add(0, 7);
    // Three good points but no part, so there is no ring to fill.
    TPointArray noParts;
    noParts.Add(0, 0);
    noParts.Add(7, 0);
    noParts.Add(0, 7);
    // A ring of two points encloses no area and is refused.
    TPointArray two;
    two.AddPart(0);
    two.Add(0, 0);
    two.Add(7, 7);
    CBitMap empty;

    EXPECT_FALSE(FillPolygonRaster(nullptr, 0, &tri, 0, false, 100));
    EXPECT_FALSE(FillPolygonRaster(&empty, 0, &tri, 0, false, 100));
    EXPECT_FALSE(FillPolygonRaster(&bmp, 0, nullptr, 0, false, 100));
    EXPECT_FALSE(FillPolygonRaster(&bmp, 0, &noParts, 0, false, 100));
    EXPECT_FALSE(FillPolygonRaster(&bmp, 0, &two, 0, false, 100));
    // Outline is requested here, so an invalid channel must be rejected before the border is drawn
    // as well.
    EXPECT_FALSE(FillPolygonRaster(&bmp, 4, &tri, 0, true, 100));
    EXPECT_FALSE(FillPolygonRaster(&bmp, -1, &tri, 0, false, 200));
    EXPECT_EQ(std::vector<uint8_t>(bmp.GetBits(), bmp.GetBits() + size), before);
    EXPECT_FALSE(FillRaster(nullptr, 0, 100));
    EXPECT_FALSE(FillRaster(&empty, 0, 100));
    EXPECT_FALSE(FillRasterRect(&empty, 0, 0, 1, 1, 0, 100));
}

// Percent to the weight of the new colour, on a 24-bit pixel of 0x40 bytes
// filled through channel 0 with the colour 0x00C0A010.
TEST(RasterPolygon, PercentPicksWriterAndWeight)
{
    // At 100 percent and above only the chosen channel is written; below that all three bytes are
    // blended and the channel is ignored. Percentages over 100 count as 100 and negative ones as
    // 0. For 80 the weight is 204, and the middle byte becomes (204 * 160 + 52 * 64) >> 8 = 0x8C.
    struct Case {
        int percent;
        uint8_t b0, b1, b2;
    } cases[] = {
        {100, 0x10, 0x40, 0x40},  // the channel alone
        {250, 0x10, 0x40, 0x40},
        {99, 0x10, 0x9F, 0xBF},   // 253 -> 255
        {80, 0x19, 0x8C, 0xA6},   // 204
        {60, 0x23, 0x79, 0x8C},   // 153
        {0, 0x40, 0x40, 0x40},
        {-30, 0x40, 0x40, 0x40},
    };
    for (const Case& c : cases) {
        CBitMap bmp;
        ASSERT_TRUE(bmp.Create(6, 6, 24));
        std::fill(bmp.GetBits(), bmp.GetBits() + size_t(bmp.GetStride()) * 6, 0x40);
        TPointArray sq;
        sq.AddPart(0);
        for (auto [x, y] : std::vector<std::pair<int, int>>{{1, 1}, {4, 1}, {4, 4}, {1, 4}}) sq.Add(x, y);
        ASSERT_TRUE(FillPolygonRaster(&bmp, 0, &sq, TColor(0x00C0A010), false, c.percent));
        // Looks at pixel (3,3), well inside the square: row 3 of 6 is stored as row 2 from the
        // start, and the pixel begins 9 bytes into it.
        const uint8_t* p = bmp.GetBits() + size_t(6 - 1 - 3) * bmp.GetStride() + 3 * 3;
        EXPECT_EQ(p[0], c.b0) << c.percent;
        EXPECT_EQ(p[1], c.b1) << c.percent;
        EXPECT_EQ(p[2], c.b2) << c.percent;
    }
}

// A pixel belongs to the rectangle when its whole-numbered position lies between the corners. From
// 2.5 to 5.2 that is 3 to 5, the ceiling of the lower value and the floor of the upper one.
TEST(RasterRect, FillsClippedRectangles)
{
    struct Case {
        const char* what;
        double x0, y0, x1, y1;
        int left, top, right, bottom;  // pixels expected, inclusive; left > right: none
    } cases[] = {
        {"fractional", 2.5, 1.5, 5.2, 3.9, 3, 2, 5, 3},
        {"reversed corners", 5.2, 3.9, 2.5, 1.5, 3, 2, 5, 3},
        {"beyond the left and every row", -5, -5, 3, 100, 0, 0, 3, 9},
        {"whole and more", -1e9, -1e9, 1e9, 1e9, 0, 0, 11, 9},
        {"outside", 20, 2, 30, 5, 1, 0, 0, 0},
        {"NaN corner", NAN, 1, 5, 5, 1, 0, 0, 0},
    };
    for (unsigned bits : {8u, 24u, 32u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " bpp " << bits);
            CBitMap bmp;
            ASSERT_TRUE(bmp.Create(12, 10, bits));
            const int stride = bmp.GetStride(), bytes = int(bits / 8);
            std::fill(bmp.GetBits(), bmp.GetBits() + size_t(stride) * 10, 0x40);
            // Succeeds even when nothing is drawn, as with a rectangle outside or a NaN corner.
            // The return value reports a usable bitmap, not written pixels.
            EXPECT_TRUE(FillRasterRect(&bmp, c.x0, c.y0, c.x1, c.y1, TColor(0x80C0A010), 100));
            const uint8_t col[4] = {0x10, 0xA0, 0xC0, 0x80};
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 12; ++x) {
                    // With left 1 and right 0 no column satisfies the test, so the whole bitmap
                    // must still hold 0x40.
                    const bool in = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                    const uint8_t* p = bmp.GetBits() + size_t(9 - y) * stride + x * bytes;
                    for (int k = 0; k < bytes; ++k) ASSERT_EQ(p[k], in ? col[k] : 0x40) << x << "," << y;
                }
        }
    }
}

TEST(RasterRect, WholeRasterFillAndBlend)
{
    for (unsigned bits : {8u, 24u, 32u}) {
        CBitMap bmp;
        ASSERT_TRUE(bmp.Create(33, 17, bits));
        // Only the 33 * bytes pixel bytes of each row are checked below; what the fill does to any
        // padding is left open.
        const int stride = bmp.GetStride(), bytes = int(bits / 8);
        ASSERT_TRUE(FillRaster(&bmp, TColor(0xFFFFFFFF), 100));
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 33 * bytes; ++x) ASSERT_EQ(bmp.GetBits()[size_t(y) * stride + x], 0xFF) << bits;
        // Half over 0xFF: 8 bits ORs, the others blend.
        ASSERT_TRUE(FillRaster(&bmp, TColor(0x00000000), 50));
        // Fifty percent is weight 128, so black over 0xFF gives (128 * 255) >> 8 = 127, or 0x7F.
        // At 8 bits zero is ORed in and changes nothing.
        const uint8_t want = bits == 8 ? 0xFF : 0x7F;
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 33 * bytes; ++x) ASSERT_EQ(bmp.GetBits()[size_t(y) * stride + x], want) << bits;
    }
}

// Callback for OutlinePolygonClipped. The context must be a pointer to exactly this vector type,
// since the cast from void* is not checked.
void CollectSegment(void* ctx, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    static_cast<std::vector<std::array<int32_t, 4>>*>(ctx)->push_back({x1, y1, x2, y2});
}

TEST(RasterOutline, ClipsEveryRingEdgeAndTruncates)
{
    // The sides are inclusive, so a segment may end on 9 but not beyond it.
    const FILLCLIP clip{0, 0, 9, 9};
    // Ring 0: a triangle inside (its closing edge included); ring 1: a square
    // whose right part lies outside; ring 2: a single point outside.
    const std::vector<double> pts = {1.7, 1.2, 5.9, 1.2, 1.7, 6.6,
                                     6.1, 6.1, 20.1, 6.1, 20.1, 8.1, 6.1, 8.1,
                                     50, 50};
    // Indexes of points, not of doubles: the rings hold points 0 to 2, 3 to 6 and 7, which is 8
    // points or 16 values.
    const uint32_t starts[] = {0, 3, 7};
    std::vector<std::array<int32_t, 4>> segs;
    ASSERT_TRUE(OutlinePolygonClipped(clip, 3, 8, starts, pts.data(), CollectSegment, &segs));
    // Three edges of the triangle and three of the square. The square's right edge at x = 20.1
    // lies wholly outside, and the single point yields no segment.
    ASSERT_EQ(segs.size(), 6u);
    // Coordinates are cut to whole numbers, not rounded: 1.7 becomes 1 and 5.9 becomes 5.
    EXPECT_EQ(segs[0], (std::array<int32_t, 4>{1, 1, 5, 1}));
    EXPECT_EQ(segs[1], (std::array<int32_t, 4>{5, 1, 1, 6}));
    EXPECT_EQ(segs[2], (std::array<int32_t, 4>{1, 6, 1, 1}));
    // The square's top and bottom edges end on the right side x = 9.
    for (size_t i = 3; i < segs.size(); ++i) {
        // The order and direction of the square's segments are not checked, only that each stays
        // between x = 6, where the square begins, and the clip side.
        EXPECT_LE(std::max(segs[i][0], segs[i][2]), 9);
        EXPECT_GE(std::min(segs[i][0], segs[i][2]), 6);
    }
    // Each call spoils one argument: the callback, the ring starts, the ring count, the point
    // count or the points.
    EXPECT_FALSE(OutlinePolygonClipped(clip, 3, 8, starts, pts.data(), nullptr, nullptr));
    EXPECT_FALSE(OutlinePolygonClipped(clip, 3, 8, nullptr, pts.data(), CollectSegment, &segs));
    EXPECT_FALSE(OutlinePolygonClipped(clip, 0, 8, starts, pts.data(), CollectSegment, &segs));
    EXPECT_FALSE(OutlinePolygonClipped(clip, 3, 0, starts, pts.data(), CollectSegment, &segs));
    EXPECT_FALSE(OutlinePolygonClipped(clip, 3, 8, starts, nullptr, CollectSegment, &segs));
}

} // namespace
