// The private helpers of the drawing layer's sources: rectangle and number
// helpers, stock objects, and the span writers every shape ends in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/Raster.h"

namespace gdi {

// The largest pixel block the layer makes (bytes) and side (pixels).
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 30;
constexpr int kMaxSide = 1 << 20;

inline bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

inline RECT Intersect(const RECT& a, const RECT& b)
{
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (Empty(r)) r = RECT{0, 0, 0, 0};
    return r;
}

inline int32_t Sat(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// The stock objects, made on first use.
struct Stock;
Stock& Stocks();
// One more DC holds obj / one DC lets it go (deleting it when DeleteObject
// was called meanwhile). Stock objects are not counted.
void Acquire(GdiObject* obj);
void Release(GdiObject* obj);

// A bitmap with zeroed pixels and the default colour table of its format;
// null when the sizes are out of range or memory is short.
GdiBitmap* NewBitmap(int w, int h, int bpp, bool topDown);

inline COLORREF BrushColor(const DeviceContext* dc) { return dc->brush ? dc->brush->color : 0; }

inline bool NullBrush(const GdiBrush* b) { return !b || b->style == BS_NULL; }
inline bool NullPen(const GdiPen* p) { return !p || p->style == PS_NULL; }

// True when the hatch of a hatched brush covers device pixel (x, y).
inline bool HatchCovers(int hatch, int x, int y)
{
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

// Spans: runs of pixels written through a pen mode.

// The distance in bytes from device row y to row y + 1.
inline ptrdiff_t RowStep(const GdiBitmap* s)
{
    return s->topDown ? ptrdiff_t(s->stride) : -ptrdiff_t(s->stride);
}

// Pixels kept whole in 4, 3 or 1 bytes (32, 24 and 8 bits), read and
// written in place at p.
template <int Bytes>
inline uint32_t LoadPixel(const uint8_t* p)
{
    if constexpr (Bytes == 4) {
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
inline void StorePixel(uint8_t* p, uint32_t v)
{
    if constexpr (Bytes == 4) {
        std::memcpy(p, &v, 4);
    } else if constexpr (Bytes == 3) {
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
inline void WithPixelBytes(const GdiBitmap* s, F&& f)
{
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
inline void RunWith(GdiBitmap* s, int x, int y, int n, bool vertical, Op op)
{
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
inline void WithPenMode(int rop, F&& f)
{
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
    default: f([rop](uint32_t v, uint32_t d) { return gdi::Rop2(rop, v, d); }); break;
    }
}

// The pixels of a run (see RunWith) combined with pen value v through pen
// mode rop.
inline void Run(GdiBitmap* s, int x, int y, int n, bool vertical, uint32_t v, int rop)
{
    if (n <= 0 || rop == R2_NOP) return;
    WithPenMode(rop, [&](auto op) { RunWith(s, x, y, n, vertical, [v, op](uint32_t d) { return op(v, d); }); });
}

// A kernel K<bytes, mode>::Run picked once for a surface's format (bytes per
// pixel 4, 3 or 1 for the formats written in place, 0 for the others) and a
// pen mode; modes out of range act as R2_COPYPEN, as Rop2 does.
template <template <int, int> class K, int B>
inline auto KernelForMode(int rop)
{
    switch (rop) {
    case R2_BLACK: return &K<B, R2_BLACK>::Run;
    case R2_NOTMERGEPEN: return &K<B, R2_NOTMERGEPEN>::Run;
    case R2_MASKNOTPEN: return &K<B, R2_MASKNOTPEN>::Run;
    case R2_NOTCOPYPEN: return &K<B, R2_NOTCOPYPEN>::Run;
    case R2_MASKPENNOT: return &K<B, R2_MASKPENNOT>::Run;
    case R2_NOT: return &K<B, R2_NOT>::Run;
    case R2_XORPEN: return &K<B, R2_XORPEN>::Run;
    case R2_NOTMASKPEN: return &K<B, R2_NOTMASKPEN>::Run;
    case R2_MASKPEN: return &K<B, R2_MASKPEN>::Run;
    case R2_NOTXORPEN: return &K<B, R2_NOTXORPEN>::Run;
    case R2_NOP: return &K<B, R2_NOP>::Run;
    case R2_MERGENOTPEN: return &K<B, R2_MERGENOTPEN>::Run;
    case R2_MERGEPENNOT: return &K<B, R2_MERGEPENNOT>::Run;
    case R2_MERGEPEN: return &K<B, R2_MERGEPEN>::Run;
    case R2_WHITE: return &K<B, R2_WHITE>::Run;
    }
    return &K<B, R2_COPYPEN>::Run;
}

template <template <int, int> class K>
inline auto KernelFor(const GdiBitmap* s, int rop)
{
    switch (s->bpp) {
    case 32: return KernelForMode<K, 4>(rop);
    case 24: return KernelForMode<K, 3>(rop);
    case 8: return KernelForMode<K, 1>(rop);
    }
    return KernelForMode<K, 0>(rop);
}

inline int PixelBytes(const GdiBitmap* s)
{
    return s->bpp == 32 ? 4 : s->bpp == 24 ? 3 : s->bpp == 8 ? 1 : 0;
}

// Pixels x0..x1-1 of device row y (already clipped) combined with value v
// through pen mode Rop.
template <int B, int Rop>
struct SpanKernel {
    static void Run(GdiBitmap* s, int y, int x0, int x1, uint32_t v)
    {
        if (x1 <= x0) return;
        if constexpr (B == 4 && Rop == R2_COPYPEN) {
            auto* row = reinterpret_cast<uint32_t*>(s->Row(y)) + x0;
            std::fill(row, row + (x1 - x0), v);
        } else if constexpr (B > 0) {
            uint8_t* p = s->Row(y) + size_t(x0) * B;
            for (int x = x0; x < x1; ++x, p += B) StorePixel<B>(p, gdi::Rop2(Rop, v, LoadPixel<B>(p)));
        } else {
            const uint32_t mask = gdi::PixelMask(s);
            for (int x = x0; x < x1; ++x) gdi::WritePixel(s, x, y, gdi::Rop2(Rop, v, gdi::ReadPixel(s, x, y)) & mask);
        }
    }
};

using SpanFn = void (*)(GdiBitmap*, int y, int x0, int x1, uint32_t v);
inline SpanFn SpanWriter(const GdiBitmap* s, int rop) { return KernelFor<SpanKernel>(s, rop); }

// Pixels x0..x1-1 of device row y (already clipped) with value v and a pen mode.
inline void FillSpan(GdiBitmap* s, int y, int x0, int x1, uint32_t v, int rop)
{
    if (x1 > x0) Run(s, x0, y, x1 - x0, false, v, rop);
}

// Device coordinates of a logical point (the viewport origin added, saturated).
inline POINT ToDevice(const DeviceContext* dc, int x, int y)
{
    return POINT{Sat(int64_t(x) + dc->viewport.x), Sat(int64_t(y) + dc->viewport.y)};
}
// The device rectangle of a logical one, corners put in order.
RECT Normalized(const DeviceContext* dc, int l, int t, int r, int b);

// The dash pattern of a pen style: the lengths of dash, gap, dash... (at most
// six, their sum period); null for styles drawn solid.
struct Dashes {
    int steps[6];
    int count;
    int period;
};
const Dashes* PenDashes(int style);

// The 1-pixel line from (x0, y0) towards (x1, y1) in device coordinates; the
// end point is drawn only when last is set.
void RasterLine(DeviceContext* dc, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool last,
                const GdiPen* pen, int rop);
// A segment with the DC's pen (end point excluded for thin pens).
void PenSegment(DeviceContext* dc, POINT a, POINT b);
// The closed outline of device points pts with the DC's pen of one pixel,
// each edge drawn as PenSegment draws it, within the device clip given (not
// empty); inside tells that every point lies in the clip.
void ThinOutline(DeviceContext* dc, const RECT& clip, const POINT* pts, int count, bool inside);
// A segment of a pen wider than one pixel, and a polyline of one.
void WideSegment(DeviceContext* dc, POINT a, POINT b, const GdiPen* pen);
void WidePolyline(DeviceContext* dc, const POINT* pts, int count);

// A read-only view of a packed DIB: the header and colour table within
// infoBytes, rows rows of bits (all of them when negative) within bitsBytes
// (SIZE_MAX: lengths unknown). False for a header the layer does not draw,
// a colour table longer than the format holds, or parts beyond their bytes.
bool DibView(const BITMAPINFO* info, size_t infoBytes, const void* bits, size_t bitsBytes, int rows,
             GdiBitmap* view);
// Copies (and stretches) a source rectangle onto dst (see GdiBlit.cpp).
bool Blit(DeviceContext* dst, int x, int y, int w, int h, const GdiBitmap* src, int sx, int sy, int sw, int sh,
          DWORD rop);

} // namespace gdi
