// Window subclassing on layer windows: toolkit events reach the handlers with
// their values, declined messages reach the previous procedure, painting
// direct and through the double buffer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/LayerWindowTest.h"
#include "foundation/draw/WinCtrl.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/WinUser.h"

namespace {

// Messages that reached the window's previous procedure.
std::vector<UINT> g_prevLog;

// SetUp installs this procedure before any object attaches, so it is the one an object saves and
// passes messages on to. It logs first and then returns the default answer.
LRESULT PreviousProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // These two messages are never logged, so PrevSaw answers false for them even when they were
    // passed on.
    if (msg != WM_NCHITTEST && msg != WM_SETCURSOR) g_prevLog.push_back(msg);
    return DefWindowProc(hwnd, msg, wp, lp);
}

bool PrevSaw(UINT msg)
{
    for (UINT m : g_prevLog)
        if (m == msg) return true;
    return false;
}

// The defaulted comparison covers the name and all arguments in order, so a test can compare a
// whole list of calls with one EXPECT_EQ.
struct Call {
    std::string name;
    std::vector<long long> args;
    bool operator==(const Call&) const = default;
};

// gtest uses this to print a call when a comparison fails. Each argument is followed by a comma,
// so an attach to the 120 by 80 panel prints as Size(0,120,80,).
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    os << c.name << "(";
    for (long long a : c.args) os << a << ",";
    return os << ")";
}

// Records every handler call; answers true unless the handler is listed in
// declined, and throws for the handlers listed in throwing.
class Probe : public CSCWinCtrl {
public:
    explicit Probe(bool doubleBuffered) : CSCWinCtrl(doubleBuffered) {}

    std::vector<Call> calls;
    std::set<std::string> declined;
    std::set<std::string> throwing;
    TColor paintColor = clRed;
    // When set, OnPaint sends WM_PAINT to this window while its own paint is still running.
    HWND hwndForNestedPaint = nullptr;
    TCanvas* lastCanvas = nullptr;

    int Count(const std::string& name) const
    {
        int n = 0;
        for (const Call& c : calls) n += c.name == name;
        return n;
    }
    // Searches from the newest call backwards. The pointer refers into calls, so it holds only
    // until the next call is recorded or the list is cleared.
    const Call* Last(const std::string& name) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }

protected:
    // The call is logged before anything is thrown, so a throwing handler still counts. A name
    // listed in both sets throws, because throwing is checked first.
    bool Answer(const std::string& name, std::vector<long long> args)
    {
        calls.push_back({name, std::move(args)});
        if (throwing.count(name)) throw std::runtime_error(name);
        return !declined.count(name);
    }
    // The result is set to 77 even when the message is declined, so a test can tell whether a
    // declined handler's result is dropped.
    bool OnMessage(HWND, UINT msg, WPARAM wp, LPARAM, LRESULT* result) override
    {
        *result = 77;
        return Answer("Message", {msg, (long long)wp});
    }
    bool OnClose() override { return Answer("Close", {}); }
    bool OnDestroy() override { return Answer("Destroy", {}); }
    // Fills only the pixels 0 to 9 in both directions. Tests therefore read (5,5) for the paint
    // colour and a point such as (15,15) for what lies outside it.
    bool OnPaint(TCanvas* canvas) override
    {
        lastCanvas = canvas;
        canvas->Brush->Color = paintColor;
        canvas->FillRect(TRect(0, 0, 10, 10));
        if (hwndForNestedPaint) {
            // Invalidating first gives the nested WM_PAINT something to paint, so a missing call
            // is due to the running paint and not to an empty update area. The nested result is
            // logged before this paint's own entry.
            InvalidateRect(hwndForNestedPaint, nullptr, FALSE);
            calls.push_back({"NestedPaintResult", {(long long)SendMessage(hwndForNestedPaint, WM_PAINT, 0, 0)}});
        }
        return Answer("Paint", {});
    }
    bool OnEraseBkgnd(HDC dc) override { return Answer("Erase", {dc != nullptr}); }
    bool OnSize(int type, int w, int h) override { return Answer("Size", {type, w, h}); }
    bool OnKeyDown(int key, LPARAM, int shift) override { return Answer("KeyDown", {key, shift}); }
    bool OnChar(int ch, LPARAM, int shift) override { return Answer("Char", {ch, shift}); }
    bool OnMouseMove(int x, int y, int keys) override { return Answer("MouseMove", {x, y, keys}); }
    bool OnMouseDown(int x, int y, int keys, int button) override { return Answer("MouseDown", {x, y, keys, button}); }
    bool OnMouseUp(int x, int y, int keys, int button) override { return Answer("MouseUp", {x, y, keys, button}); }
    bool OnDblClick(int x, int y, int keys, int button) override { return Answer("DblClick", {x, y, keys, button}); }
    bool OnMouseWheel(int x, int y, int delta, int keys) override { return Answer("Wheel", {x, y, delta, keys}); }
};

class WinCtrlTest : public test_common::LayerWindowTest {
protected:
    void SetUp() override
    {
        LayerWindowTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before panel is used.
        if (HasFatalFailure()) return;
        SetWindowLong(panel, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&PreviousProc));
        // Nothing left to paint from the set-up.
        UpdateWindow(panel);
        // Has to come last, because the UpdateWindow before it may itself send a paint through
        // PreviousProc into the log.
        g_prevLog.clear();
    }
    WNDPROC CurrentProc() const { return reinterpret_cast<WNDPROC>(GetWindowLong(panel, GWL_WNDPROC)); }
    bool Registered(HWND h) const
    {
        // Contains needs somewhere to put an index; only its yes or no matters here.
        int i = 0;
        return GetHWNDList()->Contains(h, i);
    }
};

TEST_F(WinCtrlTest, AttachTakesTheWindowOnceAndReportsItsSize)
{
    Probe p(false), other(false);
    p.Attach(panel);
    EXPECT_EQ(p.GetHandle(), panel);
    EXPECT_EQ(CurrentProc(), &CSCWinCtrl::WndProc);
    EXPECT_EQ(p.GetPrevProc(), &PreviousProc);
    // Attaching reports the current size at once, as a single Size call of type 0 with the panel's
    // 120 by 80 client area.
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0], (Call{"Size", {0, 120, 80}}));

    // A window that already belongs to an object is not taken.
    other.Attach(panel);
    EXPECT_EQ(other.GetHandle(), nullptr);
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(p.GetHandle(), panel);

    // Detaching gives the procedure back.
    p.Attach(nullptr);
    EXPECT_EQ(CurrentProc(), &PreviousProc);
    EXPECT_FALSE(Registered(panel));
}

TEST_F(WinCtrlTest, PaintsDirectAndDoubleBuffered)
{
    for (bool db : {false, true}) {
        Probe p(db);
        p.paintColor = db ? clBlue : clRed;
        p.Attach(panel);
        // Drops the Size call made by Attach, so that the counts below cover just the paint.
        p.calls.clear();
        g_prevLog.clear();
        // The paint is counted right after this call, with no UpdateWindow or event loop between,
        // so Invalidate has to paint before it returns.
        EXPECT_TRUE(p.Invalidate(true));
        EXPECT_EQ(p.Count("Paint"), 1) << db;
        EXPECT_EQ(p.Count("Erase"), 0) << db;
        EXPECT_FALSE(PrevSaw(WM_PAINT));
        const QImage img = WindowSurfaceImage(panel);
        // QImage pixels are 0xAARRGGBB.
        EXPECT_EQ(img.pixel(5, 5) & 0xFFFFFF, db ? 0x0000FFu : 0xFF0000u) << db;
        EXPECT_NE(img.pixel(15, 15) & 0xFFFFFF, db ? 0x0000FFu : 0xFF0000u) << db;
        p.Attach(nullptr);
    }
}

// The back buffer lasts from one paint to the next, and a paint shows only
// its update rectangle: after a full paint in blue, a paint in green of the
// rectangle (4,4)-(8,8) leaves the rest of the square blue; after a resize
// the buffer is made again at the new size and the full paint shows.
TEST_F(WinCtrlTest, DoubleBufferedPaintShowsOnlyTheUpdateRectangle)
{
    Probe p(true);
    p.Attach(panel);
    p.paintColor = clBlue;
    ASSERT_TRUE(p.Invalidate(true));
    p.paintColor = clLime;
    // Right and bottom are exclusive, so the rectangle covers pixels 4 to 7. The handler still
    // fills its whole 10 by 10 square in green, and the limit to these pixels has to come from the
    // control.
    RECT part{4, 4, 8, 8};
    InvalidateRect(panel, &part, FALSE);
    UpdateWindow(panel);
    EXPECT_EQ(p.Count("Paint"), 2);
    QImage img = WindowSurfaceImage(panel);
    struct Case {
        int x, y;
        unsigned rgb;
    };
    // The points sit on both sides of the edge: (4,4) and (7,7) are the inner corners, while (3,3)
    // and (8,8) are the first pixels beyond them. The last two lie in the blue square further
    // away.
    for (const Case& c : {Case{4, 4, 0x00FF00u}, Case{7, 7, 0x00FF00u}, Case{3, 3, 0x0000FFu}, Case{8, 8, 0x0000FFu},
                          Case{0, 9, 0x0000FFu}, Case{9, 5, 0x0000FFu}})
        EXPECT_EQ(img.pixel(c.x, c.y) & 0xFFFFFF, c.rgb) << c.x << "," << c.y;

    // The move may already repaint in green. The colour is changed afterwards, so red pixels can
    // only come from the full paint at the new size.
    MoveWindow(panel, 0, 0, 50, 40, TRUE);
    p.paintColor = clRed;
    ASSERT_TRUE(p.Invalidate(true));
    img = WindowSurfaceImage(panel);
    EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(img.pixel(9, 9) & 0xFFFFFF, 0xFF0000u);
    p.Attach(nullptr);
}

// Whole-window paints are shown by exchanging the buffer with the window's
// pixels: every paint in a run of whole and partial ones shows its own
// colour inside its rectangle and leaves the latest colour outside it.
TEST_F(WinCtrlTest, DoubleBufferedPaintsInARowShowTheLatestFrame)
{
    Probe p(true);
    p.Attach(panel);
    struct Step {
        bool whole;
        TColor color;
        unsigned inside, outside;   // at (5, 5) and at (0, 9)
    };
    // Partial steps follow both whole and partial ones. Step 3 paints red inside while (0,9) keeps
    // the green of step 2; steps 5 and 6 both keep the blue of step 4 there. A buffer still
    // holding an older frame would show up as a wrong outside colour.
    const Step steps[] = {{true, clBlue, 0x0000FFu, 0x0000FFu},   {true, clLime, 0x00FF00u, 0x00FF00u},
                          {false, clRed, 0xFF0000u, 0x00FF00u},   {true, clBlue, 0x0000FFu, 0x0000FFu},
                          {false, clLime, 0x00FF00u, 0x0000FFu},  {false, clRed, 0xFF0000u, 0x0000FFu},
                          {true, clLime, 0x00FF00u, 0x00FF00u}};
    int n = 0;
    for (const Step& s : steps) {
        p.paintColor = s.color;
        if (s.whole) {
            ASSERT_TRUE(p.Invalidate(true));
        } else {
            RECT part{4, 4, 8, 8};
            InvalidateRect(panel, &part, FALSE);
            UpdateWindow(panel);
        }
        ++n;
        // Each step must cause exactly one paint, so the total always equals the step number.
        EXPECT_EQ(p.Count("Paint"), n);
        const QImage img = WindowSurfaceImage(panel);
        EXPECT_EQ(img.pixel(5, 5) & 0xFFFFFF, s.inside) << "step " << n;
        EXPECT_EQ(img.pixel(0, 9) & 0xFFFFFF, s.outside) << "step " << n;
    }
    p.Attach(nullptr);
}

// What a paint drew and handed over is shown by the toolkit's next paint
// without asking the window again; an area the toolkit itself asks for
// still reaches the window.
TEST_F(WinCtrlTest, ToolkitShowsAHandedOverPaintWithoutAskingAgain)
{
    for (bool doubleBuffered : {true, false}) {
        Probe p(doubleBuffered);
        p.Attach(panel);
        p.paintColor = clBlue;
        ASSERT_TRUE(p.Invalidate(true));
        EXPECT_EQ(p.Count("Paint"), 1);
        // The second round picks up events that were posted while the first was being handled. The
        // count must stay at 1 through both.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(p.Count("Paint"), 1) << doubleBuffered;
        EXPECT_EQ(p.Count("Erase"), 0) << doubleBuffered;
        EXPECT_EQ(WindowSurfaceImage(panel).pixel(5, 5) & 0xFFFFFF, 0x0000FFu);
        // This request comes from the widget and not from the window functions, so here the
        // handler has to be asked again and the count rises to 2.
        WidgetFromWindow(panel)->update();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(p.Count("Paint"), 2) << doubleBuffered;
        p.Attach(nullptr);
    }
}

TEST_F(WinCtrlTest, DeclinedPaintIsStillShownAndThenPassedOn)
{
    Probe p(true);
    p.Attach(panel);
    p.declined.insert("Paint");
    p.Invalidate(true);
    EXPECT_EQ(p.Count("Paint"), 1);
    EXPECT_TRUE(PrevSaw(WM_PAINT));
    // The red square is drawn into the back buffer, so seeing it in the window proves the buffer
    // was copied out although the handler answered false.
    EXPECT_EQ(WindowSurfaceImage(panel).pixel(5, 5) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(WinCtrlTest, PaintIsNotReentered)
{
    Probe p(false);
    p.Attach(panel);
    // The handler now sends a paint to its own window. Without a guard in the control each paint
    // would start another one without end; with it the inner message answers 0 and never reaches
    // OnPaint.
    p.hwndForNestedPaint = panel;
    p.Invalidate(true);
    EXPECT_EQ(p.Count("Paint"), 1);
    ASSERT_NE(p.Last("NestedPaintResult"), nullptr);
    EXPECT_EQ(p.Last("NestedPaintResult")->args[0], 0);
}

TEST_F(WinCtrlTest, EraseIsAnsweredOneAndNeverPassedOn)
{
    Probe p(false);
    p.Attach(panel);
    HDC dc = GetDC(panel);
    // The first round accepts the message and the second declines it. Both must answer 1, and the
    // handler is asked both times.
    for (bool decline : {false, true}) {
        if (decline) p.declined.insert("Erase");
        EXPECT_EQ(SendMessage(panel, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
    }
    ReleaseDC(panel, dc);
    EXPECT_EQ(p.Count("Erase"), 2);
    EXPECT_FALSE(PrevSaw(WM_ERASEBKGND));
}

TEST_F(WinCtrlTest, SizeMouseWheelAndKeysReachTheHandlersWithTheirValues)
{
    Probe p(false);
    p.Attach(panel);
    p.calls.clear();

    // Only the new size of 90 by 60 reaches the handler; the new position 10, 20 does not appear
    // in the expected call.
    MoveWindow(panel, 10, 20, 90, 60, TRUE);
    Mouse(QEvent::MouseButtonPress, QPoint(7, 9), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(QEvent::MouseButtonRelease, QPoint(7, 9), Qt::LeftButton, Qt::NoButton);
    Mouse(QEvent::MouseButtonDblClick, QPoint(8, 9), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    Mouse(QEvent::MouseButtonPress, QPoint(3, 4), Qt::RightButton, Qt::RightButton);
    Mouse(QEvent::MouseButtonPress, QPoint(3, 4), Qt::MiddleButton, Qt::MiddleButton);
    // The next move is at x = -5, left of the window, so the window captures the mouse first. The
    // negative value also checks that the coordinate keeps its sign when unpacked.
    SetCapture(panel);
    Mouse(QEvent::MouseMove, QPoint(-5, 10), Qt::NoButton, Qt::LeftButton);
    ReleaseCapture();

    QWidget* w = WidgetFromWindow(panel);
    // A wheel event carries a local and a global position, so both are built from the same point.
    // The handler must receive the local one, (5,6).
    const QPoint global = w->mapToGlobal(QPoint(5, 6));
    QWheelEvent wheel(QPointF(5, 6), QPointF(global), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, 38, 0, 0, QStringLiteral("A"));
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    QApplication::sendEvent(w, &up);

    // The last MouseDown value is the button: 1 for left, 2 for right, 16 for middle. MouseUp has
    // keys 0 because the released button is no longer held. Shift arrives as 4 in the key calls.
    // One key press gives KeyDown and then Char, and the key release adds nothing because it has
    // no handler.
    const std::vector<Call> want = {
        {"Size", {0, 90, 60}},
        {"MouseDown", {7, 9, int(MK_LBUTTON | MK_SHIFT), 1}},
        {"MouseUp", {7, 9, 0, 1}},
        {"DblClick", {8, 9, int(MK_LBUTTON | MK_CONTROL), 1}},
        {"MouseDown", {3, 4, int(MK_RBUTTON), 2}},
        {"MouseDown", {3, 4, int(MK_MBUTTON), 16}},
        {"MouseMove", {-5, 10, int(MK_LBUTTON)}},
        {"Wheel", {5, 6, -120, int(MK_CONTROL)}},
        {"KeyDown", {'A', 4}},
        {"Char", {'A', 4}},
    };
    std::vector<Call> got;
    // Paints can fall anywhere between the input events, so they are left out before the order is
    // compared.
    for (const Call& c : p.calls)
        if (c.name != "Paint" && c.name != "Erase") got.push_back(c);
    EXPECT_EQ(got, want);
    // A handled left click takes the focus.
    EXPECT_EQ(GetFocus(), panel);
    EXPECT_FALSE(PrevSaw(WM_LBUTTONDOWN));
}

TEST_F(WinCtrlTest, DeclinedAndFailingHandlersLetThePreviousProcedureAnswer)
{
    Probe p(false);
    p.Attach(panel);
    p.declined = {"MouseDown", "Message"};
    // An exception from a handler must not leave the window procedure. For MouseUp it has the same
    // effect as declining: the previous procedure gets the message.
    p.throwing = {"MouseUp"};
    SendMessage(panel, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 2));
    SendMessage(panel, WM_LBUTTONUP, 0, MAKELPARAM(1, 2));
    EXPECT_TRUE(PrevSaw(WM_LBUTTONDOWN));
    EXPECT_TRUE(PrevSaw(WM_LBUTTONUP));
    // The handler stored 77 but declined, so the answer is the 0 of the previous procedure. Below,
    // the same handler accepts and 77 comes back.
    EXPECT_EQ(SendMessage(panel, WM_USER + 5, 9, 0), 0);
    EXPECT_TRUE(PrevSaw(WM_USER + 5));
    p.declined.clear();
    g_prevLog.clear();
    EXPECT_EQ(SendMessage(panel, WM_USER + 6, 9, 0), 77);
    EXPECT_FALSE(PrevSaw(WM_USER + 6));
    // Messages without a handler go on unchanged.
    SendMessage(panel, WM_KEYUP, 'A', 0);
    EXPECT_TRUE(PrevSaw(WM_KEYUP));

    // A paint handler that throws counts as painted.
    g_prevLog.clear();
    p.throwing = {"Paint"};
    p.Invalidate(true);
    EXPECT_FALSE(PrevSaw(WM_PAINT));
    // The update area must be empty after the failed paint, since a window with an area left over
    // would be sent WM_PAINT again and again.
    EXPECT_FALSE(GetUpdateRect(panel, nullptr, FALSE));
}

TEST_F(WinCtrlTest, HitTestIsAnsweredFromTheFlag)
{
    Probe p(false);
    p.Attach(panel);
    // The first answer also shows that the flag starts out set. Once it is cleared, HTTRANSPARENT
    // lets the hit go on to a window underneath.
    EXPECT_EQ(SendMessage(panel, WM_NCHITTEST, 0, 0), HTCLIENT);
    p.m_bHitTestClient = false;
    EXPECT_EQ(SendMessage(panel, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
    EXPECT_TRUE(g_prevLog.empty());
}

TEST_F(WinCtrlTest, DestroyGivesTheProcedureBack)
{
    Probe p(false);
    p.Attach(panel);
    // Sending the message alone does not destroy the window, so the panel can still be examined
    // and attached again afterwards.
    SendMessage(panel, WM_DESTROY, 0, 0);
    EXPECT_EQ(p.Count("Destroy"), 1);
    EXPECT_TRUE(PrevSaw(WM_DESTROY));
    EXPECT_EQ(p.GetHandle(), nullptr);
    EXPECT_EQ(p.GetPrevProc(), nullptr);
    EXPECT_EQ(CurrentProc(), &PreviousProc);
    EXPECT_FALSE(Registered(panel));
    // Free to be attached again.
    p.Attach(panel);
    EXPECT_EQ(p.GetHandle(), panel);

    // A real destruction on the way out of the window.
    DestroyWindow(panel);
    // The count includes the message sent by hand above. From here the handle is only a key to
    // look up, as the window is gone.
    EXPECT_EQ(p.Count("Destroy"), 2);
    EXPECT_EQ(p.GetHandle(), nullptr);
    EXPECT_FALSE(Registered(panel));
}

TEST_F(WinCtrlTest, DestroyedObjectLeavesTheWindow)
{
    {
        Probe p(true);
        p.Attach(panel);
    }
    EXPECT_EQ(CurrentProc(), &PreviousProc);
    EXPECT_FALSE(Registered(panel));
    g_prevLog.clear();
    SendMessage(panel, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    EXPECT_TRUE(PrevSaw(WM_LBUTTONDOWN));
    // Through the base class, too.
    CSCWinCtrl* base = new Probe(false);
    base->Attach(panel);
    // Deleting through the base pointer relies on a virtual destructor, and the procedure must be
    // given back on this path too.
    delete base;
    EXPECT_EQ(CurrentProc(), &PreviousProc);
}

TEST_F(WinCtrlTest, RestoreAllDetachesForGood)
{
    Probe p(false);
    p.Attach(panel);
    GetHWNDList()->RestoreAll();
    EXPECT_TRUE(p.IsDetached());
    EXPECT_EQ(p.GetHandle(), nullptr);
    EXPECT_EQ(CurrentProc(), &PreviousProc);
    // An object detached by RestoreAll ignores later attaches, unlike one released by WM_DESTROY,
    // which can be attached again.
    p.Attach(panel);
    EXPECT_EQ(p.GetHandle(), nullptr);
}

// A double-buffered view that paints by running drawing steps on its DC,
// noting whether the paint went straight to the window.
class StepView : public CSCWinCtrl {
public:
    StepView() : CSCWinCtrl(true) {}
    // Must be set before a paint arrives, because calling an empty std::function throws.
    std::function<void(HDC)> steps;
    bool through = false;

protected:
    bool OnPaint(TCanvas* canvas) override
    {
        steps(canvas->Handle);
        // Asked after the steps, because it is the copy among them that decides whether the paint
        // goes straight to the window.
        through = gdi::DrawsOnWindow(canvas->Handle);
        return true;
    }
};

// A DIB section selected into its own memory DC, every pixel a different
// colour.
struct Picture {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    Picture(int w, int h, int bits, bool topDown = false)
    {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        // A negative height stores the top row first in memory, a positive one the bottom row.
        // SetPixel below works in coordinates, so both kinds hold the same picture.
        bi.bmiHeader.biHeight = topDown ? -h : h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = WORD(bits);
        bitmap = gdi::CreateDibSection(nullptr, &bi, sizeof bi, nullptr);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(bitmap));
        // At 120 by 80 no channel wraps: the last pixel (119,79) gets RGB(238, 237, 198). Red
        // alone gives the column and green the row, so a copy shifted by one pixel is noticed.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) SetPixel(dc, x, y, RGB(x * 2, y * 3, (x + y) & 0xFF));
    }
    ~Picture()
    {
        // The DC goes first because a bitmap cannot be deleted while it is selected into one.
        DeleteDC(dc);
        DeleteObject(reinterpret_cast<HGDIOBJ>(bitmap));
    }
};

// A paint whose opaque copy covers the whole update rectangle goes straight
// to the window; every other paint goes through the buffer. Either way the
// window shows what the same steps draw on a copy of its pixels clipped to
// the update rectangle, and a run of both kinds leaves no stale pixels.
TEST_F(WinCtrlTest, OpaqueCopyPaintsGoStraightToTheWindowWithTheBufferedPixels)
{
    const int w = 120, h = 80;
    Picture bottomUp(w, h, 32), topDown(w, h, 32, true), rgb(w, h, 24), small(60, 40, 32);
    // The inner lambda captures by value because it outlives the parameter from, which ends when
    // copy returns.
    auto copy = [&](HDC from) { return [=](HDC dc) { BitBlt(dc, 0, 0, w, h, from, 0, 0, SRCCOPY); }; };
    auto fill = [](HDC dc) {
        HBRUSH b = CreateSolidBrush(RGB(200, 10, 30));
        RECT all{0, 0, 120, 80};
        FillRect(dc, &all, b);
        DeleteObject(reinterpret_cast<HGDIOBJ>(b));
    };
    const RECT whole{0, 0, w, h}, part{30, 20, 70, 50};
    struct Case {
        const char* what;
        RECT update;
        bool through;
        std::function<void(HDC)> steps;
    };
    const Case cases[] = {
        {"bottom-up copy", whole, true, copy(bottomUp.dc)},
        {"top-down copy", whole, true, copy(topDown.dc)},
        {"24-bit copy", whole, true, copy(rgb.dc)},
        {"copy into a part", part, true, copy(bottomUp.dc)},
        {"stretched copy", whole, true, [&](HDC dc) { StretchBlt(dc, 0, 0, w, h, small.dc, 0, 0, 60, 40, SRCCOPY); }},
        {"fill, then copy", whole, true, [&](HDC dc) { fill(dc); copy(bottomUp.dc)(dc); }},
        {"copy, then draw over it", part, true,
         [&](HDC dc) {
             // The copy covers the update rectangle, so the rest draws directly on the window.
             // Dropping the clip region and inverting everything must still change nothing outside
             // that rectangle.
             copy(bottomUp.dc)(dc);
             PatBlt(dc, 10, 10, 50, 30, DSTINVERT);
             SetROP2(dc, R2_NOT);
             MoveToEx(dc, 0, 0, nullptr);
             LineTo(dc, w, h);
             SelectClipRgn(dc, nullptr);
             PatBlt(dc, 0, 0, w, h, DSTINVERT);
         }},
        {"copy through a moved origin", part, true,
         [&](HDC dc) {
             // With the origin at (-7,-3) the logical point (7,3) lands on device pixel (0,0), so
             // the copy covers the update rectangle after all. Coverage has to be judged in device
             // coordinates.
             SetViewportOrgEx(dc, -7, -3, nullptr);
             BitBlt(dc, 7, 3, w, h, bottomUp.dc, 0, 0, SRCCOPY);
         }},
        {"copy short of the left edge", whole, false,
         [&](HDC dc) {
             // The copy starts at x = 5, so columns 0 to 4 keep the fill and the paint has to be
             // buffered.
             fill(dc);
             BitBlt(dc, 5, 0, w, h, bottomUp.dc, 0, 0, SRCCOPY);
         }},
        {"copy within a narrower clip", part, false,
         [&](HDC dc) {
             fill(dc);
             // The clip starts one pixel inside the update rectangle, so column 30 and row 20 are
             // not covered by the copy.
             IntersectClipRect(dc, 31, 21, 70, 50);
             copy(bottomUp.dc)(dc);
         }},
        {"source smaller than the copy", whole, false,
         [&](HDC dc) {
             fill(dc);
             // A 60 by 40 source cannot supply all 120 by 80 pixels, so this copy does not count
             // as covering.
             BitBlt(dc, 0, 0, w, h, small.dc, 0, 0, SRCCOPY);
         }},
        {"inverting copy", whole, false,
         [&](HDC dc) {
             fill(dc);
             // SRCINVERT combines the source with the pixels already there, so it depends on the
             // fill before it and is not opaque.
             BitBlt(dc, 0, 0, w, h, bottomUp.dc, 0, 0, SRCINVERT);
         }},
        {"copy of the window itself", part, false,
         [&](HDC dc) {
             HDC window = GetDC(panel);
             BitBlt(dc, 0, 0, w, h, window, 0, 0, SRCCOPY);
             ReleaseDC(panel, window);
         }},
        {"fill only", part, false, fill},
    };

    StepView view;
    view.Attach(panel);
    for (const Case& c : cases) {
        // A known frame to start from, then the case's paint.
        view.steps = [](HDC dc) { PatBlt(dc, 0, 0, 120, 80, WHITENESS); };
        ASSERT_TRUE(view.Invalidate(true));
        // The starting frame is the picture with columns 0 to 39 black, so it differs from what
        // the cases copy. The white paint before it is buffered and this one goes direct, so a
        // buffer that missed the direct paint would still hold white.
        view.steps = [&](HDC dc) {
            BitBlt(dc, 0, 0, w, h, topDown.dc, 0, 0, SRCCOPY);
            PatBlt(dc, 0, 0, 40, 80, BLACKNESS);
        };
        ASSERT_TRUE(view.Invalidate(true));
        // The expected frame: inside the update rectangle, the steps on a
        // copy of the window's pixels clipped to it; the window's pixels
        // outside it.
        Picture before(w, h, 32, true), after(w, h, 32, true);
        HDC window = GetDC(panel);
        BitBlt(before.dc, 0, 0, w, h, window, 0, 0, SRCCOPY);
        ReleaseDC(panel, window);
        BitBlt(after.dc, 0, 0, w, h, before.dc, 0, 0, SRCCOPY);
        // The clip is set before the steps run, as it would be in a real paint.
        IntersectClipRect(after.dc, c.update.left, c.update.top, c.update.right, c.update.bottom);
        c.steps(after.dc);
        // The steps may leave a clip or a moved origin behind, and GetPixel obeys both, so they
        // are reset before the comparison.
        SelectClipRgn(after.dc, nullptr);
        SetViewportOrgEx(after.dc, 0, 0, nullptr);

        // The view paints only after the expected frame is complete, because one case reads from
        // the window and must find the starting frame both times.
        view.steps = c.steps;
        InvalidateRect(panel, &c.update, FALSE);
        UpdateWindow(panel);
        EXPECT_EQ(view.through, c.through) << c.what;
        const QImage img = WindowSurfaceImage(panel);
        ASSERT_EQ(img.width(), w);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= c.update.left && x < c.update.right && y >= c.update.top && y < c.update.bottom;
                // Outside the update rectangle the untouched copy is used, since a case that drops
                // its clip also changes those pixels in after.
                const COLORREF e = GetPixel(inside ? after.dc : before.dc, x, y);
                // A COLORREF holds red in its lowest byte and QImage holds blue there, so the two
                // are swapped: RGB(200, 10, 30) is 0x1E0AC8 and becomes 0xC80A1E.
                const unsigned want = ((e & 0xFF) << 16) | (e & 0xFF00) | ((e >> 16) & 0xFF);
                // Every mismatch is counted, but only the first three of a case are printed.
                if ((img.pixel(x, y) & 0xFFFFFF) != want && wrong++ < 3)
                    ADD_FAILURE() << c.what << " at " << x << "," << y << ": " << std::hex << img.pixel(x, y)
                                  << " for " << want;
            }
        EXPECT_EQ(wrong, 0) << c.what;
    }
    view.Attach(nullptr);
}

TEST(HWNDList, SortedEntriesAndTheLastHit)
{
    CHWNDList list;
    Probe a(false), b(false), c(false);
    // These handles are mere keys for the list and belong to no window. They are added out of
    // order to show that the list sorts them.
    HWND h1 = reinterpret_cast<HWND>(0x100), h2 = reinterpret_cast<HWND>(0x200), h3 = reinterpret_cast<HWND>(0x300);
    list.Add(h3, &c);
    list.Add(h1, &a);
    list.Add(h2, &b);
    EXPECT_EQ(list.Add(h2, &a)->pCtrl, &b); // an existing entry keeps its object
    EXPECT_EQ(list.GetCount(), 3);
    int i = -1;
    EXPECT_TRUE(list.Find(h2, i));
    EXPECT_EQ(i, 1);
    EXPECT_FALSE(list.Find(reinterpret_cast<HWND>(0x250), i));
    // A failed search still sets the index to where the handle would go: 0x250 falls between 0x200
    // at 1 and 0x300 at 2.
    EXPECT_EQ(i, 2);
    EXPECT_EQ(list.Lookup(h3), &c);
    EXPECT_EQ(list.GetLastHit(), 2);
    list.Remove(h3);
    // Removing an entry forgets the remembered position, which would otherwise point past the two
    // entries left.
    EXPECT_EQ(list.GetLastHit(), -1);
    EXPECT_EQ(list.Lookup(h3), nullptr);
    EXPECT_EQ(list.Lookup(h1), &a);
    EXPECT_EQ(list.GetLastHit(), 0);
    list.Remove(h1);
    list.Remove(h2);
}

} // namespace
