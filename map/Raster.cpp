/*
 * Turns polygons, rectangles and lines into writes on a bottom-up pixel block. A fill first builds
 * a RASTERTARGET from the bitmap, then hands its outline to ScanFillPolygon with a span callback
 * and that target as the context, and the callback forwards each span to a writer. Polygon
 * outlines take a parallel path: edges are clipped, truncated to integers and drawn by DrawLineOr
 * pixel by pixel. The target is shared by a whole operation, so colour or alpha changed in it
 * affects what is written afterwards. The writers repeat the bounds checks themselves and drop
 * what does not fit.
 */
#include "map/Raster.h"

#include "foundation/draw/Bitmap.h"
#include "gis/PointArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// Bytes per pixel of a usable target, 0 when nothing may be written.
int PixelBytes(const RASTERTARGET& t)
{
    if (!t.bits || t.width <= 0 || t.height <= 0) return 0;
    const int bpp = t.bitsPerPixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
    // The product is taken in 64 bits so a huge width cannot wrap. Three pixels at 24 bits need 9
    // bytes, so a stride of 12 passes and one of 8 does not; a negative stride fails as well.
    if (int64_t(t.stride) < int64_t(t.width) * bpp / 8) return 0;
    return bpp / 8;
}

// The pixel block of the span, checked as the writers require: first byte
// of pixel x0 in row y, the pixel count in n. Null when nothing is written.
uint8_t* SpanStart(const RASTERTARGET& t, int32_t xs, int32_t y, int32_t xe, int32_t y2, int& bytes,
                   int64_t& n)
{
    bytes = PixelBytes(t);
    if (!bytes || y != y2 || xs < 0 || xe < 0 || y < 0 || y >= t.height) return nullptr;
    const int64_t x0 = std::min(xs, xe), x1 = std::max(xs, xe);
    // The limit is the stride and not the width. With three 24-bit pixels and a stride of 12, a
    // span ending at x = 3 still passes because it ends exactly at byte 12, in the row's padding.
    if ((x1 + 1) * bytes > t.stride) return nullptr;
    n = x1 - x0 + 1;
    return t.bits + int64_t(t.height - 1 - y) * t.stride + x0 * bytes;
}

// One byte in every pixel of B bytes, B known to the compiler so the loop
// runs at the speed of the stores.
template <int B>
void SetEvery(uint8_t* p, int64_t n, uint8_t v)
{
    for (int64_t i = 0; i < n; ++i) p[i * B] = v;
}

// The index is not checked: k must be 0 to 3, which callers ensure by looping below the pixel size
// or testing the channel first.
uint8_t ColorByte(const RASTERTARGET& t, int k)
{
    const int32_t c[4] = {t.c0, t.c1, t.c2, t.c3};
    return static_cast<uint8_t>(c[k]);
}

// Adapters from the scan conversion's span callback to the writers.
void FillSpanCb(void* ctx, int32_t xs, int32_t y, int32_t xe, int32_t y2)
{
    FillSpan(*static_cast<RASTERTARGET*>(ctx), xs, y, xe, y2);
}

void BlendSpanCb(void* ctx, int32_t xs, int32_t y, int32_t xe, int32_t y2)
{
    BlendSpan(*static_cast<RASTERTARGET*>(ctx), xs, y, xe, y2);
}

// The span callback has no argument for a channel, so the channel is fixed at compile time and
// each one gets its own function address.
template <int K>
void FillChannelCb(void* ctx, int32_t xs, int32_t y, int32_t xe, int32_t y2)
{
    FillSpanChannel(*static_cast<RASTERTARGET*>(ctx), K, xs, y, xe, y2);
}

void LineOrCb(void* ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    DrawLineOr(*static_cast<RASTERTARGET*>(ctx), x0, y0, x1, y1);
}

// Truncates towards zero. NaN becomes 0 and values outside the range are pinned to its ends first,
// because casting such a double to int32_t is undefined behaviour.
int32_t TruncInt(double v)
{
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// Limits are pixel indices with both ends included, hence the minus one: a raster 100 wide gives 0
// to 99.
FILLCLIP RasterClip(const RASTERTARGET& t)
{
    return FILLCLIP{0.0, 0.0, double(t.width) - 1.0, double(t.height) - 1.0};
}

} // namespace

bool MakeRasterTarget(const CBitMap* raster, TColor color, int percent, RASTERTARGET& t)
{
    t = RASTERTARGET{};
    if (!raster || !raster->IsValid() || !raster->GetBits()) return false;
    const uint32_t c = static_cast<uint32_t>(color);
    t.c0 = int32_t(c & 0xFF);
    t.c1 = int32_t((c >> 8) & 0xFF);
    t.c2 = int32_t((c >> 16) & 0xFF);
    t.c3 = int32_t((c >> 24) & 0xFF);
    // Integer division gives 128 for 50 percent, 253 for 99 and 256 for 100. Only 256 selects the
    // plain writers in the fills, so 99 percent still blends. Negative percentages end at 0,
    // larger ones at 256.
    t.alpha = int32_t(std::clamp<int64_t>(int64_t(percent) * 256 / 100, 0, 256));
    t.width = raster->GetWidth();
    t.height = raster->GetHeight();
    t.bitsPerPixel = int32_t(raster->GetBitsPerPixel());
    t.stride = raster->GetStride();
    t.bits = raster->GetBits();
    return t.width > 0 && t.height > 0;
}

void FillSpan(const RASTERTARGET& t, int32_t xs, int32_t y, int32_t xe, int32_t y2)
{
    int bytes = 0;
    int64_t n = 0;
    uint8_t* p = SpanStart(t, xs, y, xe, y2, bytes, n);
    if (!p) return;
    if (bytes == 1) {
        std::memset(p, ColorByte(t, 0), size_t(n));
        return;
    }
    // The pixel is assembled once and then copied, so the same loop serves 2, 3 and 4 bytes
    // without any alignment demand on p.
    uint8_t px[4];
    for (int k = 0; k < bytes; ++k) px[k] = ColorByte(t, k);
    for (int64_t i = 0; i < n; ++i, p += bytes) std::memcpy(p, px, size_t(bytes));
}

void FillSpanChannel(const RASTERTARGET& t, int channel, int32_t xs, int32_t y, int32_t xe, int32_t y2)
{
    if (channel < 0 || channel > 3) return;
    int bytes = 0;
    int64_t n = 0;
    uint8_t* p = SpanStart(t, xs, y, xe, y2, bytes, n);
    // A channel the depth lacks, such as 2 on a 16-bit raster, must stop here, or the offset added
    // below would reach into the neighbouring pixel.
    if (!p || channel >= bytes) return;
    const uint8_t v = ColorByte(t, channel);
    if (bytes == 1) {
        std::memset(p, v, size_t(n));
        return;
    }
    p += channel;
    switch (bytes) {
    case 2: SetEvery<2>(p, n, v); break;
    case 3: SetEvery<3>(p, n, v); break;
    default: SetEvery<4>(p, n, v); break;
    }
}

void BlendSpan(const RASTERTARGET& t, int32_t xs, int32_t y, int32_t xe, int32_t y2)
{
    int bytes = 0;
    int64_t n = 0;
    uint8_t* p = SpanStart(t, xs, y, xe, y2, bytes, n);
    if (!p) return;
    // At these depths alpha is ignored: bits already set stay set, so overlapping fills
    // accumulate.
    if (bytes <= 2) {
        const uint8_t a = ColorByte(t, 0), b = ColorByte(t, 1);
        for (int64_t i = 0; i < n; ++i, p += bytes) {
            p[0] |= a;
            if (bytes == 2) p[1] |= b;
        }
        return;
    }
    // The two weights add up to 256, so a result always fits a byte. With alpha 128, colour byte
    // 200 and old byte 100 the blend is (25600 + 12800) >> 8 = 150. At the top weight of 255 the
    // old byte still counts for 1/256, so 255 over 0 gives 254.
    const uint32_t l = t.alpha > 250 ? 255u : uint32_t(std::clamp(t.alpha, 0, 256));
    uint32_t w[4];
    for (int k = 0; k < bytes; ++k) w[k] = l * ColorByte(t, k);
    for (int64_t i = 0; i < n; ++i, p += bytes)
        for (int k = 0; k < bytes; ++k) p[k] = uint8_t((w[k] + (256 - l) * p[k]) >> 8);
}

void PlotPixelOr(const RASTERTARGET& t, int32_t x, int32_t y)
{
    const int bytes = PixelBytes(t);
    // Single pixels are bounded by the width, which is tighter than the stride limit used for
    // spans.
    if (!bytes || x < 0 || y < 0 || x >= t.width || y >= t.height) return;
    uint8_t* p = t.bits + int64_t(t.height - 1 - y) * t.stride + int64_t(x) * bytes;
    for (int k = 0; k < bytes; ++k) p[k] |= ColorByte(t, k);
}

// Works in 64 bits throughout because the difference of two int32_t values can need 33 bits. From
// (0,0) to (4,2) the rows plotted for x = 0 to 4 are 0, 1, 1, 2, 2.
void DrawLineOr(const RASTERTARGET& t, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!PixelBytes(t)) return;
    const int64_t adx = std::llabs(int64_t(x1) - x0), ady = std::llabs(int64_t(y1) - y0);
    const bool alongX = adx >= ady;
    // Major axis a, minor axis b, walked from the end with the smaller a.
    int64_t a0 = alongX ? x0 : y0, b0 = alongX ? y0 : x0;
    int64_t a1 = alongX ? x1 : y1, b1 = alongX ? y1 : x1;
    // Both coordinates are swapped together, so a line drawn in either direction covers the same
    // pixels.
    if (a0 > a1) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    const int64_t major = a1 - a0, minor = std::llabs(b1 - b0);
    const int64_t bStep = b1 >= b0 ? 1 : -1;
    const int64_t limit = alongX ? t.width : t.height;
    // Only the pixels whose major coordinate lies in the raster can be
    // plotted: start at the first of them, with the minor offset and error
    // term that the walk would have reached there, and stop after the last.
    const int64_t first = std::max<int64_t>(0, -a0);
    const int64_t last = std::min<int64_t>(major, limit - 1 - a0);
    if (first > last) return;
    // After i pixels the walk has moved floor((2 * minor * i + major) /
    // (2 * major)) minor steps (none when the line is a point), and its error
    // term is 2 * minor * (i + 1) - major - 2 * major * steps. The products
    // reach 2^66; the term itself lies within -2 * major .. 2 * minor.
    using wide = __int128;
    // A zero major length means a single point and would divide by zero. For (-4,0) to (4,4),
    // first is 4, major 8 and minor 4: k0 = (32 + 8) / 16 = 2 and the error term is 40 - 8 - 32 =
    // 0, so drawing starts at (0,2) as the full walk would.
    const int64_t k0 = major > 0 ? int64_t((wide(2) * minor * first + major) / (wide(2) * major)) : 0;
    int64_t k = k0;
    int64_t err = int64_t(wide(2) * minor * (first + 1) - major - wide(2) * major * k0);
    for (int64_t i = first; i <= last; ++i) {
        const int64_t a = a0 + i, b = b0 + bStep * k;
        // Only the major axis has been limited to the raster. The minor coordinate is checked here
        // for the cast, and PlotPixelOr then skips pixels outside.
        if (b >= std::numeric_limits<int32_t>::min() && b <= std::numeric_limits<int32_t>::max()) {
            if (alongX)
                PlotPixelOr(t, int32_t(a), int32_t(b));
            else
                PlotPixelOr(t, int32_t(b), int32_t(a));
        }
        if (err >= 0) {
            ++k;
            err += 2 * (minor - major);
        } else {
            err += 2 * minor;
        }
    }
}

bool OutlinePolygonClipped(const FILLCLIP& clip, int ringCount, int pointCount, const uint32_t* starts,
                           const double* points, SegmentCallback callback, void* context)
{
    if (!callback || !points || pointCount <= 0 || !starts || ringCount <= 0) return false;
    const uint32_t n = uint32_t(pointCount);
    for (int r = 0; r < ringCount; ++r) {
        // Starts are capped at the point count, so a bad index gives a shorter or empty ring and
        // not a read past the points. With starts 0 and 4 and 7 points, the rings are 0 to 3 and 4
        // to 6, and point 6 closes to 4.
        const uint32_t s = std::min(starts[r], n);
        const uint32_t e = r + 1 < ringCount ? std::min(starts[r + 1], n) : n;
        if (e <= s) continue;
        for (uint32_t j = s; j < e; ++j) {
            const uint32_t k = j + 1 < e ? j + 1 : s;
            double ax = points[2 * j], ay = points[2 * j + 1], bx = points[2 * k], by = points[2 * k + 1];
            if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) continue;
            if (ClipSegmentToRect(clip, ax, ay, bx, by))
                callback(context, TruncInt(ax), TruncInt(ay), TruncInt(bx), TruncInt(by));
        }
    }
    // True means the input was usable, even when every edge was clipped away.
    return true;
}

bool FillPolygonRaster(CBitMap* raster, int channel, const TPointArray* polygon, TColor color, bool outline,
                       int percent)
{
    RASTERTARGET t;
    if (!MakeRasterTarget(raster, color, percent, t)) return false;
    if (!polygon || polygon->GetCount() < 3 || !polygon->GetPoints() || polygon->GetParts().GetCount() == 0)
        return false;
    SpanCallback writer = nullptr;
    // Blending covers the whole pixel, so the channel is neither used nor checked below full
    // alpha.
    if (t.alpha != 256) {
        writer = BlendSpanCb;
    } else {
        switch (channel) {
        case 0: writer = FillChannelCb<0>; break;
        case 1: writer = FillChannelCb<1>; break;
        case 2: writer = FillChannelCb<2>; break;
        case 3: writer = FillChannelCb<3>; break;
        default: break;
        }
    }
    // A channel outside 0..3 for a plain fill is an internal fault of the
    // caller: nothing is drawn.
    if (!writer) return false;

    const uint32_t count = polygon->GetCount();
    // Keeps both the count and twice the count, the number of coordinates, within int.
    if (count > uint32_t(std::numeric_limits<int>::max() / 2)) return false;
    const TPoint* pts = polygon->GetPoints();
    std::vector<double> xy;
    try {
        xy.resize(size_t(count) * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The outline uses these shifted vertices too; away from the clip limits, truncation
        // brings 5.1 back to pixel 5.
        xy[2 * i] = pts[i].x + 0.1;
        xy[2 * i + 1] = pts[i].y + 0.1;
    }
    const CArray<uint32_t>& parts = polygon->GetParts();
    const int ringCount = int(std::min<int64_t>(parts.GetCount(), std::numeric_limits<int>::max()));
    const FILLCLIP clip = RasterClip(t);
    ScanFillPolygon(clip, ringCount, int(count), parts.GetData(), xy.data(), writer, &t);
    if (outline) {
        // Must come after the fill, whose writers read their colour from the same target. ORing
        // 255 into each byte gives white whatever was there.
        t.c0 = t.c1 = t.c2 = t.c3 = 255;
        OutlinePolygonClipped(clip, ringCount, int(count), parts.GetData(), xy.data(), LineOrCb, &t);
    }
    return true;
}

bool FillRasterRect(CBitMap* raster, double x0, double y0, double x1, double y1, TColor color, int percent)
{
    RASTERTARGET t;
    if (!MakeRasterTarget(raster, color, percent, t)) return false;
    // The corners run round the perimeter; listing them in another order would make the edges
    // cross.
    const double ring[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    const uint32_t start = 0;
    ScanFillPolygon(RasterClip(t), 1, 4, &start, ring, t.alpha == 256 ? FillSpanCb : BlendSpanCb, &t);
    return true;
}

bool FillRaster(CBitMap* raster, TColor color, int percent)
{
    // The bitmap is tested here because its size is read before FillRasterRect makes its own
    // check.
    if (!raster || !raster->IsValid()) return false;
    return FillRasterRect(raster, 0.0, 0.0, double(raster->GetWidth()) - 1.0, double(raster->GetHeight()) - 1.0,
                          color, percent);
}
