// Timers of layer windows: WM_TIMER or a timer procedure from a toolkit
// timer per window and id.
#include "platform/ui/WinUser.h"

#include <algorithm>

#include "platform/win/Windows.h"

#include "platform/ui/WindowInternal.h"

using namespace ui;

// ===== timers =====

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    LayerWindow* w = Lookup(hwnd);
    if (!w) return 0;
    if (id == 0) id = 1;
    auto it = w->timers.find(id);
    QTimer* t;
    if (it != w->timers.end()) {
        t = it->second.timer;
        it->second.proc = proc;
    } else {
        t = new QTimer;
        w->timers[id] = {t, proc};
        QObject::connect(t, &QTimer::timeout, w, [w, id] {
            auto found = w->timers.find(id);
            if (found == w->timers.end() || w->gone) return;
            if (found->second.proc)
                found->second.proc(w->handle, WM_TIMER, id, GetTickCount());
            else
                w->Send(WM_TIMER, id, 0);
        });
    }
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
    it->second.timer->deleteLater();
    w->timers.erase(it);
    return TRUE;
}

