// The shared scan conversion on its own: whichever way it takes the rows
// (bands of per-row lists or the ordered active edges), every row that edges
// cross comes once, top to bottom, with exactly that row's crossings in
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi/ScanBands.h"

namespace {

// An edge that moves dx columns a row, from column x on its first row.
struct LineEdge {
    int64_t x, dx;
    int64_t first, end;
};

using Rows = std::map<int64_t, std::vector<int64_t>>;

// Each row's crossings, by stepping every edge on its own and sorting.
Rows Reference(const std::vector<LineEdge>& edges)
{
    Rows rows;
    for (const LineEdge& e : edges)
        for (int64_t y = e.first; y < e.end; ++y) rows[y].push_back(e.x + (y - e.first) * e.dx);
    for (auto& r : rows) std::sort(r.second.begin(), r.second.end());
    return rows;
}

enum class Way { Chosen, RowBands, ActiveEdges };

// The rows as one of the ways hands them on; false when it failed or a row
// came twice, empty or out of order.
bool Scan(Way way, std::vector<LineEdge> edges, Rows& rows)
{
    gdi::ScanBandBlocks<LineEdge, int64_t> blocks;
    bool ordered = true;
    int64_t last = INT64_MIN;
    auto at = [](const LineEdge& e) { return e.x; };
    auto step = [](LineEdge& e) {
        const int64_t x = e.x;
        e.x += e.dx;
        return x;
    };
    auto row = [&](int64_t y, int64_t* c, size_t n) {
        ordered = ordered && y > last && n > 0;
        last = y;
        rows[y].assign(c, c + n);
    };
    bool ok = false;
    switch (way) {
    case Way::Chosen:
        ok = gdi::ScanBands(edges, blocks, at, step, row);
        break;
    case Way::RowBands:
        ok = gdi::ScanRowBands(edges, gdi::MeasureScan(edges), blocks, at, step, row);
        break;
    case Way::ActiveEdges:
        ok = gdi::ScanActiveEdges(edges, blocks, at, step, row);
        break;
    }
    return ok && ordered;
}

struct Case {
    std::string name;
    std::vector<LineEdge> edges;
    bool oneBand;   // all crossings within one band
};

std::vector<Case> Cases()
{
    std::mt19937 rng(0x5CA7u);
    auto uni = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); };
    std::vector<Case> cases;
    cases.push_back({"none", {}, true});
    cases.push_back({"one row", {{5, 0, 7, 8}, {2, 3, 7, 8}, {9, -1, 7, 8}}, true});
    {
        // Parallel edges that never change order, joining and leaving.
        Case c{"parallel", {}, false};
        for (int64_t i = 0; i < 400; ++i) c.edges.push_back({10 * i, 1, uni(0, 50), 0});
        for (LineEdge& e : c.edges) e.end = e.first + uni(1, 300);
        cases.push_back(c);
    }
    {
        // Edges that cross each other a few at a time.
        Case c{"few crossings", {}, false};
        for (int64_t i = 0; i < 300; ++i) c.edges.push_back({40 * i, uni(-1, 1), 0, 0});
        for (LineEdge& e : c.edges) e.end = uni(100, 200);
        cases.push_back(c);
    }
    for (const int64_t n : {int64_t(30), int64_t(300)}) {
        // Steep edges in all directions, rows far from order.
        Case c{"tangle of " + std::to_string(n), {}, n == 30};
        for (int64_t i = 0; i < n; ++i) {
            const int64_t first = uni(-40, 40);
            c.edges.push_back({uni(-500, 500), uni(-60, 60), first, first + uni(1, n == 30 ? 120 : 200)});
        }
        cases.push_back(c);
    }
    {
        // Many edges joining on the same rows at scattered columns, some
        // with equal crossings.
        Case c{"joins", {}, false};
        for (int64_t i = 0; i < 2000; ++i) {
            const int64_t first = 3 * uni(0, 10);
            c.edges.push_back({uni(0, 200), uni(-2, 2), first, first + uni(1, 40)});
        }
        cases.push_back(c);
    }
    {
        // Groups of rows billions apart, and rows at the ends of 32 bits.
        Case c{"far apart", {}, false};
        for (const int64_t top : {int64_t(INT32_MIN), int64_t(-3000000000), int64_t(0), int64_t(INT32_MAX) - 9})
            for (int64_t i = 0; i < 6; ++i) c.edges.push_back({uni(0, 99), uni(-3, 3), top + i, top + 10});
        cases.push_back(c);
    }
    {
        // Rows just more than one band holds.
        Case c{"tall", {{0, 0, 0, gdi::kScanBandCrossings + 1}, {9, 0, 0, 5}}, false};
        cases.push_back(c);
    }
    return cases;
}

TEST(ScanBands, EveryWayGivesEachRowItsCrossingsInOrder)
{
    for (const Case& c : Cases()) {
        const Rows want = Reference(c.edges);
        EXPECT_EQ(gdi::MeasureScan(c.edges).FitsOneBand(), c.oneBand) << c.name;
        for (const Way way : {Way::Chosen, Way::RowBands, Way::ActiveEdges}) {
            Rows got;
            const bool ok = Scan(way, c.edges, got);
            EXPECT_TRUE(ok) << c.name << " way " << int(way);
            EXPECT_TRUE(got == want) << c.name << " way " << int(way);
        }
    }
}

// The blocks are reused from one scan to the next without leaving anything
// behind.
TEST(ScanBands, BlocksKeptBetweenScans)
{
    gdi::ScanBandBlocks<LineEdge, int64_t> blocks;
    auto at = [](const LineEdge& e) { return e.x; };
    auto step = [](LineEdge& e) { return (e.x += e.dx) - e.dx; };
    for (const Case& c : Cases()) {
        Rows got;
        std::vector<LineEdge> edges = c.edges;
        ASSERT_TRUE(gdi::ScanBands(edges, blocks, at, step,
                                   [&](int64_t y, int64_t* x, size_t n) { got[y].assign(x, x + n); }));
        EXPECT_TRUE(got == Reference(c.edges)) << c.name;
    }
}

} // namespace
