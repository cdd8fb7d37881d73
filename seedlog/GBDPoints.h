// The point set of one monitor log or one area: a growable block of 132-byte
// point records, the settings in force for them, the implement width, the
// dose calibrations, cached extremes and statistics, and the track and
// waypoint layers rebuilt from the points. Stored as the "DGPT" record.
#pragma once

#include <cstdint>

#include "gis/GBDPoint.h"
#include "gis/GISObject.h"
#include "gis/PointIdxArray.h"
#include "gis/Track.h"
#include "gis/WayPoint.h"
#include "platform/vcl/AnsiString.h"
#include "seedlog/GPSBinDataCfg.h"

class CMemoryStream;
class CGISZoom;
class CKML;
class CKMLObject;
class CZoom;
class IColorScale;
class TCanvas;

// The statistics of a point set.
struct GBDSTATS {
    uint8_t FineDominant;
    int32_t CoarseCount;
    int32_t FineCount;
    float CoarseSpeed;
    float FineSpeed;
    float DominantSpeed;
    int32_t CoarseSeed;
    int32_t FineSeed;
    int32_t CoarseFert1;
    int32_t DominantFert1;
    int32_t FineFert1;
    int32_t CoarseFert2;
    int32_t DominantFert2;
    int32_t FineFert2;
    int32_t Reserved1;
    int32_t Reserved2;
};

// The version word of a.b.c.
constexpr uint32_t MakeVersion(uint32_t a, uint32_t b, uint32_t c)
{
    return 0x80000000u | a << 16 | b << 8 | c;
}

// Speed in tenths of km/h, rounded; -1 for a speed that is no finite value
// between -0.05 and 2^31 tenths.
int32_t SpeedTenths(float speed);

// The bin whose window (w bins each side, bin 0 never counted) holds the most
// counts, ties to the lowest bin; 0 when every bin above 0 is empty. h holds
// n bins.
uint32_t WindowMode(const uint32_t* h, uint32_t n, uint32_t w);

class CGBDPoints : public CGISObject, public CGPSBinDataCfg {
public:
    explicit CGBDPoints(CGISObject* parent = nullptr);
    CGBDPoints(const CGBDPoints&) = delete;
    CGBDPoints& operator=(const CGBDPoints&) = delete;
    ~CGBDPoints() override;

    static size_t GetClassSize() { return sizeof(CGBDPoints); }

    void Copy(const CGBDPoints& source, CGISObject* parent = nullptr);
    void SetSettings(const CGPSBinDataCfg& settings) { CGPSBinDataCfg::Copy(settings); }
    void RemoveAll();

    bool SetCapacity(uint32_t n);
    bool SetCount(uint32_t n);
    GBDPOINT* AddNew();
    GBDPOINT* Add(const GBDPOINT* p);
    GBDPOINT* AddForm89(const uint8_t* record);
    GBDPOINT* AddForm92(const uint8_t* record);
    GBDPOINT* AddForm124(const uint8_t* record);
    // One line of a ".txt" point dump; null when the line holds no point.
    // Raises EConvertError for a long line whose date does not exist.
    GBDPOINT* AddTextLine(const AnsiString& line);

    // (GetCount is the settings' line count.)
    uint32_t GetPointCount() const { return m_nCount; }
    uint32_t GetCapacity() const { return m_nCapacity; }
    GBDPOINT* GetPoints() { return m_pPoints; }
    const GBDPOINT* GetPoints() const { return m_pPoints; }
    GBDPOINT* GetAt(uint32_t i) { return i < m_nCount ? m_pPoints + i : nullptr; }
    const GBDPOINT* GetAt(uint32_t i) const { return i < m_nCount ? m_pPoints + i : nullptr; }
    const GBDPOINT* GetLast() const { return m_nCount ? m_pPoints + m_nCount - 1 : nullptr; }

    GBDPOINT* GetMaxPoint();
    GBDPOINT* GetMinPoint();
    GBDSTATS* GetStatistics();
    void UpdateMinMax();
    void UpdateStatistics();
    // The calibration (rates used, references) was changed from outside: the
    // next statistics request applies it again; the counts stand unless the
    // points changed too.
    void MarkCalibrationChanged();
    bool IsPointInLimits(uint32_t i, const GBDPOINT* lower, const GBDPOINT* upper) const;
    bool KeepTrackPoint(int32_t last, int32_t& candidate) const;

    AnsiString GetTimeText(uint32_t i) const;
    AnsiString GetDateText(uint32_t i) const;

    // Rebuild the track and waypoint layers; null limits mean the extremes
    // (tracks) or the default limits (waypoints). True when the layer holds
    // at least one item.
    bool BuildTracks(const GBDPOINT* lower, const GBDPOINT* upper);
    bool BuildWayPoints(const GBDPOINT* lower, const GBDPOINT* upper);
    // Index of a point under the pixel rectangle, searching the tracks' screen
    // copies from the last track; -1 when none.
    int HitTest(int x1, int y1, int x2, int y2) const;
    // Seeded area in m² (segments ending on a point with seed, times the
    // track's width), cached; -1 when it cannot be measured.
    double GetSeededArea(const CProjection* projection);

    // Seeded tracks on the screen and in KML (map types and line styles of
    // seedlog/TrackRuns.h; width in mm). The drawing is defined with the
    // drawing library. A null KML parent means the document itself.
    bool TracksToScreen(CZoom* view, int mode);
    int TrackPenWidth(int32_t widthMm, CGISZoom* view);
    bool DrawTrack(const TPointIdxArray& screen, int32_t widthMm, CGISZoom* view, TCanvas* canvas,
                   const IColorScale* scale, int mapType, int lineStyle, int percent);
    bool DrawTrackAt(uint32_t track, CGISZoom* view, TCanvas* canvas, const IColorScale* scale, int mapType,
                     int lineStyle, int percent);
    bool Draw(CGISZoom* view, TCanvas* canvas, const IColorScale* scale, int mapType, int lineStyle,
              int percent);
    bool ExportTrackKML(CKML* kml, const DTrack* track, CGISZoom* view, const IColorScale* scale, int mapType,
                        int lineStyle, int percent, CKMLObject* parent = nullptr);
    bool ExportTrackKMLAt(CKML* kml, uint32_t track, CGISZoom* view, const IColorScale* scale, int mapType,
                          int lineStyle, int percent, CKMLObject* parent = nullptr);
    bool ExportKML(CKML* kml, CGISZoom* view, const IColorScale* scale, int mapType, int lineStyle,
                   int percent, CKMLObject* parent = nullptr);
    bool AddKMLRun(CKML* kml, const TRACKPOINT* points, uint32_t count, CGISZoom* view, int width,
                   TColor color, int percent, CKMLObject* parent = nullptr);

    bool SetProjection(const CProjection* target);
    void MarkChanged();

    bool Write(CMemoryStream& s);
    bool Read(CMemoryStream& s);

    void GeometryChanged(CGISObject* sender) override;

    uint32_t ImplementWidth;   // mm
    uint32_t SeedKgHaUsed, SeedRef;
    uint32_t Fert1KgHaUsed, Fert1Ref;
    uint32_t Fert2KgHaUsed, Fert2Ref;
    GBDPOINT MaxPoint;
    GBDPOINT MinPoint;
    GBDPOINT UpperLimit;
    GBDPOINT LowerLimit;
    GBDSTATS Stats;
    uint8_t StatsDirty;
    double SeededArea;          // m², cached
    TPointIdxArray ScreenPoints;
    CGISTrackLayer TrackLayer;
    CGISWayPointLayer WayPointLayer;

    static void ResetMax(GBDPOINT& p);
    static void ResetMin(GBDPOINT& p);

private:
    void SetDefaultLimits();
    // Reprojects the track and waypoint layers with the settings' pair.
    void ReprojectLayers();
    bool Reserve(uint32_t n);

    GBDPOINT* m_pPoints = nullptr;
    uint32_t m_nCount = 0;
    uint32_t m_nCapacity = 0;
};
