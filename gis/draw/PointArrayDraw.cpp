// Drawing of screen point arrays: vertex marks, polylines per part and
// polygons.
#include "gis/PointArray.h"
#include "platform/gdi/Graphics.h"

bool TPointArray::DrawVertices(TCanvas* canvas, int size) const
{
    if (!canvas || !m_nCount) return false;
    canvas->Pen->Width = 1;
    // The brush takes the pen colour so that squares and circles come out filled.
    canvas->Brush->Color = canvas->Pen->Color;
    if (size <= 0) return true;
    for (uint32_t i = 0; i < m_nCount; ++i) {
        const TPoint& p = m_pPoints[i];
        // Points on or beyond the edge of this range get no mark, but the others are still drawn.
        if (!(p.x > 0 && p.x < 16383 && p.y > 0 && p.y < 16383)) continue;
        if (size == 1)
            canvas->SetPixel(p.x, p.y, canvas->Pen->Color);
        else if (size <= 4)
            canvas->Rectangle(p.x - size, p.y - size, p.x + size, p.y + size);
        else
            canvas->Ellipse(p.x - size, p.y - size, p.x + size, p.y + size);
    }
    return true;
}

bool TPointArray::DrawPolyline(TCanvas* canvas, bool marks)
{
    if (!canvas || !m_nCount) return false;
    // m_Parts holds the start index of each part; an empty list gets one part covering the whole
    // array, which is why this method is not const.
    if (m_Parts.GetCount() == 0) m_Parts.Add(0);
    const uint32_t parts = m_Parts.GetCount();
    for (uint32_t k = 0; k < parts; ++k) {
        const uint32_t s = m_Parts[k];
        // A part ends where the next begins: starts 0 and 4 over ten points give points 0 to 3 and
        // 4 to 9.
        uint32_t e = k + 1 < parts ? m_Parts[k + 1] : m_nCount;
        if (e > m_nCount) e = m_nCount;
        if (s < e && e - s >= 2 && e - s <= uint32_t(INT32_MAX)) canvas->Polyline(m_pPoints + s, int(e - s));
    }
    // Marks come after the lines because DrawVertices sets the pen width to 1.
    if (marks) return DrawVertices(canvas, 5);
    return true;
}

bool TPointArray::DrawLines(TCanvas* canvas, TColor color, int width, bool marks)
{
    if (!canvas || !m_nCount) return false;
    canvas->Pen->Color = color;
    canvas->Pen->Width = width;
    return DrawPolyline(canvas, marks);
}

bool TPointArray::DrawPolygon(TCanvas* canvas, bool marks) const
{
    if (!canvas || m_nCount < 3 || m_nCount > uint32_t(INT32_MAX)) return false;
    // The parts are ignored here: all points form one outline.
    canvas->Polygon(m_pPoints, int(m_nCount));
    if (marks) return DrawVertices(canvas, 5);
    return true;
}
