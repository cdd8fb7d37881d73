/*
 * Answers rectangle hit tests for polylines, symbols and images and widens a caller's running
 * extent by each item. The layers' UpdateExtents passes its own bounds by reference, and Grow
 * moves them outward only, skipping values that IsExtentCoord refuses. Only the symbol test
 * depends on the view.
 */
#include "gis/EditorLayers.h"

#include "gis/Zoom.h"

namespace {

void Grow(double v, double& lo, double& hi)
{
    if (!IsExtentCoord(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
}

} // namespace

bool DPolyLine::HitTest(double x1, double y1, double x2, double y2, CZoom*) { return CrossesRect(x1, y1, x2, y2); }

void DPolyLine::AddToExtent(double& minX, double& minY, double& maxX, double& maxY)
{
    Refresh();
    // An empty extent has its minimum above its maximum and must not reach the caller's bounds.
    if (!(MinX <= MaxX && MinY <= MaxY)) return;
    Grow(MinX, minX, maxX), Grow(MaxX, minX, maxX);
    Grow(MinY, minY, maxY), Grow(MaxY, minY, maxY);
}

bool DSymbol::IsVisible(CZoom* view) const
{
    if (!view) return false;
    // Size 5 at 2 pixels per unit gives 10 and just passes.
    return view->GetVisibleMinX() <= x && x <= view->GetVisibleMaxX() && view->GetVisibleMinY() <= y &&
           y <= view->GetVisibleMaxY() && Size * view->GetPixelsPerUnitX() >= 10;
}

bool DSymbol::ContainsPoint(double x1, double y1, double x2, double y2) const
{
    return std::min(x1, x2) <= x && x <= std::max(x1, x2) && std::min(y1, y2) <= y && y <= std::max(y1, y2);
}

bool DSymbol::HitTest(double x1, double y1, double x2, double y2, CZoom* view) const
{
    return IsVisible(view) && ContainsPoint(x1, y1, x2, y2);
}

void DSymbol::AddToExtent(double& minX, double& minY, double& maxX, double& maxY) const
{
    Grow(x, minX, maxX);
    Grow(y, minY, maxY);
}

bool DImage::HitTest(double x1, double y1, double x2, double y2, CZoom*) const
{
    return !(Left > x2 || Bottom() > y2 || Right() < x1 || Top < y1);
}

void DImage::AddToExtent(double& minX, double& minY, double& maxX, double& maxY) const
{
    // Negative pixel sizes turn the rectangle inside out and are skipped; without a graphic it
    // shrinks to the point (Left, Top), which still counts.
    if (Right() < Left || Top < Bottom()) return;
    Grow(Left, minX, maxX), Grow(Right(), minX, maxX);
    Grow(Bottom(), minY, maxY), Grow(Top, minY, maxY);
}
