/*
 * Keeps recorded tracks as growable blocks of points and groups them in a list that owns them.
 * Extents are a cache: changes are announced through notifications, and hit tests and drawing call
 * Refresh before they trust the bounds. Drawing turns world points into a separate list of clipped
 * screen points, which the screen hit test then searches, so ToScreen has to run first.
 * Reprojection works in two steps, computing the new coordinates aside and storing them only when
 * the whole run has succeeded.
 */
#include "gis/Track.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/Memory.h"
#include "gis/GisUtil.h"
#include "gis/Projection.h"
#include "gis/ScreenClip.h"
#include "gis/Zoom.h"
#include "platform/vcl/Classes.h"

namespace {

// Start value for extents that are still empty: minima begin at plus this and maxima at minus
// this, so the first ordinary coordinate replaces both.
constexpr double kBigInt = 2147483647.0;

} // namespace

// ---------------------------------------------------------------------------
// DTrackPoints

DTrackPoints::DTrackPoints(CGISObject* parent) : CGISObject(parent, GISOBJ_TRACKPOINTS), m_Screen(nullptr)
{
    RemoveAll();
}

DTrackPoints::~DTrackPoints() { FreePoints(); }

// Points in a shared block are released by dropping the reference and must not go to MemFree. The
// count and capacity are left for the caller to reset.
void DTrackPoints::FreePoints()
{
    if (m_Shared) m_Shared.reset();
    else if (m_pPoints) MemFree(m_pPoints);
    m_pPoints = nullptr;
}

// Leaves the bounds inverted, minimum above maximum, so that the overlap tests in HitTest and
// ToScreen fail for an empty track.
void DTrackPoints::ResetExtents()
{
    MaxX = MaxY = MaxAltitude = MaxSpeed = -3.4028234663852886e38;
    MinX = MinY = MinAltitude = MinSpeed = 3.4028234663852886e38;
    MinSeconds = 2147483647u;
    MaxSeconds = 0;
    MinIndex = 2147483647;
    MaxIndex = 0;
}

void DTrackPoints::RemoveAll()
{
    FreePoints();
    m_nCount = m_nCapacity = 0;
    ResetExtents();
    NotifyGeometryChanged(this, 0);
}

// Expects n above zero; SetCapacity and SetCount send zero to RemoveAll. On failure the old block
// and its points stay in use.
bool DTrackPoints::Resize(uint32_t n)
{
    // Multiplied in 64 bits, so that a large count cannot wrap around before it is compared with
    // the limit.
    const uint64_t bytes = uint64_t(n) * sizeof(TRACKPOINT);
    if (bytes > kMemMaxRequest) return false;
    if (m_Shared) {
        // Points in a shared block move into a block of their own.
        void* own = MemAlloc(size_t(bytes));
        if (!own) return false;
        // The count is cut here because the copy below must not run past the new block.
        if (m_nCount > n) m_nCount = n;
        if (m_nCount) std::memcpy(own, m_pPoints, size_t(m_nCount) * sizeof(TRACKPOINT));
        m_Shared.reset();
        m_pPoints = static_cast<TRACKPOINT*>(own);
        m_nCapacity = n;
        return true;
    }
    void* p = MemRealloc(m_pPoints, size_t(bytes));
    if (!p) return false;
    // The room beyond the count stays untouched: SetCount zeroes what it
    // hands out, so growing a long track writes each point once.
    m_pPoints = static_cast<TRACKPOINT*>(p);
    m_nCapacity = n;
    return true;
}

// Sets the exact room, without the spare that SetCount adds, and drops the points beyond n. Zero
// empties the track.
bool DTrackPoints::SetCapacity(uint32_t n)
{
    if (n == m_nCount && n == m_nCapacity) return true;
    if (n == 0) {
        RemoveAll();
        return true;
    }
    if (!Resize(n)) return false;
    if (m_nCount > n) m_nCount = n;
    return true;
}

// Growing past the room allocates twice the new count, so adding points one by one seldom moves
// the block: going from 100 to 101 points with room for 100 makes room for 202.
bool DTrackPoints::SetCount(uint32_t n)
{
    if (n == m_nCount) return true;
    if (n == 0) {
        RemoveAll();
        return true;
    }
    if (n < m_nCount) {
        m_nCount = n;
        // Shrinks only when much room is idle. With room for 100, a cut to 40 points leaves room
        // for 80, while a cut to 60 keeps the block.
        if (uint64_t(n) * 2 < m_nCapacity) Resize(n * 2);  // a failed shrink keeps the block
        return true;
    }
    if (n > m_nCapacity) {
        // The doubling is done in 64 bits; a result that does not fit the 32-bit capacity is
        // refused.
        const uint64_t want = uint64_t(n) * 2;
        if (want > 0xFFFFFFFFu || !Resize(uint32_t(want))) return false;
    }
    // Resize leaves new room uninitialised, and room left by an earlier cut still holds old
    // points, so the points handed out are cleared here.
    std::memset(m_pPoints + m_nCount, 0, size_t(n - m_nCount) * sizeof(TRACKPOINT));
    m_nCount = n;
    return true;
}

// The returned pointer is good only until the block next changes size, because growing may move
// it.
TRACKPOINT* DTrackPoints::Add()
{
    // At the largest count, adding one would wrap to zero, which SetCount takes as a request to
    // remove everything.
    if (m_nCount == UINT32_MAX || !SetCount(m_nCount + 1)) return nullptr;
    NotifyGeometryChanged(this, m_nCount - 1);
    NotifyAttributesChanged(this, m_nCount - 1);
    return &m_pPoints[m_nCount - 1];
}

// The points go into a block of this track's own, even when the source uses a shared one. If
// memory runs out the track stays empty.
void DTrackPoints::Copy(const DTrackPoints& source)
{
    if (&source == this) return;
    RemoveAll();
    if (source.m_nCount && !SetCapacity(source.m_nCount)) return;
    if (source.m_nCount) std::memcpy(m_pPoints, source.m_pPoints, size_t(source.m_nCount) * sizeof(TRACKPOINT));
    m_nCount = source.m_nCount;
    m_Screen.Copy(source.m_Screen);
    MaxX = source.MaxX, MaxY = source.MaxY, MaxAltitude = source.MaxAltitude, MaxSpeed = source.MaxSpeed;
    MinX = source.MinX, MinY = source.MinY, MinAltitude = source.MinAltitude, MinSpeed = source.MinSpeed;
    MaxSeconds = source.MaxSeconds, MinSeconds = source.MinSeconds;
    MinIndex = source.MinIndex, MaxIndex = source.MaxIndex;
    // The dirty flags travel with the extents they describe, so the copy is exactly as up to date
    // as its source.
    AttributesDirty = source.AttributesDirty;
    GeometryDirty = source.GeometryDirty;
}

// Starts inverted like DTrackPoints::ResetExtents, but from the 32-bit integer limit and not the
// float limit.
void TrackExtents::Reset()
{
    MaxX = MaxY = MaxAltitude = MaxSpeed = -kBigInt;
    MinX = MinY = MinAltitude = MinSpeed = kBigInt;
    MinSeconds = 2147483647u;
    MaxSeconds = 0;
    MinIndex = 2147483647;
    MaxIndex = 0;
}

void DTrackPoints::UpdateExtents()
{
    TrackExtents e;
    for (uint32_t i = 0; i < m_nCount; ++i) e.Grow(m_pPoints[i]);
    SetExtents(e);
}

void DTrackPoints::SetExtents(const TrackExtents& e)
{
    MaxX = e.MaxX, MaxY = e.MaxY, MaxAltitude = e.MaxAltitude, MaxSpeed = e.MaxSpeed;
    MinX = e.MinX, MinY = e.MinY, MinAltitude = e.MinAltitude, MinSpeed = e.MinSpeed;
    MaxSeconds = e.MaxSeconds, MinSeconds = e.MinSeconds;
    MinIndex = e.MinIndex, MaxIndex = e.MaxIndex;
    // The values now match the points, whatever their shape: a track of one
    // point or of one time keeps them until its next change instead of
    // recomputing them at every drawing.
    GeometryDirty = 0;
    AttributesDirty = 0;
}

// position is both the start and the result. To find the next match, call again with the position
// found plus one; when nothing is left it becomes the point count.
bool DTrackPoints::FindInRect(uint32_t& position, double x1, double y1, double x2, double y2) const
{
    if (position >= m_nCount) return false;
    // The two corners may come in any order.
    const double ax = std::min(x1, x2), bx = std::max(x1, x2);
    const double ay = std::min(y1, y2), by = std::max(y1, y2);
    for (uint32_t i = position; i < m_nCount; ++i) {
        const TRACKPOINT& p = m_pPoints[i];
        if (ax <= p.x && p.x <= bx && ay <= p.y && p.y <= by) {
            position = i;
            return true;
        }
    }
    position = m_nCount;
    return false;
}

// Returns the source index stored with the screen point, not its position in the track, or -1 when
// nothing is found. It sees what the last ToScreen left.
int DTrackPoints::HitTestScreen(int x1, int y1, int x2, int y2) const
{
    uint32_t pos = m_Screen.GetCount();
    if (!m_Screen.FindInRect(pos, x1, y1, x2, y2)) return -1;
    return m_Screen.GetIndexes()[pos];
}

bool DTrackPoints::SegmentHitsRect(uint32_t i, double minX, double minY, double maxX, double maxY) const
{
    // The count is tested first because it is unsigned: on an empty track, count minus one would
    // wrap to a huge number.
    if (m_nCount < 2 || i >= m_nCount - 1) return false;
    const TRACKPOINT& P = m_pPoints[i];
    const TRACKPOINT& Q = m_pPoints[i + 1];
    return SegmentMeetsBox(P.x, P.y, Q.x, Q.y, minX, minY, maxX, maxY);
}

// Tests the lines between points, so a track of one point is never hit.
bool DTrackPoints::HitTest(double x1, double y1, double x2, double y2)
{
    const double ax = std::min(x1, x2), bx = std::max(x1, x2);
    const double ay = std::min(y1, y2), by = std::max(y1, y2);
    if (!m_nCount) return false;
    // Brings the extents up to date before the quick rejection below relies on them; this is why
    // the method is not const.
    Refresh();
    if (!(MaxX >= ax && MinX <= bx && MaxY >= ay && MinY <= by)) return false;
    for (uint32_t i = 0; i + 1 < m_nCount; ++i)
        if (SegmentHitsRect(i, ax, ay, bx, by)) return true;
    return false;
}

// Writes x and y in turn, point 3 going to elements 6 and 7, so pairs needs room for twice the
// point count. The track itself is not touched, and the first point that fails ends the run.
bool DTrackPoints::StageReproject(const CCS2CS& transform, double* pairs) const
{
    for (uint32_t i = 0; i < m_nCount; ++i) {
        double x = m_pPoints[i].x, y = m_pPoints[i].y;
        if (!transform.Transform(&x, &y)) return false;
        pairs[2 * size_t(i)] = x;
        pairs[2 * size_t(i) + 1] = y;
    }
    return true;
}

// pairs must come from a StageReproject of this same track, with no points added or removed in
// between.
void DTrackPoints::CommitReproject(const double* pairs)
{
    for (uint32_t i = 0; i < m_nCount; ++i) {
        m_pPoints[i].x = pairs[2 * size_t(i)];
        m_pPoints[i].y = pairs[2 * size_t(i) + 1];
    }
    NotifyGeometryChanged(this, 0);
}

// All or nothing: when memory or one of the points fails, the status is set to error and the old
// coordinates stay.
bool DTrackPoints::Reproject(const CCS2CS& transform)
{
    if (!m_nCount) return true;
    std::vector<double> pairs;
    try {
        pairs.resize(2 * size_t(m_nCount));
    } catch (const std::bad_alloc&) {
        SetStatus(GISSTATUS_ERROR);
        return false;
    }
    if (!StageReproject(transform, pairs.data())) {
        SetStatus(GISSTATUS_ERROR);
        return false;
    }
    CommitReproject(pairs.data());
    return true;
}

// Mode 0 gives the separate points, unclipped; other modes give the clipped path, and mode 2 also
// closes it into a ring.
bool DTrackPoints::ToScreen(CZoom& view, int mode)
{
    // Cleared before the early returns, so that a track out of view does not keep the screen
    // points of the last drawing.
    m_Screen.Clear();
    if (!m_nCount) return false;
    Refresh();
    CScreenMap map(view);
    if (!(MaxX >= map.visMinX && MinX <= map.visMaxX && MaxY >= map.visMinY && MinY <= map.visMaxY))
        return false;
    if (mode == 0) {
        for (uint32_t i = 0; i < m_nCount; ++i)
            m_Screen.Add(map.X(m_pPoints[i].x), map.Y(m_pPoints[i].y), m_pPoints[i].Index);
        return true;
    }
    // A ring whose last point already repeats the first needs no closing segment.
    const bool closing = mode == 2 && (m_pPoints[0].x != m_pPoints[m_nCount - 1].x ||
                                       m_pPoints[0].y != m_pPoints[m_nCount - 1].y);
    CTrackClipper clip(map.W, map.H, [this](int64_t x, int64_t y, int32_t k) { m_Screen.Add(x, y, k); });
    bool ok = clip.Start(map.X(m_pPoints[0].x), map.Y(m_pPoints[0].y), m_pPoints[0].Index);
    // Four points make three segments, or four when closing. Only the closing one reaches s ==
    // m_nCount, and it takes point 0 as its end; an index of 4 would be past the last point.
    const uint64_t segments = uint64_t(m_nCount - 1) + (closing ? 1 : 0);
    for (uint64_t s = 1; ok && s <= segments; ++s) {
        const bool last = s == m_nCount;
        const TRACKPOINT& q = m_pPoints[last ? 0 : s];
        ok = clip.Segment(map.X(q.x), map.Y(q.y), q.Index, s == 1, last);
    }
    // A point too far off the screen abandons the whole path, since a partial one would draw a
    // wrong shape.
    if (!ok) {
        m_Screen.Clear();
        return false;
    }
    return true;
}

AnsiString DTrackPoints::GetPointText(uint32_t i) const
{
    AnsiString s;
    // An index past the end gives an empty string.
    if (i >= m_nCount) return s;
    const TRACKPOINT& p = m_pPoints[i];
    int h, m, sec, y, mo, d;
    SplitTimeOfDay(p.Seconds, h, m, sec);
    SplitDayNumber(p.Day, y, mo, d);
    s.sprintf("%.8lf,%.8lf,%.1lf,%.1lf,%02d:%02d:%02d,%02d/%02d/%04d,%u", p.x, p.y, p.Altitude, p.Speed, h, m,
              sec, d, mo, y, uint32_t(p.Index));
    return s;
}

// Adds one line per point; false means there were none.
bool DTrackPoints::Export(TStringList& lines) const
{
    for (uint32_t i = 0; i < m_nCount; ++i) lines.Add(GetPointText(i));
    return m_nCount > 0;
}

// ---------------------------------------------------------------------------
// DTrack

DTrack::DTrack(CGISObject* parent) : DTrackPoints(parent) { Type = GISOBJ_TRACK; }

// Fills the point before notifying, so a listener that looks at it finds the complete record.
bool DTrack::AddPoint(const GBDPOINT* record, int sourceIndex)
{
    if (!record) return false;
    if (m_nCount == UINT32_MAX || !SetCount(m_nCount + 1)) return false;
    TRACKPOINT& p = m_pPoints[m_nCount - 1];
    p.x = record->X;
    p.y = record->Y;
    p.Altitude = record->Altitude;
    p.Speed = record->Speed;
    p.Seconds = record->Seconds;
    p.Day = record->Day;
    p.Index = sourceIndex;
    NotifyGeometryChanged(this, m_nCount - 1);
    NotifyAttributesChanged(this, m_nCount - 1);
    return true;
}

// Does not touch Index or Parent, so a track in a list keeps its place there while it takes over
// the contents of another.
void DTrack::Copy(const DTrack& source)
{
    if (&source == this) return;
    Name = source.Name;
    Reserved1 = source.Reserved1;
    Reserved2 = source.Reserved2;
    ReservedValue = source.ReservedValue;
    Width = source.Width;
    LineColor = source.LineColor;
    Selected = source.Selected;
    DTrackPoints::Copy(source);
}

bool DTrack::Reproject(const CCS2CS& transform) { return DTrackPoints::Reproject(transform); }

bool DTrack::HitTest(double x1, double y1, double x2, double y2, CZoom*)
{
    return DTrackPoints::HitTest(x1, y1, x2, y2);
}

AnsiString DTrack::GetText() const
{
    AnsiString s;
    s.sprintf("%d,%d,%d,%.8lf,%d,%08X,\"%s\"", int(m_nCount), Reserved1, Reserved2, ReservedValue, Width,
              uint32_t(LineColor), Name.c_str());
    return s;
}

// The heading line is written even for a track without points, hence the fixed true.
bool DTrack::Export(TStringList& lines) const
{
    lines.Add(GetText());
    DTrackPoints::Export(lines);
    return true;
}

void DTrack::SetWidth(int32_t width)
{
    // Setting the same width again sends no notification.
    if (width == Width) return;
    Width = width;
    NotifyAttributesChanged(this, 0);
}

// ---------------------------------------------------------------------------
// DTrackArray

DTrackArray::DTrackArray(CGISObject* parent) : CGISObject(parent, GISOBJ_TRACKARRAY)
{
    MaxX = MaxY = -kBigInt;
    MinX = MinY = kBigInt;
    // An empty list has no extents to compute, so it starts clean.
    GeometryDirty = 0;
}

DTrackArray::~DTrackArray()
{
    // No notification from a list being destroyed.
    OnGeometryChanged = nullptr;
    OnAttributesChanged = nullptr;
    DeleteFrom(0);
    if (m_pItems) MemFree(m_pItems);
    m_pItems = nullptr;
}

// Deletes the tracks from index n on (each detached from this list first, so
// nothing it does on the way out reaches the owners) and cuts the count.
void DTrackArray::DeleteFrom(uint32_t n)
{
    for (uint32_t i = n; i < m_nCount; ++i) {
        DTrack* t = m_pItems[i];
        // The slot is emptied before the delete, so the list does not hold a pointer to a track
        // that is going away.
        m_pItems[i] = nullptr;
        if (!t) continue;
        t->Parent = nullptr;
        t->OnGeometryChanged = nullptr;
        t->OnAttributesChanged = nullptr;
        delete t;
    }
    if (m_nCount > n) m_nCount = n;
}

void DTrackArray::RemoveAll()
{
    DeleteFrom(0);
    if (m_pItems) MemFree(m_pItems);
    m_pItems = nullptr;
    m_nCount = m_nCapacity = 0;
    MaxX = MaxY = -3.4028234663852886e38;
    MinX = MinY = 3.4028234663852886e38;
    GeometryDirty = 0;
    // Notified last, when the list is already empty and its fields agree with each other.
    NotifyGeometryChanged(this, 0);
    NotifyAttributesChanged(this, 0);
}

// Moves only the pointers. Before shrinking, the tracks beyond n must have gone through
// DeleteFrom, or they would be lost without being deleted.
bool DTrackArray::Resize(uint32_t n)
{
    const uint64_t bytes = uint64_t(n) * sizeof(DTrack*);
    if (bytes > kMemMaxRequest) return false;
    void* p = MemRealloc(m_pItems, size_t(bytes));
    if (!p) return false;
    m_pItems = static_cast<DTrack**>(p);
    // New slots start as null, which the loops over the list know how to skip.
    if (n > m_nCapacity) std::memset(m_pItems + m_nCapacity, 0, size_t(n - m_nCapacity) * sizeof(DTrack*));
    m_nCapacity = n;
    return true;
}

bool DTrackArray::SetCapacity(uint32_t n)
{
    if (n == m_nCount && n == m_nCapacity) return true;
    if (n == 0) {
        RemoveAll();
        return true;
    }
    // Has to come before Resize, which would cut off the pointers to these tracks.
    DeleteFrom(n);
    if (m_nCapacity == n) return true;
    return Resize(n);
}

bool DTrackArray::SetCount(uint32_t n)
{
    if (n == m_nCount) return true;
    if (n == 0) {
        RemoveAll();
        return true;
    }
    if (n < m_nCount) {
        DeleteFrom(n);
        // A failure here does no harm: the larger block stays in use.
        if (uint64_t(n) * 2 < m_nCapacity) Resize(n * 2);
        return true;
    }
    if (n > m_nCapacity) {
        const uint64_t want = uint64_t(n) * 2;
        if (want > 0xFFFFFFFFu || !Resize(uint32_t(want))) return false;
    }
    for (uint32_t i = m_nCount; i < n; ++i) {
        DTrack* t = new (std::nothrow) DTrack(this);
        if (!t) return false;
        t->Index = int32_t(i);
        m_pItems[i] = t;
        // The count goes up track by track, so if memory runs out halfway the list is still
        // consistent. Growing from 5 to 8 and failing on the third new track leaves 7.
        m_nCount = i + 1;
    }
    return true;
}

DTrack* DTrackArray::Add()
{
    if (m_nCount == UINT32_MAX || !SetCount(m_nCount + 1)) return nullptr;
    NotifyAttributesChanged(this, m_nCount - 1);
    NotifyGeometryChanged(this, m_nCount - 1);
    return m_pItems[m_nCount - 1];
}

// Deletes one track and returns how many remain; an index past the end changes nothing and returns
// the current count.
uint32_t DTrackArray::RemoveAt(uint32_t i)
{
    if (i >= m_nCount) return m_nCount;
    DTrack* t = m_pItems[i];
    std::memmove(m_pItems + i, m_pItems + i + 1, size_t(m_nCount - i - 1) * sizeof(DTrack*));
    --m_nCount;
    m_pItems[m_nCount] = nullptr;
    // The tracks behind the gap moved down by one, and their stored positions have to follow:
    // after removing 1 out of 4, the old 2 and 3 become 1 and 2.
    for (uint32_t k = i; k < m_nCount; ++k)
        if (m_pItems[k]) m_pItems[k]->Index = int32_t(k);
    if (t) {
        t->Parent = nullptr;
        t->OnGeometryChanged = nullptr;
        t->OnAttributesChanged = nullptr;
        delete t;
    }
    NotifyGeometryChanged(this, i);
    NotifyAttributesChanged(this, i);
    return m_nCount;
}

// Makes new tracks and copies the contents into them, so the two lists share no track.
void DTrackArray::Copy(const DTrackArray& source)
{
    if (&source == this) return;
    RemoveAll();
    // Only reserves room in one go. Its result can be ignored because Add makes room by itself.
    SetCapacity(source.m_nCount);
    for (uint32_t i = 0; i < source.m_nCount; ++i) {
        DTrack* t = Add();
        if (!t) break;
        if (source.m_pItems[i]) t->Copy(*source.m_pItems[i]);
    }
    MaxX = source.MaxX, MaxY = source.MaxY, MinX = source.MinX, MinY = source.MinY;
    AttributesDirty = source.AttributesDirty;
    GeometryDirty = source.GeometryDirty;
}

// Widens the list's box by one track. A track whose box has no width or no height, such as a
// single point, adds nothing.
void DTrackArray::AddExtents(const DTrackPoints* track)
{
    if (!track) return;
    auto* t = const_cast<DTrackPoints*>(track);  // the extents are a cache
    t->Refresh();
    if (!(t->MinX < t->MaxX) || !(t->MinY < t->MaxY)) return;
    // Each bound is checked on its own, so one unusable coordinate does not discard the others. An
    // accepted value is tried against both ends because the list's box may still be inverted.
    if (IsExtentCoord(t->MinX)) MinX = std::min(MinX, t->MinX), MaxX = std::max(MaxX, t->MinX);
    if (IsExtentCoord(t->MaxX)) MinX = std::min(MinX, t->MaxX), MaxX = std::max(MaxX, t->MaxX);
    if (IsExtentCoord(t->MinY)) MinY = std::min(MinY, t->MinY), MaxY = std::max(MaxY, t->MinY);
    if (IsExtentCoord(t->MaxY)) MinY = std::min(MinY, t->MaxY), MaxY = std::max(MaxY, t->MaxY);
}

void DTrackArray::UpdateExtents()
{
    GeometryDirty = 1;
    MaxX = MaxY = -kBigInt;
    MinX = MinY = kBigInt;
    for (uint32_t i = 0; i < m_nCount; ++i) AddExtents(m_pItems[i]);
    // When no track has contributed a real box, the flag stays set and the extents still count as
    // out of date.
    if (MinX < MaxX && MinY < MaxY) GeometryDirty = 0;
}

// An empty list succeeds at once, without posting progress.
bool DTrackArray::Reproject(const CCS2CS& transform)
{
    if (!m_nCount) return true;
    bool go = PostProgress(GISPRG_PUSH, int64_t(m_nCount), this);
    // The call stands before "&& go" so that the caption is posted even if the first step already
    // asked to stop.
    go = PostProgress(GISPRG_CAPTION, AnsiString("Trazas"), this) && go;
    bool ok = true;
    // Every track is reprojected into a staging block first; the tracks
    // change only when all of them succeeded and nobody asked to stop.
    std::vector<std::vector<double>> staged;
    try {
        staged.resize(m_nCount);
        for (uint32_t i = 0; go && i < m_nCount; ++i) {
            DTrack* t = m_pItems[i];
            if (t) {
                // Two doubles per point. The blocks of all tracks are held together until the
                // commit, so the peak memory grows with the whole list.
                staged[i].resize(2 * size_t(t->GetCount()));
                if (!t->StageReproject(transform, staged[i].data())) {
                    t->SetStatus(GISSTATUS_ERROR);
                    ok = false;
                    break;
                }
            }
            // Empty slots advance the progress too, so that it reaches the total announced at the
            // start.
            go = PostProgress(GISPRG_ADVANCE, 1, t ? static_cast<CGISObject*>(t) : this);
        }
    } catch (const std::bad_alloc&) {
        SetStatus(GISSTATUS_ERROR);
        ok = false;
    }
    const bool done = ok && go;
    if (done) {
        // Nothing can fail in this loop: the results are computed and are only written back.
        for (uint32_t i = 0; i < m_nCount; ++i)
            if (m_pItems[i]) m_pItems[i]->CommitReproject(staged[i].data());
        NotifyGeometryChanged(this, 0);
        UpdateExtents();
    }
    // Posted after success, failure or a stop alike, to match the push above.
    const bool popped = PostProgress(GISPRG_POP, int64_t(m_nCount), this);
    return done && popped;
}

// The results of the single tracks are ignored, since being out of view is normal. The return
// value only says whether the list has tracks.
bool DTrackArray::ToScreen(CZoom& view, int mode)
{
    for (uint32_t i = 0; i < m_nCount; ++i)
        if (m_pItems[i]) m_pItems[i]->ToScreen(view, mode);
    return m_nCount > 0;
}

// Returns the number of tracks written, not the number of lines; empty slots do not count.
int DTrackArray::Export(TStringList& lines) const
{
    int n = 0;
    for (uint32_t i = 0; i < m_nCount; ++i)
        if (m_pItems[i]) m_pItems[i]->Export(lines), ++n;
    return n;
}

// ---------------------------------------------------------------------------
// CGISTrackLayer

CGISTrackLayer::CGISTrackLayer(CGISObject* parent) : DTrackArray(parent) { Type = GISOBJ_TRACKLAYER; }

// The names and the number are set before the tracks, so they are in place when the base copy
// sends its notifications.
void CGISTrackLayer::Copy(const CGISTrackLayer& source)
{
    if (&source == this) return;
    FileName = source.FileName;
    LayerName = source.LayerName;
    LayerNumber = source.LayerNumber;
    DTrackArray::Copy(source);
}
