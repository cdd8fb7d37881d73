// The project document: the recorded logs and selections with the view that
// shows them, plus the report blocks, the prescription map, one set of
// colour classes per map type and the layout drawn over the map (scale bar,
// title, legend, compass and logo bitmaps).
#pragma once

#include <cstdint>

#include "gis/TextFmt.h"
#include "gis/draw/ZoomBitMap.h"
#include "map/ColorScale.h"
#include "map/PColor.h"
#include "map/ReportBlocks.h"
#include "map/SeedRateMap.h"
#include "seedlog/GBDRecord.h"

constexpr uint32_t GBDPJT_VERSION = MakeVersion(4, 10, 0);

enum {
    GBDMAP_DRAW_LOTS = 0,
    GBDMAP_DRAW_SPEED = 1,
    GBDMAP_DRAW_SEEDPM = 2,
    GBDMAP_DRAW_SEEDKGHA = 3,
    GBDMAP_DRAW_FERT1KGHA = 4,
    GBDMAP_DRAW_FERT2KGHA = 5,
    GBDMAP_DRAW_ALARMS = 6,
    GBDMAP_DRAW_DATETIME = 7,
    GBDMAP_TYPE_COUNT = 8
};

enum { GBDMAP_STYLE_LINES = 0, GBDMAP_STYLE_POINTS = 1, GBDMAP_STYLE_LINESPOINTS = 2, GBDMAP_STYLE_REALWIDTH = 3 };

// The layout kept while printing.
struct CGBDPJTWRKBK {
    CGBDPJTWRKBK();
    CGISScale Scale;
    CPlotTitle Title;
    CDrawColorScale Legend;
    int32_t MapType = 0;
    int32_t LineStyle = 0;
    uint8_t WhiteBackground = 0;
    double CenterX = 0, CenterY = 0, Width = 0, Height = 0;
};

class CGBDPjt : public CZoomBitMap, public CGBDRecord {
public:
    CGBDPjt();
    ~CGBDPjt() override;
    CGBDPjt(const CGBDPjt&) = delete;
    CGBDPjt& operator=(const CGBDPjt&) = delete;

    void Reset();
    // Everything but the layout copy kept while printing.
    void Copy(const CGBDPjt& other);
    void SetWhiteBackground(bool white);

    // View members; a null view stands for the project itself.
    //
    // Resizes the view and its back bitmap, brings the screen points up to
    // date and redraws the back bitmap with the stored map type and style.
    bool SetSize(int width, int height);
    // The record's target projection becomes p: the record, the prescription
    // map, the view and the scale bar follow, then the whole map is shown.
    // All or nothing: false (nothing changed) when the record or the
    // prescription map cannot be carried into p.
    bool SetProjection(const CProjection& p);
    // The view's world limits: the current selection with a 5 % margin, the
    // enabled perimeters and the enabled prescription map. The answer is
    // that of the prescription map's extension (false when disabled).
    bool CalcExtents(CZoomBitMap* view = nullptr);
    // Screen points of the drawn tracks and of the prescription polygons.
    void WorldToScreen(CZoomBitMap* view = nullptr);
    void UpdateScreen(CZoomBitMap* view = nullptr) { WorldToScreen(view); }
    // Centre and shown size from the project's world limits.
    void ShowAll();
    bool DrawToView(int mapType, int lineStyle, float scale, CZoomBitMap* view = nullptr);
    bool DrawCurrent(float scale, CZoomBitMap* view = nullptr) { return DrawToView(MapType, LineStyle, scale, view); }
    // The projection every part of the project refers to.
    CProjection* GetTargetProjection() { return Settings.CS2CS.GetTarget(); }

    // Job step: opens the logs into a fresh project, titles the map after
    // the first lot and shows everything. False (project left reset) when
    // nothing was read.
    bool ReadGBDFiles(TStrings* files);
    // Perimeters from GPS text files or from other logs; false (project
    // unchanged) when the record reports false.
    bool ImportGarminFiles(TStrings* files);
    bool ImportGBDFiles(TStrings* files);
    // Filters the tracks (null: no limit; a file name also writes the text
    // exports), then extents, seeded area, view and colour classes follow.
    int ApplyFilters(const GBDPOINT* lower, const GBDPOINT* upper, const AnsiString& file);
    // The seeding map with its layout; view null = this project. False when
    // the scale is not above 0.00001 (after painting the background).
    bool Draw(int mapType, int lineStyle, float scale, CZoomBitMap* view, TCanvas* canvas);
    bool DrawToCanvas(float scale, CZoomBitMap* view, TCanvas* canvas)
    {
        return Draw(MapType, LineStyle, scale, view, canvas);
    }
    bool ExportSHP(const AnsiString& file, int mode) { return CGBDRecord::ExportSHP(file, mode); }
    // Job step: the seeding map of the current selection and the enabled
    // prescription map as a KML document for Google Earth (the extension
    // becomes ".kml"). Nothing is written when the user cancels first. The
    // scale does not affect the export.
    bool ExportKML(const AnsiString& file, int mapType, int lineStyle, float scale);
    // Rebuilds the classes of a map type and sets their texts and labels.
    void SetColorScale(int mapType, int count, double low, double mid, double high);
    bool SaveLayout();
    bool RestoreLayout();
    void MarkSaved();
    // The seeding information or the title differ from the copies taken
    // when last loaded or saved, or the prescription map changed since.
    bool IsModified() const;

    // A moment as a class threshold of the time map: day number x 86400 +
    // seconds of the day, in 64 bits.
    static double TimeThreshold(int32_t day, uint32_t seconds);
    // Every map type's classes from the data of the current selection; with
    // fewer than 100 points all thresholds are 0.
    void UpdateColorScales(int count);

    // The "DGMT" record: versions, map settings, the eight colour-class
    // records and the view.
    bool WriteHeader(CMemoryStream& ms);
    // Older layouts accepted (no version word, six or seven colour-class
    // records); false with nothing read when the tag is not "DGMT".
    bool ReadHeader(CMemoryStream& ms);
    // The whole record stream: header, seeding information, title, scale
    // bar and legend formats, prescription map, recorded data.
    bool WriteRecords(CMemoryStream& ms);
    // Reads a record stream written by WriteRecords (or an older one) into
    // the reset project; false when the recorded data cannot be read.
    bool ReadRecords(CMemoryStream& ms);

    // Saves the project; the old file is replaced only when the whole save
    // succeeds. An empty name means the project's file name.
    bool SaveFile(const AnsiString& name);
    bool LoadFile(const AnsiString& name);
    // The name with the extension of its last component made ".bsm".
    static AnsiString ProjectFileName(const AnsiString& name);
    // Progress of the compression layer, posted to the current project.
    static bool ZLibProgress(int percent);
    // The largest record stream kept in the in-memory container.
    static constexpr uint32_t kMaxGz10 = 0x100000;

    uint32_t ProgramVersion = GBDPJT_VERSION;
    uint32_t FileVersion = GBDPJT_VERSION;
    CSeedInfo SavedSeedInfo;
    AnsiString SavedTitle;
    CGBDPJTWRKBK* Layout = nullptr;
    CSeedRateMap SeedRateMap;
    CMapInfo MapInfo;
    CSeedInfo SeedInfo;
    CGBDPColor ColorScales[GBDMAP_TYPE_COUNT];
    CGISScale Scale;
    CPlotTitle Title;
    CDrawColorScale Legend;
    CMapBmp CompassWhite;
    CMapBmp CompassBlack;
    CMapBmp LogoWhite;
    CMapBmp LogoBlack;
    int32_t MapType = 0;
    int32_t LineStyle = GBDMAP_STYLE_REALWIDTH;
    uint8_t WhiteBackground = 0;
    AnsiString FileName;

private:
    // Every map type's classes with all thresholds 0.
    void EmptyColorScales(int count);
    // The view, the scale bar and the prescription map refer to the
    // record's target projection.
    void WireProjection();
    // After logs or perimeters were added: projection, limits, view, screen
    // points and the colour classes of the data.
    void ShowImported();
    // The time classes of the current selection (map type 7).
    void RebuildTimeClasses();
    bool ExportKMLStep(const AnsiString& file, int mapType, int lineStyle);
    bool SaveFileStep(const AnsiString& name);
    // onDemand: a gzip file is unpacked as its records are read.
    bool LoadFileStep(const AnsiString& name, bool onDemand = true);
};

// The project of the running file operation (read by the compression
// progress callback).
extern CGBDPjt* GBDPJT_CURRENT;
