// The colour-scale legend drawn over a map (a list of swatches with labels,
// or one horizontal colour bar) and a bitmap with a transparent colour
// placed in a corner or the middle of the map (compass, logo).
#pragma once

#include <cstdint>

#include "foundation/draw/Bitmap.h"
#include "gis/TextFmt.h"
#include "map/PColor.h"

class CGISZoom;
class TCanvas;

enum { LEGEND_LIST = 0, LEGEND_BAR = 1 };

class CDrawColorScale : public CTextFmt {
public:
    CDrawColorScale();
    ~CDrawColorScale() override = default;

    // The box defaults, then anchored bottom left with 10-unit margins.
    void SetDefaults();
    // Takes the style and a copy of the classes (null empties them).
    void SetColors(const CGBDPColor* classes, int style);
    void Copy(const CDrawColorScale& other);
    // The legend box of a style in the canvas's current font.
    SIZE GetSize(int style, float scale, TCanvas* canvas) const;
    // False when hidden, without a canvas or with fewer than two classes.
    bool Draw(TCanvas* canvas, const CGISZoom* view, float scale);

    CGBDPColor Classes;
    int32_t Style = LEGEND_BAR;
};

class CMapBmp : public CBmpIcon {
public:
    CMapBmp() = default;

    void Copy(const CMapBmp& other);
    // Places the bitmap inside the rectangle by its anchors and margins
    // (margins scaled) and draws it through its mask.
    bool Draw(TCanvas* canvas, int left, int top, int right, int bottom, float scale) const;

    uint8_t Visible = 1;
    int32_t MarginX = 20;
    int32_t MarginY = 20;
    int32_t AnchorLeft = 0;
    int32_t AnchorTop = 0;
    int32_t AnchorRight = 1;
    int32_t AnchorBottom = 1;
};
