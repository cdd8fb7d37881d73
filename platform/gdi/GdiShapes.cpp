// Shapes: polygons, rectangles, ellipses, wide pens (through a mask drawn by
// the toolkit), brush fills and single pixels.
#include "platform/gdi/Gdi.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/gdi/GdiCore.h"
#include "platform/gdi/ScanBands.h"

using namespace gdi;

namespace {

// A brush resolved once for a DC's surface: its pixel values and the span
// writer of the pen mode.
struct BrushFill {
    const GdiBrush* br;
    uint32_t fg, bg;
    bool hatched, opaque;
    SpanFn span;
    BrushFill(DeviceContext* dc, const GdiBrush* b, int rop)
        : br(b), fg(gdi::ColorToPixel(dc->surface, b ? b->color : 0)),
          bg(b && b->style == BS_HATCHED ? gdi::ColorToPixel(dc->surface, dc->bkColor) : 0),
          hatched(b && b->style == BS_HATCHED),
          opaque(dc->bkMode == OPAQUE), span(SpanWriter(dc->surface, rop))
    {
    }
};

// A brush span: solid brushes in one go, hatched ones pixel by pixel (bg
// is only set for those).
inline void FillBrushSpan(GdiBitmap* s, const BrushFill& f, int y, int x0, int x1)
{
    if (!f.hatched) {
        f.span(s, y, x0, x1, f.fg);
        return;
    }
    for (int x = x0; x < x1; ++x) {
        if (HatchCovers(f.br->hatch, x, y))
            f.span(s, y, x, x + 1, f.fg);
        else if (f.opaque)
            f.span(s, y, x, x + 1, f.bg);
    }
}

// n >= 1 pixels from p set to v. Spans of up to 32 pixels, the common ones
// of small shapes, take a few overlapping stores (a plain loop past 16);
// longer ones the vector fill, whose set-up would cost short ones more than
// their pixels.
inline void FillPixels32(uint32_t* p, int64_t n, uint32_t v)
{
    if (n > 32) {
        std::fill(p, p + n, v);
        return;
    }
    if (n < 4) {
        p[0] = v;
        p[n >> 1] = v;
        p[n - 1] = v;
        return;
    }
    const uint64_t two = uint64_t(v) * 0x100000001u;
    const uint64_t four[2] = {two, two};
    // Stores of four pixels from the start and from the end, each kept
    // within the span: four of them from 4 to 16 pixels, with no branch on
    // the length, eight up to 32.
    const int64_t d = n - 4;
    std::memcpy(p, four, 16);
    std::memcpy(p + std::min(int64_t(4), d), four, 16);
    std::memcpy(p + std::max(d - 4, int64_t(0)), four, 16);
    std::memcpy(p + d, four, 16);
    if (n > 16) {
        std::memcpy(p + 8, four, 16);
        std::memcpy(p + 12, four, 16);
        std::memcpy(p + d - 8, four, 16);
        std::memcpy(p + d - 12, four, 16);
    }
}

// The span filler of a brush resolved once for a DC: spans of a solid brush
// copied onto 32-bit pixels are written in place, the rest go through the
// brush's span writer.
struct SpanFiller {
    GdiBitmap* s;
    BrushFill f;
    bool direct;
    SpanFiller(DeviceContext* dc, const GdiBrush* b)
        : s(dc->surface), f(dc, b, dc->rop2), direct(!f.hatched && s->bpp == 32 && dc->rop2 == R2_COPYPEN)
    {
    }
    // Pixels [x0, x1) of device row y (within the clip), when x0 < x1.
    void operator()(int32_t y, int64_t x0, int64_t x1) const
    {
        if (x1 <= x0) return;
        if (direct)
            FillPixels32(reinterpret_cast<uint32_t*>(s->Row(y)) + x0, x1 - x0, f.fg);
        else
            FillBrushSpan(s, f, y, int(x0), int(x1));
    }
};

// A device rectangle filled with a brush, within the clip.
void BrushRect(DeviceContext* dc, RECT r, const GdiBrush* br, int rop)
{
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    r = Intersect(r, clip);
    if (NullBrush(br) || Empty(r)) return;
    const BrushFill f(dc, br, rop);
    for (int y = r.top; y < r.bottom; ++y) FillBrushSpan(dc->surface, f, y, r.left, r.right);
}

// One polygon edge crossing the rows of the scan conversion. On each row the
// edge stands at pixel x: the first pixel whose centre lies right of the
// point where the edge meets the row's centre line (a centre on the edge
// belongs to the pixels left of it). With the edge's upper end (xa, ya) and
// dx, dy > 0 from there to the lower end, that point on row y is
// X = xa + (y + 1/2 - ya) dx / dy, and x + 1/2 > X holds from
// x = ceil(n / 2dy) on, n = (2 xa - 1) dy + (2 (y - ya) + 1) dx + 1. x is kept
// with rest = x * 2dy - n (0 <= rest < 2dy); from row to row n grows by
// 2dx = step * 2dy + restStep, all in exact integers.
struct ScanEdge {
    int64_t x;
    int64_t rest;
    int64_t step;
    int64_t restStep;
    int64_t den;
    int32_t first, end;   // rows [first, end)
    int32_t dir;          // +1 downwards, -1 upwards
};

__int128 FloorDiv128(__int128 a, __int128 b)
{
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Floor and ceiling of a / b for b > 0.
inline int64_t FloorDiv64(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return q * b > a ? q - 1 : q;
}

inline int64_t CeilDiv64(int64_t a, int64_t b) { return -FloorDiv64(-a, b); }

// The edges of the closed polygon pts (device coordinates) that meet rows
// [top, bottom), each set on its first row there, in the polygon's order.
void ScanEdges(const POINT* pts, int count, int top, int bottom, std::vector<ScanEdge>& edges)
{
    edges.clear();
    edges.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        POINT a = pts[i], b = pts[i + 1 < count ? i + 1 : 0];
        if (a.y == b.y) continue;
        int32_t dir = 1;
        if (a.y > b.y) {
            std::swap(a, b);
            dir = -1;
        }
        // Row y's centre y + 1/2 lies within [ya, yb) for rows ya .. yb - 1.
        const int32_t first = std::max(a.y, top), end = std::min(b.y, bottom);
        if (first >= end) continue;
        const int64_t dy = int64_t(b.y) - a.y, dx = int64_t(b.x) - a.x, den = 2 * dy;
        ScanEdge e;
        const int64_t reach = std::max({std::abs(int64_t(a.x)), std::abs(int64_t(a.y)), std::abs(int64_t(b.x)),
                                        std::abs(int64_t(b.y)), std::abs(int64_t(first))});
        if (reach < (int64_t(1) << 13)) {
            // Screen-sized coordinates: every product fits 32 bits, and so
            // do the (quicker) divisions.
            const int32_t n32 = int32_t((2 * int64_t(a.x) - 1) * dy + (2 * (int64_t(first) - a.y) + 1) * dx + 1);
            const int32_t den32 = int32_t(den), dx2 = int32_t(2 * dx);
            int32_t q = n32 / den32;
            if (q * den32 < n32) ++q;   // ceiling
            e.x = q;
            e.rest = int64_t(q) * den32 - n32;
            int32_t st = dx2 / den32;
            if (st * den32 > dx2) --st;   // floor
            e.step = st;
            e.restStep = dx2 - int64_t(st) * den32;
        } else if (reach < (int64_t(1) << 28)) {
            // Small coordinates (the usual case): every product fits 64 bits.
            const int64_t n = (2 * int64_t(a.x) - 1) * dy + (2 * (int64_t(first) - a.y) + 1) * dx + 1;
            e.x = CeilDiv64(n, den);
            e.rest = e.x * den - n;
            e.step = FloorDiv64(2 * dx, den);
            e.restStep = 2 * dx - e.step * den;
        } else {
            const __int128 n = (__int128(2) * a.x - 1) * dy + (__int128(2) * (int64_t(first) - a.y) + 1) * dx + 1;
            const __int128 x = -FloorDiv128(-n, den);
            e.x = int64_t(x);
            e.rest = int64_t(x * den - n);
            e.step = int64_t(FloorDiv128(__int128(2) * dx, den));
            e.restStep = int64_t(__int128(2) * dx - __int128(e.step) * den);
        }
        e.den = den;
        e.first = first;
        e.end = end;
        e.dir = dir;
        edges.push_back(e);
    }
}

// Blocks kept between polygons, per thread; a large polygon's blocks are let
// go when Polygon is done with them.
struct Scratch {
    std::vector<POINT> points;
    std::vector<ScanEdge> edges;
    ScanBandBlocks<ScanEdge, int64_t> bands;
    std::vector<int32_t> rows, cross;   // of small polygons
    std::vector<uint64_t> words;        // of narrow ones
    // What Trim keeps of each block, in elements.
    static constexpr size_t kKeep = 1 << 14;
    // Set when a block may have grown past what Trim keeps, so that the
    // small polygons, whose blocks stay below it, skip Trim.
    bool grown = false;
    void TrimIfGrown()
    {
        if (grown) Trim();
    }
    [[gnu::noinline]] void Trim()
    {
        grown = false;
        if (points.capacity() > kKeep) std::vector<POINT>().swap(points);
        if (edges.capacity() > kKeep) std::vector<ScanEdge>().swap(edges);
        if (bands.active.capacity() > kKeep) std::vector<ScanEdge>().swap(bands.active);
        if (bands.cross.capacity() > 4 * kKeep) std::vector<int64_t>().swap(bands.cross);
        if (bands.rows.capacity() > kKeep) std::vector<int32_t>().swap(bands.rows);
        if (bands.order.capacity() > kKeep) bands.order = {};
        if (bands.moved.capacity() > kKeep) std::vector<ScanEdge>().swap(bands.moved);
        if (rows.capacity() > kKeep) std::vector<int32_t>().swap(rows);
        if (cross.capacity() > kKeep) std::vector<int32_t>().swap(cross);
        if (words.capacity() > kKeep) std::vector<uint64_t>().swap(words);
    }
};

Scratch& ThreadScratch()
{
    thread_local Scratch scratch;
    return scratch;
}

// A crossing as one sortable number: the column times two, plus one for an
// edge that runs downwards.
inline int64_t PackCrossing(int64_t x, int32_t dir) { return x * 2 + (dir > 0 ? 1 : 0); }

// The spans of device row y between its crossings c[0 .. n) (packed, in
// order) by the polygon fill mode.
template <class Crossing>
inline void RowSpans(const SpanFiller& span, int32_t y, const Crossing* c, size_t n, bool winding)
{
    if (!winding) {
        for (size_t i = 0; i + 1 < n; i += 2) span(y, c[i] >> 1, c[i + 1] >> 1);
        return;
    }
    int64_t w = 0, start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (w == 0) start = c[i] >> 1;
        w += (c[i] & 1) ? 1 : -1;
        if (w == 0) span(y, start, c[i] >> 1);
    }
}

// The inside of the closed polygon pts (device coordinates) filled with the
// brush, within the clip: a pixel is inside when its centre is, by the
// polygon fill mode (ALTERNATE or WINDING); a centre on a left edge is out,
// on a right edge in. Each edge leaves its crossings (its column kept to the
// clip's) in the lists of its rows, band by band.
void FillPolygonSpans(const SpanFiller& span, const RECT& clip, const POINT* pts, int count, bool winding,
                      Scratch& scratch)
{
    std::vector<ScanEdge>& edges = scratch.edges;
    scratch.grown = true;
    try {
        ScanEdges(pts, count, clip.top, clip.bottom, edges);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (edges.empty()) return;
    const int64_t left = clip.left, right = clip.right;
    auto at = [left, right](const ScanEdge& e) { return PackCrossing(std::clamp(e.x, left, right), e.dir); };
    auto step = [left, right](ScanEdge& e) {
        const int64_t c = PackCrossing(std::clamp(e.x, left, right), e.dir);
        e.x += e.step;
        e.rest -= e.restStep;
        if (e.rest < 0) {
            e.rest += e.den;
            e.x += 1;
        }
        return c;
    };
    auto row = [&](int64_t y, int64_t* c, size_t n) { RowSpans(span, int32_t(y), c, n, winding); };
    ScanBands(edges, scratch.bands, at, step, row);
}

// The largest small polygon: rows from its top to its bottom corner, and
// crossings of its edges with the rows (columns: kSmallColumns).
constexpr int32_t kSmallRows = 1024;
constexpr int64_t kSmallCrossings = int64_t(1) << 14;

// floor(2^32 / d) + 1 for d in [1, kSmallRows]: for 0 <= v < 2^21,
// floor(v / d) = (v * kReciprocal[d]) >> 32 (the product exceeds v / d by
// less than 2^-11, too little to reach the next whole number).
constexpr auto kReciprocal = [] {
    std::array<uint64_t, kSmallRows + 1> t{};
    for (uint64_t d = 1; d <= uint64_t(kSmallRows); ++d) t[d] = (uint64_t(1) << 32) / d + 1;
    return t;
}();
// The widest small polygon: its edges' column spans fit the reciprocals.
constexpr int64_t kSmallColumns = int64_t(1) << 21;

// floor(v / d) for |v| < 2^21 and d in [1, kSmallRows], by multiplication.
inline int32_t FloorDivSmall(int32_t v, int32_t d)
{
    const int32_t sign = v >> 31;   // all ones below zero
    const uint32_t a = uint32_t((v ^ sign) - sign);
    const uint32_t q = uint32_t((uint64_t(a) * kReciprocal[size_t(d)]) >> 32);
    // Below zero the quotient rounds down: one more when d does not divide.
    // (Signs by masks: edges take them at random, too often for a branch.)
    const int32_t t = int32_t(q) + (int32_t(q * uint32_t(d) != a) & sign);
    return (t ^ sign) - sign;
}

// Walks the edge from p to o of a small polygon (p.y != o.y) down its rows,
// calling visit(row, x) on each: row counts from row top, x is the edge's
// column there as ScanEdge has it. The column on the first row a.y is
// a.x + ceil(q / 2), q = floor(dx / dy); the upper end is chosen by a mask
// and the carry taken without a branch, since edges turn every way and lean
// at every slope, too much at random for branches to guess.
template <class Visit>
inline void WalkSmallEdge(POINT p, POINT o, int32_t top, Visit&& visit)
{
    const int32_t up = -int32_t(p.y > o.y);   // all ones when p is the lower end
    const POINT a{(o.x & up) | (p.x & ~up), (o.y & up) | (p.y & ~up)};
    const POINT b{(p.x & up) | (o.x & ~up), (p.y & up) | (o.y & ~up)};
    const int32_t dy = b.y - a.y, dx = b.x - a.x, den = 2 * dy;
    const int32_t q = FloorDivSmall(dx, dy);
    const int32_t restStep = 2 * (dx - q * dy);
    int32_t x = a.x + ((q + 1) >> 1);
    int32_t rest = int32_t(int64_t(x) * den - ((2 * int64_t(a.x) - 1) * dy + dx + 1));
    for (int32_t r = a.y - top, end = b.y - top; r < end; ++r) {
        visit(r, x);
        rest -= restStep;
        const int32_t carry = rest >> 31;   // -1 when rest fell below 0
        rest += den & carry;
        x += q - carry;
    }
}

// The fill of FillPolygonSpans for a polygon that lies inside the clip, whose
// corners span the rows [top, bottom), at most kSmallRows: each edge is set on
// its first row by a multiplication and leaves its crossings (32-bit, packed
// as PackCrossing packs them) in its rows' lists. False, with nothing drawn,
// when the polygon has more than kSmallCrossings crossings or a block could
// not be had.
bool FillSmallPolygon(const SpanFiller& span, const POINT* pts, int count, int32_t top, int32_t bottom,
                      bool winding, Scratch& scratch)
{
    const int32_t h = bottom - top;
    std::vector<int32_t>& rows = scratch.rows;
    std::vector<int32_t>& cross = scratch.cross;
    int64_t total = 0;
    try {
        rows.assign(size_t(h) + 1, 0);
        // Where each row's crossings start: rows [a.y, b.y) of each edge.
        for (int i = 0; i < count; ++i) {
            const int32_t ya = pts[i].y, yb = pts[i + 1 < count ? i + 1 : 0].y;
            if (ya == yb) continue;
            const int32_t lo = std::min(ya, yb) - top, hi = std::max(ya, yb) - top;
            ++rows[size_t(lo)];
            --rows[size_t(hi)];
            total += hi - lo;
        }
        if (total > kSmallCrossings) return false;
        cross.resize(size_t(total));
        if (cross.capacity() > Scratch::kKeep) scratch.grown = true;
    } catch (const std::bad_alloc&) {
        return false;
    }
    int32_t* const at = rows.data();
    {
        int32_t open = 0, next = 0;
        for (int32_t r = 0; r < h; ++r) {
            open += at[r];
            at[r] = next;
            next += open;
        }
        at[h] = next;
    }
    // Each edge down its rows, leaving its crossings.
    int32_t* const c = cross.data();
    for (int i = 0; i < count; ++i) {
        const POINT p = pts[i], o = pts[i + 1 < count ? i + 1 : 0];
        if (p.y == o.y) continue;
        const int32_t down = p.y < o.y;
        WalkSmallEdge(p, o, top, [&](int32_t r, int32_t x) { c[at[r]++] = x * 2 + down; });
    }
    // The rows, each now ending where the next begins.
    int32_t from = 0;
    for (int32_t r = 0; r < h; ++r) {
        int32_t* const k = c + from;
        const int32_t n = at[r] - from;
        from = at[r];
        if (n == 2) {
            const int32_t x0 = std::min(k[0], k[1]) >> 1, x1 = std::max(k[0], k[1]) >> 1;
            span(top + r, x0, x1);
            continue;
        }
        for (int32_t i = 1; i < n; ++i) {
            const int32_t key = k[i];
            int32_t j = i;
            for (; j > 0 && k[j - 1] > key; --j) k[j] = k[j - 1];
            k[j] = key;
        }
        RowSpans(span, top + r, k, size_t(n), winding);
    }
    return true;
}

// The widest polygon FillNarrowPolygon takes: columns from its leftmost to
// its rightmost corner.
constexpr int64_t kNarrowColumns = 63;

// The fill of FillSmallPolygon in the ALTERNATE mode for a polygon at most
// kNarrowColumns wide whose leftmost corner lies in column left: each row is
// a word whose bit i stands for column left + i, and each crossing at column
// x flips the bits from x on, so that a bit ends set when an odd number of
// crossings lies at or left of its pixel: the pixels between the first and
// second crossing, the third and fourth, and so on, with no crossings to
// sort. (An edge's crossings lie within the columns of its corners, within
// the word.) False, with nothing drawn, when the words could not be had.
bool FillNarrowPolygon(const SpanFiller& span, const POINT* pts, int count, int32_t left, int32_t top,
                       int32_t bottom, Scratch& scratch)
{
    const int32_t h = bottom - top;
    std::vector<uint64_t>& words = scratch.words;
    try {
        words.assign(size_t(h), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t* const w = words.data();
    for (int i = 0; i < count; ++i) {
        const POINT p = pts[i], o = pts[i + 1 < count ? i + 1 : 0];
        if (p.y != o.y)
            WalkSmallEdge(p, o, top, [&](int32_t r, int32_t x) { w[r] ^= ~uint64_t(0) << (x - left); });
    }
    // The runs of set bits, each from the lowest one: adding its lowest bit
    // clears it and sets the bit after it.
    if (span.direct) {
        // Straight onto the rows, a row pointer stepped down the polygon.
        const ptrdiff_t step = RowStep(span.s) / 4;
        uint32_t* at = reinterpret_cast<uint32_t*>(span.s->Row(top)) + left;
        const uint32_t v = span.f.fg;
        for (int32_t r = 0; r < h; ++r, at += step) {
            for (uint64_t m = w[r]; m;) {
                const int from = __builtin_ctzll(m);
                const uint64_t after = m + (uint64_t(1) << from);
                FillPixels32(at + from, __builtin_ctzll(after) - from, v);
                m &= after;
            }
        }
        return true;
    }
    for (int32_t r = 0; r < h; ++r) {
        for (uint64_t m = w[r]; m;) {
            const int from = __builtin_ctzll(m);
            const uint64_t after = m + (uint64_t(1) << from);
            span(top + r, left + from, left + __builtin_ctzll(after));
            m &= after;
        }
    }
    return true;
}

// The brush fill of Polygon for the device corners pts with the box of
// columns [l, r] and rows [t, b] (inside: the box lies in the clip), by the
// quickest of the ways above that takes the polygon; all give the same pixels.
void FillPolygon(const SpanFiller& span, const RECT& clip, const POINT* pts, int count, int64_t l, int64_t t,
                 int64_t r, int64_t b, bool inside, bool winding, Scratch& scratch)
{
    const bool small = inside && b - t <= kSmallRows && r - l < kSmallColumns;
    if (small && !winding && r - l <= kNarrowColumns &&
        FillNarrowPolygon(span, pts, count, int32_t(l), int32_t(t), int32_t(b), scratch))
        return;
    if (small && FillSmallPolygon(span, pts, count, int32_t(t), int32_t(b), winding, scratch)) return;
    FillPolygonSpans(span, clip, pts, count, winding, scratch);
}

constexpr QRgb kPenMark = 0xFF00FF00;
constexpr QRgb kBrushMark = 0xFF0000FF;

// Draws with the toolkit into a mask over the device box (clipped), then
// applies pen and brush with the DC's pen mode. draw receives a painter in
// device coordinates.
template <class Draw>
void MaskShape(DeviceContext* dc, RECT box, const GdiPen* pen, const GdiBrush* br, Draw draw)
{
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    box = Intersect(box, clip);
    if (Empty(box)) return;
    QImage mask(box.right - box.left, box.bottom - box.top, QImage::Format_RGB32);
    if (mask.isNull()) return;
    mask.fill(0xFF000000);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(-box.left, -box.top);
        draw(p);
    }
    GdiBitmap* s = dc->surface;
    uint32_t pv = NullPen(pen) ? 0 : gdi::ColorToPixel(s, pen->color);
    const BrushFill f(dc, NullBrush(br) ? nullptr : br, dc->rop2);
    for (int y = box.top; y < box.bottom; ++y) {
        const auto* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y - box.top));
        int x = box.left;
        while (x < box.right) {
            QRgb c = m[x - box.left] & 0x00FFFFFF;
            int x2 = x + 1;
            while (x2 < box.right && (m[x2 - box.left] & 0x00FFFFFF) == c) ++x2;
            if (c & 0x00FF00) {
                if (!NullPen(pen)) FillSpan(s, y, x, x2, pv, dc->rop2);
            } else if (c & 0x0000FF) {
                if (!NullBrush(br)) FillBrushSpan(s, f, y, x, x2);
            }
            x = x2;
        }
    }
}

QPen MaskPen(const GdiPen* pen)
{
    if (NullPen(pen)) return QPen(Qt::NoPen);
    QPen p{QColor::fromRgb(kPenMark)};
    p.setWidth(std::max(1, pen->width));
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

int PenExtra(const GdiPen* pen) { return NullPen(pen) ? 0 : std::max(1, pen->width) + 1; }

// The part of segment a-b inside box (expanded), or false.
bool ClipSegment(double& ax, double& ay, double& bx, double& by, const RECT& box)
{
    double t0 = 0, t1 = 1, dx = bx - ax, dy = by - ay;
    auto edge = [&](double p, double q) {
        if (p == 0) return q >= 0;
        double t = q / p;
        if (p < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!edge(-dx, ax - box.left) || !edge(dx, box.right - ax) || !edge(-dy, ay - box.top) ||
        !edge(dy, box.bottom - ay))
        return false;
    double nax = ax + t0 * dx, nay = ay + t0 * dy;
    bx = ax + t1 * dx;
    by = ay + t1 * dy;
    ax = nax;
    ay = nay;
    return true;
}

} // namespace

namespace gdi {

void WideSegment(DeviceContext* dc, POINT a, POINT b, const GdiPen* pen)
{
    int e = PenExtra(pen);
    RECT box{Sat(int64_t(std::min(a.x, b.x)) - e), Sat(int64_t(std::min(a.y, b.y)) - e),
             Sat(int64_t(std::max(a.x, b.x)) + e + 1), Sat(int64_t(std::max(a.y, b.y)) + e + 1)};
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    RECT wide{clip.left - e, clip.top - e, clip.right + e, clip.bottom + e};
    double ax = a.x, ay = a.y, bx = b.x, by = b.y;
    if (!ClipSegment(ax, ay, bx, by, wide)) return;
    MaskShape(dc, box, pen, nullptr, [&](QPainter& p) {
        p.setPen(MaskPen(pen));
        p.drawLine(QPointF(ax, ay), QPointF(bx, by));
    });
}

void WidePolyline(DeviceContext* hdc, const POINT* pts, int count)
{
    int64_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    QPainterPath path;
    for (int i = 0; i < count; ++i) {
        POINT p = ToDevice(hdc, pts[i].x, pts[i].y);
        l = std::min<int64_t>(l, p.x); t = std::min<int64_t>(t, p.y);
        r = std::max<int64_t>(r, p.x); b = std::max<int64_t>(b, p.y);
        if (i == 0) path.moveTo(p.x, p.y); else path.lineTo(p.x, p.y);
    }
    int e = PenExtra(hdc->pen);
    MaskShape(hdc, RECT{Sat(l - e), Sat(t - e), Sat(r + e + 1), Sat(b + e + 1)}, hdc->pen, nullptr,
              [&](QPainter& p) {
                  p.setPen(MaskPen(hdc->pen));
                  p.setBrush(Qt::NoBrush);
                  p.drawPath(path);
              });
}

} // namespace gdi

BOOL Polygon(HDC hdc, const POINT* pts, int count)
{
    if (!hdc || !pts || count < 2) return FALSE;
    if (!hdc->surface) return TRUE;
    Scratch& scratch = ThreadScratch();
    // The device corners: the points themselves when the viewport origin is
    // the device's (the usual case), else a copy moved by it.
    const POINT* dev = pts;
    const int64_t vx = hdc->viewport.x, vy = hdc->viewport.y;
    int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    if (vx == 0 && vy == 0) {
        for (int i = 0; i < count; ++i) {
            const POINT p = pts[i];
            l = std::min(l, p.x); t = std::min(t, p.y);
            r = std::max(r, p.x); b = std::max(b, p.y);
        }
    } else {
        std::vector<POINT>& moved = scratch.points;
        try {
            moved.resize(size_t(count));
        } catch (const std::bad_alloc&) {
            scratch.Trim();
            return FALSE;
        }
        if (moved.capacity() > Scratch::kKeep) scratch.grown = true;
        POINT* const m = moved.data();
        for (int i = 0; i < count; ++i) {
            const POINT p{Sat(pts[i].x + vx), Sat(pts[i].y + vy)};
            m[i] = p;
            l = std::min(l, p.x); t = std::min(t, p.y);
            r = std::max(r, p.x); b = std::max(b, p.y);
        }
        dev = m;
    }
    // A pen of one pixel draws the outline as Polyline draws its segments
    // (styles included), after the fill; a wider one goes into the mask
    // together with the fill.
    const bool thin = !NullPen(hdc->pen) && hdc->pen->width <= 1;
    const GdiPen* maskPen = thin || NullPen(hdc->pen) ? nullptr : hdc->pen;
    RECT clip;
    if (!gdi::DeviceClip(hdc, &clip)) {
        scratch.TrimIfGrown();
        return TRUE;
    }
    const bool inside = l >= clip.left && r < clip.right && t >= clip.top && b < clip.bottom;
    if (!maskPen) {
        if (!NullBrush(hdc->brush) && count >= 3)
            FillPolygon(SpanFiller(hdc, hdc->brush), clip, dev, count, l, t, r, b, inside,
                        hdc->polyFillMode == WINDING, scratch);
    } else {
        QPolygon poly;
        poly.reserve(count);
        for (int i = 0; i < count; ++i) poly << QPoint(dev[i].x, dev[i].y);
        int e = PenExtra(maskPen);
        MaskShape(hdc,
                  RECT{Sat(int64_t(l) - e), Sat(int64_t(t) - e), Sat(int64_t(r) + e + 1), Sat(int64_t(b) + e + 1)},
                  maskPen, hdc->brush,
                  [&](QPainter& p) {
                      p.setPen(Qt::NoPen);
                      if (!NullBrush(hdc->brush)) {
                          p.setBrush(QColor::fromRgb(kBrushMark));
                          p.drawPolygon(poly, hdc->polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
                      }
                      p.setPen(MaskPen(maskPen));
                      p.setBrush(Qt::NoBrush);
                      p.drawPolygon(poly);
                  });
    }
    if (thin) ThinOutline(hdc, clip, dev, count, inside);
    scratch.TrimIfGrown();
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    if (!hdc) return FALSE;
    if (!hdc->surface) return TRUE;
    RECT r = Normalized(hdc, left, top, right, bottom);
    const GdiPen* pen = hdc->pen;
    if (NullPen(pen)) {
        // Without a pen the filled area is one pixel smaller each way.
        BrushRect(hdc, RECT{r.left, r.top, Sat(int64_t(r.right) - 1), Sat(int64_t(r.bottom) - 1)}, hdc->brush,
                  hdc->rop2);
        return TRUE;
    }
    int w = std::max(1, pen->width);
    if (w == 1) {
        // Corners in 64 bits: the rectangle may span the whole int range.
        const int64_t l = r.left, t = r.top, rr = int64_t(r.right) - 1, b = int64_t(r.bottom) - 1;
        BrushRect(hdc, RECT{Sat(l + 1), Sat(t + 1), Sat(rr), Sat(b)}, hdc->brush, hdc->rop2);
        if (rr == l || b == t) {
            RasterLine(hdc, l, t, rr, b, true, pen, hdc->rop2);
            return TRUE;
        }
        const int64_t c[4][2] = {{l, t}, {rr, t}, {rr, b}, {l, b}};
        for (int i = 0; i < 4; ++i)
            RasterLine(hdc, c[i][0], c[i][1], c[(i + 1) % 4][0], c[(i + 1) % 4][1], false, pen, hdc->rop2);
        return TRUE;
    }
    // Wide pens: the frame is centred on the rectangle's edge, or lies inside
    // it for PS_INSIDEFRAME.
    int half = pen->style == PS_INSIDEFRAME ? 0 : w / 2;
    int64_t grow = pen->style == PS_INSIDEFRAME ? 0 : w - 1 - half;
    RECT o{Sat(int64_t(r.left) - half), Sat(int64_t(r.top) - half), Sat(r.right + grow), Sat(r.bottom + grow)};
    RECT inner{Sat(int64_t(o.left) + w), Sat(int64_t(o.top) + w), Sat(int64_t(o.right) - w), Sat(int64_t(o.bottom) - w)};
    BrushRect(hdc, inner, hdc->brush, hdc->rop2);
    RECT clip;
    if (!gdi::DeviceClip(hdc, &clip)) return TRUE;
    uint32_t v = gdi::ColorToPixel(hdc->surface, pen->color);
    RECT oc = Intersect(o, clip);
    for (int y = oc.top; y < oc.bottom; ++y) {
        if (Empty(inner) || y < inner.top || y >= inner.bottom) {
            FillSpan(hdc->surface, y, oc.left, oc.right, v, hdc->rop2);
        } else {
            FillSpan(hdc->surface, y, oc.left, std::min(oc.right, std::max(oc.left, inner.left)), v, hdc->rop2);
            FillSpan(hdc->surface, y, std::max(oc.left, std::min(oc.right, inner.right)), oc.right, v, hdc->rop2);
        }
    }
    return TRUE;
}

namespace {

// The outline of a pen of one pixel with dashes: the pixels a solid pen
// draws, taken in order around the centre from the rightmost point on
// (counter-clockwise on the screen), each in the dash or the gap its place
// along the outline gives. Gaps take the background colour when the
// background mode is OPAQUE.
void DashedEllipseOutline(DeviceContext* dc, const RECT& r, const QRectF& box, const Dashes& dashes)
{
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    // The whole outline is traced so that the dashes do not depend on the
    // clip; a huge one only where it can be seen.
    const int e = 2;
    RECT whole{Sat(int64_t(r.left) - e), Sat(int64_t(r.top) - e), Sat(int64_t(r.right) + e), Sat(int64_t(r.bottom) + e)};
    const int64_t area = (int64_t(whole.right) - whole.left) * (int64_t(whole.bottom) - whole.top);
    if (area > (int64_t(1) << 24)) whole = Intersect(whole, RECT{clip.left - e, clip.top - e, clip.right + e, clip.bottom + e});
    if (Empty(whole)) return;
    QImage mask(whole.right - whole.left, whole.bottom - whole.top, QImage::Format_RGB32);
    if (mask.isNull()) return;
    mask.fill(0xFF000000);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(-whole.left, -whole.top);
        p.setPen(MaskPen(dc->pen));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box);
    }
    struct Dot {
        double angle;
        int x, y;
    };
    std::vector<Dot> dots;
    const double cx = (double(r.left) + r.right) / 2, cy = (double(r.top) + r.bottom) / 2;
    try {
        for (int y = whole.top; y < whole.bottom; ++y) {
            const auto* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y - whole.top));
            for (int x = whole.left; x < whole.right; ++x)
                if (m[x - whole.left] & 0x00FF00) {
                    double a = std::atan2(cy - (y + 0.5), (x + 0.5) - cx);
                    if (a < 0) a += 2 * M_PI;
                    dots.push_back(Dot{a, x, y});
                }
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    std::sort(dots.begin(), dots.end(), [](const Dot& l, const Dot& d) {
        return l.angle != d.angle ? l.angle < d.angle : (l.y != d.y ? l.y < d.y : l.x < d.x);
    });
    GdiBitmap* s = dc->surface;
    const uint32_t fg = gdi::ColorToPixel(s, dc->pen->color), bg = gdi::ColorToPixel(s, dc->bkColor);
    const bool opaque = dc->bkMode == OPAQUE;
    const SpanFn span = SpanWriter(s, dc->rop2);
    for (size_t i = 0; i < dots.size(); ++i) {
        const Dot& d = dots[i];
        if (d.x < clip.left || d.x >= clip.right || d.y < clip.top || d.y >= clip.bottom) continue;
        int p = int(i % size_t(dashes.period)), k = 0;
        while (p >= dashes.steps[k]) p -= dashes.steps[k++];
        if (!(k & 1))
            span(s, d.y, d.x, d.x + 1, fg);
        else if (opaque)
            span(s, d.y, d.x, d.x + 1, bg);
    }
}

} // namespace

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    if (!hdc) return FALSE;
    if (!hdc->surface) return TRUE;
    RECT r = Normalized(hdc, left, top, right, bottom);
    if (int64_t(r.right) - r.left < 1 || int64_t(r.bottom) - r.top < 1) return TRUE;
    const QRectF box(r.left, r.top, double(r.right) - r.left - 1, double(r.bottom) - r.top - 1);
    // A styled pen of one pixel: the fill, then the dashed outline over it.
    const Dashes* dashes = !NullPen(hdc->pen) && hdc->pen->width <= 1 ? PenDashes(hdc->pen->style) : nullptr;
    const GdiPen* maskPen = dashes ? nullptr : hdc->pen;
    if (!dashes || !NullBrush(hdc->brush)) {
        int e = PenExtra(maskPen);
        MaskShape(hdc, RECT{Sat(int64_t(r.left) - e), Sat(int64_t(r.top) - e), Sat(int64_t(r.right) + e),
                            Sat(int64_t(r.bottom) + e)},
                  maskPen, hdc->brush, [&](QPainter& p) {
                      p.setPen(Qt::NoPen);
                      if (!NullBrush(hdc->brush)) {
                          p.setBrush(QColor::fromRgb(kBrushMark));
                          p.drawEllipse(box.adjusted(0, 0, 1, 1));
                      }
                      if (!NullPen(maskPen)) {
                          p.setPen(MaskPen(maskPen));
                          p.setBrush(Qt::NoBrush);
                          p.drawEllipse(box);
                      }
                  });
    }
    if (dashes) DashedEllipseOutline(hdc, r, box, *dashes);
    return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    if (!hdc || !rect || !brush) return 0;
    if (!hdc->surface) return 1;
    BrushRect(hdc, Normalized(hdc, rect->left, rect->top, rect->right, rect->bottom), brush, R2_COPYPEN);
    return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    if (!hdc || !rect || !brush) return 0;
    if (!hdc->surface) return 1;
    RECT r = Normalized(hdc, rect->left, rect->top, rect->right, rect->bottom);
    if (Empty(r)) return 1;
    BrushRect(hdc, RECT{r.left, r.top, r.right, r.top + 1}, brush, R2_COPYPEN);
    if (int64_t(r.bottom) - r.top > 1)
        BrushRect(hdc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, brush, R2_COPYPEN);
    BrushRect(hdc, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, brush, R2_COPYPEN);
    if (int64_t(r.right) - r.left > 1)
        BrushRect(hdc, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, brush, R2_COPYPEN);
    return 1;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    if (!hdc || !hdc->surface) return CLR_INVALID;
    POINT p = ToDevice(hdc, x, y);
    RECT clip;
    if (!gdi::DeviceClip(hdc, &clip) || p.x < clip.left || p.x >= clip.right || p.y < clip.top ||
        p.y >= clip.bottom)
        return CLR_INVALID;
    uint32_t v = gdi::ColorToPixel(hdc->surface, color);
    gdi::WritePixel(hdc->surface, p.x, p.y, v);
    return gdi::PixelToColor(hdc->surface, v);
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color)
{
    return SetPixel(hdc, x, y, color) != CLR_INVALID ? TRUE : FALSE;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    if (!hdc || !hdc->surface) return CLR_INVALID;
    POINT p = ToDevice(hdc, x, y);
    RECT clip;
    if (!gdi::DeviceClip(hdc, &clip) || p.x < clip.left || p.x >= clip.right || p.y < clip.top ||
        p.y >= clip.bottom)
        return CLR_INVALID;
    return gdi::PixelToColor(hdc->surface, gdi::ReadPixel(hdc->surface, p.x, p.y));
}

