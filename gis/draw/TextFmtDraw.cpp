// Drawing of the text box and of the scale bar.
#include <algorithm>

#include "gis/GisUtil.h"
#include "gis/TextFmt.h"
#include "gis/Zoom.h"
#include "platform/gdi/Graphics.h"
#include "platform/vcl/Classes.h"

namespace {

int T(double v) { return SaturateToInt32(v); }

} // namespace

int CPlotText::Draw(TCanvas* canvas, int left, int top, int right, int bottom, float scale) const
{
    if (!canvas || !Visible || Text.IsEmpty()) return 0;
    TStringList lines;
    lines.SetText(Text);
    const int n = lines.Count();
    if (n == 0) return 0;
    // These margins are the position used on an axis where neither anchor is set.
    int x = T(MarginX * double(scale));
    int y = T(MarginY * double(scale));
    *canvas->Font = *Font;
    canvas->Brush->Color = BackColor;
    canvas->Brush->Style = bsSolid;
    canvas->Font->SetHeight(T(double(scale) * Font->Height()));
    int w = 0;
    // The box is as wide as its widest line plus 10 scaled pixels of padding on both sides.
    for (int i = 0; i < n; ++i) w = std::max(w, T(scale * 20.0 + canvas->TextWidth(lines.Get(i))));
    const int lineHeight = canvas->TextHeight(Text);
    const int h = T(double(lineHeight) * n + scale * 20.0);
    // Both anchors together split the spare width evenly, so 800 pixels and a box of 200 give 300;
    // a single anchor holds the box at its edge by the scaled margin. The vertical anchors work
    // the same way.
    if (AnchorLeft == 1 && AnchorRight == 1)
        x = (right - left - w) / 2;
    else if (AnchorLeft == 1)
        x = T(double(scale) * MarginX);
    else if (AnchorRight == 1)
        x = T(right - double(scale) * MarginX - w);
    if (AnchorTop == 1 && AnchorBottom == 1)
        y = (bottom - top - h) / 2;
    else if (AnchorTop == 1)
        y = T(double(scale) * MarginY);
    else if (AnchorBottom == 1)
        y = T(bottom - double(scale) * MarginY - h);
    // A colour of -1 means none, for the background here and for the frame below.
    if (BackColor != -1) canvas->FillRect(TRect(x, y, x + w, y + h));
    if (FrameWidth > 0 && FrameColor != -1) {
        canvas->Pen->Color = FrameColor;
        canvas->Pen->Width = FrameWidth;
        // The fifth point repeats the first to close the outline.
        const TPoint outline[5] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
        canvas->Polyline(outline, 5);
    }
    canvas->Brush->Style = BackColor == -1 ? bsClear : bsSolid;
    for (int i = 0; i < n; ++i) {
        AnsiString line = lines.Get(i);
        FixDosAccents(line);
        // The line is measured again after its accents are converted, so the alignment fits the
        // string that is drawn.
        const int lw = canvas->TextWidth(line);
        int offset;
        // Lines align as the box is anchored: at scale 1 a line of 60 in a box of 120 starts at 30
        // when centred, 50 at the right and 10 at the left.
        if (AnchorLeft == 1 && AnchorRight == 1)
            offset = (w - lw) / 2;
        else if (AnchorRight == 1)
            offset = T(w - scale * 10.0 - lw);
        else
            offset = T(scale * 10.0);
        const int lineTop = T(double(i) * canvas->TextHeight(line) + (scale * 10.0 + y));
        canvas->TextOut(x + offset, lineTop, line);
    }
    return 1;
}

bool CGISScale::Draw(TCanvas* canvas, CGISZoom* view, float scale, TRect* bounds) const
{
    if (!canvas || !Visible) return false;
    AnsiString label;
    double value = 0, barPixels = 0;
    int unit = 1;
    // Without a scale step nothing is drawn and bounds is not written.
    if (!GetScaleStep(view, label, value, unit, barPixels, scale)) return false;
    const double s = scale;
    const int W = view->GetWindowWidth(), H = view->GetWindowHeight();
    int bar = T(barPixels);
    if (bar < 100 * s * 0.5) bar = T(100 * s);
    *canvas->Font = *Font;
    canvas->Brush->Color = BackColor;
    canvas->Brush->Style = bsSolid;
    int x = 0, y = 0;
    if (AnchorLeft == 1 && AnchorRight == 1)
        x = (W - bar) / 2;
    else if (AnchorLeft == 1)
        x = T((MarginX + 2) * s);
    else if (AnchorRight == 1)
        x = T(W - (MarginX + 2) * s - bar);
    if (bar / 2 + x < 50 + 10 * s) x = T(60 * s - bar * 0.5);
    // Keeps the middle of the bar 60 scaled pixels from the right edge: at scale 1, width 400, bar
    // 100 and x 320, the middle 370 exceeds 340 and x becomes 290. Coming after the left-hand
    // check, this one wins in a narrow window.
    if (bar / 2 + x > W - 60 * s) x = T(W - 60 * s - bar * 0.5);
    if (AnchorTop == 1 && AnchorBottom == 1)
        y = T((H - 30 * s) * 0.5);
    else if (AnchorTop == 1)
        y = T((MarginY + 2) * s);
    else if (AnchorBottom == 1)
        y = T(H - (MarginY + 2 + 30) * s);
    // The frame leaves 5 scaled pixels left of the bar and 10 to its right.
    const TRect frame(x, T(y - 5 * s), T(15 * s + (x + bar)), T(30 * s + y));
    if (bounds) *bounds = frame;
    // A negative frame width suppresses the background as well as the frame.
    if (BackColor != -1 && FrameWidth >= 0) {
        canvas->Pen->Color = FrameColor;
        canvas->Pen->Width = FrameWidth;
        canvas->Rectangle(frame);
    }
    canvas->Pen->Width = T(s);
    canvas->Brush->Style = (BackColor == -1 || FrameWidth < 0) ? bsClear : bsSolid;
    const AnsiString unitText = unit == 1000 ? "0 [Km]" : "0 [m]";
    canvas->Pen->Color = Font->Color;
    TRect b;
    b.left = T(5 * s + x);
    b.right = T(5 * s + x + bar);
    b.top = T(y + 20 * s);
    b.bottom = T(5 * s + b.top);
    canvas->Rectangle(b);
    // Short ticks rise from both ends of the bar, the right one set in by one scaled pixel.
    canvas->MoveTo(b.left, b.top);
    canvas->LineTo(b.left, T(b.top - 5 * s));
    canvas->MoveTo(T(b.right - s), b.top);
    canvas->LineTo(T(b.right - s), T(b.top - 5 * s));
    canvas->Font->SetHeight(T(-10 * s));
    // Measured after the font height is set, since both texts are placed by it to stand directly
    // on the bar.
    const int t = canvas->TextHeight("0");
    canvas->TextOut(T(s + b.left), b.top - t, unitText);
    // The label ends near the right tick, so its start depends on its own width.
    canvas->TextOut(T(b.right - s - canvas->TextWidth(label)), b.top - t, label);
    return true;
}
