// Small helpers shared by the geometry classes: the coordinate range that
// enters an extent, the time-of-day and date splits of the text exports, and
// the screen-coordinate clamp.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/vcl/SysUtils.h"

// A coordinate at or beyond the largest single-precision value counts as
// unset and never enters an extent; NaN never does either.
constexpr double GIS_COORD_LIMIT = 3.4028235e38;
inline bool IsExtentCoord(double v) { return v > -GIS_COORD_LIMIT && v < GIS_COORD_LIMIT; }

// The layer and the index within it of an item numbered across a list of
// layers (the items of layer 0 first, then those of layer 1...); missing
// layers hold nothing. False, with both set to -1, past the last item.
template <class LayerList>
bool FindLayerItem(const LayerList& layers, uint32_t global, uint32_t& layer, uint32_t& item)
{
    layer = item = uint32_t(-1);
    uint64_t before = 0;
    for (uint32_t i = 0; i < layers.GetCount(); ++i) {
        const uint64_t n = layers[i] ? layers[i]->GetCount() : 0;
        if (global < before + n) {
            layer = i;
            item = uint32_t(global - before);
            return true;
        }
        before += n;
    }
    return false;
}

// Folds a layer's box into the box (minX..maxY) of a list of layers: each of
// the layer's four bounds that lies within the coordinate range widens the
// list's box on its axis. A layer without a proper box adds nothing.
template <class Box, class Layer>
void FoldLayerExtents(Box& box, const Layer& l)
{
    if (!(l.MinX < l.MaxX) || !(l.MinY < l.MaxY)) return;
    for (double x : {l.MinX, l.MaxX})
        if (IsExtentCoord(x)) box.MinX = box.MinX < x ? box.MinX : x, box.MaxX = box.MaxX > x ? box.MaxX : x;
    for (double y : {l.MinY, l.MaxY})
        if (IsExtentCoord(y)) box.MinY = box.MinY < y ? box.MinY : y, box.MaxY = box.MaxY > y ? box.MaxY : y;
}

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
