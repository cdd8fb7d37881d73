/*
 * Converts client pixels to world coordinates and keeps the read-outs of a measured path or area.
 * The measures are computed on demand: a change sets AttributesDirty, the next update call turns
 * that into one stale flag for length and one for area, and each update clears its own flag when
 * it recalculates. Without a projection the read-outs carry a prompt instead of a measure. Drawing
 * works from the screen points and does not need the measures to be current.
 */
#include "map/MapTools.h"

#include "gis/Projection.h"
#include "gis/Zoom.h"
#include "platform/gdi/Graphics.h"

// With the visible left edge at 100 and 0.5 units per pixel, pixel 40 gives 120. The test !(lo <
// hi) also rejects limits that are not numbers.
double ViewPixelToWorldX(CZoom* view, int x)
{
    if (!view) return 0;
    const double lo = view->GetVisibleMinX(), hi = view->GetVisibleMaxX();
    if (!(lo < hi) || view->GetPixelsPerUnitX() == 0) return 0;
    return lo + double(x) * view->GetUnitsPerPixelX();
}

double ViewPixelToWorldY(CZoom* view, int y)
{
    if (!view) return 0;
    const double lo = view->GetVisibleMinY(), hi = view->GetVisibleMaxY();
    if (!(lo < hi) || view->GetPixelsPerUnitY() == 0) return 0;
    // Client y grows downwards and world y upwards, hence the subtraction from the height: height
    // 400, y 100, bottom 1000 and 2 units per pixel give 1600. The subtraction is done in 64 bits
    // so that an extreme y cannot overflow.
    return lo + double(view->GetWindowHeight() - int64_t(y)) * view->GetUnitsPerPixelY();
}

CMapDistance::CMapDistance() : DPoints(nullptr) { Reset(); }

CMapDistance::~CMapDistance() { Reset(); }

// Mode and Projection are left as they are, so measuring can start again in the same way after a
// reset.
void CMapDistance::Reset()
{
    RemoveAll();
    Length = North = East = Area = 0;
    LengthText = LengthText2 = NorthText = EastText = HectareText = SqKmText = AnsiString();
    LengthStale = AreaStale = 0;
    GeometryDirty = 0;
    AttributesDirty = 0;
}

void CMapDistance::SetProjection(CProjection* projection)
{
    Reset();
    Projection = projection;
}

namespace {

// A component read-out: kilometres from 10 km on, else metres.
AnsiString ComponentText(double v, const char* posKm, const char* negKm, const char* posM, const char* negM)
{
    // The sign chooses the direction word and the size is printed without it: 12500 north reads
    // "Norte: 12.50 Km". Exactly 10000 either way already counts as kilometres, and zero takes the
    // positive word.
    AnsiString s;
    if (v <= -10000 || v >= 10000)
        s.sprintf(v >= 0 ? posKm : negKm, (v >= 0 ? v : -v) * 0.001);
    else
        s.sprintf(v >= 0 ? posM : negM, v >= 0 ? v : -v);
    return s;
}

} // namespace

void CMapDistance::UpdateDistance()
{
    if (!Projection) {
        LengthText = "Debe indicar el sistema de proyecci\363n.";
        LengthText2 = LengthText;
        NorthText = EastText = AnsiString();
        return;
    }
    // Length and area share one dirty mark, so both stale flags are raised before it is cleared.
    // Raising just one would leave the other read-out on its old value.
    if (AttributesDirty) {
        LengthStale = AreaStale = 1;
        AttributesDirty = 0;
    }
    if (!LengthStale) return;
    LengthStale = 0;
    double sumDx = 0, sumDy = 0;
    // Length follows the path, while the two sums are signed net offsets: a path that returns to
    // its start has a length but almost no north or east part.
    Length = GetLength(Projection->GetProjectionBase(), sumDx, sumDy);
    East = sumDx;
    North = sumDy;
    if (Length >= 10000)
        LengthText.sprintf("%.2f Km", Length * 0.001);
    else
        LengthText.sprintf("%7.2f m", Length);
    LengthText2 = LengthText;
    NorthText = ComponentText(North, "Norte: %.2f Km", "Sur:  %.2f Km", "Norte: %7.2f m", "Sur: %7.2f m");
    EastText = ComponentText(East, "Este: %.2f Km", "Oeste: %.2f Km", "Este: %7.2f m", "Oeste:%7.2f m");
}

void CMapDistance::UpdateArea()
{
    if (!Projection) {
        Area = 0;
        HectareText = "Debe Indicar el sistema de proyecci\363n";
        SqKmText = AnsiString();
        return;
    }
    if (AttributesDirty) {
        LengthStale = AreaStale = 1;
        AttributesDirty = 0;
    }
    if (!AreaStale) return;
    AreaStale = 0;
    Area = GetArea(Projection->GetProjectionBase());
    // The area is in square metres: 250000 reads as 25.00 Ha and 0.25 Km^2.
    HectareText.sprintf("%.2lf Ha", Area * 1e-4);
    SqKmText.sprintf("%.2lf Km^2", Area * 1e-6);
}

bool CMapDistance::DrawLine(TCanvas* canvas)
{
    if (!canvas) return false;
    const TPenMode old = canvas->Pen->Mode;
    canvas->Pen->Width = 1;
    // pmNot inverts the pixels already on the canvas, so drawing the same line a second time
    // restores them. The old mode is put back at the end, but width and colour keep their new
    // values.
    canvas->Pen->Mode = pmNot;
    canvas->Pen->Color = clWhite;
    const bool ok = DrawPolyline(canvas, true);
    canvas->Pen->Mode = old;
    return ok;
}

bool CMapDistance::DrawArea(TCanvas* canvas, bool marks)
{
    if (!canvas) return false;
    const TPenMode old = canvas->Pen->Mode;
    canvas->Pen->Width = 1;
    canvas->Pen->Mode = pmNot;
    canvas->Pen->Color = TColor(0xB4B4B4);
    canvas->Brush->Style = bsSolid;
    bool ok = true;
    if (Screen().GetCount() >= 3) ok = DrawPolygon(canvas, false);
    // The marks are drawn even when the outline failed or has too few points, because DrawVertices
    // stands before ok in the expression.
    if (marks) ok = DrawVertices(canvas, 2) && ok;
    canvas->Pen->Mode = old;
    return ok;
}
