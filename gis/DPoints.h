// World point lists: points in double precision (degrees or metres) split
// into parts, with a lazily kept extent, the conversion to their own clipped
// screen copy, the geometric tests of hit-testing, reprojection, ground length
// and area, and the "DPDP" record.
#pragma once

#include <cstdint>

#include "gis/PointArray.h"

class CCS2CS;
class CMemoryStream;
class CZoom;
class ProjectionBase;

class DPoints : public TPointArray {
public:
    explicit DPoints(CGISObject* parent = nullptr);
    ~DPoints() override;

    bool SetCapacity(uint32_t n);
    bool SetCount(uint32_t n);
    // -1 removes the last point. Part starts are not adjusted.
    bool RemoveAt(uint32_t index);
    // Answers the stored point (x, y), or null when memory is out.
    double* Add(double x, double y);
    uint32_t Append(const DPoints* source);
    void RemoveAll();
    uint32_t AddPoints(const double* pairs, uint32_t n);
    // Takes n points (x, y pairs) that stay in a block the caller owns, so
    // that many lists built at once share one allocation: the list must be
    // empty, and the block must outlive the list or its next change of
    // capacity, which moves the points into a block of the list's own.
    bool AdoptPoints(double* pairs, uint32_t n);
    bool OwnsPoints() const { return !m_bBorrowedXY; }

    bool FindInRect(uint32_t& position, double x1, double y1, double x2, double y2) const;
    bool SegmentMeetsRect(uint32_t index, double minX, double minY, double maxX, double maxY) const;
    bool CrossesRect(double x1, double y1, double x2, double y2);
    // Even-odd over all parts: a part inside another is a hole.
    bool ContainsPoint(double x, double y);
    bool BoxMeetsRect(double x1, double y1, double x2, double y2);
    bool BoxContains(double x, double y);
    // All or nothing: on failure the points stay as they were.
    bool Reproject(const CCS2CS* transform);
    void RecomputeExtents();
    void GrowExtents(double x, double y);
    void Refresh()
    {
        if (GeometryDirty) RecomputeExtents();
    }

    // Sum of the ground distances from each point to the next, with the sums
    // of their east and north components; -1 when a step cannot be measured.
    double GetLength(const ProjectionBase* projection, double& sumDx, double& sumDy) const;
    double GetArea(const ProjectionBase* projection) const;

    // Fills the screen copy: mode 0 points, 1 open line, 2 closed ring.
    bool ToScreen(CZoom* view, int mode);
    bool ClipPart(CZoom* view, uint32_t start, uint32_t end, int mode);

    // Overwrites point i; false (nothing written) when i is out of range.
    bool SetXY(uint32_t i, double x, double y)
    {
        if (i >= m_nXYCount) return false;
        m_pXY[2 * size_t(i)] = x;
        m_pXY[2 * size_t(i) + 1] = y;
        return true;
    }
    double GetX(uint32_t i) const { return m_pXY[2 * size_t(i)]; }
    double GetY(uint32_t i) const { return m_pXY[2 * size_t(i) + 1]; }
    uint32_t GetCount() const { return m_nXYCount; }
    uint32_t GetCapacity() const { return m_nXYCapacity; }
    const double* GetXY() const { return m_pXY; }
    const CArray<uint32_t>& GetParts() const { return m_XYParts; }
    // Replaces the part list; false (nothing changed) unless the starts rise
    // strictly and none passes the count.
    bool SetParts(const uint32_t* starts, uint32_t n);
    // The same from a list that is then shared, not copied, until one of the
    // holders changes it (many lists made from one source cost no blocks).
    bool SetParts(const CArray<uint32_t>& starts);
    // The screen copy.
    TPointArray& Screen() { return *this; }
    const TPointArray& Screen() const { return *this; }

    // The "DPDP" record; the reader also takes the older "DPD ".
    bool Write(CMemoryStream& s) const;
    bool Read(CMemoryStream& s);

    double MaxX, MaxY, MinX, MinY;

protected:
    double* m_pXY = nullptr;
    uint32_t m_nXYCount = 0;
    CArray<uint32_t> m_XYParts;
    uint32_t m_nXYCapacity = 0;
    bool m_bBorrowedXY = false;   // m_pXY lies in the caller's block

    bool ResizeXY(uint32_t n);
    void ResetExtents();
    // Reprojects the points into a block of 2 * count doubles.
    bool StageReproject(const CCS2CS* transform, double* pairs) const;
    void CommitReproject(const double* pairs);
    friend class DPolygon;
};

// Extent of a block when the list is empty.
constexpr double DPOINTS_EMPTY_MIN = 3.4028234663852886e38;
constexpr double DPOINTS_EMPTY_MAX = -3.4028234663852886e38;
