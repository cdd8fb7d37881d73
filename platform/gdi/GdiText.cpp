// Fonts and text of the drawing layer: GDI fonts become toolkit fonts (no
// antialiasing, pixel sizes), text is drawn with its cell's top-left corner
// at the given point.
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/Raster.h"
#include "platform/vcl/Cp1252.h"

// Turns logical GDI fonts into Qt fonts on first use, then measures and draws cp1252 text with
// them. Creating a font just stores its description; the Qt font and its cell metrics are built
// later under a mutex and kept in the font object. Drawing calls end in one line routine, which
// paints the text white on black into a temporary image and copies the lit pixels to the DC's
// surface inside its clip. Measuring calls use the same realised font, so wrapping, alignment and
// drawing agree. Without a running GUI application no font is realised, and the measuring calls
// report failure or zero.
GdiFont::GdiFont() : GdiObject(GdiKind::Font) {}
GdiFont::~GdiFont() = default;

namespace {

std::mutex g_fontMutex;   // fonts may be realised from worker threads

// Qt can build fonts and their metrics just when a QGuiApplication exists, so a plain console
// process gets false here.
bool HaveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

QString ToQt(std::string_view cp1252) { return QString::fromStdString(Cp1252ToUtf8(cp1252)); }

// Faces of the original system mapped to the metric-compatible Liberation fonts.
QString Family(const char* face)
{
    // The name is lower-cased so that the comparisons below ignore case; a face without a mapping
    // is passed on to Qt in lower case.
    std::string f(face, strnlen(face, LF_FACESIZE));
    std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (f == "times new roman" || f == "times" || f == "serif") return "Liberation Serif";
    if (f == "courier new" || f == "courier" || f == "lucida console" || f == "fixedsys" ||
        f == "monospace")
        return "Liberation Mono";
    if (f.empty() || f == "arial" || f == "ms sans serif" || f == "ms shell dlg" || f == "tahoma" ||
        f == "system" || f == "sans serif" || f == "verdana")
        return "Liberation Sans";
    return ToQt(f);
}

// Builds the Qt font once per object; later calls return at once, so changing lf after the first
// use has no effect. Without a GUI application nothing is stored and a later call tries again.
void Realize(GdiFont* f)
{
    std::lock_guard<std::mutex> lock(g_fontMutex);
    if (f->qfont || !HaveGui()) return;
    auto q = std::make_unique<QFont>();
    q->setFamilies({Family(f->lf.lfFaceName), QStringLiteral("Liberation Sans")});
    q->setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    q->setHintingPreference(QFont::PreferFullHinting);
    // With kerning off, a character's advance does not depend on its neighbour.
    q->setKerning(false);
    // A weight of 0 means "don't care" and becomes normal; others are clamped to 100 to 900.
    LONG weight = f->lf.lfWeight ? f->lf.lfWeight : FW_NORMAL;
    q->setWeight(QFont::Weight(std::clamp<LONG>(weight, 100, 900)));
    q->setItalic(f->lf.lfItalic != 0);
    q->setUnderline(f->lf.lfUnderline != 0);
    q->setStrikeOut(f->lf.lfStrikeOut != 0);
    // The sign of the height selects its meaning: negative is the character height in pixels,
    // positive is the whole cell height, and zero gives 13 pixels. It is widened before negation
    // because the smallest 32-bit value has no positive counterpart.
    LONG h = f->lf.lfHeight;
    int px = 13;
    if (h < 0) {
        px = int(std::min<int64_t>(-int64_t(h), 4000));
    } else if (h > 0) {
        // A cell height: the character height is the cell less the leading.
        int cell = int(std::min<LONG>(h, 4000));
        // Measure at the cell size first, then scale down. If a request for 20 yields ascent plus
        // descent of 23, the pixel size becomes 20 * 20 / 23, rounded to 17.
        q->setPixelSize(cell);
        QFontMetrics fm(*q);
        int got = fm.ascent() + fm.descent();
        px = got > 0 ? std::max(1, int(std::lround(double(cell) * cell / got))) : cell;
    }
    q->setPixelSize(std::max(1, px));
    // The stretch is a percentage of the natural average width, so this must follow the final
    // pixel size. A requested width of 9 over an average of 6 gives 150.
    if (f->lf.lfWidth > 0) {
        QFontMetrics fm(*q);
        int avg = fm.averageCharWidth();
        if (avg > 0) q->setStretch(std::clamp(int(std::lround(100.0 * f->lf.lfWidth / avg)), 1, 4000));
    }
    // Measured afresh, since both the size and the stretch may have changed since the earlier
    // metrics.
    QFontMetrics fm(*q);
    f->ascent = fm.ascent();
    f->descent = fm.descent();
    f->avgWidth = fm.averageCharWidth();
    f->maxWidth = fm.maxWidth();
    f->internalLeading = std::max(0, f->ascent + f->descent - q->pixelSize());
    // Stored last: a set qfont is the sign that the cached metrics are filled in too.
    f->qfont = std::move(q);
}

// Gives the DC's font, or the default one, ready for use. Null means it could not be realised, and
// callers must test for that before reading the metrics.
GdiFont* FontOfDc(HDC hdc)
{
    GdiFont* f = hdc->font ? hdc->font : gdi::DefaultFont();
    Realize(f);
    return f->qfont ? f : nullptr;
}

bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Right and bottom edges are exclusive. Rectangles that don't meet give all zeros rather than an
// inverted result.
RECT Cut(const RECT& a, const RECT& b)
{
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (EmptyRect(r)) r = RECT{0, 0, 0, 0};
    return r;
}

// Fills a device rectangle with a colour, inside the clip.
void FillDevice(HDC hdc, RECT r, const RECT& clip, COLORREF c)
{
    // Cutting to the clip bounds the loops below, and an inverted rectangle comes out empty, so
    // nothing is written for it.
    r = Cut(r, clip);
    uint32_t v = gdi::ColorToPixel(hdc->surface, c);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) gdi::WritePixel(hdc->surface, x, y, v);
}

// One line of text with its cell's top-left at logical (x, y). extra, when
// given, is a further logical clip rectangle; opaque fills the cell with the
// background colour first. advances, when given, holds the distance from
// each character's cell to the next one's (one per character), in place of
// the font's own.
void TextLine(HDC hdc, int x, int y, const QString& s, const RECT* extra, bool opaque, const int* advances = nullptr)
{
    GdiFont* f = FontOfDc(hdc);
    if (!f || !hdc->surface) return;
    RECT clip;
    if (!gdi::DeviceClip(hdc, &clip)) return;
    // The extra rectangle is logical while the clip is in device units, so it is shifted by the
    // viewport before the two are cut.
    if (extra)
        clip = Cut(clip, RECT{extra->left + hdc->viewport.x, extra->top + hdc->viewport.y,
                              extra->right + hdc->viewport.x, extra->bottom + hdc->viewport.y});
    if (EmptyRect(clip)) return;
    QFontMetrics fm(*f->qfont);
    // Summed in 64 bits, as caller-supplied advances may be large. A negative total counts as zero
    // width so that the cell is not inverted.
    int64_t w = 0;
    if (advances) {
        for (qsizetype i = 0; i < s.size(); ++i) w += advances[i];
        w = std::max<int64_t>(w, 0);
    } else {
        w = fm.horizontalAdvance(s);
    }
    int h = f->ascent + f->descent;
    int64_t dx = int64_t(x) + hdc->viewport.x, dy = int64_t(y) + hdc->viewport.y;
    // Saturating at half the int range leaves room to add or subtract the margin below without
    // overflow.
    auto sat = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
    RECT cell{sat(dx), sat(dy), sat(dx + w), sat(dy + h)};
    if (opaque) FillDevice(hdc, cell, clip, hdc->bkColor);
    if (s.isEmpty()) return;
    int margin = h / 2 + 2;   // room for glyphs that overhang their cell
    RECT box = Cut(RECT{cell.left - margin, cell.top, cell.right + margin, cell.bottom}, clip);
    if (EmptyRect(box)) return;
    // The image covers just the visible part of the text, so its size is bounded by the clip and
    // not by the length of the string.
    QImage mask(box.right - box.left, box.bottom - box.top, QImage::Format_RGB32);
    if (mask.isNull()) return;
    mask.fill(0xFF000000);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        p.setFont(*f->qfont);
        p.setPen(QColor(255, 255, 255));
        // Qt places text by its baseline, GDI here by the cell top. With the cell at 10, an ascent
        // of 12 and the box cut to start at 15, the baseline is 7 and the top five rows fall
        // outside the image.
        const double baseline = double(dy + f->ascent - box.top);
        if (!advances) {
            p.drawText(QPointF(double(dx - box.left), baseline), s);
        } else {
            int64_t at = dx;
            for (qsizetype i = 0; i < s.size(); ++i) {
                // Only the characters that may touch the box.
                if (at + 2 * h >= box.left && at - 2 * h < box.right)
                    p.drawText(QPointF(double(at - box.left), baseline), QString(s[i]));
                // Skipped characters advance the position too, or those after them would shift.
                at += advances[i];
            }
        }
    }
    uint32_t v = gdi::ColorToPixel(hdc->surface, hdc->textColor);
    for (int yy = box.top; yy < box.bottom; ++yy) {
        const auto* m = reinterpret_cast<const QRgb*>(mask.constScanLine(yy - box.top));
        // Unlit pixels are left alone, so the earlier background shows between the strokes.
        for (int xx = box.left; xx < box.right; ++xx)
            if (qGreen(m[xx - box.left]) >= 128) gdi::WritePixel(hdc->surface, xx, yy, v);
    }
}

int TextWidth(HDC hdc, const QString& s)
{
    GdiFont* f = FontOfDc(hdc);
    return f ? QFontMetrics(*f->qfont).horizontalAdvance(s) : 0;
}

} // namespace

namespace gdi {

// One shared font, created on first call and marked as stock; it serves DCs that have no font
// selected.
HFONT DefaultFont()
{
    static GdiFont* font = [] {
        auto* f = new GdiFont;
        f->stock = true;
        f->lf.lfHeight = -11;
        f->lf.lfWeight = FW_NORMAL;
        std::strcpy(f->lf.lfFaceName, "MS Sans Serif");
        return f;
    }();
    return font;
}

// The reference points into the font object, so it must not outlive that font. If the font can't
// be realised, a plain default QFont is returned instead.
const QFont& FontOf(HFONT font)
{
    static const QFont empty;
    GdiFont* f = font ? font : DefaultFont();
    Realize(f);
    return f->qfont ? *f->qfont : empty;
}

} // namespace gdi

HFONT CreateFontIndirect(const LOGFONT* lf)
{
    if (!lf) return nullptr;
    auto* f = new GdiFont;
    f->lf = *lf;
    // Forces a terminator; a name that fills the whole array loses its last character.
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return f;
}

// The structure starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the name stays
// terminated. A null face leaves it empty, which Family maps to the sans font.
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                 DWORD quality, DWORD pitchAndFamily, const char* faceName)
{
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = BYTE(italic != 0);
    lf.lfUnderline = BYTE(underline != 0);
    lf.lfStrikeOut = BYTE(strikeOut != 0);
    lf.lfCharSet = BYTE(charSet);
    lf.lfOutPrecision = BYTE(outPrecision);
    lf.lfClipPrecision = BYTE(clipPrecision);
    lf.lfQuality = BYTE(quality);
    lf.lfPitchAndFamily = BYTE(pitchAndFamily);
    if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm)
{
    if (!hdc || !tm) return FALSE;
    GdiFont* f = FontOfDc(hdc);
    if (!f) return FALSE;
    tm->tmAscent = f->ascent;
    tm->tmDescent = f->descent;
    tm->tmHeight = f->ascent + f->descent;
    tm->tmInternalLeading = f->internalLeading;
    tm->tmExternalLeading = 0;
    tm->tmAveCharWidth = f->avgWidth;
    tm->tmMaxCharWidth = f->maxWidth;
    tm->tmWeight = f->lf.lfWeight ? f->lf.lfWeight : FW_NORMAL;
    return TRUE;
}

// A length of 0 may come with null text; it yields zero width but the full line height.
BOOL GetTextExtentPoint32(HDC hdc, const char* text, int length, SIZE* size)
{
    if (!hdc || !size || length < 0 || (!text && length > 0)) return FALSE;
    GdiFont* f = FontOfDc(hdc);
    if (!f) return FALSE;
    size->cx = length ? TextWidth(hdc, ToQt(std::string_view(text, size_t(length)))) : 0;
    size->cy = f->ascent + f->descent;
    return TRUE;
}

BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length,
                const int* dx)
{
    if (!hdc || (!text && length > 0)) return FALSE;
    if (!hdc->surface) return TRUE;
    // This fill depends on the option alone, while the text's own cell is filled later according
    // to the DC's background mode.
    if (rect && (options & ETO_OPAQUE)) {
        RECT clip;
        if (gdi::DeviceClip(hdc, &clip))
            FillDevice(hdc,
                       RECT{rect->left + hdc->viewport.x, rect->top + hdc->viewport.y,
                            rect->right + hdc->viewport.x, rect->bottom + hdc->viewport.y},
                       clip, hdc->bkColor);
    }
    // The advances in dx are passed on only if the converted string has exactly length characters,
    // because TextLine reads one entry per character.
    QString s = length ? ToQt(std::string_view(text, length)) : QString();
    // Each byte of cp1252 text is one character.
    TextLine(hdc, x, y, s, rect && (options & ETO_CLIPPED) ? rect : nullptr, hdc->bkMode == OPAQUE,
             dx && s.size() == qsizetype(length) ? dx : nullptr);
    return TRUE;
}

BOOL TextOut(HDC hdc, int x, int y, const char* text, int length)
{
    // Rejected before the cast, which would turn a negative length into a huge unsigned one.
    if (length < 0) return FALSE;
    return ExtTextOut(hdc, x, y, 0, nullptr, text, UINT(length), nullptr);
}

// Prepares the text in stages: prefixes, tabs, line splitting, wrapping, then measuring or
// drawing. A negative length means the text is null-terminated.
int DrawText(HDC hdc, const char* text, int length, RECT* rect, UINT format)
{
    if (!hdc || !rect || !text) return 0;
    std::string s = length < 0 ? std::string(text) : std::string(text, size_t(length));
    if (!(format & DT_NOPREFIX)) {
        std::string t;
        for (size_t i = 0; i < s.size(); ++i) {
            // The character after an ampersand is copied as it is, so "&File" becomes "File" and
            // "a&&b" becomes "a&b". A lone ampersand at the end is dropped.
            if (s[i] == '&' && i + 1 < s.size()) ++i;
            else if (s[i] == '&') continue;
            t += s[i];
        }
        s = t;
    }
    if (format & DT_EXPANDTABS) {
        std::string t;
        for (char c : s) {
            // Pads to the next multiple of 8 characters: after "ab" come six spaces, and after
            // eight characters a full eight.
            if (c == '\t') t.append(8 - t.size() % 8, ' ');
            else t += c;
        }
        s = t;
    }
    GdiFont* f = FontOfDc(hdc);
    if (!f) return 0;
    int lineH = f->ascent + f->descent;
    int width = rect->right - rect->left;

    // Lines: hard breaks, then word wrapping.
    std::vector<std::string> paragraphs;
    if (format & DT_SINGLELINE) {
        std::string t;
        for (char c : s)
            if (c != '\r' && c != '\n') t += c;
        paragraphs.push_back(t);
    } else {
        std::string cur;
        for (size_t i = 0; i < s.size(); ++i) {
            // CR, LF and the pair CR LF each count as one break, and two breaks in a row keep an
            // empty line between them.
            if (s[i] == '\r' || s[i] == '\n') {
                paragraphs.push_back(cur);
                cur.clear();
                if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            } else {
                cur += s[i];
            }
        }
        paragraphs.push_back(cur);
    }
    auto widthOf = [&](const std::string& t) { return TextWidth(hdc, ToQt(t)); };
    std::vector<std::string> lines;
    for (const std::string& p : paragraphs) {
        if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
            lines.push_back(p);
            continue;
        }
        std::string line;
        size_t i = 0;
        bool any = false;
        // Greedy wrapping: i to j are the spaces before a word and j to k is the word. If five
        // characters fit, "aa bb cc" gives "aa bb" and "cc"; the spaces at the break are dropped.
        while (i < p.size()) {
            size_t j = i;
            while (j < p.size() && p[j] == ' ') ++j;
            size_t k = j;
            while (k < p.size() && p[k] != ' ') ++k;
            std::string word = p.substr(j, k - j);
            std::string candidate = line + p.substr(i, j - i) + word;
            // An empty line takes the word whatever its width, so a word wider than the rectangle
            // stands on its own line and is not split.
            if (line.empty() || widthOf(candidate) <= width) {
                line = line.empty() && any ? word : candidate;
            } else {
                lines.push_back(line);
                line = word;
            }
            any = true;
            i = k;
        }
        lines.push_back(line);
    }
    int maxW = 0;
    for (const std::string& l : lines) maxW = std::max(maxW, widthOf(l));
    int total = int(lines.size()) * lineH;
    // Measuring only: left and top stay, right and bottom are moved to fit the text, and nothing
    // is drawn.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + maxW;
        rect->bottom = rect->top + total;
        return total;
    }
    int y = rect->top;
    if (format & DT_SINGLELINE) {
        // Vertical placement applies to single lines only. A 40 pixel high rectangle and a 16
        // pixel line give an offset of 12.
        if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineH) / 2;
        else if (format & DT_BOTTOM) y = rect->bottom - lineH;
    }
    const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
    for (const std::string& l : lines) {
        int lw = widthOf(l);
        int x = rect->left;
        // Text wider than the rectangle makes this offset negative, so centred text then overhangs
        // both sides equally.
        if (format & DT_CENTER) x = rect->left + (width - lw) / 2;
        else if (format & DT_RIGHT) x = rect->right - lw;
        TextLine(hdc, x, y, ToQt(l), clip, hdc->bkMode == OPAQUE);
        y += lineH;
    }
    // Includes the vertical offset: the centred line of 16 in a height of 40 returns 28, the
    // distance from the rectangle's top to the text's bottom.
    return y - rect->top;
}
