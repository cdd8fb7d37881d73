// Annotation objects: the format of a box drawn over the map (shown or not,
// margins, anchoring, font, background and frame), a font with frame values,
// the text box and the map title built on it, and the scale bar.
#pragma once

#include <cstdint>

#include "gis/GISObject.h"
#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Font.h"
#include "platform/vcl/Types.h"

class CMemoryStream;
class CProjection;
class CGISZoom;
class TCanvas;

class CTextFmt : public CGISObject {
public:
    explicit CTextFmt(CGISObject* parent = nullptr);
    ~CTextFmt() override;
    CTextFmt(const CTextFmt&) = delete;
    CTextFmt& operator=(const CTextFmt&) = delete;

    // Shown, no margins, anchored left, top and right, white 8-pixel Arial,
    // no background, yellow frame colour, frame width 0.
    void SetDefaults();
    // The "DTF " record.
    bool Write(CMemoryStream& s) const;
    bool Read(CMemoryStream& s);
    AnsiString GetText() const;
    int GetStyleBits() const;

    uint8_t Visible;
    int32_t MarginX;
    int32_t MarginY;
    int32_t AnchorLeft;
    int32_t AnchorTop;
    int32_t AnchorRight;
    int32_t AnchorBottom;
    TFont* Font;                 // owned
    TColor BackColor;            // -1: no background
    TColor FrameColor;
    int32_t FrameWidth;          // negative: no frame
};

// A font with the three values of a box; the symbol font of a waypoint.
class CGISFont : public CGISObject {
public:
    explicit CGISFont(CGISObject* parent = nullptr);
    ~CGISFont() override;
    CGISFont(const CGISFont&) = delete;
    CGISFont& operator=(const CGISFont&) = delete;

    void SetDefaults();
    void Copy(const CGISFont& source);
    AnsiString GetText() const;
    int GetStyleBits() const;

    TFont* Font;                 // owned
    TColor BackColor;
    TColor FrameColor;
    int32_t FrameWidth;
};

// A text box; line breaks (CR, LF or CR LF) separate its lines.
class CPlotText : public CTextFmt {
public:
    explicit CPlotText(CGISObject* parent = nullptr);
    ~CPlotText() override = default;

    // The "DTXF" record: the text, then the "DTF " record.
    bool Write(CMemoryStream& s) const;
    bool Read(CMemoryStream& s);
    // Draws the box inside the area; 1 when drawn, 0 otherwise (defined with
    // the drawing library).
    int Draw(TCanvas* canvas, int left, int top, int right, int bottom, float scale) const;

    AnsiString Text;
};

// The map title: a text box under the record tag "DTTL".
class CPlotTitle : public CPlotText {
public:
    explicit CPlotTitle(CGISObject* parent = nullptr);
    ~CPlotTitle() override = default;

    bool Write(CMemoryStream& s) const;
    bool Read(CMemoryStream& s);
};

// The scale bar: a box format with the coordinate system that measures its
// ground lengths (not owned; set by the owner).
class CGISScale : public CTextFmt {
public:
    CGISScale();
    ~CGISScale() override = default;

    void Copy(const CGISScale& source);
    // The bar length with one significant digit near the ground length of a
    // 100 x scale pixel bar in the middle of the view: its label, value, unit
    // (1 m or 1000 km) and length in pixels.
    bool GetScaleStep(CGISZoom* view, AnsiString& label, double& value, int& unit, double& barPixels,
                      float scale) const;
    // Draws the bar (defined with the drawing library); bounds, when given,
    // receives its rectangle.
    bool Draw(TCanvas* canvas, CGISZoom* view, float scale, TRect* bounds) const;

    CProjection* Projection = nullptr;
};

// The decimal text of a value, stored in out.
AnsiString& IntToText(int value, AnsiString& out);
// Turns the DOS spellings of the accented e, a, i, o, u (0x82, 0xA0..0xA3)
// into their Windows-1252 bytes; everything else stays.
void FixDosAccents(AnsiString& s);
