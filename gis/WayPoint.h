// Waypoints: single marked positions with the fix's altitude, speed, time
// and date, a name, a symbol character in a symbol font and the format of the
// label; owning lists of them, waypoint layers, and the lookups over a list of
// layers.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "foundation/Files.h"
#include "gis/GBDPoint.h"
#include "gis/LayerList.h"
#include "gis/TextFmt.h"

class CCS2CS;
class CZoom;
class TStringList;
class CGBDPoints;  // the point set of a log

// The symbol character of a waypoint that was given no other.
constexpr uint8_t WAYPOINT_DEFAULT_SYMBOL = 30;

class DWayPoint : public CTextFmt {
public:
    explicit DWayPoint(CGISObject* parent);
    ~DWayPoint() override = default;

    bool SetFromRecord(const GBDPOINT* record, const AnsiString& name, int sourceIndex);
    void SetName(const AnsiString& name);
    // Everything but the label format; no notification.
    void Copy(const DWayPoint& source);
    bool Reproject(const CCS2CS& transform);
    bool IsVisible(CZoom& view) const;
    bool HitTest(double x1, double y1, double x2, double y2, CZoom& view) const;
    uint32_t GetTimeParts(int& hours, int& minutes, int& seconds) const;
    int32_t GetDateParts(int& year, int& month, int& day) const;
    // The waypoint line of the text export.
    AnsiString GetText() const;
    // The waypoint line, the symbol font line and the label line.
    bool Export(TStringList& lines) const;
    double GetX() const { return x; }
    double GetY() const { return y; }

    double x = 0;
    double y = 0;
    double Altitude = 0;
    double Speed = 0;
    uint32_t Seconds = 0;
    int32_t Day = 0;
    CGISFont SymbolFont;
    uint8_t Symbol = WAYPOINT_DEFAULT_SYMBOL;
    AnsiString Name;
    int32_t SourceIndex = -1;
    int32_t Reserved = 0;
    uint8_t Selected = 0;
};

class DWayPointArray : public CGISObject {
public:
    explicit DWayPointArray(CGISObject* parent);
    ~DWayPointArray() override;
    DWayPointArray(const DWayPointArray&) = delete;
    DWayPointArray& operator=(const DWayPointArray&) = delete;

    void RemoveAll();
    bool SetCapacity(uint32_t n);
    bool SetCount(uint32_t n);
    DWayPoint* Add();
    // A new waypoint from a point record; widens the extents directly.
    DWayPoint* AddPoint(const GBDPOINT* record, const AnsiString& name, int sourceIndex);
    void Copy(const DWayPointArray& source);
    void UpdateExtents();
    void Refresh()
    {
        if (GeometryDirty) UpdateExtents();
    }
    // All or nothing over every waypoint.
    bool Reproject(const CCS2CS& transform);
    int Export(TStringList& lines) const;

    // Waypoints from the marked records of a point set; defined with the
    // point set.
    bool BuildWayPoints(CGBDPoints* points, const GBDPOINT* lower, const GBDPOINT* upper);

    uint32_t GetCount() const { return m_nCount; }
    DWayPoint* GetAt(uint32_t i) const { return i < m_nCount ? m_pItems[i] : nullptr; }
    DWayPoint* operator[](uint32_t i) const { return GetAt(i); }

    double MaxX, MaxY, MinX, MinY;

protected:
    DWayPoint** m_pItems = nullptr;
    uint32_t m_nCount = 0;
    uint32_t m_nCapacity = 0;

    bool Resize(uint32_t n);
    void DeleteFrom(uint32_t n);
    void ResetExtents();
};

class CGISWayPointLayer : public DWayPointArray {
public:
    explicit CGISWayPointLayer(CGISObject* parent = nullptr);
    ~CGISWayPointLayer() override = default;

    void Copy(const CGISWayPointLayer& source);

    CFileName FileName;
    AnsiString LayerName;
    int32_t LayerNumber = 0;
};

// Extents, lookups and selection over a list of waypoint layers (the layers
// are not owned).
class CGISWayPointLayerArray : public CGISLayerList<CGISWayPointLayer, DWayPointArray> {
public:
    using CGISLayerList::CGISLayerList;
};
