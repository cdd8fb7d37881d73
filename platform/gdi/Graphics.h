// The VCL drawing classes: TPen, TBrush, TCanvas and TBitmap, on the GDI
// calls of Gdi.h. TFont is the plain font description of platform/vcl;
// the canvas turns it into a GDI font when it draws text.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Property.h"
#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Font.h"
#include "platform/vcl/Types.h"

// clDefault: "no colour given" (a TBitmap's TransparentColor, the fill of a
// bitmap load).
constexpr TColor clDefault = TColor(0x20000000);

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TPenMode : uint8_t {
    pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
    pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
};
enum TBrushStyle : uint8_t {
    bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross
};
enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TBitmapHandleType : uint8_t { bmDIB, bmDDB };
enum TTransparentMode : uint8_t { tmAuto, tmFixed };

using TCopyMode = DWORD;
constexpr TCopyMode cmSrcCopy = SRCCOPY;
constexpr TCopyMode cmSrcAnd = SRCAND;
constexpr TCopyMode cmSrcInvert = SRCINVERT;
constexpr TCopyMode cmSrcPaint = SRCPAINT;
constexpr TCopyMode cmBlackness = BLACKNESS;
constexpr TCopyMode cmWhiteness = WHITENESS;
constexpr TCopyMode cmDstInvert = DSTINVERT;

// The pen mode as a GDI pen mode (SetROP2).
int PenModeToRop2(TPenMode mode);

class TPen {
public:
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
    TPenMode Mode = pmCopy;
    void Assign(const TPen& o) { *this = o; }
    friend bool operator==(const TPen&, const TPen&) = default;
};

class TBrush {
public:
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
    void Assign(const TBrush& o) { *this = o; }
    friend bool operator==(const TBrush&, const TBrush&) = default;
};

class TBitmap;

class TCanvas {
public:
    TCanvas();
    virtual ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // Owned; change them freely, the canvas picks the change up at its next
    // drawing call.
    TPen* const Pen;
    TBrush* const Brush;
    TFont* const Font;
    TCopyMode CopyMode = cmSrcCopy;

    // The device context. A free canvas draws on whatever DC is assigned
    // (assign null to unbind; the DC gets its own objects back); a bitmap's
    // canvas makes its DC when first asked. Drawing without a DC does nothing.
    HDC GetHandle() const;
    void SetHandle(HDC hdc);
    Property<TCanvas, HDC, &TCanvas::GetHandle, &TCanvas::SetHandle> Handle{this};
    bool HandleAllocated() const { return hdc_ != nullptr; }

    TPoint GetPenPos() const;
    void SetPenPos(TPoint p);
    Property<TCanvas, TPoint, &TCanvas::GetPenPos, &TCanvas::SetPenPos> PenPos{this};

    // The clip box in logical coordinates.
    TRect GetClipRect() const;
    ReadOnlyProperty<TCanvas, TRect, &TCanvas::GetClipRect> ClipRect{this};

    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void Rectangle(int x1, int y1, int x2, int y2);
    void Rectangle(const TRect& r) { Rectangle(r.left, r.top, r.right, r.bottom); }
    void Ellipse(int x1, int y1, int x2, int y2);
    void Ellipse(const TRect& r) { Ellipse(r.left, r.top, r.right, r.bottom); }
    // count is the number of points.
    void Polygon(const TPoint* points, int count);
    void Polyline(const TPoint* points, int count);
    // With the brush; the pen is not used.
    void FillRect(const TRect& r);
    void FrameRect(const TRect& r);

    // Text at (x, y) = top-left of the text cell, in the font's colour; the
    // background is the brush colour, or left alone when the brush is bsClear.
    void TextOut(int x, int y, const AnsiString& text);
    // As TextOut, clipped to r; a solid brush first fills r.
    void TextRect(const TRect& r, int x, int y, const AnsiString& text);
    SIZE TextExtent(const AnsiString& text);
    int TextWidth(const AnsiString& text) { return TextExtent(text).cx; }
    int TextHeight(const AnsiString& text) { return TextExtent(text).cy; }

    // The bitmap at (x, y) (a transparent bitmap leaves its transparent
    // colour's pixels alone).
    void Draw(int x, int y, TBitmap* bitmap);
    // The bitmap stretched into r with the DC's stretch mode.
    void StretchDraw(const TRect& r, TBitmap* bitmap);
    // The source rectangle of another canvas stretched into dest with CopyMode.
    void CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect);

    TColor GetPixel(int x, int y);
    void SetPixel(int x, int y, TColor c);

    // canvas->Pixels[x][y], read and written.
    class PixelRef {
    public:
        PixelRef(TCanvas* c, int x, int y) : c_(c), x_(x), y_(y) {}
        operator TColor() const { return c_->GetPixel(x_, y_); }
        PixelRef& operator=(TColor v) { c_->SetPixel(x_, y_, v); return *this; }
        PixelRef& operator=(const PixelRef& o) { return *this = TColor(o); }
    private:
        TCanvas* c_;
        int x_, y_;
    };
    class PixelColumn {
    public:
        PixelColumn(TCanvas* c, int x) : c_(c), x_(x) {}
        PixelRef operator[](int y) const { return PixelRef(c_, x_, y); }
    private:
        TCanvas* c_;
        int x_;
    };
    class PixelsAccess {
    public:
        explicit PixelsAccess(TCanvas* c) : c_(c) {}
        PixelColumn operator[](int x) const { return PixelColumn(c_, x); }
    private:
        TCanvas* c_;
    };
    PixelsAccess Pixels{this};

    // The DC with the canvas's pen selected and its pen mode set (null
    // without a DC), for callers that hand many segments to gdi::PenRuns.
    HDC PenHandle() { return RequirePen(); }

protected:
    // Makes the DC of a canvas that owns one (a bitmap's canvas).
    virtual void CreateHandle() {}
    // Gives the DC its own objects back and forgets it.
    void ReleaseHandle();

private:
    friend class TBitmap;
    // Select the GDI objects that match Pen, Brush and Font; RequirePen
    // answers the DC (null without one).
    HDC RequirePen();
    void RequireBrush();
    void RequireFont();
    HDC Dc() const;

    mutable HDC hdc_ = nullptr;
    HPEN pen_ = nullptr;
    HBRUSH brush_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ oldPen_ = nullptr;
    HGDIOBJ oldBrush_ = nullptr;
    HGDIOBJ oldFont_ = nullptr;
    TPen penMade_;
    TBrush brushMade_;
    TFont fontMade_;
};

// A bitmap on a DIB section. Rows are bottom-up in memory: ScanLine[0] is the
// top row and lies last; ScanLine[Height - 1] is the start of the block.
// bmDDB bitmaps are kept as 32-bit DIBs (the screen's format).
class TBitmap {
public:
    TBitmap();
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int GetWidth() const { return width_; }
    void SetWidth(int w);
    int GetHeight() const { return height_; }
    void SetHeight(int h);
    void SetSize(int w, int h);
    Property<TBitmap, int, &TBitmap::GetWidth, &TBitmap::SetWidth> Width{this};
    Property<TBitmap, int, &TBitmap::GetHeight, &TBitmap::SetHeight> Height{this};

    // Changing the format converts the pixels.
    TPixelFormat GetPixelFormat() const;
    void SetPixelFormat(TPixelFormat pf);
    Property<TBitmap, TPixelFormat, &TBitmap::GetPixelFormat, &TBitmap::SetPixelFormat> PixelFormat{this};

    TBitmapHandleType GetHandleType() const { return handleType_; }
    void SetHandleType(TBitmapHandleType t);
    Property<TBitmap, TBitmapHandleType, &TBitmap::GetHandleType, &TBitmap::SetHandleType> HandleType{this};

    bool GetTransparent() const { return transparent_; }
    void SetTransparent(bool t) { transparent_ = t; }
    Property<TBitmap, bool, &TBitmap::GetTransparent, &TBitmap::SetTransparent> Transparent{this};
    // tmAuto: the colour of the bottom-left pixel; tmFixed: the colour set.
    TColor GetTransparentColor() const;
    void SetTransparentColor(TColor c);
    Property<TBitmap, TColor, &TBitmap::GetTransparentColor, &TBitmap::SetTransparentColor> TransparentColor{this};
    TTransparentMode GetTransparentMode() const { return transparentMode_; }
    void SetTransparentMode(TTransparentMode m) { transparentMode_ = m; }
    Property<TBitmap, TTransparentMode, &TBitmap::GetTransparentMode, &TBitmap::SetTransparentMode> TransparentMode{this};

    // Null while the bitmap is empty.
    HBITMAP GetHandle() const { return bitmap_; }
    ReadOnlyProperty<TBitmap, HBITMAP, &TBitmap::GetHandle> Handle{this};
    bool HandleAllocated() const { return bitmap_ != nullptr; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }

    // Start of row y (0 = top); raises an Exception for a row out of range.
    void* GetScanLine(int row) const;
    class ScanLineAccess {
    public:
        explicit ScanLineAccess(const TBitmap* b) : b_(b) {}
        void* operator[](int row) const { return b_->GetScanLine(row); }
    private:
        const TBitmap* b_;
    };
    ScanLineAccess ScanLine{this};

    TCanvas* GetCanvas() const { return canvas_.get(); }
    ReadOnlyProperty<TBitmap, TCanvas*, &TBitmap::GetCanvas> Canvas{this};

    // A copy of the other bitmap (pixels, size, format, transparency); null
    // empties this one.
    void Assign(const TBitmap* other);

    // A BMP file at the stream's position (BITMAPINFOHEADER and later
    // headers; 1, 4, 8, 16, 24, 32 bits; BI_RGB or BI_BITFIELDS; bottom-up or
    // top-down). The stream moves past the file. Raises an Exception for a
    // file that is not a bitmap, is damaged or is too large; the bitmap is
    // then unchanged.
    void LoadFromStream(TMemoryStream* stream);
    // Writes the bitmap as a BMP file at the stream's position.
    void SaveToStream(TMemoryStream* stream) const;
    void LoadFromFile(const AnsiString& fileName);
    void SaveToFile(const AnsiString& fileName) const;

    // The DC the canvas draws on (made on first use).
    HDC Dc() const;

private:
    class BitmapCanvas;
    void Recreate(int w, int h, TPixelFormat pf, bool keepPixels);
    void ReleaseDc() const;

    int width_ = 0;
    int height_ = 0;
    TPixelFormat pixelFormat_ = pfDevice;
    TBitmapHandleType handleType_ = bmDIB;
    bool transparent_ = false;
    TTransparentMode transparentMode_ = tmAuto;
    TColor transparentColor_ = clDefault;
    HBITMAP bitmap_ = nullptr;
    mutable HDC dc_ = nullptr;
    mutable HGDIOBJ oldBitmap_ = nullptr;
    std::unique_ptr<TCanvas> canvas_;
};
