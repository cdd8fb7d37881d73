/*
 * Keeps a bounding box for a map object and can test, widen or reproject it. These operations
 * first refresh the box from the content if the geometry is marked dirty; the base UpdateExtents
 * does nothing, so derived classes supply the content.
 */
#include "gis/GISObjectArea.h"

#include "gis/Projection.h"

CGISObjectArea::CGISObjectArea() : CGISObject(nullptr, GISOBJ_NONE)
{
    Reset();
}

CGISObjectArea::CGISObjectArea(double minX, double minY, double maxX, double maxY)
    : CGISObject(nullptr, GISOBJ_NONE), MaxX(maxX), MaxY(maxY), MinX(minX), MinY(minY)
{
}

CGISObjectArea::CGISObjectArea(const CGISObjectArea& other) : CGISObject(nullptr, GISOBJ_NONE)
{
    Copy(other);
}

void CGISObjectArea::UpdateExtents() {}

void CGISObjectArea::Reset()
{
    // The limits start inverted, so the box tests as empty and the first coordinate folded in
    // replaces them.
    MaxX = MaxY = GIS_EMPTY_MAX;
    MinX = MinY = GIS_EMPTY_MIN;
}

void CGISObjectArea::Copy(const CGISObjectArea& other)
{
    CGISObject::Copy(other);
    MaxX = other.MaxX;
    MaxY = other.MaxY;
    MinX = other.MinX;
    MinY = other.MinY;
}

bool CGISObjectArea::IsEmpty()
{
    Refresh();
    return EmptyNow();
}

bool CGISObjectArea::Inflate(double fraction)
{
    if (IsEmpty()) return false;
    // Sizes are taken before any side moves: 0 to 10 with fraction 0.1 becomes -1 to 11. A
    // fraction of -0.5 or below empties the box.
    const double w = MaxX - MinX, h = MaxY - MinY;
    MaxX += w * fraction;
    MinX -= w * fraction;
    MaxY += h * fraction;
    MinY -= h * fraction;
    return !EmptyNow();
}

bool CGISObjectArea::Transform(const CProjection* from, const CProjection* to)
{
    if (!from || !to) return false;
    Refresh();
    CCS2CS cs;
    cs.SetSource(from);
    cs.SetTarget(to);
    double pts[4] = {MinX, MinY, MaxX, MaxY};
    if (!cs.Transform(pts, 2)) return false;
    MinX = pts[0];
    MinY = pts[1];
    MaxX = pts[2];
    MaxY = pts[3];
    return !EmptyNow();
}
