// Blits: copies and stretches between surfaces and from packed DIBs through
// the raster operations and stretch modes.
#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/gdi/GdiCore.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace gdi;

namespace {

// Copies n bytes between blocks that do not overlap, the target written
// around the cache where the processor can, while the n bytes at next (when
// not null: the row copied after this one, which the processor does not
// foresee when rows run backwards) are fetched; StreamFence orders those
// writes before anything that follows.
inline void StreamCopy(uint8_t* to, const uint8_t* from, size_t n, const uint8_t* next)
{
#if defined(__SSE2__)
    while (n > 0 && (reinterpret_cast<uintptr_t>(to) & 15) != 0) {
        *to++ = *from++;
        --n;
    }
    for (; n >= 64; n -= 64, to += 64, from += 64) {
        if (next) {
            _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T0);
            next += 64;
        }
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), e);
    }
#endif
    std::memcpy(to, from, n);
}

inline void StreamFence()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace



namespace gdi {

bool DibView(const BITMAPINFO* info, size_t infoBytes, const void* bits, size_t bitsBytes, int rows,
             GdiBitmap* view)
{
    if (!info || !bits || infoBytes < sizeof(BITMAPINFOHEADER)) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > infoBytes || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == std::numeric_limits<LONG>::min())
        return false;
    int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return false;
    int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    uint64_t stride = ((uint64_t(h.biWidth) * uint64_t(bpp) + 31) / 32) * 4;
    if (h.biWidth > kMaxSide || height > kMaxSide || stride * uint64_t(height) > kMaxImageBytes)
        return false;
    if (rows < 0) rows = height;
    if (rows == 0 || rows > height || stride * uint64_t(rows) > bitsBytes) return false;
    // A colour table no longer than the format can use; the masks of
    // BI_BITFIELDS; both within the header's bytes.
    uint64_t tableBytes = 0;
    if (bpp <= 8) {
        if (h.biClrUsed > (1u << bpp)) return false;
        tableBytes = uint64_t(h.biClrUsed ? h.biClrUsed : (1u << bpp)) * sizeof(RGBQUAD);
    } else if (h.biCompression == BI_BITFIELDS) {
        tableBytes = 3 * sizeof(DWORD);
    }
    if (uint64_t(h.biSize) + tableBytes > infoBytes) return false;
    view->width = h.biWidth;
    view->height = rows;
    view->bpp = bpp;
    view->stride = int(stride);
    view->topDown = h.biHeight < 0;
    view->ownsBits = false;
    view->bits = static_cast<uint8_t*>(const_cast<void*>(bits));
    const auto* table = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    if (bpp <= 8) {
        view->colors.resize(size_t(tableBytes / sizeof(RGBQUAD)));
        std::memcpy(view->colors.data(), table, size_t(tableBytes));
    } else if (bpp == 16 && h.biCompression == BI_BITFIELDS) {
        DWORD red;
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
    if (useSrc && (!src || sw == 0 || sh == 0)) return false;
    if (w == 0 || h == 0) return true;
    // Mirroring: a negative extent on either side flips that axis.
    bool flipX = (w < 0) != (sw < 0), flipY = (h < 0) != (sh < 0);
    POINT o = ToDevice(dst, std::min(x, x + w), std::min(y, y + h));
    int aw = std::abs(w), ah = std::abs(h);
    int sx0 = std::min(sx, sx + sw), sy0 = std::min(sy, sy + sh);
    int asw = std::abs(sw), ash = std::abs(sh);
    RECT clip;
    if (!gdi::DeviceClip(dst, &clip)) return true;
    RECT dr = Intersect(RECT{o.x, o.y, Sat(int64_t(o.x) + aw), Sat(int64_t(o.y) + ah)}, clip);
    if (Empty(dr)) return true;
    // An opaque copy over all of a paint buffer's paint goes to the window.
    if (dst->paintWindow && useSrc && code == 0xCC && sx0 >= 0 && sy0 >= 0 && int64_t(sx0) + asw <= src->width &&
        int64_t(sy0) + ash <= src->height &&
        gdi::TakePaintToWindow(dst, src, RECT{o.x, o.y, Sat(int64_t(o.x) + aw), Sat(int64_t(o.y) + ah)}))
        d = dst->surface;

    uint32_t pat = NullBrush(dst->brush) ? 0 : gdi::ColorToPixel(d, BrushColor(dst));
    uint32_t dmask = gdi::PixelMask(d);
    bool same = src && src->bpp == d->bpp && (d->bpp > 8 || src->colors == d->colors) &&
                (d->bpp != 16 || src->rgb565 == d->rgb565);
    bool halftone = dst->stretchMode == HALFTONE && useSrc && (asw > aw || ash > ah);
    bool unscaled = useSrc && asw == aw && ash == ah && !flipX && !flipY;

    // Fast copy of rows between surfaces of the same format.
    if (unscaled && same && code == 0xCC && d->bpp >= 8) {
        int bytes = d->bpp / 8;
        // Whole rows of two blocks laid out alike: one move of all of them.
        const int ya = std::max<int>(dr.top, o.y - sy0), yb = std::min<int>(dr.bottom, o.y - sy0 + src->height);
        if (ya < yb && dr.left == 0 && dr.right == d->width && o.x == sx0 &&
            src->width == d->width && src->stride == d->stride && src->topDown == d->topDown &&
            size_t(d->stride) == size_t(d->width) * size_t(bytes)) {
            const int sa = sy0 + (ya - o.y), sb = sy0 + (yb - 1 - o.y);
            std::memmove(d->topDown ? d->Row(ya) : d->Row(yb - 1), d->topDown ? src->Row(sa) : src->Row(sb),
                         size_t(yb - ya) * size_t(d->stride));
            return true;
        }
        // Large copies between distinct blocks bypass the cache on the way
        // out: nothing reads the target back soon.
        const auto* sBegin = src->bits;
        const auto* sEnd = sBegin + size_t(src->stride) * size_t(src->height);
        const auto* dBegin = d->bits;
        const auto* dEnd = dBegin + size_t(d->stride) * size_t(d->height);
        const bool large = (sEnd <= dBegin || dEnd <= sBegin) &&
                           uint64_t(dr.bottom - dr.top) * uint64_t(dr.right - dr.left) * bytes >= (uint64_t(4) << 20);
        // Within one surface, rows move from the far end when the target
        // lies below the source, so that no row is read after it was written.
        const bool upwards = src == d && o.y > sy0;
        for (int i = dr.top; i < dr.bottom; ++i) {
            const int yy = upwards ? dr.bottom - 1 - (i - dr.top) : i;
            int syy = sy0 + (yy - o.y);
            if (syy < 0 || syy >= src->height) continue;
            int xa = std::max<int>(dr.left, o.x - sx0), xb = std::min<int>(dr.right, o.x - sx0 + src->width);
            if (xb <= xa) continue;
            uint8_t* to = d->Row(yy) + size_t(xa) * bytes;
            const uint8_t* from = src->Row(syy) + size_t(xa - o.x + sx0) * bytes;
            const bool more = i + 1 < dr.bottom && syy + 1 < src->height;
            if (large)
                StreamCopy(to, from, size_t(xb - xa) * bytes, more ? src->Row(syy + 1) + (from - src->Row(syy)) : nullptr);
            else
                std::memmove(to, from, size_t(xb - xa) * bytes);
        }
        if (large) StreamFence();
        return true;
    }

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
            cols[size_t(xx - dr.left)] = sx0 + int((2 * i + 1) * asw / (2 * int64_t(aw)));
        }
    }
    // The source columns run one way across the target, so the target
    // columns whose source column lies in the bitmap form one run, [xa, xb):
    // found once, the row loops of the copies below need no test a pixel.
    const int* col = cols.data() - dr.left;
    int xa = dr.left, xb = dr.right;
    if (useSrc) {
        auto inside = [&](int xx) { return col[xx] >= 0 && col[xx] < src->width; };
        while (xa < xb && !inside(xa)) ++xa;
        while (xb > xa && !inside(xb - 1)) --xb;
    }
    // Source row of a destination row (a source is in use), for the row
    // loops below.
    auto sourceRow = [&](int yy) {
        int64_t j = yy - o.y;
        if (flipY) j = ah - 1 - j;
        return sy0 + int((2 * j + 1) * ash / (2 * int64_t(ah)));
    };
    // A colour-table source copied onto a 32-bit surface: one lookup a pixel
    // in a table made once, a row at a time (the pixels of the general loop
    // below).
    if (useSrc && code == 0xCC && !halftone && src->bpp <= 8 && d->bpp == 32) {
        uint32_t table[256];
        const uint32_t n = 1u << src->bpp;
        for (uint32_t v = 0; v < n; ++v) table[v] = gdi::ColorToPixel(d, gdi::PixelToColor(src, v));
        for (int yy = dr.top; yy < dr.bottom; ++yy) {
            const int srow = sourceRow(yy);
            if (srow < 0 || srow >= src->height) continue;
            const uint8_t* sp = src->Row(srow);
            auto* dp = reinterpret_cast<uint32_t*>(d->Row(yy));
            auto copy = [&](auto read) {
                for (int xx = xa; xx < xb; ++xx) dp[xx] = table[read(col[xx])];
            };
            switch (src->bpp) {
            case 8: copy([sp](int c) { return sp[c]; }); break;
            case 4: copy([sp](int c) { return (sp[c >> 1] >> ((c & 1) ? 0 : 4)) & 0x0F; }); break;
            default: copy([sp](int c) { return (sp[c >> 3] >> (7 - (c & 7))) & 1; }); break;
            }
        }
        return true;
    }
    // A 24-bit source copied onto a 32-bit surface (a work bitmap shown in a
    // window): each pixel's three bytes and a zero fourth, a row at a time
    // (the pixels of the general loop below).
    if (useSrc && code == 0xCC && !halftone && src->bpp == 24 && d->bpp == 32) {
        for (int yy = dr.top; yy < dr.bottom; ++yy) {
            const int srow = sourceRow(yy);
            if (srow < 0 || srow >= src->height) continue;
            const uint8_t* sp = src->Row(srow);
            uint8_t* dp = d->Row(yy);
            if (unscaled) {
                // Source columns one after another: the run is one stretch
                // of the source row.
                const uint8_t* p = sp + size_t(xb > xa ? col[xa] : 0) * 3;
                uint8_t* q = dp + size_t(xa) * 4;
                int64_t n = xb - xa;
                // Four pixels from three words (the layer's pixels are
                // little-endian words throughout).
                for (; n >= 4; n -= 4, p += 12, q += 16) {
                    uint32_t w[3];
                    std::memcpy(w, p, 12);
                    const uint32_t out[4] = {w[0] & 0xFFFFFFu, (w[0] >> 24) | ((w[1] & 0xFFFFu) << 8),
                                             (w[1] >> 16) | ((w[2] & 0xFFu) << 16), w[2] >> 8};
                    std::memcpy(q, out, 16);
                }
                for (; n > 0; --n, p += 3, q += 4) {
                    q[0] = p[0];
                    q[1] = p[1];
                    q[2] = p[2];
                    q[3] = 0;
                }
                continue;
            }
            for (int xx = xa; xx < xb; ++xx) {
                const uint8_t* p = sp + size_t(col[xx]) * 3;
                const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
                std::memcpy(dp + size_t(xx) * 4, &v, 4);
            }
        }
        return true;
    }
    for (int yy = dr.top; yy < dr.bottom; ++yy) {
        int64_t j = yy - o.y;
        if (flipY) j = ah - 1 - j;
        int srow = useSrc ? sy0 + int((2 * j + 1) * ash / (2 * int64_t(ah))) : 0;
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
                    int cx0 = sx0 + int(i * asw / aw), cx1 = sx0 + int(((i + 1) * asw + aw - 1) / aw);
                    int cy0 = sy0 + int(j * ash / ah), cy1 = sy0 + int(((j + 1) * ash + ah - 1) / ah);
                    cx0 = std::max(cx0, 0);
                    cy0 = std::max(cy0, 0);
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
            uint32_t dv = gdi::ReadPixel(d, xx, yy);
            gdi::WritePixel(d, xx, yy, gdi::Rop3(code, pat, s, dv) & dmask);
        }
    }
    return true;
}

} // namespace gdi

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop)
{
    if (!hdc) return FALSE;
    return Blit(hdc, x, y, w, h, nullptr, 0, 0, 0, 0, rop) ? TRUE : FALSE;
}

// ===== blits =====

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop)
{
    return StretchBlt(dst, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop)
{
    if (!dst) return FALSE;
    bool useSrc = gdi::RopUsesSource(gdi::RopCode(rop));
    if (useSrc && (!src || !src->surface)) return FALSE;
    const GdiBitmap* s = src ? src->surface : nullptr;
    int dsx = src ? Sat(int64_t(sx) + src->viewport.x) : sx;
    int dsy = src ? Sat(int64_t(sy) + src->viewport.y) : sy;
    return Blit(dst, x, y, w, h, s, dsx, dsy, sw, sh, rop) ? TRUE : FALSE;
}

namespace {

int StretchView(HDC dst, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const GdiBitmap& view, DWORD rop)
{
    // For a bottom-up DIB the source rectangle is measured from the bottom.
    int srcY = sy;
    if (!view.topDown) {
        int64_t top = int64_t(view.height) - std::max<int64_t>(sy, int64_t(sy) + sh);
        srcY = Sat(sh < 0 ? top - sh : top);
    }
    int ok = Blit(dst, x, y, w, h, &view, sx, srcY, sw, sh, rop);
    return ok ? std::abs(sh) : 0;
}

// The rows startScan.. of a DIB whose bits hold scanLines of them (counted
// from the bottom of a bottom-up DIB, from the top of a top-down one), the
// part of the source rectangle among them copied one to one.
int ScanLinesToDevice(HDC dst, int x, int y, int w, int h, int sx, int sy, UINT startScan, UINT scanLines,
                      const BITMAPINFO* info, size_t infoBytes, const void* bits, size_t bitsBytes)
{
    if (!dst || !info || infoBytes < sizeof(BITMAPINFOHEADER) || w < 0 || h < 0) return 0;
    const LONG bh = info->bmiHeader.biHeight;
    const int64_t height = bh < 0 ? -int64_t(bh) : int64_t(bh);
    if (int64_t(startScan) >= height || scanLines == 0) return 0;
    const int rows = int(std::min<int64_t>(scanLines, height - startScan));
    GdiBitmap band;
    band.ownsBits = false;
    if (!DibView(info, infoBytes, bits, bitsBytes, rows, &band)) return 0;
    // The source rows [a, b) that the band holds, in the DIB's own counting.
    const int64_t a = std::max<int64_t>(sy, startScan), b = std::min<int64_t>(int64_t(sy) + h, int64_t(startScan) + rows);
    if (b > a) {
        int64_t destTop, bandTop;   // bandTop: the band's row from its top
        if (band.topDown) {
            destTop = int64_t(y) + (a - sy);
            bandTop = a - startScan;
        } else {
            destTop = int64_t(y) + (int64_t(sy) + h - b);
            bandTop = rows - (b - startScan);
        }
        Blit(dst, x, Sat(destTop), w, int(b - a), &band, sx, int(bandTop), w, int(b - a), SRCCOPY);
    }
    return rows;
}

} // namespace

namespace gdi {

int StretchDib(HDC dst, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const BITMAPINFO* info,
               size_t infoBytes, const void* bits, size_t bitsBytes, DWORD rop)
{
    if (!dst) return 0;
    GdiBitmap view;
    view.ownsBits = false;
    if (!DibView(info, infoBytes, bits, bitsBytes, -1, &view)) return 0;
    return StretchView(dst, x, y, w, h, sx, sy, sw, sh, view, rop);
}

int SetDibToDevice(HDC dst, int x, int y, int w, int h, int sx, int sy, UINT startScan, UINT scanLines,
                   const BITMAPINFO* info, size_t infoBytes, const void* bits, size_t bitsBytes)
{
    return ScanLinesToDevice(dst, x, y, w, h, sx, sy, startScan, scanLines, info, infoBytes, bits, bitsBytes);
}

} // namespace gdi

int StretchDIBits(HDC dst, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop)
{
    if (usage != DIB_RGB_COLORS) return 0;
    return gdi::StretchDib(dst, x, y, w, h, sx, sy, sw, sh, info, SIZE_MAX, bits, SIZE_MAX, rop);
}

int SetDIBitsToDevice(HDC dst, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT startScan, UINT scanLines,
                      const void* bits, const BITMAPINFO* info, UINT usage)
{
    if (usage != DIB_RGB_COLORS || w > DWORD(INT32_MAX) || h > DWORD(INT32_MAX)) return 0;
    return ScanLinesToDevice(dst, x, y, int(w), int(h), sx, sy, startScan, scanLines, info, SIZE_MAX, bits, SIZE_MAX);
}
