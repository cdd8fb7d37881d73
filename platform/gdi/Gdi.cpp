// Device contexts, GDI objects, shapes and blits on raster surfaces.
#include "platform/gdi/Gdi.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/Raster.h"

namespace {

// The largest pixel block the layer makes (bytes) and side (pixels).
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 30;
// The side limit keeps the stride within an int (at most 4 MiB at 32 bits), the byte limit the
// whole block: 32768 x 8192 at 32 bits is exactly 1 GiB and still allowed.
constexpr int kMaxSide = 1 << 20;

// Right and bottom are exclusive, so equal edges hold no pixel.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// A result without pixels is turned into all zeros, so callers can loop over it without seeing
// reversed edges: columns 0-10 and 20-30 would otherwise give left 20, right 10.
RECT Intersect(const RECT& a, const RECT& b)
{
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (Empty(r)) r = RECT{0, 0, 0, 0};
    return r;
}

// Holds a 64-bit coordinate at the int limits instead of letting it wrap, which would turn a far
// right edge into a far left one.
int32_t Sat(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// RGBQUAD stores blue, green, red: the second entry is dark red, not dark blue.
const RGBQUAD kVga16[16] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0},
};

// --- stock objects ---

struct Stock {
    // Indexed directly by the stock constants WHITE_BRUSH (0) to NULL_BRUSH (5), so the order of
    // the greys below matters.
    GdiBrush brushes[6];
    // White, black and null pen, indexed by the stock constant less WHITE_PEN.
    GdiPen pens[3];
    // The 1 x 1 monochrome bitmap that a new memory DC holds until a real one is selected.
    // DeviceClip refuses it, so drawing on such a DC does nothing.
    GdiBitmap bitmap;
    uint8_t monoBits[4] = {0, 0, 0, 0};
    Stock()
    {
        const COLORREF greys[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
        for (int i = 0; i < 6; ++i) {
            // The stock mark keeps these shared objects out of the selection count and makes
            // DeleteObject leave them alone.
            brushes[i].stock = true;
            brushes[i].style = i == NULL_BRUSH ? BS_NULL : BS_SOLID;
            brushes[i].color = i < 5 ? greys[i] : 0;
        }
        for (int i = 0; i < 3; ++i) {
            pens[i].stock = true;
            pens[i].color = i == 0 ? 0xFFFFFF : 0;
            pens[i].style = i == 2 ? PS_NULL : PS_SOLID;
        }
        bitmap.stock = true;
        bitmap.width = bitmap.height = 1;
        bitmap.bpp = 1;
        bitmap.stride = 4;
        // The bits are the array inside this struct, so the destructor must not free them.
        bitmap.ownsBits = false;
        bitmap.bits = monoBits;
        bitmap.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    }
};

// Built on first use and shared by all DCs for the life of the program.
Stock& Stocks()
{
    static Stock s;
    return s;
}

// Ends one selection of an object. If DeleteObject was called while it was selected, the last
// release deletes it here, so the pointer must not be used afterwards.
void Release(GdiObject* obj)
{
    if (!obj || obj->stock) return;
    if (obj->selected > 0) --obj->selected;
    if (obj->selected == 0 && obj->deletePending) delete obj;
}

// Counts one more DC that holds the object; each such call needs a matching Release.
void Acquire(GdiObject* obj)
{
    if (obj && !obj->stock) ++obj->selected;
}

} // namespace
namespace gdi { std::vector<RGBQUAD> DefaultColors(int bpp); }
namespace {

GdiBitmap* NewBitmap(int w, int h, int bpp, bool topDown)
{
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
    // Rows are padded to whole 4-byte units, as DIBs require: 5 pixels at 24 bits are 120 bits and
    // take 16 bytes.
    uint64_t stride = ((uint64_t(w) * uint64_t(bpp) + 31) / 32) * 4;
    uint64_t size = stride * uint64_t(h);
    if (size > kMaxImageBytes) return nullptr;
    auto* b = new GdiBitmap;
    // Zeroed, so a new bitmap starts as pixel value 0 throughout. It must come from the malloc
    // family because the destructor and ResizeSurface release it with std::free.
    b->bits = static_cast<uint8_t*>(std::calloc(size_t(size), 1));
    if (!b->bits) {
        delete b;
        return nullptr;
    }
    b->width = w;
    b->height = h;
    b->bpp = bpp;
    b->stride = int(stride);
    b->topDown = topDown;
    b->colors = gdi::DefaultColors(bpp);
    return b;
}

COLORREF BrushColor(const DeviceContext* dc) { return dc->brush ? dc->brush->color : 0; }

// A missing brush counts as a null brush, so callers need one test before they use the pointer.
bool NullBrush(const GdiBrush* b) { return !b || b->style == BS_NULL; }
bool NullPen(const GdiPen* p) { return !p || p->style == PS_NULL; }

// True when the hatch of a hatched brush covers device pixel (x, y).
bool HatchCovers(int hatch, int x, int y)
{
    // The pattern repeats every 8 pixels and is tied to device pixel (0, 0), not to the shape, so
    // hatches of neighbouring shapes join. The forward diagonal f covers (0, 0), (1, 1) and (8,
    // 0).
    bool h = (y & 7) == 0, v = (x & 7) == 0, f = ((x - y) & 7) == 0, b = ((x + y) & 7) == 0;
    switch (hatch) {
    case HS_HORIZONTAL: return h;
    case HS_VERTICAL: return v;
    case HS_FDIAGONAL: return f;
    case HS_BDIAGONAL: return b;
    case HS_CROSS: return h || v;
    case HS_DIAGCROSS: return f || b;
    }
    return false;
}

// --- spans ---

// The distance in bytes from device row y to row y + 1.
ptrdiff_t RowStep(const GdiBitmap* s)
{
    // Bottom-up bitmaps hold the lowest device row first in memory, so going down one row means
    // going back one stride.
    return s->topDown ? ptrdiff_t(s->stride) : -ptrdiff_t(s->stride);
}

// Pixels kept whole in 4, 3 or 1 bytes (32, 24 and 8 bits), read and
// written in place at p.
template <int Bytes>
uint32_t LoadPixel(const uint8_t* p)
{
    if constexpr (Bytes == 4) {
        // A memcpy reads the four bytes without any demand on the alignment of p.
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (Bytes == 3) {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    } else {
        static_assert(Bytes == 1);
        return *p;
    }
}

template <int Bytes>
void StorePixel(uint8_t* p, uint32_t v)
{
    if constexpr (Bytes == 4) {
        std::memcpy(p, &v, 4);
    } else if constexpr (Bytes == 3) {
        // Writes exactly three bytes; a 4-byte store would damage the next pixel, or run past the
        // block on the last one.
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    } else {
        static_assert(Bytes == 1);
        *p = uint8_t(v);
    }
}

// Calls f with std::integral_constant<int, bytes per pixel> for the formats
// written in place (32, 24 and 8 bits), with bytes 0 for the others.
template <class F>
void WithPixelBytes(const GdiBitmap* s, F&& f)
{
    // The byte count is passed as a type, so the callee can use it as a compile-time constant and
    // gets its own loop for each format.
    switch (s->bpp) {
    case 32: f(std::integral_constant<int, 4>{}); return;
    case 24: f(std::integral_constant<int, 3>{}); return;
    case 8: f(std::integral_constant<int, 1>{}); return;
    }
    f(std::integral_constant<int, 0>{});
}

// n pixels from device pixel (x, y) (already clipped), along the row or, when
// vertical is set, down the column, each replaced by op(old value) kept to the
// bits of the format.
template <class Op>
void RunWith(GdiBitmap* s, int x, int y, int n, bool vertical, Op op)
{
    // A 32-bit row lies contiguous in memory and needs no mask, so it runs as a plain loop over
    // whole words.
    if (s->bpp == 32 && !vertical) {
        auto* row = reinterpret_cast<uint32_t*>(s->Row(y) + size_t(x) * 4);
        for (int i = 0; i < n; ++i) row[i] = op(row[i]);
        return;
    }
    WithPixelBytes(s, [&](auto bytes) {
        constexpr int B = decltype(bytes)::value;
        if constexpr (B > 0) {
            uint8_t* p = s->Row(y) + size_t(x) * B;
            const ptrdiff_t step = vertical ? RowStep(s) : B;
            for (int i = 0; i < n; ++i, p += step) StorePixel<B>(p, op(LoadPixel<B>(p)));
        } else {
            // Pen modes that invert can set bits above the pixel's width; the mask removes them
            // before a 16, 4 or 1-bit pixel is written.
            const uint32_t mask = gdi::PixelMask(s);
            for (int i = 0; i < n; ++i) {
                int px = vertical ? x : x + i, py = vertical ? y + i : y;
                gdi::WritePixel(s, px, py, op(gdi::ReadPixel(s, px, py)) & mask);
            }
        }
    });
}

// Calls f with op(pen value, old value) -> new value for pen mode rop, the
// mode resolved here once rather than for every pixel.
template <class F>
void WithPenMode(int rop, F&& f)
{
    // Turns the mode into a type, so Rop2 is called with a constant inside the pixel loop.
    auto with = [&](auto mode) {
        f([](uint32_t v, uint32_t d) { return gdi::Rop2(decltype(mode)::value, v, d); });
    };
    using M = int;
    switch (rop) {
    case R2_BLACK: with(std::integral_constant<M, R2_BLACK>{}); break;
    case R2_NOTMERGEPEN: with(std::integral_constant<M, R2_NOTMERGEPEN>{}); break;
    case R2_MASKNOTPEN: with(std::integral_constant<M, R2_MASKNOTPEN>{}); break;
    case R2_NOTCOPYPEN: with(std::integral_constant<M, R2_NOTCOPYPEN>{}); break;
    case R2_MASKPENNOT: with(std::integral_constant<M, R2_MASKPENNOT>{}); break;
    case R2_NOT: with(std::integral_constant<M, R2_NOT>{}); break;
    case R2_XORPEN: with(std::integral_constant<M, R2_XORPEN>{}); break;
    case R2_NOTMASKPEN: with(std::integral_constant<M, R2_NOTMASKPEN>{}); break;
    case R2_MASKPEN: with(std::integral_constant<M, R2_MASKPEN>{}); break;
    case R2_NOTXORPEN: with(std::integral_constant<M, R2_NOTXORPEN>{}); break;
    case R2_MERGENOTPEN: with(std::integral_constant<M, R2_MERGENOTPEN>{}); break;
    case R2_COPYPEN: with(std::integral_constant<M, R2_COPYPEN>{}); break;
    case R2_MERGEPENNOT: with(std::integral_constant<M, R2_MERGEPENNOT>{}); break;
    case R2_MERGEPEN: with(std::integral_constant<M, R2_MERGEPEN>{}); break;
    case R2_WHITE: with(std::integral_constant<M, R2_WHITE>{}); break;
    // Any other mode is passed on as a run-time value. Run and SteppedLine return early for
    // R2_NOP, so it does not get this far.
    default: f([rop](uint32_t v, uint32_t d) { return gdi::Rop2(rop, v, d); }); break;
    }
}

// The pixels of a run (see RunWith) combined with pen value v through pen
// mode rop.
void Run(GdiBitmap* s, int x, int y, int n, bool vertical, uint32_t v, int rop)
{
    // R2_NOP leaves the destination as it is, so there is nothing to write.
    if (n <= 0 || rop == R2_NOP) return;
    WithPenMode(rop, [&](auto op) { RunWith(s, x, y, n, vertical, [v, op](uint32_t d) { return op(v, d); }); });
}

// Pixels x0..x1-1 of device row y (already clipped) with value v and a pen mode.
void FillSpan(GdiBitmap* s, int y, int x0, int x1, uint32_t v, int rop)
{
    // The end x1 is exclusive; an empty or reversed span writes nothing.
    if (x1 > x0) Run(s, x0, y, x1 - x0, false, v, rop);
}

// A brush span: solid brushes in one go, hatched ones pixel by pixel.
void BrushSpan(DeviceContext* dc, int y, int x0, int x1, const GdiBrush* br, int rop)
{
    // The surface is not tested here: callers must first have clipped through DeviceClip, which
    // fails without one.
    GdiBitmap* s = dc->surface;
    if (NullBrush(br) || x1 <= x0) return;
    if (br->style != BS_HATCHED) {
        FillSpan(s, y, x0, x1, gdi::ColorToPixel(s, br->color), rop);
        return;
    }
    // Hatch lines take the brush colour. The gaps take the DC's background colour in OPAQUE mode
    // and are otherwise left as they are.
    uint32_t fg = gdi::ColorToPixel(s, br->color), bg = gdi::ColorToPixel(s, dc->bkColor);
    for (int x = x0; x < x1; ++x) {
        if (HatchCovers(br->hatch, x, y))
            FillSpan(s, y, x, x + 1, fg, rop);
        else if (dc->bkMode == OPAQUE)
            FillSpan(s, y, x, x + 1, bg, rop);
    }
}

// A device rectangle filled with a brush, within the clip.
void BrushRect(DeviceContext* dc, RECT r, const GdiBrush* br, int rop)
{
    // DeviceClip also fails for a missing or stock surface, which is what makes the span calls
    // below valid.
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    r = Intersect(r, clip);
    for (int y = r.top; y < r.bottom; ++y) BrushSpan(dc, y, r.left, r.right, br, rop);
}

// --- lines ---

const int kDash[] = {18, 6};
// Lengths in pixels, alternately drawn and left as gap, starting with a drawn part: a dot pen
// repeats after 3 + 3 = 6 pixels.
const int kDot[] = {3, 3};
const int kDashDot[] = {9, 6, 3, 6};
const int kDashDotDot[] = {9, 3, 3, 3, 3, 3};

// A solid 1-pixel line from (x0, y0) towards (x1, y1) that is horizontal,
// vertical or a single point, written as one run: the pixels from the start
// up to the end point (included only when last is set) that lie in the clip.
void AxisLine(GdiBitmap* s, const RECT& clip, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool last,
              uint32_t v, int rop)
{
    // A single point is not vertical and goes through the row branch, with lo and hi around x0.
    const bool vertical = x0 == x1 && y0 != y1;
    const int64_t from = vertical ? y0 : x0, to = vertical ? y1 : x1, across = vertical ? x0 : y0;
    if (across < (vertical ? clip.left : clip.top) || across >= (vertical ? clip.right : clip.bottom)) return;
    int64_t lo, hi;   // the pixels along the line: [lo, hi)
    // The end point is left out on whichever side it lies. From 10 towards 5 without last gives lo
    // = 6 and hi = 11, that is pixels 6 to 10.
    if (to >= from) {
        lo = from;
        hi = last ? to + 1 : to;
    } else {
        lo = last ? to : to + 1;
        hi = from + 1;
    }
    // Clipping happens in 64 bits, so the casts to int below act on values already inside the
    // surface.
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
    // C++ division cuts towards zero, which is wrong for coordinates left of or above 0: -7 / 2
    // gives -3 and is lowered to -4.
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
    // The coordinate is constant, so either all steps fit or none; hi = lo - 1 marks the empty
    // range.
    if (d == 0) {
        if (c0 < cmin || c0 >= cmax) hi = lo - 1;
        return;
    }
    // The coordinate is at least c0 + k from step (2k - 1) n / 2d on (rounded
    // up) when it grows, up to that step (rounded down) when it falls.
    auto edge = [&](int64_t c) { return (__int128(2) * (c - c0) - 1) * n; };
    // With coordinates over the full int range, 2 * c * n can reach about 2^65, hence the 128-bit
    // values.
    const __int128 d2 = __int128(2) * d;
    __int128 first, final;
    // Example: c0 = 0, d = 3, n = 10 and the range [1, 3). The first step is ceil(10 / 6) = 2 and
    // the last ceil(50 / 6) - 1 = 8; steps 1 and 9 would give coordinates 0 and 3.
    if (d > 0) {
        first = CeilDiv(edge(cmin), d2);
        final = CeilDiv(edge(cmax), d2) - 1;
    } else {
        first = FloorDiv(edge(cmax), d2) + 1;
        final = FloorDiv(edge(cmin), d2);
    }
    // Limiting to one past the other end before narrowing keeps the value within 64 bits and still
    // leaves lo > hi when no step fits.
    if (first > lo) lo = int64_t(std::min<__int128>(first, __int128(hi) + 1));
    if (final < hi) hi = int64_t(std::max<__int128>(final, __int128(lo) - 1));
}

// floor((2 i d + n) / 2n), its remainder in *rest.
[[gnu::noinline]] int64_t FirstStep(int64_t i, int64_t d, int64_t n, int64_t* rest)
{
    // Adding n is the half that rounds to the nearest pixel. Step 5 with d = 3, n = 10 gives (30 +
    // 10) / 20 = 2, remainder 0.
    const __int128 num = __int128(2) * i * d + n;
    const __int128 q = FloorDiv(num, __int128(2) * n);
    *rest = int64_t(num - q * (__int128(2) * n));
    return int64_t(q);
}

// Where a slanted line stands: its pixel, as a byte offset from the start of
// the pixel block (formats written in place) or as coordinates (the others),
// and the error term of the minor coordinate, kept in [0, limit): every step
// moves the major coordinate and adds inc to the term; when the term reaches
// limit it drops by limit and the minor coordinate moves too.
struct LineCursor {
    // An offset rather than a pointer, because after the last pixel the cursor may stand outside
    // the block.
    ptrdiff_t at = 0;
    ptrdiff_t majorBytes = 0, minorBytes = 0;
    int x = 0, y = 0;
    int majorX = 0, majorY = 0, minorX = 0, minorY = 0;
    // err must start in [0, limit) and inc must not exceed limit, since a step subtracts limit at
    // most once.
    int64_t err = 0, inc = 0, limit = 1;
};

// count pixels of the line from the cursor, each replaced by op(v, old value)
// kept to the bits of the format; the cursor ends on the pixel after them.
template <int Bytes, class Op>
void WalkLine(GdiBitmap* s, LineCursor& c, int64_t count, uint32_t v, Op op)
{
    int64_t err = c.err;
    const int64_t inc = c.inc, limit = c.limit;
    if constexpr (Bytes > 0) {
        uint8_t* const bits = s->bits;
        ptrdiff_t at = c.at;
        const ptrdiff_t major = c.majorBytes, minor = c.minorBytes;
        for (int64_t i = 0; i < count; ++i) {
            StorePixel<Bytes>(bits + at, op(v, LoadPixel<Bytes>(bits + at)));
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
            gdi::WritePixel(s, x, y, op(v, gdi::ReadPixel(s, x, y)) & mask);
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
    // Written back so that the next dash or gap goes on exactly where this one ended.
    c.err = err;
}

// Moves the cursor count pixels on without drawing.
void SkipLine(LineCursor& c, int64_t count)
{
    // Advances both the byte offset and the coordinates, so it serves the formats written in place
    // as well as the others. The error term must advance too, or the line would bend after a gap.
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

// RasterLine for every line that AxisLine does not take: pixel i of the line
// lies at (x0 + floor((2 i dx + n) / 2n), y0 + floor((2 i dy + n) / 2n)), n
// the longer side. The first pixel in the clip is found by exact arithmetic,
// the rest by stepping an error term. Kept out of line so that the common
// row and column lines do not pay for its set-up.
[[gnu::noinline]] void SteppedLine(DeviceContext* dc, const RECT& clip, int64_t x0, int64_t y0, int64_t x1,
                                   int64_t y1, bool last, const GdiPen* pen, int rop)
{
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int64_t n = std::max(adx, ady);
    // Without the end point the last step is n - 1; for a single point that is -1 and nothing is
    // drawn.
    const int64_t iEnd = last ? n : n - 1;
    if (iEnd < 0 || rop == R2_NOP) return;
    // The steps whose pixels lie in the clip: all of them when both ends do.
    int64_t lo = 0, hi = iEnd;
    if (std::min(x0, x1) < clip.left || std::max(x0, x1) >= clip.right || std::min(y0, y1) < clip.top ||
        std::max(y0, y1) >= clip.bottom) {
        // A lone point that failed the test above lies outside the clip.
        if (n == 0) return;
        // The two calls narrow the same range in turn, first by column and then by row, so what
        // remains is inside in both directions.
        StepsWithin(x0, dx, n, clip.left, clip.right, lo, hi);
        StepsWithin(y0, dy, n, clip.top, clip.bottom, lo, hi);
        if (lo > hi) return;
    }

    // The cursor on step lo. The major coordinate moves one pixel a step.
    GdiBitmap* s = dc->surface;
    // The longer side advances one pixel a step; an exact diagonal counts as x-major.
    const bool xMajor = adx >= ady;
    const int64_t dMinor = xMajor ? dy : dx;
    const int sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1, sMinor = dMinor < 0 ? -1 : 1;
    LineCursor c;
    // For a single point n is 0; a limit of 1 with inc 0 keeps the error term in its range.
    c.limit = n > 0 ? 2 * n : 1;
    c.inc = 2 * (dMinor < 0 ? -dMinor : dMinor);
    const int64_t major = (xMajor ? x0 : y0) + sMajor * lo;
    // At step 0 the numerator is just n, so the remainder is n and no division is needed.
    int64_t minor = xMajor ? y0 : x0, rest = n;   // floor and remainder of (2 lo dMinor + n) / 2n
    if (lo > 0) minor += FirstStep(lo, dMinor, n, &rest);
    // A falling coordinate moves when the remainder would drop below 0, so the term is mirrored to
    // count upwards. With dMinor = -3 and n = 10 it starts at 20 - 1 - 10 = 9, then 15, then 21:
    // the move comes at step 2, as the floor formula gives.
    c.err = dMinor < 0 ? c.limit - 1 - rest : rest;
    c.x = int(xMajor ? major : minor);
    c.y = int(xMajor ? minor : major);
    (xMajor ? c.majorX : c.majorY) = sMajor;
    (xMajor ? c.minorY : c.minorX) = sMinor;

    const int* pattern = nullptr;
    int patternLen = 0;
    // Dash styles apply to pens up to one pixel wide; wider ones are treated as solid.
    switch (pen->width <= 1 ? pen->style : PS_SOLID) {
    case PS_DASH: pattern = kDash; patternLen = 2; break;
    case PS_DOT: pattern = kDot; patternLen = 2; break;
    case PS_DASHDOT: pattern = kDashDot; patternLen = 4; break;
    case PS_DASHDOTDOT: pattern = kDashDotDot; patternLen = 6; break;
    }
    int period = 0;
    // The length after which the pattern repeats, for instance 9 + 6 + 3 + 6 = 24 for dash-dot.
    for (int i = 0; i < patternLen; ++i) period += pattern[i];
    const uint32_t fg = gdi::ColorToPixel(s, pen->color);
    const uint32_t bg = pattern ? gdi::ColorToPixel(s, dc->bkColor) : 0;
    const bool opaque = dc->bkMode == OPAQUE;

    WithPixelBytes(s, [&](auto bytes) {
        constexpr int B = decltype(bytes)::value;
        if constexpr (B > 0) {
            const ptrdiff_t row = RowStep(s);
            // Row() takes the row order of the bitmap into account, so the offset is right for
            // top-down and bottom-up blocks; the byte steps below get their sign from RowStep.
            c.at = (s->Row(c.y) - s->bits) + ptrdiff_t(c.x) * B;
            c.majorBytes = xMajor ? sMajor * B : sMajor * row;
            c.minorBytes = xMajor ? sMinor * row : sMinor * B;
        }
        WithPenMode(rop, [&](auto op) {
            if (!pattern) {
                WalkLine<B>(s, c, hi - lo + 1, fg, op);
                return;
            }
            // Dashes and gaps by the step's place in the pattern, counted
            // from the start of the line.
            for (int64_t i = lo; i <= hi;) {
                int64_t p = i % period;
                int k = 0;
                while (p >= pattern[k]) p -= pattern[k++];
                const int64_t count = std::min<int64_t>(pattern[k] - p, hi - i + 1);
                // Even entries are drawn parts, odd ones gaps.
                if (!(k & 1))
                    WalkLine<B>(s, c, count, fg, op);
                else if (opaque)
                    WalkLine<B>(s, c, count, bg, op);
                else
                    SkipLine(c, count);
                i += count;
            }
        });
    });
}

// The 1-pixel line from (x0, y0) towards (x1, y1) in device coordinates; the
// end point is drawn only when last is set. Styled pens draw their gaps in
// the background colour when the background mode is OPAQUE.
void RasterLine(DeviceContext* dc, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool last,
                const GdiPen* pen, int rop)
{
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    // Styled lines go through SteppedLine even when they are horizontal or vertical, because
    // AxisLine writes one unbroken run.
    const bool styled = pen->width <= 1 && (pen->style == PS_DASH || pen->style == PS_DOT ||
                                            pen->style == PS_DASHDOT || pen->style == PS_DASHDOTDOT);
    if (!styled && (x0 == x1 || y0 == y1))
        AxisLine(dc->surface, clip, x0, y0, x1, y1, last, gdi::ColorToPixel(dc->surface, pen->color), rop);
    else
        SteppedLine(dc, clip, x0, y0, x1, y1, last, pen, rop);
}

// --- shapes through a mask drawn by the toolkit ---

constexpr QRgb kPenMark = 0xFF00FF00;
// Pen marks sit in the green byte, brush marks in the blue one, and untouched pixels are black, so
// one byte test tells them apart.
constexpr QRgb kBrushMark = 0xFF0000FF;

// Draws with the toolkit into a mask over the device box (clipped), then
// applies pen and brush with the DC's pen mode. draw receives a painter in
// device coordinates.
template <class Draw>
void MaskShape(DeviceContext* dc, RECT box, const GdiPen* pen, const GdiBrush* br, Draw draw)
{
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    // The mask covers just the visible part of the box, so a huge shape does not need a huge
    // image.
    box = Intersect(box, clip);
    if (Empty(box)) return;
    QImage mask(box.right - box.left, box.bottom - box.top, QImage::Format_RGB32);
    if (mask.isNull()) return;
    mask.fill(0xFF000000);
    {
        // The block ends the painter before the mask is read; drawing must be complete by then.
        QPainter p(&mask);
        // Smoothed edges would give in-between colours, while the loop below counts on pure marks.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(-box.left, -box.top);
        draw(p);
    }
    GdiBitmap* s = dc->surface;
    uint32_t pv = NullPen(pen) ? 0 : gdi::ColorToPixel(s, pen->color);
    for (int y = box.top; y < box.bottom; ++y) {
        const auto* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y - box.top));
        int x = box.left;
        // Equal neighbours are gathered into one span. A pixel holds a single mark, so the pen
        // mode is applied to it once, even where an outline crosses itself or lies over the fill;
        // XOR drawing depends on that.
        while (x < box.right) {
            QRgb c = m[x - box.left] & 0x00FFFFFF;
            int x2 = x + 1;
            while (x2 < box.right && (m[x2 - box.left] & 0x00FFFFFF) == c) ++x2;
            if (c & 0x00FF00) {
                if (!NullPen(pen)) FillSpan(s, y, x, x2, pv, dc->rop2);
            } else if (c & 0x0000FF) {
                BrushSpan(dc, y, x, x2, br, dc->rop2);
            }
            x = x2;
        }
    }
}

QPen MaskPen(const GdiPen* pen)
{
    if (NullPen(pen)) return QPen(Qt::NoPen);
    QPen p{QColor::fromRgb(kPenMark)};
    // Width 0 means the thinnest pen; it is raised to 1 pixel here as in PenExtra.
    p.setWidth(std::max(1, pen->width));
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// The margin by which an outline may reach beyond its points, one pixel more than the pen width; a
// 5-pixel pen gives 6. Callers grow the mask box by it so that strokes are not cut off.
int PenExtra(const GdiPen* pen) { return NullPen(pen) ? 0 : std::max(1, pen->width) + 1; }

// Adds the viewport origin, the one mapping from logical to device coordinates here. Far values
// stop at the int limits.
POINT ToDevice(const DeviceContext* dc, int x, int y)
{
    return POINT{Sat(int64_t(x) + dc->viewport.x), Sat(int64_t(y) + dc->viewport.y)};
}

// The part of segment a-b inside box (expanded), or false.
bool ClipSegment(double& ax, double& ay, double& bx, double& by, const RECT& box)
{
    // The visible part is kept as a parameter range [t0, t1] along the segment, narrowed by one
    // box side at a time.
    double t0 = 0, t1 = 1, dx = bx - ax, dy = by - ay;
    auto edge = [&](double p, double q) {
        // The segment runs parallel to this side: it is either wholly on the inner side or wholly
        // outside.
        if (p == 0) return q >= 0;
        double t = q / p;
        // A negative p means the segment enters through this side and raises t0; a positive p
        // means it leaves and lowers t1. Once the two cross, nothing is inside.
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
    // The new start is held aside because the new end is still computed from the old start. From x
    // = 0 to 10 with sides 2 and 6, t runs from 0.2 to 0.6 and the segment becomes 2 to 6.
    double nax = ax + t0 * dx, nay = ay + t0 * dy;
    bx = ax + t1 * dx;
    by = ay + t1 * dy;
    ax = nax;
    ay = nay;
    return true;
}

void WideSegment(DeviceContext* dc, POINT a, POINT b, const GdiPen* pen)
{
    int e = PenExtra(pen);
    RECT box{Sat(int64_t(std::min(a.x, b.x)) - e), Sat(int64_t(std::min(a.y, b.y)) - e),
             Sat(int64_t(std::max(a.x, b.x)) + e + 1), Sat(int64_t(std::max(a.y, b.y)) + e + 1)};
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    // Clipping to the clip box grown by the pen margin puts the round caps of cut ends outside the
    // visible area, while the toolkit is spared very distant coordinates.
    RECT wide{clip.left - e, clip.top - e, clip.right + e, clip.bottom + e};
    double ax = a.x, ay = a.y, bx = b.x, by = b.y;
    if (!ClipSegment(ax, ay, bx, by, wide)) return;
    MaskShape(dc, box, pen, nullptr, [&](QPainter& p) {
        p.setPen(MaskPen(pen));
        p.drawLine(QPointF(ax, ay), QPointF(bx, by));
    });
}

// A segment with the DC's pen (end point excluded for thin pens).
void PenSegment(DeviceContext* dc, POINT a, POINT b)
{
    const GdiPen* pen = dc->pen;
    // Tested here because LineTo passes the DC on without looking at its surface.
    if (NullPen(pen) || !dc->surface) return;
    if (pen->width <= 1)
        RasterLine(dc, a.x, a.y, b.x, b.y, false, pen, dc->rop2);
    else
        WideSegment(dc, a, b, pen);
}

RECT Normalized(const DeviceContext* dc, int l, int t, int r, int b)
{
    // The corners may come in any order; sorting them before the shift gives left <= right and top
    // <= bottom.
    POINT a = ToDevice(dc, std::min(l, r), std::min(t, b));
    POINT c = ToDevice(dc, std::max(l, r), std::max(t, b));
    return RECT{a.x, a.y, c.x, c.y};
}

// --- blits ---

// A read-only view of a packed DIB for StretchDIBits.
bool DibView(const BITMAPINFO* info, const void* bits, GdiBitmap* view)
{
    if (!info || !bits) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // The smallest LONG has no positive counterpart, so it is refused before the height is negated
    // below.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == std::numeric_limits<LONG>::min())
        return false;
    int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return false;
    // A negative height marks a top-down DIB; the view keeps the size and the direction apart.
    int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    uint64_t stride = ((uint64_t(h.biWidth) * uint64_t(bpp) + 31) / 32) * 4;
    if (h.biWidth > kMaxSide || height > kMaxSide || stride * uint64_t(height) > kMaxImageBytes)
        return false;
    view->width = h.biWidth;
    view->height = height;
    view->bpp = bpp;
    view->stride = int(stride);
    view->topDown = h.biHeight < 0;
    // The view borrows the caller's pixels: it must not free them nor be used after they are gone.
    view->ownsBits = false;
    view->bits = static_cast<uint8_t*>(const_cast<void*>(bits));
    // The table follows the header at the size the header states, so longer header versions work
    // as well.
    const auto* table = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    if (bpp <= 8) {
        // A count of 0 means a full table. A larger count than the depth allows is cut, for
        // instance to 16 entries at 4 bits.
        uint32_t n = h.biClrUsed ? std::min<uint32_t>(h.biClrUsed, 1u << bpp) : (1u << bpp);
        view->colors.resize(n);
        std::memcpy(view->colors.data(), table, n * sizeof(RGBQUAD));
    } else if (bpp == 16 && h.biCompression == BI_BITFIELDS) {
        DWORD red;
        // The first mask is the one for red: 0xF800 means the 5-6-5 layout, and anything else is
        // read as 5-5-5.
        std::memcpy(&red, table, 4);
        view->rgb565 = red == 0xF800;
    }
    return true;
}

// Copies (and stretches) the source rectangle of src (device coordinates, w
// or h negative to mirror) onto the destination rectangle of dst, through
// the raster operation and the stretch mode of dst.
bool Blit(DeviceContext* dst, int x, int y, int w, int h, const GdiBitmap* src, int sx, int sy,
          int sw, int sh, DWORD rop)
{
    GdiBitmap* d = dst->surface;
    if (!d) return false;
    uint8_t code = gdi::RopCode(rop);
    bool useSrc = gdi::RopUsesSource(code);
    // Operations that use just pattern and destination pass, so PatBlt can call with no source.
    if (useSrc && (!src || sw == 0 || sh == 0)) return false;
    if (w == 0 || h == 0) return true;
    // Mirroring: a negative extent on either side flips that axis.
    bool flipX = (w < 0) != (sw < 0), flipY = (h < 0) != (sh < 0);
    // With a negative extent the rectangle lies left of or above the given point, so the smaller
    // corner is its origin; the flip flags carry the mirroring.
    POINT o = ToDevice(dst, std::min(x, x + w), std::min(y, y + h));
    int aw = std::abs(w), ah = std::abs(h);
    int sx0 = std::min(sx, sx + sw), sy0 = std::min(sy, sy + sh);
    int asw = std::abs(sw), ash = std::abs(sh);
    RECT clip;
    // Nothing visible counts as success, not as failure.
    if (!gdi::DeviceClip(dst, &clip)) return true;
    RECT dr = Intersect(RECT{o.x, o.y, Sat(int64_t(o.x) + aw), Sat(int64_t(o.y) + ah)}, clip);
    if (Empty(dr)) return true;

    uint32_t pat = NullBrush(dst->brush) ? 0 : gdi::ColorToPixel(d, BrushColor(dst));
    uint32_t dmask = gdi::PixelMask(d);
    // When both sides have the same depth, and also the same colour table or 16-bit layout, pixel
    // values can move across without conversion.
    bool same = src && src->bpp == d->bpp && (d->bpp > 8 || src->colors == d->colors) &&
                (d->bpp != 16 || src->rgb565 == d->rgb565);
    // Averaging applies when the picture shrinks in at least one direction; pure enlargement picks
    // single pixels.
    bool halftone = dst->stretchMode == HALFTONE && useSrc && (asw > aw || ash > ah);
    bool unscaled = useSrc && asw == aw && ash == ah && !flipX && !flipY;

    // Fast copy of rows between surfaces of the same format.
    if (unscaled && same && code == 0xCC && d->bpp >= 8) {
        int bytes = d->bpp / 8;
        for (int yy = dr.top; yy < dr.bottom; ++yy) {
            int syy = sy0 + (yy - o.y);
            if (syy < 0 || syy >= src->height) continue;
            // Columns without a source pixel are left out. With sx0 = -3 and o.x = 10 the copy
            // starts at column 13, which reads source column 0.
            int xa = std::max<int>(dr.left, o.x - sx0), xb = std::min<int>(dr.right, o.x - sx0 + src->width);
            if (xb <= xa) continue;
            std::memmove(d->Row(yy) + size_t(xa) * bytes, src->Row(syy) + size_t(xa - o.x + sx0) * bytes,
                         size_t(xb - xa) * bytes);
        }
        return true;
    }

    // Remembers converted values, since a conversion to a colour table means searching the whole
    // table.
    std::unordered_map<uint32_t, uint32_t> convert;
    auto srcValue = [&](int px, int py) -> uint32_t {
        uint32_t v = gdi::ReadPixel(src, px, py);
        if (same) return v;
        auto it = convert.find(v);
        if (it != convert.end()) return it->second;
        uint32_t c = gdi::ColorToPixel(d, gdi::PixelToColor(src, v));
        if (src->bpp == 32 && d->bpp == 32) c |= v & 0xFF000000u;
        convert.emplace(v, c);
        return c;
    };

    // Source column of each destination column.
    std::vector<int> cols(size_t(dr.right - dr.left));
    if (useSrc) {
        for (int xx = dr.left; xx < dr.right; ++xx) {
            int64_t i = xx - o.x;
            if (flipX) i = aw - 1 - i;
            // Samples at the centre of the destination pixel. Shrinking 4 columns to 2 picks 4 / 4
            // = 1 and 12 / 4 = 3; doubling 2 columns gives 0, 0, 1, 1.
            cols[size_t(xx - dr.left)] = sx0 + int((2 * i + 1) * asw / (2 * int64_t(aw)));
        }
    }
    for (int yy = dr.top; yy < dr.bottom; ++yy) {
        int64_t j = yy - o.y;
        if (flipY) j = ah - 1 - j;
        int srow = useSrc ? sy0 + int((2 * j + 1) * ash / (2 * int64_t(ah))) : 0;
        // Rows that fall outside the source leave the destination as it is, as columns do below.
        if (useSrc && (srow < 0 || srow >= src->height)) continue;
        for (int xx = dr.left; xx < dr.right; ++xx) {
            uint32_t s = 0;
            if (useSrc) {
                int scol = cols[size_t(xx - dr.left)];
                if (scol < 0 || scol >= src->width) continue;
                if (halftone) {
                    // The mean colour of the source pixels under this one.
                    int64_t i = xx - o.x;
                    if (flipX) i = aw - 1 - i;
                    // Starts are rounded down and ends up, so that no source pixel is lost.
                    // Shrinking 5 columns to 2 averages 0-2 and 2-4, column 2 counting in both.
                    int cx0 = sx0 + int(i * asw / aw), cx1 = sx0 + int(((i + 1) * asw + aw - 1) / aw);
                    int cy0 = sy0 + int(j * ash / ah), cy1 = sy0 + int(((j + 1) * ash + ah - 1) / ah);
                    cx0 = std::max(cx0, 0);
                    cy0 = std::max(cy0, 0);
                    // At least one column is taken, which matters when this axis is being enlarged
                    // while the other shrinks.
                    cx1 = std::min(std::max(cx1, cx0 + 1), src->width);
                    cy1 = std::min(std::max(cy1, cy0 + 1), src->height);
                    uint64_t r = 0, g = 0, b = 0, n = 0;
                    for (int qy = cy0; qy < cy1; ++qy)
                        for (int qx = cx0; qx < cx1; ++qx) {
                            COLORREF c = gdi::PixelToColor(src, gdi::ReadPixel(src, qx, qy));
                            r += c & 0xFF;
                            g += (c >> 8) & 0xFF;
                            b += (c >> 16) & 0xFF;
                            ++n;
                        }
                    if (!n) continue;
                    s = gdi::ColorToPixel(d, RGB(uint8_t(r / n), uint8_t(g / n), uint8_t(b / n)));
                } else {
                    s = srcValue(scol, srow);
                }
            }
            // The destination is read even for a plain copy, because the operation may combine all
            // three values.
            uint32_t dv = gdi::ReadPixel(d, xx, yy);
            gdi::WritePixel(d, xx, yy, gdi::Rop3(code, pat, s, dv) & dmask);
        }
    }
    return true;
}

} // namespace

// ===== internal helpers =====

GdiBitmap::~GdiBitmap()
{
    // Views and the stock bitmap point at memory that belongs to others.
    if (ownsBits) std::free(bits);
}

namespace gdi {

HBITMAP StockBitmap() { return &Stocks().bitmap; }

std::vector<RGBQUAD> DefaultColors(int bpp)
{
    // Depths above 8 bits get an empty table, which other code here takes to mean that pixels hold
    // their colour directly.
    std::vector<RGBQUAD> c;
    if (bpp == 1) c = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    if (bpp == 4) c.assign(kVga16, kVga16 + 16);
    if (bpp == 8) {
        // 16 VGA colours, a 6 x 6 x 6 cube, then greys.
        c.assign(kVga16, kVga16 + 16);
        // The cube adds 216 entries in steps of 51, which brings the table to 232.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    c.push_back(RGBQUAD{uint8_t(b * 51), uint8_t(g * 51), uint8_t(r * 51), 0});
        // The last 24 entries are greys from 8 to 8 + 23 * 10 = 238.
        for (int i = 0; c.size() < 256; ++i) {
            uint8_t v = uint8_t(8 + i * 10);
            c.push_back(RGBQUAD{v, v, v, 0});
        }
    }
    return c;
}

int NearestColor(const RGBQUAD* table, int count, COLORREF c)
{
    int best = 0;
    int64_t bestD = std::numeric_limits<int64_t>::max();
    int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    for (int i = 0; i < count; ++i) {
        int dr = table[i].rgbRed - r, dg = table[i].rgbGreen - g, db = table[i].rgbBlue - b;
        // Squared distance over red, green and blue. The strict comparison below gives a tie to
        // the lower index, and an empty table answers 0.
        int64_t dist = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
        if (dist < bestD) {
            bestD = dist;
            best = i;
            if (dist == 0) break;
        }
    }
    return best;
}

uint32_t ColorToPixel(const GdiBitmap* b, COLORREF c)
{
    uint32_t r = GetRValue(c), g = GetGValue(c), bl = GetBValue(c);
    switch (b->bpp) {
    case 32:
    case 24:
        // COLORREF holds red in the low byte, the pixel holds blue there, so pure red 0x0000FF
        // becomes 0xFF0000. The top byte of a 32-bit pixel is 0.
        return (r << 16) | (g << 8) | bl;
    case 16:
        // The low bits are dropped: 5-6-5 keeps 6 bits of green, 5-5-5 keeps 5 bits of each
        // colour.
        return b->rgb565 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3)
                         : ((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3);
    }
    // From here on the pixel is an index into the colour table.
    if (b->colors.empty()) return 0;
    return uint32_t(NearestColor(b->colors.data(), int(b->colors.size()), c));
}

COLORREF PixelToColor(const GdiBitmap* b, uint32_t v)
{
    switch (b->bpp) {
    case 32:
    case 24:
        return RGB(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    case 16: {
        uint32_t r, g, bl;
        if (b->rgb565) {
            r = (v >> 11) & 31; g = (v >> 5) & 63; bl = v & 31;
            // The high bits are repeated in the low ones so that the full range is reached: 31
            // becomes 255 and 16 becomes 132.
            return RGB(uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)), uint8_t((bl << 3) | (bl >> 2)));
        }
        r = (v >> 10) & 31; g = (v >> 5) & 31; bl = v & 31;
        return RGB(uint8_t((r << 3) | (r >> 2)), uint8_t((g << 3) | (g >> 2)), uint8_t((bl << 3) | (bl >> 2)));
    }
    }
    // An index beyond the table reads as black.
    if (v >= b->colors.size()) return 0;
    const RGBQUAD& q = b->colors[v];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

void SetPenAttributes(GdiPen* pen, int style, int width, COLORREF color)
{
    // Styles outside the known range become solid, a negative width becomes 0 and the colour loses
    // its top byte, so the drawing code does not check them again.
    pen->style = style < PS_SOLID || style > PS_INSIDEFRAME ? PS_SOLID : style;
    pen->width = std::max(0, width);
    pen->color = color & 0xFFFFFF;
}

bool DeviceClip(const DeviceContext* dc, RECT* out)
{
    // The gate for drawing: a missing surface or the shared stock bitmap gives false, with out
    // left unset.
    if (!dc->surface || dc->surface->stock) return false;
    RECT r{0, 0, dc->surface->width, dc->surface->height};
    // The system clip and the caller's clip both narrow the surface area, so SelectClipRgn cannot
    // widen drawing beyond the system clip.
    if (dc->hasSystemClip) r = Intersect(r, dc->systemClip);
    if (dc->hasClip) r = Intersect(r, dc->clip);
    *out = r;
    return !Empty(r);
}

GdiBitmap* CreateSurface(int width, int height)
{
    // Window surfaces are 32-bit and top-down, and a size of 0 is raised to 1 so that there is a
    // surface to draw on.
    GdiBitmap* b = NewBitmap(std::max(width, 1), std::max(height, 1), 32, true);
    if (b) b->stock = false;
    return b;
}

void ResizeSurface(GdiBitmap* surface, int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (surface->width == width && surface->height == height) return;
    GdiBitmap* n = NewBitmap(width, height, 32, true);
    // Without memory the old surface stays in use at its old size.
    if (!n) return;
    // Rows are copied singly because the strides differ; 4 is the byte size of a 32-bit pixel. The
    // area gained stays zero.
    for (int y = 0; y < std::min(height, surface->height); ++y)
        std::memcpy(n->Row(y), surface->Row(y), size_t(std::min(width, surface->width)) * 4);
    std::free(surface->bits);
    // The surface object itself stays, so DCs that hold it remain valid, but pointers taken into
    // the old pixels do not.
    surface->bits = n->bits;
    surface->width = width;
    surface->height = height;
    surface->stride = n->stride;
    // Detached first, or deleting the helper would free the pixels just handed over.
    n->bits = nullptr;
    delete n;
}

void DestroySurface(GdiBitmap* surface) { delete surface; }

HDC CreateSurfaceDC(GdiBitmap* surface, void* window)
{
    HDC dc = CreateCompatibleDC(nullptr);
    Release(dc->surface);
    dc->surface = surface;
    // Not a memory DC: SelectObject refuses to exchange its bitmap, and DeleteDC leaves the
    // surface to its owner.
    dc->memory = false;
    dc->window = window;
    return dc;
}

} // namespace gdi

// ===== colours =====

COLORREF ColorToColorRef(TColor c)
{
    uint32_t u = uint32_t(c);
    // The high bit marks a system colour, with its index in the low byte; an index past the table
    // gives black.
    if (u & 0x80000000u) {
        // The layer's fixed theme of system colours.
        static const COLORREF sys[31] = {
            0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xF0F0F0, 0xFFFFFF, 0x000000, 0x000000,
            0x000000, 0xFFFFFF, 0xD4D0C8, 0xD4D0C8, 0x808080, 0x6A240A, 0xFFFFFF, 0xF0F0F0,
            0x808080, 0x808080, 0x000000, 0x808080, 0xFFFFFF, 0x404040, 0xD4D0C8, 0x000000,
            0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF9933, 0xF0F0F0};
        unsigned i = u & 0xFF;
        return i < 31 ? sys[i] : 0;
    }
    if (u & 0xFF000000u) return 0;   // clNone, clDefault and other special values
    return u;
}

// ===== device contexts =====

HDC CreateCompatibleDC(HDC)
{
    auto* dc = new DeviceContext;
    Stock& s = Stocks();
    // The new DC starts with the 1 x 1 bitmap, a black pen and a white brush. The DC passed in is
    // not looked at, so null will do.
    dc->surface = &s.bitmap;
    dc->defaultBitmap = &s.bitmap;
    dc->pen = &s.pens[1];
    dc->brush = &s.brushes[WHITE_BRUSH];
    dc->font = gdi::DefaultFont();
    return dc;
}

BOOL DeleteDC(HDC hdc)
{
    if (!hdc) return FALSE;
    // A memory DC lets go of its bitmap, which can then be selected into another DC.
    if (hdc->memory && hdc->surface) {
        hdc->surface->selectedIn = nullptr;
        Release(hdc->surface);
    }
    // These releases may delete a pen, brush or font whose DeleteObject call came while it was
    // selected here.
    Release(hdc->pen);
    Release(hdc->brush);
    Release(hdc->font);
    delete hdc;
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index)
{
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        // A fixed 96 dots per inch, whatever the DC.
        return 96;
    case HORZRES:
        return hdc && hdc->surface ? hdc->surface->width : 0;
    case VERTRES:
        return hdc && hdc->surface ? hdc->surface->height : 0;
    case BITSPIXEL:
        return hdc && hdc->surface ? hdc->surface->bpp : 32;
    }
    return 0;
}

// ===== objects =====

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height)
{
    int bpp = 32;
    // A memory DC passes on its own depth. A fresh one still holds the 1-bit stock bitmap, so the
    // result is monochrome, as on Windows; ask a window DC to get 32 bits.
    if (hdc && hdc->memory && hdc->surface) bpp = hdc->surface->bpp;
    GdiBitmap* b = NewBitmap(width, height, bpp, false);
    if (b) {
        b->dibSection = false;
        // The colour table comes along too, so that the same index means the same colour in both
        // bitmaps.
        if (hdc && hdc->memory && hdc->surface && bpp <= 8) b->colors = hdc->surface->colors;
    }
    return b;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD)
{
    // Cleared first, so the caller sees null on the failures below.
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biHeight == 0 ||
        h.biHeight == std::numeric_limits<LONG>::min() || h.biPlanes > 1)
        return nullptr;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)))
        return nullptr;
    GdiBitmap view;
    view.ownsBits = false;
    // DibView refuses null pixels but reads just the header and the colour table, so any address
    // serves to check the layout.
    uint8_t dummy[4] = {0, 0, 0, 0};
    if (!DibView(info, dummy, &view)) return nullptr;
    GdiBitmap* b = NewBitmap(h.biWidth, view.height, h.biBitCount, h.biHeight < 0);
    if (!b) return nullptr;
    if (h.biBitCount <= 8) b->colors = view.colors;
    // The table is filled up to its full size, missing entries being black; direct-colour bitmaps
    // get none.
    b->colors.resize(h.biBitCount <= 8 ? (1u << h.biBitCount) : 0);
    b->rgb565 = view.rgb565;
    // The pixels belong to the bitmap, so this pointer ends with it.
    if (bits) *bits = b->bits;
    return b;
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    auto* p = new GdiPen;
    gdi::SetPenAttributes(p, style, width, color);
    return p;
}

HPEN CreatePenIndirect(const LOGPEN* lp)
{
    // LOGPEN keeps the width in the x part of a point.
    return lp ? CreatePen(int(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor) : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto* b = new GdiBrush;
    b->color = color & 0xFFFFFF;
    return b;
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb)
{
    if (!lb) return nullptr;
    auto* b = new GdiBrush;
    // Styles other than null and hatched, pattern brushes among them, become solid in the given
    // colour.
    b->style = lb->lbStyle == BS_NULL || lb->lbStyle == BS_HATCHED ? lb->lbStyle : BS_SOLID;
    b->color = lb->lbColor & 0xFFFFFF;
    b->hatch = int(lb->lbHatch);
    return b;
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color)
{
    auto* b = new GdiBrush;
    b->style = BS_HATCHED;
    b->hatch = hatch;
    b->color = color & 0xFFFFFF;
    return b;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    auto* r = new GdiRegion;
    SetRectRgn(r, left, top, right, bottom);
    return r;
}

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom)
{
    if (!rgn) return FALSE;
    // A region here is a single rectangle, with its corners put in order; one without area is
    // stored as zeros.
    rgn->rect = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    if (Empty(rgn->rect)) rgn->rect = RECT{0, 0, 0, 0};
    return TRUE;
}

int GetRgnBox(HRGN rgn, RECT* rect)
{
    if (!rgn || !rect) return RGN_ERROR;
    *rect = rgn->rect;
    // The rectangle is handed out even when it is empty; the return value tells the two cases
    // apart.
    return Empty(rgn->rect) ? NULLREGION : SIMPLEREGION;
}

HGDIOBJ GetStockObject(int index)
{
    Stock& s = Stocks();
    // Brush constants index the table directly, pen constants after subtracting WHITE_PEN.
    if (index >= WHITE_BRUSH && index <= NULL_BRUSH) return &s.brushes[index];
    if (index >= WHITE_PEN && index <= NULL_PEN) return &s.pens[index - WHITE_PEN];
    if (index == SYSTEM_FONT || index == DEFAULT_GUI_FONT) return gdi::DefaultFont();
    return nullptr;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj)
{
    if (!hdc || !obj) return nullptr;
    auto swap = [&](auto*& slot, auto* value) -> HGDIOBJ {
        auto* old = slot;
        // Selecting the object already held leaves its count unchanged.
        if (old == value) return old;
        Acquire(value);
        slot = value;
        Release(old);
        // A released object that was waiting for deletion is gone now; the
        // caller gets its handle back as Windows gives it, but must not use it.
        return old;
    };
    switch (obj->kind) {
    case GdiKind::Pen: return swap(hdc->pen, static_cast<HPEN>(obj));
    case GdiKind::Brush: return swap(hdc->brush, static_cast<HBRUSH>(obj));
    case GdiKind::Font: return swap(hdc->font, static_cast<HFONT>(obj));
    case GdiKind::Bitmap: {
        auto* b = static_cast<HBITMAP>(obj);
        if (!hdc->memory) return nullptr;
        // A bitmap can be in one DC at a time; the stock one is exempt because fresh memory DCs
        // share it.
        if (b->selectedIn && b->selectedIn != hdc && !b->stock) return nullptr;
        if (b == hdc->surface) return b;
        HBITMAP old = hdc->surface;
        // The mark of the old bitmap is cleared before the exchange, because Release inside swap
        // may delete it.
        if (old) old->selectedIn = nullptr;
        if (!b->stock) b->selectedIn = hdc;
        return swap(hdc->surface, b), old;
    }
    case GdiKind::Region:
        // Just the rectangle is copied into the clip; the region stays with the caller and there
        // is no earlier object to hand back.
        SelectClipRgn(hdc, static_cast<HRGN>(obj));
        return nullptr;
    }
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ obj)
{
    if (!obj) return FALSE;
    if (obj->stock) return TRUE;
    // An object still selected somewhere is marked and lives on until its last Release, so a DC
    // does not end up with a dangling pen or brush.
    if (obj->selected > 0) {
        obj->deletePending = true;
        return TRUE;
    }
    delete obj;
    return TRUE;
}

int GetObject(HGDIOBJ obj, int size, void* out)
{
    if (!obj || size <= 0) return 0;
    switch (obj->kind) {
    case GdiKind::Bitmap: {
        auto* b = static_cast<HBITMAP>(obj);
        // The pixel address is given out for DIB sections; other bitmaps report null.
        BITMAP bm{0, b->width, b->height, b->stride, 1, WORD(b->bpp), b->dibSection ? b->bits : nullptr};
        // A buffer large enough for the long form gets it; a smaller or null one falls through to
        // the plain BITMAP.
        if (size >= int(sizeof(DIBSECTION)) && b->dibSection && out) {
            DIBSECTION ds{};
            ds.dsBm = bm;
            ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
            ds.dsBmih.biWidth = b->width;
            // The sign carries the row order: negative for top-down.
            ds.dsBmih.biHeight = b->topDown ? -b->height : b->height;
            ds.dsBmih.biPlanes = 1;
            ds.dsBmih.biBitCount = WORD(b->bpp);
            ds.dsBmih.biSizeImage = DWORD(b->ImageSize());
            ds.dsBmih.biClrUsed = DWORD(b->colors.size());
            std::memcpy(out, &ds, sizeof ds);
            return sizeof(DIBSECTION);
        }
        if (size < int(sizeof(BITMAP))) return 0;
        if (out) std::memcpy(out, &bm, sizeof bm);
        return sizeof(BITMAP);
    }
    case GdiKind::Pen: {
        auto* p = static_cast<HPEN>(obj);
        LOGPEN lp{UINT(p->style), POINT{p->width, 0}, p->color};
        // A null out asks for the size alone; a buffer that is too small gives 0 and stays
        // untouched.
        if (size < int(sizeof lp)) return 0;
        if (out) std::memcpy(out, &lp, sizeof lp);
        return sizeof lp;
    }
    case GdiKind::Brush: {
        auto* b = static_cast<HBRUSH>(obj);
        LOGBRUSH lb{b->style, b->color, ULONG_PTR(b->hatch)};
        if (size < int(sizeof lb)) return 0;
        if (out) std::memcpy(out, &lb, sizeof lb);
        return sizeof lb;
    }
    case GdiKind::Font: {
        auto* f = static_cast<HFONT>(obj);
        if (size < int(sizeof(LOGFONT))) return 0;
        if (out) std::memcpy(out, &f->lf, sizeof(LOGFONT));
        return sizeof(LOGFONT);
    }
    case GdiKind::Region:
        return 0;
    }
    return 0;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    if (!hdc) return nullptr;
    switch (type) {
    case OBJ_PEN: return hdc->pen;
    case OBJ_BRUSH: return hdc->brush;
    case OBJ_FONT: return hdc->font;
    case OBJ_BITMAP: return hdc->surface;
    }
    return nullptr;
}

UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colors)
{
    // The stock bitmap is shared by all fresh memory DCs, so its colours must not change.
    if (!hdc || !hdc->surface || !colors || hdc->surface->stock) return 0;
    auto& t = hdc->surface->colors;
    if (start >= t.size()) return 0;
    // The run is cut at the end of the table: start 250 with count 10 in a table of 256 sets 6
    // entries. The start was checked above, so the subtraction cannot wrap.
    count = std::min<UINT>(count, UINT(t.size()) - start);
    std::copy(colors, colors + count, t.begin() + start);
    return count;
}

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colors)
{
    if (!hdc || !hdc->surface || !colors) return 0;
    const auto& t = hdc->surface->colors;
    // Direct-colour surfaces with an empty table end here with 0.
    if (start >= t.size()) return 0;
    count = std::min<UINT>(count, UINT(t.size()) - start);
    std::copy(t.begin() + start, t.begin() + start + count, colors);
    return count;
}

// ===== state =====

#define GDI_SETTER(Name, field, Type)              \
    Type Set##Name(HDC hdc, Type v)                \
    {                                              \
        if (!hdc) return 0;                        \
        Type old = hdc->field;                     \
        hdc->field = v;                            \
        return old;                                \
    }                                              \
    Type Get##Name(HDC hdc) { return hdc ? hdc->field : 0; }

int SetROP2(HDC hdc, int mode)
{
    // 0 is not a pen mode, so it serves as the failure answer; the mode in use stays.
    if (!hdc || mode < R2_BLACK || mode > R2_WHITE) return 0;
    int old = hdc->rop2;
    hdc->rop2 = mode;
    return old;
}
int GetROP2(HDC hdc) { return hdc ? hdc->rop2 : 0; }
int SetStretchBltMode(HDC hdc, int mode)
{
    // The mode matters to Blit, where HALFTONE turns on averaging for shrinking copies.
    if (!hdc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int old = hdc->stretchMode;
    hdc->stretchMode = mode;
    return old;
}
int GetStretchBltMode(HDC hdc) { return hdc ? hdc->stretchMode : 0; }
// These setters store the value unchecked. A null DC gives 0, which for the colours is also a
// valid black.
GDI_SETTER(MapMode, mapMode, int)
GDI_SETTER(BkMode, bkMode, int)
GDI_SETTER(BkColor, bkColor, COLORREF)
GDI_SETTER(TextColor, textColor, COLORREF)
int SetPolyFillMode(HDC hdc, int mode)
{
    // Polygon tells just these two modes apart, so others are refused.
    if (!hdc || (mode != ALTERNATE && mode != WINDING)) return 0;
    int old = hdc->polyFillMode;
    hdc->polyFillMode = mode;
    return old;
}
#undef GDI_SETTER

BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old)
{
    if (!hdc) return FALSE;
    if (old) *old = hdc->viewport;
    // Affects later calls; a clip already set is kept in device coordinates and does not move
    // along.
    hdc->viewport = POINT{x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, POINT* org)
{
    if (!hdc || !org) return FALSE;
    *org = hdc->viewport;
    return TRUE;
}

BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old)
{
    if (!hdc) return FALSE;
    if (old) *old = hdc->viewport;
    // Added in 64 bits and held at the int limits, so repeated offsets cannot wrap around.
    hdc->viewport = POINT{Sat(int64_t(hdc->viewport.x) + dx), Sat(int64_t(hdc->viewport.y) + dy)};
    return TRUE;
}

// ===== clipping =====

namespace {
// Also reports NULLREGION when the DC has no surface it can draw on.
int ClipResult(HDC hdc)
{
    RECT r;
    return gdi::DeviceClip(hdc, &r) ? SIMPLEREGION : NULLREGION;
}
} // namespace

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    if (!hdc) return RGN_ERROR;
    // Converted to device coordinates now, so a later viewport change does not shift the clip.
    RECT r = Normalized(hdc, left, top, right, bottom);
    // The first call sets the clip and further ones can just shrink it; SelectClipRgn with null
    // takes it off again.
    hdc->clip = hdc->hasClip ? Intersect(hdc->clip, r) : r;
    if (Empty(hdc->clip)) hdc->clip = RECT{0, 0, 0, 0};
    hdc->hasClip = true;
    return ClipResult(hdc);
}

int SelectClipRgn(HDC hdc, HRGN rgn)
{
    if (!hdc) return RGN_ERROR;
    if (!rgn) {
        hdc->hasClip = false;
    } else {
        hdc->hasClip = true;
        // The region is taken as device coordinates, without the viewport, and copied, so it may
        // be deleted afterwards.
        hdc->clip = rgn->rect;
    }
    return ClipResult(hdc);
}

int GetClipRgn(HDC hdc, HRGN rgn)
{
    if (!hdc || !rgn) return -1;
    // 0 means no clip is set and rgn is untouched, 1 that it was filled, -1 a bad handle.
    if (!hdc->hasClip) return 0;
    rgn->rect = hdc->clip;
    return 1;
}

int GetClipBox(HDC hdc, RECT* rect)
{
    if (!hdc || !rect) return RGN_ERROR;
    RECT r;
    bool any = gdi::DeviceClip(hdc, &r);
    // Zeroed before the viewport is subtracted to give logical coordinates: with a viewport of x =
    // 10, a device clip of 0-100 is reported as -10 to 90.
    if (!any) r = RECT{0, 0, 0, 0};
    *rect = RECT{r.left - hdc->viewport.x, r.top - hdc->viewport.y, r.right - hdc->viewport.x,
                 r.bottom - hdc->viewport.y};
    return any ? SIMPLEREGION : NULLREGION;
}

// ===== lines and shapes =====

BOOL MoveToEx(HDC hdc, int x, int y, POINT* old)
{
    if (!hdc) return FALSE;
    if (old) *old = hdc->pos;
    // The position is kept in logical coordinates, so a viewport change between MoveToEx and
    // LineTo shifts the start as well.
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
    // A thin pen leaves out the end point, so in a chain of LineTo calls a joint is drawn once, as
    // the start of the next line. The position moves on even when nothing is drawn.
    PenSegment(hdc, ToDevice(hdc, hdc->pos.x, hdc->pos.y), ToDevice(hdc, x, y));
    hdc->pos = POINT{x, y};
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* pts, int count)
{
    if (!hdc || !pts || count < 2) return FALSE;
    if (NullPen(hdc->pen) || !hdc->surface) return TRUE;
    if (hdc->pen->width <= 1) {
        // The segments leave out their end points, so joints are not drawn twice, and the last
        // point of the whole line stays unset.
        for (int i = 1; i < count; ++i)
            PenSegment(hdc, ToDevice(hdc, pts[i - 1].x, pts[i - 1].y), ToDevice(hdc, pts[i].x, pts[i].y));
        return TRUE;
    }
    // Starts reversed, so the first point sets all four sides; count is at least 2 here.
    int64_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    // A wide line is drawn as one path, which gives round joints and lets the pen mode act once
    // where segments overlap.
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
    return TRUE;
}

BOOL Polygon(HDC hdc, const POINT* pts, int count)
{
    if (!hdc || !pts || count < 2) return FALSE;
    if (!hdc->surface) return TRUE;
    QPolygon poly;
    poly.reserve(count);
    int64_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (int i = 0; i < count; ++i) {
        POINT p = ToDevice(hdc, pts[i].x, pts[i].y);
        poly << QPoint(p.x, p.y);
        l = std::min<int64_t>(l, p.x); t = std::min<int64_t>(t, p.y);
        r = std::max<int64_t>(r, p.x); b = std::max<int64_t>(b, p.y);
    }
    // The box grows by the pen margin, plus 1 on the right and bottom because those edges are
    // exclusive.
    int e = PenExtra(hdc->pen);
    MaskShape(hdc, RECT{Sat(l - e), Sat(t - e), Sat(r + e + 1), Sat(b + e + 1)}, hdc->pen, hdc->brush,
              [&](QPainter& p) {
                  // The fill goes first without a pen and the outline over it, so border pixels
                  // carry the pen mark alone.
                  p.setPen(Qt::NoPen);
                  if (!NullBrush(hdc->brush)) {
                      p.setBrush(QColor::fromRgb(kBrushMark));
                      p.drawPolygon(poly, hdc->polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
                  }
                  if (!NullPen(hdc->pen)) {
                      p.setPen(MaskPen(hdc->pen));
                      p.setBrush(Qt::NoBrush);
                      p.drawPolygon(poly);
                  }
              });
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
        // The frame takes the outermost pixels and the brush what lies between: for 0 to 10 the
        // frame is at 0 and 9 and the fill covers 1 to 8.
        BrushRect(hdc, RECT{Sat(l + 1), Sat(t + 1), Sat(rr), Sat(b)}, hdc->brush, hdc->rop2);
        // A rectangle one pixel wide or high is a single line with its end point; going round four
        // sides would draw its pixels twice.
        if (rr == l || b == t) {
            RasterLine(hdc, l, t, rr, b, true, pen, hdc->rop2);
            return TRUE;
        }
        const int64_t c[4][2] = {{l, t}, {rr, t}, {rr, b}, {l, b}};
        // A side leaves out its end, which is the start of the next one, so each corner is drawn
        // once. With an XOR pen a second pass would erase it.
        for (int i = 0; i < 4; ++i)
            RasterLine(hdc, c[i][0], c[i][1], c[(i + 1) % 4][0], c[(i + 1) % 4][1], false, pen, hdc->rop2);
        return TRUE;
    }
    // Wide pens: the frame is centred on the rectangle's edge, or lies inside
    // it for PS_INSIDEFRAME.
    int half = pen->style == PS_INSIDEFRAME ? 0 : w / 2;
    // The two parts add up to w - 1 around the edge pixel: a pen of 4 reaches 2 pixels outward on
    // the left and top and 1 on the right and bottom.
    int64_t grow = pen->style == PS_INSIDEFRAME ? 0 : w - 1 - half;
    RECT o{Sat(int64_t(r.left) - half), Sat(int64_t(r.top) - half), Sat(r.right + grow), Sat(r.bottom + grow)};
    RECT inner{Sat(int64_t(o.left) + w), Sat(int64_t(o.top) + w), Sat(int64_t(o.right) - w), Sat(int64_t(o.bottom) - w)};
    BrushRect(hdc, inner, hdc->brush, hdc->rop2);
    RECT clip;
    if (!gdi::DeviceClip(hdc, &clip)) return TRUE;
    uint32_t v = gdi::ColorToPixel(hdc->surface, pen->color);
    RECT oc = Intersect(o, clip);
    for (int y = oc.top; y < oc.bottom; ++y) {
        // Rows above or below the inner area are all frame, as are all rows when the pen leaves no
        // inner area.
        if (Empty(inner) || y < inner.top || y >= inner.bottom) {
            FillSpan(hdc->surface, y, oc.left, oc.right, v, hdc->rop2);
        } else {
            // Both spans are held to the clipped frame, so an inner edge outside the clip gives an
            // empty or shortened span.
            FillSpan(hdc->surface, y, oc.left, std::min(oc.right, std::max(oc.left, inner.left)), v, hdc->rop2);
            FillSpan(hdc->surface, y, std::max(oc.left, std::min(oc.right, inner.right)), oc.right, v, hdc->rop2);
        }
    }
    return TRUE;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    if (!hdc) return FALSE;
    if (!hdc->surface) return TRUE;
    RECT r = Normalized(hdc, left, top, right, bottom);
    if (int64_t(r.right) - r.left < 1 || int64_t(r.bottom) - r.top < 1) return TRUE;
    int e = PenExtra(hdc->pen);
    MaskShape(hdc, RECT{Sat(int64_t(r.left) - e), Sat(int64_t(r.top) - e), Sat(int64_t(r.right) + e),
                        Sat(int64_t(r.bottom) + e)},
              hdc->pen, hdc->brush, [&](QPainter& p) {
                  // The outline runs through the outermost pixels, hence one less than the
                  // exclusive size; the fill below is widened again to the full size.
                  QRectF box(r.left, r.top, double(r.right) - r.left - 1, double(r.bottom) - r.top - 1);
                  p.setPen(Qt::NoPen);
                  if (!NullBrush(hdc->brush)) {
                      p.setBrush(QColor::fromRgb(kBrushMark));
                      p.drawEllipse(box.adjusted(0, 0, 1, 1));
                  }
                  if (!NullPen(hdc->pen)) {
                      p.setPen(MaskPen(hdc->pen));
                      p.setBrush(Qt::NoBrush);
                      p.drawEllipse(box);
                  }
              });
    return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    if (!hdc || !rect || !brush) return 0;
    if (!hdc->surface) return 1;
    // Uses plain copying whatever pen mode the DC has, and the brush passed in rather than the
    // selected one.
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
    // With a height of 1 the top strip is the bottom one as well. The side strips below leave out
    // the corner rows, so the four do not overlap.
    if (int64_t(r.bottom) - r.top > 1)
        BrushRect(hdc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, brush, R2_COPYPEN);
    BrushRect(hdc, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, brush, R2_COPYPEN);
    if (int64_t(r.right) - r.left > 1)
        BrushRect(hdc, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, brush, R2_COPYPEN);
    return 1;
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop)
{
    if (!hdc) return FALSE;
    // Without a source, operations that need one fail in Blit; the others use the selected brush
    // and the destination.
    return Blit(hdc, x, y, w, h, nullptr, 0, 0, 0, 0, rop) ? TRUE : FALSE;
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
    // Answers the colour as stored, which can differ from the one asked for on 16-bit or
    // colour-table surfaces.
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
    // Reading obeys the clip as writing does: a pixel outside it gives CLR_INVALID even though it
    // exists.
    if (!gdi::DeviceClip(hdc, &clip) || p.x < clip.left || p.x >= clip.right || p.y < clip.top ||
        p.y >= clip.bottom)
        return CLR_INVALID;
    return gdi::PixelToColor(hdc->surface, gdi::ReadPixel(hdc->surface, p.x, p.y));
}

// ===== blits =====

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop)
{
    // Equal extents on both sides mean no scaling and no mirroring, which lets Blit copy whole
    // rows when the formats match.
    return StretchBlt(dst, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop)
{
    if (!dst) return FALSE;
    bool useSrc = gdi::RopUsesSource(gdi::RopCode(rop));
    if (useSrc && (!src || !src->surface)) return FALSE;
    const GdiBitmap* s = src ? src->surface : nullptr;
    // The source point is moved by the source DC's own viewport; the destination's is applied in
    // Blit.
    int dsx = src ? Sat(int64_t(sx) + src->viewport.x) : sx;
    int dsy = src ? Sat(int64_t(sy) + src->viewport.y) : sy;
    return Blit(dst, x, y, w, h, s, dsx, dsy, sw, sh, rop) ? TRUE : FALSE;
}

int StretchDIBits(HDC dst, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop)
{
    if (!dst || usage != DIB_RGB_COLORS) return 0;
    GdiBitmap view;
    view.ownsBits = false;
    if (!DibView(info, bits, &view)) return 0;
    // For a bottom-up DIB the source rectangle is measured from the bottom.
    int srcY = sy;
    if (!view.topDown) {
        // Turns the distance from the bottom into one from the top: height 100, sy = 10 and sh =
        // 20 give 100 - 30 = 70. For a negative sh the start moves to the far edge, so that Blit
        // finds the same rows and mirrors them.
        int64_t top = int64_t(view.height) - std::max<int64_t>(sy, int64_t(sy) + sh);
        srcY = Sat(sh < 0 ? top - sh : top);
    }
    int ok = Blit(dst, x, y, w, h, &view, sx, srcY, sw, sh, rop);
    // Answers the source rows asked for, not those that were visible.
    return ok ? std::abs(sh) : 0;
}

int SetDIBitsToDevice(HDC dst, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT startScan, UINT scanLines,
                      const void* bits, const BITMAPINFO* info, UINT usage)
{
    // Partial transfers that begin at a later scan line are refused.
    if (!dst || !info || startScan != 0) return 0;
    (void)scanLines;
    // Drawn at original size; StretchDIBits deals with the row order of bottom-up images.
    int ok = StretchDIBits(dst, x, y, int(w), int(h), sx, sy, int(w), int(h), bits, info, usage, SRCCOPY);
    return ok ? int(h) : 0;
}
