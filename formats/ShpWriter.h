// Writing the geometry of the seeding-map shapefile: the main file (".shp")
// and its index (".shx"), one record per point of the export, in list order
// (record i goes with row i of the attribute table).
#pragma once

#include <cstdint>

#include "foundation/Containers.h"

// One point of the seeding-map export.
struct Pnt {
    double x;       // easting or longitude
    double y;       // northing or latitude
    double z;       // not read by the writers
    int32_t start;  // non-zero: this point begins a new run (the swath breaks before it)
};

// Largest number of records each writer accepts: more would make the main
// file longer than 2^31 - 1 16-bit words, which its header cannot state.
constexpr uint32_t kMaxSHPPoints = (0x7FFFFFFFu - 50) / 14;
constexpr uint32_t kMaxSHPPolygons = (0x7FFFFFFFu - 50) / 68;

// A point whose x or y is not finite (NaN or infinite) is refused: the
// writers then answer false and leave every target file as it was.

// One point shape per point. shxPath may be null: no index is written.
// True when every file was written whole. Each file replaces its target only
// when it was written whole; the index is written after the main file.
bool SaveSHPPoints(const char* shpPath, const char* shxPath, const CArray<Pnt>& points);

// One polygon per point covering the swath of width w sowed from it to the
// next point of its run. Rings are written clockwise. Same files and results
// as SaveSHPPoints; a width that is not finite, or a ring corner that would
// not be, is refused the same way.
bool SaveSHPPolygons(const char* shpPath, const char* shxPath, double width, const CArray<Pnt>& points);

