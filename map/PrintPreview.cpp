/*
 * Lays out a page of three blocks, seeding information above, the map between and map information
 * below, and renders it into bitmaps for a preview or straight onto a printer canvas. Both ways
 * share one layout, which has to be computed before anything is rendered. Rendering borrows the
 * live project: its settings and the screen points of its tracks are changed for the page, and
 * guard objects put them back when their scope ends. The preview keeps its converted points
 * between renderings and converts again when tracks, selections or view differ.
 */
#include "map/PrintPreview.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "gis/ScreenClip.h"
#include "map/GBDMap.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Graphics.h"
#include "platform/ui/Application.h"
#include "platform/ui/Printer.h"
#include "platform/ui/UiHost.h"
#include "platform/ui/WinUser.h"
#include "platform/vcl/SysUtils.h"

// Makes the shown range equal to the limits, so the limits must be set first. Limits from 100 to
// 300 give a width of 200 and a centre of 200; both axes are then marked dirty.
void CPrintZoom::ShowLimits()
{
    m_ShownW = m_LimMaxX - m_LimMinX;
    m_ShownH = m_LimMaxY - m_LimMinY;
    m_CenterX = (m_LimMaxX + m_LimMinX) / 2;
    m_CenterY = (m_LimMaxY + m_LimMinY) / 2;
    m_DirtyX = m_DirtyY = 1;
}

namespace {

// Moves the viewport origin of a DC and puts it back on every exit.
class CDCOrigin {
public:
    // The old origin is kept only if the call succeeds; otherwise the destructor has nothing to
    // put back and leaves the DC alone.
    CDCOrigin(HDC dc, int x, int y) : m_dc(dc) { m_ok = SetViewportOrgEx(dc, x, y, &m_old) != 0; }
    ~CDCOrigin()
    {
        if (m_ok) SetViewportOrgEx(m_dc, m_old.x, m_old.y, nullptr);
    }
    CDCOrigin(const CDCOrigin&) = delete;
    CDCOrigin& operator=(const CDCOrigin&) = delete;

private:
    HDC m_dc;
    POINT m_old{0, 0};
    bool m_ok = false;
};

// Narrows the clip of a DC to a rectangle (logical coordinates) and gives
// the previous clip back on every exit.
class CDCClipRect {
public:
    CDCClipRect(HDC dc, const TRect& r) : m_dc(dc), m_saved(CreateRectRgn(0, 0, 0, 0))
    {
        // GetClipRgn gives 1 when a clip region was copied, 0 when the DC had none and -1 on an
        // error. The destructor needs the difference between the first two.
        m_had = m_saved ? GetClipRgn(dc, m_saved) : -1;
        // The rectangle is in logical coordinates, so a moved origin must already be in place when
        // this object is created.
        IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
    }
    ~CDCClipRect()
    {
        if (m_had == 1) SelectClipRgn(m_dc, m_saved);
        else if (m_had == 0) SelectClipRgn(m_dc, nullptr);
        // SelectClipRgn works with a copy of the region, so the handle still belongs to this
        // object and is deleted here.
        if (m_saved) DeleteObject(m_saved);
    }
    CDCClipRect(const CDCClipRect&) = delete;
    CDCClipRect& operator=(const CDCClipRect&) = delete;

private:
    HDC m_dc;
    HRGN m_saved;
    int m_had;
};

// Puts the prescription map's flag and the project's layout back when the
// rendering ends, however it ends.
// With recomputeScreen the project's own screen points are converted again
// at the end (the tracks and dose areas hold one set of screen points, so
// the map window's next redraw would otherwise use those of the page).
class CLayoutGuard {
public:
    // Must be created before PreparePage, which switches the prescription map off and changes the
    // layout being saved here.
    CLayoutGuard(CGBDPjt& pjt, bool recomputeScreen)
        : m_pjt(pjt), m_srm(pjt.SeedRateMap.Enabled), m_recompute(recomputeScreen)
    {
        pjt.SaveLayout();
    }
    ~CLayoutGuard()
    {
        m_pjt.SeedRateMap.Enabled = m_srm;
        m_pjt.RestoreLayout();
        // Comes last, so that the points are converted with the project's own layout and flag
        // already back in place.
        if (m_recompute) m_pjt.UpdateScreen(&m_pjt);
    }
    CLayoutGuard(const CLayoutGuard&) = delete;
    CLayoutGuard& operator=(const CLayoutGuard&) = delete;

private:
    CGBDPjt& m_pjt;
    uint8_t m_srm;
    bool m_recompute;
};

// The screen copies of the tracks the project draws (current selection and
// shown perimeters), each once.
std::vector<TPointIdxArray*> DrawnTrackScreens(CGBDPjt& pjt)
{
    // Perimeters count only while their selection is enabled, the same condition under which
    // RenderPreview converts them.
    std::vector<TPointIdxArray*> out;
    CGBDRecordSel* perimeters = pjt.GetSel(GBDSEL_OTHER);
    for (CGBDRecordSel* sel : {pjt.GetSelection(), perimeters && perimeters->Enabled ? perimeters : nullptr}) {
        if (!sel) continue;
        for (uint32_t a = 0; a < sel->GetCount(); ++a) {
            CGISTrackLayer& layer = sel->GetAt(a)->Points.TrackLayer;
            for (uint32_t t = 0; t < layer.GetCount(); ++t)
                if (DTrack* track = layer.GetAt(t)) out.push_back(&track->GetScreenPoints());
        }
    }
    // A track found in both selections would be swapped twice, which undoes the swap, so
    // duplicates are removed. The sorted order also lets two lists be compared directly.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Parks the map window's screen points of the tracks in a store while the
// page's are in the tracks, and swaps them back however the drawing ends:
// the window's points are never converted again, and the store keeps the
// page's points (and their blocks) for the next rendering. When the tracks
// are no longer the same ones at the end, the window's points are converted
// afresh and stale is set (the store then holds nothing of use).
class CScreenPark {
public:
    CScreenPark(CGBDPjt& pjt, std::vector<std::unique_ptr<TPointIdxArray>>& store, bool& stale)
        : m_pjt(pjt), m_tracks(DrawnTrackScreens(pjt)), m_store(store), m_stale(stale)
    {
        while (m_store.size() < m_tracks.size()) m_store.push_back(std::make_unique<TPointIdxArray>());
        // Slot i of the store belongs to track i of the sorted list. The store is grown before the
        // first swap, so a failed allocation leaves the tracks untouched.
        for (size_t i = 0; i < m_tracks.size(); ++i) m_tracks[i]->Swap(*m_store[i]);
    }
    ~CScreenPark()
    {
        // The list is collected again because drawing may have changed the selections. The old
        // pointers are used only if both lists agree, since a removed track could leave one
        // dangling.
        if (DrawnTrackScreens(m_pjt) == m_tracks) {
            for (size_t i = 0; i < m_tracks.size(); ++i) m_tracks[i]->Swap(*m_store[i]);
        } else {
            m_stale = true;
            m_pjt.UpdateScreen(&m_pjt);
        }
    }
    CScreenPark(const CScreenPark&) = delete;
    CScreenPark& operator=(const CScreenPark&) = delete;
    const std::vector<TPointIdxArray*>& Tracks() const { return m_tracks; }

private:
    CGBDPjt& m_pjt;
    std::vector<TPointIdxArray*> m_tracks;
    std::vector<std::unique_ptr<TPointIdxArray>>& m_store;
    bool& m_stale;
};

// The page's settings: title anchored top left, lines as wide as the
// implement, white background, no prescription map.
void PreparePage(CGBDPjt& pjt)
{
    CPlotTitle& t = pjt.Title;
    // The title is notified only when an anchor really changes, so repeated renderings do not
    // report a change each time.
    if (t.AnchorLeft != 1 || t.AnchorTop != 1 || t.AnchorRight != 0 || t.AnchorBottom != 0) {
        t.AnchorLeft = 1;
        t.AnchorTop = 1;
        t.AnchorRight = 0;
        t.AnchorBottom = 0;
        t.NotifyAttributesChanged(&t, 0);
    }
    pjt.LineStyle = GBDMAP_STYLE_REALWIDTH;
    pjt.SetWhiteBackground(true);
    pjt.SeedRateMap.Enabled = 0;
}

// Inverted rectangles count as empty too, not just those without width or height.
bool Empty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Copies a block bitmap into its page rectangle: stretched when it differs
// in size, else pixel for pixel, with a stretched copy as the fallback.
bool CopyInto(CBitMap& bmp, TCanvas* canvas, const TRect& r)
{
    if (!bmp.IsValid() || Empty(r)) return false;
    // A size difference arises when the rectangles and bitmaps were not made alike; the whole
    // bitmap is then fitted to the rectangle.
    if (bmp.GetWidth() != r.Width() || bmp.GetHeight() != r.Height()) return bmp.Draw(canvas, r, 0);
    HDC dc = canvas->Handle;
    if (bmp.Blt(dc, r.left, r.top, 0, 0, SRCCOPY)) return true;
    return bmp.StretchBltRect(dc, r.left, r.top, r.right, r.bottom, 0, 0, bmp.GetWidth(), bmp.GetHeight(), SRCCOPY,
                              COLORONCOLOR);
}

void ShowError(const char* text)
{
    MessageBox(nullptr, text, "ERROR!", MB_OK | MB_ICONERROR | MB_TOPMOST);
}

// Indexed by month minus one; the names go into the Spanish start date.
const char* const kMonths[12] = {"Enero", "Febrero", "Marzo", "Abril", "Mayo", "Junio",
                                 "Julio", "Agosto", "Septiembre", "Octubre", "Noviembre", "Diciembre"};

} // namespace

// Takes the date from the first point, in area order, whose day number is at least 32000. False
// means that the first area is missing or has no points, and the text is then unchanged. True can
// still come with an empty text, when no point qualifies or the date cannot be decoded.
bool SeedStartText(CGBDPjt& pjt, AnsiString& text)
{
    CGPSBinData* first = pjt.Areas.GetAt(0);
    if (!first || first->Points.GetPointCount() == 0) return false;
    text = AnsiString();
    try {
        for (uint32_t a = 0; a < pjt.Areas.GetCount(); ++a) {
            const CGBDPoints& pts = pjt.Areas[a]->Points;
            for (uint32_t i = 0; i < pts.GetPointCount(); ++i) {
                const GBDPOINT* p = pts.GetAt(i);
                if (p->Day < 32000) continue;
                int y = 0, m = 0, d = 0;
                if (!DecodeDate(TDateTime(double(p->Day)), y, m, d)) return true;
                if (y < 99) y += 2000;
                // 5 March 2020 becomes "5 de Marzo de 2020".
                text.sprintf("%d de %s de %d", d, m >= 1 && m <= 12 ? kMonths[m - 1] : "", y);
                return true;
            }
        }
    } catch (...) {
        // An exception may come after part of the work, so the text is emptied again and the
        // caller sees the same result as for no date.
        text = AnsiString();
    }
    return true;
}

// Adds up the time steps between neighbouring points of each area, leaving out pauses longer than
// the allowed gap. With a gap of 10, points at 100, 103, 150 and 152 seconds give 3 + 2 = 5.
// Without a selection the result is 0.
uint32_t SeedingSeconds(CGBDPjt& pjt)
{
    CGBDRecordSel* sel = pjt.GetSelection();
    if (!sel) return 0;
    // Has to come before the test of the kept value, which is valid only for a selection that is
    // up to date.
    sel->Refresh();
    // A negative setting becomes 0, and then no step counts, because a step must be above 0 and
    // within the gap.
    const int64_t gap = std::max<int32_t>(pjt.Settings.MaxTrkP2PTime, 0);
    // Kept in the selection until it is rebuilt (any change of the record).
    if (sel->SeedTimeGap == gap) return sel->SeedTime;
    uint64_t total = 0;
    for (uint32_t a = 0; a < sel->GetCount(); ++a) {
        const CGBDPoints& pts = sel->GetAt(a)->Points;
        // Starts afresh for each area, so the time between the last point of one and the first of
        // the next is not counted.
        int64_t last = 0;
        bool have = false;
        for (uint32_t i = 0; i < pts.GetPointCount(); ++i) {
            const GBDPOINT* p = pts.GetAt(i);
            // Days are included so that steps across midnight come out right: second 86399 of one
            // day and second 0 of the next are 1 apart.
            const int64_t t = int64_t(p->Day) * 86400 + p->Seconds;
            if (have && t > last && t - last <= gap) total += uint64_t(t - last);
            // Moves on even when a step was left out, so after a pause or a backward jump counting
            // resumes from the current point.
            last = t;
            have = true;
        }
    }
    // Caps the sum at the largest 32-bit value instead of letting it wrap.
    sel->SeedTime = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
    sel->SeedTimeGap = gap;
    return sel->SeedTime;
}

CGBDPrintPreview::CGBDPrintPreview(CGBDMap* map) : CSCWinCtrl(true), Map(map)
{
    PreviewView.m_BackColor = TColor(0);
    ResetAll();
    ResetAll();
}

CGBDPrintPreview::~CGBDPrintPreview()
{
    ResetAll();
    ResetAll();
}

TRect CGBDPrintPreview::ComputeMargins(int width, int height, int dpi)
{
    // Above 96 dpi the basic margin is 0.8 inch, otherwise a tenth of the shorter side. The left
    // edge gets all of it, the other three half: 800 by 600 at 96 dpi gives (60, 30, 770, 570).
    const int m = dpi > 96 ? int(dpi * 0.8) : std::min(width, height) / 10;
    const int h = m / 2;
    return TRect(m, h, width - h, height - h);
}

// Splits the area inside the margins into the three blocks. The block rectangles are stored only
// at the end, so a failure leaves them as they were, which is empty after the reset both callers
// do first.
bool CGBDPrintPreview::Layout(int left, int top, int right, int bottom, float scale, int dpi)
{
    if (!Map) return false;
    PageRect = TRect(left, top, right, bottom);
    Dpi = std::max(dpi, 96);
    TRect r = ComputeMargins(right - left, bottom - top, Dpi);
    if (scale == 0) scale = 1;
    // Only enlargement has an effect; the top left corner stays fixed. At scale 2, (60, 30, 770,
    // 570) becomes (60, 30, 1480, 1110).
    if (scale > 1) {
        r.right = SaturateToInt32(std::trunc((r.right - r.left) * double(scale) + r.left));
        r.bottom = SaturateToInt32(std::trunc((r.bottom - r.top) * double(scale) + r.top));
    }
    TRect s = r;
    s.bottom = r.top + (r.bottom - r.top) / 2;
    // Drawing without a canvas serves to measure: the bottom edge found in the rectangle
    // afterwards is used as the end of the block.
    Map->SeedInfo.Draw(nullptr, s);
    TRect info = s;
    Map->MapInfo.Draw(nullptr, info);
    const int ih = info.bottom - info.top;
    // The measured block moves to the bottom and the map gets what is left. With the area from 30
    // to 570, a seeding block of 100 and an information block of 60, the map runs from 130 to 510.
    info.top = r.bottom - ih;
    info.bottom = r.bottom;
    TRect m(s.left, s.bottom, s.right, info.top);
    if (info.top - s.bottom < 0) return false;
    const double ww = Map->GetLimitMaxX() - Map->GetLimitMinX();
    const double wh = Map->GetLimitMaxY() - Map->GetLimitMinY();
    // A map without width or height has no proportions to fit, and the width is a divisor below.
    if (!(ww != 0) || !(wh != 0)) return false;
    // A wide map in a tall space gets a lower rectangle: 2000 by 1000 in a space 400 wide and 600
    // high is cut to a height of 200.
    if (wh < ww && m.Height() > m.Width()) m.bottom = m.top + SaturateToInt32(std::trunc(m.Width() * wh / ww));
    SeedRect = s;
    MapRect = m;
    MapInfoRect = info;
    return true;
}

// The reset also drops the points kept by the preview, so the next preview converts them again.
bool CGBDPrintPreview::PreparePrintView(int left, int top, int right, int bottom, float scale, int dpi)
{
    ResetPrintView();
    if (!Layout(left, top, right, bottom, scale, dpi)) return false;
    PrintView.CGISZoom::Copy(*Map);
    // The view has the size of the map block alone, so PrintPage moves the origin to that block
    // before drawing.
    PrintView.SetWindowSize(MapRect.Width(), MapRect.Height());
    return true;
}

bool CGBDPrintPreview::PrepareBitmaps(int left, int top, int right, int bottom, float scale, int dpi)
{
    ResetAll();
    if (!Layout(left, top, right, bottom, scale, dpi)) return false;
    PreviewView.CGISZoom::Copy(*Map);
    bool ok = PreviewView.SetSize(MapRect.Width(), MapRect.Height());
    // The call stands before "&& ok" so that it runs even when an earlier bitmap failed.
    ok = SeedInfoBmp.Create(SeedRect.Width(), SeedRect.Height(), 24) && ok;
    ok = MapInfoBmp.Create(MapInfoRect.Width(), MapInfoRect.Height(), 24) && ok;
    return ok;
}

// An empty page rectangle is also the mark by which RenderPreview and PrintPage refuse to work.
void CGBDPrintPreview::ResetLayout()
{
    Dpi = 96;
    PageRect = SeedRect = MapRect = MapInfoRect = TRect(0, 0, 0, 0);
}

void CGBDPrintPreview::ResetPrintView()
{
    ResetLayout();
    PrintView.SetWindowSize(0, 0);
    // The page's screen points kept by the preview go too (the preview
    // window resets both when it closes; a new fit only the bitmaps).
    m_ParkedScreens.clear();
    // Keeps the old key from matching points that are no longer there.
    m_ParkedStale = true;
}

void CGBDPrintPreview::ResetAll()
{
    ResetLayout();
    // A fresh bitmap of the same format is the empty one.
    SeedInfoBmp = CBitMap(pf24bit, bmDIB);
    MapInfoBmp = CBitMap(pf24bit, bmDIB);
    PreviewView.m_Bitmap = CBitMap();
    PreviewView.SetWindowSize(0, 0);
}

void CGBDPrintPreview::ShowPreview(float scale)
{
    // The window size comes from the last OnSize. Layout raises the 72 to 96 dpi, so the margins
    // follow the window size and the drawing scale is 96 / 72 * 0.5, about 0.67.
    PrepareBitmaps(0, 0, WinWidth, WinHeight, scale, 72);
    RenderPreview(nullptr);
}

void CGBDPrintPreview::FillMapInfo()
{
    if (!Map) return;
    CMapInfo& info = Map->MapInfo;
    info.AppInfo = Application().Title;
    CGBDRecord& record = *Map;
    // Pending changes of the record must reach the selections before they are refreshed and the
    // statistics, which the description and the area rest on, are read.
    if (record.GeometryDirty || record.AttributesDirty) record.UpdateSelections();
    CGBDRecordSel* all = Map->GetSel(GBDSEL_ALL);
    all->Refresh();
    if (all->StatsDirty) all->UpdateStatistics();
    info.MonitorInfo = AnsiString("Datos registrados con la COMPUTADORA DE SIEMBRA ") + all->Info.GetDescription();
    CGBDRecordSel* sel = Map->GetSelection();
    info.SeedArea.sprintf("%.1lf", sel ? sel->GetHectares() : 0.0);
    const uint32_t s = SeedingSeconds(*Map);
    // Left-over seconds are dropped: 5025 seconds appear as "1h 23m".
    info.SeedTime.sprintf("%uh %02um", s / 3600, (s % 3600) / 60);
    SeedStartText(*Map, info.SeedStart);
}

int CGBDPrintPreview::RenderPreview(TCanvas* canvas)
{
    if (!Map || Empty(PageRect)) return 0;
    FillMapInfo();
    {
        // No conversion is asked for at the end, because CScreenPark brings the window's own
        // points back itself.
        CLayoutGuard guard(*Map, false);
        PreparePage(*Map);
        PreviewView.m_BackColor = clWhite;
        // The extents must be known before ShowLimits takes them over, and the view must be final
        // before CScreenMap reads it for the key.
        Map->CalcExtents(&PreviewView);
        PreviewView.ShowLimits();
        {
            // Only the tracks are drawn (the prescription map is off): they
            // alone get the page's screen points, in place of the window's.
            // Those of the last rendering serve again while the tracks, their
            // selections and the page's view are the same.
            CScreenPark park(*Map, m_ParkedScreens, m_ParkedStale);
            CGBDRecordSel* sel = Map->GetSelection();
            CGBDRecordSel* perimeters = Map->GetSel(GBDSEL_OTHER);
            if (perimeters && !perimeters->Enabled) perimeters = nullptr;
            const CScreenMap sm(PreviewView);
            ParkedKey key{park.Tracks(),
                          sel ? sel->Stamp : 0,
                          perimeters ? perimeters->Stamp : 0,
                          {sm.visMinX, sm.visMaxX, sm.visMinY, sm.visMaxY, sm.ppuX, sm.ppuY},
                          sm.W,
                          sm.H};
            if (m_ParkedStale || !(key == m_ParkedKey)) {
                // Set before converting, so that an exception halfway leaves the points marked as
                // unusable for the next rendering.
                m_ParkedStale = true;
                if (sel) sel->WorldToScreen(&PreviewView);
                if (perimeters) perimeters->WorldToScreen(&PreviewView);
                m_ParkedKey = std::move(key);
                m_ParkedStale = false;
            }
            if (BeforeDrawMap) BeforeDrawMap();
            Map->DrawCurrent(float(Dpi / 72.0 * 0.5), &PreviewView);
        }
        if (TCanvas* c = PreviewView.m_Bitmap.GetCanvas()) {
            c->Brush->Style = bsSolid;
            c->Brush->Color = clBlack;
            c->FrameRect(TRect(0, 0, PreviewView.GetWindowWidth() - 1, PreviewView.GetWindowHeight() - 1));
        }
        // The information bitmaps are cleared first, since they are used again and would otherwise
        // show earlier text below the new.
        TRect all(0, 0, SeedInfoBmp.GetWidth(), SeedInfoBmp.GetHeight());
        if (TCanvas* c = SeedInfoBmp.GetCanvas()) {
            c->Brush->Style = bsSolid;
            c->Brush->Color = clWhite;
            c->FillRect(all);
            Map->SeedInfo.Draw(c, all);
        }
        all = TRect(0, 0, MapInfoBmp.GetWidth(), MapInfoBmp.GetHeight());
        if (TCanvas* c = MapInfoBmp.GetCanvas()) {
            c->Brush->Style = bsSolid;
            c->Brush->Color = clWhite;
            c->FillRect(all);
            Map->MapInfo.Draw(c, all);
        }
    }
    // The guards have ended by now, and painting needs just the finished bitmaps. Without a canvas
    // the window is asked to repaint itself later.
    if (canvas) return OnPaint(canvas) ? 1 : 0;
    Invalidate();
    return 1;
}

bool CGBDPrintPreview::OnPaint(TCanvas* canvas)
{
    if (!canvas) return false;
    canvas->Brush->Style = bsSolid;
    canvas->Brush->Color = clWhite;
    canvas->Pen->Color = clWhite;
    const TRect& p = PageRect;
    // The four white strips cover the margins around the blocks and leave the blocks to their
    // bitmaps.
    canvas->FillRect(TRect(p.left, p.top, p.right, SeedRect.top));
    canvas->FillRect(TRect(p.left, MapInfoRect.bottom, p.right, p.bottom));
    canvas->FillRect(TRect(p.left, p.top, SeedRect.left, p.bottom));
    canvas->FillRect(TRect(SeedRect.right, p.top, p.right, p.bottom));
    bool ok = CopyInto(PreviewView.m_Bitmap, canvas, MapRect);
    // The copy comes before "&& ok", so one failed block does not keep the others from being
    // drawn.
    ok = CopyInto(SeedInfoBmp, canvas, SeedRect) && ok;
    ok = CopyInto(MapInfoBmp, canvas, MapInfoRect) && ok;
    return ok;
}

// Just notes the size; the layout uses it at the next ShowPreview.
bool CGBDPrintPreview::OnSize(int type, int width, int height)
{
    (void)type;
    WinWidth = width;
    WinHeight = height;
    return false;
}

bool CGBDPrintPreview::PrintPage(TCanvas* canvas)
{
    if (!canvas || !Map || Empty(PageRect)) return false;
    bool ok = false;
    try {
        FillMapInfo();
        // Unlike the preview, printing converts the project's own points to the page, so the guard
        // must convert them back at the end.
        CLayoutGuard guard(*Map, true);
        PreparePage(*Map);
        canvas->Brush->Style = bsSolid;
        canvas->Brush->Color = clWhite;
        canvas->FillRect(PageRect);
        Map->CalcExtents(&PrintView);
        PrintView.ShowLimits();
        // Needs the final print view, so it follows the extents and limits.
        Map->UpdateScreen(&PrintView);
        // Half the ratio of the resolution to 72: 600 dpi gives about 4.17.
        const float scale = float(Dpi / 72.0 * 0.5);
        HDC dc = canvas->Handle;
        {
            // Each block draws from (0, 0) with the origin at its corner and is clipped to its
            // size. The clip is undone before the origin, as the objects end in reverse order.
            CDCOrigin origin(dc, MapInfoRect.left, MapInfoRect.top);
            CDCClipRect clip(dc, TRect(0, 0, MapInfoRect.Width(), MapInfoRect.Height()));
            TRect box(0, 0, MapInfoRect.Width(), MapInfoRect.Height());
            Map->MapInfo.Draw(canvas, box);
        }
        {
            CDCOrigin origin(dc, SeedRect.left, SeedRect.top);
            CDCClipRect clip(dc, TRect(0, 0, SeedRect.Width(), SeedRect.Height()));
            TRect box(0, 0, SeedRect.Width(), SeedRect.Height());
            Map->SeedInfo.Draw(canvas, box);
        }
        {
            CDCOrigin origin(dc, MapRect.left, MapRect.top);
            CDCClipRect clip(dc, TRect(0, 0, MapRect.Width(), MapRect.Height()));
            if (BeforeDrawMap) BeforeDrawMap();
            Map->DrawToCanvas(scale, &PrintView, canvas);
            canvas->Brush->Style = bsSolid;
            canvas->Brush->Color = clBlack;
            canvas->FrameRect(TRect(0, 0, PrintView.GetWindowWidth() - 1, PrintView.GetWindowHeight() - 1));
        }
        ok = true;
    } catch (...) {
        ok = false;
    }
    // The guard has ended with the try block, so the project is restored before the message box
    // waits for the user.
    if (!ok) ShowError("No se pudo imprimir el documento.");
    return ok;
}

bool CGBDPrintPreview::Print()
{
    if (!Map) return false;
    TPrinter* printer = Printer();
    bool begun = false;
    try {
        const int width = printer->PageWidth;
        const int height = printer->PageHeight;
        printer->Title = Application().Title + " - " + Map->Title.Text;
        printer->BeginDoc();
        // Set only after BeginDoc has returned, so the handler does not abort a document that was
        // not opened.
        begun = true;
        const int dpi = GetDeviceCaps(printer->Canvas->Handle, LOGPIXELSX);
        const bool laidOut = PreparePrintView(0, 0, width, height, 1, dpi);
        // A failed layout skips the page drawing and leads to the abort below, with a message of
        // its own.
        if (laidOut && printer->DrawPage([this](TCanvas* canvas) { return PrintPage(canvas); })) {
            printer->EndDoc();
            begun = false;
            ResetPrintView();
            return true;
        }
        // Cleared before Abort, so an exception thrown there does not make the handler abort a
        // second time.
        begun = false;
        printer->Abort();
        ResetPrintView();
        ShowError(laidOut ? "El driver de su impresora no permite efecturar la operaci\363n."
                          : "No se pudo efecturar la operaci\363n.");
        return false;
    } catch (...) {
        if (begun && printer->Printing) printer->Abort();
        ResetPrintView();
        // Unexpected errors go on to the caller once the document and the print layout have been
        // cleaned up.
        throw;
    }
}
