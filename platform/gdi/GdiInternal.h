// The records behind the GDI handles, shared by the drawing and window
// layers only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiObjects.h"

struct DeviceContext {
    // The surface: the selected bitmap of a memory DC, a window's surface
    // for a window DC. A printer page would add a painter target here.
    GdiBitmap* surface = nullptr;
    bool memory = true;
    std::shared_ptr<void> owner;     // keeps a window's record and surface alive
    RECT systemClip{};               // device rectangle the DC may touch (window DCs)
    bool hasSystemClip = false;
    int dpi = 96;                    // pixels per inch (GetDeviceCaps LOGPIXELSX/Y)

    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    HFONT font = nullptr;
    HBITMAP defaultBitmap = nullptr;

    POINT pos{};
    // Internally the viewport origin is on the surface; band is where the
    // surface lies on the device (a printer page drawn in bands), so the
    // program sees and sets origins and clip regions in page pixels.
    POINT viewport{};
    POINT band{};
    COLORREF textColor = 0x000000;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    int mapMode = MM_TEXT;
    int polyFillMode = ALTERNATE;
    bool hasClip = false;
    RECT clip{};                     // device coordinates
    // A memory DC over a window's paint buffer: the window DC its paint may
    // go straight to (see gdi::PaintThroughToWindow).
    DeviceContext* paintWindow = nullptr;
};

namespace gdi {

// Stock objects.
HBITMAP StockBitmap();
// A window-surface DC on a top-down 32-bit bitmap; the DC holds owner (the
// window's record, which owns the surface) until it is deleted.
HDC CreateSurfaceDC(GdiBitmap* surface, std::shared_ptr<void> owner);
// A 32-bit top-down bitmap used as a window's surface (not selectable).
GdiBitmap* CreateSurface(int width, int height);
void ResizeSurface(GdiBitmap* surface, int width, int height);
void DestroySurface(GdiBitmap* surface);
// Effective device clip of a DC (surface ∩ system clip ∩ clip); false when empty.
bool DeviceClip(const DeviceContext* dc, RECT* out);
// A memory DC armed by PaintThroughToWindow, about to write every pixel of
// the device rectangle covered opaquely from source (neither the buffer nor
// the window): when that holds all the DC may touch and all its window may
// show, the DC draws on the window from now on. True when it does.
bool TakePaintToWindow(DeviceContext* dc, const GdiBitmap* source, const RECT& covered);
// Text conversion for the toolkit.
// The toolkit font of a GDI font (made on first use).
const QFont& FontOf(HFONT font);
HFONT DefaultFont();
// The colour table a new bitmap of 1, 4 or 8 bits gets.
std::vector<RGBQUAD> DefaultColors(int bpp);
// Nearest entry of a colour table.
int NearestColor(const RGBQUAD* table, int count, COLORREF c);
// Gives a pen its style, width and colour as CreatePen does (out-of-range
// styles become PS_SOLID, negative widths 0).
void SetPenAttributes(GdiPen* pen, int style, int width, COLORREF color);

} // namespace gdi
