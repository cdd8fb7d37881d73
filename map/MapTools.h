// The measuring object of the map view: a list of world points that
// measures the length of the path through them and the area they enclose,
// and draws itself as an inverting rubber band. The map view owns two: the
// measuring object of the distance, path and area tools and the outline of
// a dose area being drawn.
#pragma once

#include <cstdint>

#include "gis/DPoints.h"
#include "platform/vcl/AnsiString.h"

class CProjection;
class CZoom;
class TCanvas;

// World coordinates of a client pixel of a view: visible left + x x units
// per pixel, visible bottom + (window height - y) x units per pixel; 0 on an
// axis whose visible window is empty or whose pixels per unit is 0.
double ViewPixelToWorldX(CZoom* view, int x);
double ViewPixelToWorldY(CZoom* view, int y);

enum { MAPDISTANCE_MODE_DISTANCE = 0, MAPDISTANCE_MODE_AREA = 1 };

class CMapDistance : public DPoints {
public:
    CMapDistance();
    ~CMapDistance() override;
    CMapDistance(const CMapDistance&) = delete;
    CMapDistance& operator=(const CMapDistance&) = delete;

    // Every point removed, measures zeroed, texts emptied, all flags clear.
    void Reset();
    // Reset, then keep the coordinate system (not owned; may be null).
    void SetProjection(CProjection* projection);
    void UpdateDistance();
    void UpdateArea();
    // The screen points as the distance rubber band: white, inverting, each
    // part of two or more points with its vertices marked.
    bool DrawLine(TCanvas* canvas);
    // The screen points as the area rubber band: grey 180 inverting outline
    // of the polygon (three points or more), vertices marked at size 2 when
    // asked.
    bool DrawArea(TCanvas* canvas, bool marks);
    // Marks the read-outs stale (the map view does it around every point it
    // adds or removes).
    void MarkStale() { AttributesDirty = 1; }
    // Mode 1 makes the screen copy a closed ring, 0 an open line.
    int ScreenMode() const { return Mode == MAPDISTANCE_MODE_AREA ? 2 : 1; }

    CProjection* Projection = nullptr;
    double Length = 0;
    double North = 0;
    double East = 0;
    double Area = 0;
    AnsiString LengthText;
    AnsiString LengthText2;
    AnsiString NorthText;
    AnsiString EastText;
    AnsiString HectareText;
    AnsiString SqKmText;
    int32_t Mode = MAPDISTANCE_MODE_DISTANCE;
    uint8_t LengthStale = 0;
    uint8_t AreaStale = 0;
};
