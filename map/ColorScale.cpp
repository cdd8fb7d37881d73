/*
 * Places two overlays on a map, a colour legend and a bitmap, by anchors and by margins multiplied
 * with the drawing scale. For the legend, SetColors stores the classes and the style; Draw then
 * loads the scaled font into the canvas, asks GetSize for the box, positions it in the window and
 * paints a bar or a list. GetSize measures labels in the font the canvas holds, so the font has to
 * be set first. CMapBmp works out its place in a similar way inside a rectangle handed to it and
 * leaves the painting to its base class.
 */
#include "map/ColorScale.h"

#include <algorithm>
#include <cmath>

#include "gis/Zoom.h"
#include "platform/gdi/Graphics.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Casting a double outside the int range is undefined in C++, so scaled coordinates are narrowed
// through this helper.
int T(double v) { return SaturateToInt32(v); }

} // namespace

// ---------------------------------------------------------------------------
// CDrawColorScale

CDrawColorScale::CDrawColorScale() : CTextFmt(nullptr)
{
    Type = GISOBJ_COLORSCALE;
    SetDefaults();
}

// Takes a snapshot of the attributes, lets the base class and then the legend set theirs, and
// notifies only when the two states differ. An attribute added later has to join both the snapshot
// and the comparison, or a change to it goes unreported.
void CDrawColorScale::SetDefaults()
{
    const uint8_t oldVisible = Visible;
    const int32_t old[6] = {MarginX, MarginY, AnchorLeft, AnchorTop, AnchorRight, AnchorBottom};
    const TColor oldBack = BackColor, oldFrame = FrameColor;
    const int32_t oldFrameWidth = FrameWidth;
    const TFont oldFont = *Font;
    CTextFmt::SetDefaults();
    AnchorLeft = 1;
    AnchorTop = 0;
    AnchorRight = 0;
    AnchorBottom = 1;
    MarginX = 10;
    MarginY = 10;
    const int32_t now[6] = {MarginX, MarginY, AnchorLeft, AnchorTop, AnchorRight, AnchorBottom};
    const bool changed = oldVisible != Visible || !std::equal(old, old + 6, now) || oldBack != BackColor ||
                         oldFrame != FrameColor || oldFrameWidth != FrameWidth || !(oldFont == *Font);
    if (changed) NotifyAttributesChanged(this, 0);
}

void CDrawColorScale::SetColors(const CGBDPColor* classes, int style)
{
    Style = style;
    if (classes)
        Classes.Assign(*classes);
    else
        Classes.SetCount(0);
}

// Notifies without comparing old and new values, except that copying onto itself returns first and
// does nothing.
void CDrawColorScale::Copy(const CDrawColorScale& other)
{
    if (&other == this) return;
    Style = other.Style;
    Classes.Assign(other.Classes);
    Visible = other.Visible;
    MarginX = other.MarginX;
    MarginY = other.MarginY;
    AnchorLeft = other.AnchorLeft;
    AnchorTop = other.AnchorTop;
    AnchorRight = other.AnchorRight;
    AnchorBottom = other.AnchorBottom;
    *Font = *other.Font;
    BackColor = other.BackColor;
    FrameColor = other.FrameColor;
    FrameWidth = other.FrameWidth;
    NotifyAttributesChanged(this, 0);
}

SIZE CDrawColorScale::GetSize(int style, float scale, TCanvas* canvas) const
{
    SIZE size{0, 0};
    const double s = scale;
    if (style == LEGEND_LIST) {
        if (!canvas) return size;
        const int n = int(Classes.GetCount());
        int widest = 0;
        // TextWidth measures the font already scaled, so the widest label is added as it is: at
        // scale 2 with a label of 80 pixels the width is 70 * 2 + 80 = 220.
        for (int i = 0; i < n; ++i) widest = std::max(widest, canvas->TextWidth(Classes.GetLabel(i)));
        // Margin 5, swatch 45, gap 15, the label, margin 5 (a box 600 units
        // wide would cover the map).
        size.cx = T(70.0 * s + widest);
        size.cy = T(s * (5.0 * n + 5.0) + double(n) * canvas->TextHeight("Fj"));
    } else if (style == LEGEND_BAR) {
        size.cx = T(100.0 * s);
        size.cy = T(30.0 * s);
    }
    return size;
}

bool CDrawColorScale::Draw(TCanvas* canvas, const CGISZoom* view, float scale)
{
    if (!canvas || !view || !Visible || Classes.GetCount() < 2) return false;
    const double s = scale;
    *canvas->Font = *Font;
    // Has to precede GetSize, which measures the labels in the canvas font.
    canvas->Font->SetHeight(T(Font->Height() * s));
    canvas->Brush->Color = BackColor;
    canvas->Brush->Style = bsSolid;

    const SIZE size = GetSize(Style, scale, canvas);
    const int W = view->GetWindowWidth(), H = view->GetWindowHeight();
    int x = 0, y = 0;
    // Both anchors centre the box, one ties it to that side, none leaves it at 0. In a window 800
    // wide, a box of 100 with margin 10 and scale 1 lands at 350, 10 or 690. Nothing is clamped,
    // so centring a box wider than the window gives a negative position.
    if (AnchorLeft == 1 && AnchorRight == 1)
        x = (W - size.cx) / 2;
    else if (AnchorLeft == 1)
        x = T(s * MarginX);
    else if (AnchorRight == 1)
        x = T(W - s * MarginX - size.cx);
    if (AnchorTop == 1 && AnchorBottom == 1)
        y = (H - size.cy) / 2;
    else if (AnchorTop == 1)
        y = T(s * (MarginY + 2.0));
    else if (AnchorBottom == 1)
        y = T(H - s * MarginY - size.cy);
    const TRect box(x, y, x + size.cx, y + size.cy);

    if (BackColor != -1 && FrameWidth >= 0) {
        canvas->Pen->Color = FrameColor;
        canvas->Pen->Width = T(s * FrameWidth);
        canvas->Rectangle(box);
    }
    canvas->Pen->Width = T(s);
    const TBrushStyle textBack = (BackColor == -1 || FrameWidth < 0) ? bsClear : bsSolid;
    canvas->Brush->Style = textBack;
    const double k = 5.0 * s, u = s;
    const int n = int(Classes.GetCount());

    if (Style == LEGEND_BAR) {
        canvas->Pen->Color = Font->Color;
        TRect bar;
        bar.left = T(box.left + k);
        bar.right = T(box.right - k);
        // At scale 1 the box is 30 high, so the bar runs from 10 to 25 and leaves the strip above
        // it for the end ticks and the two texts.
        bar.bottom = T(box.bottom - k);
        bar.top = T(bar.bottom - 15.0 * s);
        canvas->Rectangle(bar);
        canvas->MoveTo(bar.left, bar.top);
        canvas->LineTo(bar.left, T(bar.top - k));
        canvas->MoveTo(T(bar.right - u), bar.top);
        canvas->LineTo(T(bar.right - u), T(bar.top - k));
        const int th = canvas->TextHeight("0");
        canvas->TextOut(T(bar.left + u), bar.top - th, Classes.GetLowText());
        canvas->TextOut(T(bar.right - u - canvas->TextWidth(Classes.GetHighText())), bar.top - th,
                        Classes.GetHighText());
        const int left = T(bar.left + u), right = T(bar.right - u);
        const int top = bar.top + 1, bottom = T(bar.bottom - u);
        // Fewer than two classes were turned away above, so n is not zero. A box 100 wide leaves 6
        // to 94 for the classes, and four of them get a step of 22. Edges are derived from left
        // each time, so rounding does not add up along the bar.
        const double step = double(right - left) / n;
        canvas->Brush->Style = bsSolid;
        for (int i = 0; i < n; ++i) {
            canvas->Pen->Color = Classes.GetColor(i);
            canvas->Brush->Color = Classes.GetColor(i);
            canvas->Rectangle(T(left + i * step), top, T(left + i * step + step), bottom);
        }
    } else if (Style == LEGEND_LIST) {
        TRect sw;
        sw.left = T(box.left + k);
        sw.right = T(sw.left + 45.0 * s);
        sw.top = T(box.top + k);
        sw.bottom = T(sw.top + 15.0 * s);
        // A third of the swatch width is the gap of 15 units that GetSize reserves: swatch from 5
        // to 50, label at 65.
        const int labelX = sw.right + (sw.right - sw.left) / 3;
        const int rowStep = T(k + (sw.bottom - sw.top));
        for (int i = 0; i < n; ++i) {
            canvas->Pen->Color = Classes.GetColor(i);
            canvas->Brush->Color = Classes.GetColor(i);
            canvas->Brush->Style = bsSolid;
            canvas->Rectangle(sw);
            canvas->Pen->Color = Font->Color;
            canvas->Brush->Color = BackColor;
            canvas->Brush->Style = textBack;
            canvas->TextOut(labelX, sw.top, Classes.GetLabel(i));
            sw.top += rowStep;
            sw.bottom += rowStep;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// CMapBmp

void CMapBmp::Copy(const CMapBmp& other)
{
    if (&other == this) return;
    Assign(other);
    Visible = other.Visible;
    MarginX = other.MarginX;
    MarginY = other.MarginY;
    AnchorLeft = other.AnchorLeft;
    AnchorTop = other.AnchorTop;
    AnchorRight = other.AnchorRight;
    AnchorBottom = other.AnchorBottom;
}

bool CMapBmp::Draw(TCanvas* canvas, int left, int top, int right, int bottom, float scale) const
{
    if (!canvas || !Visible) return false;
    const double s = scale;
    const int w = T(GetWidth() * s), h = T(GetHeight() * s);
    const int mx = T(s * MarginX), my = T(s * MarginY);
    int x1, x2, y1, y2;
    // Without an anchor the left margin applies, unlike the legend, which then stays at 0. When
    // centring, both edges are halved separately: a bitmap 31 wide in an area of 100 gets 34 and
    // 65, still 31 apart.
    if (AnchorLeft == 1 && AnchorRight == 1) {
        x1 = left + (right - left - w) / 2;
        x2 = left + (right - left + w) / 2;
    } else if (AnchorRight == 1) {
        x1 = right - mx - w;
        x2 = right - mx;
    } else {
        x1 = left + mx;
        x2 = left + mx + w;
    }
    if (AnchorTop == 1 && AnchorBottom == 1) {
        y1 = top + (bottom - top - h) / 2;
        y2 = top + (bottom - top + h) / 2;
    } else if (AnchorBottom == 1) {
        y1 = bottom - my - h;
        y2 = bottom - my;
    } else {
        y1 = top + my;
        y2 = top + my + h;
    }
    CBmpIcon::Draw(canvas->GetHandle(), x1, y1, x2, y2);
    return true;
}
