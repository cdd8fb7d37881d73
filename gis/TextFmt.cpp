/*
 * Holds the look of the text boxes, fonts and scale bar drawn over a map, and moves it to and from
 * binary records and one-line text. The records nest: a title writes its tag and then a text
 * record, which holds the text and then a format record, and the readers take them apart in the
 * same order. Values are read into locals first, so a failed read leaves the format and the text
 * as they were. The scale bar has no record here; it turns a ground distance measured in the
 * middle of the view into a round length.
 */
#include "gis/TextFmt.h"

#include <cmath>
#include <cstring>

#include "foundation/MemStream.h"
#include "gis/Projection.h"
#include "gis/Zoom.h"
#include "platform/vcl/CLocale.h"

namespace {

// Shared by CTextFmt and CGISFont, so a new box and a new symbol font start out alike. It changes
// the given font in place.
void FontDefaults(TFont& f)
{
    f.Charset = DEFAULT_CHARSET;
    f.Color = clWhite;
    f.Name = "Arial";
    f.Pitch = fpDefault;
    // In the VCL a negative height is the character height without the internal leading; a
    // positive one would include it.
    f.SetHeight(-8);
    f.Style.Clear();
}

// Packs the style set into a number, one bit per style: bold with underline gives 1 + 4 = 5.
int StyleBits(const TFont& f)
{
    int b = 0;
    if (f.Style.Contains(fsBold)) b |= 1;
    if (f.Style.Contains(fsItalic)) b |= 2;
    if (f.Style.Contains(fsUnderline)) b |= 4;
    if (f.Style.Contains(fsStrikeOut)) b |= 8;
    return b;
}

AnsiString FontGroup(const TFont& f)
{
    // The style bits print in hexadecimal, so bold, underline and strikeout together (1 + 4 + 8 =
    // 13) print as D. The charset is cut to one byte, which keeps it within 0 to 255.
    AnsiString s;
    s.sprintf("{%s,%08X,%d,%d,%d,%X}", f.Name.c_str(), uint32_t(f.Color), int(f.Pitch), int(f.Charset & 0xFF),
              f.Height(), unsigned(StyleBits(f)));
    return s;
}

// A record cut short: the way the readers of this system report it.
bool Truncated(CGISObject& o, CMemoryStream& s)
{
    o.SetStatus(GISSTATUS_ERROR);
    o.SetErrorText("Tama\361o de bloque inv\341lido.");
    // Gives up the rest of the stream, so that a caller does not go on reading in the middle of a
    // broken record.
    s.ReadPos = int32_t(s.GetSize());
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// CTextFmt

CTextFmt::CTextFmt(CGISObject* parent) : CGISObject(parent, GISOBJ_TEXTFMT), Font(new TFont) { SetDefaults(); }

CTextFmt::~CTextFmt() { delete Font; }

// Sends no notification. On a CGISScale it also brings back the box anchors, which the constructor
// of the scale replaces.
void CTextFmt::SetDefaults()
{
    Visible = 1;
    MarginX = MarginY = 0;
    AnchorLeft = AnchorTop = AnchorRight = 1;
    AnchorBottom = 0;
    FontDefaults(*Font);
    BackColor = -1;
    // TColor keeps red in the low byte, then green, then blue, so 0xFFFF is full red plus full
    // green: yellow.
    FrameColor = 0xFFFF;
    FrameWidth = 0;
}

bool CTextFmt::Write(CMemoryStream& s) const
{
    s.WriteStr("DTF ");
    s.WriteBool(Visible != 0);
    s.WriteInt(MarginX).WriteInt(MarginY);
    // The rectangle only carries four numbers here: the anchor flags in the order left, top,
    // right, bottom, which Read unpacks the same way.
    s.WriteRect(TRect(AnchorLeft, AnchorTop, AnchorRight, AnchorBottom));
    s.WriteColor(BackColor).WriteColor(FrameColor);
    s.WriteInt(FrameWidth);
    return bool(s.WriteFont(*Font));
}

// Another tag returns false with the position unmoved and no error set, so the caller can try a
// different record. A record that starts well but ends early goes through Truncated instead.
bool CTextFmt::Read(CMemoryStream& s)
{
    if (s.Compare("DTF ", 4) != 0) return false;
    // Steps over the four compared characters and the one byte that follows them in the record.
    s.ReadPos += 5;
    bool visible = true;
    int32_t mx = 0, my = 0, width = 0;
    TRect anchors;
    TColor back = 0, frame = 0;
    TFont font = *Font;
    // The chain reads the fields in the order of Write and stops at the first one that fails.
    const bool ok = s.ReadBool(visible) && s.ReadInt(mx) && s.ReadInt(my) && s.ReadRect(anchors) &&
                    s.ReadColor(back) && s.ReadColor(frame) && s.ReadInt(width) && s.ReadFont(font);
    if (!ok) return Truncated(*this, s);
    Visible = visible ? 1 : 0;
    MarginX = mx;
    MarginY = my;
    AnchorLeft = anchors.left;
    AnchorTop = anchors.top;
    AnchorRight = anchors.right;
    AnchorBottom = anchors.bottom;
    BackColor = back;
    FrameColor = frame;
    FrameWidth = width;
    *Font = font;
    // Sent once, after the last field is set, so a listener does not see a half-loaded format.
    NotifyAttributesChanged(this, 0);
    return true;
}

int CTextFmt::GetStyleBits() const { return StyleBits(*Font); }

AnsiString CTextFmt::GetText() const
{
    // With the defaults the line starts "1,0,0,{1,1,1,0}," and ends ",FFFFFFFF,0000FFFF,0", the
    // missing background (-1) showing as eight F.
    AnsiString s;
    s.sprintf("%1d,%d,%d,{%d,%d,%d,%d},", int(Visible), MarginX, MarginY, AnchorLeft, AnchorTop, AnchorRight,
              AnchorBottom);
    s += FontGroup(*Font);
    s.cat_sprintf(",%08X,%08X,%d", uint32_t(BackColor), uint32_t(FrameColor), FrameWidth);
    return s;
}

// ---------------------------------------------------------------------------
// CGISFont

CGISFont::CGISFont(CGISObject* parent) : CGISObject(parent, GISOBJ_FONT), Font(new TFont) { SetDefaults(); }

CGISFont::~CGISFont() { delete Font; }

void CGISFont::SetDefaults()
{
    FontDefaults(*Font);
    BackColor = -1;
    FrameColor = 0xFFFF;
    FrameWidth = 0;
}

// Copies the font's value and not its pointer: each object deletes its own TFont, and a shared one
// would be deleted twice.
void CGISFont::Copy(const CGISFont& source)
{
    if (&source == this) return;
    *Font = *source.Font;
    BackColor = source.BackColor;
    FrameColor = source.FrameColor;
    FrameWidth = source.FrameWidth;
    NotifyAttributesChanged(this, 0);
}

int CGISFont::GetStyleBits() const { return StyleBits(*Font); }

AnsiString CGISFont::GetText() const
{
    AnsiString s = FontGroup(*Font);
    s.cat_sprintf(",%08X,%08X,%d", uint32_t(BackColor), uint32_t(FrameColor), FrameWidth);
    return s;
}

// ---------------------------------------------------------------------------
// CPlotText, CPlotTitle

CPlotText::CPlotText(CGISObject* parent) : CTextFmt(parent) { Type = GISOBJ_PLOTTEXT; }

bool CPlotText::Write(CMemoryStream& s) const
{
    s.WriteStr("DTXF");
    s.WriteString(Text);
    return CTextFmt::Write(s);
}

bool CPlotText::Read(CMemoryStream& s)
{
    if (s.Compare("DTXF", 4) != 0) return false;
    const int32_t start = s.ReadPos;
    s.ReadPos += 5;
    AnsiString text;
    // The text waits in a local until the format record has been read too.
    if (!s.ReadString(text)) return Truncated(*this, s);
    if (s.Compare("DTF ", 4) != 0) {
        // Not a text record after all: leave the stream as it was found.
        s.ReadPos = start;
        return false;
    }
    if (!CTextFmt::Read(s)) return false;
    Text = text;
    return true;
}

CPlotTitle::CPlotTitle(CGISObject* parent) : CPlotText(parent) { Type = GISOBJ_PLOTTITLE; }

bool CPlotTitle::Write(CMemoryStream& s) const
{
    s.WriteStr("DTTL");
    return CPlotText::Write(s);
}

// Looks at the inner tag before handing over, because CPlotText::Read would leave the stream at
// that inner tag and not back at the start of the title.
bool CPlotTitle::Read(CMemoryStream& s)
{
    if (s.Compare("DTTL", 4) != 0) return false;
    const int32_t start = s.ReadPos;
    s.ReadPos += 5;
    if (s.Compare("DTXF", 4) != 0) {
        s.ReadPos = start;
        return false;
    }
    return CPlotText::Read(s);
}

// ---------------------------------------------------------------------------
// CGISScale

CGISScale::CGISScale() : CTextFmt(nullptr)
{
    Type = GISOBJ_SCALE;
    SetDefaults();
    // Must follow SetDefaults, which anchors left, top and right; the bar is anchored right and
    // bottom.
    AnchorLeft = 0;
    AnchorTop = 0;
    AnchorRight = 1;
    AnchorBottom = 1;
}

void CGISScale::Copy(const CGISScale& source)
{
    if (&source == this) return;
    Visible = source.Visible;
    MarginX = source.MarginX;
    MarginY = source.MarginY;
    AnchorLeft = source.AnchorLeft;
    AnchorTop = source.AnchorTop;
    AnchorRight = source.AnchorRight;
    AnchorBottom = source.AnchorBottom;
    *Font = *source.Font;
    BackColor = source.BackColor;
    FrameColor = source.FrameColor;
    FrameWidth = source.FrameWidth;
    NotifyAttributesChanged(this, 0);
    // Only the pointer is copied, so both scales use the same coordinate system, which has to
    // outlive them.
    Projection = source.Projection;
}

// Measures the ground length v under a bar of 100 x scale pixels, rounds it to one digit and
// stretches the bar to fit. For v = 347.2 and scale 1 the text is "347", d = 3 and p = 100; the
// candidates are 300 and 500, 300 is nearer, and the bar becomes 100 * 300 / 347.2 = 86.4 pixels.
bool CGISScale::GetScaleStep(CGISZoom* view, AnsiString& label, double& value, int& unit, double& barPixels,
                             float scale) const
{
    if (!view || !Projection || Projection->Type == PRJ_GEOGRAPHIC_2) return false;
    const double vx0 = view->GetVisibleMinX(), vx1 = view->GetVisibleMaxX();
    const double vy0 = view->GetVisibleMinY(), vy1 = view->GetVisibleMaxY();
    // Written as a negation so that NaN bounds are refused as well.
    if (!(vx1 >= vx0 && vy1 >= vy0 && view->GetShownWidth() > 0 && view->GetShownHeight() > 0)) return false;
    int u = 1;
    double bar = 100.0 * scale;
    const double L = view->GetUnitsPerPixelX() * bar;
    const double cx = (vx0 + vx1) / 2, cy = (vy0 + vy1) / 2;
    const ProjectionBase* pb = Projection->GetProjectionBase();
    if (!pb) return false;
    double v = pb->DistanceXY(cx - L / 2, cy, cx + L / 2, cy, nullptr, nullptr);
    // A length that cannot be measured gives no bar.
    if (!std::isfinite(v) || v <= 0) return false;
    if (v >= 10000) {
        u = 1000;
        v *= 0.001;
    }
    const char* f = v > 100 ? "%.0f" : (v > 10 ? "%.1f" : (v > 1 ? "%.2f" : "%.3f"));
    const std::string text = FormatC(f, v);
    const size_t at = text.find_first_of("123456789");
    // A length that rounds to "0.000" has no leading digit to work with.
    if (at == std::string::npos) return false;
    size_t dot = text.find('.');
    if (dot == std::string::npos) dot = text.size();
    const int d = text[at] - '0';
    // p is the place value of the leading digit: in "347" it is 10^2, in "0.035" the 3 stands two
    // places after the point, giving 10^-2.
    const double p = at < dot ? std::pow(10.0, double(dot - at - 1)) : std::pow(10.0, -double(at - dot));
    const double lower = d * p;
    // The upper candidate is the next of 2, 5 or 10 times p. For a leading 2 or 5 it equals the
    // lower one, and the choice below makes no difference.
    const double upper = d <= 2 ? 2 * p : (d <= 5 ? 5 * p : 10 * p);
    const double chosen = (v - lower >= upper - v) ? upper : lower;
    // The outputs are written only from here on, so a false return leaves the caller's variables
    // alone.
    unit = u;
    barPixels = bar * chosen / v;
    value = chosen;
    label = AnsiString(FormatC(f, chosen).c_str());
    return true;
}

// ---------------------------------------------------------------------------
// Conversions

AnsiString& IntToText(int value, AnsiString& out)
{
    out.sprintf("%d", value);
    return out;
}

// Expects text in the DOS encoding: 0xA1 always becomes an accented i, although in Windows-1252
// that byte is the inverted exclamation mark. A second run changes nothing, since none of the new
// bytes is in the first table.
void FixDosAccents(AnsiString& s)
{
    static const unsigned char from[] = {0x82, 0xA0, 0xA1, 0xA2, 0xA3};
    static const unsigned char to[] = {0xE9, 0xE1, 0xED, 0xF3, 0xFA};
    for (int i = 1; i <= s.Length(); ++i) {
        // Plain char may be signed, and 0x82 would then compare as a negative number and match
        // nothing.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        for (int k = 0; k < 5; ++k)
            if (c == from[k]) {
                s[i] = static_cast<char>(to[k]);
                break;
            }
    }
}
