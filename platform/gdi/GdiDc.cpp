// Device contexts and GDI objects: stock objects, creation, selection and
// deletion, DC state and clipping, window surfaces.
#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <utility>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/gdi/GdiCore.h"

using namespace gdi;

namespace gdi {

// Keeps the reference counts, sizes and clip rectangles that the GDI handles depend on, and
// creates and destroys the records behind them. Selecting an object into a DC counts it through
// Acquire and Release, so deleting one still in use is put off until the last DC lets go; stock
// objects stay outside this counting. Memory DCs draw on a selected bitmap, while window DCs draw
// on a surface that belongs to their owner record, and the memory flag decides which rules apply.
// DeviceClip joins surface bounds, system clip and program clip, and the clipping calls report
// their result through it. Origins and clip regions are stored relative to the surface and shifted
// by band on the way in and out.
struct Stock {
    GdiBrush brushes[6];
    GdiPen pens[3];
    GdiBitmap bitmap;
    uint8_t monoBits[4] = {0, 0, 0, 0};
    Stock()
    {
        const COLORREF greys[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
        for (int i = 0; i < 6; ++i) {
            brushes[i].stock = true;
            // The array index is the stock constant itself, since GetStockObject uses it directly;
            // index 5 is the null brush, which has no entry in greys.
            brushes[i].style = i == NULL_BRUSH ? BS_NULL : BS_SOLID;
            brushes[i].color = i < 5 ? greys[i] : 0;
        }
        for (int i = 0; i < 3; ++i) {
            pens[i].stock = true;
            // Order matters here: GetStockObject subtracts WHITE_PEN to get the index, and
            // CreateCompatibleDC takes pens[1] as its black default.
            pens[i].color = i == 0 ? 0xFFFFFF : 0;
            pens[i].style = i == 2 ? PS_NULL : PS_SOLID;
        }
        bitmap.stock = true;
        bitmap.width = bitmap.height = 1;
        bitmap.bpp = 1;
        bitmap.stride = 4;
        // The single pixel lives in monoBits inside this struct, so the bitmap's destructor must
        // not free it, and a copied Stock would point into the one it was copied from.
        bitmap.ownsBits = false;
        bitmap.bits = monoBits;
        bitmap.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    }
};

// Built on the first call, so it is ready even for callers that run during static initialisation.
Stock& Stocks()
{
    static Stock s;
    return s;
}

// Undoes one Acquire and carries out a deletion that DeleteObject had to postpone. The object may
// be gone on return, so callers must not read it afterwards.
void Release(GdiObject* obj)
{
    if (!obj || obj->stock) return;
    if (obj->selected > 0) --obj->selected;
    if (obj->selected == 0 && obj->deletePending) delete obj;
}

void Acquire(GdiObject* obj)
{
    if (obj && !obj->stock) ++obj->selected;
}

// Returns a zeroed bitmap that owns its pixels, or null for a bad size, an unsupported depth or
// failed memory.
GdiBitmap* NewBitmap(int w, int h, int bpp, bool topDown)
{
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
    // Rows are padded to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
    // words, so 12 bytes. The 64-bit arithmetic lets the size be checked before it is narrowed.
    uint64_t stride = ((uint64_t(w) * uint64_t(bpp) + 31) / 32) * 4;
    uint64_t size = stride * uint64_t(h);
    if (size > kMaxImageBytes) return nullptr;
    auto* b = new GdiBitmap;
    b->bits = static_cast<uint8_t*>(std::calloc(size_t(size), 1));
    if (!b->bits) {
        delete b;
        return nullptr;
    }
    b->width = w;
    b->height = h;
    b->bpp = bpp;
    b->stride = int(stride);
    b->topDown = topDown;
    b->colors = gdi::DefaultColors(bpp);
    return b;
}

// Sorts the corners in logical coordinates before converting them, so callers may pass left and
// right or top and bottom in either order.
RECT Normalized(const DeviceContext* dc, int l, int t, int r, int b)
{
    POINT a = ToDevice(dc, std::min(l, r), std::min(t, b));
    POINT c = ToDevice(dc, std::max(l, r), std::max(t, b));
    return RECT{a.x, a.y, c.x, c.y};
}

} // namespace gdi

GdiBitmap::~GdiBitmap()
{
    if (ownsBits) std::free(bits);
}

namespace gdi {

HBITMAP StockBitmap() { return &Stocks().bitmap; }

void SetPenAttributes(GdiPen* pen, int style, int width, COLORREF color)
{
    pen->style = style < PS_SOLID || style > PS_INSIDEFRAME ? PS_SOLID : style;
    pen->width = std::max(0, width);
    pen->color = color & 0xFFFFFF;
}

// Starts from the surface bounds and cuts them down by whichever clips are set: a 100 by 50
// surface with system clip {10, 0, 200, 40} gives {10, 0, 100, 40}. A DC still holding the stock
// bitmap counts as having nothing to draw on, and in that case out is left unwritten.
bool DeviceClip(const DeviceContext* dc, RECT* out)
{
    if (!dc->surface || dc->surface->stock) return false;
    RECT r{0, 0, dc->surface->width, dc->surface->height};
    if (dc->hasSystemClip) r = Intersect(r, dc->systemClip);
    if (dc->hasClip) r = Intersect(r, dc->clip);
    *out = r;
    return !Empty(r);
}

GdiBitmap* CreateSurface(int width, int height)
{
    // A window of zero size still gets one pixel, so a null result means the size was too large or
    // memory ran out.
    GdiBitmap* b = NewBitmap(std::max(width, 1), std::max(height, 1), 32, true);
    if (b) b->stock = false;
    return b;
}

// Swaps new pixels into the existing record instead of replacing it, so DCs that point at the
// surface stay valid. The overlapping top-left part is kept and the rest is zero. If allocation
// fails, the surface keeps its old size and content.
void ResizeSurface(GdiBitmap* surface, int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (surface->width == width && surface->height == height) return;
    GdiBitmap* n = NewBitmap(width, height, 32, true);
    if (!n) return;
    for (int y = 0; y < std::min(height, surface->height); ++y)
        std::memcpy(n->Row(y), surface->Row(y), size_t(std::min(width, surface->width)) * 4);
    std::free(surface->bits);
    surface->bits = n->bits;
    surface->width = width;
    surface->height = height;
    surface->stride = n->stride;
    // The pixels now belong to surface; without this, deleting n would free them.
    n->bits = nullptr;
    delete n;
}

void DestroySurface(GdiBitmap* surface) { delete surface; }

HDC CreateSurfaceDC(GdiBitmap* surface, std::shared_ptr<void> owner)
{
    HDC dc = CreateCompatibleDC(nullptr);
    Release(dc->surface);
    dc->surface = surface;
    // Marks the surface as not selected, so DeleteDC leaves it alone and SelectObject refuses to
    // replace it with a bitmap.
    dc->memory = false;
    dc->owner = std::move(owner);
    return dc;
}

} // namespace gdi

// ===== device contexts =====

HDC CreateCompatibleDC(HDC)
{
    auto* dc = new DeviceContext;
    Stock& s = Stocks();
    dc->surface = &s.bitmap;
    dc->defaultBitmap = &s.bitmap;
    // The defaults are stored without Acquire because stock objects are not counted, and Release
    // ignores them in the same way.
    dc->pen = &s.pens[1];
    dc->brush = &s.brushes[WHITE_BRUSH];
    dc->font = gdi::DefaultFont();
    return dc;
}

BOOL DeleteDC(HDC hdc)
{
    if (!hdc) return FALSE;
    // Only a memory DC holds a count on its surface. A window DC's surface belongs to the owner
    // record, whose reference is dropped when the DC is deleted.
    if (hdc->memory && hdc->surface) {
        hdc->surface->selectedIn = nullptr;
        Release(hdc->surface);
    }
    Release(hdc->pen);
    Release(hdc->brush);
    Release(hdc->font);
    delete hdc;
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index)
{
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return hdc ? hdc->dpi : 96;
    case HORZRES:
        return hdc && hdc->surface ? hdc->surface->width : 0;
    case VERTRES:
        return hdc && hdc->surface ? hdc->surface->height : 0;
    case BITSPIXEL:
        return hdc && hdc->surface ? hdc->surface->bpp : 32;
    }
    return 0;
}

// ===== objects =====

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height)
{
    int bpp = 32;
    // The depth follows the selected bitmap, so a fresh memory DC, which still holds the 1-bit
    // stock bitmap, yields a monochrome bitmap; a window DC or null yields 32 bits.
    if (hdc && hdc->memory && hdc->surface) bpp = hdc->surface->bpp;
    GdiBitmap* b = NewBitmap(width, height, bpp, false);
    if (b) {
        // Makes GetObject report a null pixel pointer and a plain BITMAP for this kind of bitmap.
        b->dibSection = false;
        if (hdc && hdc->memory && hdc->surface && bpp <= 8) b->colors = hdc->surface->colors;
    }
    return b;
}

HBITMAP gdi::CreateDibSection(HDC, const BITMAPINFO* info, size_t infoBytes, void** bits)
{
    if (bits) *bits = nullptr;
    if (!info || infoBytes < sizeof(BITMAPINFOHEADER)) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // The smallest LONG is refused because its negation, needed for a top-down height, does not
    // fit.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biHeight == 0 ||
        h.biHeight == std::numeric_limits<LONG>::min() || h.biPlanes > 1)
        return nullptr;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)))
        return nullptr;
    // A throwaway view over a dummy block lets DibView work out the height, colours and 16-bit
    // layout before real pixels exist. It must not own the block, which is on the stack.
    GdiBitmap view;
    view.ownsBits = false;
    uint8_t dummy[4] = {0, 0, 0, 0};
    if (!DibView(info, infoBytes, dummy, SIZE_MAX, -1, &view)) return nullptr;
    GdiBitmap* b = NewBitmap(h.biWidth, view.height, h.biBitCount, h.biHeight < 0);
    if (!b) return nullptr;
    if (h.biBitCount <= 8) b->colors = view.colors;
    // Pads or cuts the table to one entry for each possible pixel value, 16 at 4 bits, so that any
    // index read from a pixel has a colour; deeper formats get an empty table.
    b->colors.resize(h.biBitCount <= 8 ? (1u << h.biBitCount) : 0);
    b->rgb565 = view.rgb565;
    if (bits) *bits = b->bits;
    return b;
}

// Presents a finished buffer by swapping pixel pointers instead of copying. Both bitmaps must
// match in size, stride, depth and row order, and the clip must cover the whole surface, since a
// swap cannot leave part of the window untouched. Pixel pointers fetched earlier then refer to the
// other bitmap's content.
bool gdi::ExchangeWindowPixels(HDC dc, HBITMAP bitmap)
{
    if (!dc || dc->memory || !dc->surface || !bitmap || bitmap->kind != GdiKind::Bitmap) return false;
    GdiBitmap* s = dc->surface;
    GdiBitmap* b = bitmap;
    RECT clip;
    if (s == b || b->stock || s->bpp != 32 || b->bpp != 32 || !s->topDown || !b->topDown || s->width != b->width ||
        s->height != b->height || s->stride != b->stride || !s->ownsBits || !b->ownsBits || !s->bits || !b->bits ||
        !DeviceClip(dc, &clip) || clip.left != 0 || clip.top != 0 || clip.right != s->width ||
        clip.bottom != s->height)
        return false;
    std::swap(s->bits, b->bits);
    return true;
}

// Stores a plain pointer that keeps nothing alive, so dc must outlive its use through mem; passing
// null disarms mem again.
void gdi::PaintThroughToWindow(HDC mem, HDC dc)
{
    if (mem && mem->memory) mem->paintWindow = dc;
}

bool gdi::DrawsOnWindow(HDC mem)
{
    // TakePaintToWindow clears memory but leaves paintWindow set, and that combination is what
    // tells a switched DC from an armed one or an ordinary window DC.
    return mem && mem->paintWindow && !mem->memory;
}

bool gdi::TakePaintToWindow(DeviceContext* dc, const GdiBitmap* source, const RECT& covered)
{
    DeviceContext* w = dc->paintWindow;
    if (!w || !dc->memory || w->memory) return false;
    GdiBitmap* buffer = dc->surface;
    GdiBitmap* window = w->surface;
    if (!buffer || !window || buffer == window || source == buffer || source == window || buffer->stock || buffer->bpp != 32 || window->bpp != 32 ||
        !buffer->topDown || !window->topDown || buffer->width != window->width || buffer->height != window->height)
        return false;
    // What the paint may touch is what the window shows of it, and all of it
    // is written.
    RECT mine, shown;
    // Both clips must be equal and lie inside covered. With clips {0, 0, 50, 100}, covered {0, 0,
    // 200, 100} passes, but {0, 0, 40, 100} fails, because columns 40 to 49 would keep content
    // that exists only in the buffer.
    if (!DeviceClip(dc, &mine) || !DeviceClip(w, &shown) || mine.left != shown.left || mine.top != shown.top ||
        mine.right != shown.right || mine.bottom != shown.bottom || covered.left > mine.left ||
        covered.top > mine.top || covered.right < mine.right || covered.bottom < mine.bottom)
        return false;
    // The buffer is given up as DeleteDC gives up a selected bitmap; the DC
    // is a window DC from now on, held to what the window shows.
    buffer->selectedIn = nullptr;
    // This may delete the buffer if its deletion was pending, which is why a source equal to the
    // buffer was refused above.
    Release(buffer);
    dc->surface = window;
    dc->memory = false;
    // Sharing the owner keeps the window's surface alive for as long as this DC draws on it.
    dc->owner = w->owner;
    dc->systemClip = shown;
    dc->hasSystemClip = true;
    return true;
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD)
{
    if (bits) *bits = nullptr;
    if (usage != DIB_RGB_COLORS) return nullptr;
    return gdi::CreateDibSection(hdc, info, SIZE_MAX, bits);
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    auto* p = new GdiPen;
    gdi::SetPenAttributes(p, style, width, color);
    return p;
}

HPEN CreatePenIndirect(const LOGPEN* lp)
{
    return lp ? CreatePen(int(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor) : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto* b = new GdiBrush;
    b->color = color & 0xFFFFFF;
    return b;
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb)
{
    if (!lb) return nullptr;
    auto* b = new GdiBrush;
    // Styles other than null and hatched fall back to a solid brush in the given colour.
    b->style = lb->lbStyle == BS_NULL || lb->lbStyle == BS_HATCHED ? lb->lbStyle : BS_SOLID;
    b->color = lb->lbColor & 0xFFFFFF;
    b->hatch = int(lb->lbHatch);
    return b;
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color)
{
    auto* b = new GdiBrush;
    b->style = BS_HATCHED;
    b->hatch = hatch;
    b->color = color & 0xFFFFFF;
    return b;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    auto* r = new GdiRegion;
    SetRectRgn(r, left, top, right, bottom);
    return r;
}

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom)
{
    if (!rgn) return FALSE;
    rgn->rect = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    // Gives empty regions one common form: (5, 5, 5, 9) is stored as all zeros.
    if (Empty(rgn->rect)) rgn->rect = RECT{0, 0, 0, 0};
    return TRUE;
}

int GetRgnBox(HRGN rgn, RECT* rect)
{
    if (!rgn || !rect) return RGN_ERROR;
    *rect = rgn->rect;
    return Empty(rgn->rect) ? NULLREGION : SIMPLEREGION;
}

HGDIOBJ GetStockObject(int index)
{
    Stock& s = Stocks();
    if (index >= WHITE_BRUSH && index <= NULL_BRUSH) return &s.brushes[index];
    if (index >= WHITE_PEN && index <= NULL_PEN) return &s.pens[index - WHITE_PEN];
    if (index == SYSTEM_FONT || index == DEFAULT_GUI_FONT) return gdi::DefaultFont();
    return nullptr;
}

// Puts an object into the slot for its kind and returns the previous one, or null when the
// selection is refused. A region is different: its rectangle is copied into the clip, so the
// region is not held, and null is returned even on success.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj)
{
    if (!hdc || !obj) return nullptr;
    auto swap = [&](auto*& slot, auto* value) -> HGDIOBJ {
        auto* old = slot;
        // Selecting the current object again must leave the count alone, or it would need two
        // releases.
        if (old == value) return old;
        Acquire(value);
        slot = value;
        Release(old);
        // A released object that was waiting for deletion is gone now; the
        // caller gets its handle back as Windows gives it, but must not use it.
        return old;
    };
    switch (obj->kind) {
    case GdiKind::Pen: return swap(hdc->pen, static_cast<HPEN>(obj));
    case GdiKind::Brush: return swap(hdc->brush, static_cast<HBRUSH>(obj));
    case GdiKind::Font: return swap(hdc->font, static_cast<HFONT>(obj));
    case GdiKind::Bitmap: {
        auto* b = static_cast<HBITMAP>(obj);
        if (!hdc->memory) return nullptr;
        // A bitmap can be selected into one DC at a time; the stock bitmap is exempt because every
        // new memory DC shares it.
        if (b->selectedIn && b->selectedIn != hdc && !b->stock) return nullptr;
        if (b == hdc->surface) return b;
        HBITMAP old = hdc->surface;
        // Cleared before the swap, because Release inside it may delete the old bitmap.
        if (old) old->selectedIn = nullptr;
        if (!b->stock) b->selectedIn = hdc;
        return swap(hdc->surface, b), old;
    }
    case GdiKind::Region:
        SelectClipRgn(hdc, static_cast<HRGN>(obj));
        return nullptr;
    }
    return nullptr;
}

// For an object still selected, success means only that it is marked; Release deletes it when the
// last DC drops it. A pen deleted while selected therefore keeps drawing until another pen takes
// its place.
BOOL DeleteObject(HGDIOBJ obj)
{
    if (!obj) return FALSE;
    if (obj->stock) return TRUE;
    if (obj->selected > 0) {
        obj->deletePending = true;
        return TRUE;
    }
    delete obj;
    return TRUE;
}

// Returns the number of bytes written, or 0 when size is too small for the record. A null out asks
// for the size needed, which for any bitmap is that of BITMAP.
int GetObject(HGDIOBJ obj, int size, void* out)
{
    if (!obj || size <= 0) return 0;
    switch (obj->kind) {
    case GdiKind::Bitmap: {
        auto* b = static_cast<HBITMAP>(obj);
        BITMAP bm{0, b->width, b->height, b->stride, 1, WORD(b->bpp), b->dibSection ? b->bits : nullptr};
        if (size >= int(sizeof(DIBSECTION)) && b->dibSection && out) {
            DIBSECTION ds{};
            ds.dsBm = bm;
            ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
            ds.dsBmih.biWidth = b->width;
            // A negative height is how a DIB header says that the first row in memory is the top
            // one.
            ds.dsBmih.biHeight = b->topDown ? -b->height : b->height;
            ds.dsBmih.biPlanes = 1;
            ds.dsBmih.biBitCount = WORD(b->bpp);
            ds.dsBmih.biSizeImage = DWORD(b->ImageSize());
            ds.dsBmih.biClrUsed = DWORD(b->colors.size());
            std::memcpy(out, &ds, sizeof ds);
            return sizeof(DIBSECTION);
        }
        if (size < int(sizeof(BITMAP))) return 0;
        if (out) std::memcpy(out, &bm, sizeof bm);
        return sizeof(BITMAP);
    }
    case GdiKind::Pen: {
        auto* p = static_cast<HPEN>(obj);
        LOGPEN lp{UINT(p->style), POINT{p->width, 0}, p->color};
        if (size < int(sizeof lp)) return 0;
        if (out) std::memcpy(out, &lp, sizeof lp);
        return sizeof lp;
    }
    case GdiKind::Brush: {
        auto* b = static_cast<HBRUSH>(obj);
        LOGBRUSH lb{b->style, b->color, ULONG_PTR(b->hatch)};
        if (size < int(sizeof lb)) return 0;
        if (out) std::memcpy(out, &lb, sizeof lb);
        return sizeof lb;
    }
    case GdiKind::Font: {
        auto* f = static_cast<HFONT>(obj);
        if (size < int(sizeof(LOGFONT))) return 0;
        if (out) std::memcpy(out, &f->lf, sizeof(LOGFONT));
        return sizeof(LOGFONT);
    }
    case GdiKind::Region:
        return 0;
    }
    return 0;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    if (!hdc) return nullptr;
    switch (type) {
    case OBJ_PEN: return hdc->pen;
    case OBJ_BRUSH: return hdc->brush;
    case OBJ_FONT: return hdc->font;
    case OBJ_BITMAP: return hdc->surface;
    }
    return nullptr;
}

// ===== state =====

#define GDI_SETTER(Name, field, Type)              \
    Type Set##Name(HDC hdc, Type v)                \
    {                                              \
        if (!hdc) return 0;                        \
        Type old = hdc->field;                     \
        hdc->field = v;                            \
        return old;                                \
    }                                              \
    Type Get##Name(HDC hdc) { return hdc ? hdc->field : 0; }

int SetROP2(HDC hdc, int mode)
{
    // An out-of-range mode changes nothing and returns 0, so drawing code can rely on rop2 holding
    // a valid mode.
    if (!hdc || mode < R2_BLACK || mode > R2_WHITE) return 0;
    int old = hdc->rop2;
    hdc->rop2 = mode;
    return old;
}
int GetROP2(HDC hdc) { return hdc ? hdc->rop2 : 0; }
int SetStretchBltMode(HDC hdc, int mode)
{
    if (!hdc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int old = hdc->stretchMode;
    hdc->stretchMode = mode;
    return old;
}
int GetStretchBltMode(HDC hdc) { return hdc ? hdc->stretchMode : 0; }
// These setters store any value unchecked, unlike the hand-written ones around them. They return 0
// for a null DC, which for a colour is also a previous black.
GDI_SETTER(MapMode, mapMode, int)
GDI_SETTER(BkMode, bkMode, int)
GDI_SETTER(BkColor, bkColor, COLORREF)
GDI_SETTER(TextColor, textColor, COLORREF)
int SetPolyFillMode(HDC hdc, int mode)
{
    if (!hdc || (mode != ALTERNATE && mode != WINDING)) return 0;
    int old = hdc->polyFillMode;
    hdc->polyFillMode = mode;
    return old;
}
#undef GDI_SETTER

namespace {
// Turns the stored origin back into the page origin the program knows, adding in 64 bits so the
// sum cannot overflow.
POINT PageOrigin(HDC hdc)
{
    return POINT{Sat(int64_t(hdc->viewport.x) + hdc->band.x), Sat(int64_t(hdc->viewport.y) + hdc->band.y)};
}
} // namespace

BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old)
{
    if (!hdc) return FALSE;
    if (old) *old = PageOrigin(hdc);
    // With band.y at 1000, setting y to 1200 stores 200, and PageOrigin later gives back 1200.
    hdc->viewport = POINT{Sat(int64_t(x) - hdc->band.x), Sat(int64_t(y) - hdc->band.y)};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, POINT* org)
{
    if (!hdc || !org) return FALSE;
    *org = PageOrigin(hdc);
    return TRUE;
}

BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old)
{
    if (!hdc) return FALSE;
    if (old) *old = PageOrigin(hdc);
    // A relative move needs no band correction, as the band offset is the same before and after.
    hdc->viewport = POINT{Sat(int64_t(hdc->viewport.x) + dx), Sat(int64_t(hdc->viewport.y) + dy)};
    return TRUE;
}

// ===== clipping =====

namespace {
int ClipResult(HDC hdc)
{
    RECT r;
    return gdi::DeviceClip(hdc, &r) ? SIMPLEREGION : NULLREGION;
}
} // namespace

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    if (!hdc) return RGN_ERROR;
    RECT r = Normalized(hdc, left, top, right, bottom);
    // With no clip set, the rectangle becomes the clip; otherwise the clip can only shrink.
    hdc->clip = hdc->hasClip ? Intersect(hdc->clip, r) : r;
    if (Empty(hdc->clip)) hdc->clip = RECT{0, 0, 0, 0};
    // Set even when the result is empty: an empty clip blocks all drawing, whereas no clip allows
    // the whole surface.
    hdc->hasClip = true;
    return ClipResult(hdc);
}

int SelectClipRgn(HDC hdc, HRGN rgn)
{
    if (!hdc) return RGN_ERROR;
    if (!rgn) {
        hdc->hasClip = false;
    } else {
        hdc->hasClip = true;
        const RECT& r = rgn->rect;
        // Regions are in device pixels of the page, so the band is subtracted but the viewport
        // origin is not applied. The rectangle is copied, and later changes to the region do not
        // affect the DC.
        hdc->clip = RECT{Sat(int64_t(r.left) - hdc->band.x), Sat(int64_t(r.top) - hdc->band.y),
                         Sat(int64_t(r.right) - hdc->band.x), Sat(int64_t(r.bottom) - hdc->band.y)};
    }
    return ClipResult(hdc);
}

// Returns 1 with the program's own clip copied into rgn, 0 with rgn untouched when none is set,
// and -1 on a null handle. The system clip is not included.
int GetClipRgn(HDC hdc, HRGN rgn)
{
    if (!hdc || !rgn) return -1;
    if (!hdc->hasClip) return 0;
    const RECT& c = hdc->clip;
    rgn->rect = RECT{Sat(int64_t(c.left) + hdc->band.x), Sat(int64_t(c.top) + hdc->band.y),
                     Sat(int64_t(c.right) + hdc->band.x), Sat(int64_t(c.bottom) + hdc->band.y)};
    return 1;
}

// Reports the effective clip in logical coordinates, system clip included: device {10, 10, 60, 60}
// with the viewport at (10, 10) becomes {0, 0, 50, 50}.
int GetClipBox(HDC hdc, RECT* rect)
{
    if (!hdc || !rect) return RGN_ERROR;
    RECT r;
    bool any = gdi::DeviceClip(hdc, &r);
    if (!any) r = RECT{0, 0, 0, 0};
    *rect = RECT{r.left - hdc->viewport.x, r.top - hdc->viewport.y, r.right - hdc->viewport.x,
                 r.bottom - hdc->viewport.y};
    return any ? SIMPLEREGION : NULLREGION;
}

