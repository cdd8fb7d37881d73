// Span writers, lines and polygon and rectangle fills on a raster of 8, 16,
// 24 or 32 bits per pixel held bottom-up (row 0, the top row, is the last row
// in memory). The dose raster of the prescription file and the prescription
// map's drawing use them: each byte of a pixel can carry its own value (one
// product per byte), so a fill can write one channel and leave the others.
#pragma once

#include <cstdint>

#include "map/PolyFill.h"
#include "platform/vcl/Types.h"

class CBitMap;
class TPointArray;

// The context of the span writers. c0..c3 are the bytes of a colour value
// (c0 = bits 0-7 ... c3 = bits 24-31), alpha is 0..256; row y (0 = top)
// starts at (height - 1 - y) * stride bytes into the pixel block.
struct RASTERTARGET {
    int32_t c0;
    int32_t c1;
    int32_t c2;
    int32_t c3;
    int32_t alpha;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t stride;
    uint8_t* bits;
};

// A context for the raster with the colour's four bytes and alpha =
// percent * 256 / 100 limited to 0..256; false (target emptied) when the
// raster has no pixel block.
bool MakeRasterTarget(const CBitMap* raster, TColor color, int percent, RASTERTARGET& target);

// Span writers: (target, x start, y, x end, y). The span covers the pixels
// from the smaller x to the larger, both included. Nothing is written unless
// the target has a pixel block, a depth of 8, 16, 24 or 32 bits and a stride
// of at least width * depth / 8 bytes, both y are equal and inside the
// raster and both x are 0 or more; a span whose last pixel ends beyond the
// stride is dropped whole.
//
// FillSpan: every byte of the pixel takes the colour's byte of that place.
void FillSpan(const RASTERTARGET& target, int32_t xs, int32_t y, int32_t xe, int32_t y2);
// FillSpanChannel: byte k (0..3) of each pixel takes ck, on depths that have
// that byte; other channels write nothing.
void FillSpanChannel(const RASTERTARGET& target, int channel, int32_t xs, int32_t y, int32_t xe, int32_t y2);
// BlendSpan: 8 and 16 bits OR the colour bytes in; 24 and 32 bits blend each
// byte: (l * ck + (256 - l) * old) >> 8 with l = 255 for alpha above 250,
// else alpha.
void BlendSpan(const RASTERTARGET& target, int32_t xs, int32_t y, int32_t xe, int32_t y2);

// ORs the colour bytes into one pixel; nothing outside the raster.
void PlotPixelOr(const RASTERTARGET& target, int32_t x, int32_t y);
// ORs the colour into every pixel of the line, both ends included
// (Bresenham: along the longer axis from the end with the smaller coordinate
// on it). Pixels outside the raster are skipped.
void DrawLineOr(const RASTERTARGET& target, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Fills the screen polygon (all its parts, even-odd, vertices offset by 0.1
// pixel) into the raster, clipped to it: channel 0..3 alone at a percent of
// 100 or more, else blended over the whole pixel. With the outline flag every
// ring edge is then ORed in white. False for an empty raster, a polygon of
// fewer than 3 points or without parts, or a plain fill (percent 100 or
// more) of a channel outside 0..3 (nothing is drawn then).
bool FillPolygonRaster(CBitMap* raster, int channel, const TPointArray* polygon, TColor color, bool outline,
                       int percent);
// The whole raster in the colour (blended below 100 %); false without pixels.
bool FillRaster(CBitMap* raster, TColor color, int percent);
// The rectangle with corners (x0, y0) and (x1, y1), clipped to the raster;
// false without pixels.
bool FillRasterRect(CBitMap* raster, double x0, double y0, double x1, double y1, TColor color, int percent);

// Every ring edge (each point to the next, the last back to the first)
// clipped to the rectangle; what remains goes to the callback with its ends
// truncated to integers. False without callback, points or rings.
bool OutlinePolygonClipped(const FILLCLIP& clip, int ringCount, int pointCount, const uint32_t* starts,
                           const double* points, SegmentCallback callback, void* context);
