// Layer windows: a window procedure per widget, toolkit events turned into
// messages with the Windows packing, update regions and paint DCs on a
// per-window surface that the widget shows.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/gdi/GdiInternal.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/UiHost.h"
#include "platform/ui/WinUser.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Windows.h"

namespace {

// Declared ahead of its definition because the registry maps below hold pointers to it.
class LayerWindow;

// Registry of live windows. Looked up from any thread (IsWindow,
// PostMessage); changed on the UI thread.
std::mutex g_mutex;
std::unordered_map<uintptr_t, LayerWindow*> g_windows;
// Second index, by widget. Its keys are LayerWindow::key, so an entry can still be erased after
// the record's widget pointer has been nulled.
std::unordered_map<QWidget*, LayerWindow*> g_byWidget;
// Grows by 4 per window (0x10010, 0x10014, ...) and is not wound back, so a stale handle finds no
// entry in g_windows.
uintptr_t g_nextId = 0x10010;

// Input state as delivered so far (GetKeyState).
std::array<std::atomic<bool>, 256> g_keys{};
// Toolkit modifier and button bits of the last mouse, wheel or key event. GetKeyState answers
// Shift, Control, Alt and the mouse buttons from these two, other keys from g_keys.
std::atomic<int> g_modifiers{0};
std::atomic<int> g_buttons{0};
// Screen position of the last mouse or wheel event; meaningful only once g_haveCursor is set.
QPoint g_cursor;
bool g_haveCursor = false;
// Kept as a handle, not a pointer, so each use goes through Lookup. A window that is being
// destroyed clears it.
HWND g_capture = nullptr;

HWND ToHandle(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// One record per bridged widget. It is a QObject so that it can filter the widget's events,
// receive timer ticks and be deleted later. Its life ends through Destroy or WidgetGone, whichever
// sets gone first.
class LayerWindow : public QObject {
public:
    LayerWindow(QWidget* w, bool owns) : widget(w), key(w), ownsWidget(owns)
    {
        surface = gdi::CreateSurface(w->width(), w->height());
        // The Paint branch of eventFilter overwrites the exposed area from the surface, so the
        // toolkit need not clear it beforehand.
        w->setAttribute(Qt::WA_OpaquePaintEvent);
        // Without tracking the toolkit reports moves only while a button is held, and WM_MOUSEMOVE
        // would be missing otherwise.
        w->setMouseTracking(true);
        // A widget that refuses focus would get no key events; a policy already chosen is left
        // alone.
        if (w->focusPolicy() == Qt::NoFocus) w->setFocusPolicy(Qt::ClickFocus);
        w->installEventFilter(this);
        // Catches a widget deleted by its owner rather than through DestroyWindow.
        QObject::connect(w, &QObject::destroyed, this, [this] { WidgetGone(); });
    }
    ~LayerWindow() override
    {
        // The timers have no parent object, so the record must delete those KillTimer has not
        // removed.
        for (auto& t : timers) delete t.second.timer;
        gdi::DestroySurface(surface);
    }

    // Every message to the procedure passes here. The busy count covers nested sends, and lets
    // Release see that a procedure is still on the stack when it destroys its own window.
    LRESULT Send(UINT msg, WPARAM wp, LPARAM lp)
    {
        ++busy;
        LRESULT r = proc ? proc(handle, msg, wp, lp) : 0;
        --busy;
        return r;
    }

    bool eventFilter(QObject* obj, QEvent* e) override;
    void WidgetGone();
    void Destroy();

    HWND handle = nullptr;
    QWidget* widget;
    QWidget* key;   // the widget's entry in the registry
    bool ownsWidget;
    // Set before WM_DESTROY goes out: a second Destroy from inside that handler returns at once,
    // and eventFilter stops forwarding events.
    bool gone = false;
    int busy = 0;
    WNDPROC proc = DefWindowProc;
    LONG_PTR userData = 0, id = 0, style = 0, exStyle = 0;
    GdiBitmap* surface = nullptr;
    // The update region in client coordinates. InvalidateRect, resizes and exposures add to it;
    // BeginPaint and ValidateRect take from it.
    QRegion update;
    // The background of the update region still has to be erased; the next BeginPaint turns this
    // into WM_ERASEBKGND.
    bool erase = false;
    // True while WM_PAINT is sent from a toolkit paint event. EndPaint and ReleaseDC then schedule
    // no further update, which would otherwise cause one repaint after another.
    bool inQtPaint = false;
    COLORREF background = ColorToColorRef(clBtnFace);
    struct Timer {
        QTimer* timer;
        TIMERPROC proc;
    };
    std::map<UINT_PTR, Timer> timers;
};

// The lock covers the search only, not later use of the record. Records are taken down on the UI
// thread, so the pointer is for use there.
LayerWindow* Lookup(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == g_windows.end() ? nullptr : it->second;
}

// The record is built before the lock is taken, so the toolkit calls in its constructor do not run
// while g_mutex, which is not recursive, is held.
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

// From here on IsWindow answers false. It must come before Release, so that Lookup cannot hand out
// a deleted record.
void Unregister(LayerWindow* lw)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_windows.erase(reinterpret_cast<uintptr_t>(lw->handle));
    g_byWidget.erase(lw->key);
}

// Climbs from w to the nearest bridged widget whose window is not being destroyed. With the focus
// in a plain field inside a bridged panel, the answer is the panel's handle.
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
    // With busy above 0 a Send further up the stack still has to decrement the counter, so the
    // delete waits for the event loop.
    if (lw->busy == 0) delete lw;
    else lw->deleteLater();
}

// The widget is being deleted by its owner: the window goes with it. The
// window stays a window while it gets WM_DESTROY.
void LayerWindow::WidgetGone()
{
    if (gone) return;
    gone = true;
    // Nulled before the messages go out: the widget is already in its destructor, and calls made
    // by the WM_DESTROY handler test this pointer before touching it.
    widget = nullptr;
    if (g_capture == handle) g_capture = nullptr;
    Send(WM_DESTROY, 0, 0);
    Send(WM_NCDESTROY, 0, 0);
    Unregister(this);
    Release(this);
}

// Keeps the order WM_DESTROY, children, WM_NCDESTROY, and only then unregisters, so the handle is
// still valid in both handlers. The widget is detached last.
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
        // Filter and connections go before hide and deletion, so that neither comes back as an
        // event or a WidgetGone call for a finished record.
        w->removeEventFilter(this);
        QObject::disconnect(w, nullptr, this, nullptr);
        // Only widgets made by CreateLayerWindow are deleted. One wrapped by WindowFromWidget
        // stays with its owner and merely stops being a window here. The hide takes effect at
        // once, while deleteLater waits for the event loop.
        if (ownsWidget) {
            w->hide();
            w->deleteLater();
        }
    }
    widget = nullptr;
    Release(this);
}

// The flags add up: left button with Shift gives 0x0001 | 0x0004 = 0x0005.
WPARAM KeyFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m)
{
    WPARAM f = 0;
    if (b & Qt::LeftButton) f |= MK_LBUTTON;
    if (b & Qt::RightButton) f |= MK_RBUTTON;
    if (b & Qt::MiddleButton) f |= MK_MBUTTON;
    if (m & Qt::ShiftModifier) f |= MK_SHIFT;
    if (m & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

// The casts keep the low 16 bits, so negative coordinates survive: x = -5 is packed as 0xFFFB and
// GET_X_LPARAM reads -5 again. Values outside -32768..32767 wrap.
LPARAM PackPoint(int x, int y) { return MAKELPARAM(WORD(int16_t(x)), WORD(int16_t(y))); }

// Answers 0 for a key without a virtual code; the caller then skips the key message but may still
// send WM_CHAR. The codes returned stay below 256, as they index g_keys.
int VirtualKey(const QKeyEvent* e)
{
    int k = e->key();
    bool keypad = e->modifiers() & Qt::KeypadModifier;
    // Letters and main-row digits have the same values in both systems and pass unchanged.
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;
    // Keypad 7 becomes 0x60 + 7 = 0x67, the main-row 7 stays 0x37.
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return keypad ? VK_NUMPAD0 + (k - Qt::Key_0) : k;
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Escape: return VK_ESCAPE;
    // Shift+Tab arrives as Backtab. Both give VK_TAB, and a handler tells them apart by asking
    // GetKeyState for Shift.
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Help: return VK_HELP;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Plus: return keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Slash: return keypad ? VK_DIVIDE : 0xBF;
    case Qt::Key_Comma: return keypad ? VK_SEPARATOR : VK_OEM_COMMA;
    case Qt::Key_Period: return keypad ? VK_DECIMAL : VK_OEM_PERIOD;
    }
    return 0;
}

// Called before the event's message is sent, so a handler asking GetKeyState sees the state
// belonging to that message.
void NoteInput(Qt::KeyboardModifiers m, Qt::MouseButtons b)
{
    g_modifiers = int(m);
    g_buttons = int(b);
}

QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// RECT excludes its right and bottom edges, while QRect::right() is the last column inside.
// QRect(10, 0, 5, 5) has right() 14 but must give 15, hence left plus width.
RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// Wraps the surface's pixels without copying them, so the image is valid only as long as those
// bits are.
QImage SurfaceView(const GdiBitmap* s)
{
    return QImage(s->bits, s->width, s->height, s->stride, QImage::Format_RGB32);
}

// Turns toolkit events into messages. Answering true ends the event here; false lets the widget's
// own handling run as well, as for resize, focus and show.
bool LayerWindow::eventFilter(QObject* obj, QEvent* e)
{
    if (obj != widget || gone) return false;
    switch (e->type()) {
    case QEvent::Paint: {
        auto* pe = static_cast<QPaintEvent*>(e);
        // The surface must match the widget before the procedure draws, because its pixels are
        // copied below at the same coordinates.
        gdi::ResizeSurface(surface, widget->width(), widget->height());
        // Areas the toolkit asks for that were not invalidated (exposed,
        // resized) need their background erased too.
        if (!(pe->region() - update).isEmpty()) erase = true;
        update += pe->region();
        if (!update.isEmpty()) {
            inQtPaint = true;
            Send(WM_PAINT, 0, 0);
            inQtPaint = false;
            // The procedure destroyed its window. The record is still readable, since Release
            // deferred the delete while Send was running, but there is nothing left to paint on.
            if (gone) return true;
            update = QRegion();   // a procedure that did not validate is not asked again
        }
        // Opened only after the procedure has drawn on the surface. Source mode replaces the
        // widget's pixels instead of blending with them.
        QPainter p(widget);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(pe->rect(), SurfaceView(surface), pe->rect());
        return true;
    }
    case QEvent::Resize: {
        auto* re = static_cast<QResizeEvent*>(e);
        gdi::ResizeSurface(surface, re->size().width(), re->size().height());
        WPARAM type = SIZE_RESTORED;
        // Only a top-level window can report the maximized or minimized type. The minimized test
        // comes second and so wins when both hold.
        if (widget->isWindow() && widget->isMaximized()) type = SIZE_MAXIMIZED;
        if (widget->isWindow() && widget->isMinimized()) type = SIZE_MINIMIZED;
        // After a resize the whole client area is due for painting. WM_SIZE packs the new size:
        // 640 x 480 gives 0x01E00280.
        update += QRect(QPoint(0, 0), re->size());
        erase = true;
        Send(WM_SIZE, type, MAKELPARAM(WORD(re->size().width()), WORD(re->size().height())));
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(e);
        QPoint global = me->globalPosition().toPoint();
        g_cursor = global;
        g_haveCursor = true;
        NoteInput(me->modifiers(), me->buttons());
        // The hit test takes screen coordinates. On HTTRANSPARENT the event is ignored, which lets
        // the toolkit offer it to the parent widget, and no mouse message is sent.
        if (Send(WM_NCHITTEST, 0, PackPoint(global.x(), global.y())) == HTTRANSPARENT) {
            e->ignore();
            return false;
        }
        UINT msg = WM_MOUSEMOVE;
        // Index into the three tables below: 0 left, 1 right, 2 middle. A move names no button and
        // keeps WM_MOUSEMOVE.
        int which = me->button() == Qt::RightButton ? 1 : me->button() == Qt::MiddleButton ? 2 : 0;
        static const UINT downs[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
        static const UINT ups[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
        static const UINT doubles[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
        if (e->type() == QEvent::MouseButtonPress) msg = downs[which];
        if (e->type() == QEvent::MouseButtonRelease) msg = ups[which];
        if (e->type() == QEvent::MouseButtonDblClick) msg = doubles[which];
        // Button and move messages carry client coordinates, unlike the hit test above and the
        // wheel message below.
        QPoint local = me->position().toPoint();
        Send(msg, KeyFlags(me->buttons(), me->modifiers()), PackPoint(local.x(), local.y()));
        return true;
    }
    case QEvent::Wheel: {
        auto* we = static_cast<QWheelEvent*>(e);
        QPoint global = we->globalPosition().toPoint();
        g_cursor = global;
        g_haveCursor = true;
        NoteInput(we->modifiers(), we->buttons());
        // One ordinary wheel notch is 120 in the toolkit's units too, equal to WHEEL_DELTA, so no
        // scaling is needed. Purely horizontal scrolling has 0 here and is consumed without a
        // message.
        int delta = we->angleDelta().y();
        if (delta == 0) return true;
        // Flags go in the low word, the signed delta in the high word: a notch of -120 is stored
        // as 0xFF88 and GET_WHEEL_DELTA_WPARAM gives -120 back.
        Send(WM_MOUSEWHEEL, MAKEWPARAM(WORD(KeyFlags(we->buttons(), we->modifiers())), WORD(int16_t(delta))),
             PackPoint(global.x(), global.y()));
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* ke = static_cast<QKeyEvent*>(e);
        NoteInput(ke->modifiers(), QGuiApplication::mouseButtons());
        int vk = VirtualKey(ke);
        bool down = e->type() == QEvent::KeyPress;
        if (vk) g_keys[size_t(vk)] = down;
        bool alt = ke->modifiers() & Qt::AltModifier;
        // Repeat count 1 in the low word, scan code in bits 16 to 23, Alt in bit 29, "was down
        // before" in bit 30, release in bit 31. For scan code 0x1E an auto-repeat gives 0x401E0001
        // and a release without Alt 0xC01E0001.
        uint32_t lp = 1u | ((ke->nativeScanCode() & 0xFFu) << 16);
        if (alt) lp |= 1u << 29;
        if (down && ke->isAutoRepeat()) lp |= 1u << 30;
        if (!down) lp |= (1u << 30) | (1u << 31);
        if (vk) {
            UINT msg = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
            Send(msg, WPARAM(vk), LPARAM(lp));
        }
        // Characters follow the key-down message, whose handler may have destroyed the window;
        // gone is tested again before each one.
        if (down && !gone && !ke->text().isEmpty()) {
            // One WM_CHAR goes out per cp1252 byte. AnsiString counts from 1.
            AnsiString text = Utf8ToCp1252(ke->text().toStdString());
            for (int i = 1; i <= text.Length() && !gone; ++i)
                Send(WM_CHAR, WPARAM(uint8_t(text[i])), LPARAM(lp));
        }
        return true;
    }
    case QEvent::FocusIn: {
        Send(WM_SETFOCUS, 0, 0);
        return false;
    }
    case QEvent::FocusOut: {
        // The message names the nearest bridged window around the widget focused now, or 0 when
        // there is none.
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
        // The toolkit also tells child widgets about activation; only top-level windows pass it
        // on.
        if (widget->isWindow())
            Send(WM_ACTIVATE, MAKEWPARAM(e->type() == QEvent::WindowActivate ? WA_ACTIVE : WA_INACTIVE,
                                         widget->isMinimized() ? 1 : 0),
                 0);
        return false;
    case QEvent::Close:
        // The procedure decides about closing: the default one destroys the window, while one that
        // swallows WM_CLOSE keeps it open. Answering true keeps the widget from accepting the
        // close itself.
        e->ignore();
        Send(WM_CLOSE, 0, 0);
        return true;
    default:
        return false;
    }
}

// Runs fn on the UI thread for a window call made elsewhere.
template <class R, class F>
R OnUi(F fn)
{
    // Capturing r and the caller's locals by reference works because RunOnUiThread waits until fn
    // has finished.
    if (IsUiThread()) return fn();
    R r{};
    RunOnUiThread([&] { r = fn(); });
    return r;
}

} // namespace

// ===== bridge =====

HWND WindowFromWidget(QWidget* widget)
{
    // Wraps a widget on first use and answers the same handle afterwards.
    if (!widget) return nullptr;
    {
        // The block ends the lock before Register, which takes g_mutex itself and would deadlock
        // otherwise.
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
    // The copy detaches the image from the surface, so later drawing does not change it.
    return w ? SurfaceView(w->surface).copy() : QImage();
}

HWND CreateLayerWindow(HWND parent, int x, int y, int width, int height, const char* caption)
{
    return OnUi<HWND>([&]() -> HWND {
        QWidget* p = WidgetFromWindow(parent);
        // A parent that is given but is no longer a window creates nothing, rather than a stray
        // top-level window.
        if (parent && !p) return nullptr;
        auto* w = new QWidget(p);
        w->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
        if (caption) w->setWindowTitle(QString::fromStdString(Cp1252ToUtf8(std::string_view(caption))));
        return Register(w, true);
    });
}

void SetWindowBackground(HWND hwnd, COLORREF color)
{
    // Takes effect at the next erase; nothing is invalidated here.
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
        // wParam carries the DC. In a paint its clip box is the box of the update region, so only
        // that part is filled.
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
        // Right and bottom edges lie outside: for a window from 100 to 200, x = 199 is a hit and x
        // = 200 is not.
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
        // wParam counts the terminator as well: size 4 with the title "Hello" copies "Hel" plus
        // the zero and answers 3.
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

// 0 also stands for an unknown index or a handle that is no window, so it cannot be told from a
// stored 0.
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
    // Read before the change, because the previous value is the answer. A caller replacing the
    // procedure keeps it to forward messages through CallWindowProc.
    LONG_PTR old = GetWindowLongPtr(hwnd, index);
    switch (index) {
    case GWL_WNDPROC:
        // A null procedure would leave the window deaf; keep the default.
        w->proc = value ? reinterpret_cast<WNDPROC>(value) : DefWindowProc;
        break;
    case GWL_USERDATA: w->userData = value; break;
    case GWL_ID: w->id = value; break;
    // The style values are only stored for the program to read back; the widget does not change.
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
    // The lookup is inside the function, so it runs on the UI thread just before the send, not
    // earlier on the caller's thread.
    return OnUi<LRESULT>([&]() -> LRESULT {
        LayerWindow* w = Lookup(hwnd);
        return w ? w->Send(msg, wParam, lParam) : 0;
    });
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(hwnd)) return FALSE;
    // Captured by value, since the caller has usually returned when this runs. A pointer passed in
    // wParam or lParam must stay valid until then.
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
        // During WM_DESTROY the handle is still found; a repeated call then does nothing and still
        // answers TRUE.
        w->Destroy();
        return TRUE;
    });
}

BOOL ShowWindow(HWND hwnd, int cmd)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w || !w->widget) return FALSE;
    // The answer is the earlier visibility, not success. Any command other than SW_HIDE shows the
    // window.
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
    // Plain widgets in between are skipped; the answer is the nearest bridged ancestor.
    return HandleOfWidget(w->widget->parentWidget());
}

// ===== painting =====

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w || !w->widget) return FALSE;
    QRect all(0, 0, w->widget->width(), w->widget->height());
    QRect r = rect ? ToQRect(*rect).intersected(all) : all;
    // A rectangle wholly outside the client area leaves nothing to repaint and still counts as
    // success.
    if (r.isEmpty()) return TRUE;
    w->update += r;
    if (erase) w->erase = true;
    // Only schedules a paint event; WM_PAINT follows from eventFilter later, or sooner through
    // UpdateWindow.
    w->widget->update(r);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return FALSE;
    if (rect) w->update -= ToQRect(*rect);
    else w->update = QRegion();
    // While part of the region is still invalid, the pending erase is kept for it.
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
    // Unlike BeginPaint this leaves the update region as it is. The flag is cleared before the
    // send, so the handler cannot trigger the same erase again.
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
    // An empty update region gives an empty clip, so drawing through this DC then has no effect.
    dc->systemClip = box.isEmpty() ? RECT{0, 0, 0, 0} : ToRect(box);
    dc->hasSystemClip = true;
    ps->hdc = dc;
    ps->rcPaint = dc->systemClip;
    // Flag and region are reset before WM_ERASEBKGND, so whatever that handler invalidates stays
    // pending for the next paint.
    bool erase = w->erase;
    w->erase = false;
    w->update = QRegion();
    // A nonzero answer means the handler erased the background; otherwise fErase tells the painter
    // to do it.
    if (erase && !box.isEmpty()) ps->fErase = w->Send(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps)
{
    if (!ps) return FALSE;
    // Deleted before the lookup, so the DC is released even when the window was destroyed during
    // painting.
    DeleteDC(ps->hdc);
    LayerWindow* w = Lookup(hwnd);
    // Outside a toolkit paint event the drawing has only reached the surface, so the widget is
    // asked to show that box. Inside one, eventFilter copies the surface right afterwards.
    if (w && w->widget && !w->inQtPaint && ps->rcPaint.right > ps->rcPaint.left) w->widget->update(ToQRect(ps->rcPaint));
    return TRUE;
}

HDC GetDC(HWND hwnd)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return nullptr;
    if (w->widget) gdi::ResizeSurface(w->surface, w->widget->width(), w->widget->height());
    // The DC must be given back with ReleaseDC. Unlike one from BeginPaint, it gets no
    // update-region clip here.
    return gdi::CreateSurfaceDC(w->surface, w);
}

int ReleaseDC(HWND hwnd, HDC hdc)
{
    if (!hdc) return 0;
    DeleteDC(hdc);
    LayerWindow* w = Lookup(hwnd);
    // What was drawn through the DC is not tracked, so the whole widget is scheduled.
    if (w && w->widget && !w->inQtPaint) w->widget->update();
    return 1;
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
    // A top-level window's frame geometry is already in screen coordinates and includes the title
    // bar; a child's origin has to be mapped there.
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

BOOL GetCursorPos(POINT* p)
{
    if (!p) return FALSE;
    // Prefers the position of the last delivered event, which matches the message being handled.
    // Before the first one the toolkit is asked.
    QPoint q = g_haveCursor ? g_cursor : QCursor::pos();
    *p = POINT{q.x(), q.y()};
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL)
{
    LayerWindow* lw = Lookup(hwnd);
    if (!lw || !lw->widget) return FALSE;
    // A changed size comes back as a resize event, which invalidates the window and sends WM_SIZE.
    lw->widget->setGeometry(x, y, std::max(w, 0), std::max(h, 0));
    return TRUE;
}

// ===== input =====

SHORT GetKeyState(int vk)
{
    bool down = false;
    int m = g_modifiers, b = g_buttons;
    switch (vk) {
    case VK_LBUTTON: down = b & Qt::LeftButton; break;
    case VK_RBUTTON: down = b & Qt::RightButton; break;
    case VK_MBUTTON: down = b & Qt::MiddleButton; break;
    // The modifier bits do not tell left from right, so the three codes answer alike.
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: down = m & Qt::ShiftModifier; break;
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: down = m & Qt::ControlModifier; break;
    case VK_MENU: down = m & Qt::AltModifier; break;
    // The range test comes first, as vk may be any int and g_keys has 256 entries.
    default: down = vk >= 0 && vk < 256 && g_keys[size_t(vk)]; break;
    }
    // -32768 is 0x8000, the high bit alone, so callers may test either the sign or that bit.
    return down ? SHORT(-32768) : SHORT(0);
}

SHORT GetAsyncKeyState(int vk) { return GetKeyState(vk); }

HWND SetFocus(HWND hwnd)
{
    HWND old = GetFocus();
    LayerWindow* w = Lookup(hwnd);
    // A null or unknown handle leaves the focus where it is.
    if (w && w->widget) w->widget->setFocus(Qt::OtherFocusReason);
    return old;
}

HWND GetFocus()
{
    QWidget* f = QApplication::focusWidget();
    return f ? HandleOfWidget(f) : nullptr;
}

HWND SetCapture(HWND hwnd)
{
    HWND old = g_capture;
    LayerWindow* w = Lookup(hwnd);
    // An invalid handle changes nothing; the answer is the current holder.
    if (!w || !w->widget) return old;
    if (old && old != hwnd)
        if (LayerWindow* o = Lookup(old); o && o->widget) o->widget->releaseMouse();
    // The toolkit can grab the mouse only for a visible widget. A hidden one is still recorded as
    // the capture window.
    if (w->widget->isVisible()) w->widget->grabMouse();
    g_capture = hwnd;
    return old;
}

BOOL ReleaseCapture()
{
    if (LayerWindow* o = Lookup(g_capture); o && o->widget) o->widget->releaseMouse();
    HWND old = g_capture;
    // Cleared before the message, so its handler sees no capture, and a ReleaseCapture called from
    // there sends nothing more.
    g_capture = nullptr;
    if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() { return g_capture; }

// ===== timers =====

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return 0;
    // 0 is the failure answer, so it cannot serve as an id.
    if (id == 0) id = 1;
    auto it = w->timers.find(id);
    QTimer* t;
    // A known id keeps its QTimer and connection; only the callback is replaced, and start below
    // begins the interval anew.
    if (it != w->timers.end()) {
        t = it->second.timer;
        it->second.proc = proc;
    } else {
        t = new QTimer;
        w->timers[id] = {t, proc};
        // With w as the context the connection ends with the record. The tick looks its id up
        // afresh, so it uses the callback set last and ignores a timer already killed.
        QObject::connect(t, &QTimer::timeout, w, [w, id] {
            auto found = w->timers.find(id);
            if (found == w->timers.end() || w->gone) return;
            if (found->second.proc)
                found->second.proc(w->handle, WM_TIMER, id, GetTickCount());
            else
                w->Send(WM_TIMER, id, 0);
        });
    }
    // An interval of 0 is raised to 1 ms.
    t->start(int(std::max<UINT>(elapse, 1)));
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return FALSE;
    auto it = w->timers.find(id);
    if (it == w->timers.end()) return FALSE;
    it->second.timer->stop();
    // The call may come from this timer's own tick, so the object is stopped at once but deleted
    // only from the event loop.
    it->second.timer->deleteLater();
    w->timers.erase(it);
    return TRUE;
}

// ===== text =====

BOOL SetWindowText(HWND hwnd, const char* text)
{
    // Goes through the window's procedure, so a replaced one can handle WM_SETTEXT itself. The
    // text need only live for the call, since SendMessage waits.
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, char* buf, int size)
{
    if (!buf || size <= 0) return 0;
    // Leaves an empty string when the handle is no window and nothing gets copied.
    buf[0] = 0;
    return int(SendMessage(hwnd, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(buf)));
}
