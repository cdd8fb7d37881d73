// Layer windows: toolkit events reach a subclassed window procedure as
// Windows messages with their packing; painting, erasing, hit tests,
// destruction; the UI host answering a worker on the UI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/LayerWindowTest.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/UiHost.h"
#include "platform/ui/WinUser.h"

using test_common::EnsureQtApp;

// Under ThreadSanitizer: the toolkit's libraries are not instrumented and
// guard their own memory with locks the checker cannot see, so what they
// allocate and copy among their threads is left out. Our code is checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n";
}

namespace {

struct Msg {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};

std::vector<Msg> g_log;
WNDPROC g_prev = nullptr;
LRESULT g_hitTest = 0;   // 0: let the default answer
bool g_paintRed = false;

bool Recorded(UINT m) { return m != WM_NCHITTEST && m != WM_SETCURSOR; }

LRESULT CALLBACK_Record(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (Recorded(msg)) g_log.push_back({msg, wp, lp});
    if (msg == WM_NCHITTEST && g_hitTest) return g_hitTest;
    if (msg == WM_PAINT && g_paintRed) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH br = CreateSolidBrush(RGB(255, 0, 0));
        RECT r{0, 0, 5, 5};
        FillRect(dc, &r, br);
        DeleteObject(br);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return CallWindowProc(g_prev, hwnd, msg, wp, lp);
}

const Msg* Last(UINT m)
{
    for (auto it = g_log.rbegin(); it != g_log.rend(); ++it)
        if (it->msg == m) return &*it;
    return nullptr;
}

class UiTest : public test_common::LayerWindowTest {
protected:
    void SetUp() override
    {
        LayerWindowTest::SetUp();
        if (HasFatalFailure()) return;
        g_prev = reinterpret_cast<WNDPROC>(SetWindowLong(panel, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CALLBACK_Record)));
        ASSERT_EQ(g_prev, &DefWindowProc);
        g_log.clear();
        g_hitTest = 0;
        g_paintRed = false;
    }
};

TEST_F(UiTest, MouseMessagesCarryKeyFlagsAndSignedClientPoints)
{
    Mouse(QEvent::MouseButtonPress, QPoint(7, 9), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(QEvent::MouseButtonRelease, QPoint(7, 9), Qt::LeftButton, Qt::NoButton);
    Mouse(QEvent::MouseButtonDblClick, QPoint(8, 9), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    Mouse(QEvent::MouseButtonPress, QPoint(3, 4), Qt::RightButton, Qt::RightButton | Qt::MiddleButton);
    Mouse(QEvent::MouseButtonPress, QPoint(3, 4), Qt::MiddleButton, Qt::MiddleButton);
    std::vector<Msg> want = {
        {WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(7, 9)},
        {WM_LBUTTONUP, 0, MAKELPARAM(7, 9)},
        {WM_LBUTTONDBLCLK, MK_LBUTTON | MK_CONTROL, MAKELPARAM(8, 9)},
        {WM_RBUTTONDOWN, MK_RBUTTON | MK_MBUTTON, MAKELPARAM(3, 4)},
        {WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(3, 4)},
    };
    ASSERT_EQ(g_log.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(g_log[i].msg, want[i].msg) << i;
        EXPECT_EQ(g_log[i].wp, want[i].wp) << i;
        EXPECT_EQ(g_log[i].lp, want[i].lp) << i;
    }
    // A captured move left of the window: negative x survives the packing.
    g_log.clear();
    SetCapture(panel);
    Mouse(QEvent::MouseMove, QPoint(-5, 10), Qt::NoButton, Qt::LeftButton);
    ReleaseCapture();
    const Msg* mv = Last(WM_MOUSEMOVE);
    ASSERT_NE(mv, nullptr);
    EXPECT_EQ(GET_X_LPARAM(mv->lp), -5);
    EXPECT_EQ(GET_Y_LPARAM(mv->lp), 10);
    EXPECT_EQ(mv->wp, MK_LBUTTON);
}

TEST_F(UiTest, WheelAndKeys)
{
    QWidget* w = WidgetFromWindow(panel);
    QPoint global = w->mapToGlobal(QPoint(5, 6));
    QWheelEvent wheel(QPointF(5, 6), QPointF(global), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
    const Msg* m = Last(WM_MOUSEWHEEL);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m->wp), -120);
    EXPECT_EQ(GET_KEYSTATE_WPARAM(m->wp), MK_CONTROL);
    EXPECT_EQ(GET_X_LPARAM(m->lp), global.x());   // screen coordinates
    POINT cursor;
    GetCursorPos(&cursor);
    ScreenToClient(panel, &cursor);
    EXPECT_EQ(cursor, POINT(5, 6));

    g_log.clear();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, 38, 0, 0, QStringLiteral("A"));
    QApplication::sendEvent(w, &down);
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState('A'), 0);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    QApplication::sendEvent(w, &up);
    EXPECT_EQ(GetKeyState('A'), 0);
    QKeyEvent ene(QEvent::KeyPress, 0x00D1, Qt::NoModifier, 0, 0, 0, QString(QChar(0x00F1)));
    QApplication::sendEvent(w, &ene);
    ASSERT_GE(g_log.size(), 3u);
    EXPECT_EQ(g_log[0].msg, WM_KEYDOWN);
    EXPECT_EQ(g_log[0].wp, WPARAM('A'));
    EXPECT_EQ(g_log[0].lp, LPARAM(1 | (38 << 16)));
    EXPECT_EQ(g_log[1].msg, WM_CHAR);
    EXPECT_EQ(g_log[1].wp, WPARAM('A'));
    EXPECT_EQ(g_log[2].msg, WM_KEYUP);
    EXPECT_EQ(uint64_t(g_log[2].lp), 0xC0000001ull | (38u << 16));
    const Msg* ch = Last(WM_CHAR);
    EXPECT_EQ(ch->wp, WPARAM(0xF1));   // cp1252 ñ
}

TEST_F(UiTest, SizePaintAndEraseBackground)
{
    MoveWindow(panel, 10, 20, 90, 60, TRUE);
    const Msg* sz = Last(WM_SIZE);
    ASSERT_NE(sz, nullptr);
    EXPECT_EQ(sz->wp, SIZE_RESTORED);
    EXPECT_EQ(sz->lp, MAKELPARAM(90, 60));
    UpdateWindow(panel);   // the resize invalidated the whole window
    QCoreApplication::processEvents();

    // An erasing invalidation: the default procedure paints, BeginPaint sends
    // WM_ERASEBKGND with the paint DC, which the default fills.
    SetWindowBackground(panel, RGB(0, 0, 200));
    g_log.clear();
    RECT r{0, 0, 50, 40};
    InvalidateRect(panel, &r, TRUE);
    RECT u;
    EXPECT_TRUE(GetUpdateRect(panel, &u, FALSE));
    EXPECT_EQ(u, r);
    UpdateWindow(panel);
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0].msg, WM_PAINT);
    EXPECT_EQ(g_log[1].msg, WM_ERASEBKGND);
    EXPECT_NE(g_log[1].wp, 0u);
    EXPECT_FALSE(GetUpdateRect(panel, nullptr, FALSE));
    QImage img = WindowSurfaceImage(panel);
    EXPECT_EQ(img.pixel(49, 39) & 0xFFFFFF, 0x0000C8u);
    EXPECT_NE(img.pixel(50, 39) & 0xFFFFFF, 0x0000C8u);   // outside the update box

    // A non-erasing invalidation paints without WM_ERASEBKGND; the painting
    // procedure's pixels reach the surface.
    g_log.clear();
    g_paintRed = true;
    InvalidateRect(panel, nullptr, FALSE);
    UpdateWindow(panel);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].msg, WM_PAINT);
    EXPECT_EQ(WindowSurfaceImage(panel).pixel(2, 2) & 0xFFFFFF, 0xFF0000u);
    // Nothing to paint: UpdateWindow sends nothing.
    g_log.clear();
    UpdateWindow(panel);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(UiTest, HitTestDefaultAndTransparentWindowsLetClicksThrough)
{
    RECT wr;
    ASSERT_TRUE(GetWindowRect(panel, &wr));
    EXPECT_EQ(wr.right - wr.left, 120);
    EXPECT_EQ(DefWindowProc(panel, WM_NCHITTEST, 0, MAKELPARAM(WORD(wr.left + 1), WORD(wr.top + 1))), HTCLIENT);
    EXPECT_EQ(DefWindowProc(panel, WM_NCHITTEST, 0, MAKELPARAM(WORD(wr.right), WORD(wr.top))), HTNOWHERE);
    g_hitTest = HTTRANSPARENT;
    Mouse(QEvent::MouseButtonPress, QPoint(7, 9), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(Last(WM_LBUTTONDOWN), nullptr);
}

TEST_F(UiTest, SendPostTimerAndDestroy)
{
    EXPECT_EQ(SendMessage(panel, WM_USER + 7, 1, 2), 0);
    ASSERT_NE(Last(WM_USER + 7), nullptr);
    // Posted from a worker: queued, delivered on the UI thread.
    std::thread([this] { EXPECT_TRUE(PostMessage(panel, WM_USER + 8, 3, 4)); }).join();
    EXPECT_EQ(Last(WM_USER + 8), nullptr);
    QCoreApplication::processEvents();
    ASSERT_NE(Last(WM_USER + 8), nullptr);
    EXPECT_EQ(Last(WM_USER + 8)->lp, 4);

    SetTimer(panel, 42, 5, nullptr);
    QElapsedTimer t;
    t.start();
    while (!Last(WM_TIMER) && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(Last(WM_TIMER), nullptr);
    EXPECT_EQ(Last(WM_TIMER)->wp, 42u);
    EXPECT_TRUE(KillTimer(panel, 42));

    // WM_CLOSE through the default procedure destroys the window; the
    // procedure sees WM_DESTROY while the handle is still a window.
    static bool windowDuringDestroy = false;
    struct P {
        static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l)
        {
            if (m == WM_DESTROY) windowDuringDestroy = IsWindow(h);
            return CALLBACK_Record(h, m, w, l);
        }
    };
    SetWindowLong(panel, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&P::Proc));
    SendMessage(panel, WM_CLOSE, 0, 0);
    EXPECT_NE(Last(WM_DESTROY), nullptr);
    EXPECT_TRUE(windowDuringDestroy);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(SendMessage(panel, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessage(panel, WM_USER, 0, 0));
}

TEST(UiHostTest, WorkerMessageBoxIsAnsweredOnTheUiThread)
{
    EnsureQtApp();
    ScriptedUiHost host;
    SetUiHost(&host);
    host.QueueAnswer(IDNO);
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = MessageBox(nullptr, "¿Guardar el proyecto?", "ATENCION!", MB_YESNOCANCEL | MB_ICONQUESTION);
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(answer, IDNO);
    // Queue empty: the default button answers.
    EXPECT_EQ(MessageBox(nullptr, "x", "ERROR", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    auto boxes = host.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, AnsiString("¿Guardar el proyecto?"));
    EXPECT_EQ(boxes[0].caption, AnsiString("ATENCION!"));
    EXPECT_EQ(boxes[0].type, MB_YESNOCANCEL | MB_ICONQUESTION);
    EXPECT_EQ(boxes[0].answeredOn, std::this_thread::get_id());
    EXPECT_EQ(DefaultMessageBoxAnswer(MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(DefaultMessageBoxAnswer(MB_OK | MB_DEFBUTTON3), IDOK);
    SetUiHost(nullptr);
}

// ---- window calls from a worker ----

std::atomic<std::thread::id> g_uiThread;
std::atomic<int> g_offThreadCalls{0}, g_posted{0}, g_timers{0};

LRESULT CALLBACK_CountOnUi(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (std::this_thread::get_id() != g_uiThread.load()) ++g_offThreadCalls;
    if (msg == WM_USER + 1) ++g_posted;
    if (msg == WM_TIMER) ++g_timers;
    return DefWindowProc(hwnd, msg, wp, lp);
}

// A worker invalidates, posts, sets and kills timers, asks for a DC and
// reads and writes window data while the UI thread destroys the window: the
// procedure only ever runs on the UI thread, the calls after the window went
// answer "no window", and a DC taken before the end stays usable until it is
// released. Run under ThreadSanitizer as well.
TEST(UiThreads, WorkerCallsWhileTheUiThreadDestroysTheWindow)
{
    EnsureQtApp();
    g_uiThread = std::this_thread::get_id();
    g_offThreadCalls = g_posted = g_timers = 0;
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < 20; ++round) {
        HWND h = CreateLayerWindow(nullptr, 10, 10, 64, 48, "hilos");
        ASSERT_TRUE(IsWindow(h));
        SetWindowLong(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CALLBACK_CountOnUi));
        ShowWindow(h, SW_SHOW);
        std::atomic<bool> stop{false}, finished{false}, sawGone{false};
        std::atomic<int> calls{0};
        std::thread worker([&] {
            for (int i = 0; !stop; ++i) {
                RECT r{i % 40, i % 30, i % 40 + 8, i % 30 + 8};
                const bool alive = IsWindow(h);
                const BOOL inv = InvalidateRect(h, &r, i & 1);
                ValidateRect(h, nullptr);
                PostMessage(h, WM_USER + 1, WPARAM(i), 0);
                const UINT_PTR timer = SetTimer(h, 7, 1, nullptr);
                if (timer) KillTimer(h, 7);
                SetTimer(h, 8, 1, nullptr);
                SetWindowLongPtr(h, GWL_USERDATA, i);
                const LONG_PTR data = GetWindowLongPtr(h, GWL_USERDATA);
                RECT client{};
                const BOOL got = GetClientRect(h, &client);
                IsWindowVisible(h);
                GetCapture();
                HDC dc = GetDC(h);
                if (dc) {
                    RECT box;
                    GetClipBox(dc, &box);
                    ReleaseDC(h, dc);
                }
                if (!alive && !IsWindow(h)) {
                    // Gone before this pass began: every call says so.
                    EXPECT_FALSE(inv);
                    EXPECT_EQ(timer, 0u);
                    EXPECT_EQ(data, 0);
                    EXPECT_FALSE(got);
                    EXPECT_EQ(dc, nullptr);
                    sawGone = true;
                } else if (got && data != 0) {
                    EXPECT_EQ(client.right, 64);
                }
                ++calls;
            }
            finished = true;
        });
        // Let the worker run against the live window, then destroy it while
        // the worker keeps calling, and keep serving the worker a while.
        auto pumpUntil = [&](auto done, int ms) {
            QElapsedTimer t;
            t.start();
            while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        pumpUntil([&] { return calls > 5; }, 5000);
        EXPECT_TRUE(DestroyWindow(h));
        EXPECT_FALSE(IsWindow(h));
        pumpUntil([&] { return sawGone.load(); }, 5000);
        stop = true;
        pumpUntil([&] { return finished.load(); }, 10000);
        ASSERT_TRUE(finished) << "the worker did not finish in time";
        worker.join();
        EXPECT_TRUE(sawGone) << "round " << round;
        QCoreApplication::processEvents();
        ASSERT_LT(clock.elapsed(), 60000);
    }
    EXPECT_EQ(g_offThreadCalls, 0);
    EXPECT_GT(g_posted, 0);
}

} // namespace
