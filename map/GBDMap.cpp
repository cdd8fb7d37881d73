#include "map/GBDMap.h"

// Interface only; the bodies follow.

const char* GBDMapCursorName(int cursor)
{
    static const char* const kNames[GBDMAP_CUR_COUNT] = {
        "IDC_SELOBJ", "IDC_ZOOMPOS", "IDC_ZOOMIN", "IDC_ZOOMOUT", "IDC_ZOOMWIN", "IDC_DISTANCEMP",
        "IDC_DISTANCEPP", "IDC_PAN", "IDC_PANON", "IDC_POS", "IDC_INFO", "IDC_AREA",
        "IDC_IPZ", "IDC_SRMADD", "IDC_SRMEDIT", "IDC_SRMEDITMOVPT", "IDC_SRMINFO"};
    return cursor >= 1 && cursor <= GBDMAP_CUR_COUNT ? kNames[cursor - 1] : nullptr;
}

CSharedSRMData::CSharedSRMData() : CSharedMem("_SRM_DATA_SHARED_MEM_", kSize, "_SRM_DATA_SHARED_MTX_") {}
bool CSharedSRMData::WriteDoses(const double*) { return false; }
bool CSharedSRMData::WritePosition(const uint8_t*) { return false; }
bool CSharedSRMData::SetPosition(double, double) { return false; }
bool CGBDPrintPreview::Print() { return true; }

const int32_t CGBDMap::kToolTable[GBDMAP_TOOL_COUNT][GBDMAP_COL_COUNT] = {};

CGBDMap::CGBDMap(bool saveSettings) : CSCWinCtrl(true), m_PrintPreview(this), m_bSaveSettings(saveSettings)
{
    for (int r = 0; r < GBDMAP_TOOL_COUNT; ++r)
        for (int c = 0; c < GBDMAP_COL_COUNT; ++c) m_ToolTable[r][c] = kToolTable[r][c];
}
CGBDMap::~CGBDMap() = default;
bool CGBDMap::SetTool(int32_t tool) { m_Tool = m_SubTool = tool; return true; }
bool CGBDMap::ReadGBDFiles(TStrings* names) { return CGBDPjt::ReadGBDFiles(names); }
bool CGBDMap::NewProject() { return true; }
bool CGBDMap::ApplyFilters(const GBDPOINT*, const GBDPOINT*) { return true; }
bool CGBDMap::Redraw() { return true; }
bool CGBDMap::DrawMap(int32_t, int32_t, float, CZoomBitMap*) { return true; }
bool CGBDMap::Refresh() { return true; }
bool CGBDMap::ZoomAll() { return true; }
bool CGBDMap::Zoom(double) { return true; }
bool CGBDMap::ZoomAt(double, int32_t, int32_t) { return true; }
bool CGBDMap::Scroll(int32_t, int32_t) { return true; }
bool CGBDMap::SetSize(int32_t, int32_t) { return false; }
bool CGBDMap::Resize(int32_t, int32_t) { return false; }
bool CGBDMap::DrawSeedInfo() { return true; }
bool CGBDMap::Print() { return m_PrintPreview.Print(); }
void CGBDMap::SetCursor(int32_t cursor) { m_Cursor = cursor; }
void CGBDMap::SetOnCursor(CursorEvent callback, void* owner) { m_OnCursor = std::move(callback); m_OnCursorOwner = owner; }
void CGBDMap::SetOnStatusText(TextEvent callback, void* owner) { m_OnStatusText = std::move(callback); m_OnStatusTextOwner = owner; }
void CGBDMap::SetOnMapLink(TextEvent callback, void* owner) { m_OnMapLink = std::move(callback); m_OnMapLinkOwner = owner; }
void CGBDMap::Invalidate() { CSCWinCtrl::Invalidate(false); }
bool CGBDMap::ExportGBM(const AnsiString&, double, const CGISObject*) { return false; }
bool CGBDMap::ExportSRMGBM(const AnsiString&, double, const CGISObject*) { return false; }
void CGBDMap::BeginJob() { m_bJobRunning = true; }
void CGBDMap::EndJob() { m_bJobRunning = false; }
void CGBDMap::UpdateCursorPos(int32_t x, int32_t y) { m_CurPos.X = x; m_CurPos.Y = y; }
bool CGBDMap::UpdateStatusText() { return true; }
int CGBDMap::SendMapLink() { return 0; }
bool CGBDMap::DrawHint() { return false; }
void CGBDMap::SetButtonCursor(int32_t, int32_t) {}
void CGBDMap::SetMoveCursor(int32_t, int32_t) {}
void CGBDMap::DrawZoomBox(int32_t, int32_t, int32_t, int32_t) {}
void CGBDMap::OnEditorChange(CGISObject*, int32_t, int32_t, int32_t) {}
double CGBDMap::PixelToWorldX(int32_t) { return 0; }
double CGBDMap::PixelToWorldY(int32_t) { return 0; }
bool CGBDMap::OnPaint(TCanvas*) { return false; }
bool CGBDMap::OnEraseBkgnd(HDC) { return true; }
bool CGBDMap::OnSize(int, int, int) { return true; }
bool CGBDMap::OnKeyDown(int, LPARAM, int) { return false; }
bool CGBDMap::OnMouseMove(int, int, int) { return true; }
bool CGBDMap::OnMouseDown(int, int, int, int) { return true; }
bool CGBDMap::OnMouseUp(int, int, int, int) { return false; }
bool CGBDMap::OnDblClick(int, int, int, int) { return true; }
bool CGBDMap::OnMouseWheel(int, int, int, int) { return false; }
void CGBDMap::ResolveSubTool(int, int32_t, int32_t) {}
void CGBDMap::ClearDrag() {}
void CGBDMap::FinishNewArea() {}
void CGBDMap::AppendPoint(CMapDistance&, int32_t, int32_t) {}
void CGBDMap::MoveLastPoint(CMapDistance&, int32_t, int32_t) {}
void CGBDMap::RemoveLastPoint(CMapDistance&) {}
CProjection* CGBDMap::TargetProjection() { return Settings.CS2CS.GetTarget(); }
void CGBDMap::UpdateInfoHint(int32_t, int32_t) {}
void CGBDMap::UpdateSRMHint(int32_t, int32_t) {}
void CGBDMap::SRMTestPoint(int32_t, int32_t) {}
