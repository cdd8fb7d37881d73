// The records behind layer windows, shared by the window layer's sources.
#pragma once

#include <QEvent>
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
#include <mutex>
#include <unordered_map>

#include "platform/gdi/GdiInternal.h"
#include "platform/ui/UiHost.h"
#include "platform/ui/WinUser.h"

namespace ui {

class LayerWindow;

// Registry of live windows. Looked up from any thread (IsWindow,
// PostMessage); changed on the UI thread.
extern std::mutex g_mutex;
extern std::unordered_map<uintptr_t, LayerWindow*> g_windows;
extern std::unordered_map<QWidget*, LayerWindow*> g_byWidget;
extern uintptr_t g_nextId;

// Input state as delivered so far (GetKeyState).
extern std::array<std::atomic<bool>, 256> g_keys;
extern std::atomic<int> g_modifiers;
extern std::atomic<int> g_buttons;
extern QPoint g_cursor;
extern bool g_haveCursor;
extern HWND g_capture;

inline HWND ToHandle(uintptr_t id) { return reinterpret_cast<HWND>(id); }

class LayerWindow : public QObject {
public:
    LayerWindow(QWidget* w, bool owns) : widget(w), key(w), ownsWidget(owns)
    {
        surface = gdi::CreateSurface(w->width(), w->height());
        w->setAttribute(Qt::WA_OpaquePaintEvent);
        w->setMouseTracking(true);
        if (w->focusPolicy() == Qt::NoFocus) w->setFocusPolicy(Qt::ClickFocus);
        w->installEventFilter(this);
        QObject::connect(w, &QObject::destroyed, this, [this] { WidgetGone(); });
    }
    ~LayerWindow() override
    {
        for (auto& t : timers) delete t.second.timer;
        gdi::DestroySurface(surface);
    }

    LRESULT Send(UINT msg, WPARAM wp, LPARAM lp)
    {
        ++busy;
        LRESULT r = proc ? proc(handle, msg, wp, lp) : 0;
        --busy;
        return r;
    }

    bool eventFilter(QObject* obj, QEvent* e) override;
    bool OnPaint(QPaintEvent* pe);
    bool OnInput(QEvent* e);
    void WidgetGone();
    void Destroy();

    HWND handle = nullptr;
    QWidget* widget;
    QWidget* key;   // the widget's entry in the registry
    bool ownsWidget;
    bool gone = false;
    int busy = 0;
    WNDPROC proc = DefWindowProc;
    LONG_PTR userData = 0, id = 0, style = 0, exStyle = 0;
    GdiBitmap* surface = nullptr;
    QRegion update;
    bool erase = false;
    bool inQtPaint = false;
    COLORREF background = ColorToColorRef(clBtnFace);
    struct Timer {
        QTimer* timer;
        TIMERPROC proc;
    };
    std::map<UINT_PTR, Timer> timers;
};

// The record of a window; null for a handle that is not one.
LayerWindow* Lookup(HWND hwnd);
// Bridges a widget (owned by the window when owns is set).
HWND Register(QWidget* w, bool owns);
void Unregister(LayerWindow* lw);
// The window of a widget or of its nearest bridged parent.
HWND HandleOfWidget(QWidget* w);
// Deletes the record once no message of it is being handled.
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
