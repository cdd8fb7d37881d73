/*
 * An interactive map control that turns mouse, keyboard and window events into view changes,
 * measurements and dose area edits, and paints the result. A mouse event first resolves the
 * selected tool, m_Tool, into the one in effect, m_SubTool, which then decides the action, the
 * cursor and what is drawn on top. The map is drawn into m_Bitmap; OnPaint copies that to
 * m_Overlay, adds the tool's drawing and copies the overlay to the window, so stretching a zoom
 * box or a measuring line needs no new map drawing. Points of a measurement or a new area are kept
 * in world coordinates and converted to pixels when painted.
 */
#include "map/GBDMap.h"

#include <algorithm>
#include <cstdlib>

#include "map/MonitorExport.h"
#include "platform/gdi/Graphics.h"
#include "platform/ui/UiHost.h"
#include "platform/ui/WinUser.h"

// Cursor numbers start at 1, so 8 gives "IDC_PAN". 0 and numbers past the table give null; in the
// tool table a 0 in the override column means no override.
const char* GBDMapCursorName(int cursor)
{
    static const char* const kNames[GBDMAP_CUR_COUNT] = {
        "IDC_SELOBJ", "IDC_ZOOMPOS", "IDC_ZOOMIN", "IDC_ZOOMOUT", "IDC_ZOOMWIN", "IDC_DISTANCEMP",
        "IDC_DISTANCEPP", "IDC_PAN", "IDC_PANON", "IDC_POS", "IDC_INFO", "IDC_AREA",
        "IDC_IPZ", "IDC_SRMADD", "IDC_SRMEDIT", "IDC_SRMEDITMOVPT", "IDC_SRMINFO"};
    return cursor >= 1 && cursor <= GBDMAP_CUR_COUNT ? kNames[cursor - 1] : nullptr;
}

// Tool, idle, move L / R / L+R, down L / R / L+R, override.
const int32_t CGBDMap::kToolTable[GBDMAP_TOOL_COUNT][GBDMAP_COL_COUNT] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 11, 11, 11, 11, 11, 11, 11, 0},
    {2, 8, 9, 9, 9, 9, 9, 9, 0},
    {3, 0, 0, 0, 0, 0, 0, 0, 0},
    {4, 2, 5, 5, 5, 3, 4, 2, 0},
    {5, 0, 0, 0, 0, 0, 0, 0, 0},
    {6, 0, 0, 0, 0, 0, 0, 0, 0},
    {7, 0, 0, 0, 0, 0, 0, 0, 0},
    {8, 7, 7, 7, 7, 7, 7, 7, 0},
    {9, 6, 6, 6, 6, 6, 6, 6, 0},
    {10, 12, 12, 12, 12, 12, 12, 12, 0},
    {11, 0, 0, 0, 0, 0, 0, 0, 0},
    {12, 0, 0, 0, 0, 0, 0, 0, 0},
    {13, 13, 9, 5, 11, 3, 4, 11, 0},
    {14, 14, 14, 14, 14, 14, 14, 14, 0},
    {15, 15, 15, 15, 15, 15, 15, 15, 0},
    {16, 17, 17, 17, 17, 17, 17, 17, 0},
};

namespace {

// The mouse event kinds that ResolveSubTool tells apart.
enum { kPress = 0, kMove = 1, kRelease = 2 };

bool HasL(int32_t keys) { return (keys & GBDMAP_KEY_LBUTTON) != 0; }
bool HasR(int32_t keys) { return (keys & GBDMAP_KEY_RBUTTON) != 0; }
bool ValidTool(int32_t tool) { return tool >= 0 && tool < GBDMAP_TOOL_COUNT; }

} // namespace

CGBDMap::CGBDMap(bool saveSettings)
    : CGBDPjt(), IObjCfgArray(), CSCWinCtrl(true), m_Overlay(pf24bit, bmDIB), m_PrintPreview(this),
      m_bSaveSettings(saveSettings)
{
    m_StatusText = AnsiString();
    m_Hint.Text = AnsiString();
    // Each map works on its own copy of the table, because the override column is rewritten at run
    // time by SetTool and OnEditorChange.
    for (int r = 0; r < GBDMAP_TOOL_COUNT; ++r)
        for (int c = 0; c < GBDMAP_COL_COUNT; ++c) m_ToolTable[r][c] = kToolTable[r][c];
    SeedRateMap.Editor.OnChange = [this](CGBDEditObj*, CGISObject* selected, int kind, int item, int vertex) {
        OnEditorChange(selected, kind, item, vertex);
    };
    IObjCfgArray::Add(&Settings, "GBDMap");
    IObjCfgArray::LoadFile(AnsiString());
    m_pPaintCanvas = nullptr;
    ClearDrag();
    m_Distance.SetProjection(TargetProjection());
    m_Tool = m_SubTool = GBDMAP_TOOL_PAN;
    m_Cursor = GBDMAP_CUR_ZOOMPOS;
}

CGBDMap::~CGBDMap()
{
    // Nothing may reach this object through the window any more.
    Attach(nullptr);
    if (m_bSaveSettings) IObjCfgArray::SaveFile(AnsiString());
    // The handler captures this, so it is dropped before the members it would touch are destroyed.
    SeedRateMap.Editor.OnChange = nullptr;
}

CProjection* CGBDMap::TargetProjection() { return GetTargetProjection(); }

// Forgets the press position, the zoom box and the point being dragged. Points already placed in
// m_Distance or m_NewArea stay.
void CGBDMap::ClearDrag()
{
    m_DragX = m_DragY = 0;
    m_DragHalfW = m_DragHalfH = 0;
    m_bDragPoint = false;
}

double CGBDMap::PixelToWorldX(int32_t x) { return ViewPixelToWorldX(this, x); }
double CGBDMap::PixelToWorldY(int32_t y) { return ViewPixelToWorldY(this, y); }

// Stores the world position under the pixel, so the point stays on its place on the ground when
// the view is scrolled or zoomed later.
void CGBDMap::AppendPoint(CMapDistance& d, int32_t x, int32_t y)
{
    d.MarkStale();
    d.Add(PixelToWorldX(x), PixelToWorldY(y));
}

void CGBDMap::RemoveLastPoint(CMapDistance& d)
{
    if (d.GetCount() > 0) d.RemoveAt(d.GetCount() - 1);
    d.MarkStale();
}

// Replaces the last point with the one under the mouse. On an empty list it simply adds a point,
// so OnMouseMove calls it only while m_bDragPoint says the last point belongs to the current drag.
void CGBDMap::MoveLastPoint(CMapDistance& d, int32_t x, int32_t y)
{
    RemoveLastPoint(d);
    AppendPoint(d, x, y);
}

// ---- tools and cursors -------------------------------------------------

bool CGBDMap::SetTool(int32_t tool)
{
    // A tool outside the table has no row to read its cursors from.
    if (!ValidTool(tool)) return false;
    m_Hint.Text = AnsiString();
    m_Tool = m_SubTool = tool;
    // Drops a vertex cursor left from an earlier use of this tool, which would otherwise replace
    // the idle cursor on the next move.
    m_ToolTable[tool][GBDMAP_COL_OVERRIDE] = 0;
    switch (tool) {
    case GBDMAP_TOOL_DISTANCEPP:
    case GBDMAP_TOOL_DISTANCEMP:
    case GBDMAP_TOOL_AREA:
        ClearDrag();
        m_Distance.Mode = tool == GBDMAP_TOOL_AREA ? MAPDISTANCE_MODE_AREA : MAPDISTANCE_MODE_DISTANCE;
        m_Distance.SetProjection(TargetProjection());
        Invalidate();
        break;
    case GBDMAP_TOOL_IPZ:
        // This tool has no action of its own: it acts as info while hovering, and ResolveSubTool
        // switches it to zoom or pan once a button is involved.
        m_SubTool = GBDMAP_TOOL_INFO;
        ClearDrag();
        Invalidate();
        break;
    case GBDMAP_TOOL_PAN:
    case GBDMAP_TOOL_ZOOM:
        ClearDrag();
        Invalidate();
        break;
    case GBDMAP_TOOL_SRMADD:
    case GBDMAP_TOOL_SRMEDIT:
        // A negative CurrentProduct means none is chosen, so a choice is requested and the map
        // redrawn before the tool starts.
        if (SeedRateMap.CurrentProduct < 0) {
            SeedRateMap.SelectProduct();
            Redraw();
        }
        ClearDrag();
        m_NewArea.Mode = MAPDISTANCE_MODE_AREA;
        m_NewArea.SetProjection(TargetProjection());
        Invalidate();
        break;
    case GBDMAP_TOOL_SRMINFO:
        if (SeedRateMap.CurrentProduct < 0) {
            SeedRateMap.SelectProduct();
            Redraw();
        }
        break;
    default:
        Invalidate();
        break;
    }
    SetCursor(m_ToolTable[tool][GBDMAP_COL_IDLE]);
    UpdateStatusText();
    return true;
}

void CGBDMap::SetButtonCursor(int32_t tool, int32_t keys)
{
    if (!ValidTool(tool)) return;
    const int32_t* row = m_ToolTable[tool];
    const bool l = HasL(keys), r = HasR(keys);
    if (!l && !r)
        SetCursor(row[GBDMAP_COL_IDLE]);
    else if (l && r)
        SetCursor(row[GBDMAP_COL_DOWN_LR]);
    else
        SetCursor(row[l ? GBDMAP_COL_DOWN_L : GBDMAP_COL_DOWN_R]);
}

void CGBDMap::SetMoveCursor(int32_t tool, int32_t keys)
{
    if (!ValidTool(tool)) return;
    const bool l = HasL(keys), r = HasR(keys);
    // While hovering, the combined tool shows the cursor of its own row instead of the info row it
    // resolves to.
    if (m_Tool == GBDMAP_TOOL_IPZ && tool == GBDMAP_TOOL_INFO && !l && !r) tool = GBDMAP_TOOL_IPZ;
    const int32_t* row = m_ToolTable[tool];
    // The override applies only with no button held; during a drag the move columns win.
    if (!l && !r)
        SetCursor(row[GBDMAP_COL_OVERRIDE] != 0 ? row[GBDMAP_COL_OVERRIDE] : row[GBDMAP_COL_IDLE]);
    else if (l && r)
        SetCursor(row[GBDMAP_COL_MOVE_LR]);
    else
        SetCursor(row[l ? GBDMAP_COL_MOVE_L : GBDMAP_COL_MOVE_R]);
}

void CGBDMap::SetCursor(int32_t cursor)
{
    m_Cursor = cursor;
    if (m_OnCursor) m_OnCursor(m_OnCursorOwner, cursor);
}

void CGBDMap::SetOnCursor(CursorEvent callback, void* owner)
{
    m_OnCursor = std::move(callback);
    m_OnCursorOwner = owner;
    // Reports the current cursor at once, so a new listener does not have to wait for the next
    // change.
    if (m_OnCursor) m_OnCursor(m_OnCursorOwner, m_Cursor);
}

void CGBDMap::SetOnStatusText(TextEvent callback, void* owner)
{
    m_OnStatusText = std::move(callback);
    m_OnStatusTextOwner = owner;
    UpdateStatusText();
}

void CGBDMap::SetOnMapLink(TextEvent callback, void* owner)
{
    m_OnMapLink = std::move(callback);
    m_OnMapLinkOwner = owner;
}

void CGBDMap::OnEditorChange(CGISObject*, int32_t, int32_t, int32_t vertex)
{
    // Vertex 0 is a valid vertex, hence the test for >= 0. The cursor itself is not set here:
    // OnMouseMove calls SetMoveCursor after the editor has run and so picks up the change in the
    // same move.
    m_ToolTable[GBDMAP_TOOL_SRMEDIT][GBDMAP_COL_OVERRIDE] = vertex >= 0 ? GBDMAP_CUR_SRMEDITMOVPT : 0;
}

void CGBDMap::ResolveSubTool(int event, int32_t keys, int32_t button, int32_t x, int32_t y)
{
    const int32_t previous = m_SubTool;
    m_SubTool = m_Tool;
    if (m_Tool != GBDMAP_TOOL_IPZ) return;
    // More than 5 pixels from the press position on either axis turns a click into a drag. The
    // 64-bit difference cannot overflow.
    const bool far = std::abs(int64_t(x) - m_DragX) > 5 || std::abs(int64_t(y) - m_DragY) > 5;
    const bool l = HasL(keys), r = HasR(keys);
    if (event == kPress) {
        m_SubTool = l == r ? GBDMAP_TOOL_INFO : GBDMAP_TOOL_ZOOM;
    } else if (event == kMove) {
        if (l == r)
            m_SubTool = GBDMAP_TOOL_INFO;
        else if (l)
            m_SubTool = previous == GBDMAP_TOOL_PAN || far ? GBDMAP_TOOL_PAN : GBDMAP_TOOL_ZOOM;
        else
            m_SubTool = GBDMAP_TOOL_ZOOM;
    } else {
        // Decided by the button released, as keys need not contain it any more. A release that
        // ends a pan resolves to pan, which keeps OnMouseUp from treating it as a zoom click.
        if (button == GBDMAP_KEY_LBUTTON)
            m_SubTool = previous == GBDMAP_TOOL_PAN || far ? GBDMAP_TOOL_PAN : GBDMAP_TOOL_ZOOM;
        else if (button == GBDMAP_KEY_RBUTTON)
            m_SubTool = GBDMAP_TOOL_ZOOM;
        else
            m_SubTool = GBDMAP_TOOL_INFO;
    }
}

// ---- project and view --------------------------------------------------

bool CGBDMap::ReadGBDFiles(TStrings* names)
{
    const bool ok = CGBDPjt::ReadGBDFiles(names);
    if (ok) m_Distance.SetProjection(TargetProjection());
    return ok;
}

bool CGBDMap::NewProject()
{
    ClearDrag();
    m_Distance.SetProjection(TargetProjection());
    m_NewArea.SetProjection(TargetProjection());
    m_StatusText = AnsiString();
    m_Hint.Text = AnsiString();
    m_Tool = m_SubTool = GBDMAP_TOOL_PAN;
    m_Cursor = GBDMAP_CUR_ZOOMPOS;
    CGBDPjt::Reset();
    return Refresh();
}

bool CGBDMap::ApplyFilters(const GBDPOINT* lower, const GBDPOINT* upper)
{
    CGBDPjt::ApplyFilters(lower, upper, AnsiString());
    return Refresh();
}

// Draws at once without UpdateScreen, for changes that leave the view where it is. After a change
// of view use Refresh, which runs UpdateScreen first.
bool CGBDMap::Redraw()
{
    DrawCurrent(1.0f, this);
    Invalidate();
    return true;
}

bool CGBDMap::DrawMap(int32_t mapType, int32_t lineStyle, float scale, CZoomBitMap* view)
{
    DrawToView(mapType, lineStyle, scale, view ? view : this);
    Invalidate();
    return true;
}

bool CGBDMap::Refresh()
{
    UpdateScreen(this);
    return Redraw();
}

// Centres the view on the limits and shows their full extent: limits of 10 and 30 give a width of
// 20 around 20. It draws nothing; ZoomAll and ZoomAllPreview differ in whether they redraw now or
// at the next paint.
void CGBDMap::FitView()
{
    CalcExtents(this);
    // Empty limits (nothing to show) leave the view where it is.
    if (m_LimMaxX >= m_LimMinX && m_LimMaxY >= m_LimMinY) {
        m_ShownW = m_LimMaxX - m_LimMinX;
        m_CenterX = (m_LimMaxX + m_LimMinX) / 2;
        m_ShownH = m_LimMaxY - m_LimMinY;
        m_CenterY = (m_LimMaxY + m_LimMinY) / 2;
        UpdateVisibleX();
        UpdateVisibleY();
    }
}

bool CGBDMap::ZoomAll()
{
    FitView();
    return Refresh();
}

bool CGBDMap::AttachPreview(HWND window, int32_t width, int32_t height)
{
    Attach(window);
    // A panel without a size yet still gets a bitmap of at least 1 x 1 pixel.
    SetSize(std::max(width, 1), std::max(height, 1));
    return RedrawPreview();
}

bool CGBDMap::ZoomAllPreview()
{
    FitView();
    return RedrawPreview();
}

bool CGBDMap::RedrawPreview()
{
    // Leaves the drawing to the next OnPaint, so several changes before that paint cost one
    // drawing of the map.
    m_bRedrawPending = true;
    Invalidate();
    return true;
}

bool CGBDMap::Zoom(double factor)
{
    CZoom::Zoom(factor);
    return Refresh();
}

bool CGBDMap::ZoomAt(double factor, int32_t x, int32_t y)
{
    CZoom::ZoomAt(factor, x, y);
    return Refresh();
}

bool CGBDMap::Scroll(int32_t dx, int32_t dy)
{
    CZoom::ScrollX(dx);
    CZoom::ScrollY(dy);
    return Refresh();
}

// Answers whether the size changed; an unchanged size keeps the bitmaps and their contents.
bool CGBDMap::SetSize(int32_t width, int32_t height)
{
    if (width == GetWindowWidth() && height == GetWindowHeight()) return false;
    Resize(width, height);
    Invalidate();
    return true;
}

bool CGBDMap::Resize(int32_t width, int32_t height)
{
    if (width == GetWindowWidth() && height == GetWindowHeight()) return false;
    // The overlay and the project's bitmap change size together, so that OnPaint can copy one onto
    // the other pixel by pixel.
    m_Overlay.Create(width, height, 0);
    CGBDPjt::SetSize(width, height);
    return true;
}

bool CGBDMap::DrawSeedInfo()
{
    TRect box(0, 0, GetWindowWidth(), GetWindowHeight());
    // Goes into the map bitmap rather than the overlay, so it survives repaints that do not redraw
    // the map.
    SeedInfo.Draw(m_Bitmap.GetCanvas(), box);
    Invalidate();
    return true;
}

bool CGBDMap::Print() { return m_PrintPreview.Print(); }

void CGBDMap::Invalidate() { CSCWinCtrl::Invalidate(false); }

bool CGBDMap::ExportGBM(const AnsiString& file, double pixelArcSec, CGISObjectArea* extent)
{
    // The map's own projection comes first, then the target projection; with neither, the export
    // answers false without being tried.
    const CProjection* projection = m_pProjection ? m_pProjection : TargetProjection();
    return projection && ::ExportGBM(*this, *projection, file, pixelArcSec, extent);
}

bool CGBDMap::ExportSRMGBM(const AnsiString& file, double pixelArcSec, CGISObjectArea* extent)
{
    const CProjection* projection = m_pProjection ? m_pProjection : TargetProjection();
    return projection && ::ExportSRMGBM(SeedRateMap, *projection, file, pixelArcSec, extent);
}

void CGBDMap::BeginJob() { m_bJobRunning = true; }

void CGBDMap::EndJob()
{
    // Cleared before the resize held back by OnSize is applied. The flag does not count, so the
    // first EndJob ends the job however often BeginJob was called.
    m_bJobRunning = false;
    if (m_bSizePending) {
        m_bSizePending = false;
        Resize(m_PendingW, m_PendingH);
    }
    Invalidate();
}

// ---- dose areas --------------------------------------------------------

void CGBDMap::FinishNewArea()
{
    if (OnNewArea) {
        // Both start at -1, so a handler that answers true without filling them in gets the error
        // message instead of an area.
        int32_t product = -1, dose = -1;
        if (OnNewArea(OnNewAreaOwner, product, dose)) {
            // The signs are checked before the casts, as -1 would turn into 4294967295. An area
            // that was added needs its pixel coordinates from ToScreen before the drawing below.
            if (product >= 0 && dose >= 0 &&
                SeedRateMap.AddArea(unsigned(product), unsigned(dose), &m_NewArea))
                SeedRateMap.Layers.ToScreen(this);
            else
                MessageBox(GetHandle(), "Par\341metro no v\341lido", "ERROR", MB_OK | MB_ICONERROR);
        }
    }
    if (SeedRateMap.CurrentProduct >= 0)
        SeedRateMap.Draw(m_Bitmap.GetCanvas(), 0, 0, GetWindowWidth(), GetWindowHeight(), 1);
    // The outline is dropped in every case: added, refused, cancelled by the handler or without a
    // handler.
    m_NewArea.Reset();
    m_bDragPoint = false;
    Invalidate();
}

// ---- input -------------------------------------------------------------

void CGBDMap::BeginPress(int x, int y, int keys, int button)
{
    // The press position is the anchor for the whole drag: the centre of the zoom box, the first
    // point of a two-point distance and the reference for telling a click from a drag.
    m_DragX = x;
    m_DragY = y;
    m_DragHalfW = m_DragHalfH = 0;
    m_bDragPoint = false;
    ResolveSubTool(kPress, keys, button, x, y);
    SetButtonCursor(m_SubTool, keys);
}

bool CGBDMap::OnMouseDown(int x, int y, int keys, int button)
{
    BeginPress(x, y, keys, button);
    if (HasL(keys)) {
        switch (m_SubTool) {
        case GBDMAP_TOOL_INFO:
            SendMapLink();
            break;
        case GBDMAP_TOOL_DISTANCEMP:
        case GBDMAP_TOOL_AREA:
            AppendPoint(m_Distance, x, y);
            m_bDragPoint = true;
            Invalidate();
            break;
        case GBDMAP_TOOL_SRMADD:
            AppendPoint(m_NewArea, x, y);
            m_bDragPoint = true;
            Invalidate();
            break;
        case GBDMAP_TOOL_SRMEDIT: {
            const CGISObject* before = SeedRateMap.Editor.GetSelected();
            // Redraws when the editor asks for it, and also when the press merely changed the
            // selection.
            if (SeedRateMap.Editor.OnMouseDown(x, y, keys, button) || before != SeedRateMap.Editor.GetSelected())
                Redraw();
            break;
        }
        case GBDMAP_TOOL_SRMINFO:
            SRMTestPoint(x, y);
            break;
        default:
            break;
        }
        UpdateStatusText();
    }
    // Not an else: with both buttons in keys both parts run, so in SRMADD the left part adds a
    // point and this one then finishes the area.
    if (HasR(keys)) {
        if (m_SubTool == GBDMAP_TOOL_SRMADD)
            FinishNewArea();
        else if (m_SubTool == GBDMAP_TOOL_SRMEDIT && SeedRateMap.Editor.OnMouseDown(x, y, keys, button))
            Redraw();
    }
    return true;
}

bool CGBDMap::OnMouseMove(int x, int y, int keys)
{
    ResolveSubTool(kMove, keys, 0, x, y);
    const bool held = HasL(keys) || HasR(keys);
    // Without a button there is no drag, so a zoom box left over from the last one disappears.
    if (!held) m_DragHalfW = m_DragHalfH = 0;
    int32_t cursorKeys = keys;
    switch (m_SubTool) {
    case GBDMAP_TOOL_INFO:
        if (!held) UpdateInfoHint(x, y);
        break;
    case GBDMAP_TOOL_PAN:
        if (held) {
            const int32_t dx = x - m_DragX, dy = y - m_DragY;
            // The anchor follows the mouse, so the next move scrolls only by the new distance. The
            // signs are reversed to make the map follow the hand: 10 pixels to the right scroll by
            // -10.
            m_DragX = x;
            m_DragY = y;
            Scroll(-dx, -dy);
        }
        break;
    case GBDMAP_TOOL_ZOOM:
        if (held) {
            // The box grows around the press position, so the distance from it is half of the
            // box's width and height.
            m_DragHalfW = int32_t(std::min<int64_t>(std::abs(int64_t(x) - m_DragX), INT32_MAX));
            m_DragHalfH = int32_t(std::min<int64_t>(std::abs(int64_t(y) - m_DragY), INT32_MAX));
            Invalidate();
            // Below 5 pixels on both axes this still counts as a click, so the idle cursor is
            // kept.
            if (m_DragHalfW < 5 && m_DragHalfH < 5) cursorKeys &= ~(GBDMAP_KEY_LBUTTON | GBDMAP_KEY_RBUTTON);
        }
        break;
    case GBDMAP_TOOL_DISTANCEPP:
        if (held) {
            m_DragHalfW = m_DragHalfH = 0;
            // Rebuilt from scratch on each move, so the line has exactly two points: the press
            // position and the mouse.
            m_Distance.Reset();
            AppendPoint(m_Distance, m_DragX, m_DragY);
            AppendPoint(m_Distance, x, y);
            Invalidate();
        }
        break;
    case GBDMAP_TOOL_DISTANCEMP:
    case GBDMAP_TOOL_AREA:
    case GBDMAP_TOOL_SRMADD:
        // Only the point the left press of this drag appended follows the
        // mouse; any other held move leaves the placed points alone.
        if (held && HasL(keys) && m_bDragPoint) {
            m_DragHalfW = m_DragHalfH = 0;
            MoveLastPoint(m_SubTool == GBDMAP_TOOL_SRMADD ? m_NewArea : m_Distance, x, y);
            Invalidate();
        }
        break;
    case GBDMAP_TOOL_SRMEDIT:
        if (SeedRateMap.Editor.OnMouseMove(x, y, keys)) Redraw();
        break;
    case GBDMAP_TOOL_SRMINFO:
        if (!held) UpdateSRMHint(x, y);
        break;
    default:
        break;
    }
    // Comes after the switch because the editor's move may have just changed the override cursor.
    SetMoveCursor(m_SubTool, cursorKeys);
    UpdateCursorPos(x, y);
    UpdateStatusText();
    return true;
}

bool CGBDMap::OnMouseUp(int x, int y, int keys, int button)
{
    ResolveSubTool(kRelease, keys, button, x, y);
    SetButtonCursor(m_SubTool, keys);
    UpdateCursorPos(x, y);
    UpdateStatusText();
    if (m_SubTool == GBDMAP_TOOL_ZOOM) {
        // Above 9 pixels in both half sizes the box is zoomed to; anything smaller is a click.
        // Half sizes of 40 and 30 give a rectangle of 80 x 60 around the press position. OnPaint
        // may have widened them to the window's shape.
        if (m_DragHalfW > 9 && m_DragHalfH > 9) {
            ZoomToRect(m_DragX, m_DragY, int32_t(std::min<int64_t>(2 * int64_t(m_DragHalfW), INT32_MAX)),
                       int32_t(std::min<int64_t>(2 * int64_t(m_DragHalfH), INT32_MAX)));
            m_DragHalfW = m_DragHalfH = 0;
            Refresh();
            return true;
        }
        // A factor below 1 zooms in, so left enlarges and right reduces, as their cursors show.
        // Shift makes the step finer here, while on the wheel it makes it coarser.
        const double f = (keys & GBDMAP_KEY_SHIFT) ? 1.1 : 1.5;
        if (button == GBDMAP_KEY_LBUTTON)
            ZoomAt(1 / f, x, y);
        else if (button == GBDMAP_KEY_RBUTTON)
            ZoomAt(f, x, y);
        return false;
    }
    if (m_SubTool == GBDMAP_TOOL_SRMEDIT) SeedRateMap.Editor.OnMouseUp();
    return false;
}

bool CGBDMap::OnDblClick(int x, int y, int keys, int button)
{
    BeginPress(x, y, keys, button);
    if (button == GBDMAP_KEY_LBUTTON) {
        if (m_SubTool == GBDMAP_TOOL_SRMADD) {
            // Adds no point: Windows delivers the first press of a double click as an ordinary
            // one, which has already placed it.
            FinishNewArea();
        } else if (m_SubTool == GBDMAP_TOOL_SRMEDIT) {
            const CGISObject* before = SeedRateMap.Editor.GetSelected();
            if (SeedRateMap.Editor.OnDblClick(x, y, keys, button) || before != SeedRateMap.Editor.GetSelected())
                Redraw();
        }
        UpdateStatusText();
    }
    return true;
}

bool CGBDMap::OnMouseWheel(int x, int y, int delta, int keys)
{
    if (x < 0 || y < 0 || x > GetWindowWidth() || y > GetWindowHeight()) return false;
    double f = (keys & GBDMAP_KEY_SHIFT) ? 1.5 : 1.1;
    // The wheel delta is a signed 16-bit value; the cast restores the sign if it arrives
    // zero-extended, as 65416 for -120.
    if (int16_t(delta) < 0) f = 1 / f;
    ZoomAt(f, x, y);
    return true;
}

bool CGBDMap::OnKeyDown(int key, LPARAM, int shift)
{
    // The editor gets the key first; a key it takes neither scrolls nor zooms the map.
    if (m_Tool == GBDMAP_TOOL_SRMEDIT && SeedRateMap.Editor.OnKeyDown(key)) {
        Redraw();
        return true;
    }
    const bool measuring = m_Tool == GBDMAP_TOOL_DISTANCEMP || m_Tool == GBDMAP_TOOL_AREA;
    const bool drawing = m_Tool == GBDMAP_TOOL_SRMADD;
    bool handled = false;
    // 100 pixels with Shift, 1 with Ctrl, 10 otherwise; Shift wins when both are held.
    const int step = (shift & GBDMAP_KEY_SHIFT) ? 100 : (shift & GBDMAP_KEY_CONTROL) ? 1 : 10;
    const double f = (shift & GBDMAP_KEY_SHIFT) ? 1.1 : 1.5;
    switch (key) {
    case VK_ESCAPE:
        if (measuring || drawing) {
            (measuring ? m_Distance : m_NewArea).Reset();
            m_bDragPoint = false;
            Invalidate();
        }
        break;
    case VK_LEFT:
        // Same direction as dragging the map to the left with the mouse, which also scrolls by a
        // positive amount.
        Scroll(step, 0);
        handled = true;
        break;
    case VK_RIGHT:
        Scroll(-step, 0);
        handled = true;
        break;
    case VK_UP:
        Scroll(0, step);
        handled = true;
        break;
    case VK_DOWN:
        Scroll(0, -step);
        handled = true;
        break;
    case VK_DELETE:
        if (measuring || drawing) {
            RemoveLastPoint(measuring ? m_Distance : m_NewArea);
            m_bDragPoint = false;
            Invalidate();
        }
        break;
    case VK_ADD:
        Zoom(1 / f);
        handled = true;
        break;
    case VK_SUBTRACT:
        Zoom(f);
        handled = true;
        break;
    default:
        break;
    }
    // The view may have moved under a resting mouse, so the position is worked out again from the
    // last known pixel.
    UpdateCursorPos(m_CurPos.X, m_CurPos.Y);
    UpdateStatusText();
    return handled;
}

// ---- painting ----------------------------------------------------------

void CGBDMap::DrawZoomBox(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    TCanvas* c = m_Overlay.GetCanvas();
    if (!c) return;
    const TPoint pts[5] = {TPoint(left, top), TPoint(right, top), TPoint(right, bottom), TPoint(left, bottom),
                           TPoint(left, top)};
    c->Pen->Color = clWhite;
    c->Pen->Width = 1;
    // Inverts the pixels underneath, which keeps the box visible on dark and light areas. The mode
    // is set back afterwards because other drawing shares this canvas.
    c->Pen->Mode = pmNot;
    c->Polyline(pts, 5);
    c->Pen->Mode = pmCopy;
}

bool CGBDMap::OnPaint(TCanvas* canvas)
{
    m_pPaintCanvas = canvas;
    if (m_bRedrawPending) {
        // Carries out the drawing that RedrawPreview put off, before the bitmap is copied below.
        m_bRedrawPending = false;
        UpdateScreen(this);
        DrawCurrent(1.0f, this);
    }
    const int ow = m_Overlay.GetWidth(), oh = m_Overlay.GetHeight();
    // Starts from a fresh copy of the map, which wipes the tool drawing of the last paint. If the
    // plain copy fails, a stretched one is tried before giving up.
    if (!m_Bitmap.IsValid() || !m_Overlay.IsValid() || !m_Bitmap.Blt(m_Overlay.GetDC(), 0, 0, 0, 0, SRCCOPY)) {
        if (!m_Bitmap.IsValid() || !m_Overlay.IsValid() ||
            !m_Bitmap.StretchBltRect(m_Overlay.GetDC(), 0, 0, ow, oh, 0, 0, m_Bitmap.GetWidth(), m_Bitmap.GetHeight(),
                                     SRCCOPY, COLORONCOLOR))
            return false;
    }
    TCanvas* oc = m_Overlay.GetCanvas();
    switch (m_SubTool) {
    case GBDMAP_TOOL_INFO:
    case GBDMAP_TOOL_SRMINFO:
        DrawHint();
        break;
    case GBDMAP_TOOL_ZOOM:
        if (m_DragHalfW >= 1 && m_DragHalfH >= 1) {
            const int64_t w = GetWindowWidth(), h = GetWindowHeight();
            int64_t hw = m_DragHalfW, hh = m_DragHalfH;
            // Widens the shorter side to the window's proportions, so the box shows what the zoom
            // will cover. In an 800 x 600 window, half sizes of 40 and 60 become 80 and 60. The
            // result is stored back for OnMouseUp to use.
            if (h > 1 && w * hh / h > hw)
                hw = w * hh / h;
            else if (w > 1 && h * hw / w > hh)
                hh = h * hw / w;
            // The limit of a quarter of the range leaves room to add the anchor and to double the
            // size without overflow.
            m_DragHalfW = int32_t(std::min<int64_t>(hw, INT32_MAX / 4));
            m_DragHalfH = int32_t(std::min<int64_t>(hh, INT32_MAX / 4));
            DrawZoomBox(m_DragX - m_DragHalfW, m_DragY - m_DragHalfH, m_DragX + m_DragHalfW, m_DragY + m_DragHalfH);
        }
        break;
    case GBDMAP_TOOL_DISTANCEPP:
    case GBDMAP_TOOL_DISTANCEMP:
        // Converted on each paint, as the view may have changed since the points were placed.
        m_Distance.ToScreen(this, m_Distance.ScreenMode());
        m_Distance.DrawLine(oc);
        break;
    case GBDMAP_TOOL_AREA:
        m_Distance.ToScreen(this, m_Distance.ScreenMode());
        m_Distance.DrawArea(oc, true);
        break;
    case GBDMAP_TOOL_SRMADD:
        m_NewArea.ToScreen(this, 2);
        m_NewArea.DrawArea(oc, true);
        break;
    case GBDMAP_TOOL_SRMEDIT:
        SeedRateMap.Editor.Draw(oc);
        break;
    default:
        break;
    }
    if (!canvas) return false;
    return m_Overlay.Blt(canvas->Handle, 0, 0, 0, 0, SRCCOPY);
}

// Claims the erase as done: OnPaint covers the window from the overlay, and clearing it first
// would flicker.
bool CGBDMap::OnEraseBkgnd(HDC) { return true; }

bool CGBDMap::OnSize(int, int width, int height)
{
    // The bitmaps keep their size while a job runs. Just the latest size is remembered, and EndJob
    // applies it.
    if (m_bJobRunning) {
        m_bSizePending = true;
        m_PendingW = width;
        m_PendingH = height;
        return true;
    }
    Resize(width, height);
    return true;
}
