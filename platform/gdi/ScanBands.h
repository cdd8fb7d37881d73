// Scan conversion shared by the polygon fills of the drawing layer and of
// the map. Edges step down their rows, and each row's crossings are handed
// on in order, top to bottom. Small polygons collect every crossing in
// per-row lists that are sorted and handed on; larger ones keep their
// crossing edges in order and step them row by row, so that a row's
// crossings come out of one walk over the edges, nearly always in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace gdi {

// The most crossings (and rows) that one set of per-row lists collects.
inline constexpr int64_t kScanBandCrossings = int64_t(1) << 14;

// Sorts a block that comes nearly in order: an insertion sort, close to
// linear then, that gives way to a full sort where the block is far from
// order.
template <class T, class Less>
inline void SortNearlyOrdered(T* a, size_t n, Less less)
{
    size_t budget = 4 * n + 64;
    for (size_t i = 1; i < n; ++i) {
        if (!less(a[i], a[i - 1])) continue;
        const T key = a[i];
        size_t j = i;
        while (j > 0 && less(key, a[j - 1])) {
            a[j] = a[j - 1];
            --j;
            if (--budget == 0) {
                a[j] = key;
                std::sort(a, a + n, less);
                return;
            }
        }
        a[j] = key;
    }
}

// Orders the crossings of a row, which come nearly in order (see ScanBands).
template <class Crossing>
inline void SortScanRow(Crossing* a, size_t n)
{
    SortNearlyOrdered(a, n, [](const Crossing& l, const Crossing& r) { return l < r; });
}

// The working blocks of ScanBands, kept by the caller between runs.
template <class Edge, class Crossing>
struct ScanBandBlocks {
    std::vector<Edge> active;
    std::vector<Crossing> cross;
    std::vector<int32_t> rows;
    std::vector<std::pair<Crossing, uint32_t>> order;
    std::vector<Edge> moved;
};

// The contract of the scans below: an edge (any record with integer members
// first and end) crosses rows [first, end), first < end, and stands on its
// row first when handed in; at(edge) answers its crossing on its current
// row, step(edge) answers it too and moves the edge one row down.
// row(y, crossings, count) receives each row that any edge crosses, in
// order, with its crossings sorted (the block may be changed). edges may be
// reordered. False when a block could not be had (the rows up to there were
// handed on).

// The rows [top, bottom) that edges cross, and their crossings in all.
struct ScanExtent {
    int64_t top = 0, bottom = 0, crossings = 0;
    // Whether per-row lists take them all at once (ScanRowLists).
    bool FitsRowLists() const { return crossings <= kScanBandCrossings && bottom - top <= kScanBandCrossings; }
};

template <class Edge>
ScanExtent MeasureScan(const std::vector<Edge>& edges)
{
    ScanExtent x;
    if (edges.empty()) return x;
    x.top = edges[0].first;
    x.bottom = edges[0].end;
    for (const Edge& e : edges) {
        x.top = std::min<int64_t>(x.top, e.first);
        x.bottom = std::max<int64_t>(x.bottom, e.end);
        x.crossings += int64_t(e.end) - int64_t(e.first);
    }
    return x;
}

// Every crossing in per-row lists at once, for edges whose extent (as
// MeasureScan answers it) fits them: each edge steps down its rows leaving
// its crossings in the rows' lists, which are then sorted and handed on.
// False too when the extent does not fit.
template <class Edge, class Crossing, class At, class Step, class Row>
bool ScanRowLists(std::vector<Edge>& edges, const ScanExtent& extent, ScanBandBlocks<Edge, Crossing>& blocks,
                  At&& at, Step&& step, Row&& row)
{
    std::vector<Edge>& active = blocks.active;
    std::vector<Crossing>& cross = blocks.cross;
    std::vector<int32_t>& rows = blocks.rows;
    std::vector<std::pair<Crossing, uint32_t>>& order = blocks.order;
    std::vector<Edge>& moved = blocks.moved;
    if (edges.empty()) return true;
    if (!extent.FitsRowLists()) return false;
    const int64_t y0 = extent.top, total = extent.crossings;
    const size_t h = size_t(extent.bottom - y0);
    try {
        cross.resize(size_t(total));
        rows.assign(h + 1, 0);
        // The edges in the order of their crossings on their first rows:
        // edges that do not cross then leave each row's crossings nearly in
        // order.
        if (edges.size() > 32) {
            const size_t n = edges.size();
            order.resize(n);
            for (size_t i = 0; i < n; ++i) order[i] = {at(edges[i]), uint32_t(i)};
            std::sort(order.begin(), order.end(),
                      [](const std::pair<Crossing, uint32_t>& l, const std::pair<Crossing, uint32_t>& r) {
                          return l.first < r.first;
                      });
            moved.resize(n);
            for (size_t i = 0; i < n; ++i) moved[i] = edges[order[i].second];
            active.swap(moved);
        } else {
            active.assign(edges.begin(), edges.end());
        }
    } catch (const std::bad_alloc&) {
        return false;
    }

    // Where each row's crossings start.
    for (const Edge& e : active) {
        ++rows[size_t(int64_t(e.first) - y0)];
        --rows[size_t(int64_t(e.end) - y0)];
    }
    {
        int32_t open = 0, place = 0;
        for (size_t r = 0; r < h; ++r) {
            open += rows[r];
            rows[r] = place;
            place += open;
        }
        rows[h] = place;
    }
    // Each edge down its rows; rows[r] moves on to the end of row r's
    // crossings. (The edge is stepped as a local copy, which the stores to
    // the lists cannot touch.)
    Crossing* const c = cross.data();
    int32_t* const place = rows.data();
    for (const Edge& e : active) {
        Edge walk = e;
        const int32_t to = int32_t(int64_t(walk.end) - y0);
        for (int32_t r = int32_t(int64_t(walk.first) - y0); r < to; ++r) c[place[r]++] = step(walk);
    }
    // The rows, each now ending where the next begins.
    int32_t from = 0;
    for (size_t r = 0; r < h; ++r) {
        const int32_t to = place[r];
        const size_t n = size_t(to - from);
        if (n != 0) {
            SortScanRow(c + from, n);
            row(y0 + int64_t(r), c + from, n);
        }
        from = to;
    }
    return true;
}

// Orders a row's crossings c and the edges a that left them together, by
// crossing: an insertion sort, which gives way to a sort of the crossings'
// places where the row is far from order. False when a block could not be
// had.
template <class Edge, class Crossing>
bool SortRowAndEdges(Edge* a, Crossing* c, size_t n, std::vector<std::pair<Crossing, uint32_t>>& order,
                     std::vector<Edge>& moved)
{
    size_t budget = 2 * n + 32;
    for (size_t i = 1; i < n; ++i) {
        if (!(c[i] < c[i - 1])) continue;
        const Crossing key = c[i];
        const Edge edge = a[i];
        size_t j = i;
        do {
            c[j] = c[j - 1];
            a[j] = a[j - 1];
            --j;
        } while (j > 0 && key < c[j - 1] && --budget != 0);
        c[j] = key;
        a[j] = edge;
        if (budget == 0) {
            try {
                order.resize(n);
                moved.resize(n);
            } catch (const std::bad_alloc&) {
                return false;
            }
            for (size_t k = 0; k < n; ++k) order[k] = {c[k], uint32_t(k)};
            std::sort(order.begin(), order.begin() + ptrdiff_t(n),
                      [](const std::pair<Crossing, uint32_t>& l, const std::pair<Crossing, uint32_t>& r) {
                          return l.first < r.first;
                      });
            for (size_t k = 0; k < n; ++k) {
                c[k] = order[k].first;
                moved[k] = a[order[k].second];
            }
            std::copy(moved.begin(), moved.begin() + ptrdiff_t(n), a);
            return true;
        }
    }
    return true;
}

// Row by row: the edges that cross the current row are kept in the order of
// their crossings. Each row steps them in that order, so its crossings come
// out in order unless two edges crossed since the last row, and then a few
// moves put edges and crossings back in order together. Edges join on their
// first rows, merged in by their crossings, and leave after their last. Rows
// that no edge crosses are passed over.
template <class Edge, class Crossing, class At, class Step, class Row>
bool ScanActiveEdges(std::vector<Edge>& edges, ScanBandBlocks<Edge, Crossing>& blocks, At&& at, Step&& step,
                     Row&& row)
{
    std::vector<Edge>& active = blocks.active;
    std::vector<Crossing>& cross = blocks.cross;
    std::vector<int32_t>& joins = blocks.rows;
    std::vector<std::pair<Crossing, uint32_t>>& order = blocks.order;
    std::vector<Edge>& moved = blocks.moved;
    active.clear();
    const size_t count = edges.size();
    if (count == 0) return true;
    if (count > size_t(INT32_MAX)) return false;
    try {
        active.reserve(count);
        cross.resize(count);
        joins.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The edges' places in the order of their first rows.
    const Edge* const e = edges.data();
    int32_t* const join = joins.data();
    for (size_t i = 0; i < count; ++i) join[i] = int32_t(i);
    std::sort(join, join + count, [e](int32_t l, int32_t r) { return e[l].first < e[r].first; });

    size_t next = 0;
    int64_t y = e[join[0]].first;
    while (true) {
        if (active.empty()) {
            if (next >= count) break;
            y = e[join[next]].first;
        }
        // Edges that join on this row, ordered by their crossings and
        // merged in from the back.
        if (next < count && e[join[next]].first == y) {
            size_t to = next + 1;
            while (to < count && e[join[to]].first == y) ++to;
            int32_t* const in = join + next;
            if (to - next > 1)
                std::sort(in, join + to, [e, &at](int32_t l, int32_t r) { return at(e[l]) < at(e[r]); });
            size_t m = active.size(), j = to - next, w = m + j;
            active.resize(w);   // within the reserve
            Edge* const a = active.data();
            while (j > 0) {
                const Edge& add = e[in[j - 1]];
                if (m > 0 && at(add) < at(a[m - 1])) {
                    a[--w] = a[--m];
                } else {
                    a[--w] = add;
                    --j;
                }
            }
            next = to;
        }

        // The row: every edge steps in order, leaving its crossing.
        const size_t n = active.size();
        Edge* const a = active.data();
        Crossing* const c = cross.data();
        const int64_t below = y + 1;
        size_t leaving = 0, inversions = 0;
        for (size_t i = 0; i < n; ++i) {
            c[i] = step(a[i]);
            leaving += int64_t(a[i].end) <= below;
        }
        for (size_t i = 1; i < n; ++i) inversions += c[i] < c[i - 1];
        if (inversions != 0 && !SortRowAndEdges(a, c, n, order, moved)) return false;
        row(y, c, n);
        // Edges that end on this row leave.
        if (leaving != 0) {
            size_t kept = 0;
            for (size_t i = 0; i < n; ++i)
                if (int64_t(a[i].end) > below) a[kept++] = a[i];
            active.resize(kept);
        }
        y = below;
    }
    return true;
}

// Runs the rows that the edges cross (see above): in per-row lists when all
// crossings fit them, else edge by edge row by row.
template <class Edge, class Crossing, class At, class Step, class Row>
bool ScanBands(std::vector<Edge>& edges, ScanBandBlocks<Edge, Crossing>& blocks, At&& at, Step&& step, Row&& row)
{
    const ScanExtent extent = MeasureScan(edges);
    if (extent.FitsRowLists()) return ScanRowLists(edges, extent, blocks, at, step, row);
    return ScanActiveEdges(edges, blocks, at, step, row);
}

} // namespace gdi
