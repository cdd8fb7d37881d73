// One selection of the seeding record's areas: a non-owning list with their
// common extent, totals of points and tracks, seeded hectares, the
// statistics and dose calibrations of the dominant area and its monitor
// identity. It draws its areas, finds the point under the cursor, passes
// dose calibrations down to the areas and writes the seeding map as KML.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "gis/GISObjectArea.h"
#include "seedlog/GBDPoints.h"
#include "seedlog/GPSBinData.h"
#include "seedlog/MonTables.h"

class CGISZoom;
class CKML;
class IColorScale;
class TCanvas;

// A dose calibration: kg/ha used and the reference raw value.
struct GBDDOSECAL {
    int32_t Used;
    int32_t Ref;
};

class CGBDRecordSel {
public:
    CGBDRecordSel();
    CGBDRecordSel(const CGBDRecordSel&) = delete;
    CGBDRecordSel& operator=(const CGBDRecordSel&) = delete;
    ~CGBDRecordSel();

    void Reset();
    // Appends the area (not owned); answers its index.
    int AddArea(CGPSBinData* area);
    uint32_t GetCount() const { return m_Areas.GetCount(); }
    CGPSBinData* GetAt(uint32_t i) const { return i < GetCount() ? m_Areas[i] : nullptr; }

    // Rebuilds the merged point set, the extent and the totals.
    void Update();
    // Updates first when dirty.
    void Refresh()
    {
        if (Dirty) Update();
    }
    double GetHectares();
    void UpdateStatistics();

    void SetSeedKgHaUsed(int32_t used, int32_t ref);
    void SetFert1KgHaUsed(int32_t used, int32_t ref);
    void SetFert2KgHaUsed(int32_t used, int32_t ref);

    bool HitTest(int x1, int y1, int x2, int y2, int& pointIndex, CGBDPoints*& points) const;
    int WorldToScreen(CGISZoom* view);
    // Defined with the drawing library.
    bool Draw(CGISZoom* view, TCanvas* canvas, const IColorScale* scale, int mapType, int lineStyle,
              int percent);
    bool ExportKML(CKML* kml, CGISZoom* view, const IColorScale* scale, int mapType, int lineStyle,
                   int percent);

    uint8_t Enabled;
    CKTMonInfo Info;
    GBDSTATS Stats;        // of the dominant area, with the grain totals
    GBDSTATS CoarseStats;  // of the coarse-grain area with most points
    GBDSTATS FineStats;    // of the fine-grain area with most points
    GBDDOSECAL SeedCal, Fert1Cal, Fert2Cal;
    uint8_t StatsDirty;
    CGBDPoints Merged;     // the extremes of every area
    CGISObjectArea Extent;
    int32_t PointCount;
    int32_t TrackCount;
    double Hectares;
    uint8_t Dirty;
    // The total seeding time in seconds as last summed by its reader, with
    // the largest step between points it was summed with (-1: not summed
    // since the selection was last rebuilt).
    uint32_t SeedTime = 0;
    int64_t SeedTimeGap = -1;
    // Changes (program-wide unique) whenever the selection is rebuilt or
    // reset: copies made from its areas are current while it stays.
    uint64_t Stamp = 0;

private:
    CPtrArray<CGPSBinData, 0> m_Areas;
};
