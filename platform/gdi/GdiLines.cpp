// Pen lines of one pixel: rows and columns as runs, slanted lines by an
// error term, dashes by the step's place in the pen's pattern.
#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <cstdint>

#include "platform/gdi/GdiCore.h"

using namespace gdi;

namespace {


// A solid 1-pixel line from (x0, y0) towards (x1, y1) that is horizontal,
// vertical or a single point, written as one run: the pixels from the start
// up to the end point (included only when last is set) that lie in the clip.
void AxisLine(GdiBitmap* s, const RECT& clip, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool last,
              uint32_t v, int rop)
{
    const bool vertical = x0 == x1 && y0 != y1;
    const int64_t from = vertical ? y0 : x0, to = vertical ? y1 : x1, across = vertical ? x0 : y0;
    if (across < (vertical ? clip.left : clip.top) || across >= (vertical ? clip.right : clip.bottom)) return;
    int64_t lo, hi;   // the pixels along the line: [lo, hi)
    if (to >= from) {
        lo = from;
        hi = last ? to + 1 : to;
    } else {
        lo = last ? to : to + 1;
        hi = from + 1;
    }
    lo = std::max<int64_t>(lo, vertical ? clip.top : clip.left);
    hi = std::min<int64_t>(hi, vertical ? clip.bottom : clip.right);
    if (hi <= lo) return;
    if (vertical)
        Run(s, int(across), int(lo), int(hi - lo), true, v, rop);
    else
        Run(s, int(lo), int(across), int(hi - lo), false, v, rop);
}

__int128 FloorDiv(__int128 a, __int128 b)
{
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

__int128 CeilDiv(__int128 a, __int128 b) { return -FloorDiv(-a, b); }

// Narrows the steps [lo, hi] of a line to those whose coordinate
// c0 + floor((2 i d + n) / 2n) lies in [cmin, cmax); lo > hi when none does.
[[gnu::noinline]] void StepsWithin(int64_t c0, int64_t d, int64_t n, int64_t cmin, int64_t cmax, int64_t& lo,
                                   int64_t& hi)
{
    if (d == 0) {
        if (c0 < cmin || c0 >= cmax) hi = lo - 1;
        return;
    }
    // The coordinate is at least c0 + k from step (2k - 1) n / 2d on (rounded
    // up) when it grows, up to that step (rounded down) when it falls.
    auto edge = [&](int64_t c) { return (__int128(2) * (c - c0) - 1) * n; };
    const __int128 d2 = __int128(2) * d;
    __int128 first, final;
    if (d > 0) {
        first = CeilDiv(edge(cmin), d2);
        final = CeilDiv(edge(cmax), d2) - 1;
    } else {
        first = FloorDiv(edge(cmax), d2) + 1;
        final = FloorDiv(edge(cmin), d2);
    }
    if (first > lo) lo = int64_t(std::min<__int128>(first, __int128(hi) + 1));
    if (final < hi) hi = int64_t(std::max<__int128>(final, __int128(lo) - 1));
}

// floor((2 i d + n) / 2n), its remainder in *rest.
[[gnu::noinline]] int64_t FirstStep(int64_t i, int64_t d, int64_t n, int64_t* rest)
{
    const __int128 num = __int128(2) * i * d + n;
    const __int128 q = FloorDiv(num, __int128(2) * n);
    *rest = int64_t(num - q * (__int128(2) * n));
    return int64_t(q);
}

} // namespace

// Where a slanted line stands: its pixel, as a byte offset from the start of
// the pixel block (formats written in place) or as coordinates (the others),
// and the error term of the minor coordinate, kept in [0, limit): every step
// moves the major coordinate and adds inc to the term; when the term reaches
// limit it drops by limit and the minor coordinate moves too.
struct gdi::LineCursor {
    ptrdiff_t at = 0;
    ptrdiff_t majorBytes = 0, minorBytes = 0;
    int x = 0, y = 0;
    int majorX = 0, majorY = 0, minorX = 0, minorY = 0;
    int64_t err = 0, inc = 0, limit = 1;
};

namespace {

// count pixels of the line from the cursor, each combined with v through pen
// mode Rop and kept to the bits of the format; the cursor ends on the pixel
// after them.
template <int Bytes, int Rop>
struct WalkKernel {
    static void Run(GdiBitmap* s, LineCursor& c, int64_t count, uint32_t v)
    {
        int64_t err = c.err;
        const int64_t inc = c.inc, limit = c.limit;
        if constexpr (Bytes > 0) {
            uint8_t* const bits = s->bits;
            ptrdiff_t at = c.at;
            const ptrdiff_t major = c.majorBytes, minor = c.minorBytes;
            for (int64_t i = 0; i < count; ++i) {
                if constexpr (Rop == R2_COPYPEN)
                    StorePixel<Bytes>(bits + at, v);
                else
                    StorePixel<Bytes>(bits + at, gdi::Rop2(Rop, v, LoadPixel<Bytes>(bits + at)));
                at += major;
                err += inc;
                if (err >= limit) {
                    err -= limit;
                    at += minor;
                }
            }
            c.at = at;
        } else {
            const uint32_t mask = gdi::PixelMask(s);
            int x = c.x, y = c.y;
            for (int64_t i = 0; i < count; ++i) {
                gdi::WritePixel(s, x, y, gdi::Rop2(Rop, v, gdi::ReadPixel(s, x, y)) & mask);
                x += c.majorX;
                y += c.majorY;
                err += inc;
                if (err >= limit) {
                    err -= limit;
                    x += c.minorX;
                    y += c.minorY;
                }
            }
            c.x = x;
            c.y = y;
        }
        c.err = err;
    }
};

// Moves the cursor count pixels on without drawing.
void SkipLine(LineCursor& c, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        c.at += c.majorBytes;
        c.x += c.majorX;
        c.y += c.majorY;
        c.err += c.inc;
        if (c.err >= c.limit) {
            c.err -= c.limit;
            c.at += c.minorBytes;
            c.x += c.minorX;
            c.y += c.minorY;
        }
    }
}

// The slanted or styled 1-pixel line from (x0, y0) towards (x1, y1) with a
// resolved pen: pixel i of the line lies at (x0 + floor((2 i dx + n) / 2n),
// y0 + floor((2 i dy + n) / 2n)), n the longer side. The first pixel in the
// clip is found by exact arithmetic, the rest by stepping an error term.
void SteppedLine(const LinePen& pen, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool last)
{
    const RECT& clip = pen.clip;
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int64_t n = std::max(adx, ady);
    const int64_t iEnd = last ? n : n - 1;
    if (iEnd < 0 || pen.rop == R2_NOP) return;
    // The steps whose pixels lie in the clip: all of them when both ends do.
    int64_t lo = 0, hi = iEnd;
    if (std::min(x0, x1) < clip.left || std::max(x0, x1) >= clip.right || std::min(y0, y1) < clip.top ||
        std::max(y0, y1) >= clip.bottom) {
        if (n == 0) return;
        StepsWithin(x0, dx, n, clip.left, clip.right, lo, hi);
        StepsWithin(y0, dy, n, clip.top, clip.bottom, lo, hi);
        if (lo > hi) return;
    }

    // The cursor on step lo. The major coordinate moves one pixel a step.
    GdiBitmap* s = pen.surface;
    const bool xMajor = adx >= ady;
    const int64_t dMinor = xMajor ? dy : dx;
    const int sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1, sMinor = dMinor < 0 ? -1 : 1;
    LineCursor c;
    c.limit = n > 0 ? 2 * n : 1;
    c.inc = 2 * (dMinor < 0 ? -dMinor : dMinor);
    const int64_t major = (xMajor ? x0 : y0) + sMajor * lo;
    int64_t minor = xMajor ? y0 : x0, rest = n;   // floor and remainder of (2 lo dMinor + n) / 2n
    if (lo > 0) minor += FirstStep(lo, dMinor, n, &rest);
    c.err = dMinor < 0 ? c.limit - 1 - rest : rest;
    c.x = int(xMajor ? major : minor);
    c.y = int(xMajor ? minor : major);
    (xMajor ? c.majorX : c.majorY) = sMajor;
    (xMajor ? c.minorY : c.minorX) = sMinor;
    if (const int B = pen.bytes) {
        const ptrdiff_t row = RowStep(s);
        c.at = (s->Row(c.y) - s->bits) + ptrdiff_t(c.x) * B;
        c.majorBytes = xMajor ? sMajor * B : sMajor * row;
        c.minorBytes = xMajor ? sMinor * row : sMinor * B;
    }

    if (!pen.pattern) {
        pen.walk(s, c, hi - lo + 1, pen.fg);
        return;
    }
    // Dashes and gaps by the step's place in the pattern, counted from the
    // start of the line.
    const int* pattern = pen.pattern;
    for (int64_t i = lo; i <= hi;) {
        int64_t p = i % pen.period;
        int k = 0;
        while (p >= pattern[k]) p -= pattern[k++];
        const int64_t count = std::min<int64_t>(pattern[k] - p, hi - i + 1);
        if (!(k & 1))
            pen.walk(s, c, count, pen.fg);
        else if (pen.opaque)
            pen.walk(s, c, count, pen.bg);
        else
            SkipLine(c, count);
        i += count;
    }
}

// The 1-pixel line with a resolved pen; the end point is drawn only when
// last is set.
void PenLine(const LinePen& pen, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool last)
{
    if (!pen.pattern && y0 == y1 && y0 >= pen.clip.top && y0 < pen.clip.bottom) {
        // A row: one span.
        int64_t lo = x1 >= x0 ? x0 : (last ? x1 : x1 + 1);
        int64_t hi = x1 >= x0 ? (last ? x1 + 1 : x1) : x0 + 1;
        lo = std::max<int64_t>(lo, pen.clip.left);
        hi = std::min<int64_t>(hi, pen.clip.right);
        if (hi > lo) pen.span(pen.surface, int(y0), int(lo), int(hi), pen.fg);
        return;
    }
    if (!pen.pattern && (x0 == x1 || y0 == y1))
        AxisLine(pen.surface, pen.clip, x0, y0, x1, y1, last, pen.fg, pen.rop);
    else
        SteppedLine(pen, x0, y0, x1, y1, last);
}

// Whether the segment from a to b (device points) lies in the clip, so that
// PlainLine32 may step it.
inline bool SegmentInClip(const RECT& clip, POINT a, POINT b)
{
    return std::min(a.x, b.x) >= clip.left && std::max(a.x, b.x) < clip.right && std::min(a.y, b.y) >= clip.top &&
           std::max(a.y, b.y) < clip.bottom;
}

// The line of a solid pen copied onto 32-bit pixels from a towards b, end
// point left out, both ends inside the clip: the pixels SteppedLine draws,
// pixel i at (x0 + floor((2 i dx + n) / 2n), y0 + floor((2 i dy + n) / 2n)).
// at is pixel a, row the step from a row to the next, in bytes; the line
// returns pixel b (its step n), where a line that goes on from b starts.
// Directions and the major axis are taken by masks rather than branches:
// an outline's edges turn every way, and each wrong guess costs more than
// the few pixels of a short edge.
inline uint8_t* PlainLine32(uint8_t* at, ptrdiff_t row, uint32_t v, POINT a, POINT b)
{
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const int64_t sx = dx >> 63, sy = dy >> 63;   // all ones when negative
    const int64_t adx = (dx ^ sx) - sx, ady = (dy ^ sy) - sy;
    const int64_t xMajor = -int64_t(adx >= ady);   // all ones when x is the major axis
    const int64_t n = (adx & xMajor) | (ady & ~xMajor);
    if (n == 0) return at;
    const ptrdiff_t stepX = (4 ^ sx) - sx, stepY = (row ^ sy) - sy;
    const ptrdiff_t major = (stepX & xMajor) | (stepY & ~xMajor);
    const ptrdiff_t minor = (stepY & xMajor) | (stepX & ~xMajor);
    const int64_t minorLength = (ady & xMajor) | (adx & ~xMajor);
    const int64_t minorBack = (sy & xMajor) | (sx & ~xMajor);   // all ones when the minor coordinate falls
    const int64_t limit = 2 * n, inc = 2 * minorLength;
    // The error term less limit: the minor step comes when it reaches 0
    // (taken without a branch).
    int64_t err = n + minorBack - limit;
    for (int64_t i = 0; i < n; ++i) {
        std::memcpy(at, &v, 4);
        err += inc;
        const int64_t carry = ~(err >> 63);   // all ones when err >= 0
        err -= limit & carry;
        at += major + (minor & carry);
    }
    return at;
}

// Pixel p of the 32-bit surface whose row 0 is at row0.
inline uint8_t* Pixel32(uint8_t* row0, ptrdiff_t row, POINT p) { return row0 + ptrdiff_t(p.y) * row + ptrdiff_t(p.x) * 4; }

} // namespace

namespace gdi {

const Dashes* PenDashes(int style)
{
    // Dash, gap, dash... in pixels along the major axis.
    static const Dashes kDashes[] = {
        {{18, 6}, 2, 24},
        {{3, 3}, 2, 6},
        {{9, 6, 3, 6}, 4, 24},
        {{9, 3, 3, 3, 3, 3}, 6, 24},
    };
    switch (style) {
    case PS_DASH: return &kDashes[0];
    case PS_DOT: return &kDashes[1];
    case PS_DASHDOT: return &kDashes[2];
    case PS_DASHDOTDOT: return &kDashes[3];
    }
    return nullptr;
}

// Resolves a pen for lines of one pixel (a wider pen's style drawn solid)
// for the DC's surface and the device clip given.
void ResolveLinePen(DeviceContext* dc, const RECT& clip, const GdiPen* pen, int rop, LinePen* out)
{
    GdiBitmap* s = dc->surface;
    out->surface = s;
    out->clip = clip;
    const Dashes* dashes = pen->width <= 1 ? PenDashes(pen->style) : nullptr;
    out->pattern = dashes ? dashes->steps : nullptr;
    out->period = dashes ? dashes->period : 0;
    out->fg = gdi::ColorToPixel(s, pen->color);
    out->bg = dashes ? gdi::ColorToPixel(s, dc->bkColor) : 0;
    out->opaque = dc->bkMode == OPAQUE;
    out->rop = rop;
    out->bytes = PixelBytes(s);
    out->span = SpanWriter(s, rop);
    out->walk = KernelFor<WalkKernel>(s, rop);
}

// The same for the DC's own clip; false when nothing can be drawn.
bool ResolveLinePen(DeviceContext* dc, const GdiPen* pen, int rop, LinePen* out)
{
    RECT clip;
    if (!dc->surface || !gdi::DeviceClip(dc, &clip)) return false;
    ResolveLinePen(dc, clip, pen, rop, out);
    return true;
}

// The 1-pixel line from (x0, y0) towards (x1, y1) in device coordinates; the
// end point is drawn only when last is set. Styled pens draw their gaps in
// the background colour when the background mode is OPAQUE.
void RasterLine(DeviceContext* dc, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool last,
                const GdiPen* pen, int rop)
{
    LinePen p;
    if (ResolveLinePen(dc, pen, rop, &p)) PenLine(p, x0, y0, x1, y1, last);
}

// The closed outline of device points pts with the DC's pen of one pixel,
// each edge drawn as PenSegment draws it, the pen resolved once for the
// device clip given (not empty); inside tells that every point lies in it.
void ThinOutline(DeviceContext* dc, const RECT& clip, const POINT* pts, int count, bool inside)
{
    const GdiPen* pen = dc->pen;
    GdiBitmap* s = dc->surface;
    if (count < 2 || NullPen(pen) || !s) return;
    // A solid pen copied onto 32-bit pixels: edges with both ends in the clip
    // are stepped here.
    if (s->bpp == 32 && dc->rop2 == R2_COPYPEN && !PenDashes(pen->style)) {
        const uint32_t v = gdi::ColorToPixel(s, pen->color);
        const ptrdiff_t row = RowStep(s);
        uint8_t* const row0 = s->Row(0);
        if (inside) {
            // Each edge starts where the one before ended.
            uint8_t* at = Pixel32(row0, row, pts[0]);
            for (int i = 0; i + 1 < count; ++i) at = PlainLine32(at, row, v, pts[i], pts[i + 1]);
            PlainLine32(at, row, v, pts[count - 1], pts[0]);
            return;
        }
        LinePen p;
        ResolveLinePen(dc, clip, pen, dc->rop2, &p);
        for (int i = 0; i < count; ++i) {
            const POINT a = pts[i], b = pts[i + 1 < count ? i + 1 : 0];
            if (SegmentInClip(clip, a, b))
                PlainLine32(Pixel32(row0, row, a), row, v, a, b);
            else
                PenLine(p, a.x, a.y, b.x, b.y, false);
        }
        return;
    }
    LinePen p;
    ResolveLinePen(dc, clip, pen, dc->rop2, &p);
    for (int i = 0; i < count; ++i) {
        const POINT a = pts[i], b = pts[i + 1 < count ? i + 1 : 0];
        PenLine(p, a.x, a.y, b.x, b.y, false);
    }
}

// A segment with the DC's pen (end point excluded for thin pens).
void PenSegment(DeviceContext* dc, POINT a, POINT b)
{
    const GdiPen* pen = dc->pen;
    if (NullPen(pen) || !dc->surface) return;
    if (pen->width <= 1)
        RasterLine(dc, a.x, a.y, b.x, b.y, false, pen, dc->rop2);
    else
        WideSegment(dc, a, b, pen);
}

} // namespace gdi

// ===== lines and shapes =====

BOOL MoveToEx(HDC hdc, int x, int y, POINT* old)
{
    if (!hdc) return FALSE;
    if (old) *old = hdc->pos;
    hdc->pos = POINT{x, y};
    return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, POINT* pos)
{
    if (!hdc || !pos) return FALSE;
    *pos = hdc->pos;
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y)
{
    if (!hdc) return FALSE;
    PenSegment(hdc, ToDevice(hdc, hdc->pos.x, hdc->pos.y), ToDevice(hdc, x, y));
    hdc->pos = POINT{x, y};
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* pts, int count)
{
    if (!hdc || !pts || count < 2) return FALSE;
    if (NullPen(hdc->pen) || !hdc->surface) return TRUE;
    if (hdc->pen->width <= 1) {
        for (int i = 1; i < count; ++i)
            PenSegment(hdc, ToDevice(hdc, pts[i - 1].x, pts[i - 1].y), ToDevice(hdc, pts[i].x, pts[i].y));
        return TRUE;
    }
    WidePolyline(hdc, pts, count);
    return TRUE;
}

// ===== runs of segments =====

gdi::PenRuns::PenRuns(HDC hdc) : dc_(hdc)
{
    if (!hdc || NullPen(hdc->pen) || !hdc->surface) return;
    draw_ = true;
    thin_ = hdc->pen->width <= 1 && ResolveLinePen(hdc, hdc->pen, hdc->rop2, &pen_);
}

void gdi::PenRuns::Segment(int x1, int y1, int x2, int y2)
{
    if (!dc_) return;
    dc_->pos = POINT{x2, y2};
    if (!draw_) return;
    const POINT a = ToDevice(dc_, x1, y1), b = ToDevice(dc_, x2, y2);
    if (!thin_) {
        PenSegment(dc_, a, b);
        return;
    }
    // A solid pen copied onto 32-bit pixels steps a segment that lies in the
    // clip without the per-line set-up of the general walk.
    if (pen_.bytes == 4 && !pen_.pattern && pen_.rop == R2_COPYPEN && SegmentInClip(pen_.clip, a, b))
        PlainLine32(Pixel32(pen_.surface->Row(0), RowStep(pen_.surface), a), RowStep(pen_.surface), pen_.fg, a, b);
    else
        PenLine(pen_, a.x, a.y, b.x, b.y, false);
}

void gdi::PenRuns::Row(int y, int x1, int x2)
{
    if (!thin_ || pen_.pattern) {
        Segment(x1, y, x2, y);
        return;
    }
    dc_->pos = POINT{x2, y};
    // As PenLine draws a row of a solid pen, end point left out.
    const int64_t dy = Sat(int64_t(y) + dc_->viewport.y);
    if (dy < pen_.clip.top || dy >= pen_.clip.bottom) return;
    const int64_t a = Sat(int64_t(x1) + dc_->viewport.x), b = Sat(int64_t(x2) + dc_->viewport.x);
    const int64_t lo = std::max<int64_t>(b >= a ? a : b + 1, pen_.clip.left);
    const int64_t hi = std::min<int64_t>(b >= a ? b : a + 1, pen_.clip.right);
    if (hi > lo) pen_.span(pen_.surface, int(dy), int(lo), int(hi), pen_.fg);
}
