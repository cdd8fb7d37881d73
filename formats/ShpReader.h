// Reading the main file (".shp") of an ESRI shapefile into shape records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/Containers.h"
#include "platform/vcl/AnsiString.h"

struct Point_t {
    double x;
    double y;
};
static_assert(sizeof(Point_t) == 16);

// ESRI shape type codes.
enum : int32_t {
    SHPT_NULL = 0,
    SHPT_POINT = 1,
    SHPT_ARC = 3,  // polyline
    SHPT_POLYGON = 5,
    SHPT_MULTIPOINT = 8,
    SHPT_POINTZ = 11,
    SHPT_ARCZ = 13,
    SHPT_POLYGONZ = 15,
    SHPT_MULTIPOINTZ = 18,
    SHPT_POINTM = 21,
    SHPT_ARCM = 23,
    SHPT_POLYGONM = 25,
    SHPT_MULTIPOINTM = 28,
    SHPT_MULTIPATCH = 31
};

// One shape record as read. Members a record type does not carry stay empty
// (arrays) or zero (box and ranges).
struct ShapeItem {
    int32_t ShapeType = 0;
    double Xmin = 0, Ymin = 0, Xmax = 0, Ymax = 0;
    CArray<uint32_t> Parts;      // index of the first point of each part
    CArray<uint32_t> PartTypes;  // multipatch only
    CArray<Point_t> Points;
    double Zmin = 0, Zmax = 0;
    CArray<double> Z;  // one per point
    double Mmin = 0, Mmax = 0;
    CArray<double> M;  // one per point
    // The record number stored in the file (from 1). Table rows go with
    // shapes by this number: row Record - 1 of the ".dbf".
    int32_t Record = 0;
};

// Appends one item per readable record of the file to the list (which it
// never empties). True when the records were read up to the end of the file
// (a truncated file ends the reading quietly); false when the file cannot be
// opened, its header is refused, or a record of another shape type than the
// file's (other than the null shape) is met. Records that are damaged (too
// short for their counts, counts of 0, bad part starts) and null shapes give
// no item; the reading goes on after them. Items read before a failure stay.
bool ReadSHPFile(CPtrArray<ShapeItem, 1>& list, const AnsiString& fileName);
// The same over the bytes of a whole main file held in memory.
bool ReadSHPMemory(CPtrArray<ShapeItem, 1>& list, const void* data, size_t size);
