// The interactive map of the application: the project document drawn into a
// window and worked on with the mouse and the keyboard. The project is drawn
// into its back bitmap; each paint copies that into an overlay bitmap, draws
// the current tool's transient graphics there (zoom box, measuring lines,
// the dose area being drawn, the edited area, the hint) and copies the
// overlay into the window. Input turns into pan, zoom, information,
// measuring, dose-area drawing and editing and the prescription test point.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/Config.h"
#include "foundation/SharedMem.h"
#include "foundation/draw/Bitmap.h"
#include "foundation/draw/WinCtrl.h"
#include "map/GBDPjt.h"
#include "map/MapTools.h"
#include "map/PrintPreview.h"
#include "platform/vcl/AnsiString.h"

class TStrings;
class CGBDMap;
class CGISObjectArea;

// Tool numbers.
enum {
    GBDMAP_TOOL_NONE = 0,
    GBDMAP_TOOL_INFO = 1,
    GBDMAP_TOOL_PAN = 2,
    GBDMAP_TOOL_ZOOM = 4,
    GBDMAP_TOOL_DISTANCEPP = 8,
    GBDMAP_TOOL_DISTANCEMP = 9,
    GBDMAP_TOOL_AREA = 10,
    GBDMAP_TOOL_IPZ = 13,
    GBDMAP_TOOL_SRMADD = 14,
    GBDMAP_TOOL_SRMEDIT = 15,
    GBDMAP_TOOL_SRMINFO = 16,
    GBDMAP_TOOL_COUNT = 17
};

// Cursor numbers the owner maps onto its cursor resources ("IDC_...").
enum {
    GBDMAP_CUR_NONE = 0,
    GBDMAP_CUR_SELOBJ = 1,
    GBDMAP_CUR_ZOOMPOS = 2,
    GBDMAP_CUR_ZOOMIN = 3,
    GBDMAP_CUR_ZOOMOUT = 4,
    GBDMAP_CUR_ZOOMWIN = 5,
    GBDMAP_CUR_DISTANCEMP = 6,
    GBDMAP_CUR_DISTANCEPP = 7,
    GBDMAP_CUR_PAN = 8,
    GBDMAP_CUR_PANON = 9,
    GBDMAP_CUR_POS = 10,
    GBDMAP_CUR_INFO = 11,
    GBDMAP_CUR_AREA = 12,
    GBDMAP_CUR_IPZ = 13,
    GBDMAP_CUR_SRMADD = 14,
    GBDMAP_CUR_SRMEDIT = 15,
    GBDMAP_CUR_SRMEDITMOVPT = 16,
    GBDMAP_CUR_SRMINFO = 17,
    GBDMAP_CUR_COUNT = 17
};

// The resource name of cursor number 1..17; null for any other number.
const char* GBDMapCursorName(int cursor);

// Key flags of the mouse messages and buttons of a press or release.
enum {
    GBDMAP_KEY_LBUTTON = 1,
    GBDMAP_KEY_RBUTTON = 2,
    GBDMAP_KEY_SHIFT = 4,
    GBDMAP_KEY_CONTROL = 8,
    GBDMAP_KEY_MBUTTON = 16
};

// Columns of a tool table row.
enum {
    GBDMAP_COL_TOOL = 0,
    GBDMAP_COL_IDLE = 1,
    GBDMAP_COL_MOVE_L = 2,
    GBDMAP_COL_MOVE_R = 3,
    GBDMAP_COL_MOVE_LR = 4,
    GBDMAP_COL_DOWN_L = 5,
    GBDMAP_COL_DOWN_R = 6,
    GBDMAP_COL_DOWN_LR = 7,
    GBDMAP_COL_OVERRIDE = 8,
    GBDMAP_COL_COUNT = 9
};

// The cursor position and its read-out texts.
struct GMAPCURPOS {
    int32_t X = 0;
    int32_t Y = 0;
    double Lat = 0;   // degrees, 0 when unknown
    double Lon = 0;
    AnsiString LatText;
    AnsiString LonText;
};

// The hint balloon: its text (lines separated by line breaks) and the pixel
// it describes.
struct GBDMAP_HINT {
    AnsiString Text;
    int32_t X = 0;
    int32_t Y = 0;
};

// The shared block in which the prescription test point publishes the
// doses and the position of the clicked point for another program.
class CSharedSRMData : public CSharedMem {
public:
    static constexpr uint32_t kSize = 62;
    static constexpr uint32_t kPositionSize = 22;

    CSharedSRMData();
    ~CSharedSRMData() override = default;

    // Four doubles at offset 4, then the dose marker at 0; false when the
    // block is missing or its lock is held elsewhere.
    bool WriteDoses(const double doses[4]);
    // The 22-byte position record at offset 40, then the position marker at
    // 36.
    bool WritePosition(const uint8_t record[kPositionSize]);
    // The position record of the point (degrees) and the local time.
    bool SetPosition(double longitude, double latitude);

    int32_t DoseMarker = 100;
    int32_t PositionMarker = 100;
};

// The hint balloon's box for text of the given size about the pixel (x, y)
// in a window of width x height: centred below the point, kept inside the
// window and placed above the point when it had to be pushed up.
TRect HintBoxRect(int32_t x, int32_t y, int64_t textWidth, int64_t textHeight, int32_t width, int32_t height);

// The information hint of one log point: time and date, then its seed dose
// (by the point type), speed and fertiliser doses, scaled by the selection's
// dose pairs (used, measured).
AnsiString InfoHintText(const CGBDPoints& points, uint32_t index, const GBDDOSECAL& seed, const GBDDOSECAL& fert1,
                        const GBDDOSECAL& fert2);

class CGBDMap : public CGBDPjt, public IObjCfgArray, public CSCWinCtrl {
public:
    using NewAreaEvent = std::function<bool(void* owner, int32_t& product, int32_t& dose)>;
    using CursorEvent = std::function<void(void* owner, int32_t cursor)>;
    using TextEvent = std::function<void(void* owner, const AnsiString& text)>;

    // saveSettings: the destructor writes the settings file (only the main
    // window's control does; a preview control must leave it alone).
    explicit CGBDMap(bool saveSettings = true);
    ~CGBDMap() override;
    CGBDMap(const CGBDMap&) = delete;
    CGBDMap& operator=(const CGBDMap&) = delete;

    // The static tool table: 17 rows of 9 columns (see GBDMAP_COL_*).
    static const int32_t kToolTable[GBDMAP_TOOL_COUNT][GBDMAP_COL_COUNT];

    bool SetTool(int32_t tool);
    // Job step (worker thread): opens logs into the project.
    bool ReadGBDFiles(TStrings* names);
    bool NewProject();
    bool ApplyFilters(const GBDPOINT* lower, const GBDPOINT* upper);
    bool Redraw();
    bool Redraw(int ignored) { (void)ignored; return Redraw(); }
    // view null = this control's own view.
    bool DrawMap(int32_t mapType, int32_t lineStyle, float scale, CZoomBitMap* view = nullptr);
    bool Refresh();
    bool ZoomAll();
    bool Zoom(double factor);
    bool ZoomAt(double factor, int32_t x, int32_t y);
    bool Scroll(int32_t dx, int32_t dy);
    bool SetSize(int32_t width, int32_t height);
    bool Resize(int32_t width, int32_t height);
    bool DrawSeedInfo();
    bool Print();
    void SetCursor(int32_t cursor);
    void SetOnCursor(CursorEvent callback, void* owner);
    void SetOnStatusText(TextEvent callback, void* owner);
    void SetOnMapLink(TextEvent callback, void* owner);
    virtual void Invalidate();
    // An embedded preview (the prescription import wizard's): served in the
    // window, sized to width x height. Its redraws wait for the next paint,
    // so that a burst of changes draws the map once.
    bool AttachPreview(HWND window, int32_t width, int32_t height);
    // The view shows everything; drawn at the next paint.
    bool ZoomAllPreview();
    // The map is drawn again (screen copies first) at the next paint.
    bool RedrawPreview();
    bool IsRedrawPending() const { return m_bRedrawPending; }
    // Monitor map-image exports (pixel size in arc-seconds; extent object
    // or null for the whole map).
    bool ExportGBM(const AnsiString& file, double pixelArcSec, CGISObjectArea* extent);
    bool ExportSRMGBM(const AnsiString& file, double pixelArcSec, CGISObjectArea* extent);

    // While a job runs the worker changes what a redraw reads: OnSize only
    // records the size; EndJob applies the last recorded one and redraws.
    void BeginJob();
    void EndJob();
    bool IsJobRunning() const { return m_bJobRunning; }

    // Read-outs.
    void UpdateCursorPos(int32_t x, int32_t y);
    bool UpdateStatusText();
    int SendMapLink();
    bool DrawHint();

    // Cursor choice of a press, release or double click, and of a move.
    void SetButtonCursor(int32_t tool, int32_t keys);
    void SetMoveCursor(int32_t tool, int32_t keys);
    // The closed white inverting rectangle of the zoom window on the
    // overlay.
    void DrawZoomBox(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // The editor's change callback: the move-vertex cursor while a vertex is
    // under the mouse.
    void OnEditorChange(CGISObject* selected, int32_t kind, int32_t item, int32_t vertex);

    // World coordinates of a client pixel of this view (0 on an axis whose
    // visible window is empty).
    double PixelToWorldX(int32_t x);
    double PixelToWorldY(int32_t y);

    // Window handlers.
    bool OnPaint(TCanvas* canvas) override;
    bool OnEraseBkgnd(HDC dc) override;
    bool OnSize(int type, int width, int height) override;
    bool OnKeyDown(int key, LPARAM keyData, int shift) override;
    bool OnMouseMove(int x, int y, int keys) override;
    bool OnMouseDown(int x, int y, int keys, int button) override;
    bool OnMouseUp(int x, int y, int keys, int button) override;
    bool OnDblClick(int x, int y, int keys, int button) override;
    bool OnMouseWheel(int x, int y, int delta, int keys) override;

    int32_t GetTool() const { return m_Tool; }
    int32_t GetSubTool() const { return m_SubTool; }
    int32_t GetCursor() const { return m_Cursor; }
    const AnsiString& GetStatusText() const { return m_StatusText; }
    const GBDMAP_HINT& GetHint() const { return m_Hint; }
    const GMAPCURPOS& GetCursorPos() const { return m_CurPos; }
    const CBitMap& GetOverlay() const { return m_Overlay; }
    int32_t GetDragX() const { return m_DragX; }
    int32_t GetDragY() const { return m_DragY; }
    int32_t GetDragHalfW() const { return m_DragHalfW; }
    int32_t GetDragHalfH() const { return m_DragHalfH; }

    int32_t m_ToolTable[GBDMAP_TOOL_COUNT][GBDMAP_COL_COUNT];
    CSharedSRMData m_SharedSRM;
    CBitMap m_Overlay;
    TCanvas* m_pPaintCanvas = nullptr;
    CGBDPrintPreview m_PrintPreview;
    GMAPCURPOS m_CurPos;
    int32_t m_Tool = GBDMAP_TOOL_PAN;
    int32_t m_SubTool = GBDMAP_TOOL_PAN;
    // Scheme and host of the web-map service the map link points to.
    AnsiString MapLinkBase;
    // No setter: the owner writes it directly.
    NewAreaEvent OnNewArea;
    void* OnNewAreaOwner = nullptr;
    CMapDistance m_NewArea;    // the dose area being drawn (tool 14)
    CMapDistance m_Distance;   // the measuring object (tools 8, 9, 10)

protected:
    // Resolves the active sub-tool of an event (0 press/double click, 1
    // move, 2 release; button only for a release).
    void ResolveSubTool(int event, int32_t keys, int32_t button, int32_t x, int32_t y);
    // A press (or double click) starts a drag at the point: the sub-tool and
    // the cursor follow the buttons and keys.
    void BeginPress(int x, int y, int keys, int button);
    void ClearDrag();
    // The view made to show the whole project (nothing drawn).
    void FitView();
    void FinishNewArea();
    // Appends the world point of a pixel to a measuring object.
    void AppendPoint(CMapDistance& d, int32_t x, int32_t y);
    // Replaces the last point by the world point of a pixel.
    void MoveLastPoint(CMapDistance& d, int32_t x, int32_t y);
    void RemoveLastPoint(CMapDistance& d);
    CProjection* TargetProjection();
    // The information hint and the test-point hint of a hovered pixel.
    void UpdateInfoHint(int32_t x, int32_t y);
    void UpdateSRMHint(int32_t x, int32_t y);
    // The test point: doses and position published in the shared block.
    void SRMTestPoint(int32_t x, int32_t y);

    int32_t m_DragX = 0;
    int32_t m_DragY = 0;
    int32_t m_DragHalfW = 0;
    int32_t m_DragHalfH = 0;
    // The held drag appended the last point of a measuring object or of the
    // dose-area outline: only then does a held move replace that point.
    bool m_bDragPoint = false;
    AnsiString m_StatusText;
    GBDMAP_HINT m_Hint;
    int32_t m_Cursor = GBDMAP_CUR_ZOOMPOS;
    CursorEvent m_OnCursor;
    void* m_OnCursorOwner = nullptr;
    TextEvent m_OnStatusText;
    void* m_OnStatusTextOwner = nullptr;
    TextEvent m_OnMapLink;
    void* m_OnMapLinkOwner = nullptr;
    bool m_bSaveSettings;
    bool m_bJobRunning = false;
    bool m_bSizePending = false;
    bool m_bRedrawPending = false;
    int32_t m_PendingW = 0;
    int32_t m_PendingH = 0;
};
