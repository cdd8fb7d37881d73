// The filled drawing of screen point arrays, which needs the polygon filler.
#include "gis/PointArray.h"
#include "map/PolyFill.h"
#include "platform/gdi/Graphics.h"

// The part starts go along, so the parts become rings of one polygon and a part inside another
// leaves a hole.
bool FillPolygon(TCanvas* canvas, TPointArray* points, TColor fillColor, TColor lineColor)
{
    if (!points || points->GetCount() < 3) return false;
    const CArray<uint32_t>& parts = points->GetParts();
    return FillPolygonPoints(canvas, points->GetPoints(), points->GetCount(), parts.GetData(),
                             int(parts.GetCount()), fillColor, lineColor);
}

bool TPointArray::DrawFilled(TCanvas* canvas, TColor lineColor, TColor fillColor, bool marks)
{
    if (!canvas || !m_nCount) return false;
    // A fill colour of -1 means lines without a fill.
    if (fillColor == -1) return DrawLines(canvas, lineColor, 1, marks);
    canvas->Pen->Color = lineColor;
    canvas->Brush->Color = fillColor;
    // The result is not used: with one or two points nothing is filled, yet the marks are still
    // drawn.
    FillPolygon(canvas, this, fillColor, lineColor);
    if (marks) return DrawVertices(canvas, 5);
    return true;
}
