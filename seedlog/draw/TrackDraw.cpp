// Drawing the seeded tracks of a point set and of a selection in the colours
// of a map type.
#include <algorithm>

#include "gis/PointIdxArray.h"
#include "gis/Zoom.h"
#include "platform/gdi/Graphics.h"
#include "seedlog/GBDPoints.h"
#include "seedlog/GBDRecordSel.h"
#include "seedlog/TrackRuns.h"

namespace {

// Paints seeded tracks on a canvas, from a whole selection down to single runs of one colour. A
// selection draws each of its point sets, a set draws each of its tracks, and DrawTrack cuts a
// track into runs that DrawRun paints as lines, marks or both. The tracks' screen points are read
// as they stand, so they must have been converted for the view beforehand. Their indexes lead back
// to the point records that decide the colour class.
void SetColors(TCanvas* canvas, TColor color)
{
    canvas->Pen->Color = color;
    canvas->Brush->Color = color;
    canvas->Brush->Style = bsSolid;
}

// Entries first .. first + count - 1 as lines (marks with style 2) or as marks.
void DrawRun(const TPointIdxArray& s, TCanvas* canvas, uint32_t first, uint32_t count, int lineStyle, int penWidth)
{
    if (lineStyle == GBDMAP_STYLE_POINTS) {
        s.DrawPoints(canvas, first, count, 5);
        return;
    }
    canvas->Pen->Width = penWidth;
    s.DrawLines(canvas, first, count, false);
    if (lineStyle == GBDMAP_STYLE_LINESPOINTS) {
        s.DrawPoints(canvas, first, count, 5);
        // Leaves the pen at the track's width, whatever drawing the marks did to it.
        canvas->Pen->Width = penWidth;
    }
}

// Colour of the small-area frame: red 255, green 100, blue 100.
constexpr TColor kSmallAreaFrame = 6579455;

} // namespace

bool CGBDPoints::DrawTrack(const TPointIdxArray& s, int32_t widthMm, CGISZoom* view, TCanvas* canvas,
                           const IColorScale* scale, int mapType, int lineStyle, int percent)
{
    if (!view || !canvas || m_nCount < 2 || s.GetCount() < 2) return false;
    const uint32_t n = s.GetCount();
    const int32_t* idx = s.GetIndexes();
    // All indexes are checked before anything is painted, so a bad one leaves the canvas
    // untouched.
    for (uint32_t i = 0; i < n; ++i)
        if (idx[i] < 0 || uint32_t(idx[i]) >= m_nCount) return false;
    const int penWidth = lineStyle == GBDMAP_STYLE_REALWIDTH ? TrackPenWidth(widthMm, view) : 1;
    canvas->Pen->Width = penWidth;
    SetColors(canvas, scale ? scale->Shade(0xFFFF, percent) : TColor(0xFFFF));
    if (mapType == GBDMAP_DRAW_LOTS) {
        DrawRun(s, canvas, 0, n, lineStyle, penWidth);
        return true;
    }
    if (!TrackFitsMapType(m_pPoints[idx[0]], scale, mapType)) return false;
    // Runs share their end entry, which leaves no gap between colours. Five entries of classes 1,
    // 1, 2, 2, 2 are drawn as 0-2 in class 1, then 2-3 and 3-4 in class 2.
    CutTrackRuns(
        n, [&](uint32_t i) -> const GBDPOINT& { return m_pPoints[idx[i]]; }, *scale, mapType,
        [&](uint32_t first, uint32_t count, int c) {
            SetColors(canvas, scale->Shade(scale->GetColor(c), percent));
            DrawRun(s, canvas, first, count, lineStyle, penWidth);
        });
    return true;
}

bool CGBDPoints::DrawTrackAt(uint32_t track, CGISZoom* view, TCanvas* canvas, const IColorScale* scale,
                             int mapType, int lineStyle, int percent)
{
    const DTrack* t = TrackLayer.GetAt(track);
    if (!t) return false;
    return DrawTrack(t->GetScreenPoints(), t->Width, view, canvas, scale, mapType, lineStyle, percent);
}

// True as soon as the set has a track, even if none of them could be drawn.
bool CGBDPoints::Draw(CGISZoom* view, TCanvas* canvas, const IColorScale* scale, int mapType, int lineStyle,
                      int percent)
{
    const uint32_t tracks = TrackLayer.GetCount();
    for (uint32_t t = 0; t < tracks; ++t) DrawTrackAt(t, view, canvas, scale, mapType, lineStyle, percent);
    if (tracks == 0) return false;
    if (!view || !canvas) return true;
    // A small area stays visible when zoomed out: a frame around it.
    TrackLayer.Refresh();
    // Written as a negated test so that NaN extents leave here too, as inverted ones do.
    if (!(TrackLayer.MaxX >= TrackLayer.MinX && TrackLayer.MaxY >= TrackLayer.MinY)) return true;
    const int x1 = view->WorldToScreenX(TrackLayer.MinX), x2 = view->WorldToScreenX(TrackLayer.MaxX);
    const int y1 = view->WorldToScreenY(TrackLayer.MaxY), y2 = view->WorldToScreenY(TrackLayer.MinY);
    const int left = std::min(x1, x2), right = std::max(x1, x2);
    const int top = std::min(y1, y2), bottom = std::max(y1, y2);
    // Only an area of at most 6 pixels both ways gets the frame. The 64-bit difference cannot
    // overflow for far-off coordinates.
    if (int64_t(right) - left > 6 || int64_t(bottom) - top > 6) return true;
    const int cx = view->GetWindowWidth() / 2, cy = view->GetWindowHeight() / 2;
    // Measures the ground distance across one pixel's diagonal at the window centre; a NaN
    // distance also ends here.
    if (!(view->GetDistance(cx, cy, cx + 1, cy + 1) > 2.0)) return true;
    canvas->Pen->Width = 2;
    canvas->Pen->Color = kSmallAreaFrame;
    const TBrushStyle keep = canvas->Brush->Style;
    // Rectangle fills with the brush, so a clear one is needed to keep the tracks visible inside
    // the frame.
    canvas->Brush->Style = bsClear;
    // An area from 100 to 104 is framed from 90 to 114.
    canvas->Rectangle(left - 10, top - 10, right + 10, bottom + 10);
    canvas->Brush->Style = keep;
    return true;
}

bool CGBDRecordSel::Draw(CGISZoom* view, TCanvas* canvas, const IColorScale* scale, int mapType, int lineStyle,
                         int percent)
{
    bool any = false;
    for (uint32_t i = 0; i < GetCount(); ++i)
        if (GetAt(i)->Points.Draw(view, canvas, scale, mapType, lineStyle, percent)) any = true;
    return any;
}
