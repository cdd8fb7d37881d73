// Tracks and waypoints rebuilt from the point records of a point set.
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

// Whether the record repeats the position of the track's last point.
bool repeatsLast(const DTrack* t, const GBDPOINT& r)
{
    const uint32_t n = t->GetCount();
    return n > 0 && t->GetX(int(n - 1)) == r.X && t->GetY(int(n - 1)) == r.Y;
}

} // namespace

bool DTrackArray::BuildTracks(CGBDPoints* points, const GBDPOINT* lower, const GBDPOINT* upper)
{
    if (!points || points->GetPointCount() == 0) return false;
    const GBDPOINT* r = points->GetPoints();
    const uint32_t n = points->GetPointCount();
    const uint32_t before = GetCount();
    DTrack* track = newTrack(*this, *points);
    if (!track) return false;

    // A perimeter: every record in one track, repeats left out.
    if (n > 4 && r[1].Kind == 2 && r[n / 2].Kind == 2 && r[n - 2].Kind == 2) {
        for (uint32_t i = 0; i < n; ++i)
            if (!repeatsLast(track, r[i])) track->AddPoint(&r[i], int(i));
        return GetCount() > before;
    }

    const CProjection* target = points->CS2CS.GetTarget();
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
            if (track->GetCount() >= 2) {
                track = newTrack(*this, *points);
                if (!track) return false;
            } else {
                track->RemoveAll();
            }
        }
        if (repeatsLast(track, p)) continue;
        if (!points->IsPointInLimits(uint32_t(i), lower, upper)) continue;
        int32_t k = int32_t(i);
        if (!points->KeepTrackPoint(last, k)) continue;
        if (k < 0 || k > i) k = int32_t(i);
        track->AddPoint(&r[k], k);
        last = k;
        lastTime = instant(r[k]);
        i = k;
    }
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
    const GBDPOINT* lo = lower ? lower : GetMinPoint();
    const GBDPOINT* up = upper ? upper : GetMaxPoint();
    TrackLayer.BuildTracks(this, lo, up);
    return TrackLayer.GetCount() > 0;
}

bool CGBDPoints::BuildWayPoints(const GBDPOINT* lower, const GBDPOINT* upper)
{
    WayPointLayer.RemoveAll();
    WayPointLayer.BuildWayPoints(this, lower ? lower : &LowerLimit, upper ? upper : &UpperLimit);
    return WayPointLayer.GetCount() > 0;
}
