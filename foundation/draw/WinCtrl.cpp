/*
 * Sends the messages of attached windows to the virtual handlers of the objects that serve them. A
 * registry sorted by window handle ties the two together: WndProc looks the object up there, and
 * Dispatch picks the handler or passes the message on to the procedure the object replaced. An
 * attachment ends through Detach, through WM_DESTROY or, for the whole registry, through
 * RestoreAll; after the last of these an object cannot be attached again. One flag, m_bPainting,
 * is shared by Paint and the background erase and keeps their handlers from being entered while
 * either runs.
 */
#include "foundation/draw/WinCtrl.h"

#include <mutex>

namespace {

// Null until the first InitHWNDList and again after ExitHWNDList, so users of GetHWNDList test for
// null.
CHWNDList* g_pHWNDList = nullptr;
std::once_flag g_HWNDListOnce;

uintptr_t Key(HWND h)
{
    return reinterpret_cast<uintptr_t>(h);
}

// The registry exists before any window can be attached.
struct HWNDListInit {
    HWNDListInit() { InitHWNDList(); }
} g_HWNDListInit;

} // namespace

// ---------------------------------------------------------------- registry

void InitHWNDList()
{
    std::call_once(g_HWNDListOnce, [] { g_pHWNDList = new CHWNDList; });
}

// Initialising first uses up the once flag even if nothing asked for the registry yet, so no later
// call can create it anew. The global is cleared before the delete, so code reached while the
// destructor gives windows back finds no registry. A second call deletes null, which does nothing.
void ExitHWNDList()
{
    InitHWNDList();
    CHWNDList* list = g_pHWNDList;
    g_pHWNDList = nullptr;
    delete list;
}

CHWNDList* GetHWNDList()
{
    InitHWNDList();
    return g_pHWNDList;
}

CHWNDList::~CHWNDList()
{
    RestoreAll();
}

// Scans to the first entry not below the handle, so index ends between 0 and the count. With
// handles 10, 20 and 30, looking for 25 gives index 2 and false, and 40 gives 3 and false. The
// caller holds m_Lock.
bool CHWNDList::Find(HWND hwnd, int& index) const
{
    const int n = static_cast<int>(m_List.GetCount());
    int i = 0;
    while (i < n && Key(m_List[i].hWnd) < Key(hwnd)) ++i;
    index = i;
    return i < n && m_List[i].hWnd == hwnd;
}

bool CHWNDList::Contains(HWND hwnd, int& index)
{
    CAutoLock lock(m_Lock);
    return Find(hwnd, index);
}

CHWNDList::HWNDPTR* CHWNDList::Add(HWND hwnd, CSCWinCtrl* ctrl)
{
    CAutoLock lock(m_Lock);
    int i = 0;
    if (!Find(hwnd, i)) {
        HWNDPTR entry;
        entry.hWnd = hwnd;
        entry.pCtrl = ctrl;
        m_List.InsertAt(static_cast<size_t>(i), entry);
        // The cached hit moves with the entries behind the new one.
        if (m_LastHit >= i) ++m_LastHit;
    }
    return &m_List[static_cast<size_t>(i)];
}

void CHWNDList::Remove(HWND hwnd)
{
    CAutoLock lock(m_Lock);
    int i = 0;
    if (!Find(hwnd, i)) return;
    m_List.RemoveAt(static_cast<size_t>(i), 1);
    // Entries behind the removed one move down by one and the cached index follows; if the cached
    // entry itself went, -1 says there is no hit.
    if (m_LastHit == i)
        m_LastHit = -1;
    else if (m_LastHit > i)
        --m_LastHit;
}

CSCWinCtrl* CHWNDList::Lookup(HWND hwnd)
{
    CAutoLock lock(m_Lock);
    const int n = static_cast<int>(m_List.GetCount());
    // A run of messages for one window is answered from the cached index without a scan. The range
    // test matters because m_LastHit starts at 0 while the list is still empty.
    if (m_LastHit >= 0 && m_LastHit < n && m_List[static_cast<size_t>(m_LastHit)].hWnd == hwnd)
        return m_List[static_cast<size_t>(m_LastHit)].pCtrl;
    int i = 0;
    if (!Find(hwnd, i)) return nullptr;
    m_LastHit = i;
    return m_List[static_cast<size_t>(i)].pCtrl;
}

// Takes entries off the front until none is left. Clearing m_hWnd makes a later Detach do nothing,
// and m_bDetached makes Attach return early from then on.
void CHWNDList::RestoreAll()
{
    CAutoLock lock(m_Lock);
    while (m_List.GetCount() > 0) {
        const HWNDPTR entry = m_List[0];
        if (CSCWinCtrl* ctrl = entry.pCtrl) {
            if (ctrl->m_hWnd && ctrl->m_PrevProc)
                SetWindowLong(ctrl->m_hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(ctrl->m_PrevProc));
            ctrl->m_PrevProc = nullptr;
            ctrl->m_hWnd = nullptr;
            ctrl->m_bDetached = true;
        }
        m_List.RemoveAt(0, 1);
        if (m_LastHit == 0)
            m_LastHit = -1;
        else if (m_LastHit > 0)
            --m_LastHit;
    }
}

int CHWNDList::GetCount()
{
    CAutoLock lock(m_Lock);
    return static_cast<int>(m_List.GetCount());
}

int CHWNDList::GetLastHit()
{
    CAutoLock lock(m_Lock);
    return m_LastHit;
}

// ---------------------------------------------------------------- CSCWinCtrl

int GetShiftState()
{
    int s = 0;
    // GetKeyState is negative while the key is down; both keys together give 12.
    if (GetKeyState(VK_SHIFT) < 0) s += 4;
    if (GetKeyState(VK_CONTROL) < 0) s += 8;
    return s;
}

CSCWinCtrl::CSCWinCtrl(bool doubleBuffered) : m_bDoubleBuffered(doubleBuffered), m_pCanvas(new TCanvas) {}

CSCWinCtrl::~CSCWinCtrl()
{
    Detach();
    FreeBuffer();
    delete m_pCanvas;
}

void CSCWinCtrl::FreeBuffer()
{
    if (m_hBuffer) DeleteObject(reinterpret_cast<HGDIOBJ>(m_hBuffer));
    m_hBuffer = nullptr;
    m_BufferWidth = m_BufferHeight = 0;
}

// Leaves m_bDetached alone, so the object can be attached again. The registry may already be gone,
// hence the null test.
void CSCWinCtrl::Detach()
{
    if (!m_hWnd) return;
    HWND h = m_hWnd;
    if (m_PrevProc) SetWindowLong(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(m_PrevProc));
    m_PrevProc = nullptr;
    if (CHWNDList* list = GetHWNDList()) list->Remove(h);
    m_hWnd = nullptr;
}

void CSCWinCtrl::Attach(HWND hwnd)
{
    m_bPainting = false;
    if (m_bDetached) return;
    CHWNDList* list = GetHWNDList();
    if (!list) return;
    int index = 0;
    // Tested before Detach, so a request for a window that is already registered, this object's
    // own included, leaves the present attachment as it was.
    if (hwnd && list->Contains(hwnd, index)) return;
    Detach();
    if (!hwnd) return;
    m_hWnd = hwnd;
    // The entry and the previous procedure are both in place before the swap, since WndProc
    // answers 0 without either.
    list->Add(hwnd, this);
    m_PrevProc = reinterpret_cast<WNDPROC>(GetWindowLong(hwnd, GWL_WNDPROC));
    SetWindowLong(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CSCWinCtrl::WndProc));
    RECT r{};
    // Reports a first size to the handler, as attaching sends no WM_SIZE. It is the size of the
    // whole window, frame included.
    if (::GetWindowRect(hwnd, &r)) OnSize(0, r.right - r.left, r.bottom - r.top);
}

BOOL CSCWinCtrl::Invalidate(bool updateNow)
{
    ValidateRect(m_hWnd, nullptr);
    const BOOL ok = InvalidateRect(m_hWnd, nullptr, FALSE);
    return updateNow ? UpdateWindow(m_hWnd) : ok;
}

TRect CSCWinCtrl::GetWindowRect() const
{
    RECT r{};
    if (!m_hWnd || !::GetWindowRect(m_hWnd, &r)) return TRect();
    return r;
}

LRESULT CSCWinCtrl::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    CHWNDList* list = GetHWNDList();
    CSCWinCtrl* ctrl = list ? list->Lookup(hwnd) : nullptr;
    if (!ctrl || !ctrl->m_PrevProc) return 0;
    return ctrl->Dispatch(hwnd, msg, wParam, lParam);
}

namespace {

// Calls a handler; an exception that escapes it counts as declined.
template <class F>
bool Guarded(F&& f, bool& threw)
{
    threw = false;
    try {
        return f();
    } catch (...) {
        threw = true;
        return false;
    }
}

} // namespace

LRESULT CSCWinCtrl::Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The handlers may detach the object; the message still goes on to the
    // procedure it replaced.
    WNDPROC prev = m_PrevProc;
    auto pass = [&] { return CallWindowProc(prev, hwnd, msg, wParam, lParam); };
    bool threw = false;

    if (msg >= WM_USER) {
        LRESULT result = 0;
        if (OnMessage(hwnd, msg, wParam, lParam, &result)) return result;
        return pass();
    }

    // Signed, because the mouse can be left of or above the client area, for example while it is
    // captured. They are meaningful only for the mouse messages.
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    const int keys = static_cast<int>(wParam);

    switch (msg) {
    case WM_ACTIVATE:
        if (Guarded([&] { return OnActivate(LOWORD(wParam) != 0, HIWORD(wParam) != 0, reinterpret_cast<HWND>(lParam)); },
                    threw)) {
            // A handler that took the message replaces the previous procedure, but the system's
            // default work is still done.
            DefWindowProc(hwnd, msg, wParam, lParam);
            return 0;
        }
        return pass();
    case WM_CLOSE:
        // The answer of OnClose is not used. The default procedure destroys the window, so
        // WM_DESTROY normally runs through here before this call returns.
        Guarded([&] { return OnClose(); }, threw);
        DefWindowProc(hwnd, msg, wParam, lParam);
        return 0;
    case WM_DESTROY: {
        Guarded([&] { return OnDestroy(); }, threw);
        // OnDestroy may already have detached the object or moved it to another window; only an
        // attachment still standing for this window is undone.
        if (m_hWnd == hwnd) {
            SetWindowLong(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
            if (CHWNDList* list = GetHWNDList()) list->Remove(hwnd);
            m_hWnd = nullptr;
        }
        const LRESULT r = pass();
        // The procedure called by pass may have led to a new attachment, whose m_PrevProc must
        // stay.
        if (!m_hWnd) m_PrevProc = nullptr;
        return r;
    }
    case WM_SHOWWINDOW:
        if (wParam != 0)
            Guarded([&] { return OnShow(); }, threw);
        else
            Guarded([&] { return OnHide(); }, threw);
        DefWindowProc(hwnd, msg, wParam, lParam);
        return 0;
    case WM_NCACTIVATE:
        if (Guarded([&] { return OnNcActivate(wParam != 0); }, threw)) {
            DefWindowProc(hwnd, msg, wParam, lParam);
            return 0;
        }
        return pass();
    case WM_SETFOCUS:
        if (Guarded([&] { return OnSetFocus(reinterpret_cast<HWND>(wParam)); }, threw)) {
            DefWindowProc(hwnd, msg, wParam, lParam);
            return 0;
        }
        return pass();
    case WM_KILLFOCUS:
        if (Guarded([&] { return OnKillFocus(reinterpret_cast<HWND>(wParam)); }, threw)) {
            DefWindowProc(hwnd, msg, wParam, lParam);
            return 0;
        }
        return pass();
    case WM_TIMER:
        if (Guarded([&] { return OnTimer(wParam); }, threw)) return 0;
        return pass();
    case WM_MOUSEACTIVATE:
        if (Guarded([&] { return OnMouseActivate(reinterpret_cast<HWND>(wParam), LOWORD(lParam), HIWORD(lParam)); },
                    threw)) {
            DefWindowProc(hwnd, msg, wParam, lParam);
            return 1;
        }
        return pass();
    case WM_PAINT:
        return Paint(hwnd, prev, wParam, lParam);
    case WM_NCPAINT:
        if (Guarded([&] { return OnNcPaint(wParam); }, threw)) return 0;
        return pass();
    case WM_ERASEBKGND:
        // BeginPaint can send this message while Paint holds the flag; the answer 1 then claims
        // the erase without calling the handler. Outside a paint the handler runs, but its answer
        // is ignored and 1 is returned all the same.
        if (m_bPainting) return 1;
        m_bPainting = true;
        Guarded([&] { return OnEraseBkgnd(reinterpret_cast<HDC>(wParam)); }, threw);
        m_bPainting = false;
        return 1;
    case WM_NCHITTEST:
        return m_bHitTestClient ? HTCLIENT : HTTRANSPARENT;
    case WM_SIZE:
        if (Guarded([&] { return OnSize(static_cast<int>(wParam), LOWORD(lParam), HIWORD(lParam)); }, threw))
            return 0;
        return pass();
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        LRESULT result = 0;
        const int maxLength = msg == WM_GETTEXT ? static_cast<int>(wParam) : 0;
        char* buffer = msg == WM_GETTEXT ? reinterpret_cast<char*>(lParam) : nullptr;
        if (Guarded([&] { return OnGetText(maxLength, buffer, &result); }, threw)) return result;
        return pass();
    }
    case WM_KEYDOWN: {
        const int vk = static_cast<int>(wParam);
        // A mouse button's key code is treated as a press at the cursor, with the key code passed
        // in place of the key flags. Buttons are numbered 1, 2 and 16, as in the button messages
        // below.
        if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
            POINT p{};
            GetCursorPos(&p);
            ScreenToClient(hwnd, &p);
            const int button = vk == VK_LBUTTON ? 1 : vk == VK_RBUTTON ? 2 : 16;
            if (Guarded([&] { return OnMouseDown(p.x, p.y, vk, button); }, threw)) return 0;
            return pass();
        }
        if (Guarded([&] { return OnKeyDown(vk, lParam, GetShiftState()); }, threw)) return 0;
        return pass();
    }
    case WM_CHAR:
        // Only the low byte of the code is passed on, so 0x141 arrives as 0x41.
        if (Guarded([&] { return OnChar(static_cast<int>(wParam & 0xFF), lParam, GetShiftState()); }, threw))
            return 0;
        return pass();
    case WM_MOUSEMOVE:
        if (Guarded([&] { return OnMouseMove(x, y, keys); }, threw)) return 0;
        return pass();
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        const int button = msg == WM_LBUTTONDOWN ? 1 : msg == WM_RBUTTONDOWN ? 2 : 16;
        if (Guarded([&] { return OnMouseDown(x, y, keys, button); }, threw)) {
            if (msg == WM_LBUTTONDOWN) SetFocus(hwnd);
            return 0;
        }
        return pass();
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
        const int button = msg == WM_LBUTTONUP ? 1 : msg == WM_RBUTTONUP ? 2 : 16;
        if (Guarded([&] { return OnMouseUp(x, y, keys, button); }, threw)) return 0;
        return pass();
    }
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
        const int button = msg == WM_LBUTTONDBLCLK ? 1 : msg == WM_RBUTTONDBLCLK ? 2 : 16;
        if (Guarded([&] { return OnDblClick(x, y, keys, button); }, threw)) return 0;
        return pass();
    }
    case WM_MOUSEWHEEL: {
        POINT p{};
        GetCursorPos(&p);
        ScreenToClient(hwnd, &p);
        const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
        const int wkeys = GET_KEYSTATE_WPARAM(wParam);
        if (Guarded([&] { return OnMouseWheel(p.x, p.y, delta, wkeys); }, threw)) return 0;
        return pass();
    }
    default:
        return pass();
    }
}

// Does nothing while a paint or erase is running or when no area needs painting. Otherwise the
// handler draws between BeginPaint and EndPaint, into the kept buffer or directly, and the
// previous procedure is called only if it declined.
LRESULT CSCWinCtrl::Paint(HWND hwnd, WNDPROC prev, WPARAM wParam, LPARAM lParam)
{
    RECT update{};
    if (m_bPainting || !GetUpdateRect(hwnd, &update, FALSE)) return 0;
    m_bPainting = true;
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    bool painted = true;
    bool threw = false;
    if (m_bDoubleBuffered) {
        // The buffer covers the client area, which the paint DC draws on.
        RECT cr{};
        ::GetClientRect(hwnd, &cr);
        const TRect wr(cr);
        if (!m_hBuffer || m_BufferWidth != wr.Width() || m_BufferHeight != wr.Height()) {
            FreeBuffer();
            // 32-bit top-down, as the window's own pixels: a paint of the
            // whole window is then shown by exchanging the two blocks.
            BITMAPINFO bi{};
            bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bi.bmiHeader.biWidth = wr.Width();
            bi.bmiHeader.biHeight = -wr.Height();
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            bi.bmiHeader.biCompression = BI_RGB;
            m_hBuffer = gdi::CreateDibSection(dc, &bi, sizeof bi, nullptr);
            if (m_hBuffer) {
                m_BufferWidth = wr.Width();
                m_BufferHeight = wr.Height();
            }
        }
        // A fresh DC each paint: nothing the handler selected or set lasts.
        HDC mem = CreateCompatibleDC(nullptr);
        // A bitmap handle is a GDI object handle.
        HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(m_hBuffer));
        // Only the update rectangle reaches the window: the handler's work
        // outside it is clipped away in the buffer as well.
        const RECT& u = ps.rcPaint;
        IntersectClipRect(mem, u.left, u.top, u.right, u.bottom);
        // A paint with an opaque copy over the whole update rectangle (a view
        // showing its back bitmap) draws on the window itself from that copy
        // on: the buffer would only add a second copy of the same pixels.
        gdi::PaintThroughToWindow(mem, dc);
        TCanvas* canvas = new TCanvas;
        canvas->Handle = mem;
        // A handler that threw counts as having painted, so the previous procedure does not draw
        // over a half-finished picture; only a plain false brings it in.
        painted = Guarded([&] { return OnPaint(canvas); }, threw) || threw;
        // The DC is still needed below and Paint deletes it itself, so the canvas lets go of it
        // first.
        canvas->Handle = nullptr;
        delete canvas;
        if (!gdi::DrawsOnWindow(mem)) {
            // The exchange is tried first; when it is refused, only the update rectangle is
            // copied.
            if (u.right > u.left && u.bottom > u.top && !gdi::ExchangeWindowPixels(dc, m_hBuffer))
                BitBlt(dc, u.left, u.top, u.right - u.left, u.bottom - u.top, mem, u.left, u.top, SRCCOPY);
            SelectObject(mem, old);
        }
        DeleteDC(mem);
    } else {
        m_pCanvas->Handle = dc;
        painted = Guarded([&] { return OnPaint(m_pCanvas); }, threw) || threw;
        m_pCanvas->Handle = nullptr;
    }
    EndPaint(hwnd, &ps);
    if (!painted) {
        // The flag stays set during this call, so a paint or erase it sets off does not reach the
        // handlers.
        const LRESULT r = CallWindowProc(prev, hwnd, WM_PAINT, wParam, lParam);
        m_bPainting = false;
        return r;
    }
    m_bPainting = false;
    return 0;
}

// ---------------------------------------------------------------- defaults

bool CSCWinCtrl::OnMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }
// False declines a message. Dispatch makes no use of the answers of OnClose, OnDestroy, OnShow,
// OnHide and OnEraseBkgnd.
bool CSCWinCtrl::OnActivate(bool, bool, HWND) { return false; }
bool CSCWinCtrl::OnClose() { return true; }
bool CSCWinCtrl::OnDestroy() { return false; }
bool CSCWinCtrl::OnShow() { return false; }
bool CSCWinCtrl::OnHide() { return false; }
bool CSCWinCtrl::OnNcActivate(bool) { return false; }
bool CSCWinCtrl::OnSetFocus(HWND) { return false; }
bool CSCWinCtrl::OnKillFocus(HWND) { return false; }
bool CSCWinCtrl::OnTimer(UINT_PTR) { return false; }
bool CSCWinCtrl::OnMouseActivate(HWND, int, int) { return false; }
bool CSCWinCtrl::OnPaint(TCanvas*) { return false; }
bool CSCWinCtrl::OnNcPaint(WPARAM) { return false; }
bool CSCWinCtrl::OnEraseBkgnd(HDC) { return false; }
bool CSCWinCtrl::OnSize(int, int, int) { return false; }
bool CSCWinCtrl::OnGetText(int, char*, LRESULT*) { return false; }
bool CSCWinCtrl::OnKeyDown(int, LPARAM, int) { return false; }
bool CSCWinCtrl::OnChar(int, LPARAM, int) { return false; }
bool CSCWinCtrl::OnMouseMove(int, int, int) { return false; }
bool CSCWinCtrl::OnMouseDown(int, int, int, int) { return false; }
bool CSCWinCtrl::OnMouseUp(int, int, int, int) { return false; }
bool CSCWinCtrl::OnDblClick(int, int, int, int) { return false; }
bool CSCWinCtrl::OnMouseWheel(int, int, int, int) { return false; }
