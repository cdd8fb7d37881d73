// Small helpers shared by the geometry classes: the coordinate range that
// enters an extent, the time-of-day and date splits of the text exports, and
// the screen-coordinate clamp.
#pragma once

#include <cstdint>

#include "platform/vcl/SysUtils.h"

// A coordinate at or beyond the largest single-precision value counts as
// unset and never enters an extent; NaN never does either.
constexpr double GIS_COORD_LIMIT = 3.4028235e38;
inline bool IsExtentCoord(double v) { return v > -GIS_COORD_LIMIT && v < GIS_COORD_LIMIT; }

// Screen coordinates are kept within +-16383 pixels.
constexpr int32_t GIS_SCREEN_LIMIT = 16383;
inline int32_t ClampScreen(int64_t v)
{
    return v > GIS_SCREEN_LIMIT ? GIS_SCREEN_LIMIT : (v < -GIS_SCREEN_LIMIT ? -GIS_SCREEN_LIMIT : int32_t(v));
}

// Hours, minutes and seconds of a time of day; only the part within one day
// counts (86400 seconds is 00:00:00 again).
inline void SplitTimeOfDay(uint32_t seconds, int& h, int& m, int& s)
{
    const uint32_t t = seconds % 86400u;
    h = int(t / 3600u);
    m = int(t / 60u % 60u);
    s = int(t % 60u);
}

// Year, month and day of a day number (day 0 = 30 December 1899) on the
// proleptic Gregorian calendar; every int32 day number gives a date.
void SplitDayNumber(int32_t day, int& year, int& month, int& dayOfMonth);
// The day number of a date; false when the date does not exist.
bool DayNumberOf(int year, int month, int dayOfMonth, int32_t& day);

// Crossing-number test of one ring against a horizontal ray: an edge counts
// when y lies above one end and at or below the other; the answer flips when
// the edge's crossing lies strictly left of x. False for a null block or
// fewer than 3 points. Points are pairs of doubles (x, y).
bool IsPointInPolygon(const double* points, int count, double x, double y);
