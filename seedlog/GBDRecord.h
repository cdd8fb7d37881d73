// The recorded data of a project: every monitor log read, the areas (lots
// and imported perimeters) cut from them, the GPS processing settings, and
// the seven selections of the areas that the map, the lot list, the
// statistics and the exports work on. Stored as the "DGR " record.
#pragma once

#include <cstdint>

#include "gis/GBDPoint.h"
#include "gis/GISObject.h"
#include "platform/vcl/AnsiString.h"
#include "seedlog/GBDRecordSel.h"
#include "seedlog/GPSBinDataArray.h"
#include "seedlog/GPSBinDataCfg.h"

class CDbgLogFile;
class CMemoryStream;
class CProjection;
class TStrings;

// Indexes of the selections.
enum {
    GBDSEL_ALL = 0,           // every enabled area
    GBDSEL_FINE = 1,          // enabled fine-grain areas
    GBDSEL_COARSE = 2,        // enabled coarse-grain areas
    GBDSEL_OTHER = 3,         // enabled perimeters and fix-only areas
    GBDSEL_ALL_COARSE = 4,
    GBDSEL_ALL_FINE = 5,
    GBDSEL_ALL_OTHER = 6,
    GBDSEL_COUNT = 7
};

// Grain of an area by its middle point: 1 fine, 2 coarse, 3 other; 0 for an
// area without points.
int AreaGrain(const CGPSBinData& area);

// Widens the box to hold (x, y); true when it grew by less than limit along
// each axis.
bool GrowBoxWithin(double x, double y, double& minX, double& minY, double& maxX, double& maxY, double limit);

// The debug log the record traces its reading into (not owned; null: none).
void SetRecordDebugLog(CDbgLogFile* log);

class CGBDRecord : public CGISObject {
public:
    explicit CGBDRecord(CGISObject* parent = nullptr);
    CGBDRecord(const CGBDRecord&) = delete;
    CGBDRecord& operator=(const CGBDRecord&) = delete;
    ~CGBDRecord() override;

    void Reset();
    void Copy(const CGBDRecord& other);
    void GeometryChanged(CGISObject* sender) override;

    bool SetProjection(const CProjection* target);
    bool ReadGBDFile(const AnsiString& file);
    bool DecodeAreas(CGPSBinData* log);
    int ImportGarminFile(const AnsiString& file);
    int ImportGBDFile(const AnsiString& file);
    bool ReadGBDFiles(TStrings* names);
    bool ImportGarminFiles(TStrings* names);
    bool ImportGBDFiles(TStrings* names);
    bool ApplyFilters(const GBDPOINT* lower, const GBDPOINT* upper, const AnsiString& file);
    bool UpdateSelections();
    CGBDRecordSel* GetSelection();
    CGBDRecordSel* GetSel(int i) { return i >= 0 && i < GBDSEL_COUNT ? &Sel[i] : nullptr; }

    bool Write(CMemoryStream& s);
    bool Read(CMemoryStream& s);
    int64_t GetRecordCount() const;

    // The seeding map of the current selection as a shapefile: mode 0
    // points, 1 swath rectangles.
    bool ExportSHP(const AnsiString& file, int mode);

    CGPSBinDataCfg Settings;
    CGPSBinDataArray Logs;
    CGPSBinDataArray Areas;
    CGBDRecordSel Sel[GBDSEL_COUNT];

private:
    void MarkSelectionsDirty();
    void RemoveLog(CGPSBinData* log);
    // Points of the other selections' totals brought up to date.
    int64_t SelTotal(int i);
};
