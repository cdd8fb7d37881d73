// The grid of a prescription file and the rasterisation of dose areas onto
// it (the prescription map's GenerateSRMFile and ImportSRMFile are declared
// with the map).
#pragma once

#include <cstdint>

class CBitMap;
class CGISPolygonLayerArray;

// The cell count at which the cell size starts doubling.
constexpr int64_t kSRMMaxCells = 5000000;

// A grid of cells in degrees: its north-west corner in grid units
// (1/36000 degree), the cell size in grid units and the cell counts.
struct SRMGRID {
    int32_t west;
    int32_t north;
    int32_t cellSize;
    int64_t columns;
    int64_t rows;
};

// trunc((span * 36000 + cellSize / 2) / cellSize), 0 for a negative or
// undefined span.
int64_t SRMGridCount(double span, int cellSize);

// The grid over the box (degrees) at the cell size (1..255): while it
// would hold more than 5,000,000 cells and the cell is below 128 units the
// cell size doubles. The corner is the box's west and north edges rounded to
// whole grid units. False for a bad cell size or an empty or non-geographic
// box.
bool PlanSRMGrid(double minX, double minY, double maxX, double maxY, int cellSize, SRMGRID& grid);

// Rasterises the dosed polygons of the layers (degrees) onto the grid: one
// pixel per cell, row 0 at the north; byte i of a pixel is product i's dose
// code (the bases and steps of params: 0-3 bases, 8-11 steps), 255 where no
// dosed area of that product covers the cell's centre; later areas of a
// product lie over earlier ones. 8 bits for one layer, 32 for four, 24
// otherwise. False when the raster cannot be made.
bool RasterizeSRMLayers(const CGISPolygonLayerArray& layers, const SRMGRID& grid, const uint32_t* params,
                        CBitMap& raster);
