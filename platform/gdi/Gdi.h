// The GDI calls of the system: device contexts, pens, brushes, fonts,
// bitmaps, blits and text. Every device context draws on a raster surface
// (a bitmap selected into a memory device context, or a window's surface)
// or, for vector targets such as a printer page, on a painter of the
// toolkit. Coordinates are logical: device = logical + viewport origin
// (map mode MM_TEXT only).
#pragma once

#include <cstdint>

#include "platform/win/Windows.h"

// ---- handles ----
struct GdiObject;   // the base of every GDI object
struct GdiBitmap;
struct GdiPen;
struct GdiBrush;
struct GdiFont;
struct GdiRegion;
struct DeviceContext;

using HGDIOBJ = GdiObject*;
using HBITMAP = GdiBitmap*;
using HPEN = GdiPen*;
using HBRUSH = GdiBrush*;
using HFONT = GdiFont*;
using HRGN = GdiRegion*;
using HDC = DeviceContext*;
using COLORREF = DWORD;
using LPCOLORREF = COLORREF*;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// ---- bitmap records (the BMP file layout) ----
#pragma pack(push, 1)
struct BITMAPFILEHEADER {
    WORD bfType;        // "BM" = 0x4D42
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(offsetof(BITMAPFILEHEADER, bfSize) == 2);
static_assert(offsetof(BITMAPFILEHEADER, bfOffBits) == 10);

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;      // > 0 bottom-up rows, < 0 top-down rows
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biSizeImage) == 20);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
    friend bool operator==(const RGBQUAD&, const RGBQUAD&) = default;
};
static_assert(sizeof(RGBQUAD) == 4);

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];   // the colour table (or three masks) follows
};
static_assert(offsetof(BITMAPINFO, bmiColors) == 40);

// GetObject of a bitmap.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;           // the pixel block (lowest row in memory first)
};

// GetObject of a DIB section with the size of this record.
struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

// ---- fonts ----
constexpr int LF_FACESIZE = 32;
struct LOGFONT {
    LONG lfHeight;          // < 0 character height, > 0 cell height, in pixels
    LONG lfWidth;
    LONG lfEscapement;      // tenths of a degree, counter-clockwise
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];   // cp1252
};
static_assert(sizeof(LOGFONT) == 60);
using LOGFONTA = LOGFONT;

struct TEXTMETRIC {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
};

constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE NONANTIALIASED_QUALITY = 3;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;

// ---- pens and brushes ----
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_DASHDOT = 3;
constexpr int PS_DASHDOTDOT = 4;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;

constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = BS_NULL;
constexpr UINT BS_HATCHED = 2;

constexpr int HS_HORIZONTAL = 0;
constexpr int HS_VERTICAL = 1;
constexpr int HS_FDIAGONAL = 2;
constexpr int HS_BDIAGONAL = 3;
constexpr int HS_CROSS = 4;
constexpr int HS_DIAGCROSS = 5;

struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// ---- raster operations ----
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD NOTSRCERASE = 0x001100A6;
constexpr DWORD MERGECOPY = 0x00C000CA;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATPAINT = 0x00FB0A09;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Pen modes (SetROP2).
constexpr int R2_BLACK = 1;
constexpr int R2_NOTMERGEPEN = 2;
constexpr int R2_MASKNOTPEN = 3;
constexpr int R2_NOTCOPYPEN = 4;
constexpr int R2_MASKPENNOT = 5;
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOTMASKPEN = 8;
constexpr int R2_MASKPEN = 9;
constexpr int R2_NOTXORPEN = 10;
constexpr int R2_NOP = 11;
constexpr int R2_MERGENOTPEN = 12;
constexpr int R2_COPYPEN = 13;
constexpr int R2_MERGEPENNOT = 14;
constexpr int R2_MERGEPEN = 15;
constexpr int R2_WHITE = 16;

// Stretch modes.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr int STRETCH_ANDSCANS = BLACKONWHITE;
constexpr int STRETCH_ORSCANS = WHITEONBLACK;
constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
constexpr int STRETCH_HALFTONE = HALFTONE;

// Map modes (only MM_TEXT is drawn; others are kept but act as MM_TEXT).
constexpr int MM_TEXT = 1;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Region results.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// Polygon fill modes.
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;

// DrawText formats.
constexpr UINT DT_TOP = 0x00000000;
constexpr UINT DT_LEFT = 0x00000000;
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
constexpr UINT DT_EXPANDTABS = 0x00000040;
constexpr UINT DT_NOCLIP = 0x00000100;
constexpr UINT DT_CALCRECT = 0x00000400;
constexpr UINT DT_NOPREFIX = 0x00000800;

// ExtTextOut options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// GetDeviceCaps indexes.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// ---- colours ----
// A TColor as a COLORREF: system colours (high bit set) resolve to the
// fixed colours of the layer's theme; clNone and clDefault give black.
COLORREF ColorToColorRef(TColor c);

// ---- device contexts ----
// A memory device context; its surface is the 1 × 1 monochrome stock bitmap
// until a bitmap is selected. hdc is ignored (the screen is 32-bit).
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);

// ---- objects ----
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// A DIB section of 1, 4, 8, 16, 24 or 32 bits (BI_RGB, or BI_BITFIELDS for
// 16 and 32); *bits receives the pixel block. Null for a bad header or a
// size beyond the layer's limit.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                         HANDLE section, DWORD offset);
HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* lp);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
HFONT CreateFontIndirect(const LOGFONT* lf);
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight,
                 DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                 DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                 DWORD pitchAndFamily, const char* faceName);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HGDIOBJ GetStockObject(int index);
// Selects a bitmap, pen, brush or font; answers the previous one of that
// kind, or null on failure (a bitmap already selected in another DC, a
// region, a null handle). A region goes through SelectClipRgn.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
// Deletes the object; one still selected into a DC is deleted when it is
// deselected or when the DC is deleted. Stock objects are never deleted.
BOOL DeleteObject(HGDIOBJ obj);
// Bitmaps (BITMAP or DIBSECTION), pens (LOGPEN), brushes (LOGBRUSH), fonts
// (LOGFONT); answers the bytes written, 0 on failure.
int GetObject(HGDIOBJ obj, int size, void* out);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;

// ---- state ----
int SetROP2(HDC hdc, int mode);
int GetROP2(HDC hdc);
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);
int SetMapMode(HDC hdc, int mode);
int GetMapMode(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
int SetPolyFillMode(HDC hdc, int mode);
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetViewportOrgEx(HDC hdc, POINT* org);
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old);

// ---- clipping (rectangles only; logical coordinates) ----
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
// Null removes the clip; a region's rectangle is in device coordinates.
int SelectClipRgn(HDC hdc, HRGN rgn);
// 1 and the clip rectangle (device coordinates) copied into rgn when the DC
// has a clip; 0 when it has none; -1 on error.
int GetClipRgn(HDC hdc, HRGN rgn);
int GetClipBox(HDC hdc, RECT* rect);
int GetRgnBox(HRGN rgn, RECT* rect);
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);

// ---- lines and shapes ----
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old);
BOOL GetCurrentPositionEx(HDC hdc, POINT* pos);
// The end point itself is not drawn.
BOOL LineTo(HDC hdc, int x, int y);
BOOL Polyline(HDC hdc, const POINT* pts, int count);
BOOL Polygon(HDC hdc, const POINT* pts, int count);
// Interior filled with the brush, outline with the pen; right and bottom are
// excluded, as on Windows.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
// Fills left..right-1 × top..bottom-1 with the brush (pen modes not used).
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color);
// CLR_INVALID outside the surface or the clip.
COLORREF GetPixel(HDC hdc, int x, int y);

// ---- blits ----
BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
// Negative widths or heights mirror.
BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                DWORD rop);
// The source is a packed DIB described by info (bottom-up when biHeight > 0);
// answers the rows drawn, 0 on failure.
int StretchDIBits(HDC dst, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
// The bits hold scanLines rows from row startScan (counted from the bottom of
// a bottom-up DIB); the part of the source rectangle among them is copied.
// Answers the rows the bits hold, 0 on failure.
int SetDIBitsToDevice(HDC dst, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage);

// The same calls for our own code, which knows the byte lengths of the header
// with its colour table (infoBytes) and of the bits (bitsBytes): a DIB whose
// header asks for more than those bytes is refused. The calls of the Windows
// signature refuse colour tables longer than the format holds.
namespace gdi {
int StretchDib(HDC dst, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const BITMAPINFO* info,
               size_t infoBytes, const void* bits, size_t bitsBytes, DWORD rop);
int SetDibToDevice(HDC dst, int x, int y, int w, int h, int sx, int sy, UINT startScan, UINT scanLines,
                   const BITMAPINFO* info, size_t infoBytes, const void* bits, size_t bitsBytes);
HBITMAP CreateDibSection(HDC hdc, const BITMAPINFO* info, size_t infoBytes, void** bits);

// Many segments with the pen, mode and clip a DC has now, each drawn as
// MoveToEx and LineTo draw it (the current position ends on the last end
// point), with what every segment would look up resolved once. The DC's
// state must not change while it is in use.
// Shows a whole frame painted on bitmap in the window of window DC dc by
// exchanging the two pixel blocks (the bitmap then holds what the window
// showed): both 32-bit top-down of one size, and the DC free to draw on the
// whole window. False, with nothing changed, otherwise.
bool ExchangeWindowPixels(HDC dc, HBITMAP bitmap);
// Lets memory DC mem, drawing on a window's paint buffer (32-bit top-down,
// the size of the window), hand a paint straight to the window of window DC
// dc: the first blit on mem that copies a bitmap opaquely (SRCCOPY, its
// source rectangle inside the source) over all that mem may touch, when
// that is all that dc may touch, is drawn on the window instead, and mem
// draws on the window from then on, its state kept and its clip held to
// dc's. The window then holds exactly what the buffer would have shown, and
// the buffer is left as it was. A null dc disarms; dc must outlive mem.
void PaintThroughToWindow(HDC mem, HDC dc);
// True once mem draws on its window (its buffer is then not to be shown).
bool DrawsOnWindow(HDC mem);

struct LineCursor;

// A pen of one pixel resolved for a DC's surface: the clip, the pixel values
// of the pen and of the gaps between dashes, the dash pattern (null: solid)
// and the writers of the pen mode for the surface's format.
struct LinePen {
    GdiBitmap* surface = nullptr;
    RECT clip{};
    uint32_t fg = 0, bg = 0;
    const int* pattern = nullptr;
    int period = 0;
    bool opaque = false;
    int rop = 0;
    int bytes = 0;   // bytes per pixel of formats written in place, else 0
    void (*span)(GdiBitmap*, int y, int x0, int x1, uint32_t v) = nullptr;
    void (*walk)(GdiBitmap*, LineCursor&, int64_t count, uint32_t v) = nullptr;
};

class PenRuns {
public:
    explicit PenRuns(HDC hdc);
    void Segment(int x1, int y1, int x2, int y2);
    // Segment(x1, y, x2, y): a run along row y.
    void Row(int y, int x1, int x2);

private:
    HDC dc_;
    bool draw_ = false, thin_ = false;   // thin_: a pen of one pixel, resolved in pen_
    LinePen pen_;
};
} // namespace gdi

// The colour table of the DIB section selected into hdc (1, 4 and 8 bits);
// answers the entries set or read.
UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colors);
UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colors);

// ---- text (cp1252; top-left placement) ----
BOOL TextOut(HDC hdc, int x, int y, const char* text, int length);
BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text,
                UINT length, const int* dx);
// length -1: up to the NUL. Answers the height of the text drawn.
int DrawText(HDC hdc, const char* text, int length, RECT* rect, UINT format);
BOOL GetTextExtentPoint32(HDC hdc, const char* text, int length, SIZE* size);
BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm);

#include "platform/gdi/GdiObjects.h"
