// Tracks and waypoints rebuilt from the point records of a point set.
#include <cstring>
#include <memory>
#include <optional>

#include "foundation/BlockCache.h"
#include "gis/Track.h"
#include "gis/WayPoint.h"
#include "seedlog/GBDPoints.h"

namespace {

inline uint32_t instant(const GBDPOINT& p) { return p.Seconds + uint32_t(p.Day) * 86400u; }

DTrack* newTrack(DTrackArray& tracks, const CGBDPoints& points)
{
    DTrack* t = tracks.Add();
    if (t) t->SetWidth(int32_t(points.ImplementWidth));
    return t;
}

// The fix of a point record with its index.
void setFix(TRACKPOINT& t, const GBDPOINT& r, int32_t index)
{
    t.x = r.X;
    t.y = r.Y;
    t.Altitude = r.Altitude;
    t.Speed = r.Speed;
    t.Seconds = r.Seconds;
    t.Day = r.Day;
    t.Index = index;
}

} // namespace

// The fixes of all the tracks cut from a point set are gathered one after
// another in one block taken once for the whole set, and every finished track
// keeps its part of that block as its points: nothing is copied, and a block
// given back by the tracks of the last load is taken again with its pages
// still in memory. A track that changes size later moves its points into a
// block of its own.
struct DTrackArray::TrackRun {
    std::shared_ptr<void> block;
    TRACKPOINT* fixes = nullptr;  // the run being gathered
    uint32_t count = 0;
    uint32_t room = 0;            // fixes left from the run's start
    TrackExtents extents;         // of the run being gathered
    // Backs the block's pages while the fixes are gathered; stopped before
    // the block can go.
    std::optional<CBackAhead> ahead;
    explicit TrackRun(uint32_t n)
    {
        size_t size = 0;
        void* p = TakeBlock(size_t(n) * sizeof(TRACKPOINT), &size);
        if (!p) return;
        block = std::shared_ptr<void>(p, [size](void* q) { GiveBackBlock(q, size); });
        fixes = static_cast<TRACKPOINT*>(p);
        room = n;
        // Fixes are gathered faster than pages are backed.
        ahead.emplace(p, size_t(n) * sizeof(TRACKPOINT), CBackAhead::FromBack);
    }
    ~TrackRun() { ahead.reset(); }
    // Whether the record repeats the position of the last fix.
    bool RepeatsLast(const GBDPOINT& r) const
    {
        return count > 0 && fixes[count - 1].x == r.X && fixes[count - 1].y == r.Y;
    }
    // False when the block is full (never with fewer fixes than records).
    bool Add(const GBDPOINT& r, int32_t index)
    {
        if (count >= room) return false;
        setFix(fixes[count], r, index);
        extents.Grow(fixes[count++]);
        return true;
    }
    // Drops the run being gathered.
    void Drop()
    {
        count = 0;
        extents.Reset();
    }
    // The gathered fixes become the track's points, with the extents taken
    // while they were gathered; the next run starts after them.
    bool MoveTo(DTrack* track)
    {
        const uint32_t n = count;
        const TrackExtents e = extents;
        Drop();
        if (n == 0) return true;
        if (track->m_pPoints) {
            if (!track->SetCapacity(n)) return false;
            std::memcpy(track->m_pPoints, fixes, size_t(n) * sizeof(TRACKPOINT));
        } else {
            track->m_Shared = block;
            track->m_pPoints = fixes;
            track->m_nCapacity = n;
            fixes += n;
            room -= n;
        }
        track->m_nCount = n;
        track->NotifyGeometryChanged(track, n - 1);
        track->NotifyAttributesChanged(track, n - 1);
        track->SetExtents(e);
        return true;
    }
};

bool DTrackArray::BuildTracks(CGBDPoints* points, const GBDPOINT* lower, const GBDPOINT* upper)
{
    if (!points || points->GetPointCount() == 0) return false;
    const GBDPOINT* r = points->GetPoints();
    const uint32_t n = points->GetPointCount();
    const uint32_t before = GetCount();
    TrackRun run(n);
    if (!run.fixes) return false;
    DTrack* track = newTrack(*this, *points);
    if (!track) return false;

    // A perimeter: every record in one track, repeats left out.
    if (n > 4 && r[1].Kind == 2 && r[n / 2].Kind == 2 && r[n - 2].Kind == 2) {
        for (uint32_t i = 0; i < n; ++i)
            if (!run.RepeatsLast(r[i]) && !run.Add(r[i], int32_t(i))) return false;
        run.MoveTo(track);
        return GetCount() > before;
    }

    const CProjection* target = points->CS2CS.GetTarget();
    const bool limited = lower || upper;
    const uint32_t maxGap = uint32_t(points->MaxTrkP2PTime);
    uint32_t lastTime = instant(r[0]);
    int32_t last = -1;
    // i only moves forward: a compression step back lands after the last
    // appended record, which is never behind it.
    for (int64_t i = 0; i < int64_t(n); ++i) {
        const GBDPOINT& p = r[i];
        const uint32_t t = instant(p);
        bool split = t < lastTime || t - lastTime > maxGap;
        if (!split && i > 0) split = target->Distance(p.X, p.Y, r[i - 1].X, r[i - 1].Y) > 100.0;
        if (split) {
            if (run.count >= 2) {
                if (!run.MoveTo(track)) return false;
                track = newTrack(*this, *points);
                if (!track) return false;
            } else {
                run.Drop();
            }
        }
        if (run.RepeatsLast(p)) continue;
        if (limited && !points->IsPointInLimits(uint32_t(i), lower, upper)) continue;
        int32_t k = int32_t(i);
        if (!points->KeepTrackPoint(last, k)) continue;
        if (k < 0 || k > i) k = int32_t(i);
        if (!run.Add(r[k], k)) return false;
        last = k;
        lastTime = instant(r[k]);
        i = k;
    }
    run.MoveTo(track);
    return GetCount() > before;
}

bool DWayPointArray::BuildWayPoints(CGBDPoints* points, const GBDPOINT* lower, const GBDPOINT* upper)
{
    if (!points) return false;
    const uint32_t before = GetCount();
    const GBDPOINT* r = points->GetPoints();
    for (uint32_t i = 0; i < points->GetPointCount(); ++i)
        if (r[i].Kind == 3 && points->IsPointInLimits(i, lower, upper)) AddPoint(&r[i], AnsiString(), -1);
    return GetCount() > before;
}

bool CGBDPoints::BuildTracks(const GBDPOINT* lower, const GBDPOINT* upper)
{
    SeededArea = 0.0;
    TrackLayer.RemoveAll();
    // A limit not given is the set's own extreme (brought up to date here if
    // the points changed), within which every point lies: a minimum is at
    // most each value of its field and its alarm bits are in every point's, a
    // maximum is at least each value and holds every point's alarm bits, the
    // instants likewise, and a NaN passes either test. So only the limits
    // given are tested.
    if (!lower) GetMinPoint();
    if (!upper) GetMaxPoint();
    TrackLayer.BuildTracks(this, lower, upper);
    return TrackLayer.GetCount() > 0;
}

bool CGBDPoints::BuildWayPoints(const GBDPOINT* lower, const GBDPOINT* upper)
{
    WayPointLayer.RemoveAll();
    WayPointLayer.BuildWayPoints(this, lower ? lower : &LowerLimit, upper ? upper : &UpperLimit);
    return WayPointLayer.GetCount() > 0;
}
