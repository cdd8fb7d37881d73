/*
 * Holds map points as x, y pairs in one block and measures, tests, reprojects, stores and draws
 * them. The inherited TPointArray half serves as the screen copy: ToScreen empties it, compares
 * the extents with the view and sends each part through ClipPart, where CPartClipper adds pixel
 * points. Starts in m_XYParts divide the list into parts, and no starts means a single path. The
 * block is the list's own or one lent through AdoptPoints, and a lent one is never freed here.
 * Starts are checked against the point count, so points must be added before SetParts.
 */
#include "gis/DPoints.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/MemStream.h"
#include "foundation/Memory.h"
#include "gis/GisUtil.h"
#include "gis/Projection.h"
#include "gis/ScreenClip.h"
#include "gis/Zoom.h"

namespace {

const char kBadBlock[] = "Tama\361o de bloque inv\341lido.";

// The clipper of point lists: crossings one window beyond the window and a
// one-pixel border frame. Points go to the screen copy through Add.
class CPartClipper {
public:
    CPartClipper(TPointArray& out, int64_t W, int64_t H) : out_(out), W_(W), H_(H) {}

    void Start(const screenclip::SPt& p)
    {
        P_ = p;
        cp_ = screenclip::Outcode(P_, W_, H_);
        if (!cp_) Put(P_);
    }

    // Works on the line from the last point to C by the sides each end lies beyond. Inside points
    // are added as they are and a crossing stands for an outside end. Two ends beyond the same
    // side cannot cross the window, so snapped points keep the outline running along its border.
    // When closing, an inside C is the first point again and is not repeated.
    void Segment(const screenclip::SPt& C, bool first, bool closing)
    {
        using namespace screenclip;
        if (C == P_) return;
        const unsigned cc = Outcode(C, W_, H_);
        if (!cp_ && !cc) {
            if (!closing) Put(C);
        } else if (cp_ && !cc) {
            Put(OnFrame(cp_, P_, C));
            if (!closing) Put(C);
        } else if (!cp_ && cc) {
            Put(OnFrame(cc, P_, C));
        } else if (cp_ & cc) {
            if (first) Put(Snap(P_));
            Put(Snap(C));
        } else {
            Across(C, cc);
        }
        P_ = C;
        cp_ = cc;
    }

private:
    TPointArray& out_;
    int64_t W_, H_;
    screenclip::SPt P_{0, 0};
    unsigned cp_ = 0;

    void Put(const screenclip::SPt& p) { out_.Add(double(p.x), double(p.y)); }

    // Gives the crossing with the line one window beyond the side in code, so with H 600 a point
    // below yields y = 1200. A corner code uses the horizontal line, as above and below are tested
    // first.
    screenclip::SPt OnFrame(unsigned code, const screenclip::SPt& P, const screenclip::SPt& Q) const
    {
        using namespace screenclip;
        if (code & kAbove) return {XAtY(-H_, P, Q), -H_};
        if (code & kBelow) return {XAtY(2 * H_, P, Q), 2 * H_};
        if (code & kLeft) return {-W_, YAtX(-W_, P, Q)};
        return {2 * W_, YAtX(2 * W_, P, Q)};
    }

    // Moves an outside coordinate to the frame one pixel off the window: with W 800, x = -50
    // becomes -1, 900 becomes 801 and 300 stays.
    screenclip::SPt Snap(const screenclip::SPt& p) const
    {
        return {p.x < 0 ? -1 : (p.x > W_ ? W_ + 1 : p.x), p.y < 0 ? -1 : (p.y > H_ ? H_ + 1 : p.y)};
    }

    // Handles two outside ends that share no side. A line from (-100, 300) to (900, 300) in an 800
    // by 600 window gets entry (-1, 300) and exit (801, 300), at distances 99 and 901 from P, and
    // both are added in that order. Without both an entry and an exit nothing is added.
    void Across(const screenclip::SPt& C, unsigned cc)
    {
        using namespace screenclip;
        const SPt& P = P_;
        // -4 marks a line that runs parallel to that border; it lies outside the accepted range,
        // so rule drops it.
        const int64_t K = P.y == C.y ? -4 : XAtY(H_ + 1, P, C);
        const int64_t J = P.y == C.y ? -4 : XAtY(-1, P, C);
        const int64_t L = P.x == C.x ? -4 : YAtX(-1, P, C);
        const int64_t M = P.x == C.x ? -4 : YAtX(W_ + 1, P, C);
        bool hasEntry = false, hasExit = false;
        SPt entry{0, 0}, exit{0, 0};
        auto rule = [&](bool within, unsigned side, SPt at) {
            if (!within) return;
            if (cc & side) exit = at, hasExit = true;
            if (cp_ & side) entry = at, hasEntry = true;
        };
        rule(0 <= K && K <= W_, kBelow, {K, H_ + 1});
        rule(0 <= J && J <= W_, kAbove, {J, -1});
        rule(0 <= L && L <= H_, kLeft, {-1, L});
        rule(0 <= M && M <= H_, kRight, {W_ + 1, M});
        if (!hasEntry || !hasExit) return;
        const int64_t dEntry = std::llabs(P.x - entry.x) + std::llabs(P.y - entry.y);
        const int64_t dExit = std::llabs(P.x - exit.x) + std::llabs(P.y - exit.y);
        if (dEntry < dExit) {
            Put(entry);
            Put(exit);
            return;
        }
        auto clamp = [this](SPt p) {
            p.x = std::clamp<int64_t>(p.x, -1, W_ + 1);
            p.y = std::clamp<int64_t>(p.y, -1, H_ + 1);
            return p;
        };
        // Here the exit is no farther from P than the entry, so the two are added the other way
        // round, held to the frame.
        Put(clamp(exit));
        Put(clamp(entry));
    }
};

} // namespace

DPoints::DPoints(CGISObject* parent) : TPointArray(parent)
{
    Type = GISOBJ_DPOINTS;
    RemoveAll();
}

DPoints::~DPoints()
{
    // Nothing is notified from a list being destroyed.
    if (m_pXY && !m_bBorrowedXY) MemFree(m_pXY);
    m_pXY = nullptr;
}

void DPoints::ResetExtents()
{
    MinX = MinY = DPOINTS_EMPTY_MIN;
    MaxX = MaxY = DPOINTS_EMPTY_MAX;
}

// Sets the capacity to exactly n points of 16 bytes, keeps the points that still fit and zeroes
// new room. On failure the list is unchanged. Callers handle zero through RemoveAll.
bool DPoints::ResizeXY(uint32_t n)
{
    const uint64_t bytes = uint64_t(n) * 16;
    if (bytes > kMemMaxRequest) return false;
    void* p = nullptr;
    if (m_bBorrowedXY) {
        // Points kept in the caller's block move into one of their own.
        p = MemAlloc(size_t(bytes));
        if (!p) return false;
        std::memcpy(p, m_pXY, size_t(std::min(m_nXYCapacity, n)) * 16);
        m_bBorrowedXY = false;
    } else {
        p = MemRealloc(m_pXY, size_t(bytes));
        if (!p) return false;
    }
    m_pXY = static_cast<double*>(p);
    if (n > m_nXYCapacity) std::memset(m_pXY + 2 * size_t(m_nXYCapacity), 0, size_t(n - m_nXYCapacity) * 16);
    m_nXYCapacity = n;
    if (m_nXYCount > n) m_nXYCount = n;
    return true;
}

bool DPoints::SetCapacity(uint32_t n)
{
    if (n == 0) {
        RemoveAll();
        return true;
    }
    return ResizeXY(n);
}

// Growing past the capacity rounds it to the next multiple of 64 above n, so 1 gives 64 and 64
// gives 128; added points are zero. Shrinking gives memory back only with more than 64 spare
// places, and a failed resize there is ignored because the old block still holds the points.
bool DPoints::SetCount(uint32_t n)
{
    if (n == m_nXYCount) return true;
    if (n == 0) {
        RemoveAll();
        return true;
    }
    const uint64_t b = (uint64_t(n) / 64 + 1) * 64;
    if (n < m_nXYCount) {
        m_nXYCount = n;
        if (m_nXYCapacity - n > 64 && b <= 0xFFFFFFFFu) ResizeXY(uint32_t(b));
        return true;
    }
    if (m_nXYCapacity < n && (b > 0xFFFFFFFFu || !ResizeXY(uint32_t(b)))) return false;
    std::memset(m_pXY + 2 * size_t(m_nXYCount), 0, size_t(n - m_nXYCount) * 16);
    m_nXYCount = n;
    return true;
}

bool DPoints::RemoveAt(uint32_t index)
{
    if (index == uint32_t(-1)) index = m_nXYCount - 1;
    if (m_nXYCount == 0 || index >= m_nXYCount) return false;
    std::memmove(m_pXY + 2 * size_t(index), m_pXY + 2 * size_t(index) + 2, size_t(m_nXYCount - index - 1) * 16);
    --m_nXYCount;
    NotifyGeometryChanged(this, index);
    return true;
}

double* DPoints::Add(double x, double y)
{
    const uint32_t i = m_nXYCount;
    // At the largest count i + 1 would wrap to 0, which SetCount takes as a request to empty the
    // list.
    if (i == UINT32_MAX || !SetCount(i + 1)) return nullptr;
    m_pXY[2 * size_t(i)] = x;
    m_pXY[2 * size_t(i) + 1] = y;
    GrowExtents(x, y);
    NotifyGeometryChanged(this, i);
    return m_pXY + 2 * size_t(i);
}

// Adds the source part by part and returns how many points came over. With 10 points here, a
// source of 6 with starts 0 and 4 adds starts 10 and 14. Appending the list to itself is refused,
// since resizing may move the block being read.
uint32_t DPoints::Append(const DPoints* source)
{
    if (!source || source == this || source->m_nXYCount == 0) return 0;
    const uint32_t before = m_nXYCount;
    const uint64_t total = uint64_t(m_nXYCount) + source->m_nXYCount;
    if (total > 0xFFFFFFFFu || !ResizeXY(uint32_t(total))) return 0;
    auto copy = [&](uint32_t s, uint32_t e) {
        m_XYParts.Add(m_nXYCount);
        std::memcpy(m_pXY + 2 * size_t(m_nXYCount), source->m_pXY + 2 * size_t(s), size_t(e - s) * 16);
        m_nXYCount += e - s;
    };
    const uint32_t parts = source->m_XYParts.GetCount();
    if (parts == 0) {
        copy(0, source->m_nXYCount);
    } else {
        for (uint32_t k = 0; k < parts; ++k) {
            const uint32_t s = source->m_XYParts[k];
            const uint32_t e = k + 1 < parts ? source->m_XYParts[k + 1] : source->m_nXYCount;
            if (s < e && e <= source->m_nXYCount) copy(s, e);
        }
    }
    TPointArray::Append(source);
    return m_nXYCount - before;
}

void DPoints::RemoveAll()
{
    if (m_pXY && !m_bBorrowedXY) MemFree(m_pXY);
    m_pXY = nullptr;
    m_bBorrowedXY = false;
    m_nXYCount = m_nXYCapacity = 0;
    m_XYParts.SetCount(0);
    ResetExtents();
    NotifyGeometryChanged(this, 0);
}

// Adds all n points or none. With more than one point the block may move before pairs is read, so
// pairs must not point into this list.
uint32_t DPoints::AddPoints(const double* pairs, uint32_t n)
{
    if (!pairs || n == 0) return 0;
    if (n == 1) {
        double xy[2];
        std::memcpy(xy, pairs, 16);
        return Add(xy[0], xy[1]) ? 1 : 0;
    }
    const uint64_t total = uint64_t(m_nXYCount) + n;
    if (total > 0xFFFFFFFFu || !ResizeXY(uint32_t(total))) return 0;
    std::memcpy(m_pXY + 2 * size_t(m_nXYCount), pairs, size_t(n) * 16);
    for (uint32_t i = m_nXYCount; i < total; ++i) GrowExtents(m_pXY[2 * size_t(i)], m_pXY[2 * size_t(i) + 1]);
    m_nXYCount = uint32_t(total);
    NotifyGeometryChanged(this, 0);
    return n;
}

// Uses the caller's block in place, and only for a list without points. The caller keeps ownership
// and must keep the block alive until the list is emptied, destroyed or resized into a block of
// its own. Until then changes such as RemoveAt and Reproject write into it.
bool DPoints::AdoptPoints(double* pairs, uint32_t n)
{
    if (!pairs || n == 0 || m_nXYCount != 0) return false;
    if (m_pXY && !m_bBorrowedXY) MemFree(m_pXY);
    m_pXY = pairs;
    m_bBorrowedXY = true;
    m_nXYCount = m_nXYCapacity = n;
    for (uint32_t i = 0; i < n; ++i) GrowExtents(m_pXY[2 * size_t(i)], m_pXY[2 * size_t(i) + 1]);
    NotifyGeometryChanged(this, 0);
    return true;
}

namespace {
// Part starts rise strictly and none passes the count.
bool ValidParts(const uint32_t* starts, uint32_t n, uint32_t count)
{
    for (uint32_t k = 0; k < n; ++k) {
        if (starts[k] > count) return false;
        if (k && starts[k] <= starts[k - 1]) return false;
    }
    return true;
}
} // namespace

bool DPoints::SetParts(const uint32_t* starts, uint32_t n)
{
    if (!ValidParts(starts, n, m_nXYCount)) return false;
    m_XYParts.SetCount(n);
    if (n) std::memcpy(m_XYParts.GetBuffer(), starts, size_t(n) * 4);
    return true;
}

bool DPoints::SetParts(const CArray<uint32_t>& starts)
{
    if (!ValidParts(starts.GetData(), starts.GetCount(), m_nXYCount)) return false;
    m_XYParts = starts;
    return true;
}

// Searches from position on and leaves the index found there, so a caller passes one more to go
// on; without a match it becomes the count. Corners may come in either order and edges count as
// inside.
bool DPoints::FindInRect(uint32_t& position, double x1, double y1, double x2, double y2) const
{
    const double ax = std::min(x1, x2), bx = std::max(x1, x2);
    const double ay = std::min(y1, y2), by = std::max(y1, y2);
    for (uint32_t i = position; i < m_nXYCount; ++i) {
        const double x = GetX(i), y = GetY(i);
        if (ax <= x && x <= bx && ay <= y && y <= by) {
            position = i;
            return true;
        }
    }
    position = m_nXYCount;
    return false;
}

bool DPoints::SegmentMeetsRect(uint32_t i, double minX, double minY, double maxX, double maxY) const
{
    if (uint64_t(i) + 1 >= m_nXYCount) return false;
    return SegmentMeetsBox(GetX(i), GetY(i), GetX(i + 1), GetY(i + 1), minX, minY, maxX, maxY);
}

// Tests lines only, within each part, so no segment joins two parts and a rectangle inside an
// outline that touches none of its lines is not found.
bool DPoints::CrossesRect(double x1, double y1, double x2, double y2)
{
    if (!m_nXYCount || !BoxMeetsRect(x1, y1, x2, y2)) return false;
    const double ax = std::min(x1, x2), bx = std::max(x1, x2);
    const double ay = std::min(y1, y2), by = std::max(y1, y2);
    const uint32_t parts = m_XYParts.GetCount();
    const uint32_t np = parts ? parts : 1;
    for (uint32_t k = 0; k < np; ++k) {
        const uint32_t s = parts ? std::as_const(m_XYParts)[k] : 0;
        // Capped at the count, because SetCount can shorten the list without changing the starts.
        const uint32_t e = std::min(parts && k + 1 < parts ? std::as_const(m_XYParts)[k + 1] : m_nXYCount, m_nXYCount);
        for (uint32_t i = s; i + 1 < e; ++i)
            if (SegmentMeetsRect(i, ax, ay, bx, by)) return true;
    }
    return false;
}

// Counts even and odd: each part that holds the point flips the answer, so a point in a hole lies
// in two parts and comes out as outside.
bool DPoints::ContainsPoint(double x, double y)
{
    if (m_nXYCount < 2 || !BoxContains(x, y)) return false;
    const uint32_t parts = m_XYParts.GetCount();
    const uint32_t np = parts ? parts : 1;
    bool inside = false;
    for (uint32_t k = 0; k < np; ++k) {
        const uint32_t s = parts ? std::as_const(m_XYParts)[k] : 0;
        const uint32_t e = std::min(parts && k + 1 < parts ? std::as_const(m_XYParts)[k + 1] : m_nXYCount, m_nXYCount);
        if (s < e && e - s <= uint32_t(INT32_MAX) && IsPointInPolygon(m_pXY + 2 * size_t(s), int(e - s), x, y))
            inside = !inside;
    }
    return inside;
}

bool DPoints::BoxMeetsRect(double x1, double y1, double x2, double y2)
{
    Refresh();
    if (!(MinX <= MaxX && MinY <= MaxY)) return false;
    const double ax = std::min(x1, x2), bx = std::max(x1, x2);
    const double ay = std::min(y1, y2), by = std::max(y1, y2);
    return MaxX >= ax && MinX <= bx && MaxY >= ay && MinY <= by;
}

bool DPoints::BoxContains(double x, double y)
{
    Refresh();
    if (!(MinX <= MaxX && MinY <= MaxY)) return false;
    return MinX <= x && x <= MaxX && MinY <= y && y <= MaxY;
}

bool DPoints::StageReproject(const CCS2CS* transform, double* pairs) const
{
    if (!transform) return false;
    std::memcpy(pairs, m_pXY, size_t(m_nXYCount) * 16);
    // The pair transform works in blocks of at most INT_MAX points.
    for (uint32_t at = 0; at < m_nXYCount;) {
        const uint32_t n = std::min<uint32_t>(m_nXYCount - at, 1u << 30);
        if (!transform->Transform(pairs + 2 * size_t(at), int(n))) return false;
        at += n;
    }
    return true;
}

void DPoints::CommitReproject(const double* pairs)
{
    std::memcpy(m_pXY, pairs, size_t(m_nXYCount) * 16);
    NotifyGeometryChanged(this, 0);
    RecomputeExtents();
}

// An empty list succeeds even without a transform. Otherwise lack of memory and a failed transform
// both set the error status, and the points change only after all have been transformed in a copy.
bool DPoints::Reproject(const CCS2CS* transform)
{
    if (!m_nXYCount) return true;
    std::vector<double> staged;
    bool ok = transform != nullptr;
    if (ok) {
        try {
            staged.resize(2 * size_t(m_nXYCount));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (ok) ok = StageReproject(transform, staged.data());
    if (!ok) {
        SetStatus(GISSTATUS_ERROR);
        SetErrorText("Error de proyecci\363n.");
        return false;
    }
    CommitReproject(staged.data());
    return true;
}

void DPoints::RecomputeExtents()
{
    ResetExtents();
    for (uint32_t i = 0; i < m_nXYCount; ++i) GrowExtents(GetX(i), GetY(i));
    // A box without width or height, such as that of a single point or a level line, stays marked
    // dirty.
    GeometryDirty = (MinX < MaxX && MinY < MaxY) ? 0 : 1;
}

void DPoints::GrowExtents(double x, double y)
{
    if (IsExtentCoord(x)) MinX = std::min(MinX, x), MaxX = std::max(MaxX, x);
    if (IsExtentCoord(y)) MinY = std::min(MinY, y), MaxY = std::max(MaxY, y);
}

// Follows the whole list as one path, without regard to part starts. The component sums are
// signed, so steps back cancel steps forward.
double DPoints::GetLength(const ProjectionBase* projection, double& sumDx, double& sumDy) const
{
    sumDx = sumDy = 0;
    if (!projection) return 0;
    double total = 0;
    for (uint32_t i = 1; i < m_nXYCount; ++i) {
        double dx = 0, dy = 0;
        // From the previous point to this one, so that the components point
        // the way the path runs.
        const double d = projection->DistanceXY(GetX(i - 1), GetY(i - 1), GetX(i), GetY(i), &dx, &dy);
        // The negation catches NaN as well as a negative distance; the result is then -1.
        if (!(d >= 0)) return -1;
        total += d;
        sumDx += dx;
        sumDy += dy;
    }
    return total;
}

// Measures each point as an offset from the first and applies the cross-product sum to the
// offsets. Offsets (10, 0), (10, 5) and (0, 5) add 0, -50 and -50, so the area is 100 / 2 = 50;
// the absolute value drops the drawing direction.
double DPoints::GetArea(const ProjectionBase* projection) const
{
    if (m_nXYCount < 3 || !projection) return 0;
    const double x0 = GetX(0), y0 = GetY(0);
    double sum = 0, px = 0, py = 0;
    auto step = [&](double x, double y) {
        sum += py * x - px * y;
        px = x;
        py = y;
    };
    for (uint32_t i = 1; i < m_nXYCount; ++i) {
        double dx = 0, dy = 0;
        projection->DistanceXY(x0, y0, GetX(i), GetY(i), &dx, &dy);
        step(dx, dy);
    }
    if (GetX(m_nXYCount - 1) != x0 || GetY(m_nXYCount - 1) != y0) step(0, 0);
    return std::fabs(sum) / 2;
}

bool DPoints::ToScreen(CZoom* view, int mode)
{
    TPointArray::RemoveAll();
    if (!m_nXYCount || !view) return false;
    const bool noParts = m_XYParts.GetCount() == 0;
    if (noParts) m_XYParts.Add(0);
    Refresh();
    const double vx0 = view->GetVisibleMinX(), vx1 = view->GetVisibleMaxX();
    const double vy0 = view->GetVisibleMinY(), vy1 = view->GetVisibleMaxY();
    if (MaxX < vx0 || MinX > vx1 || MaxY < vy0 || MinY > vy1) return false;
    TPointArray::SetCapacity(m_nXYCount);
    const uint32_t parts = m_XYParts.GetCount();
    for (uint32_t k = 0; k < parts; ++k) {
        const uint32_t s = std::as_const(m_XYParts)[k];
        const uint32_t e = k + 1 < parts ? std::as_const(m_XYParts)[k + 1] : m_nXYCount;
        const uint32_t at = TPointArray::GetCount();
        // Every part converted gets its start, even one that gave no points;
        // a part abandoned as too far away gets none.
        if (ClipPart(view, s, e, mode)) m_Parts.Add(at);
    }
    return TPointArray::GetCount() > 0;
}

// Mode 0 converts each point unclipped, 1 clips an open path and 2 also closes it when its map
// ends differ; other modes add nothing and return true. False means a refused range or a part
// given up as too far away.
bool DPoints::ClipPart(CZoom* view, uint32_t start, uint32_t end, int mode)
{
    if (!view || start >= end || end > m_nXYCount) return false;
    const CScreenMap map(*view);
    auto conv = [&](uint32_t i) { return screenclip::SPt{map.X(GetX(i)), map.Y(GetY(i))}; };
    auto tooFar = [](const screenclip::SPt& p) {
        return std::llabs(p.x) > GIS_SCREEN_ABANDON || std::llabs(p.y) > GIS_SCREEN_ABANDON;
    };
    if (mode == 0) {
        for (uint32_t i = start; i < end; ++i) {
            const screenclip::SPt p = conv(i);
            TPointArray::Add(double(p.x), double(p.y));
        }
        return true;
    }
    if (mode != 1 && mode != 2) return true;
    const uint32_t R = TPointArray::GetCount();
    CPartClipper clip(*this, map.W, map.H);
    const screenclip::SPt first = conv(start);
    clip.Start(first);
    const bool closing =
        mode == 2 && end - start > 1 && (GetX(start) != GetX(end - 1) || GetY(start) != GetY(end - 1));
    // The extra step i == end stands for the line back to the first point: a part from 0 to 4 runs
    // i = 1 to 3 and then 4. 64 bits let i pass the largest end without wrapping.
    const uint64_t last = uint64_t(end) - 1 + (closing ? 1 : 0);
    for (uint64_t i = uint64_t(start) + 1; i <= last; ++i) {
        const bool isClosing = i == end;
        const screenclip::SPt c = isClosing ? first : conv(uint32_t(i));
        if (tooFar(c)) {
            TPointArray::SetCount(R);
            return false;
        }
        clip.Segment(c, i == uint64_t(start) + 1, isClosing);
    }
    return true;
}

bool DPoints::Write(CMemoryStream& s) const
{
    s.WriteStr("DPDP");
    s.WriteDWord(m_nXYCount);
    if (m_nXYCount) s.Write(m_pXY, size_t(m_nXYCount) * 16);
    const uint32_t m = m_XYParts.GetCount();
    s.WriteDWord(m);
    if (m) s.Write(m_XYParts.GetData(), size_t(m) * 4);
    return true;
}

// Reads a record with or without part starts and adds its points to those present. An unknown tag
// just returns false; a damaged record also sets the error status and moves the stream to its end.
bool DPoints::Read(CMemoryStream& s)
{
    bool withParts;
    if (s.Compare("DPDP", 4) == 0)
        withParts = true;
    else if (s.Compare("DPD ", 4) == 0)
        withParts = false;
    else
        return false;
    auto fail = [&]() {
        SetStatus(GISSTATUS_ERROR);
        SetErrorText(kBadBlock);
        s.ReadPos = int32_t(s.GetSize());
        return false;
    };
    // Everything is checked before the list changes.
    const uint64_t size = s.GetSize();
    uint64_t pos = uint64_t(s.ReadPos) + 5;
    // Only the bytes the record reaches are pulled from a stream's source.
    const uint8_t* data = nullptr;
    auto need = [&](uint64_t end) { return (data = s.GetDataUpTo(end)) != nullptr; };
    auto readU32 = [&](uint32_t& v) {
        if (pos + 4 > size || !need(pos + 4)) return false;
        std::memcpy(&v, data + pos, 4);
        pos += 4;
        return true;
    };
    uint32_t n = 0, m = 0;
    if (!readU32(n) || uint64_t(n) * 16 > size - pos || !need(pos + uint64_t(n) * 16)) return fail();
    const uint8_t* points = data + pos;
    pos += uint64_t(n) * 16;
    std::vector<uint32_t> starts;
    if (withParts) {
        if (!readU32(m) || uint64_t(m) * 4 > size - pos || !need(pos + uint64_t(m) * 4)) return fail();
        starts.resize(m);
        if (m) std::memcpy(starts.data(), data + pos, size_t(m) * 4);
        pos += uint64_t(m) * 4;
        // Starts are checked against the count as it will be once the points are added, so
        // SetParts below accepts them.
        const uint64_t total = uint64_t(m_nXYCount) + n;
        for (uint32_t k = 0; k < m; ++k)
            if (starts[k] > total || (k && starts[k] <= starts[k - 1])) return fail();
    }
    if (n) {
        std::vector<double> pairs(2 * size_t(n));
        std::memcpy(pairs.data(), points, size_t(n) * 16);
        if (AddPoints(pairs.data(), n) != n) return fail();
    }
    if (withParts) SetParts(starts.data(), m);
    s.ReadPos = int32_t(pos);
    NotifyGeometryChanged(this, 0);
    return true;
}
