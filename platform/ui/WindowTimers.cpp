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
    return OnUi<UINT_PTR>([&]() -> UINT_PTR {
        WindowRef w = Lookup(hwnd);
        if (!w || w->gone) return 0;
        AssertUiThread();
        // Calls with id 0 therefore share timer 1, and the caller learns that id from the result.
        if (id == 0) id = 1;
        auto it = w->timers.find(id);
        QTimer* t;
        if (it != w->timers.end()) {
            t = it->second.timer;
            // A known id keeps its timer and connection. The timeout reads the procedure from the
            // map, so the new one serves from the next tick.
            it->second.proc = proc;
        } else {
            t = new QTimer;
            w->timers[id] = {t, proc};
            const UINT_PTR timerId = id;
            // Captures the handle instead of the record, and looks both window and timer up at
            // each tick.
            QObject::connect(t, &QTimer::timeout, t, [hwnd, timerId] {
                WindowRef found = Lookup(hwnd);
                if (!found || found->gone) return;
                auto entry = found->timers.find(timerId);
                if (entry == found->timers.end()) return;
                if (entry->second.proc)
                    entry->second.proc(hwnd, WM_TIMER, timerId, GetTickCount());
                else
                    found->Send(WM_TIMER, timerId, 0);
            });
        }
        // Qt would fire a zero interval on each pass of the event loop, so 1 ms is the least.
        t->start(int(std::max<UINT>(elapse, 1)));
        return id;
    });
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    return OnUi<BOOL>([&]() -> BOOL {
        WindowRef w = Lookup(hwnd);
        if (!w) return FALSE;
        AssertUiThread();
        auto it = w->timers.find(id);
        if (it == w->timers.end()) return FALSE;
        it->second.timer->stop();
        // Deferred, because a timer procedure may kill its own timer during the timeout.
        it->second.timer->deleteLater();
        w->timers.erase(it);
        return TRUE;
    });
}
