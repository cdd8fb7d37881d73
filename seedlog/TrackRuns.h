// Cutting a seeded track into runs of consecutive points of one colour
// class, shared by the track drawing and the KML export.
#pragma once

#include <cmath>
#include <cstdint>

#include "gis/GBDPoint.h"
#include "seedlog/ColorScale.h"

// Map types (the colour classes of the project are indexed by them).
enum {
    GBDMAP_DRAW_LOTS = 0,
    GBDMAP_DRAW_SPEED = 1,
    GBDMAP_DRAW_SEEDPM = 2,
    GBDMAP_DRAW_SEEDKGHA = 3,
    GBDMAP_DRAW_FERT1KGHA = 4,
    GBDMAP_DRAW_FERT2KGHA = 5,
    GBDMAP_DRAW_ALARMS = 6,
    GBDMAP_DRAW_DATETIME = 7
};

// Line styles.
enum {
    GBDMAP_STYLE_LINES = 0,
    GBDMAP_STYLE_POINTS = 1,
    GBDMAP_STYLE_LINESPOINTS = 2,
    GBDMAP_STYLE_REALWIDTH = 3
};

// The alarm bit that marks a point of an alarm map as watched.
constexpr uint32_t kAlarmWatched = 0x40;

// The value a point shows on a map type (types 1 to 5 and 7).
inline double TrackPointValue(const GBDPOINT& p, int mapType)
{
    switch (mapType) {
    case GBDMAP_DRAW_SPEED: return p.Speed;
    case GBDMAP_DRAW_SEEDPM:
    case GBDMAP_DRAW_SEEDKGHA: return p.Seed;
    case GBDMAP_DRAW_FERT1KGHA: return p.Fert1;
    case GBDMAP_DRAW_FERT2KGHA: return p.Fert2;
    case GBDMAP_DRAW_DATETIME: return double(p.Day) * 86400.0 + double(p.Seconds);
    default: return 0.0;
    }
}

// Whether a track whose first point is given can be shown on the map type
// with the scale (type 0 needs no scale; the alarm map needs three classes).
inline bool TrackFitsMapType(const GBDPOINT& first, const IColorScale* scale, int mapType)
{
    if (mapType == GBDMAP_DRAW_LOTS) return true;
    if (mapType < 0 || mapType > GBDMAP_DRAW_DATETIME || !scale || scale->GetCount() < 1) return false;
    switch (mapType) {
    case GBDMAP_DRAW_SEEDPM: return first.PointType == 2 || first.PointType == 5;
    case GBDMAP_DRAW_SEEDKGHA: return first.PointType == 1 || first.PointType == 6 || first.PointType == 7;
    case GBDMAP_DRAW_ALARMS: return scale->GetCount() >= 3;
    default: return true;
    }
}

// The alarm class of a point: 0 not watched, 1 watched without a masked
// alarm, 2 watched with one.
inline int AlarmClass(uint32_t alarm, uint32_t mask)
{
    if (!(alarm & kAlarmWatched)) return 0;
    return (alarm & mask) ? 2 : 1;
}

// The alarm mask of a scale: the threshold of class 2, truncated (saturated).
inline uint32_t AlarmMask(const IColorScale& scale)
{
    const double v = scale.GetValue(2);
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(v);
}

// Cuts n entries into runs. point(i) gives the point record of entry i (never
// null); emit(first, count, classIndex) receives each run of count >= 2
// entries. Consecutive runs share their end entry; the last two entries are
// always a run of their own. The track must fit the map type (not type 0).
template <class PointOf, class Emit>
void CutTrackRuns(uint32_t n, PointOf point, const IColorScale& scale, int mapType, Emit emit)
{
    const int last = int(scale.GetCount()) - 1;
    const bool alarms = mapType == GBDMAP_DRAW_ALARMS;
    const uint32_t mask = alarms ? AlarmMask(scale) : 0;
    uint32_t l = 0;
    // Every pass moves l on by at least one entry.
    while (n >= 2 && l < n - 1) {
        const GBDPOINT& first = point(l);
        int c;
        if (alarms) c = AlarmClass(first.Alarm, mask);
        else c = scale.FindClass(TrackPointValue(first, mapType));
        if (c < 0) c = 0;
        if (c > last) c = last;
        const double lo = scale.GetValue(c);
        const double hi = c < last ? scale.GetValue(c + 1) : lo;
        uint32_t u = 1;
        while (uint64_t(l) + u + 2 < n) {
            const GBDPOINT& p = point(l + u);
            bool same;
            if (alarms) {
                same = AlarmClass(p.Alarm, mask) == c;
            } else {
                const double v = TrackPointValue(p, mapType);
                if (c == last) same = v > lo;
                else if (c == 0) same = v < hi;
                else same = lo <= v && v < hi;
            }
            if (!same) break;
            ++u;
        }
        emit(l, u + 1, c);
        l += u;
    }
}
