#include "map/PolyFill.h"

#include "platform/gdi/Graphics.h"

#include <algorithm>
#include <cmath>
#include <iterator>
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

bool BuildEdges(int ringCount, int pointCount, const uint32_t* starts, const double* points,
                std::vector<FillEdge>& edges)
{
    edges.reserve(static_cast<size_t>(pointCount));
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
            edges.push_back(edge);
        }
    }
    // Ordered by lower y; edges of equal lower y keep their ring order.
    std::stable_sort(edges.begin(), edges.end(),
                     [](const FillEdge& a, const FillEdge& b) { return a.lowY < b.lowY; });
    return true;
}

// An edge while rows cross it: its upper y, the crossing on the current
// row and the slope, kept by value so that a row's work runs over one
// contiguous block.
struct ActiveEdge {
    double upY;
    double curX;
    double slope;
    double lowX;
};

bool ByCrossing(const ActiveEdge& l, const ActiveEdge& r) { return l.curX < r.curX; }

// Orders the active edges by their crossing. From one row to the next the
// order rarely changes, so an insertion sort is nearly linear; when the edges
// cross each other a lot it gives way to a full sort. Edges of equal crossing
// may come in any order: they give the same spans.
void SortByCrossing(std::vector<ActiveEdge>& a)
{
    const size_t n = a.size();
    size_t budget = 4 * n + 64;
    for (size_t i = 1; i < n; ++i) {
        if (!(a[i - 1].curX > a[i].curX)) continue;
        const ActiveEdge key = a[i];
        size_t j = i;
        while (j > 0 && a[j - 1].curX > key.curX) {
            a[j] = a[j - 1];
            --j;
            if (--budget == 0) {
                a[j] = key;
                std::sort(a.begin(), a.end(), ByCrossing);
                return;
            }
        }
        a[j] = key;
    }
}

// Edge blocks of a fill, kept per thread between fills.
struct FillScratch {
    std::vector<FillEdge> edges;
    std::vector<ActiveEdge> active, entering, merged;
};

} // namespace

void ScanFillPolygon(const FILLCLIP& clip, int ringCount, int pointCount, const uint32_t* starts,
                     const double* points, SpanCallback callback, void* context)
{
    if (pointCount <= 0 || ringCount <= 0 || !starts || !points) return;

    // The thread's blocks, kept between fills unless they grew large.
    thread_local FillScratch scratch;
    struct Lend {
        FillScratch& from;
        std::vector<FillEdge> edges = std::move(from.edges);
        std::vector<ActiveEdge> active = std::move(from.active), entering = std::move(from.entering),
                                merged = std::move(from.merged);
        ~Lend()
        {
            constexpr size_t kKeep = size_t(1) << 16;
            if (edges.capacity() <= kKeep) from.edges = std::move(edges);
            if (active.capacity() <= kKeep) from.active = std::move(active);
            if (entering.capacity() <= kKeep) from.entering = std::move(entering);
            if (merged.capacity() <= kKeep) from.merged = std::move(merged);
        }
    } lend{scratch};
    std::vector<FillEdge>& edges = lend.edges;
    std::vector<ActiveEdge>&active = lend.active, &entering = lend.entering, &merged = lend.merged;
    edges.clear();
    active.clear();
    try {
        BuildEdges(ringCount, pointCount, starts, points, edges);
        active.reserve(edges.size());
        entering.reserve(edges.size());
        merged.reserve(edges.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    if (edges.empty()) return;

    double lowest = edges.front().lowY;
    double highest = -std::numeric_limits<double>::infinity();
    for (const FillEdge& e : edges) highest = std::max(highest, e.upY);

    double first = std::ceil(std::max(lowest, clip.minY));
    double last = std::floor(std::min(highest, clip.maxY));
    if (!(first <= last)) return;
    // Rows are int32 values.
    first = std::max(first, -2147483648.0);
    last = std::min(last, 2147483647.0);
    if (!(first <= last)) return;

    size_t next = 0;
    for (double y = first; y <= last; y += 1.0) {
        // Edges that end below this row leave for good; the others move one
        // row on.
        size_t kept = 0;
        for (const ActiveEdge& e : active) {
            if (!(e.upY >= y)) continue;
            ActiveEdge& k = active[kept++];
            k = e;
            k.curX += k.slope;
            if (std::isnan(k.curX)) k.curX = k.lowX;
        }
        active.resize(kept);
        if (active.empty()) {
            if (next >= edges.size()) break;
            // Skip the rows that no edge reaches.
            if (edges[next].lowY > y) {
                y = std::ceil(edges[next].lowY);
                if (!(y <= last)) break;
            }
        }
        SortByCrossing(active);
        // Edges that start on this row, ordered among themselves and merged
        // into the active ones.
        entering.clear();
        while (next < edges.size() && edges[next].lowY <= y) {
            const FillEdge& e = edges[next++];
            if (!(e.upY >= y)) continue;
            ActiveEdge a{e.upY, e.lowX + (y - e.lowY) * e.slope, e.slope, e.lowX};
            if (std::isnan(a.curX)) a.curX = a.lowX;
            entering.push_back(a);
        }
        if (!entering.empty()) {
            SortByCrossing(entering);
            merged.clear();
            std::merge(active.begin(), active.end(), entering.begin(), entering.end(), std::back_inserter(merged),
                       ByCrossing);
            active.swap(merged);
        }

        const int32_t row = SaturateInt(y);
        double prev = clip.minX;
        for (size_t i = 0; i < active.size(); ++i) {
            const double x = active[i].curX;
            if ((i & 1) && (prev >= clip.minX || x >= clip.minX) && (prev < clip.maxX || x < clip.maxX)) {
                const int32_t xs = SaturateInt(std::ceil(std::max(prev, clip.minX)));
                const int32_t xe = SaturateInt(std::floor(std::min(x, clip.maxX)));
                if (callback) callback(context, xs, row, xe, row);
            }
            prev = x;
        }
    }
}

void FillPolygonInt(int ringCount, int pointCount, const uint32_t* starts, const double* points,
                    SpanCallback callback, void* context)
{
    if (pointCount <= 0 || !points) return;
    FILLCLIP box{2147483647.0, 2147483647.0, -2147483647.0, -2147483647.0};
    for (int i = 0; i < pointCount; ++i) {
        const double x = points[2 * i], y = points[2 * i + 1];
        if (x < box.minX) box.minX = x;
        if (x > box.maxX) box.maxX = x;
        if (y < box.minY) box.minY = y;
        if (y > box.maxY) box.maxY = y;
    }
    ScanFillPolygon(box, ringCount, pointCount, starts, points, callback, context);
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

// A fill span (x1 to x2 on row y1 = y2), drawn as CanvasSpan draws it.
void CanvasRow(void* context, int32_t x1, int32_t y1, int32_t x2, int32_t)
{
    static_cast<gdi::PenRuns*>(context)->Row(y1, x1, x2);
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
        FillPolygonInt(startCount, static_cast<int>(count), starts, xy.data(), CanvasRow, &runs);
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
