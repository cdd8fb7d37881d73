// Tracks: the paths the planter drove, as lists of fixes with altitude,
// speed, time, date and the index of the log point each came from; owning
// lists of tracks, track layers, and the lookups over a list of layers.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/Containers.h"
#include "foundation/Files.h"
#include "gis/GBDPoint.h"
#include "gis/GISObject.h"
#include "gis/GisUtil.h"
#include "gis/LayerList.h"
#include "gis/PointIdxArray.h"
#include "platform/vcl/AnsiString.h"

class CCS2CS;
class CZoom;
class TStringList;
class TCanvas;
class CGBDPoints;  // the point set of a log

// One fix of a track.
struct TRACKPOINT {
    double x;
    double y;
    double Altitude;  // metres
    double Speed;     // km/h
    uint32_t Seconds; // time of day
    int32_t Day;      // days since 30 December 1899
    int32_t Index;    // index of the source point record
};

// The extents and time and index ranges of fixes, widened one fix at a time
// (coordinates outside the extent range and out-of-range times or indexes are
// left out).
struct TrackExtents {
    double MaxX, MaxY, MaxAltitude, MaxSpeed;
    double MinX, MinY, MinAltitude, MinSpeed;
    uint32_t MaxSeconds, MinSeconds;
    int32_t MinIndex, MaxIndex;

    TrackExtents() { Reset(); }
    void Reset();
    void Grow(const TRACKPOINT& p)
    {
        grow(p.x, MinX, MaxX);
        grow(p.y, MinY, MaxY);
        grow(p.Altitude, MinAltitude, MaxAltitude);
        grow(p.Speed, MinSpeed, MaxSpeed);
        if (p.Seconds < 0x1FFFFFFFu) {
            if (p.Seconds < MinSeconds) MinSeconds = p.Seconds;
            if (p.Seconds > MaxSeconds) MaxSeconds = p.Seconds;
        }
        if (uint32_t(p.Index) < 0x1FFFFFFFu) {
            if (p.Index < MinIndex) MinIndex = p.Index;
            if (p.Index > MaxIndex) MaxIndex = p.Index;
        }
    }

private:
    static void grow(double v, double& lo, double& hi)
    {
        if (!IsExtentCoord(v)) return;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
};

class DTrackPoints : public CGISObject {
public:
    explicit DTrackPoints(CGISObject* parent);
    ~DTrackPoints() override;
    DTrackPoints(const DTrackPoints&) = delete;
    DTrackPoints& operator=(const DTrackPoints&) = delete;

    void RemoveAll();
    bool SetCapacity(uint32_t n);
    bool SetCount(uint32_t n);
    // Appends a zero-filled point; null when memory is out.
    TRACKPOINT* Add();
    void Copy(const DTrackPoints& source);

    // Recomputes the extents and ranges; afterwards they are cached until the
    // next change of the points.
    void UpdateExtents();
    // Takes extents gathered over exactly the current points (as UpdateExtents
    // would find them); they stay until the next change of the points.
    void SetExtents(const TrackExtents& e);

    bool FindInRect(uint32_t& position, double x1, double y1, double x2, double y2) const;
    // Source index of the last screen point inside the pixel rectangle, or -1.
    int HitTestScreen(int x1, int y1, int x2, int y2) const;
    bool SegmentHitsRect(uint32_t i, double minX, double minY, double maxX, double maxY) const;
    bool HitTest(double x1, double y1, double x2, double y2);
    // All or nothing: on a failed point the points stay as they were.
    bool Reproject(const CCS2CS& transform);
    // Fills the screen copy: mode 0 points, 1 open line, 2 closed ring.
    bool ToScreen(CZoom& view, int mode);

    AnsiString GetPointText(uint32_t i) const;
    bool Export(TStringList& lines) const;

    double GetX(int i) const { return m_pPoints[i].x; }
    double GetY(int i) const { return m_pPoints[i].y; }
    uint32_t GetCount() const { return m_nCount; }
    uint32_t GetCapacity() const { return m_nCapacity; }
    TRACKPOINT* GetPoints() { return m_pPoints; }
    const TRACKPOINT* GetPoints() const { return m_pPoints; }
    TPointIdxArray& GetScreenPoints() { return m_Screen; }
    const TPointIdxArray& GetScreenPoints() const { return m_Screen; }

    // Extents, read after Refresh().
    void Refresh()
    {
        if (GeometryDirty) UpdateExtents();
    }
    double MaxX, MaxY, MaxAltitude, MaxSpeed;
    double MinX, MinY, MinAltitude, MinSpeed;
    uint32_t MaxSeconds, MinSeconds;
    int32_t MinIndex, MaxIndex;

protected:
    TRACKPOINT* m_pPoints = nullptr;
    uint32_t m_nCount = 0;
    uint32_t m_nCapacity = 0;
    // Set when the points lie in a block shared with other tracks (the
    // tracks cut from one point set): the points are this track's own part
    // of it, and any change of size first moves them into a block of their
    // own.
    std::shared_ptr<void> m_Shared;
    TPointIdxArray m_Screen;

    bool Resize(uint32_t n);
    void FreePoints();
    void ResetExtents();
    // Reprojects the points into the given (x, y) block of 2 * count
    // doubles without touching them; false when a point fails.
    bool StageReproject(const CCS2CS& transform, double* pairs) const;
    void CommitReproject(const double* pairs);
    friend class DTrackArray;
};

class DTrack : public DTrackPoints {
public:
    explicit DTrack(CGISObject* parent);
    ~DTrack() override = default;

    // Appends the fix of a point record with its index.
    bool AddPoint(const GBDPOINT* record, int sourceIndex);
    void Copy(const DTrack& source);
    bool Reproject(const CCS2CS& transform);
    bool HitTest(double x1, double y1, double x2, double y2, CZoom* view);
    // The header line of the text export.
    AnsiString GetText() const;
    bool Export(TStringList& lines) const;
    // Width in millimetres; notifies attributes changed when it changes.
    void SetWidth(int32_t width);

    // Drawing (defined with the drawing library): the screen copy as lines
    // in the line colour, marks when selected.
    bool Draw(TCanvas* canvas) const;

    AnsiString Name;
    int32_t Reserved1 = 0;
    int32_t Reserved2 = 0;
    double ReservedValue = 0.0;
    int32_t Width = 1000;            // mm
    int32_t LineColor = 0xFFFF;      // 0x00BBGGRR
    uint8_t Selected = 0;
};

class DTrackArray : public CGISObject {
public:
    explicit DTrackArray(CGISObject* parent);
    ~DTrackArray() override;
    DTrackArray(const DTrackArray&) = delete;
    DTrackArray& operator=(const DTrackArray&) = delete;

    void RemoveAll();
    bool SetCapacity(uint32_t n);
    bool SetCount(uint32_t n);
    DTrack* Add();
    uint32_t RemoveAt(uint32_t i);
    void Copy(const DTrackArray& source);

    void UpdateExtents();
    void AddExtents(const DTrackPoints* track);
    void Refresh()
    {
        if (GeometryDirty) UpdateExtents();
    }
    // All or nothing over every track: a failed point or a stop leaves every
    // track as it was.
    bool Reproject(const CCS2CS& transform);
    bool ToScreen(CZoom& view, int mode);
    int Export(TStringList& lines) const;

    // Cuts the point records of a point set into tracks appended to this
    // array, leaving out records outside the limits given (null: no limit on
    // that side); defined with the point set.
    bool BuildTracks(CGBDPoints* points, const GBDPOINT* lower, const GBDPOINT* upper);
    struct TrackRun;

    uint32_t GetCount() const { return m_nCount; }
    DTrack* GetAt(uint32_t i) const { return i < m_nCount ? m_pItems[i] : nullptr; }
    DTrack* operator[](uint32_t i) const { return GetAt(i); }

    double MaxX, MaxY, MinX, MinY;

protected:
    DTrack** m_pItems = nullptr;
    uint32_t m_nCount = 0;
    uint32_t m_nCapacity = 0;

    bool Resize(uint32_t n);
    void DeleteFrom(uint32_t n);
};

class CGISTrackLayer : public DTrackArray {
public:
    explicit CGISTrackLayer(CGISObject* parent = nullptr);
    ~CGISTrackLayer() override = default;

    void Copy(const CGISTrackLayer& source);

    CFileName FileName;
    AnsiString LayerName;
    int32_t LayerNumber = 0;
};

// Extents, lookups and selection over a list of track layers (the layers are
// not owned).
class CGISTrackLayerArray : public CGISLayerList<CGISTrackLayer, DTrackArray> {
public:
    using CGISLayerList::CGISLayerList;
};
