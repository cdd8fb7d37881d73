// The printed map: one page with the seeding information at the top, the
// map in the middle and the map information at the bottom, laid out in
// proportion to the page. CGBDPrintPreview computes that layout, renders it
// into bitmaps for the preview window and draws it straight onto the
// printer's page when printing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/draw/Bitmap.h"
#include "foundation/draw/WinCtrl.h"
#include "gis/PointIdxArray.h"
#include "gis/draw/ZoomBitMap.h"
#include "platform/vcl/Types.h"

class CGBDMap;
class CGBDPjt;
class TCanvas;

// A view whose shown window can be set to the world limits it was given.
class CPrintZoom : public CZoomBitMap {
public:
    // Shown width and height := the limits' extent, centre := their middle.
    void ShowLimits();
};

class CGBDPrintPreview : public CSCWinCtrl {
public:
    explicit CGBDPrintPreview(CGBDMap* map);
    ~CGBDPrintPreview() override;
    CGBDPrintPreview(const CGBDPrintPreview&) = delete;
    CGBDPrintPreview& operator=(const CGBDPrintPreview&) = delete;

    // The printable area of a page: a full margin on the left and half
    // margins on the other sides; the margin is 0.8 inch above 96 dpi, else
    // a tenth of the shorter side.
    static TRect ComputeMargins(int width, int height, int dpi);
    // Seed-information, map and map-information rectangles of the page;
    // false when there is no map, the data have no extent or the blocks
    // leave no room for the map.
    bool Layout(int left, int top, int right, int bottom, float scale, int dpi);
    bool PreparePrintView(int left, int top, int right, int bottom, float scale, int dpi);
    bool PrepareBitmaps(int left, int top, int right, int bottom, float scale, int dpi);
    void ResetLayout();
    void ResetPrintView();
    void ResetAll();
    // Lays the page out on the window's size at 72 dpi and renders it.
    void ShowPreview(float scale);
    // Renders the map and the blocks into the preview bitmaps; with a canvas
    // paints them there too. 0 when there is nothing to render.
    int RenderPreview(TCanvas* canvas);
    // Draws the laid-out page on a printer canvas.
    bool PrintPage(TCanvas* canvas);
    // Prints the map on the program's printer; reports failures to the user.
    bool Print();
    // The map-information texts of the project (area, hours, start date,
    // monitor and program).
    void FillMapInfo();
    virtual void Invalidate() { CSCWinCtrl::Invalidate(false); }

    bool OnPaint(TCanvas* canvas) override;
    bool OnEraseBkgnd(HDC) override { return true; }
    bool OnSize(int type, int width, int height) override;

    // Test seam: when set, called before the map is drawn in RenderPreview
    // and PrintPage; an exception it raises stands for a drawing failure.
    void (*BeforeDrawMap)() = nullptr;

    int32_t Dpi = 96;
    CBitMap SeedInfoBmp{pf24bit, bmDIB};
    CBitMap MapInfoBmp{pf24bit, bmDIB};
    CPrintZoom PreviewView;
    CPrintZoom PrintView;
    TRect PageRect{0, 0, 0, 0};
    TRect SeedRect{0, 0, 0, 0};
    TRect MapRect{0, 0, 0, 0};
    TRect MapInfoRect{0, 0, 0, 0};
    CGBDMap* Map;
    int32_t PageLeft = 0;
    int32_t PageTop = 0;
    int32_t WinWidth = 0;
    int32_t WinHeight = 0;

private:
    // What the page's screen points in the store were converted for: the
    // tracks, the stamps of the current selection and of the shown
    // perimeters, and the page view's conversion.
    struct ParkedKey {
        std::vector<TPointIdxArray*> tracks;
        uint64_t selStamp = 0;
        uint64_t perimeterStamp = 0;
        double view[6] = {};
        int64_t w = 0;
        int64_t h = 0;
        bool operator==(const ParkedKey&) const = default;
    };
    // The page's screen points of the tracks between renderings (their
    // blocks are reused); released by ResetPrintView.
    std::vector<std::unique_ptr<TPointIdxArray>> m_ParkedScreens;
    ParkedKey m_ParkedKey;
    bool m_ParkedStale = true;
};

// The start of seeding as "day de Month de year": the first point, in area
// and point order, whose day number is at least 32000. Empty when there is
// none; false (text untouched) when the project has no area or its first
// area no points.
bool SeedStartText(CGBDPjt& pjt, AnsiString& text);
// The seeding time of a project's current selection in seconds: the sum of
// the steps between consecutive points of each area that go forward by no
// more than the project's largest time between track points.
uint32_t SeedingSeconds(CGBDPjt& pjt);
