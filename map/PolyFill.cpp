#include "map/PolyFill.h"

#include "platform/gdi/Graphics.h"
#include "platform/gdi/ScanBands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace {

// One edge of the scan conversion: lower end (smaller y), upper end and the
// slope dx/dy.
struct FillEdge {
    double lowX;
    double lowY;
    double upX;
    double upY;
    double slope;
};

int32_t SaturateInt(double v)
{
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// Index range [s, e) of ring r, with the starts clamped to the point count. A
// start that does not rise above the ring's own start gives an empty ring.
void RingRange(int r, int ringCount, int pointCount, const uint32_t* starts, int& s, int& e)
{
    const uint32_t n = static_cast<uint32_t>(pointCount);
    uint32_t a = std::min(starts[r], n);
    uint32_t b = r + 1 < ringCount ? std::min(starts[r + 1], n) : n;
    s = static_cast<int>(a);
    e = b > a ? static_cast<int>(b) : s;
}

// Calls take(edge) for every edge of the rings that is not level.
template <class Take>
void ForEachEdge(int ringCount, int pointCount, const uint32_t* starts, const double* points, Take&& take)
{
    for (int r = 0; r < ringCount; ++r) {
        int s = 0, e = 0;
        RingRange(r, ringCount, pointCount, starts, s, e);
        if (e - s >= 2 && points[2 * s] == points[2 * (e - 1)] && points[2 * s + 1] == points[2 * (e - 1) + 1])
            --e;
        if (e - s < 3) continue;
        for (int j = s; j < e; ++j) {
            const int k = j + 1 < e ? j + 1 : s;
            double ax = points[2 * j], ay = points[2 * j + 1];
            double bx = points[2 * k], by = points[2 * k + 1];
            if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) continue;
            if (ay == by) continue;
            if (ay > by) {
                std::swap(ax, bx);
                std::swap(ay, by);
            }
            FillEdge edge{ax, ay, bx, by, (bx - ax) / (by - ay)};
            if (std::isnan(edge.slope)) edge.slope = 0.0;
            take(edge);
        }
    }
}

// An edge while rows cross it: its crossing on its current row and the
// slope, on the rows [first, end). A crossing is never NaN: one that would
// start as NaN (an infinite slope from the edge's own lower y) starts at the
// edge's lower x, and from there on a crossing that grows infinite does so
// with its slope's sign, to which adding the slope leaves it.
struct RowEdge {
    double curX;
    double slope;
    int64_t first, end;
};

// Edge blocks of a fill, kept per thread between fills.
struct FillScratch {
    std::vector<RowEdge> edges;
    gdi::ScanBandBlocks<RowEdge, double> bands;
};

// ScanFillPolygon with span(x start, y, x end) for the callback.
template <class Span>
void ScanFill(const FILLCLIP& clip, int ringCount, int pointCount, const uint32_t* starts, const double* points,
              Span&& span)
{
    if (pointCount <= 0 || ringCount <= 0 || !starts || !points) return;

    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    bool any = false;
    ForEachEdge(ringCount, pointCount, starts, points, [&](const FillEdge& e) {
        any = true;
        lowest = std::min(lowest, e.lowY);
        highest = std::max(highest, e.upY);
    });
    if (!any) return;
    double first = std::ceil(std::max(lowest, clip.minY));
    double last = std::floor(std::min(highest, clip.maxY));
    if (!(first <= last)) return;
    // Rows are int32 values.
    first = std::max(first, -2147483648.0);
    last = std::min(last, 2147483647.0);
    if (!(first <= last)) return;

    // The thread's blocks, kept between fills unless they grew large.
    thread_local FillScratch scratch;
    struct Trim {
        FillScratch& s;
        ~Trim()
        {
            constexpr size_t kKeep = size_t(1) << 16;
            if (s.edges.capacity() > kKeep) std::vector<RowEdge>().swap(s.edges);
            if (s.bands.active.capacity() > kKeep) std::vector<RowEdge>().swap(s.bands.active);
            if (s.bands.cross.capacity() > 4 * kKeep) std::vector<double>().swap(s.bands.cross);
            if (s.bands.rows.capacity() > kKeep) std::vector<int32_t>().swap(s.bands.rows);
            if (s.bands.order.capacity() > kKeep) s.bands.order = {};
            if (s.bands.moved.capacity() > kKeep) std::vector<RowEdge>().swap(s.bands.moved);
        }
    } trim{scratch};
    std::vector<RowEdge>& edges = scratch.edges;
    edges.clear();
    // An edge crosses every row from its lower y up to its upper y, both
    // included (within the rows above); on its first row it stands at
    // lowX + (row - lowY) * slope, and each row on adds the slope.
    try {
        edges.reserve(size_t(pointCount));
        ForEachEdge(ringCount, pointCount, starts, points, [&](const FillEdge& e) {
            const double from = std::max(first, std::ceil(e.lowY)), to = std::min(last, std::floor(e.upY));
            if (!(from <= to)) return;
            RowEdge r{e.lowX + (from - e.lowY) * e.slope, e.slope, int64_t(from), int64_t(to) + 1};
            if (std::isnan(r.curX)) r.curX = e.lowX;
            edges.push_back(r);
        });
    } catch (const std::bad_alloc&) {
        return;
    }
    auto at = [](const RowEdge& e) { return e.curX; };
    auto step = [](RowEdge& e) {
        const double x = e.curX;
        e.curX += e.slope;
        return x;
    };
    // A pair of crossings (a, b) of a row gives a span where it overlaps the
    // clip.
    auto row = [&](int64_t y, const double* c, size_t n) {
        const int32_t at = int32_t(y);
        double prev = clip.minX;
        for (size_t i = 0; i < n; ++i) {
            const double x = c[i];
            if ((i & 1) && (prev >= clip.minX || x >= clip.minX) && (prev < clip.maxX || x < clip.maxX)) {
                const int32_t xs = SaturateInt(std::ceil(std::max(prev, clip.minX)));
                const int32_t xe = SaturateInt(std::floor(std::min(x, clip.maxX)));
                span(xs, at, xe);
            }
            prev = x;
        }
    };
    // The same for columns within 32 bits (the usual case): the crossings
    // come in order and are numbers, so a pair (a, b) overlaps the clip when
    // b reaches its left and a lies left of its right; both ends then lie
    // within the clip, where whole parts are taken by truncation.
    auto narrowRow = [&](int64_t y, const double* c, size_t n) {
        const int32_t at = int32_t(y);
        const double lo = clip.minX, hi = clip.maxX;
        for (size_t i = 1; i < n; i += 2) {
            const double a = c[i - 1], b = c[i];
            if (!(b >= lo && a < hi)) continue;
            const double l = a > lo ? a : lo, r = b < hi ? b : hi;
            const int64_t tl = int64_t(l), tr = int64_t(r);
            span(int32_t(tl + (double(tl) < l)), at, int32_t(tr - (double(tr) > r)));
        }
    };
    if (clip.minX >= -2147483648.0 && clip.maxX <= 2147483647.0)
        gdi::ScanBands(edges, scratch.bands, at, step, narrowRow);
    else
        gdi::ScanBands(edges, scratch.bands, at, step, row);
}

// The points' own bounding box as a clip rectangle.
FILLCLIP PointBox(int pointCount, const double* points)
{
    FILLCLIP box{2147483647.0, 2147483647.0, -2147483647.0, -2147483647.0};
    for (int i = 0; i < pointCount; ++i) {
        const double x = points[2 * i], y = points[2 * i + 1];
        if (x < box.minX) box.minX = x;
        if (x > box.maxX) box.maxX = x;
        if (y < box.minY) box.minY = y;
        if (y > box.maxY) box.maxY = y;
    }
    return box;
}

} // namespace

void ScanFillPolygon(const FILLCLIP& clip, int ringCount, int pointCount, const uint32_t* starts,
                     const double* points, SpanCallback callback, void* context)
{
    if (!callback) return;  // the spans would go nowhere
    ScanFill(clip, ringCount, pointCount, starts, points,
             [callback, context](int32_t xs, int32_t y, int32_t xe) { callback(context, xs, y, xe, y); });
}

void FillPolygonInt(int ringCount, int pointCount, const uint32_t* starts, const double* points,
                    SpanCallback callback, void* context)
{
    if (pointCount <= 0 || !points) return;
    ScanFillPolygon(PointBox(pointCount, points), ringCount, pointCount, starts, points, callback, context);
}

bool ClipSegmentToRect(const FILLCLIP& c, double& x1, double& y1, double& x2, double& y2)
{
    double cx[6], cy[6];
    int n = 0;
    const double dx = x1 - x2, dy = y1 - y2;
    auto add = [&](double x, double y) {
        if (n < 6) {
            cx[n] = x;
            cy[n] = y;
            ++n;
        }
    };
    if (std::fabs(dy) > 0.5) {
        double t = y1 - c.minY;
        if (std::fabs(t) <= std::fabs(dy) && t * dy >= 0) {
            const double x = x1 - t * dx / dy;
            if (c.minX <= x && x < c.maxX) add(x, c.minY);
        }
        t = y1 - c.maxY;
        if (std::fabs(t) <= std::fabs(dy) && t * dy >= 0) {
            const double x = x1 - t * dx / dy;
            if (c.minX < x && x <= c.maxX) add(x, c.maxY);
        }
    }
    if (std::fabs(dx) > 0.5) {
        double t = x1 - c.minX;
        if (std::fabs(t) <= std::fabs(dx) && t * dx >= 0) {
            const double y = y1 - t * dy / dx;
            if (c.minY < y && y <= c.maxY) add(c.minX, y);
        }
        t = x1 - c.maxX;
        if (std::fabs(t) <= std::fabs(dx) && t * dx >= 0) {
            const double y = y1 - t * dy / dx;
            if (c.minY <= y && y < c.maxY) add(c.maxX, y);
        }
    }
    if (c.minX < x1 && x1 < c.maxX && c.minY < y1 && y1 < c.maxY) add(x1, y1);
    if (c.minX < x2 && x2 < c.maxX && c.minY < y2 && y2 < c.maxY) add(x2, y2);
    if (n < 2) return false;
    x1 = cx[0];
    y1 = cy[0];
    x2 = cx[1];
    y2 = cy[1];
    return true;
}

bool DrawPolygonOutline(int ringCount, int pointCount, const uint32_t* starts, const TPoint* points,
                        SegmentCallback callback, void* context)
{
    if (!callback || !points || pointCount <= 0 || ringCount <= 0 || !starts) return false;
    for (int r = 0; r < ringCount; ++r) {
        int s = 0, e = 0;
        RingRange(r, ringCount, pointCount, starts, s, e);
        for (int j = s; j < e; ++j) {
            const int k = j + 1 < e ? j + 1 : s;
            callback(context, points[j].x, points[j].y, points[k].x, points[k].y);
        }
    }
    return true;
}

namespace {

// A span or outline segment with the canvas's pen, as MoveTo and LineTo
// draw it; the pen, mode and clip are resolved once for all of them.
void CanvasSpan(void* context, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    static_cast<gdi::PenRuns*>(context)->Segment(x1, y1, x2, y2);
}

} // namespace

bool FillPolygonPoints(TCanvas* canvas, const TPoint* points, uint32_t count, const uint32_t* starts,
                       int startCount, TColor fillColor, TColor lineColor)
{
    if (!canvas || !points || count <= 2 || count > uint32_t(std::numeric_limits<int>::max() / 2)) return false;
    // No ring list: one ring of all points.
    const uint32_t first = 0;
    if (!starts || startCount <= 0) {
        starts = &first;
        startCount = 1;
    }
    std::vector<double> xy;
    try {
        xy.resize(size_t(count) * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        xy[2 * i] = points[i].x + 0.1;
        xy[2 * i + 1] = points[i].y + 0.1;
    }
    canvas->Pen->Color = fillColor;
    {
        gdi::PenRuns runs(canvas->PenHandle());
        const int n = static_cast<int>(count);
        ScanFill(PointBox(n, xy.data()), startCount, n, starts, xy.data(),
                 [&runs](int32_t xs, int32_t y, int32_t xe) { runs.Row(y, xs, xe); });
    }
    if (lineColor != fillColor) {
        canvas->Pen->Color = lineColor;
        gdi::PenRuns runs(canvas->PenHandle());
        DrawPolygonOutline(startCount, static_cast<int>(count), starts, points, CanvasSpan, &runs);
    }
    return true;
}

TColor ScaleColor(TColor color, int percent)
{
    if (percent == 100) return color;
    const uint32_t c = static_cast<uint32_t>(color);
    const int64_t red = c & 0xFF, green = (c >> 8) & 0xFF, blue = (c >> 16) & 0xFF;
    if (percent >= 0) {
        auto scale = [percent](int64_t ch) { return std::min<int64_t>(ch * percent / 100, 255); };
        return static_cast<TColor>(scale(red) | (scale(green) << 8) | (scale(blue) << 16));
    }
    const int64_t p = -static_cast<int64_t>(percent);
    int64_t level;
    if (p < 1000) {
        level = p;
    } else {
        const int64_t d = p - 1000;
        level = (red * d / 100 * 71 + green * d / 100 * 152 + blue * d / 100 * 33) >> 8;
    }
    level = std::min<int64_t>(level, 255);
    return static_cast<TColor>(level * 0x010101);
}
