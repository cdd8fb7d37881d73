// Text form templates: the ".dfm" text of the form designer (nested
// "object Name: TClass" ... "end" blocks with one "Property = value" line
// each) parsed into a tree of nodes that the report blocks fill by
// component name and draw on any canvas at any scale. Only the classes and
// properties the report templates use are understood; the rest is skipped.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "foundation/MemStream.h"
#include "foundation/Strings.h"
#include "foundation/draw/Bitmap.h"
#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Types.h"

class TCanvas;

enum {
    DFM_OTHER = -1,
    DFM_FORM = 0,
    DFM_PANEL = 1,
    DFM_GROUPBOX = 2,
    DFM_LABEL = 3,
    DFM_EDIT = 4,
    DFM_MEMO = 5,
    DFM_IMAGE = 6,
};

class dfmObject {
public:
    // A node created under a parent takes the parent's size, colour, font
    // and alignment.
    explicit dfmObject(dfmObject* parent = nullptr);
    ~dfmObject();
    dfmObject(const dfmObject&) = delete;
    dfmObject& operator=(const dfmObject&) = delete;

    void Reset();
    // Parses the template stored as a resource; false (the node reset) when
    // it is missing or holds no complete object block.
    bool LoadFromResource(const char* name, const char* type, HINSTANCE module);
    // Parses a template text (lines end at CR, LF or CR LF).
    bool LoadFromText(const AnsiString& text);
    // Parses one object block from the list's cursor on.
    bool Parse(CStringList& lines);
    // This node or the first node below it, depth first, with exactly this
    // component name; null when none.
    dfmObject* FindByName(const AnsiString& name);
    // Draws the node with its design origin at (x, y) plus its scaled left
    // and top, then its children; false (and no children) when hidden or
    // when the node cannot be drawn.
    bool DrawTree(TCanvas* canvas, int x, int y, float scale);
    // The rectangle for a scale: left and top rounded up, right and bottom down.
    TRect ScaledRect(float scale) const;

    int GetChildCount() const { return int(Children.GetCount()); }
    dfmObject* GetChild(int i) const { return Children[size_t(i)]; }
    int Width() const { return Rect.right - Rect.left; }
    int Height() const { return Rect.bottom - Rect.top; }

    int32_t Type = DFM_OTHER;
    dfmObject* Parent = nullptr;
    CPtrArray<dfmObject, 1> Children;
    TRect Rect;
    CFont Font;
    uint32_t Color = 0xFFFFFF;
    uint8_t Alignment = 0;       // 0 left, 1 right, 2 centre
    int32_t BorderWidth = 1;
    AnsiString Caption;
    AnsiString Text;
    AnsiString Name;
    int32_t MaxLength = 0;
    bool Visible = true;
    CMemoryStream PictureData;
    bool Stretch = false;

private:
    bool DrawNode(TCanvas* canvas, int x, int y, float scale);
    void ApplyProperty(const char* line, CStringList& lines);
};

// Value parsers of the template text, shared with the tests.
namespace dfm {
// A colour value: "0x" and hexadecimal digits, a decimal number or a
// colour name (a whole word; unknown names give 0x808080).
uint32_t ParseColor(const char* value);
// A string value: quoted runs (the accelerator "&" dropped), "#" codes and
// plain characters.
AnsiString ParseString(const char* value);
// An integer after leading blanks; 0 when it is not a number.
int32_t ParseInt(const char* value);
} // namespace dfm

// Drawing primitives of the template nodes, in pixels of the canvas.
namespace dfm {
// Fills r with fc unless fc is -1, then outlines it with pw pixels of pc
// when pw is above 0; false (nothing) for a negative pw.
bool DrawBox(TCanvas* canvas, TRect r, int pw, TColor pc, TColor fc);
// One line of text in a box; a scaled font below 8 pixels is drawn ten
// times larger off screen and shrunk.
bool DrawTextBox(TCanvas* canvas, TRect r, int pw, TColor pc, TColor fc, const TFont& font, float scale,
                 int alignment, const AnsiString& text);
// Word-wrapped text in a box.
bool DrawMemo(TCanvas* canvas, TRect r, int pw, TColor pc, TColor fc, const TFont& font, float scale,
              int alignment, const AnsiString& text);
// The bitmap of a picture block (class name, 4-byte length, bitmap file).
bool DrawPicture(TCanvas* canvas, const TRect& r, const CMemoryStream& data, bool stretch);
} // namespace dfm
