// Polygon scan conversion for multi-ring polygons, segment clipping, the
// point-in-ring test and colour scaling.
//
// A multi-ring polygon is a point block, a point count, a ring count and the
// ring start indexes (32-bit, the element type of the part-start lists, so a
// list's data is passed as it is): ring r runs from starts[r] up to starts[r + 1] (the last
// ring up to the point count). Rings are implicitly closed; a last point that
// repeats the first is ignored. Points of the fills are pairs of doubles
// (x, y) stored one after the other: x0, y0, x1, y1, ...
#pragma once

#include <cstdint>

#include "gis/GisUtil.h"
#include "platform/vcl/Types.h"

class TCanvas;
class TPointArray;

// Span callback: (context, x start, y, x end, y). Segment callback:
// (context, x1, y1, x2, y2).
using SpanCallback = void (*)(void* context, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
using SegmentCallback = void (*)(void* context, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Clip rectangle: minimum x, minimum y, maximum x, maximum y.
struct FILLCLIP {
    double minX;
    double minY;
    double maxX;
    double maxY;
};

// Spans of the polygon's inside (even-odd rule) within the clip rectangle, row
// by row from top to bottom, each row from left to right. Every edge is active
// on each integer row from its lower y to its upper y, both included. A null
// callback only runs the conversion.
void ScanFillPolygon(const FILLCLIP& clip, int ringCount, int pointCount, const uint32_t* starts,
                     const double* points, SpanCallback callback, void* context);

// ScanFillPolygon with the points' own bounding box as the clip rectangle.
void FillPolygonInt(int ringCount, int pointCount, const uint32_t* starts, const double* points,
                    SpanCallback callback, void* context);

// The part of the segment inside the rectangle; false (segment unchanged) when
// fewer than two points of it can be found. The result may come out reversed.
bool ClipSegmentToRect(const FILLCLIP& clip, double& x1, double& y1, double& x2, double& y2);

// Every edge of every ring (each point to the next, the last back to the
// first); false without callback, points or rings.
bool DrawPolygonOutline(int ringCount, int pointCount, const uint32_t* starts, const TPoint* points,
                        SegmentCallback callback, void* context);

// IsPointInPolygon, the crossing-number test of one ring, comes with the
// world point lists (gis/GisUtil.h).


// Fills the polygon formed by all rings of the integer points (vertices
// offset by 0.1 pixel) with horizontal canvas lines in the fill colour, then,
// when the line colour differs, draws every ring edge in the line colour. An
// empty ring-start list means one ring from point 0. False for a null canvas,
// null points or 2 points or fewer. The pen is left in the line colour (the
// fill colour when both are equal).
bool FillPolygonPoints(TCanvas* canvas, const TPoint* points, uint32_t count, const uint32_t* starts,
                       int startCount, TColor fillColor, TColor lineColor);

// Colour scaling of the track fading: 100 unchanged; 0 and above each channel
// times percent / 100, capped at 255; -1..-999 the grey of level -percent
// (capped); -1000 and below the grey of the channels scaled by
// (-percent - 1000) / 100.
TColor ScaleColor(TColor color, int percent);

// Fills the polygon formed by all parts of the screen array with the canvas
// pen (FillPolygonPoints with the array's part starts); false for a null
// array or fewer than 3 points.
bool FillPolygon(TCanvas* canvas, TPointArray* points, TColor fillColor, TColor lineColor);
