// Layer windows: the registry of live windows, a window procedure per
// widget, messages, geometry and text.
#include "platform/ui/QtBridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QThread>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/vcl/Cp1252.h"
#include "platform/win/Windows.h"

#include "platform/ui/PeerWindows.h"
#include "platform/ui/WindowInternal.h"

using namespace ui;

namespace ui {

// Guards both maps and g_nextId. No message is sent while it is held: window procedures call back
// into Lookup, and std::mutex cannot be locked twice by one thread.
std::mutex g_mutex;
// Shared references, so a caller that got a record from Lookup can go on using it after the window
// has been unregistered.
std::unordered_map<uintptr_t, WindowRef> g_windows;
std::unordered_map<QWidget*, WindowRef> g_byWidget;
// Register hands out 0x10010 first, then 0x10014, and so on in steps of 4.
uintptr_t g_nextId = 0x10010;

std::array<std::atomic<bool>, 256> g_keys{};
std::atomic<int> g_modifiers{0};
std::atomic<int> g_buttons{0};
std::atomic<uint64_t> g_cursor{kNoCursor};
// A dying window clears this if it is the holder; see WidgetGone and Destroy.
std::atomic<HWND> g_capture{nullptr};

void AssertUiThread() { assert(IsUiThread() && "a window call touched a widget off the UI thread"); }

// key keeps the widget's address after Detach has nulled widget, since Unregister still needs it
// to find the entry in g_byWidget. The surface starts at the widget's present size and follows it
// through the Resize event.
LayerWindow::LayerWindow(QWidget* w, bool owns) : key(w), ownsWidget(owns), widget(w)
{
    AssertUiThread();
    surface = gdi::CreateSurface(w->width(), w->height());
}

LayerWindow::~LayerWindow() { gdi::DestroySurface(surface); }

// Runs the window's procedure on the UI thread and answers its result, or 0 without a procedure.
// The caller must hold a WindowRef: the procedure may destroy the window, and busy is still
// written afterwards.
LRESULT LayerWindow::Send(UINT msg, WPARAM wp, LPARAM lp)
{
    AssertUiThread();
    WNDPROC p;
    {
        // The procedure is copied out and called without the lock, because it may call
        // GetWindowLongPtr or SetWindowLongPtr, which take m. A procedure that replaces itself
        // finishes its current message; the next one goes to the replacement.
        std::lock_guard<std::mutex> lock(m);
        p = proc;
    }
    // Counts nested messages, so that Release can tell whether the filter may still be in use
    // further up the stack.
    ++busy;
    LRESULT r = p ? p(handle, msg, wp, lp) : 0;
    --busy;
    return r;
}

void LayerWindow::Detach()
{
    AssertUiThread();
    std::lock_guard<std::mutex> lock(m);
    widget = nullptr;
}

// Finds a window until Unregister runs, so also one whose gone flag is set and that is handling
// WM_DESTROY. Callers that must not reach a dying window test gone themselves.
WindowRef Lookup(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == g_windows.end() ? nullptr : it->second;
}

// Does not look for an earlier window of the same widget; WindowFromWidget does that first. No
// message is sent here, so a new window hears nothing of its creation.
HWND Register(QWidget* w, bool owns)
{
    AssertUiThread();
    auto lw = std::make_shared<LayerWindow>(w, owns);
    // Qt then leaves the background alone before a paint event, and the window's own painting has
    // to cover it.
    w->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt reports mouse moves just while a button is held.
    w->setMouseTracking(true);
    if (w->focusPolicy() == Qt::NoFocus) w->setFocusPolicy(Qt::ClickFocus);
    // The record points to the filter and the filter holds a reference to the record. Release
    // breaks this cycle; without it the record would never be freed.
    lw->filter = new WindowFilter(lw);
    w->installEventFilter(lw->filter);
    LayerWindow* raw = lw.get();
    // The filter is the connection's context, so the connection ends with it. That is why the
    // plain pointer suffices: while the filter lives, its reference keeps the record alive.
    QObject::connect(w, &QObject::destroyed, lw->filter, [raw] { raw->WidgetGone(); });
    std::lock_guard<std::mutex> lock(g_mutex);
    uintptr_t id = g_nextId;
    g_nextId += 4;
    lw->handle = ToHandle(id);
    g_windows[id] = lw;
    g_byWidget[w] = lw;
    return lw->handle;
}

// Erases by key, not by widget, which WidgetGone has already nulled. The maps may hold the last
// references but the filter's, so callers keep their own until they are done.
void Unregister(LayerWindow* lw)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_windows.erase(reinterpret_cast<uintptr_t>(lw->handle));
    g_byWidget.erase(lw->key);
}

// Answers the nearest live window at or above the widget: a plain label inside a registered panel
// gives the panel's handle. Windows already marked gone are passed over, and a null widget gives
// null.
HWND HandleOfWidget(QWidget* w)
{
    AssertUiThread();
    std::lock_guard<std::mutex> lock(g_mutex);
    for (; w; w = w->parentWidget()) {
        auto it = g_byWidget.find(w);
        if (it != g_byWidget.end() && !it->second->gone) return it->second->handle;
    }
    return nullptr;
}

// The event filter (which holds a reference to the record) goes once no
// message of the window is being handled; timers go at once.
void Release(LayerWindow* lw)
{
    for (auto& t : lw->timers) {
        t.second.timer->stop();
        // Deferred, since a timer's own timeout may be what is destroying the window.
        t.second.timer->deleteLater();
    }
    lw->timers.clear();
    WindowFilter* f = lw->filter;
    // Cleared before the deletion, so a second call finds no filter and returns.
    lw->filter = nullptr;
    if (!f) return;
    if (lw->busy == 0)
        delete f;
    else
        f->deleteLater();
}

// The widget is being deleted by its owner: the window goes with it. The
// window stays a window while it gets WM_DESTROY.
void LayerWindow::WidgetGone()
{
    // The first of WidgetGone and Destroy wins. A WM_DESTROY handler that destroys its window
    // again comes back here and changes nothing.
    if (gone.exchange(true)) return;
    WindowRef self = Lookup(handle);   // keeps the record while the filter goes
    // Comes before the messages, unlike in Destroy: the widget's destructor is already running, so
    // handlers must not reach it through the record.
    Detach();
    // A copy, because a failed compare-exchange writes the current holder into its first argument.
    // Capture held by another window stays as it is.
    HWND me = handle;
    g_capture.compare_exchange_strong(me, nullptr);
    Send(WM_DESTROY, 0, 0);
    Send(WM_NCDESTROY, 0, 0);
    Unregister(this);
    Release(this);
}

// Ends the window from the window side. WM_DESTROY goes out while handle and widget still work,
// WM_NCDESTROY follows, and then the handle leaves the registry. The widget is detached last.
void LayerWindow::Destroy()
{
    if (gone.exchange(true)) return;
    WindowRef self = Lookup(handle);
    HWND me = handle;
    g_capture.compare_exchange_strong(me, nullptr);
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
        if (filter) {
            // The filter comes off before hide(), so that hiding sends no WM_SHOWWINDOW to a
            // window that has had its WM_NCDESTROY.
            w->removeEventFilter(filter);
            QObject::disconnect(w, nullptr, filter, nullptr);
        }
        // True for widgets made by CreateLayerWindow. A widget bridged through WindowFromWidget
        // belongs to its creator and goes on living without a window.
        if (ownsWidget) {
            w->hide();
            // Deferred, as the call may come from one of the widget's own events, such as a close
            // answered with DestroyWindow.
            w->deleteLater();
        }
    }
    Detach();
    Release(this);
}

bool WindowFilter::eventFilter(QObject* obj, QEvent* e)
{
    WindowRef w = window;   // the record outlives a filter deleted meanwhile
    if (obj != w->Widget() || w->gone) return false;
    return w->OnEvent(e);
}

// Turns a Qt event into window messages. False lets Qt go on with its own handling of the event;
// true keeps it from the widget.
bool LayerWindow::OnEvent(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Paint:
        return OnPaint(static_cast<QPaintEvent*>(e));
    case QEvent::Resize: {
        auto* re = static_cast<QResizeEvent*>(e);
        // Resized before WM_SIZE, so a handler that draws at once finds a surface of the new size.
        gdi::ResizeSurface(surface, re->size().width(), re->size().height());
        WPARAM type = SIZE_RESTORED;
        if (widget->isWindow() && widget->isMaximized()) type = SIZE_MAXIMIZED;
        // Tested last, so minimized wins if both states are set. Child widgets keep SIZE_RESTORED.
        if (widget->isWindow() && widget->isMinimized()) type = SIZE_MINIMIZED;
        {
            // The whole client area becomes due for erasing and painting. The block ends the lock
            // before Send, which takes m itself.
            std::lock_guard<std::mutex> lock(m);
            update += QRect(QPoint(0, 0), re->size());
            erase = true;
        }
        // Width goes in the low word and height in the high word: 800 by 600 gives 0x02580320.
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
        // wParam names the window gaining the focus. It is 0 when no widget has it, or when
        // neither that widget nor an ancestor has a window.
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
        // Qt also sends activation changes to the child widgets of a window; the test keeps
        // WM_ACTIVATE to the top-level one.
        if (widget->isWindow())
            Send(WM_ACTIVATE, MAKEWPARAM(e->type() == QEvent::WindowActivate ? WA_ACTIVE : WA_INACTIVE,
                                         widget->isMinimized() ? 1 : 0),
                 0);
        return false;
    case QEvent::Close:
        // Ignoring the event and answering true stops Qt from closing the widget. The procedure
        // decides; DefWindowProc destroys the window.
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
    return OnUi<HWND>([&]() -> HWND {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto it = g_byWidget.find(widget);
            if (it != g_byWidget.end()) return it->second->handle;
        }
        // False leaves the widget's lifetime with its creator.
        return Register(widget, false);
    });
}

QWidget* WidgetFromWindow(HWND hwnd)
{
    WindowRef w = Lookup(hwnd);
    return w ? w->WidgetPointer() : nullptr;
}

QImage WindowSurfaceImage(HWND hwnd)
{
    return OnUi<QImage>([&]() -> QImage {
        WindowRef w = Lookup(hwnd);
        // The copy has pixels of its own and outlives a resize or the end of the window. An
        // unknown handle gives a null image.
        return w ? SurfaceView(w->surface).copy() : QImage();
    });
}

HWND CreateLayerWindow(HWND parent, int x, int y, int width, int height, const char* caption)
{
    return OnUi<HWND>([&]() -> HWND {
        QWidget* p = WidgetFromWindow(parent);
        // A stale parent handle fails the call instead of quietly making a top-level window.
        if (parent && !p) return nullptr;
        auto* w = new QWidget(p);
        w->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
        if (caption) w->setWindowTitle(QString::fromStdString(Cp1252ToUtf8(std::string_view(caption))));
        // The new widget is hidden until ShowWindow. True makes Destroy delete it.
        return Register(w, true);
    });
}

// Stores the colour without repainting; the default WM_ERASEBKGND uses it next time. CLR_INVALID
// turns that filling off.
void SetWindowBackground(HWND hwnd, COLORREF color)
{
    if (WindowRef w = Lookup(hwnd)) {
        std::lock_guard<std::mutex> lock(w->m);
        w->background = color;
    }
}

// ===== procedures and messages =====

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return OnUi<LRESULT>([&]() -> LRESULT {
        WindowRef w = Lookup(hwnd);
        if (!w) return 0;
        QWidget* widget = w->Widget();
        switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            COLORREF background;
            {
                std::lock_guard<std::mutex> lock(w->m);
                background = w->background;
            }
            // 0 tells the sender that nothing was erased; 1 below says the clip box was filled.
            if (background == CLR_INVALID) return 0;
            HDC hdc = reinterpret_cast<HDC>(wParam);
            RECT box;
            if (!hdc || GetClipBox(hdc, &box) == RGN_ERROR) return 0;
            HBRUSH br = CreateSolidBrush(background);
            FillRect(hdc, &box, br);
            DeleteObject(br);
            return 1;
        }
        case WM_NCHITTEST: {
            RECT r;
            if (!GetWindowRect(hwnd, &r)) return HTNOWHERE;
            // Screen coordinates, read as signed words because a monitor left of or above the
            // primary one has negative positions. Right and bottom are exclusive: with left 100
            // and right 300, x 299 hits and 300 misses.
            int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
            return x >= r.left && x < r.right && y >= r.top && y < r.bottom ? HTCLIENT : HTNOWHERE;
        }
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_GETTEXTLENGTH: {
            if (!widget) return 0;
            // Counts Windows-1252 bytes, not UTF-8 ones, so an accented letter counts once and the
            // result matches WM_GETTEXT.
            return Utf8ToCp1252(widget->windowTitle().toStdString()).Length();
        }
        case WM_GETTEXT: {
            char* buf = reinterpret_cast<char*>(lParam);
            if (!widget || !buf || wParam == 0) return 0;
            AnsiString t = Utf8ToCp1252(widget->windowTitle().toStdString());
            // wParam counts the terminator. For the title "Hello" and wParam 4, n is min(5, 3), so
            // the buffer gets "Hel" and a zero, and the answer is 3.
            size_t n = std::min<size_t>(size_t(t.Length()), size_t(wParam) - 1);
            std::memcpy(buf, t.c_str(), n);
            buf[n] = 0;
            return LRESULT(n);
        }
        case WM_SETTEXT:
            // A null lParam clears the title.
            if (widget)
                widget->setWindowTitle(QString::fromStdString(
                    Cp1252ToUtf8(std::string_view(lParam ? reinterpret_cast<const char*>(lParam) : ""))));
            return TRUE;
        }
        return 0;
    });
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

namespace {

// Gives the address of a field inside the record, so the caller must hold m while using it.
// Unknown indexes give null; the procedure has another type and is handled by the callers.
LONG_PTR* Slot(LayerWindow& w, int index)
{
    switch (index) {
    case GWL_USERDATA: return &w.userData;
    case GWL_ID: return &w.id;
    case GWL_STYLE: return &w.style;
    case GWL_EXSTYLE: return &w.exStyle;
    }
    return nullptr;
}

} // namespace

LONG_PTR GetWindowLongPtr(HWND hwnd, int index)
{
    WindowRef w = Lookup(hwnd);
    if (!w) return 0;
    std::lock_guard<std::mutex> lock(w->m);
    if (index == GWL_WNDPROC) return reinterpret_cast<LONG_PTR>(w->proc);
    LONG_PTR* slot = Slot(*w, index);
    return slot ? *slot : 0;
}

// Answers the former value, which a subclassing procedure keeps for CallWindowProc. Styles are
// just stored: the widget does not change.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    WindowRef w = Lookup(hwnd);
    if (!w) return 0;
    std::lock_guard<std::mutex> lock(w->m);
    if (index == GWL_WNDPROC) {
        LONG_PTR old = reinterpret_cast<LONG_PTR>(w->proc);
        // A null procedure would leave the window deaf; keep the default.
        w->proc = value ? reinterpret_cast<WNDPROC>(value) : DefWindowProc;
        return old;
    }
    LONG_PTR* slot = Slot(*w, index);
    if (!slot) return 0;
    LONG_PTR old = *slot;
    *slot = value;
    return old;
}

// These two keep the full LONG_PTR width, so pointers pass through them uncut.
LONG_PTR GetWindowLong(HWND hwnd, int index) { return GetWindowLongPtr(hwnd, index); }
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value) { return SetWindowLongPtr(hwnd, index, value); }

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (IsPeerWindowHandle(hwnd)) return SendPeerMessage(hwnd, msg, wParam, lParam);
    return OnUi<LRESULT>([&]() -> LRESULT {
        WindowRef w = Lookup(hwnd);
        return w ? w->Send(msg, wParam, lParam) : 0;
    });
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(hwnd)) return FALSE;
    // Everything is captured by value, as the caller has moved on by delivery. The handle is
    // looked up again then, and a window destroyed meanwhile gets nothing. Memory that lParam
    // points to must last until that moment.
    return PostToUiThread([=] {
               if (WindowRef w = Lookup(hwnd); w && !w->gone) w->Send(msg, wParam, lParam);
           })
               ? TRUE
               : FALSE;
}

// Still TRUE while the window handles WM_DESTROY and WM_NCDESTROY.
BOOL IsWindow(HWND hwnd) { return hwnd && Lookup(hwnd) ? TRUE : FALSE; }

BOOL DestroyWindow(HWND hwnd)
{
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef w = Lookup(hwnd);
        if (!w) return FALSE;
        w->Destroy();
        return TRUE;
    });
}

BOOL ShowWindow(HWND hwnd, int cmd)
{
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef w = Lookup(hwnd);
        QWidget* widget = w ? w->Widget() : nullptr;
        if (!widget) return FALSE;
        BOOL was = widget->isVisible();
        // Commands other than SW_HIDE all just show the widget. The answer is the visibility
        // before the call.
        widget->setVisible(cmd != SW_HIDE);
        return was;
    });
}

BOOL IsWindowVisible(HWND hwnd)
{
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef w = Lookup(hwnd);
        QWidget* widget = w ? w->Widget() : nullptr;
        return widget && widget->isVisible() ? TRUE : FALSE;
    });
}

HWND GetParent(HWND hwnd)
{
    return OnUi<HWND>([&]() -> HWND {
        WindowRef w = Lookup(hwnd);
        QWidget* widget = w ? w->Widget() : nullptr;
        // Widgets without a window in between are skipped.
        return widget ? HandleOfWidget(widget->parentWidget()) : nullptr;
    });
}

// ===== geometry =====

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    if (!rect) return FALSE;
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef w = Lookup(hwnd);
        QWidget* widget = w ? w->Widget() : nullptr;
        if (!widget) return FALSE;
        *rect = RECT{0, 0, widget->width(), widget->height()};
        return TRUE;
    });
}

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
    if (!rect) return FALSE;
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef w = Lookup(hwnd);
        QWidget* widget = w ? w->Widget() : nullptr;
        if (!widget) return FALSE;
        // A top-level window is measured with its frame; a child's position is mapped to the
        // screen.
        QRect r = widget->isWindow() ? widget->frameGeometry() : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        *rect = ToRect(r);
        return TRUE;
    });
}

BOOL ScreenToClient(HWND hwnd, POINT* p)
{
    if (!p) return FALSE;
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef w = Lookup(hwnd);
        QWidget* widget = w ? w->Widget() : nullptr;
        if (!widget) return FALSE;
        QPoint q = widget->mapFromGlobal(QPoint(p->x, p->y));
        *p = POINT{q.x(), q.y()};
        return TRUE;
    });
}

BOOL ClientToScreen(HWND hwnd, POINT* p)
{
    if (!p) return FALSE;
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef w = Lookup(hwnd);
        QWidget* widget = w ? w->Widget() : nullptr;
        if (!widget) return FALSE;
        QPoint q = widget->mapToGlobal(QPoint(p->x, p->y));
        *p = POINT{q.x(), q.y()};
        return TRUE;
    });
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL)
{
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef lw = Lookup(hwnd);
        QWidget* widget = lw ? lw->Widget() : nullptr;
        if (!widget) return FALSE;
        // Relative to the parent for a child. Negative sizes become 0, and the repaint flag is
        // ignored.
        widget->setGeometry(x, y, std::max(w, 0), std::max(h, 0));
        return TRUE;
    });
}

// ===== text =====

BOOL SetWindowText(HWND hwnd, const char* text)
{
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, char* buf, int size)
{
    if (!buf || size <= 0) return 0;
    // Leaves an empty text when the handle is unknown or the procedure does not answer WM_GETTEXT.
    buf[0] = 0;
    return int(SendMessage(hwnd, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(buf)));
}
