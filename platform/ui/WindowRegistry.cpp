// Layer windows: the registry of live windows, a window procedure per
// widget, messages, geometry and text.
#include "platform/ui/QtBridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QThread>

#include <algorithm>
#include <cstring>

#include "platform/vcl/Cp1252.h"
#include "platform/win/Windows.h"

#include "platform/ui/WindowInternal.h"

using namespace ui;

namespace ui {

// Registry of live windows. Looked up from any thread (IsWindow,
// PostMessage); changed on the UI thread.
std::mutex g_mutex;
std::unordered_map<uintptr_t, LayerWindow*> g_windows;
std::unordered_map<QWidget*, LayerWindow*> g_byWidget;
uintptr_t g_nextId = 0x10010;

// Input state as delivered so far (GetKeyState).
std::array<std::atomic<bool>, 256> g_keys{};
std::atomic<int> g_modifiers{0};
std::atomic<int> g_buttons{0};
QPoint g_cursor;
bool g_haveCursor = false;
HWND g_capture = nullptr;

LayerWindow* Lookup(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == g_windows.end() ? nullptr : it->second;
}

HWND Register(QWidget* w, bool owns)
{
    auto* lw = new LayerWindow(w, owns);
    std::lock_guard<std::mutex> lock(g_mutex);
    uintptr_t id = g_nextId;
    g_nextId += 4;
    lw->handle = ToHandle(id);
    g_windows[id] = lw;
    g_byWidget[w] = lw;
    return lw->handle;
}

void Unregister(LayerWindow* lw)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_windows.erase(reinterpret_cast<uintptr_t>(lw->handle));
    g_byWidget.erase(lw->key);
}

HWND HandleOfWidget(QWidget* w)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (; w; w = w->parentWidget()) {
        auto it = g_byWidget.find(w);
        if (it != g_byWidget.end() && !it->second->gone) return it->second->handle;
    }
    return nullptr;
}

// Deletes the record once no message of it is being handled.
void Release(LayerWindow* lw)
{
    if (lw->busy == 0) delete lw;
    else lw->deleteLater();
}

// The widget is being deleted by its owner: the window goes with it. The
// window stays a window while it gets WM_DESTROY.
void LayerWindow::WidgetGone()
{
    if (gone) return;
    gone = true;
    widget = nullptr;
    if (g_capture == handle) g_capture = nullptr;
    Send(WM_DESTROY, 0, 0);
    Send(WM_NCDESTROY, 0, 0);
    Unregister(this);
    Release(this);
}

void LayerWindow::Destroy()
{
    if (gone) return;
    gone = true;
    if (g_capture == handle) g_capture = nullptr;
    QWidget* w = widget;
    Send(WM_DESTROY, 0, 0);
    // Bridged children go next, as on Windows.
    if (w) {
        for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (HWND h = HandleOfWidget(child); h && h != handle) DestroyWindow(h);
    }
    Send(WM_NCDESTROY, 0, 0);
    Unregister(this);
    if (w) {
        w->removeEventFilter(this);
        QObject::disconnect(w, nullptr, this, nullptr);
        if (ownsWidget) {
            w->hide();
            w->deleteLater();
        }
    }
    widget = nullptr;
    Release(this);
}

bool LayerWindow::eventFilter(QObject* obj, QEvent* e)
{
    if (obj != widget || gone) return false;
    switch (e->type()) {
    case QEvent::Paint:
        return OnPaint(static_cast<QPaintEvent*>(e));
    case QEvent::Resize: {
        auto* re = static_cast<QResizeEvent*>(e);
        gdi::ResizeSurface(surface, re->size().width(), re->size().height());
        WPARAM type = SIZE_RESTORED;
        if (widget->isWindow() && widget->isMaximized()) type = SIZE_MAXIMIZED;
        if (widget->isWindow() && widget->isMinimized()) type = SIZE_MINIMIZED;
        update += QRect(QPoint(0, 0), re->size());
        erase = true;
        Send(WM_SIZE, type, MAKELPARAM(WORD(re->size().width()), WORD(re->size().height())));
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return OnInput(e);
    case QEvent::FocusIn: {
        Send(WM_SETFOCUS, 0, 0);
        return false;
    }
    case QEvent::FocusOut: {
        QWidget* next = QApplication::focusWidget();
        Send(WM_KILLFOCUS, WPARAM(reinterpret_cast<uintptr_t>(next ? HandleOfWidget(next) : nullptr)), 0);
        return false;
    }
    case QEvent::Show:
        Send(WM_SHOWWINDOW, TRUE, 0);
        return false;
    case QEvent::Hide:
        Send(WM_SHOWWINDOW, FALSE, 0);
        return false;
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        if (widget->isWindow())
            Send(WM_ACTIVATE, MAKEWPARAM(e->type() == QEvent::WindowActivate ? WA_ACTIVE : WA_INACTIVE,
                                         widget->isMinimized() ? 1 : 0),
                 0);
        return false;
    case QEvent::Close:
        e->ignore();
        Send(WM_CLOSE, 0, 0);
        return true;
    default:
        return false;
    }
}

} // namespace ui

// ===== bridge =====

HWND WindowFromWidget(QWidget* widget)
{
    if (!widget) return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_byWidget.find(widget);
        if (it != g_byWidget.end()) return it->second->handle;
    }
    return Register(widget, false);
}

QWidget* WidgetFromWindow(HWND hwnd)
{
    LayerWindow* w = Lookup(hwnd);
    return w ? w->widget : nullptr;
}

QImage WindowSurfaceImage(HWND hwnd)
{
    LayerWindow* w = Lookup(hwnd);
    return w ? SurfaceView(w->surface).copy() : QImage();
}

HWND CreateLayerWindow(HWND parent, int x, int y, int width, int height, const char* caption)
{
    return OnUi<HWND>([&]() -> HWND {
        QWidget* p = WidgetFromWindow(parent);
        if (parent && !p) return nullptr;
        auto* w = new QWidget(p);
        w->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
        if (caption) w->setWindowTitle(QString::fromStdString(Cp1252ToUtf8(std::string_view(caption))));
        return Register(w, true);
    });
}

void SetWindowBackground(HWND hwnd, COLORREF color)
{
    if (LayerWindow* w = Lookup(hwnd)) w->background = color;
}

// ===== procedures and messages =====

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return 0;
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        if (w->background == CLR_INVALID) return 0;
        HDC hdc = reinterpret_cast<HDC>(wParam);
        RECT box;
        if (!hdc || GetClipBox(hdc, &box) == RGN_ERROR) return 0;
        HBRUSH br = CreateSolidBrush(w->background);
        FillRect(hdc, &box, br);
        DeleteObject(br);
        return 1;
    }
    case WM_NCHITTEST: {
        RECT r;
        if (!GetWindowRect(hwnd, &r)) return HTNOWHERE;
        int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        return x >= r.left && x < r.right && y >= r.top && y < r.bottom ? HTCLIENT : HTNOWHERE;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_GETTEXTLENGTH: {
        if (!w->widget) return 0;
        return Utf8ToCp1252(w->widget->windowTitle().toStdString()).Length();
    }
    case WM_GETTEXT: {
        char* buf = reinterpret_cast<char*>(lParam);
        if (!w->widget || !buf || wParam == 0) return 0;
        AnsiString t = Utf8ToCp1252(w->widget->windowTitle().toStdString());
        size_t n = std::min<size_t>(size_t(t.Length()), size_t(wParam) - 1);
        std::memcpy(buf, t.c_str(), n);
        buf[n] = 0;
        return LRESULT(n);
    }
    case WM_SETTEXT:
        if (w->widget)
            w->widget->setWindowTitle(QString::fromStdString(
                Cp1252ToUtf8(std::string_view(lParam ? reinterpret_cast<const char*>(lParam) : ""))));
        return TRUE;
    }
    return 0;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return 0;
    switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_USERDATA: return w->userData;
    case GWL_ID: return w->id;
    case GWL_STYLE: return w->style;
    case GWL_EXSTYLE: return w->exStyle;
    }
    return 0;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return 0;
    LONG_PTR old = GetWindowLongPtr(hwnd, index);
    switch (index) {
    case GWL_WNDPROC:
        // A null procedure would leave the window deaf; keep the default.
        w->proc = value ? reinterpret_cast<WNDPROC>(value) : DefWindowProc;
        break;
    case GWL_USERDATA: w->userData = value; break;
    case GWL_ID: w->id = value; break;
    case GWL_STYLE: w->style = value; break;
    case GWL_EXSTYLE: w->exStyle = value; break;
    default: return 0;
    }
    return old;
}

LONG_PTR GetWindowLong(HWND hwnd, int index) { return GetWindowLongPtr(hwnd, index); }
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value) { return SetWindowLongPtr(hwnd, index, value); }

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return OnUi<LRESULT>([&]() -> LRESULT {
        LayerWindow* w = Lookup(hwnd);
        return w ? w->Send(msg, wParam, lParam) : 0;
    });
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(hwnd)) return FALSE;
    return PostToUiThread([=] {
               if (LayerWindow* w = Lookup(hwnd)) w->Send(msg, wParam, lParam);
           })
               ? TRUE
               : FALSE;
}

BOOL IsWindow(HWND hwnd) { return hwnd && Lookup(hwnd) ? TRUE : FALSE; }

BOOL DestroyWindow(HWND hwnd)
{
    return OnUi<BOOL>([&]() -> BOOL {
        LayerWindow* w = Lookup(hwnd);
        if (!w) return FALSE;
        w->Destroy();
        return TRUE;
    });
}

BOOL ShowWindow(HWND hwnd, int cmd)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w || !w->widget) return FALSE;
    BOOL was = w->widget->isVisible();
    w->widget->setVisible(cmd != SW_HIDE);
    return was;
}

BOOL IsWindowVisible(HWND hwnd)
{
    LayerWindow* w = Lookup(hwnd);
    return w && w->widget && w->widget->isVisible() ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w || !w->widget) return nullptr;
    return HandleOfWidget(w->widget->parentWidget());
}

// ===== geometry =====

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w || !w->widget || !rect) return FALSE;
    *rect = RECT{0, 0, w->widget->width(), w->widget->height()};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w || !w->widget || !rect) return FALSE;
    QRect r = w->widget->isWindow() ? w->widget->frameGeometry()
                                    : QRect(w->widget->mapToGlobal(QPoint(0, 0)), w->widget->size());
    *rect = ToRect(r);
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* p)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w || !w->widget || !p) return FALSE;
    QPoint q = w->widget->mapFromGlobal(QPoint(p->x, p->y));
    *p = POINT{q.x(), q.y()};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* p)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w || !w->widget || !p) return FALSE;
    QPoint q = w->widget->mapToGlobal(QPoint(p->x, p->y));
    *p = POINT{q.x(), q.y()};
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL)
{
    LayerWindow* lw = Lookup(hwnd);
    if (!lw || !lw->widget) return FALSE;
    lw->widget->setGeometry(x, y, std::max(w, 0), std::max(h, 0));
    return TRUE;
}

// ===== text =====

BOOL SetWindowText(HWND hwnd, const char* text)
{
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, char* buf, int size)
{
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    return int(SendMessage(hwnd, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(buf)));
}
