// Painting of layer windows: update regions, paint and window DCs on a
// per-window surface that the widget shows.
#include "platform/ui/QtBridge.h"

#include <QPainter>

#include "platform/ui/WindowInternal.h"

using namespace ui;

namespace ui {

// A paint of the widget: the window paints what was invalidated (and what
// the toolkit asks for) on its surface, which is then shown.
bool LayerWindow::OnPaint(QPaintEvent* pe)
{
    gdi::ResizeSurface(surface, widget->width(), widget->height());
    // Areas the toolkit asks for that were not invalidated (exposed,
    // resized) need their background erased too.
    if (!(pe->region() - update).isEmpty()) erase = true;
    update += pe->region();
    if (!update.isEmpty()) {
        inQtPaint = true;
        Send(WM_PAINT, 0, 0);
        inQtPaint = false;
        if (gone) return true;
        update = QRegion();   // a procedure that did not validate is not asked again
    }
    QPainter p(widget);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(pe->rect(), SurfaceView(surface), pe->rect());
    return true;
}

} // namespace ui

// ===== painting =====

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w || !w->widget) return FALSE;
    QRect all(0, 0, w->widget->width(), w->widget->height());
    QRect r = rect ? ToQRect(*rect).intersected(all) : all;
    if (r.isEmpty()) return TRUE;
    w->update += r;
    if (erase) w->erase = true;
    w->widget->update(r);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return FALSE;
    if (rect) w->update -= ToQRect(*rect);
    else w->update = QRegion();
    if (w->update.isEmpty()) w->erase = false;
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return FALSE;
    if (!w->update.isEmpty()) w->Send(WM_PAINT, 0, 0);
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return FALSE;
    QRect box = w->update.boundingRect();
    if (rect) *rect = box.isEmpty() ? RECT{0, 0, 0, 0} : ToRect(box);
    if (erase && w->erase && !box.isEmpty()) {
        w->erase = false;
        HDC dc = gdi::CreateSurfaceDC(w->surface, w);
        dc->systemClip = ToRect(box);
        dc->hasSystemClip = true;
        w->Send(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        DeleteDC(dc);
    }
    return box.isEmpty() ? FALSE : TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w || !ps) return nullptr;
    *ps = PAINTSTRUCT{};
    if (w->widget) gdi::ResizeSurface(w->surface, w->widget->width(), w->widget->height());
    QRect box = w->update.boundingRect();
    HDC dc = gdi::CreateSurfaceDC(w->surface, w);
    dc->systemClip = box.isEmpty() ? RECT{0, 0, 0, 0} : ToRect(box);
    dc->hasSystemClip = true;
    ps->hdc = dc;
    ps->rcPaint = dc->systemClip;
    bool erase = w->erase;
    w->erase = false;
    w->update = QRegion();
    if (erase && !box.isEmpty()) ps->fErase = w->Send(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps)
{
    if (!ps) return FALSE;
    DeleteDC(ps->hdc);
    LayerWindow* w = Lookup(hwnd);
    if (w && w->widget && !w->inQtPaint && ps->rcPaint.right > ps->rcPaint.left) w->widget->update(ToQRect(ps->rcPaint));
    return TRUE;
}

HDC GetDC(HWND hwnd)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return nullptr;
    if (w->widget) gdi::ResizeSurface(w->surface, w->widget->width(), w->widget->height());
    return gdi::CreateSurfaceDC(w->surface, w);
}

int ReleaseDC(HWND hwnd, HDC hdc)
{
    if (!hdc) return 0;
    DeleteDC(hdc);
    LayerWindow* w = Lookup(hwnd);
    if (w && w->widget && !w->inQtPaint) w->widget->update();
    return 1;
}

