// A rectangular extent that is also a map object.
#pragma once

#include "gis/GISObject.h"

class CProjection;

constexpr double GIS_EMPTY_MAX = -3.4028234663852886e38;
constexpr double GIS_EMPTY_MIN = 3.4028234663852886e38;

class CGISObjectArea : public CGISObject {
public:
    CGISObjectArea();
    CGISObjectArea(double minX, double minY, double maxX, double maxY);
    CGISObjectArea(const CGISObjectArea& other);
    CGISObjectArea& operator=(const CGISObjectArea& other)
    {
        Copy(other);
        return *this;
    }

    // Recomputes the extent from the object's content; empty here.
    virtual void UpdateExtents();

    void Reset();
    void Copy(const CGISObjectArea& other);
    // True unless max x > min x and max y > min y.
    bool IsEmpty();
    // Moves each side outwards by the fraction of the width or height; false
    // when empty before or after.
    bool Inflate(double fraction);
    // Carries the two corners from one coordinate system to another; the
    // extent is unchanged on failure.
    bool Transform(const CProjection* from, const CProjection* to);

    double MaxX, MaxY, MinX, MinY;

protected:
    // Brings the extent up to date while the geometry-dirty byte is set.
    void Refresh()
    {
        if (GeometryDirty) UpdateExtents();
    }
    // The emptiness test on the values as they stand.
    bool EmptyNow() const { return !(MaxX > MinX && MaxY > MinY); }
};
