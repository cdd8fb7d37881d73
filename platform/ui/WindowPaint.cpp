// Painting of layer windows: update regions, paint and window DCs on a
// per-window surface that the widget shows.
#include "platform/ui/QtBridge.h"

#include <QPainter>

#include <optional>

#include "platform/ui/WindowInternal.h"

using namespace ui;

namespace ui {

// A paint of the widget: the window paints what was invalidated (and what
// the toolkit asks for, less what the window painted and handed over since
// the last paint) on its surface, which is then shown.
bool LayerWindow::OnPaint(QPaintEvent* pe)
{
    gdi::ResizeSurface(surface, widget->width(), widget->height());
    // Areas the toolkit asks for that were not invalidated (exposed,
    // resized) need their background erased too.
    bool pending;
    {
        std::lock_guard<std::mutex> lock(m);
        const QRegion asked = pe->region() - fresh;
        fresh = QRegion();
        if (!(asked - update).isEmpty()) erase = true;
        update += asked;
        pending = !update.isEmpty();
    }
    if (pending) {
        inQtPaint = true;
        Send(WM_PAINT, 0, 0);
        inQtPaint = false;
        if (gone) return true;
        std::lock_guard<std::mutex> lock(m);
        update = QRegion();   // a procedure that did not validate is not asked again
    }
    QPainter p(widget);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(pe->rect(), SurfaceView(surface), pe->rect());
    return true;
}

} // namespace ui

// ===== painting =====

namespace {

// Adds the rectangle (all of the client area when null) to the update
// region and asks the widget to repaint it (UI thread).
BOOL Invalidate(HWND hwnd, const std::optional<RECT>& rect, BOOL erase)
{
    WindowRef w = Lookup(hwnd);
    QWidget* widget = w ? w->Widget() : nullptr;
    if (!widget) return FALSE;
    QRect all(0, 0, widget->width(), widget->height());
    QRect r = rect ? ToQRect(*rect).intersected(all) : all;
    if (r.isEmpty()) return TRUE;
    {
        std::lock_guard<std::mutex> lock(w->m);
        w->update += r;
        if (erase) w->erase = true;
    }
    widget->update(r);
    return TRUE;
}

// A paint DC on the window's surface, clipped to box; the DC keeps the
// record (and so the surface) alive.
HDC PaintDC(const WindowRef& w, const QRect& box)
{
    HDC dc = gdi::CreateSurfaceDC(w->surface, w);
    dc->systemClip = box.isEmpty() ? RECT{0, 0, 0, 0} : ToRect(box);
    dc->hasSystemClip = true;
    return dc;
}

} // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    std::optional<RECT> r;
    if (rect) r = *rect;
    if (IsUiThread()) return Invalidate(hwnd, r, erase);
    // From a worker: the region and the widget change on the UI thread.
    WindowRef w = Lookup(hwnd);
    if (!w || w->gone) return FALSE;
    return PostToUiThread([hwnd, r, erase] { Invalidate(hwnd, r, erase); }) ? TRUE : FALSE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect)
{
    WindowRef w = Lookup(hwnd);
    if (!w) return FALSE;
    std::lock_guard<std::mutex> lock(w->m);
    if (rect) w->update -= ToQRect(*rect);
    else w->update = QRegion();
    if (w->update.isEmpty()) w->erase = false;
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd)
{
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef w = Lookup(hwnd);
        if (!w) return FALSE;
        bool pending;
        {
            std::lock_guard<std::mutex> lock(w->m);
            pending = !w->update.isEmpty();
        }
        if (pending) w->Send(WM_PAINT, 0, 0);
        return TRUE;
    });
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase)
{
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef w = Lookup(hwnd);
        if (!w) return FALSE;
        QRect box;
        bool eraseNow;
        {
            std::lock_guard<std::mutex> lock(w->m);
            box = w->update.boundingRect();
            eraseNow = erase && w->erase && !box.isEmpty();
            if (eraseNow) w->erase = false;
        }
        if (rect) *rect = box.isEmpty() ? RECT{0, 0, 0, 0} : ToRect(box);
        if (eraseNow) {
            HDC dc = PaintDC(w, box);
            w->Send(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            DeleteDC(dc);
        }
        return box.isEmpty() ? FALSE : TRUE;
    });
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps)
{
    return OnUi<HDC>([&]() -> HDC {
        WindowRef w = Lookup(hwnd);
        if (!w || !ps) return nullptr;
        *ps = PAINTSTRUCT{};
        if (QWidget* widget = w->Widget()) gdi::ResizeSurface(w->surface, widget->width(), widget->height());
        QRect box;
        bool erase;
        {
            std::lock_guard<std::mutex> lock(w->m);
            box = w->update.boundingRect();
            erase = w->erase;
            w->erase = false;
            w->update = QRegion();
        }
        HDC dc = PaintDC(w, box);
        ps->hdc = dc;
        ps->rcPaint = dc->systemClip;
        if (erase && !box.isEmpty())
            ps->fErase = w->Send(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
        return dc;
    });
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps)
{
    if (!ps) return FALSE;
    DeleteDC(ps->hdc);
    const RECT painted = ps->rcPaint;
    if (painted.right <= painted.left) return TRUE;
    auto show = [hwnd, painted] {
        WindowRef w = Lookup(hwnd);
        QWidget* widget = w ? w->Widget() : nullptr;
        if (!widget || w->inQtPaint) return;
        {
            std::lock_guard<std::mutex> lock(w->m);
            w->fresh += ToQRect(painted);
        }
        widget->update(ToQRect(painted));
    };
    if (IsUiThread()) show();
    else PostToUiThread(show);
    return TRUE;
}

HDC GetDC(HWND hwnd)
{
    return OnUi<HDC>([&]() -> HDC {
        WindowRef w = Lookup(hwnd);
        if (!w) return nullptr;
        if (QWidget* widget = w->Widget()) gdi::ResizeSurface(w->surface, widget->width(), widget->height());
        return gdi::CreateSurfaceDC(w->surface, w);
    });
}

int ReleaseDC(HWND hwnd, HDC hdc)
{
    if (!hdc) return 0;
    DeleteDC(hdc);
    auto show = [hwnd] {
        WindowRef w = Lookup(hwnd);
        QWidget* widget = w ? w->Widget() : nullptr;
        if (!widget || w->inQtPaint) return;
        {
            std::lock_guard<std::mutex> lock(w->m);
            w->fresh += QRect(0, 0, widget->width(), widget->height());
        }
        widget->update();
    };
    if (IsUiThread()) show();
    else PostToUiThread(show);
    return 1;
}
