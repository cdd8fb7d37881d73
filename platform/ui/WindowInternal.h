// The records behind layer windows, shared by the window layer's sources.
#pragma once

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPaintEvent>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/gdi/GdiInternal.h"
#include "platform/ui/UiHost.h"
#include "platform/ui/WinUser.h"

namespace ui {

class LayerWindow;

// The virtual key of a toolkit key event (keypad digits apart from the main
// keyboard's); 0 for keys without one.
int VirtualKey(const QKeyEvent* e);
using WindowRef = std::shared_ptr<LayerWindow>;

// The thread rule of the window layer: every window call may come from any
// thread. A record found in the registry stays alive while a call holds its
// reference. What the procedure's slots and the update region hold is
// guarded by the record's lock; widgets, timers and the surface are touched
// on the UI thread only: calls that change them run there (posted, or
// blocking when the caller needs the answer).

// Registry of live windows. Looked up from any thread; changed on the UI
// thread.
extern std::mutex g_mutex;
extern std::unordered_map<uintptr_t, WindowRef> g_windows;
extern std::unordered_map<QWidget*, WindowRef> g_byWidget;
extern uintptr_t g_nextId;

// Input state as delivered so far (GetKeyState, GetCursorPos, GetCapture).
extern std::array<std::atomic<bool>, 256> g_keys;
extern std::atomic<int> g_modifiers;
extern std::atomic<int> g_buttons;
// The last cursor position seen, packed as (x, y) in 32 bits each, with
// kNoCursor until the first mouse event.
extern std::atomic<uint64_t> g_cursor;
constexpr uint64_t kNoCursor = ~uint64_t(0);
extern std::atomic<HWND> g_capture;

inline HWND ToHandle(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// Asserts in debug builds that the caller runs on the UI thread.
void AssertUiThread();

// Turns the widget's events into messages of its window (UI thread).
class WindowFilter : public QObject {
public:
    explicit WindowFilter(WindowRef w) : window(std::move(w)) {}
    bool eventFilter(QObject* obj, QEvent* e) override;
    WindowRef window;
};

class LayerWindow {
public:
    LayerWindow(QWidget* w, bool owns);
    ~LayerWindow();   // frees the surface; may run on any thread
    LayerWindow(const LayerWindow&) = delete;
    LayerWindow& operator=(const LayerWindow&) = delete;

    // Calls the window procedure (UI thread).
    LRESULT Send(UINT msg, WPARAM wp, LPARAM lp);
    // The widget, or null once the window is gone (UI thread).
    QWidget* Widget() const
    {
        AssertUiThread();
        return widget;
    }
    // The widget pointer for the bridge (any thread; not to be used off the
    // UI thread).
    QWidget* WidgetPointer() const
    {
        std::lock_guard<std::mutex> lock(m);
        return widget;
    }

    bool OnEvent(QEvent* e);
    bool OnPaint(QPaintEvent* pe);
    bool OnInput(QEvent* e);
    void WidgetGone();
    void Destroy();
    // Sets the widget pointer to null (UI thread).
    void Detach();

    // Set once at registration.
    HWND handle = nullptr;
    std::atomic<bool> gone{false};

    // UI thread only.
    QWidget* key;   // the widget's entry in the registry
    bool ownsWidget;
    WindowFilter* filter = nullptr;
    int busy = 0;
    bool inQtPaint = false;
    GdiBitmap* surface = nullptr;
    struct Timer {
        QTimer* timer;
        TIMERPROC proc;
    };
    std::map<UINT_PTR, Timer> timers;

    // Guarded by m.
    mutable std::mutex m;
    WNDPROC proc = DefWindowProc;
    LONG_PTR userData = 0, id = 0, style = 0, exStyle = 0;
    QRegion update;
    // Painted on the surface and handed to the toolkit to show: its next
    // paint shows it without asking the window again.
    QRegion fresh;
    bool erase = false;
    COLORREF background = ColorToColorRef(clBtnFace);

private:
    QWidget* widget;   // written on the UI thread under m
};

// The record of a window; null for a handle that is not one.
WindowRef Lookup(HWND hwnd);
// Bridges a widget (owned by the window when owns is set).
HWND Register(QWidget* w, bool owns);
void Unregister(LayerWindow* lw);
// The window of a widget or of its nearest bridged parent.
HWND HandleOfWidget(QWidget* w);
// Ends the event filter once no message of the window is being handled.
void Release(LayerWindow* lw);

inline QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

inline RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

inline QImage SurfaceView(const GdiBitmap* s)
{
    return QImage(s->bits, s->width, s->height, s->stride, QImage::Format_RGB32);
}

// Runs fn on the UI thread for a window call made elsewhere.
template <class R, class F>
inline R OnUi(F fn)
{
    if (IsUiThread()) return fn();
    R r{};
    RunOnUiThread([&] { r = fn(); });
    return r;
}

} // namespace ui
