// TCanvas and TBitmap on the GDI calls.
#include "platform/gdi/Graphics.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/gdi/GdiInternal.h"

// Implements a canvas and a bitmap class over GDI device contexts. The canvas compares its Pen,
// Brush and Font with the settings its GDI objects were last made from, and remakes or updates
// those objects just before a drawing call needs them. It remembers what the DC held originally
// and puts that back before its own objects are deleted. A bitmap owns its pixel block and a
// memory DC made on demand, and its canvas borrows that DC. Size and format changes build a new
// block and swap it in, and loading checks the whole header before the current image is replaced.
int PenModeToRop2(TPenMode mode)
{
    // Indexed by the mode's value, so the entries must stay in the order of the TPenMode
    // enumerators; a value past the last one draws as a plain copy.
    static const int rop[] = {R2_BLACK,       R2_WHITE,      R2_NOP,         R2_NOT,
                              R2_COPYPEN,     R2_NOTCOPYPEN, R2_MERGEPENNOT, R2_MASKPENNOT,
                              R2_MERGENOTPEN, R2_MASKNOTPEN, R2_MERGEPEN,    R2_NOTMERGEPEN,
                              R2_MASKPEN,     R2_NOTMASKPEN, R2_XORPEN,      R2_NOTXORPEN};
    return mode <= pmNotXor ? rop[mode] : R2_COPYPEN;
}

// ===== TCanvas =====

TCanvas::TCanvas() : Pen(new TPen), Brush(new TBrush), Font(new TFont) {}

// The handle is released first, so that the DC no longer holds objects of this canvas when they
// go.
TCanvas::~TCanvas()
{
    ReleaseHandle();
    delete Pen;
    delete Brush;
    delete Font;
}

// The DC is fetched on first need through the virtual CreateHandle. The result can still be null,
// which is why the drawing methods test it.
HDC TCanvas::GetHandle() const
{
    if (!hdc_) const_cast<TCanvas*>(this)->CreateHandle();
    return hdc_;
}

// Changing the DC drops the GDI objects made for the old one, so the next drawing call makes and
// selects new ones. The canvas does not delete the DC itself; that stays with its owner.
void TCanvas::SetHandle(HDC hdc)
{
    if (hdc == hdc_) return;
    ReleaseHandle();
    hdc_ = hdc;
}

HDC TCanvas::Dc() const { return GetHandle(); }

void TCanvas::ReleaseHandle()
{
    // Original objects go back first, since a GDI object should not be deleted while a DC still
    // has it selected.
    if (hdc_) {
        if (oldPen_) SelectObject(hdc_, oldPen_);
        if (oldBrush_) SelectObject(hdc_, oldBrush_);
        if (oldFont_) SelectObject(hdc_, oldFont_);
    }
    oldPen_ = oldBrush_ = oldFont_ = nullptr;
    if (pen_) DeleteObject(pen_);
    if (brush_) DeleteObject(brush_);
    if (font_) DeleteObject(font_);
    pen_ = nullptr;
    brush_ = nullptr;
    font_ = nullptr;
    hdc_ = nullptr;
}

// Brings the DC's pen in line with Pen and returns the DC, or null if there is none. penMade_
// holds the settings the current GDI pen was made from.
HDC TCanvas::RequirePen()
{
    HDC dc = Dc();
    if (!dc) return nullptr;
    // The mode is DC state, not part of the GDI pen: a change of mode alone
    // keeps the pen.
    if (!pen_ || penMade_.Color != Pen->Color || penMade_.Width != Pen->Width || penMade_.Style != Pen->Style) {
        // Indexed by pen style, so the order must match TPenStyle; styles beyond psInsideFrame
        // become solid.
        static const int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
        const int style = Pen->Style <= psInsideFrame ? styles[Pen->Style] : PS_SOLID;
        const COLORREF color = ColorToColorRef(Pen->Color);
        if (pen_ && pen_->selected == 1 && !pen_->deletePending && GetCurrentObject(dc, OBJ_PEN) == pen_) {
            // Our pen, held by this DC alone: change it where it stands rather
            // than make, select and delete a pen for every new colour.
            gdi::SetPenAttributes(pen_, style, Pen->Width, color);
        } else {
            HPEN p = CreatePen(style, Pen->Width, color);
            HGDIOBJ old = SelectObject(dc, p);
            // Only the first selection returns the DC's own pen. Later ones return our previous
            // pen, which is deleted on the next line and must not be remembered. The brush and
            // font follow the same pattern.
            if (!oldPen_) oldPen_ = old;
            if (pen_) DeleteObject(pen_);
            pen_ = p;
        }
        penMade_ = *Pen;
    }
    SetROP2(dc, PenModeToRop2(Pen->Mode));
    return dc;
}

// Besides the brush, this sets the background colour and mode, which text output uses too. They
// are set on each call because they are DC state and may have changed while the brush stayed the
// same.
void TCanvas::RequireBrush()
{
    HDC dc = Dc();
    if (!dc) return;
    if (!brush_ || !(brushMade_ == *Brush)) {
        COLORREF c = ColorToColorRef(Brush->Color);
        HBRUSH b;
        if (Brush->Style == bsSolid) {
            b = CreateSolidBrush(c);
        } else if (Brush->Style == bsClear) {
            LOGBRUSH lb{BS_NULL, c, 0};
            b = CreateBrushIndirect(&lb);
        } else {
            // The distance from bsHorizontal is used as the GDI hatch number, so the hatch styles
            // must keep the GDI order, with horizontal as 0.
            b = CreateHatchBrush(int(Brush->Style) - int(bsHorizontal), c);
        }
        HGDIOBJ old = SelectObject(dc, b);
        if (!oldBrush_) oldBrush_ = old;
        if (brush_) DeleteObject(brush_);
        brush_ = b;
        brushMade_ = *Brush;
    }
    // A solid brush makes text cells opaque in the brush colour, so TextOut paints its background
    // with it.
    if (Brush->Style == bsSolid) {
        SetBkColor(dc, ColorToColorRef(Brush->Color));
        SetBkMode(dc, OPAQUE);
    } else {
        // The background becomes the inverse of the brush colour, with the top byte kept clear:
        // 0x0000FF gives 0xFFFF00.
        SetBkColor(dc, ~ColorToColorRef(Brush->Color) & 0xFFFFFF);
        SetBkMode(dc, TRANSPARENT);
    }
}

// Remakes the GDI font when Font differs from the copy in fontMade_. The text colour belongs to
// the DC and not to the GDI font, so it is set on each call.
void TCanvas::RequireFont()
{
    HDC dc = Dc();
    if (!dc) return;
    if (!font_ || !(fontMade_ == *Font)) {
        LOGFONT lf{};
        lf.lfHeight = Font->Height();
        lf.lfWeight = Font->Style.Contains(fsBold) ? FW_BOLD : FW_NORMAL;
        lf.lfItalic = Font->Style.Contains(fsItalic);
        lf.lfUnderline = Font->Style.Contains(fsUnderline);
        lf.lfStrikeOut = Font->Style.Contains(fsStrikeOut);
        lf.lfCharSet = Font->Charset;
        lf.lfQuality = NONANTIALIASED_QUALITY;
        lf.lfPitchAndFamily = Font->Pitch == fpFixed ? FIXED_PITCH : Font->Pitch == fpVariable ? VARIABLE_PITCH : DEFAULT_PITCH;
        // The structure is zeroed and the copy stops one short of the array, so a long name is cut
        // but stays terminated.
        std::strncpy(lf.lfFaceName, Font->Name.c_str(), LF_FACESIZE - 1);
        HFONT f = CreateFontIndirect(&lf);
        HGDIOBJ old = SelectObject(dc, f);
        if (!oldFont_) oldFont_ = old;
        if (font_) DeleteObject(font_);
        font_ = f;
        fontMade_ = *Font;
    }
    SetTextColor(dc, ColorToColorRef(Font->Color));
}

TPoint TCanvas::GetPenPos() const
{
    POINT p{};
    if (HDC dc = Dc()) GetCurrentPositionEx(dc, &p);
    return p;
}

void TCanvas::SetPenPos(TPoint p) { MoveTo(p.x, p.y); }

TRect TCanvas::GetClipRect() const
{
    RECT r{};
    if (HDC dc = Dc()) GetClipBox(dc, &r);
    return r;
}

void TCanvas::MoveTo(int x, int y)
{
    if (HDC dc = Dc()) MoveToEx(dc, x, y, nullptr);
}

void TCanvas::LineTo(int x, int y)
{
    if (HDC dc = RequirePen()) ::LineTo(dc, x, y);
}

// The outline comes from the pen and the inside from the brush, so both must be current before the
// call. Ellipse and Polygon work the same way.
void TCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    RequirePen();
    RequireBrush();
    if (HDC dc = Dc()) ::Rectangle(dc, x1, y1, x2, y2);
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2)
{
    RequirePen();
    RequireBrush();
    if (HDC dc = Dc()) ::Ellipse(dc, x1, y1, x2, y2);
}

void TCanvas::Polygon(const TPoint* points, int count)
{
    RequirePen();
    RequireBrush();
    if (HDC dc = Dc()) ::Polygon(dc, points, count);
}

void TCanvas::Polyline(const TPoint* points, int count)
{
    if (HDC dc = RequirePen()) ::Polyline(dc, points, count);
}

void TCanvas::FillRect(const TRect& r)
{
    RequireBrush();
    if (HDC dc = Dc()) ::FillRect(dc, &r, brush_);
}

// The frame is drawn with the brush, not the pen, so Pen settings have no influence here.
void TCanvas::FrameRect(const TRect& r)
{
    RequireBrush();
    if (HDC dc = Dc()) ::FrameRect(dc, &r, brush_);
}

void TCanvas::TextOut(int x, int y, const AnsiString& text)
{
    RequireFont();
    RequireBrush();
    HDC dc = Dc();
    if (!dc) return;
    ::TextOut(dc, x, y, text.c_str(), text.Length());
    SIZE sz{};
    GetTextExtentPoint32(dc, text.c_str(), text.Length(), &sz);
    // Leaves the pen position at the right end of the text, on the same y, so that further output
    // can continue from there.
    MoveToEx(dc, x + sz.cx, y, nullptr);
}

void TCanvas::TextRect(const TRect& r, int x, int y, const AnsiString& text)
{
    RequireFont();
    RequireBrush();
    HDC dc = Dc();
    if (!dc) return;
    // Unless the brush is clear, the whole rectangle is filled with the background colour that
    // RequireBrush has just set. The text is clipped to the rectangle in either case.
    UINT options = ETO_CLIPPED | (Brush->Style != bsClear ? ETO_OPAQUE : 0);
    ExtTextOut(dc, x, y, options, &r, text.c_str(), UINT(text.Length()), nullptr);
}

// Needs the font but no brush. Without a DC the result is 0 by 0.
SIZE TCanvas::TextExtent(const AnsiString& text)
{
    RequireFont();
    SIZE sz{};
    if (HDC dc = Dc()) GetTextExtentPoint32(dc, text.c_str(), text.Length(), &sz);
    return sz;
}

void TCanvas::Draw(int x, int y, TBitmap* bitmap)
{
    if (!bitmap || bitmap->Empty()) return;
    HDC dc = Dc();
    if (!dc) return;
    // CopyMode may be a raster operation that combines the brush with the pixels, so the brush
    // must be current. StretchDraw and CopyRect do this for the same reason.
    RequireBrush();
    int w = bitmap->GetWidth(), h = bitmap->GetHeight();
    if (!bitmap->GetTransparent()) {
        BitBlt(dc, x, y, w, h, bitmap->Dc(), 0, 0, CopyMode);
        return;
    }
    // Pixels equal to the key colour are skipped and the others are written one by one; CopyMode
    // plays no part on this path.
    COLORREF key = ColorToColorRef(bitmap->GetTransparentColor());
    HDC src = bitmap->Dc();
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            COLORREF c = ::GetPixel(src, xx, yy);
            if (c != key) SetPixelV(dc, x + xx, y + yy, c);
        }
}

void TCanvas::StretchDraw(const TRect& r, TBitmap* bitmap)
{
    if (!bitmap || bitmap->Empty()) return;
    RequireBrush();
    if (HDC dc = Dc())
        StretchBlt(dc, r.left, r.top, r.Width(), r.Height(), bitmap->Dc(), 0, 0, bitmap->GetWidth(),
                   bitmap->GetHeight(), CopyMode);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect)
{
    if (!source) return;
    RequireBrush();
    HDC dc = Dc();
    HDC src = source->Dc();
    if (!dc || !src) return;
    StretchBlt(dc, dest.left, dest.top, dest.Width(), dest.Height(), src, sourceRect.left, sourceRect.top,
               sourceRect.Width(), sourceRect.Height(), CopyMode);
}

TColor TCanvas::GetPixel(int x, int y)
{
    HDC dc = Dc();
    return dc ? TColor(::GetPixel(dc, x, y)) : TColor(CLR_INVALID);
}

void TCanvas::SetPixel(int x, int y, TColor c)
{
    if (HDC dc = Dc()) ::SetPixel(dc, x, y, ColorToColorRef(c));
}

// ===== TBitmap =====

class TBitmap::BitmapCanvas : public TCanvas {
public:
    explicit BitmapCanvas(TBitmap* owner) : owner_(owner) {}

protected:
    // Borrows the bitmap's memory DC, so drawing on the canvas changes the bitmap's pixels
    // directly.
    void CreateHandle() override { SetHandle(owner_->Dc()); }

private:
    TBitmap* owner_;
};

namespace {

// Gives the storage depth: 15-bit pixels take 16 bits, and formats not listed, such as pfDevice,
// take 32.
int FormatBits(TPixelFormat pf)
{
    switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
    }
}

constexpr uint64_t kMaxBytes = uint64_t(1) << 30;
constexpr int64_t kMaxSide = 1 << 20;

// Reads byte by byte, so the value may lie at an unaligned address and the host's byte order does
// not matter.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

[[noreturn]] void BadBitmap() { throw Exception("Bitmap image is not valid"); }

} // namespace

TBitmap::TBitmap() : canvas_(std::make_unique<BitmapCanvas>(this)) {}

TBitmap::~TBitmap()
{
    // The order matters: the canvas still selects objects back into the memory DC, and that DC
    // must let go of the bitmap before the bitmap is deleted.
    canvas_.reset();
    ReleaseDc();
    if (bitmap_) DeleteObject(bitmap_);
}

// Creates the memory DC on first use, even from const methods. An empty bitmap gets a DC with
// nothing of ours selected, and Recreate selects the pixels later.
HDC TBitmap::Dc() const
{
    if (!dc_) {
        dc_ = CreateCompatibleDC(nullptr);
        if (bitmap_) oldBitmap_ = SelectObject(dc_, bitmap_);
    }
    return dc_;
}

void TBitmap::ReleaseDc() const
{
    if (!dc_) return;
    if (oldBitmap_) SelectObject(dc_, oldBitmap_);
    DeleteDC(dc_);
    dc_ = nullptr;
    oldBitmap_ = nullptr;
}

// Replaces the pixel block. The new one is complete before any member changes, so a failed
// allocation throws and leaves the old image in place. Negative sizes count as 0, and a zero side
// leaves no block but still records size and format.
void TBitmap::Recreate(int w, int h, TPixelFormat pf, bool keepPixels)
{
    w = std::max(w, 0);
    h = std::max(h, 0);
    HBITMAP made = nullptr;
    if (w > 0 && h > 0) {
        int bpp = FormatBits(pf);
        // The colours must follow the header directly, as in a BITMAPINFO, with room for the 256
        // entries of an 8-bit table.
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD colors[256];
        } info{};
        info.h.biSize = sizeof(BITMAPINFOHEADER);
        info.h.biWidth = w;
        info.h.biHeight = h;
        info.h.biPlanes = 1;
        info.h.biBitCount = WORD(bpp);
        // A 16-bit bitmap without masks means 5-5-5, so the 5-6-5 layout must state its masks,
        // stored where a colour table would begin.
        info.h.biCompression = pf == pf16bit ? BI_BITFIELDS : BI_RGB;
        if (pf == pf16bit) {
            DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
            std::memcpy(info.colors, masks, sizeof masks);
        } else if (bpp <= 8) {
            // The current table when the depth does not change, else the
            // layer's default table of this depth.
            std::vector<RGBQUAD> t = bitmap_ && bitmap_->bpp == bpp ? bitmap_->colors : gdi::DefaultColors(bpp);
            std::copy(t.begin(), t.begin() + std::min<size_t>(t.size(), 256), info.colors);
            info.h.biClrUsed = DWORD(std::min<size_t>(t.size(), 256));
        }
        void* bits = nullptr;
        made = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!made) throw EOutOfMemory();
        // New pixels are white.
        HDC tmp = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(tmp, made);
        RECT all{0, 0, w, h};
        FillRect(tmp, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        // A separate DC holds the new block, so the old one can stay selected in its own DC as the
        // source. The old pixels keep their place at the top left.
        if (keepPixels && bitmap_) BitBlt(tmp, 0, 0, w, h, Dc(), 0, 0, SRCCOPY);
        SelectObject(tmp, old);
        DeleteDC(tmp);
    }
    // The existing DC is kept and just gets the new block, so a canvas holding this handle stays
    // attached.
    if (dc_) {
        if (made) {
            HGDIOBJ prev = SelectObject(dc_, made);
            // Set only when no block of ours was selected before; otherwise prev is the old block,
            // which is about to be deleted.
            if (!oldBitmap_) oldBitmap_ = prev;
        } else if (oldBitmap_) {
            SelectObject(dc_, oldBitmap_);
            oldBitmap_ = nullptr;
        }
    }
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = made;
    width_ = w;
    height_ = h;
    pixelFormat_ = pf;
}

void TBitmap::SetWidth(int w)
{
    if (w != width_) Recreate(w, height_, pixelFormat_, true);
}

void TBitmap::SetHeight(int h)
{
    if (h != height_) Recreate(width_, h, pixelFormat_, true);
}

// Changes both sides in a single rebuild, where setting width and height separately would copy the
// pixels twice.
void TBitmap::SetSize(int w, int h)
{
    if (w != width_ || h != height_) Recreate(w, h, pixelFormat_, true);
}

TPixelFormat TBitmap::GetPixelFormat() const { return pixelFormat_; }

void TBitmap::SetPixelFormat(TPixelFormat pf)
{
    // Done before the equality test, so that naming the current format still turns the bitmap into
    // a DIB.
    if (pf != pfDevice) handleType_ = bmDIB;
    if (pf == pixelFormat_) return;
    Recreate(width_, height_, pf, true);
}

void TBitmap::SetHandleType(TBitmapHandleType t)
{
    if (t == handleType_) return;
    handleType_ = t;
    // A device-dependent bitmap has no chosen pixel format, so it is converted to pfDevice. Going
    // back to bmDIB changes just the flag.
    if (t == bmDDB && pixelFormat_ != pfDevice) Recreate(width_, height_, pfDevice, true);
}

// In automatic mode the key is the bottom-left pixel, read afresh on each call, so drawing there
// changes it.
TColor TBitmap::GetTransparentColor() const
{
    if (transparentMode_ == tmFixed) return transparentColor_;
    if (Empty()) return clDefault;
    return TColor(::GetPixel(Dc(), 0, height_ - 1));
}

// Passing clDefault switches back to automatic mode; any other colour fixes the key.
void TBitmap::SetTransparentColor(TColor c)
{
    transparentColor_ = c;
    transparentMode_ = c == clDefault ? tmAuto : tmFixed;
}

// Row 0 is the top line. The pointer goes straight into the pixel block and is stale once the
// bitmap is resized, reformatted or reloaded.
void* TBitmap::GetScanLine(int row) const
{
    if (!bitmap_ || row < 0 || row >= height_) throw Exception("Scan line index out of range");
    return bitmap_->Row(row);
}

void TBitmap::Assign(const TBitmap* other)
{
    if (other == this) return;
    if (!other) {
        Recreate(0, 0, pixelFormat_, false);
        return;
    }
    handleType_ = other->handleType_;
    Recreate(other->width_, other->height_, other->pixelFormat_, false);
    if (bitmap_ && other->bitmap_) {
        // Recreate picks its own colour table, so the source's table must be copied or its pixel
        // indices would show other colours.
        bitmap_->colors = other->bitmap_->colors;
        bitmap_->rgb565 = other->bitmap_->rgb565;
        std::memcpy(bitmap_->bits, other->bitmap_->bits, bitmap_->ImageSize());
    }
    transparent_ = other->transparent_;
    transparentMode_ = other->transparentMode_;
    transparentColor_ = other->transparentColor_;
}

// Reads one image from the stream's current position, with offsets relative to it. Headers, table
// and sizes are checked against the bytes left before anything is changed, so bad content throws
// and the bitmap keeps its image.
void TBitmap::LoadFromStream(TMemoryStream* stream)
{
    if (!stream) BadBitmap();
    int64_t pos = stream->Position();
    int64_t size = stream->Size();
    if (pos < 0 || pos > size) BadBitmap();
    const auto* base = static_cast<const uint8_t*>(stream->Memory());
    uint64_t avail = uint64_t(size - pos);
    if (!base || avail < 14 + 40) BadBitmap();
    const uint8_t* p = base + pos;
    if (p[0] != 'B' || p[1] != 'M') BadBitmap();
    uint32_t offBits = Le32(p + 10);
    uint32_t hdrSize = Le32(p + 14);
    // Longer headers are accepted as well; their first 40 bytes have the same layout, and the
    // table is looked for after the full header.
    if (hdrSize < 40 || hdrSize > 124 || 14 + uint64_t(hdrSize) > avail) BadBitmap();
    int32_t width = int32_t(Le32(p + 18));
    int32_t heightRaw = int32_t(Le32(p + 22));
    uint16_t planes = Le16(p + 26);
    uint16_t bpp = Le16(p + 28);
    uint32_t compression = Le32(p + 30);
    uint32_t clrUsed = Le32(p + 46);
    if (width <= 0 || heightRaw == 0 || heightRaw == std::numeric_limits<int32_t>::min() || planes > 1) BadBitmap();
    int64_t height = heightRaw < 0 ? -int64_t(heightRaw) : heightRaw;
    if (width > kMaxSide || height > kMaxSide) BadBitmap();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) BadBitmap();
    // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which round up to
    // 128, or 16 bytes.
    uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
    // With both sides limited to 1 << 20 and at most 32 bits per pixel, this product stays below 1
    // << 43 and cannot overflow.
    uint64_t imageBytes = stride * uint64_t(height);
    if (imageBytes > kMaxBytes) BadBitmap();

    uint64_t tablePos = 14 + uint64_t(hdrSize);
    TPixelFormat pf;
    switch (bpp) {
    case 1: pf = pf1bit; break;
    case 4: pf = pf4bit; break;
    case 8: pf = pf8bit; break;
    case 16: pf = pf15bit; break;
    case 24: pf = pf24bit; break;
    default: pf = pf32bit; break;
    }
    std::vector<RGBQUAD> table;
    if (compression == BI_BITFIELDS) {
        if (bpp != 16 && bpp != 32) BadBitmap();
        uint64_t maskPos = hdrSize >= 52 ? 14 + 40 : tablePos;
        if (maskPos + 12 > avail) BadBitmap();
        uint32_t r = Le32(p + maskPos), g = Le32(p + maskPos + 4), b = Le32(p + maskPos + 8);
        // After a 40-byte header the three masks stand between header and table, so whatever
        // follows starts 12 bytes later.
        if (hdrSize == 40) tablePos += 12;
        // Only mask layouts that match an in-memory format are accepted, because the rows are
        // copied later without converting pixels.
        if (bpp == 16 && r == 0xF800 && g == 0x07E0 && b == 0x001F) pf = pf16bit;
        else if (bpp == 16 && r == 0x7C00 && g == 0x03E0 && b == 0x001F) pf = pf15bit;
        else if (!(bpp == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF)) BadBitmap();
    } else if (compression != BI_RGB) {
        BadBitmap();
    }
    if (bpp <= 8) {
        // A count of 0 stands for the full table, for example 16 entries at 4 bits.
        uint64_t n = clrUsed ? clrUsed : (1u << bpp);
        if (n > (1u << bpp)) BadBitmap();
        if (tablePos + n * 4 > avail) BadBitmap();
        table.resize(size_t(n));
        std::memcpy(table.data(), p + tablePos, size_t(n) * 4);
        // A short table is filled up with black, so that every index a pixel can hold has an
        // entry.
        table.resize(size_t(1) << bpp, RGBQUAD{0, 0, 0, 0});
        tablePos += n * 4;
    }
    uint64_t pixels = offBits ? offBits : tablePos;
    // The offset is compared with avail before the subtraction, which would otherwise wrap around
    // to a huge value.
    if (pixels < 14 + 40 || pixels > avail || imageBytes > avail - pixels) BadBitmap();

    // Build the new bitmap aside, then take it.
    TBitmap fresh;
    fresh.handleType_ = bmDIB;
    fresh.Recreate(width, int(height), pf, false);
    GdiBitmap* b = fresh.bitmap_;
    if (bpp <= 8) b->colors = table;
    for (int64_t row = 0; row < height; ++row) {
        // File rows: bottom-up unless the height is negative.
        int64_t y = heightRaw > 0 ? height - 1 - row : row;
        std::memcpy(b->Row(int(y)), p + pixels + uint64_t(row) * stride, size_t(stride));
    }
    // Take the pixels over.
    ReleaseDc();
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = fresh.bitmap_;
    fresh.ReleaseDc();
    // The pixel block now belongs to this object; clearing the pointer stops the destructor of
    // fresh from deleting it.
    fresh.bitmap_ = nullptr;
    fresh.width_ = fresh.height_ = 0;
    width_ = width;
    height_ = int(height);
    pixelFormat_ = pf;
    handleType_ = bmDIB;
    canvas_->SetHandle(nullptr);
    // The stream ends up just behind the pixel data, so whatever was stored after the image can be
    // read next.
    stream->SetPosition(pos + int64_t(pixels + imageBytes));
}

// Writes the file header, a 40-byte info header, then the masks or the colour table, and the
// pixels last. A null stream is ignored.
void TBitmap::SaveToStream(TMemoryStream* stream) const
{
    if (!stream) return;
    int bpp = bitmap_ ? bitmap_->bpp : 32;
    uint32_t tableBytes = 0;
    bool fields = bitmap_ && bpp == 16 && bitmap_->rgb565;
    if (bitmap_ && bpp <= 8) tableBytes = uint32_t(bitmap_->colors.size() * 4);
    if (fields) tableBytes = 12;
    uint64_t image = bitmap_ ? bitmap_->ImageSize() : 0;
    // The pixels start after both headers and the table: 54 + 1024 = 1078 for 256 colours, or 54 +
    // 12 = 66 with masks.
    uint32_t off = 14 + 40 + tableBytes;
    BITMAPFILEHEADER fh{0x4D42, DWORD(off + image), 0, 0, off};
    BITMAPINFOHEADER ih{};
    ih.biSize = 40;
    ih.biWidth = width_;
    ih.biHeight = height_;
    ih.biPlanes = 1;
    ih.biBitCount = WORD(bpp);
    ih.biCompression = fields ? BI_BITFIELDS : BI_RGB;
    ih.biSizeImage = DWORD(image);
    ih.biXPelsPerMeter = ih.biYPelsPerMeter = 3780;   // 96 DPI
    ih.biClrUsed = bpp <= 8 && bitmap_ ? DWORD(bitmap_->colors.size()) : 0;
    stream->Write(&fh, sizeof fh);
    stream->Write(&ih, sizeof ih);
    if (fields) {
        DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
        stream->Write(masks, sizeof masks);
    } else if (tableBytes) {
        stream->Write(bitmap_->colors.data(), tableBytes);
    }
    // Bottom-up rows: the block as it lies in memory.
    if (bitmap_) stream->Write(bitmap_->bits, int64_t(image));
}

// Content that fails the checks in LoadFromStream throws through this call, with the bitmap left
// as it was.
void TBitmap::LoadFromFile(const AnsiString& fileName)
{
    TMemoryStream ms;
    ms.LoadFromFile(fileName);
    LoadFromStream(&ms);
}

// The image is put together in memory first, and the file is written from that in one step.
void TBitmap::SaveToFile(const AnsiString& fileName) const
{
    TMemoryStream ms;
    SaveToStream(&ms);
    ms.SaveToFile(fileName);
}
