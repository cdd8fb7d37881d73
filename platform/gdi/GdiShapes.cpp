// Shapes: polygons, rectangles, ellipses, wide pens (through a mask drawn by
// the toolkit), brush fills and single pixels.
#include "platform/gdi/Gdi.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <cstdint>

#include "platform/gdi/GdiCore.h"

using namespace gdi;

namespace {

// A brush span: solid brushes in one go, hatched ones pixel by pixel.
void BrushSpan(DeviceContext* dc, int y, int x0, int x1, const GdiBrush* br, int rop)
{
    GdiBitmap* s = dc->surface;
    if (NullBrush(br) || x1 <= x0) return;
    if (br->style != BS_HATCHED) {
        FillSpan(s, y, x0, x1, gdi::ColorToPixel(s, br->color), rop);
        return;
    }
    uint32_t fg = gdi::ColorToPixel(s, br->color), bg = gdi::ColorToPixel(s, dc->bkColor);
    for (int x = x0; x < x1; ++x) {
        if (HatchCovers(br->hatch, x, y))
            FillSpan(s, y, x, x + 1, fg, rop);
        else if (dc->bkMode == OPAQUE)
            FillSpan(s, y, x, x + 1, bg, rop);
    }
}

// A device rectangle filled with a brush, within the clip.
void BrushRect(DeviceContext* dc, RECT r, const GdiBrush* br, int rop)
{
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    r = Intersect(r, clip);
    for (int y = r.top; y < r.bottom; ++y) BrushSpan(dc, y, r.left, r.right, br, rop);
}

constexpr QRgb kPenMark = 0xFF00FF00;
constexpr QRgb kBrushMark = 0xFF0000FF;

// Draws with the toolkit into a mask over the device box (clipped), then
// applies pen and brush with the DC's pen mode. draw receives a painter in
// device coordinates.
template <class Draw>
void MaskShape(DeviceContext* dc, RECT box, const GdiPen* pen, const GdiBrush* br, Draw draw)
{
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    box = Intersect(box, clip);
    if (Empty(box)) return;
    QImage mask(box.right - box.left, box.bottom - box.top, QImage::Format_RGB32);
    if (mask.isNull()) return;
    mask.fill(0xFF000000);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(-box.left, -box.top);
        draw(p);
    }
    GdiBitmap* s = dc->surface;
    uint32_t pv = NullPen(pen) ? 0 : gdi::ColorToPixel(s, pen->color);
    for (int y = box.top; y < box.bottom; ++y) {
        const auto* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y - box.top));
        int x = box.left;
        while (x < box.right) {
            QRgb c = m[x - box.left] & 0x00FFFFFF;
            int x2 = x + 1;
            while (x2 < box.right && (m[x2 - box.left] & 0x00FFFFFF) == c) ++x2;
            if (c & 0x00FF00) {
                if (!NullPen(pen)) FillSpan(s, y, x, x2, pv, dc->rop2);
            } else if (c & 0x0000FF) {
                BrushSpan(dc, y, x, x2, br, dc->rop2);
            }
            x = x2;
        }
    }
}

QPen MaskPen(const GdiPen* pen)
{
    if (NullPen(pen)) return QPen(Qt::NoPen);
    QPen p{QColor::fromRgb(kPenMark)};
    p.setWidth(std::max(1, pen->width));
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

int PenExtra(const GdiPen* pen) { return NullPen(pen) ? 0 : std::max(1, pen->width) + 1; }

// The part of segment a-b inside box (expanded), or false.
bool ClipSegment(double& ax, double& ay, double& bx, double& by, const RECT& box)
{
    double t0 = 0, t1 = 1, dx = bx - ax, dy = by - ay;
    auto edge = [&](double p, double q) {
        if (p == 0) return q >= 0;
        double t = q / p;
        if (p < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!edge(-dx, ax - box.left) || !edge(dx, box.right - ax) || !edge(-dy, ay - box.top) ||
        !edge(dy, box.bottom - ay))
        return false;
    double nax = ax + t0 * dx, nay = ay + t0 * dy;
    bx = ax + t1 * dx;
    by = ay + t1 * dy;
    ax = nax;
    ay = nay;
    return true;
}

} // namespace

namespace gdi {

void WideSegment(DeviceContext* dc, POINT a, POINT b, const GdiPen* pen)
{
    int e = PenExtra(pen);
    RECT box{Sat(int64_t(std::min(a.x, b.x)) - e), Sat(int64_t(std::min(a.y, b.y)) - e),
             Sat(int64_t(std::max(a.x, b.x)) + e + 1), Sat(int64_t(std::max(a.y, b.y)) + e + 1)};
    RECT clip;
    if (!gdi::DeviceClip(dc, &clip)) return;
    RECT wide{clip.left - e, clip.top - e, clip.right + e, clip.bottom + e};
    double ax = a.x, ay = a.y, bx = b.x, by = b.y;
    if (!ClipSegment(ax, ay, bx, by, wide)) return;
    MaskShape(dc, box, pen, nullptr, [&](QPainter& p) {
        p.setPen(MaskPen(pen));
        p.drawLine(QPointF(ax, ay), QPointF(bx, by));
    });
}

void WidePolyline(DeviceContext* hdc, const POINT* pts, int count)
{
    int64_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    QPainterPath path;
    for (int i = 0; i < count; ++i) {
        POINT p = ToDevice(hdc, pts[i].x, pts[i].y);
        l = std::min<int64_t>(l, p.x); t = std::min<int64_t>(t, p.y);
        r = std::max<int64_t>(r, p.x); b = std::max<int64_t>(b, p.y);
        if (i == 0) path.moveTo(p.x, p.y); else path.lineTo(p.x, p.y);
    }
    int e = PenExtra(hdc->pen);
    MaskShape(hdc, RECT{Sat(l - e), Sat(t - e), Sat(r + e + 1), Sat(b + e + 1)}, hdc->pen, nullptr,
              [&](QPainter& p) {
                  p.setPen(MaskPen(hdc->pen));
                  p.setBrush(Qt::NoBrush);
                  p.drawPath(path);
              });
}

} // namespace gdi

BOOL Polygon(HDC hdc, const POINT* pts, int count)
{
    if (!hdc || !pts || count < 2) return FALSE;
    if (!hdc->surface) return TRUE;
    QPolygon poly;
    poly.reserve(count);
    int64_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (int i = 0; i < count; ++i) {
        POINT p = ToDevice(hdc, pts[i].x, pts[i].y);
        poly << QPoint(p.x, p.y);
        l = std::min<int64_t>(l, p.x); t = std::min<int64_t>(t, p.y);
        r = std::max<int64_t>(r, p.x); b = std::max<int64_t>(b, p.y);
    }
    // A pen of one pixel draws the outline as Polyline draws its segments
    // (styles included), after the fill; a wider one goes into the mask.
    const bool thin = !NullPen(hdc->pen) && hdc->pen->width <= 1;
    const GdiPen* maskPen = thin ? nullptr : hdc->pen;
    if (!NullBrush(hdc->brush) || maskPen) {
        int e = PenExtra(maskPen);
        MaskShape(hdc, RECT{Sat(l - e), Sat(t - e), Sat(r + e + 1), Sat(b + e + 1)}, maskPen, hdc->brush,
                  [&](QPainter& p) {
                      p.setPen(Qt::NoPen);
                      if (!NullBrush(hdc->brush)) {
                          p.setBrush(QColor::fromRgb(kBrushMark));
                          p.drawPolygon(poly, hdc->polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
                      }
                      if (maskPen) {
                          p.setPen(MaskPen(maskPen));
                          p.setBrush(Qt::NoBrush);
                          p.drawPolygon(poly);
                      }
                  });
    }
    if (thin) {
        for (int i = 0; i < count; ++i) {
            const QPoint a = poly[i], c = poly[(i + 1) % count];
            PenSegment(hdc, POINT{a.x(), a.y()}, POINT{c.x(), c.y()});
        }
    }
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    if (!hdc) return FALSE;
    if (!hdc->surface) return TRUE;
    RECT r = Normalized(hdc, left, top, right, bottom);
    const GdiPen* pen = hdc->pen;
    if (NullPen(pen)) {
        // Without a pen the filled area is one pixel smaller each way.
        BrushRect(hdc, RECT{r.left, r.top, Sat(int64_t(r.right) - 1), Sat(int64_t(r.bottom) - 1)}, hdc->brush,
                  hdc->rop2);
        return TRUE;
    }
    int w = std::max(1, pen->width);
    if (w == 1) {
        // Corners in 64 bits: the rectangle may span the whole int range.
        const int64_t l = r.left, t = r.top, rr = int64_t(r.right) - 1, b = int64_t(r.bottom) - 1;
        BrushRect(hdc, RECT{Sat(l + 1), Sat(t + 1), Sat(rr), Sat(b)}, hdc->brush, hdc->rop2);
        if (rr == l || b == t) {
            RasterLine(hdc, l, t, rr, b, true, pen, hdc->rop2);
            return TRUE;
        }
        const int64_t c[4][2] = {{l, t}, {rr, t}, {rr, b}, {l, b}};
        for (int i = 0; i < 4; ++i)
            RasterLine(hdc, c[i][0], c[i][1], c[(i + 1) % 4][0], c[(i + 1) % 4][1], false, pen, hdc->rop2);
        return TRUE;
    }
    // Wide pens: the frame is centred on the rectangle's edge, or lies inside
    // it for PS_INSIDEFRAME.
    int half = pen->style == PS_INSIDEFRAME ? 0 : w / 2;
    int64_t grow = pen->style == PS_INSIDEFRAME ? 0 : w - 1 - half;
    RECT o{Sat(int64_t(r.left) - half), Sat(int64_t(r.top) - half), Sat(r.right + grow), Sat(r.bottom + grow)};
    RECT inner{Sat(int64_t(o.left) + w), Sat(int64_t(o.top) + w), Sat(int64_t(o.right) - w), Sat(int64_t(o.bottom) - w)};
    BrushRect(hdc, inner, hdc->brush, hdc->rop2);
    RECT clip;
    if (!gdi::DeviceClip(hdc, &clip)) return TRUE;
    uint32_t v = gdi::ColorToPixel(hdc->surface, pen->color);
    RECT oc = Intersect(o, clip);
    for (int y = oc.top; y < oc.bottom; ++y) {
        if (Empty(inner) || y < inner.top || y >= inner.bottom) {
            FillSpan(hdc->surface, y, oc.left, oc.right, v, hdc->rop2);
        } else {
            FillSpan(hdc->surface, y, oc.left, std::min(oc.right, std::max(oc.left, inner.left)), v, hdc->rop2);
            FillSpan(hdc->surface, y, std::max(oc.left, std::min(oc.right, inner.right)), oc.right, v, hdc->rop2);
        }
    }
    return TRUE;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    if (!hdc) return FALSE;
    if (!hdc->surface) return TRUE;
    RECT r = Normalized(hdc, left, top, right, bottom);
    if (int64_t(r.right) - r.left < 1 || int64_t(r.bottom) - r.top < 1) return TRUE;
    int e = PenExtra(hdc->pen);
    MaskShape(hdc, RECT{Sat(int64_t(r.left) - e), Sat(int64_t(r.top) - e), Sat(int64_t(r.right) + e),
                        Sat(int64_t(r.bottom) + e)},
              hdc->pen, hdc->brush, [&](QPainter& p) {
                  QRectF box(r.left, r.top, double(r.right) - r.left - 1, double(r.bottom) - r.top - 1);
                  p.setPen(Qt::NoPen);
                  if (!NullBrush(hdc->brush)) {
                      p.setBrush(QColor::fromRgb(kBrushMark));
                      p.drawEllipse(box.adjusted(0, 0, 1, 1));
                  }
                  if (!NullPen(hdc->pen)) {
                      p.setPen(MaskPen(hdc->pen));
                      p.setBrush(Qt::NoBrush);
                      p.drawEllipse(box);
                  }
              });
    return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    if (!hdc || !rect || !brush) return 0;
    if (!hdc->surface) return 1;
    BrushRect(hdc, Normalized(hdc, rect->left, rect->top, rect->right, rect->bottom), brush, R2_COPYPEN);
    return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    if (!hdc || !rect || !brush) return 0;
    if (!hdc->surface) return 1;
    RECT r = Normalized(hdc, rect->left, rect->top, rect->right, rect->bottom);
    if (Empty(r)) return 1;
    BrushRect(hdc, RECT{r.left, r.top, r.right, r.top + 1}, brush, R2_COPYPEN);
    if (int64_t(r.bottom) - r.top > 1)
        BrushRect(hdc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, brush, R2_COPYPEN);
    BrushRect(hdc, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, brush, R2_COPYPEN);
    if (int64_t(r.right) - r.left > 1)
        BrushRect(hdc, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, brush, R2_COPYPEN);
    return 1;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    if (!hdc || !hdc->surface) return CLR_INVALID;
    POINT p = ToDevice(hdc, x, y);
    RECT clip;
    if (!gdi::DeviceClip(hdc, &clip) || p.x < clip.left || p.x >= clip.right || p.y < clip.top ||
        p.y >= clip.bottom)
        return CLR_INVALID;
    uint32_t v = gdi::ColorToPixel(hdc->surface, color);
    gdi::WritePixel(hdc->surface, p.x, p.y, v);
    return gdi::PixelToColor(hdc->surface, v);
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color)
{
    return SetPixel(hdc, x, y, color) != CLR_INVALID ? TRUE : FALSE;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    if (!hdc || !hdc->surface) return CLR_INVALID;
    POINT p = ToDevice(hdc, x, y);
    RECT clip;
    if (!gdi::DeviceClip(hdc, &clip) || p.x < clip.left || p.x >= clip.right || p.y < clip.top ||
        p.y >= clip.bottom)
        return CLR_INVALID;
    return gdi::PixelToColor(hdc->surface, gdi::ReadPixel(hdc->surface, p.x, p.y));
}

