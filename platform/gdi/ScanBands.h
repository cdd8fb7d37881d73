// Scan conversion shared by the polygon fills of the drawing layer and of
// the map. Edges step down their rows, and each row's crossings are handed
// on in order, top to bottom, in one of two ways: in bands of rows, whose
// crossings are collected in per-row lists that are then sorted; or row by
// row with the crossing edges kept in the order of their crossings, so that
// a row's crossings come out of one walk over the edges, nearly always in
// order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace gdi {

// The most crossings (and rows) that one band of rows collects (a single
// row may hold more).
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
    // Whether one band of rows takes them all.
    bool FitsOneBand() const { return crossings <= kScanBandCrossings && bottom - top <= kScanBandCrossings; }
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

// In bands of rows: every edge that crosses a band steps down its own rows
// (the edge kept in registers) and leaves one crossing per row in the rows'
// lists, which are then sorted and handed on row by row.
template <class Edge, class Crossing, class At, class Step, class Row>
bool ScanRowBands(std::vector<Edge>& edges, const ScanExtent& extent, ScanBandBlocks<Edge, Crossing>& blocks, At&& at,
                  Step&& step, Row&& row)
{
    std::vector<Edge>& active = blocks.active;
    std::vector<Crossing>& cross = blocks.cross;
    std::vector<int32_t>& rows = blocks.rows;
    std::vector<std::pair<Crossing, uint32_t>>& order = blocks.order;
    std::vector<Edge>& moved = blocks.moved;
    active.clear();
    if (edges.empty()) return true;
    try {
        active.reserve(edges.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    int64_t y0 = extent.top;
    const int64_t bottom = extent.bottom;
    // Crossings that fit one band of rows need no order; more, or rows far
    // apart, are taken band by band with the edges in the order of their
    // first rows (a band skips the rows that no edge crosses).
    const bool banded = !extent.FitsOneBand();
    if (banded)
        std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.first < r.first; });
    size_t next = 0;
    int64_t guess = bottom - y0;
    while (true) {
        if (active.empty()) {
            if (next >= edges.size()) break;
            if (banded) y0 = std::max<int64_t>(y0, edges[next].first);
        }
        if (y0 >= bottom) break;
        // The band [y0, y1): as many rows as keep its crossings within
        // kScanBandCrossings, at least one and at most that many.
        int64_t h = std::min<int64_t>({std::max<int64_t>(guess, 1), bottom - y0, kScanBandCrossings});
        int64_t total;
        while (true) {
            const int64_t y1 = y0 + h;
            total = 0;
            for (const Edge& e : active) total += std::min<int64_t>(e.end, y1) - y0;
            for (size_t i = next; i < edges.size() && edges[i].first < y1; ++i)
                total += std::min<int64_t>(edges[i].end, y1) - edges[i].first;
            if (total <= kScanBandCrossings || h == 1) break;
            h = std::max<int64_t>(1, std::min(h - 1, h * kScanBandCrossings / total));
        }
        const int64_t y1 = y0 + h;
        guess = 2 * h;
        const size_t had = active.size();
        try {
            while (next < edges.size() && edges[next].first < y1) active.push_back(edges[next++]);
            cross.resize(size_t(total));
            rows.assign(size_t(h) + 1, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // The edges in the order of their crossings on their first rows in
        // the band: edges that do not cross then leave each row's crossings
        // nearly in order. The edges of the last band were in order at its
        // start and mostly still are; the new ones are sorted and merged in.
        if (active.size() > 32) {
            try {
                const size_t n = active.size();
                order.resize(2 * n);
                for (size_t i = 0; i < n; ++i) order[i] = {at(active[i]), uint32_t(i)};
                const auto less = [](const std::pair<Crossing, uint32_t>& l, const std::pair<Crossing, uint32_t>& r) {
                    return l.first < r.first;
                };
                SortNearlyOrdered(order.data(), had, less);
                std::sort(order.data() + had, order.data() + n, less);
                std::merge(order.data(), order.data() + had, order.data() + had, order.data() + n, order.data() + n,
                           less);
                moved.resize(n);
                for (size_t i = 0; i < n; ++i) moved[i] = active[order[n + i].second];
                active.swap(moved);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }

        // Where each row's crossings start.
        for (const Edge& e : active) {
            ++rows[size_t(std::max<int64_t>(e.first, y0) - y0)];
            --rows[size_t(std::min<int64_t>(e.end, y1) - y0)];
        }
        {
            int32_t open = 0, at = 0;
            for (int64_t r = 0; r < h; ++r) {
                open += rows[size_t(r)];
                rows[size_t(r)] = at;
                at += open;
            }
            rows[size_t(h)] = at;
        }
        // Each edge down its rows in the band; rows[r] moves on to the end
        // of row r's crossings.
        Crossing* const c = cross.data();
        int32_t* const at = rows.data();
        // (The edge is stepped as a local copy, which the stores to the
        // lists cannot touch.)
        for (Edge& e : active) {
            Edge walk = e;
            const int32_t to = int32_t(std::min<int64_t>(walk.end, y1) - y0);
            for (int32_t r = int32_t(std::max<int64_t>(walk.first, y0) - y0); r < to; ++r) c[at[r]++] = step(walk);
            e = walk;
        }
        // The rows, each now ending where the next begins.
        int32_t from = 0;
        for (int64_t r = 0; r < h; ++r) {
            const int32_t to = at[r];
            const size_t n = size_t(to - from);
            if (n != 0) {
                SortScanRow(c + from, n);
                row(y0 + r, c + from, n);
            }
            from = to;
        }
        // Edges that end within the band leave.
        size_t kept = 0;
        for (const Edge& e : active)
            if (e.end > y1) active[kept++] = e;
        active.resize(kept);
        y0 = y1;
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
        // Edges that end on this row leave (those before the first that
        // leaves stay where they are).
        if (leaving != 0) {
            size_t kept = 0;
            while (int64_t(a[kept].end) > below) ++kept;
            for (size_t i = kept + 1; i < n; ++i)
                if (int64_t(a[i].end) > below) a[kept++] = a[i];
            active.resize(kept);
        }
        y = below;
    }
    return true;
}

// Edge records up to this size are stepped row by row (ScanActiveEdges)
// where one band does not take all crossings: each row reads and writes
// every crossing edge, which costs less than writing, sorting and reading
// back its crossing only while the record is small; larger records are
// taken in bands, where each edge stays in registers down its rows.
inline constexpr size_t kScanSteppedEdgeBytes = 32;

// Runs the rows that the edges cross (see above).
template <class Edge, class Crossing, class At, class Step, class Row>
bool ScanBands(std::vector<Edge>& edges, ScanBandBlocks<Edge, Crossing>& blocks, At&& at, Step&& step, Row&& row)
{
    const ScanExtent extent = MeasureScan(edges);
    if (sizeof(Edge) <= kScanSteppedEdgeBytes && !extent.FitsOneBand())
        return ScanActiveEdges(edges, blocks, at, step, row);
    return ScanRowBands(edges, extent, blocks, at, step, row);
}

} // namespace gdi
