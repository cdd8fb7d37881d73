// Drawing of the screen copies of tracks.
#include "gis/PointIdxArray.h"
#include "gis/Track.h"
#include "platform/gdi/Graphics.h"

namespace {

// A mark of the given size at every point strictly inside the drawable
// range: a pixel, a square, or a circle above size 4.
void Marks(TCanvas* canvas, const TPoint* pts, uint32_t n, int size)
{
    canvas->Pen->Width = 1;
    canvas->Brush->Color = canvas->Pen->Color;
    if (size <= 0) return;
    for (uint32_t i = 0; i < n; ++i) {
        const TPoint& p = pts[i];
        if (!(p.x > 0 && p.x < 16383 && p.y > 0 && p.y < 16383)) continue;
        if (size == 1)
            canvas->SetPixel(p.x, p.y, canvas->Pen->Color);
        else if (size <= 4)
            canvas->Rectangle(p.x - size, p.y - size, p.x + size, p.y + size);
        else
            canvas->Ellipse(p.x - size, p.y - size, p.x + size, p.y + size);
    }
}

} // namespace

bool TPointIdxArray::DrawPoints(TCanvas* canvas, uint32_t first, uint32_t n, int size) const
{
    if (!canvas || !m_nCount || uint64_t(first) + n > m_nCount) return false;
    Marks(canvas, m_pPoints + first, n, size);
    return true;
}

bool TPointIdxArray::DrawLines(TCanvas* canvas, uint32_t first, uint32_t n, bool marks) const
{
    if (!canvas || !m_nCount || n < 2 || uint64_t(first) + n > m_nCount) return false;
    // Batches of 200 points sharing their end points; a rest of 201 to 299
    // points goes in one polyline.
    uint32_t at = first, left = n;
    while (left > 200) {
        if (left > 299) {
            canvas->Polyline(m_pPoints + at, 200);
            at += 199;
            left -= 199;
        } else {
            canvas->Polyline(m_pPoints + at, int(left));
            left = 0;
        }
    }
    if (left >= 2) canvas->Polyline(m_pPoints + at, int(left));
    if (marks) return DrawPoints(canvas, first, n, 5);
    return true;
}

bool TPointIdxArray::DrawPolyline(TCanvas* canvas, TColor color, int penWidth, bool marks) const
{
    if (!canvas || !m_nCount) return false;
    canvas->Pen->Color = color;
    canvas->Pen->Width = penWidth;
    return DrawAllLines(canvas, marks);
}

bool DTrack::Draw(TCanvas* canvas) const
{
    return m_Screen.DrawPolyline(canvas, TColor(LineColor), Width, Selected != 0);
}
