// Window subclassing: CSCWinCtrl turns an existing window into a drawing
// surface driven by an object. Attach replaces the window's procedure by the
// shared CSCWinCtrl::WndProc, which finds the owning object in the registry
// (CHWNDList) and hands each known message to a virtual handler. A handler
// that returns true has dealt with the message; otherwise it goes on to the
// window's previous procedure.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "foundation/Threads.h"
#include "platform/gdi/Graphics.h"
#include "platform/ui/WinUser.h"

class CSCWinCtrl;

// 4 when Shift is down, plus 8 when Ctrl is down.
int GetShiftState();

class CSCWinCtrl {
public:
    explicit CSCWinCtrl(bool doubleBuffered);
    // Gives an attached window its previous procedure back, so that no
    // message reaches a destroyed object.
    virtual ~CSCWinCtrl();
    CSCWinCtrl(const CSCWinCtrl&) = delete;
    CSCWinCtrl& operator=(const CSCWinCtrl&) = delete;

    // Serves the window (null only detaches). A window that already belongs
    // to an object is not taken.
    void Attach(HWND hwnd);
    // Repaints the whole client area once, without erasing the background.
    BOOL Invalidate(bool updateNow);
    // The window's rectangle in screen coordinates; zeros on failure.
    TRect GetWindowRect() const;
    static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    HWND GetHandle() const { return m_hWnd; }
    WNDPROC GetPrevProc() const { return m_PrevProc; }
    bool IsDetached() const { return m_bDetached; }
    bool IsDoubleBuffered() const { return m_bDoubleBuffered; }
    // WM_NCHITTEST answers HTCLIENT when set, HTTRANSPARENT when clear.
    bool m_bHitTestClient = true;

protected:
    virtual bool OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual bool OnActivate(bool active, bool minimized, HWND other);
    virtual bool OnClose();
    virtual bool OnDestroy();
    virtual bool OnShow();
    virtual bool OnHide();
    virtual bool OnNcActivate(bool active);
    virtual bool OnSetFocus(HWND losing);
    virtual bool OnKillFocus(HWND receiving);
    virtual bool OnTimer(UINT_PTR id);
    virtual bool OnMouseActivate(HWND topLevel, int hitTest, int mouseMsg);
    virtual bool OnPaint(TCanvas* canvas);
    virtual bool OnNcPaint(WPARAM region);
    virtual bool OnEraseBkgnd(HDC dc);
    virtual bool OnSize(int type, int width, int height);
    // WM_GETTEXT (maximum length, buffer) and WM_GETTEXTLENGTH (0, null).
    virtual bool OnGetText(int maxLength, char* buffer, LRESULT* result);
    virtual bool OnKeyDown(int key, LPARAM keyData, int shift);
    virtual bool OnChar(int ch, LPARAM keyData, int shift);
    virtual bool OnMouseMove(int x, int y, int keys);
    virtual bool OnMouseDown(int x, int y, int keys, int button);
    virtual bool OnMouseUp(int x, int y, int keys, int button);
    virtual bool OnDblClick(int x, int y, int keys, int button);
    virtual bool OnMouseWheel(int x, int y, int delta, int keys);

private:
    friend class CHWNDList;
    LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT Paint(HWND hwnd, WNDPROC prev, WPARAM wParam, LPARAM lParam);
    void Detach();

    WNDPROC m_PrevProc = nullptr;
    HWND m_hWnd = nullptr;
    bool m_bDetached = false;
    bool m_bDoubleBuffered;
    void FreeBuffer();

    TCanvas* m_pCanvas;
    bool m_bPainting = false;
    // The back buffer of a double-buffered object, kept between paints and
    // made again only when the window's size changes.
    HBITMAP m_hBuffer = nullptr;
    int m_BufferWidth = 0;
    int m_BufferHeight = 0;
};

// The registry of attached windows, kept in ascending order of the handle.
class CHWNDList {
public:
    struct HWNDPTR {
        HWND hWnd = nullptr;
        CSCWinCtrl* pCtrl = nullptr;
    };

    CHWNDList() = default;
    ~CHWNDList();
    CHWNDList(const CHWNDList&) = delete;
    CHWNDList& operator=(const CHWNDList&) = delete;

    // The entry of the handle, inserted when absent (an existing entry keeps
    // its object).
    HWNDPTR* Add(HWND hwnd, CSCWinCtrl* ctrl);
    // Without the lock: true when present; index is its position or the
    // insertion point.
    bool Find(HWND hwnd, int& index) const;
    bool Contains(HWND hwnd, int& index);
    void Remove(HWND hwnd);
    CSCWinCtrl* Lookup(HWND hwnd);
    // Gives every window its previous procedure back and marks its object
    // detached for good.
    void RestoreAll();
    int GetCount();
    int GetLastHit();

private:
    CMutex m_Lock;
    CArray<HWNDPTR> m_List;
    int32_t m_LastHit = 0;
};

// The process-wide registry: created once on first use; ExitHWNDList gives
// every window back and destroys it.
void InitHWNDList();
void ExitHWNDList();
CHWNDList* GetHWNDList();
