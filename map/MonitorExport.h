// The monitor's map image of a prescription map: the dose areas drawn in
// their display colours over black on a geographic grid, reduced to the
// monitor's fixed palette and appended to a map-image file.
#pragma once

#include <cstdint>

#include "platform/vcl/AnsiString.h"

class CGISObjectArea;
class CProjection;
class CSeedRateMap;

// The largest image: pixels in all and pixels a side.
constexpr int64_t kMonImageMaxPixels = 15000000;
constexpr int64_t kMonImageMaxSide = 16384;

// The image grid: north-west corner in 1/36000 degree, pixel size in
// tenths of an arc-second, size in pixels.
struct MONIMAGEGRID {
    int32_t west;
    int32_t north;
    int32_t pixelSize;
    int64_t width;
    int64_t height;
};

// The grid of the prescription image over the box (degrees) at the pixel
// size in arc-seconds: one pixel per pixel size, halved in resolution until
// it holds at most 15,000,000 pixels and 16,384 a side, then each side
// rounded up to a multiple of 32 of at least 128 and widened evenly about
// the box's centre. False for a pixel size not above 0 or one that (after
// halving) no longer fits the header's byte (25.5 arc-seconds), and for an
// empty box.
bool PlanMonImage(double minX, double minY, double maxX, double maxY, double pixelSize, MONIMAGEGRID& grid);

// Draws the map's chosen product (all products when none) into an image of
// the grid and appends it, on the monitor's palette, to the file (used as
// named; after a prescription grid of the same name it is chained behind
// it). The extent (null = the map's own) is given in the coordinate system
// of the view and is left in degrees. False, with nothing written, for a
// bad pixel size, a failed reprojection or an empty extent; otherwise the
// writer's answer.
bool ExportSRMGBM(const CSeedRateMap& map, const CProjection& viewProjection, AnsiString fileName,
                  double pixelSize, CGISObjectArea* extent);
