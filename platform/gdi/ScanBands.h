// Banded scan conversion shared by the polygon fills of the drawing layer
// and of the map: the rows are taken in bands; every edge that crosses a band
// steps down its own rows and leaves one crossing per row in the rows' lists,
// which are then sorted and handed on row by row, top to bottom.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace gdi {

// The most crossings one band of rows collects (a single row may hold more).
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

// Runs the rows that the edges cross. An edge (any record with integer
// members first and end) crosses rows [first, end), first < end, and stands
// on its row first when handed in; at(edge) answers its crossing on its
// current row, step(edge) answers it too and moves the edge one row down. row(y, crossings, count) receives
// each row that any edge crosses, in order, with its crossings sorted (the
// block may be changed). edges is reordered. False when a block could not be
// had (the rows up to there were handed on).
template <class Edge, class Crossing, class At, class Step, class Row>
bool ScanBands(std::vector<Edge>& edges, ScanBandBlocks<Edge, Crossing>& blocks, At&& at, Step&& step, Row&& row)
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
    int64_t y0 = edges[0].first, bottom = edges[0].end, all = 0;
    for (const Edge& e : edges) {
        y0 = std::min<int64_t>(y0, e.first);
        bottom = std::max<int64_t>(bottom, e.end);
        all += int64_t(e.end) - int64_t(e.first);
    }
    // Crossings that fit one band of rows need no order; more, or rows far
    // apart, are taken band by band with the edges in the order of their
    // first rows (a band skips the rows that no edge crosses).
    const bool banded = all > kScanBandCrossings || bottom - y0 > kScanBandCrossings;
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
            SortScanRow(c + from, n);
            row(y0 + r, c + from, n);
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

} // namespace gdi
