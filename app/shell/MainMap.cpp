#include "app/shell/MainMap.h"

#include <algorithm>

#include "formats/Kml.h"
#include "map/PolyFill.h"
#include "platform/gdi/Gdi.h"
#include "seedlog/ColorScale.h"
#include "update/UpdateSettings.h"

CMainMap::CMainMap(const AnsiString& settingsFile) : settingsFile_(settingsFile)
{
    pjt_.m_pProjection = pjt_.Settings.CS2CS.GetTarget();
    settings_.Add(&pjt_.Settings, "GPSBINDATA");
    settings_.Add(&UpdateSettings(), "UPDATE");
    settings_.LoadFile(settingsFile_);
}

CMainMap::~CMainMap()
{
    if (hwnd_ && prev_ && IsWindow(hwnd_)) {
        SetWindowLongPtr(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev_));
        SetWindowLongPtr(hwnd_, GWLP_USERDATA, 0);
    }
    settings_.SaveFile(settingsFile_);
}

void CMainMap::Attach(HWND hwnd)
{
    if (!hwnd || hwnd == hwnd_) return;
    hwnd_ = hwnd;
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    prev_ = reinterpret_cast<WNDPROC>(SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
    SetWindowBackground(hwnd, CLR_INVALID);
    RECT r{};
    if (GetClientRect(hwnd, &r)) SetSize(r.right - r.left, r.bottom - r.top);
}

LRESULT CMainMap::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CMainMap*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProc(hwnd, msg, wParam, lParam);
    return self->Handle(msg, wParam, lParam);
}

LRESULT CMainMap::Handle(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC hdc = BeginPaint(hwnd_, &ps);
        if (hdc) pjt_.m_Bitmap.Blt(hdc, 0, 0, 0, 0, SRCCOPY);
        EndPaint(hwnd_, &ps);
        ++paints_;
        return 0;
    }
    case WM_SIZE: {
        const int w = LOWORD(uintptr_t(lParam)), h = HIWORD(uintptr_t(lParam));
        if (w > 0 && h > 0 && (w != pjt_.GetWindowWidth() || h != pjt_.GetWindowHeight())) SetSize(w, h);
        break;
    }
    default:
        break;
    }
    return CallWindowProc(prev_, hwnd_, msg, wParam, lParam);
}

void CMainMap::SetSize(int width, int height)
{
    if (width < 1 || height < 1) return;
    pjt_.SetSize(width, height);
    Refresh();
}

void CMainMap::NewProject()
{
    pjt_.Reset();
    pjt_.FileName = AnsiString();
    pjt_.MarkSaved();
    ZoomAll();
}

void CMainMap::UpdateScreen()
{
    if (CGBDRecordSel* sel = pjt_.GetSelection()) sel->WorldToScreen(&pjt_);
    if (CGBDRecordSel* other = pjt_.GetSel(GBDSEL_OTHER); other && other->Enabled) other->WorldToScreen(&pjt_);
}

void CMainMap::ZoomAll()
{
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    auto extend = [&](double a0, double b0, double a1, double b1) {
        if (!(a1 >= a0 && b1 >= b0)) return;
        if (!any) x0 = a0, y0 = b0, x1 = a1, y1 = b1;
        else x0 = std::min(x0, a0), y0 = std::min(y0, b0), x1 = std::max(x1, a1), y1 = std::max(y1, b1);
        any = true;
    };
    pjt_.UpdateSelections();
    if (CGBDRecordSel* sel = pjt_.GetSelection(); sel && sel->GetCount() > 0) {
        sel->Refresh();
        extend(sel->Extent.MinX, sel->Extent.MinY, sel->Extent.MaxX, sel->Extent.MaxY);
    }
    if (CGBDRecordSel* other = pjt_.GetSel(GBDSEL_OTHER); other && other->Enabled && other->GetCount() > 0) {
        other->Refresh();
        extend(other->Extent.MinX, other->Extent.MinY, other->Extent.MaxX, other->Extent.MaxY);
    }
    if (!pjt_.SeedRateMap.IsEmpty()) {
        pjt_.SeedRateMap.UpdateExtents();
        extend(pjt_.SeedRateMap.MinX, pjt_.SeedRateMap.MinY, pjt_.SeedRateMap.MaxX, pjt_.SeedRateMap.MaxY);
    }
    const int w = std::max(1, pjt_.GetWindowWidth()), h = std::max(1, pjt_.GetWindowHeight());
    pjt_.CZoom::Reset();
    pjt_.SetWindowSize(w, h);
    if (any) {
        if (x1 - x0 < 1) x0 -= 0.5, x1 += 0.5;
        if (y1 - y0 < 1) y0 -= 0.5, y1 += 0.5;
        pjt_.ExtendLimits(x0, y0, x1, y1);
        pjt_.SetUnitsPerPixel(std::max((x1 - x0) / w, (y1 - y0) / h) * 1.1);
    }
    Refresh();
}

void CMainMap::ZoomAt(double factor, int x, int y)
{
    if (pjt_.ZoomAt(factor, x, y)) Refresh();
}

void CMainMap::Refresh() { DrawMap(pjt_.MapType, pjt_.LineStyle, 1.0f); }

bool CMainMap::DrawMap(int mapType, int lineStyle, float scale)
{
    if (!pjt_.m_Bitmap.IsValid()) return false;
    UpdateScreen();
    const bool ok = pjt_.Draw(mapType, lineStyle, scale, nullptr, pjt_.m_Bitmap.GetCanvas());
    ++draws_;
    Invalidate();
    return ok;
}

void CMainMap::Invalidate()
{
    if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

void CMainMap::KeyDown(int vk, int shift)
{
    const int w = pjt_.GetWindowWidth(), h = pjt_.GetWindowHeight();
    const int step = (shift & 4) ? 4 : 16;
    switch (vk) {
    case VK_LEFT:
        if (pjt_.ScrollX(-w / step)) Refresh();
        break;
    case VK_RIGHT:
        if (pjt_.ScrollX(w / step)) Refresh();
        break;
    case VK_UP:
        if (pjt_.ScrollY(-h / step)) Refresh();
        break;
    case VK_DOWN:
        if (pjt_.ScrollY(h / step)) Refresh();
        break;
    case VK_ADD:
        ZoomAt(5.0 / 6.0, w / 2, h / 2);
        break;
    case VK_SUBTRACT:
        ZoomAt(1.2, w / 2, h / 2);
        break;
    case VK_HOME:
        ZoomAll();
        break;
    default:
        break;
    }
}

void CMainMap::MouseWheel(int x, int y, int delta, int)
{
    if (delta > 0) ZoomAt(5.0 / 6.0, x, y);
    else if (delta < 0) ZoomAt(1.2, x, y);
}

bool CMainMap::ReadGBDFiles(TStrings* files)
{
    if (!pjt_.ReadGBDFiles(files)) return false;
    pjt_.ApplyFilters(nullptr, nullptr, AnsiString());
    pjt_.UpdateSelections();
    pjt_.UpdateColorScales(8);
    pjt_.MarkSaved();
    return true;
}

bool CMainMap::LoadFile(const AnsiString& file) { return pjt_.LoadFile(file); }

bool CMainMap::SaveFile(const AnsiString& file) { return pjt_.SaveFile(file); }

bool CMainMap::ExportKML(const AnsiString& file, int mapType, int lineStyle, float)
{
    CGBDRecordSel* sel = pjt_.GetSelection();
    if (!sel || sel->GetCount() == 0 || mapType < 0 || mapType >= GBDMAP_TYPE_COUNT) return false;
    CKML kml;
    const ColorScaleOf<CGBDPColor> classes(pjt_.ColorScales[mapType], &ScaleColor);
    if (!sel->ExportKML(&kml, &pjt_, &classes, mapType, lineStyle, 100)) return false;
    return kml.SaveFile(file);
}
