/*
 * Turns the text form of a Delphi form into a tree of dfmObject nodes and paints that tree at a
 * given scale. LoadFromText splits the text into a line list whose cursor is shared by Parse, its
 * recursive calls for nested objects and the reader of hexadecimal picture data, so each has to
 * leave the cursor on the next unread line. DrawTree walks from parent to child, passing on the
 * parent's corner, and DrawNode picks a drawing primitive by type. The text primitives hand
 * lettering under 8 pixels to DrawSmall, which calls the same primitive again on an enlarged
 * bitmap.
 */
#include "map/DfmObject.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Graphics.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Word-wrapped text that breaks lines as an edit control does.
constexpr UINT kDtEditControl = 0x00002000;
// Colour value of "no fill" in the drawing primitives.
constexpr TColor kNone = TColor(-1);

int T(double v) { return SaturateToInt32(v); }

// The line after its leading blanks, control characters and commas.
const char* SkipLead(const char* p)
{
    while (*p && (static_cast<unsigned char>(*p) <= ' ' || *p == ',')) ++p;
    return p;
}

const char* SkipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The value after a keyword that starts the line (any case), or null.
const char* After(const char* line, const char* keyword)
{
    const size_t n = std::strlen(keyword);
    return strncasecmp(line, keyword, n) == 0 ? line + n : nullptr;
}

// Only blanks may follow the word, so a property that merely begins with "end" does not close the
// object.
bool IsEndLine(const char* line)
{
    if (strncasecmp(line, "end", 3) != 0) return false;
    const char* p = line + 3;
    while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
    return *p == 0;
}

// "object Name: TClass": the name and the class code; false when either is missing.
bool ParseObjectLine(const char* line, AnsiString& name, int32_t& type)
{
    const char* p = After(line, "object ");
    if (!p) return false;
    p = SkipBlanks(p);
    const char* colon = std::strchr(p, ':');
    if (!colon || colon == p) return false;
    const char* cls = SkipBlanks(colon + 1);
    if (!*cls) return false;
    name = AnsiString(p, int(colon - p));
    // The index becomes the type code, so the order has to match the DFM_ constants. Only the
    // beginning is compared, in exact case: "TForm1" counts as TForm, and a class that matches
    // none stays DFM_OTHER.
    static const char* const kClasses[] = {"TForm", "TPanel", "TGroupBox", "TLabel", "TEdit", "TMemo", "TImage"};
    type = DFM_OTHER;
    for (int i = 0; i < 7; ++i) {
        if (std::strncmp(cls, kClasses[i], std::strlen(kClasses[i])) == 0) {
            type = i;
            break;
        }
    }
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hexadecimal lines of a picture block, from the list's cursor on.
void ReadHexBlock(CStringList& lines, CMemoryStream& out)
{
    out.SetSize(0);
    out.WritePos = 0;
    out.ReadPos = 0;
    AnsiString line;
    // Reads through the list's own cursor, so Parse later goes on with the line behind the block.
    // "0754}" yields the bytes 7 and 84 and stops at the brace; without a brace the next line is
    // read. An empty or one-character line ends the block too.
    while (lines.ReadLine(line)) {
        const char* s = line.c_str();
        if (line.Length() <= 1) return;
        while (*s && static_cast<unsigned char>(*s) < '0') ++s;
        if (!*s) return;
        for (;;) {
            if (*s == '}') return;
            const int hi = HexDigit(s[0]);
            if (hi < 0) break;
            const int lo = HexDigit(s[1]);
            if (lo < 0) break;
            out.WriteByte(uint8_t(hi * 16 + lo));
            s += 2;
        }
        if (*s == '}') return;
    }
}

struct NamedColor {
    const char* name;
    uint32_t value;
};

// The low byte is red, so clRed is 0x0000FF and clBlue 0xFF0000. Values with the top bit set are
// indexes of Windows system colours.
const NamedColor kColors[] = {
    {"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000}, {"clPurple", 0x800080}, {"clTeal", 0x808000}, {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF}, {"clLime", 0x00FF00}, {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00}, {"clLtGray", 0xC0C0C0},
    {"clDkGray", 0x808080}, {"clWhite", 0xFFFFFF}, {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0}, {"clNone", 0x1FFFFFFF}, {"clDefault", 0x20000000},
    {"clScrollBar", 0x80000000}, {"clBackground", 0x80000001}, {"clActiveCaption", 0x80000002},
    {"clInactiveCaption", 0x80000003}, {"clMenu", 0x80000004}, {"clWindow", 0x80000005},
    {"clWindowFrame", 0x80000006}, {"clMenuText", 0x80000007}, {"clWindowText", 0x80000008},
    {"clCaptionText", 0x80000009}, {"clActiveBorder", 0x8000000A}, {"clInactiveBorder", 0x8000000B},
    {"clAppWorkSpace", 0x8000000C}, {"clHighlight", 0x8000000D}, {"clHighlightText", 0x8000000E},
    {"clBtnFace", 0x8000000F}, {"clBtnShadow", 0x80000010}, {"clGrayText", 0x80000011},
    {"clBtnText", 0x80000012}, {"clInactiveCaptionText", 0x80000013}, {"clBtnHighlight", 0x80000014},
    {"cl3DDkShadow", 0x80000015}, {"cl3DLight", 0x80000016}, {"clInfoText", 0x80000017},
    {"clInfoBk", 0x80000018}, {"clHotLight", 0x8000001A}, {"clGradientActiveCaption", 0x8000001B},
    {"clGradientInactiveCaption", 0x8000001C}, {"clMenuHighlight", 0x8000001D}, {"clMenuBar", 0x8000001E},
};

} // namespace

// ---------------------------------------------------------------------------
// Value parsers

int32_t dfm::ParseInt(const char* value)
{
    const char* p = value;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    int64_t v = 0;
    for (int digits = 0; std::isdigit(static_cast<unsigned char>(*p)) && digits < 19; ++p, ++digits) {
        v = v * 10 + (*p - '0');
        // Held at one past INT32_MAX, the running value cannot overflow, and "-2147483648" still
        // comes out exactly, while "2147483648" is clamped to 2147483647.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

uint32_t dfm::ParseColor(const char* value)
{
    const char* p = value;
    while (*p == ' ' || *p == '\t') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        uint32_t v = 0;
        for (const char* q = p + 2; std::isxdigit(static_cast<unsigned char>(*q)); ++q) {
            const char c = char(std::toupper(static_cast<unsigned char>(*q)));
            v = v * 16 + uint32_t(c <= '9' ? c - '0' : c - 'A' + 10);
        }
        return v;
    }
    if (std::isdigit(static_cast<unsigned char>(*p))) {
        uint64_t v = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) v = std::min<uint64_t>(v * 10 + uint64_t(*p - '0'), UINT64_C(0xFFFFFFFF) + 1);
        return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
    }
    size_t n = 0;
    while (std::isalnum(static_cast<unsigned char>(p[n])) || p[n] == '_') ++n;
    // Equal length is required as well, so "clMenuBar" is not taken for clMenu. An unknown name
    // gives mid grey.
    for (const NamedColor& c : kColors)
        if (std::strlen(c.name) == n && strncasecmp(p, c.name, n) == 0) return c.value;
    return 0x808080;
}

AnsiString dfm::ParseString(const char* value)
{
    const char* p = value;
    while (*p == ' ' || *p == '\t') ++p;
    // 'Sa&ve'#13'x' becomes Save, a carriage return and x: quotes switch the run on and off, #nnn
    // adds one character, and the & that marks a shortcut key is dropped.
    AnsiString out;
    bool run = false;
    while (*p) {
        const char c = *p;
        if (run) {
            if (c == '\'') run = false;
            else if (c != '&') out += c;
            ++p;
        } else if (c == '\'') {
            run = true;
            ++p;
        } else if (c == '#' && std::isdigit(static_cast<unsigned char>(p[1]))) {
            unsigned code = 0;
            // The remainder is taken at each digit, so a long number cannot overflow: #321 becomes
            // 65, an A.
            for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p) code = (code * 10 + unsigned(*p - '0')) % 256;
            out += char(code);
        } else {
            if (c != '&') out += c;
            ++p;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// dfmObject

dfmObject::dfmObject(dfmObject* parent)
{
    // Reset clears Parent, so it has to run before Parent is set. A child starts with the values
    // its parent holds at this moment and fills the parent's area; Parse and the child's own
    // properties then replace them. Entering the child into Children is left to Parse.
    Reset();
    Parent = parent;
    if (parent) {
        Rect = TRect(0, 0, parent->Width(), parent->Height());
        Color = parent->Color;
        *Font.m_pFont = *parent->Font.m_pFont;
        Alignment = parent->Alignment;
    }
}

dfmObject::~dfmObject() { Children.RemoveAll(); }

void dfmObject::Reset()
{
    Type = DFM_OTHER;
    Parent = nullptr;
    Children.RemoveAll();
    *Font.m_pFont = TFont();
    Rect = TRect(0, 0, 0, 0);
    Color = 0xFFFFFF;
    Alignment = 0;
    BorderWidth = 1;
    Caption = "";
    Text = "";
    Name = "";
    MaxLength = 0;
    Visible = true;
    PictureData.SetSize(0);
    PictureData.ReadPos = PictureData.WritePos = 0;
    Stretch = false;
}

bool dfmObject::LoadFromResource(const char* name, const char* type, HINSTANCE module)
{
    Reset();
    CMemoryStream ms;
    if (!ms.LoadFromResource(name, type, module)) return false;
    return LoadFromText(AnsiString(reinterpret_cast<const char*>(ms.GetData()), int(ms.GetSize())));
}

bool dfmObject::LoadFromText(const AnsiString& text)
{
    Reset();
    CStringList lines;
    // The text up to its first NUL, as the resource bytes are read.
    lines.SetText(AnsiString(text.c_str()));
    lines.SetLineIndex(0);
    // One malformed or unclosed object below the root makes the whole Parse fail, and the node is
    // then emptied rather than left half filled. Lines after the root's own end are not read.
    if (Parse(lines)) return true;
    Reset();
    return false;
}

bool dfmObject::Parse(CStringList& lines)
{
    AnsiString line;
    if (!lines.ReadLine(line)) return false;
    AnsiString name;
    int32_t type = DFM_OTHER;
    if (!ParseObjectLine(SkipLead(line.c_str()), name, type)) return false;
    Name = name;
    Type = type;
    // Class defaults go in before the properties are read, so a BorderWidth or Alignment line
    // wins. They also replace the alignment taken over from the parent.
    if (Type == DFM_FORM) {
        BorderWidth = 0;
    } else if (Type == DFM_PANEL) {
        Alignment = 2;
        BorderWidth = 0;
    } else {
        BorderWidth = 1;
        Alignment = 0;
    }
    // Every pass consumes a line, so the list's length bounds the loop.
    while (lines.ReadLine(line)) {
        const char* s = SkipLead(line.c_str());
        AnsiString childName;
        int32_t childType;
        if (ParseObjectLine(s, childName, childType)) {
            auto* child = new dfmObject(this);
            // Steps back one line because the child's Parse reads its own object line first.
            lines.SetLineIndex(lines.GetLineIndex() - 1);
            if (!child->Parse(lines)) {
                // The child is not in Children yet, so it is freed here. Reset would lose this
                // node's link to its parent, which is therefore kept and put back; the false then
                // travels up to LoadFromText.
                delete child;
                dfmObject* parent = Parent;
                Reset();
                Parent = parent;
                return false;
            }
            Children.Add(child);
        } else if (IsEndLine(s)) {
            // A form is drawn where the caller puts it, so its own position is removed: Left 200
            // and Width 400 gave 200 to 600, which becomes 0 to 400.
            if (Type == DFM_FORM) {
                Rect.right -= Rect.left;
                Rect.left = 0;
                Rect.bottom -= Rect.top;
                Rect.top = 0;
            }
            return true;
        } else {
            ApplyProperty(s, lines);
        }
    }
    return false;
}

// Lines that match no keyword are passed over without an error.
void dfmObject::ApplyProperty(const char* s, CStringList& lines)
{
    TFont& f = *Font.m_pFont;
    const char* v;
    if ((v = After(s, "Alignment = "))) {
        v = SkipBlanks(v);
        if (strncasecmp(v, "taRightJustify", 14) == 0) Alignment = 1;
        else if (strncasecmp(v, "taCenter", 8) == 0) Alignment = 2;
        else Alignment = 0;
    } else if ((v = After(s, "BorderWidth = "))) {
        BorderWidth = dfm::ParseInt(v);
    } else if ((v = After(s, "MaxLength = "))) {
        MaxLength = dfm::ParseInt(v);
    } else if ((v = After(s, "Left = "))) {
        Rect.left = dfm::ParseInt(v);
    } else if ((v = After(s, "Top = "))) {
        Rect.top = dfm::ParseInt(v);
    } else if ((v = After(s, "Width = ")) || (v = After(s, "ClientWidth = "))) {
        // Rect holds edges, so the width is added to the Left read so far: Left 8 and Width 75
        // give 83. Left has to come before Width, and Top before Height, since a later one moves
        // only its own edge. The sum is formed in 64 bits and then clamped.
        Rect.right = int32_t(std::clamp<int64_t>(int64_t(Rect.left) + dfm::ParseInt(v), INT32_MIN, INT32_MAX));
    } else if ((v = After(s, "Height = ")) || (v = After(s, "ClientHeight = "))) {
        Rect.bottom = int32_t(std::clamp<int64_t>(int64_t(Rect.top) + dfm::ParseInt(v), INT32_MIN, INT32_MAX));
    } else if ((v = After(s, "Color = "))) {
        Color = dfm::ParseColor(v);
    } else if ((v = After(s, "Caption = "))) {
        Caption = dfm::ParseString(v);
    } else if ((v = After(s, "Text = "))) {
        Text = dfm::ParseString(v);
    } else if ((v = After(s, "Font.CharSet = "))) {
        f.Charset = DEFAULT_CHARSET;
    } else if ((v = After(s, "Font.Pitch = "))) {
        v = SkipBlanks(v);
        if (strncasecmp(v, "fpFixed", 7) == 0) f.Pitch = fpFixed;
        else if (strncasecmp(v, "fpVariable", 10) == 0) f.Pitch = fpVariable;
        else f.Pitch = fpDefault;
    } else if ((v = After(s, "Font.Style = "))) {
        v = SkipBlanks(v);
        f.Style.Clear();
        if (*v == '[') {
            // The styles are recognised in this fixed order only.
            static const char* const kNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
            const char* p = v + 1;
            for (int i = 0; i < 4; ++i) {
                while (*p == ' ' || *p == ',') ++p;
                const size_t n = std::strlen(kNames[i]);
                // A name that is not present leaves p in place for the next: in "[fsBold,
                // fsUnderline]" italic fails at fsUnderline, which then matches. The index is cast
                // to TFontStyle, so the array has to keep that enumeration's order.
                if (strncasecmp(p, kNames[i], n) != 0) continue;
                f.Style << TFontStyle(i);
                p += n;
            }
        }
    } else if ((v = After(s, "Font.Color = "))) {
        f.Color = TColor(dfm::ParseColor(v));
    } else if ((v = After(s, "Font.Name = "))) {
        f.Name = dfm::ParseString(v);
    } else if ((v = After(s, "Font.Height = "))) {
        f.SetHeight(dfm::ParseInt(v));
    } else if (After(s, "Icon.Data = {") || After(s, "Picture.Data = {")) {
        // Uses up the lines to the closing brace, so the hex text does not come back to this
        // method as properties.
        ReadHexBlock(lines, PictureData);
    } else if ((v = After(s, "Stretch = "))) {
        Stretch = strncasecmp(SkipBlanks(v), "True", 4) == 0;
    } else if ((v = After(s, "Visible = "))) {
        Visible = strncasecmp(SkipBlanks(v), "True", 4) == 0;
    }
}

// Searches depth first, testing a node before its children, so the first of several equal names in
// tree order is returned.
dfmObject* dfmObject::FindByName(const AnsiString& name)
{
    if (Name == name) return this;
    for (uint32_t i = 0; i < Children.GetCount(); ++i)
        if (dfmObject* found = Children[i]->FindByName(name)) return found;
    return nullptr;
}

// Left and top round up, right and bottom round down, so boxes that touch do not overlap after
// scaling: at 0.75 a box from 10 to 50 becomes 8 to 37, and its neighbour from 50 starts at 38. A
// very narrow box can come out with a width of zero or less.
TRect dfmObject::ScaledRect(float scale) const
{
    const double s = scale;
    return TRect(T(std::ceil(Rect.left * s)), T(std::ceil(Rect.top * s)), T(std::floor(Rect.right * s)),
                 T(std::floor(Rect.bottom * s)));
}

// A child's coordinates are relative to its parent's corner, so the rounded corner is added on the
// way down. When a node is hidden or DrawNode returns false, as for DFM_OTHER, its whole subtree
// is skipped; a false from one child does not stop its siblings.
bool dfmObject::DrawTree(TCanvas* canvas, int x, int y, float scale)
{
    if (!canvas || !Visible || !DrawNode(canvas, x, y, scale)) return false;
    const TRect r = ScaledRect(scale);
    for (uint32_t i = 0; i < Children.GetCount(); ++i) Children[i]->DrawTree(canvas, x + r.left, y + r.top, scale);
    return true;
}

bool dfmObject::DrawNode(TCanvas* canvas, int x, int y, float scale)
{
    TRect R = ScaledRect(scale);
    R.left += x;
    R.right += x;
    R.top += y;
    R.bottom += y;
    const TFont& F = *Font.m_pFont;
    const int bw = scale < 1.0f ? std::min(BorderWidth, 1) : BorderWidth;
    const TColor fill = TColor(Color);
    switch (Type) {
    case DFM_FORM:
        return dfm::DrawBox(canvas, R, bw, clBlack, fill);
    case DFM_PANEL:
        return dfm::DrawTextBox(canvas, R, bw, clBlack, fill, F, scale, Alignment, Caption);
    case DFM_GROUPBOX: {
        const int h = T(double(scale) * F.Height());
        *canvas->Font = F;
        int th;
        // Below 8 pixels the text height is measured at 8 and reduced in proportion, by half for
        // 4, and the caption is left out. th is still needed, as the frame starts half a text
        // height down to run through the middle of the caption.
        if (std::abs(h) < 8) {
            canvas->Font->SetHeight(8);
            th = canvas->TextHeight("S") * std::abs(h) / 8;
        } else {
            canvas->Font->SetHeight(h);
            th = canvas->TextHeight("S");
        }
        dfm::DrawBox(canvas, TRect(R.left, R.top + th / 2, R.right, R.bottom), 1, clBlack, kNone);
        if (!Caption.IsEmpty() && std::abs(h) > 7) {
            canvas->Brush->Style = bsSolid;
            canvas->Brush->Color = fill;
            canvas->TextOut(R.left + canvas->TextWidth("S"), R.top, Caption);
        }
        return true;
    }
    case DFM_LABEL:
        return dfm::DrawTextBox(canvas, R, -1, kNone, fill, F, scale, Alignment, Caption);
    case DFM_EDIT:
        return dfm::DrawTextBox(canvas, R, 2, clBlack, fill, F, scale, Alignment, Text);
    case DFM_MEMO:
        return dfm::DrawMemo(canvas, R, 2, clBlack, fill, F, scale, Alignment, Text);
    case DFM_IMAGE:
        return dfm::DrawPicture(canvas, R, PictureData, Stretch);
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Drawing primitives

bool dfm::DrawBox(TCanvas* canvas, TRect r, int pw, TColor pc, TColor fc)
{
    // A negative width suppresses the fill too, while zero gives a fill without a frame.
    if (pw < 0) return false;
    if (fc != kNone) {
        canvas->Brush->Style = bsSolid;
        canvas->Brush->Color = fc;
        canvas->FillRect(r);
    }
    if (pw > 0) {
        canvas->Pen->Color = pc;
        canvas->Pen->Width = pw;
        canvas->Pen->Style = psSolid;
        // The right and bottom edges of a TRect lie outside it, so the outline runs one pixel
        // inside: for 0, 0, 10, 5 the far corner is 9, 4.
        const TPoint outline[5] = {{r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1},
                                   {r.left, r.bottom - 1}, {r.left, r.top}};
        canvas->Polyline(outline, 5);
    }
    return true;
}

namespace {

using TextDrawer = bool (*)(TCanvas*, TRect, int, TColor, TColor, const TFont&, float, int, const AnsiString&);

// A text whose scaled font is below 8 pixels: drawn at ten times the size in
// an off-screen copy of the area and shrunk back. exactSize: the copy is
// exactly the area times the factor (word-wrapped text), else it grows to
// hold the whole line.
bool DrawSmall(TCanvas* canvas, TRect r, int pw, TColor pc, TColor fc, const TFont& font, float scale,
               int alignment, const AnsiString& text, TextDrawer draw, bool exactSize)
{
    const int rw = r.right - r.left, rh = r.bottom - r.top;
    if (rh <= 5 || scale < 0.2f || rw <= 0) return false;
    // Enlarged by 10 / scale, the area matches text drawn at scale 10. With scale 0.5 and font
    // height 12 the text would be 6 pixels high; an area of 60 by 10 becomes 1200 by 200, the text
    // 120 high, and shrinking by 20 brings it back to 6.
    const double k = 10.0 / scale;
    int bw = T(rw * k), bh = T(rh * k);
    if (!exactSize) {
        *canvas->Font = font;
        canvas->Font->SetHeight(T(font.Height() * 10.0));
        const int tw = canvas->TextWidth(text), ow = canvas->TextWidth("1"), th = canvas->TextHeight(text);
        // A line too long for the area widens the bitmap, so shrinking squeezes it in width
        // instead of cutting it off.
        bw = std::max(bw, tw + ow);
        bh = std::max(bh, th);
    }
    // Bounded: the area is at most the canvas, times 10 / 0.2.
    if (bw <= 0 || bh <= 0 || int64_t(bw) * bh > (int64_t(1) << 28)) return false;
    CBitMap bmp(pf24bit, bmDIB);
    if (!bmp.Create(bw, bh, 24)) return false;
    HDC dc = canvas->GetHandle();
    HDC bdc = bmp.GetDC();
    if (!dc || !bdc) return false;
    SetStretchBltMode(bdc, COLORONCOLOR);
    StretchBlt(bdc, 0, 0, bw, bh, dc, r.left, r.top, rw, rh, SRCCOPY);
    // Width 0 keeps the frame out of the enlarged picture; it is drawn afterwards at its real
    // width. At scale 10 a font height of 1 already gives 10 pixels, above the limit of 8, so the
    // callback takes its direct path and does not return here.
    draw(bmp.GetCanvas(), TRect(0, 0, bw, bh), 0, pc, fc, font, 10.0f, alignment, text);
    SetMapMode(dc, MM_TEXT);
    SetMapMode(bdc, MM_TEXT);
    bmp.StretchBlt(dc, r.left, r.top, rw, rh, 0, 0, bw, bh, SRCCOPY, HALFTONE);
    dfm::DrawBox(canvas, r, pw, pc, kNone);
    return true;
}

} // namespace

bool dfm::DrawTextBox(TCanvas* canvas, TRect r, int pw, TColor pc, TColor fc, const TFont& font, float scale,
                      int alignment, const AnsiString& text)
{
    DrawBox(canvas, r, pw, pc, fc);
    if (text.IsEmpty()) return true;
    const double x = font.Height() * double(scale);
    if (std::abs(T(x)) < 8)
        return DrawSmall(canvas, r, pw, pc, fc, font, scale, alignment, text, &dfm::DrawTextBox, false);
    *canvas->Font = font;
    canvas->Font->SetHeight(T(x));
    canvas->Brush->Style = bsClear;
    canvas->Pen->Color = pc;
    canvas->Pen->Width = 1;
    canvas->Brush->Color = fc;
    const int ow = canvas->TextWidth("1");
    const int tw = canvas->TextWidth(text) + ow / 2;
    const int th = canvas->TextHeight(text);
    // TextRect clips to r, so the box grows to hold the text: downwards, to the left for right
    // alignment and otherwise to the right. Right-aligned text 60 wide in a box from 100 to 140
    // moves the left edge to 80.
    if (r.bottom - r.top < th) r.bottom = r.top + th;
    int tx;
    const bool narrow = r.right - r.left < tw;
    if (alignment == 1) {
        if (narrow) r.left = r.right - tw;
        tx = r.right - tw;
    } else if (alignment == 2) {
        if (narrow) r.right = r.left + tw;
        tx = r.left + (r.right - r.left - tw) / 2;
    } else {
        if (narrow) r.right = r.left + tw;
        tx = r.left + ow / 2;
    }
    canvas->TextRect(r, tx, r.top + (r.bottom - r.top - th) / 2, text);
    // Comes after the text, which may have covered the frame, and follows the enlarged rectangle.
    DrawBox(canvas, r, pw, pc, kNone);
    return true;
}

bool dfm::DrawMemo(TCanvas* canvas, TRect r, int pw, TColor pc, TColor fc, const TFont& font, float scale,
                   int alignment, const AnsiString& text)
{
    DrawBox(canvas, r, pw, pc, fc);
    if (text.IsEmpty()) return true;
    const double x = font.Height() * double(scale);
    if (std::abs(T(x)) < 8)
        return DrawSmall(canvas, r, pw, pc, fc, font, scale, alignment, text, &dfm::DrawMemo, true);
    *canvas->Font = font;
    canvas->Font->SetHeight(T(x));
    canvas->Brush->Style = bsClear;
    canvas->Pen->Color = font.Color;
    canvas->Pen->Width = std::max(pw, 0);
    canvas->Brush->Color = fc;
    const int ow = canvas->TextWidth("1");
    HDC dc = canvas->GetHandle();
    if (dc) {
        // Half a digit's width stays free on either side. With the edit-control flag, a last line
        // that fits only in part is not drawn.
        RECT tr{r.left + ow / 2, r.top, r.right - ow / 2, r.bottom - 1};
        UINT flags = DT_WORDBREAK | kDtEditControl;
        if (alignment == 1) flags |= DT_RIGHT;
        else if (alignment == 2) flags |= DT_CENTER;
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, COLORREF(font.Color));
        DrawText(dc, text.c_str(), -1, &tr, flags);
    }
    DrawBox(canvas, r, pw, pc, kNone);
    return true;
}

bool dfm::DrawPicture(TCanvas* canvas, const TRect& r, const CMemoryStream& data, bool stretch)
{
    // Class name as a length-prefixed string ("TBitmap") and a 4-byte length
    // come before the bitmap file.
    if (data.GetSize() <= 12) return false;
    TMemoryStream stream;
    // One length byte, seven letters and four length bytes make up the 12 skipped here.
    stream.Write(data.GetData() + 12, data.GetSize() - 12);
    // Writing left the position at the end, where the loader would find nothing to read.
    stream.SetPosition(0);
    CBitMap bmp(pf24bit, bmDIB);
    if (!bmp.LoadFromStream(&stream, 0, 0, 0, clDefault)) return false;
    if (stretch) {
        HDC dc = canvas->GetHandle();
        if (!dc) return false;
        return bmp.StretchBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, bmp.GetWidth(),
                              bmp.GetHeight(), SRCCOPY, HALFTONE);
    }
    return bmp.Draw(canvas, r, 0);
}
