// Input of layer windows: toolkit mouse, wheel and key events become
// messages with the Windows packing; key state, focus, capture and cursor.
#include "platform/ui/QtBridge.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "platform/vcl/Cp1252.h"

#include "platform/ui/WindowInternal.h"

using namespace ui;

namespace ui {

// The result doubles as an index into g_keys in OnInput. A 0 there suppresses both the key state
// and the key message, though any text the key carries still goes out as WM_CHAR.
int VirtualKey(const QKeyEvent* e)
{
    int k = e->key();
    bool keypad = e->modifiers() & Qt::KeypadModifier;
    // The toolkit's codes for letters and digits are the ASCII ones, which Windows also uses as
    // virtual keys, so they pass unchanged.
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;
    // Keypad digits are offset from VK_NUMPAD0: keypad 7 gives 0x60 + 7 = 0x67, while the main 7
    // stays 0x37.
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return keypad ? VK_NUMPAD0 + (k - Qt::Key_0) : k;
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Escape: return VK_ESCAPE;
    // The toolkit reports Shift+Tab as Backtab; Windows has one key for both and tells them apart
    // by the Shift state.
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

namespace {

// Both coordinates share one atomic value, so a reader on another thread cannot pair the x of one
// event with the y of another. Going through uint32_t keeps a negative y from sign-extending over
// x: (-5, 10) becomes 0xFFFFFFFB0000000A.
uint64_t PackCursor(const QPoint& p) { return (uint64_t(uint32_t(p.x())) << 32) | uint32_t(p.y()); }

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

// Each coordinate keeps its low 16 bits, so a reader must sign-extend them: (-5, 10) packs to
// 0x000AFFFB.
LPARAM PackPoint(int x, int y) { return MAKELPARAM(WORD(int16_t(x)), WORD(int16_t(y))); }


// Must run before the event's message is sent, so that a handler calling GetKeyState sees the
// state belonging to that event.
void NoteInput(Qt::KeyboardModifiers m, Qt::MouseButtons b)
{
    g_modifiers = int(m);
    g_buttons = int(b);
}

} // namespace

// Mouse, wheel and key events become the messages of the procedure.
bool LayerWindow::OnInput(QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(e);
        QPoint global = me->globalPosition().toPoint();
        g_cursor = PackCursor(global);
        NoteInput(me->modifiers(), me->buttons());
        // The hit test takes screen coordinates, unlike the mouse message below, which takes
        // client ones. A transparent answer ends the handling with the event ignored, so the
        // toolkit can offer it to the parent widget.
        if (Send(WM_NCHITTEST, 0, PackPoint(global.x(), global.y())) == HTTRANSPARENT) {
            e->ignore();
            return false;
        }
        UINT msg = WM_MOUSEMOVE;
        int which = me->button() == Qt::RightButton ? 1 : me->button() == Qt::MiddleButton ? 2 : 0;
        static const UINT downs[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
        static const UINT ups[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
        static const UINT doubles[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
        if (e->type() == QEvent::MouseButtonPress) msg = downs[which];
        if (e->type() == QEvent::MouseButtonRelease) msg = ups[which];
        if (e->type() == QEvent::MouseButtonDblClick) msg = doubles[which];
        QPoint local = me->position().toPoint();
        // The toolkit's buttons() already includes a button being pressed and leaves out one being
        // released, as Windows expects. Shift with a left press gives 1 | 4 = 5.
        Send(msg, KeyFlags(me->buttons(), me->modifiers()), PackPoint(local.x(), local.y()));
        return true;
    }
    case QEvent::Wheel: {
        auto* we = static_cast<QWheelEvent*>(e);
        QPoint global = we->globalPosition().toPoint();
        g_cursor = PackCursor(global);
        NoteInput(we->modifiers(), we->buttons());
        // The toolkit counts 120 per wheel notch, the same as WHEEL_DELTA, so no scaling is
        // needed. A purely horizontal turn has 0 here and is consumed without a message.
        int delta = we->angleDelta().y();
        if (delta == 0) return true;
        Send(WM_MOUSEWHEEL, MAKEWPARAM(WORD(KeyFlags(we->buttons(), we->modifiers())), WORD(int16_t(delta))),
             PackPoint(global.x(), global.y()));
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* ke = static_cast<QKeyEvent*>(e);
        // Key events carry no mouse buttons, so these are asked of the application.
        NoteInput(ke->modifiers(), QGuiApplication::mouseButtons());
        int vk = VirtualKey(ke);
        bool down = e->type() == QEvent::KeyPress;
        if (vk) g_keys[size_t(vk)] = down;
        bool alt = ke->modifiers() & Qt::AltModifier;
        // Repeat count 1 in the low word and the scan code in bits 16 to 23. For scan code 0x1E a
        // first press gives 0x001E0001 and a release without Alt 0xC01E0001.
        uint32_t lp = 1u | ((ke->nativeScanCode() & 0xFFu) << 16);
        if (alt) lp |= 1u << 29;
        // Bit 30 says the key was already down, which holds for auto-repeat and for every release;
        // bit 31 marks the release.
        if (down && ke->isAutoRepeat()) lp |= 1u << 30;
        if (!down) lp |= (1u << 30) | (1u << 31);
        if (vk) {
            UINT msg = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
            Send(msg, WPARAM(vk), LPARAM(lp));
        }
        // The handler of the key message, or of an earlier character, may destroy the window,
        // hence the check of gone here and before each character. The index starts at 1, as
        // AnsiString counts, and uint8_t keeps bytes above 127 from turning into negative values.
        if (down && !gone && !ke->text().isEmpty()) {
            AnsiString text = Utf8ToCp1252(ke->text().toStdString());
            for (int i = 1; i <= text.Length() && !gone; ++i)
                Send(WM_CHAR, WPARAM(uint8_t(text[i])), LPARAM(lp));
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace ui

BOOL GetCursorPos(POINT* p)
{
    if (!p) return FALSE;
    // Loaded once, so the test and both halves come from the same position.
    const uint64_t seen = g_cursor.load();
    if (seen != kNoCursor) {
        *p = POINT{int32_t(uint32_t(seen >> 32)), int32_t(uint32_t(seen))};
        return TRUE;
    }
    // Until a mouse or wheel event has been seen, the toolkit is asked, which blocks a worker
    // until the UI thread answers.
    QPoint q = OnUi<QPoint>([] { return QCursor::pos(); });
    *p = POINT{q.x(), q.y()};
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
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: down = m & Qt::ShiftModifier; break;
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: down = m & Qt::ControlModifier; break;
    case VK_MENU: down = m & Qt::AltModifier; break;
    // The range check protects the 256-entry table from arbitrary caller values.
    default: down = vk >= 0 && vk < 256 && g_keys[size_t(vk)]; break;
    }
    // Only the high bit is reported, making the result negative while the key is down; the low
    // toggle bit stays 0.
    return down ? SHORT(-32768) : SHORT(0);
}

// Also answers from delivered events, so a key whose event is still queued does not yet show.
SHORT GetAsyncKeyState(int vk) { return GetKeyState(vk); }

HWND SetFocus(HWND hwnd)
{
    return OnUi<HWND>([&]() -> HWND {
        // Read before the change, because the caller gets the previous focus even when hwnd is
        // unknown.
        HWND old = GetFocus();
        WindowRef w = Lookup(hwnd);
        if (QWidget* widget = w ? w->Widget() : nullptr) widget->setFocus(Qt::OtherFocusReason);
        return old;
    });
}

HWND GetFocus()
{
    return OnUi<HWND>([]() -> HWND {
        QWidget* f = QApplication::focusWidget();
        // Focus on an inner widget is reported as its nearest bridged parent.
        return f ? HandleOfWidget(f) : nullptr;
    });
}

HWND SetCapture(HWND hwnd)
{
    return OnUi<HWND>([&]() -> HWND {
        HWND old = g_capture.load();
        WindowRef w = Lookup(hwnd);
        QWidget* widget = w ? w->Widget() : nullptr;
        // An unknown or gone window leaves the current capture untouched.
        if (!widget) return old;
        if (old && old != hwnd)
            if (WindowRef o = Lookup(old); o && o->Widget()) o->Widget()->releaseMouse();
        // The toolkit lets only visible widgets grab the mouse; for a hidden one the capture is
        // merely recorded.
        if (widget->isVisible()) widget->grabMouse();
        g_capture = hwnd;
        return old;
    });
}

BOOL ReleaseCapture()
{
    HWND old = OnUi<HWND>([]() -> HWND {
        // Taking and clearing in one step means a repeated call finds null and sends no second
        // message.
        HWND had = g_capture.exchange(nullptr);
        if (WindowRef o = Lookup(had); o && o->Widget()) o->Widget()->releaseMouse();
        return had;
    });
    // Sent after the capture is cleared, so a handler that calls GetCapture no longer finds this
    // window there.
    if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() { return g_capture.load(); }
