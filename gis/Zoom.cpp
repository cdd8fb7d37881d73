/*
 * Maps world coordinates to window pixels and back while zooming, scrolling and resizing. The
 * state is a centre and a wanted size per axis; from these the visible window is derived, widened
 * on one axis to keep the aspect, and from that window the scale. Changes to the view end in
 * UpdateVisibleX and UpdateVisibleY, which fit the state to the limits and recompute the scale.
 * Because either axis can alter the other's window, each has a dirty flag that reads check first.
 * Limits start empty and must be extended or set before the view is useful.
 */
#include "gis/Zoom.h"

#include <algorithm>
#include <cmath>

#include "gis/Projection.h"

namespace {

constexpr double kFloatMax = 3.4028234663852886e38;

int SaturateInt(double v)
{
    // NaN needs its own test, since it fails both comparisons below and converting it to int is
    // undefined, as is converting a value out of range.
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(v);
}

// Bounds the shown size of one axis by the minimum size and the limits, and
// keeps the view within half the limits' size beyond them.
void FitAxis(double& centre, double& shown, double& limMin, double& limMax, double minShown)
{
    limMax = std::clamp(limMax, -kFloatMax, kFloatMax);
    limMin = std::clamp(limMin, -kFloatMax, kFloatMax);
    const double size = limMax - limMin;
    if (shown < minShown) shown = minShown;
    // The limits win over the minimum size. With empty limits the size is negative and so becomes
    // the shown size, which is why Zoom and ZoomAt test for a negative one.
    if (size < shown) shown = size;
    // With limits 0 to 100 and 40 shown, the view may reach from -50 to 150, so the centre stays
    // within -30 to 130; a centre of 200 becomes 130.
    if (centre - shown / 2 < limMin - size / 2) centre = limMin - size / 2 + shown / 2;
    if (centre + shown / 2 > limMax + size / 2) centre = limMax + size / 2 - shown / 2;
}

} // namespace

CZoom::CZoom()
{
    // Reset leaves the aspect, the keep-scale flag, the window size and the minimum sizes alone,
    // so they get their values here.
    m_Aspect = 1.0;
    m_KeepScale = 0;
    m_WinW = 1;
    m_WinH = 1;
    m_MinShownW = 1.0 / 240;
    m_MinShownH = 1.0 / 240;
    Reset();
}

void CZoom::Reset()
{
    m_UnitsPerPixelX = m_UnitsPerPixelY = 1.0;
    m_PixelsPerUnitX = m_PixelsPerUnitY = 1.0;
    m_DirtyX = m_DirtyY = 0;
    m_CenterX = m_CenterY = 0.0;
    m_ShownW = m_ShownH = 0.0;
    // The limits start inside out, so the first ExtendLimits takes over its rectangle unchanged.
    m_LimMinX = m_LimMinY = kFloatMax;
    m_LimMaxX = m_LimMaxY = -kFloatMax;
    UpdateVisible();
}

void CZoom::FitX()
{
    FitAxis(m_CenterX, m_ShownW, m_LimMinX, m_LimMaxX, m_MinShownW);
}

void CZoom::FitY()
{
    FitAxis(m_CenterY, m_ShownH, m_LimMinY, m_LimMaxY, m_MinShownH);
}

void CZoom::UpdateVisible()
{
    m_VisMinX = m_CenterX - m_ShownW / 2;
    m_VisMaxX = m_CenterX + m_ShownW / 2;
    m_VisMinY = m_CenterY - m_ShownH / 2;
    m_VisMaxY = m_CenterY + m_ShownH / 2;
    // Without a usable size, window or aspect, the visible window stays exactly the shown
    // rectangle.
    if (!(m_ShownW > 0) || !(m_ShownH > 0) || m_Aspect == 0 || m_WinW == 0 || m_WinH == 0) return;
    // g compares the units per pixel of y with those of x. A 200 by 100 window showing 100 by 100
    // units has 1 against 0.5, so g is 2 and the visible width grows to 200 units, giving 1 unit
    // per pixel on both axes. With g below 1 the height grows instead. The shown size itself is
    // not changed.
    const double g = (m_ShownH / m_WinH) / (m_ShownW / m_WinW) / m_Aspect;
    if (g > 1) {
        m_VisMinX = m_CenterX - m_ShownW * g / 2;
        m_VisMaxX = m_CenterX + m_ShownW * g / 2;
        m_DirtyX = 1;
    } else if (g < 1) {
        m_VisMinY = m_CenterY - (m_ShownH / 2) / g;
        m_VisMaxY = m_CenterY + (m_ShownH / 2) / g;
        m_DirtyY = 1;
    }
}

void CZoom::UpdateVisibleX()
{
    const double oldMinY = m_VisMinY, oldMaxY = m_VisMaxY;
    // Both axes are fitted, because the widening in UpdateVisible depends on the two shown sizes
    // together.
    FitX();
    FitY();
    UpdateVisible();
    // The other axis's scale is stale once its visible window moved.
    if (m_VisMinY != oldMinY || m_VisMaxY != oldMaxY) m_DirtyY = 1;
    const double d = m_VisMaxX - m_VisMinX;
    if (d > 0 && m_WinW != 0) {
        m_UnitsPerPixelX = d / m_WinW;
        m_PixelsPerUnitX = m_WinW / d;
    } else {
        m_UnitsPerPixelX = m_PixelsPerUnitX = 1.0;
    }
    // Cleared last, because UpdateVisible may have set it again on the way.
    m_DirtyX = 0;
}

void CZoom::UpdateVisibleY()
{
    const double oldMinX = m_VisMinX, oldMaxX = m_VisMaxX;
    FitX();
    FitY();
    UpdateVisible();
    if (m_VisMinX != oldMinX || m_VisMaxX != oldMaxX) m_DirtyX = 1;
    const double d = m_VisMaxY - m_VisMinY;
    if (d > 0 && m_WinH != 0) {
        m_UnitsPerPixelY = d / m_WinH;
        m_PixelsPerUnitY = m_WinH / d;
    } else {
        m_UnitsPerPixelY = m_PixelsPerUnitY = 1.0;
    }
    m_DirtyY = 0;
}

void CZoom::SetWindowSize(int width, int height)
{
    // A size of 0 or less is no window.
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (m_KeepScale) {
        // The new shown size must be worked out before the window size is stored, since the
        // getters may recompute a dirty scale from the old one. At 0.5 units per pixel, a width of
        // 800 shows 400 units. Without the flag the shown size stays and the scale changes.
        m_ShownW = width * GetUnitsPerPixelX();
        m_ShownH = height * GetUnitsPerPixelY();
    }
    m_WinW = width;
    m_WinH = height;
    UpdateVisibleX();
    UpdateVisibleY();
}

bool CZoom::SetUnitsPerPixel(double units)
{
    // Written as a negation so that NaN is refused too.
    if (!(units > 0)) return false;
    m_UnitsPerPixelX = m_UnitsPerPixelY = units;
    m_ShownW = units * m_WinW;
    m_ShownH = units * m_WinH;
    // Limits too small for the requested scale are widened about their middle; otherwise FitAxis
    // would cut the shown size and the scale would be lost. Limits 0 to 100 with 200 units shown
    // become -50 to 150.
    if (m_LimMaxX - m_LimMinX < m_ShownW) {
        m_CenterX = (m_LimMinX + m_LimMaxX) / 2;
        m_LimMinX = m_CenterX - m_ShownW / 2;
        m_LimMaxX = m_CenterX + m_ShownW / 2;
    }
    if (m_LimMaxY - m_LimMinY < m_ShownH) {
        m_CenterY = (m_LimMinY + m_LimMaxY) / 2;
        m_LimMinY = m_CenterY - m_ShownH / 2;
        m_LimMaxY = m_CenterY + m_ShownH / 2;
    }
    UpdateVisibleX();
    UpdateVisibleY();
    return true;
}

bool CZoom::ZoomAt(double factor, int px, int py)
{
    // A factor above 1 shows more of the world, one below 1 less. The checks come before any
    // change, so a refused call leaves the view as it was.
    if (!(factor >= 0.1) || m_ShownW < 0 || m_ShownH < 0) return false;
    if (factor * m_ShownW > kFloatMax || factor * m_ShownH > kFloatMax) return false;
    double wx = 0, wy = 0;
    if (!ScreenToWorldX(px, wx) || !ScreenToWorldY(py, wy)) return false;
    m_ShownW *= factor;
    // The world point under the pixel keeps its place because its distance to the centre grows
    // with the shown size: point 10, centre 20 and factor 2 give centre 30. FitAxis may still
    // shift the result near the limits.
    m_CenterX = wx + factor * (m_CenterX - wx);
    UpdateVisibleX();
    m_ShownH *= factor;
    m_CenterY = wy + factor * (m_CenterY - wy);
    UpdateVisibleY();
    return true;
}

bool CZoom::Zoom(double factor)
{
    if (!(factor >= 0.1) || m_ShownW < 0 || m_ShownH < 0) return false;
    if (factor * m_ShownW > kFloatMax || factor * m_ShownH > kFloatMax) return false;
    m_ShownW *= factor;
    m_ShownH *= factor;
    UpdateVisibleX();
    UpdateVisibleY();
    return true;
}

bool CZoom::ScrollX(int pixels)
{
    double w0 = 0, w1 = 0;
    if (!ScreenToWorldX(0, w0) || !ScreenToWorldX(pixels, w1)) return false;
    m_CenterX += w1 - w0;
    UpdateVisibleX();
    return true;
}

bool CZoom::ScrollY(int pixels)
{
    double w0 = 0, w1 = 0;
    if (!ScreenToWorldY(0, w0) || !ScreenToWorldY(pixels, w1)) return false;
    // Screen y runs downwards, so a positive pixel count lowers the centre: 50 pixels at 2 units
    // each move it by -100.
    m_CenterY += w1 - w0;
    UpdateVisibleY();
    return true;
}

bool CZoom::ExtendLimits(double x1, double y1, double x2, double y2)
{
    // Rectangles without width or height are refused, and with them the inside-out box of an empty
    // waypoint list. The view is not recomputed here.
    if (!(x1 < x2) || !(y1 < y2)) return false;
    m_LimMinX = std::min(m_LimMinX, x1);
    m_LimMaxX = std::max(m_LimMaxX, x2);
    m_LimMinY = std::min(m_LimMinY, y1);
    m_LimMaxY = std::max(m_LimMaxY, y2);
    return true;
}

// The given pixel becomes the new centre, not a corner. All conversions use the old scale, so they
// are finished before the centre and size are overwritten.
void CZoom::ZoomToRect(int px, int py, int width, int height)
{
    double cx = 0, cy = 0, x0 = 0, xw = 0, y0 = 0, yh = 0;
    if (!ScreenToWorldX(px, cx)) cx = 0;
    if (!ScreenToWorldY(py, cy)) cy = 0;
    ScreenToWorldX(width, xw);
    ScreenToWorldX(0, x0);
    ScreenToWorldY(height, yh);
    ScreenToWorldY(0, y0);
    m_CenterX = cx;
    m_CenterY = cy;
    // A failed conversion leaves both ends 0, and the zero size is then raised to the minimum by
    // FitAxis.
    m_ShownW = std::fabs(xw - x0);
    m_ShownH = std::fabs(yh - y0);
    UpdateVisibleX();
    UpdateVisibleY();
}

int CZoom::WorldToScreenX(double x)
{
    ReadX();
    if (!(m_VisMinX < m_VisMaxX)) return 0;
    return SaturateInt((x - m_VisMinX) * m_PixelsPerUnitX);
}

int CZoom::WorldToScreenY(double y)
{
    ReadY();
    if (!(m_VisMinY < m_VisMaxY)) return 0;
    // The lowest visible y lies at the bottom of the window: with height 100, window 0 to 50 and 2
    // pixels per unit, y 10 gives 80.
    return SaturateInt(m_WinH - m_PixelsPerUnitY * (y - m_VisMinY));
}

bool CZoom::ScreenToWorldX(int px, double& x)
{
    ReadX();
    // On failure x is left untouched, so callers preset it.
    if (!(m_VisMinX < m_VisMaxX) || m_PixelsPerUnitX == 0) return false;
    x = m_VisMinX + m_UnitsPerPixelX * px;
    return true;
}

bool CZoom::ScreenToWorldY(int py, double& y)
{
    ReadY();
    if (!(m_VisMinY < m_VisMaxY) || m_PixelsPerUnitY == 0) return false;
    y = m_VisMinY + m_UnitsPerPixelY * (static_cast<double>(m_WinH) - py);
    return true;
}

void CZoom::Copy(const CZoom& other)
{
    *this = other;
}

double CZoom::GetUnitsPerPixelX()
{
    ReadX();
    return m_UnitsPerPixelX;
}
double CZoom::GetUnitsPerPixelY()
{
    ReadY();
    return m_UnitsPerPixelY;
}
double CZoom::GetPixelsPerUnitX()
{
    ReadX();
    return m_PixelsPerUnitX;
}
double CZoom::GetPixelsPerUnitY()
{
    ReadY();
    return m_PixelsPerUnitY;
}
// The centre is read through the dirty check as well, because the recomputation may move it back
// within the limits.
double CZoom::GetCenterX()
{
    ReadX();
    return m_CenterX;
}
double CZoom::GetCenterY()
{
    ReadY();
    return m_CenterY;
}
double CZoom::GetVisibleMinX()
{
    ReadX();
    return m_VisMinX;
}
double CZoom::GetVisibleMaxX()
{
    ReadX();
    return m_VisMaxX;
}
double CZoom::GetVisibleMinY()
{
    ReadY();
    return m_VisMinY;
}
double CZoom::GetVisibleMaxY()
{
    ReadY();
    return m_VisMaxY;
}

double CGISZoom::GetDistance(int px1, int py1, int px2, int py2)
{
    if (!m_pProjection) return -1;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!ScreenToWorldX(px1, x1)) x1 = 0;
    if (!ScreenToWorldY(py1, y1)) y1 = 0;
    if (!ScreenToWorldX(px2, x2)) x2 = 0;
    if (!ScreenToWorldY(py2, y2)) y2 = 0;
    return m_pProjection->Distance(x1, y1, x2, y2);
}

int CGISZoom::LengthToPixels(double length, double x)
{
    // The ends are converted separately, so the result matches the pixels they are drawn at. Two
    // saturated ends can differ by up to 4294967295, hence the 64-bit difference and the clamp.
    const int64_t d = int64_t(WorldToScreenX(x + length)) - WorldToScreenX(x);
    return static_cast<int>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
}
