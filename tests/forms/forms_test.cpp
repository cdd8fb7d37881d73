// The VCL forms and controls driven offscreen: modal loops ended by buttons,
// keys and the close box, the close questions, typing into an edit, and the
// value controls' ranges.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <QKeyEvent>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/QtTestApp.h"
#include "common/WhenModal.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"
#include "platform/win/Clock.h"

TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

namespace {

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override { test_common::EnsureQtApp(); }

    // Must be called before ShowModal, which blocks until the form closes; fn then runs from
    // inside the modal loop.
    static void WhenModal(TForm& form, std::function<void()> fn) { test_common::WhenModal(form, std::move(fn)); }

    // sendEvent delivers the press before returning and needs no keyboard focus, so this works
    // offscreen.
    static void Key(QWidget* w, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }
    // One event per character with key code 0, so the edit has only the text to go by.
    static void Type(QWidget* w, const QString& text)
    {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
        }
    }
};

TEST_F(FormsTest, ButtonsKeysAndCloseBoxEndTheModalLoop)
{
    struct Case {
        const char* name;
        std::function<void(TForm&, TButton&, TButton&)> act;
        TModalResult want;
        int okClicks;
    };
    // Enter must go through the default button and so counts as a click on OK. The remaining ways
    // out, from Escape to a posted WM_CLOSE, give mrCancel without touching OK.
    const std::vector<Case> cases = {
        {"click on OK", [](TForm&, TButton& ok, TButton&) { ok.Click(); }, mrOk, 1},
        {"toolkit click on OK", [](TForm&, TButton& ok, TButton&) { static_cast<QAbstractButton*>(ok.Widget())->click(); }, mrOk, 1},
        {"Enter", [](TForm& f, TButton&, TButton&) { Key(f.Widget(), Qt::Key_Return); }, mrOk, 1},
        {"Escape", [](TForm& f, TButton&, TButton&) { Key(f.Widget(), Qt::Key_Escape); }, mrCancel, 0},
        {"close box", [](TForm& f, TButton&, TButton&) { f.Widget()->close(); }, mrCancel, 0},
        {"Close()", [](TForm& f, TButton&, TButton&) { f.Close(); }, mrCancel, 0},
        {"hidden", [](TForm& f, TButton&, TButton&) { f.Hide(); }, mrCancel, 0},
        {"WM_CLOSE posted", [](TForm& f, TButton&, TButton&) { PostMessage(f.Handle(), WM_CLOSE, 0, 0); }, mrCancel, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm form;
        form.SetCaption("Prueba ñ");
        form.SetClientSize(200, 100);
        TButton ok(&form, "&Aceptar");
        ok.ModalResult = mrOk;
        ok.Default = true;
        TButton cancel(&form, "&Cancelar");
        cancel.ModalResult = mrCancel;
        cancel.Cancel = true;
        int clicks = 0;
        ok.OnClick = [&](TControl* s) {
            EXPECT_EQ(s, &ok);
            ++clicks;
        };
        (void)form.Handle();
        // Capturing by reference is fine here because ShowModal returns before these locals go
        // away.
        WhenModal(form, [&] { c.act(form, ok, cancel); });
        EXPECT_EQ(form.ShowModal(), c.want);
        EXPECT_EQ(clicks, c.okClicks);
        EXPECT_FALSE(form.Widget()->isVisible());
        EXPECT_FALSE(form.Modal());
        EXPECT_EQ(form.Caption(), AnsiString("Prueba ñ"));
    }
}

TEST_F(FormsTest, CloseQuestionsCanKeepTheFormOpen)
{
    TForm form;
    TButton ok(&form, "OK");
    ok.ModalResult = mrOk;
    bool allow = false;
    int queries = 0, closes = 0;
    // Asked at each attempt to close, whether by the close box or by a button with a modal result.
    form.OnCloseQuery = [&](TForm*, bool& can) {
        ++queries;
        can = allow;
    };
    form.OnClose = [&](TForm*, TCloseAction& a) {
        ++closes;
        EXPECT_EQ(a, caHide);
    };
    WhenModal(form, [&] {
        form.Widget()->close();  // refused
        // The zero timer lets the modal loop go round once more, so the checks see the state after
        // the refusal has been dealt with.
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(form.Modal());
            // A refusal must leave mrNone behind; a leftover result would end the loop.
            EXPECT_EQ(form.ModalResult(), mrNone);
            ok.Click();  // refused
            QTimer::singleShot(0, [&] {
                EXPECT_TRUE(form.Modal());
                allow = true;
                ok.Click();
            });
        });
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    // Two refusals and one consent make three questions, but OnClose runs only after consent,
    // hence once.
    EXPECT_EQ(queries, 3);
    EXPECT_EQ(closes, 1);

    // OnClose with caNone keeps a modeless form shown; caHide hides it.
    TCloseAction next = caNone;
    // With the question removed, OnClose alone decides, and Close returns whether the form really
    // closed.
    form.OnCloseQuery = nullptr;
    form.OnClose = [&](TForm*, TCloseAction& a) { a = next; };
    form.Show();
    EXPECT_FALSE(form.Close());
    EXPECT_TRUE(form.Widget()->isVisible());
    next = caHide;
    EXPECT_TRUE(form.Close());
    EXPECT_FALSE(form.Widget()->isVisible());
}

TEST_F(FormsTest, ClientSizeHoldsWhateverTheBorder)
{
    for (TFormBorderStyle style : {bsSizeable, bsDialog, bsToolWindow, bsNone}) {
        TForm form;
        // The style is set before the size, and the second size checks that resizing keeps the
        // border out of the count as well.
        form.SetBorderStyle(style);
        form.SetClientSize(428, 138);
        EXPECT_EQ(form.ClientWidth(), 428) << style;
        EXPECT_EQ(form.ClientHeight(), 138) << style;
        form.SetClientSize(300, 100);
        EXPECT_EQ(form.ClientWidth(), 300) << style;
    }
}

TEST_F(FormsTest, DisabledOrHiddenButtonsIgnoreClicksAndKeys)
{
    TForm form;
    TButton ok(&form, "OK");
    ok.Default = true;
    int clicks = 0;
    ok.OnClick = [&](TControl*) { ++clicks; };
    form.Show();
    ok.SetEnabled(false);
    ok.Click();
    // DialogKey returns whether a button took the key, so a disabled or hidden default button
    // leaves it unhandled.
    EXPECT_FALSE(form.DialogKey(VK_RETURN));
    ok.SetEnabled(true);
    ok.Hide();
    ok.Click();
    EXPECT_FALSE(form.DialogKey(VK_RETURN));
    ok.Show();
    EXPECT_TRUE(form.DialogKey(VK_RETURN));
    // No button here has Cancel set, so Escape finds no taker.
    EXPECT_FALSE(form.DialogKey(VK_ESCAPE));
    // The one click is from the Enter accepted above; both direct Click calls were ignored.
    EXPECT_EQ(clicks, 1);
    form.Hide();
}

TEST_F(FormsTest, EditTakesTypedTextUpToMaxLength)
{
    TForm form;
    TEdit edit(&form);
    int changes = 0;
    edit.OnChange = [&](TControl*) { ++changes; };
    edit.SetMaxLength(4);
    form.Show();
    Type(edit.Widget(), QStringLiteral("añoXYZ"));
    EXPECT_EQ(edit.Text(), AnsiString("añoX"));
    // Y and Z are dropped at the limit and raise no change event. The ñ counts as one character.
    EXPECT_EQ(changes, 4);
    edit.SetText("abcdefgh");  // set text is cut to the limit too, as typed text
    EXPECT_EQ(edit.Text(), AnsiString("abcd"));
    EXPECT_EQ(edit.MaxLength(), 4);
    // Zero means no limit.
    edit.SetMaxLength(0);
    edit.SetText("abcdefgh");
    EXPECT_EQ(edit.Text(), AnsiString("abcdefgh"));
    form.Hide();
}

TEST_F(FormsTest, MemoLinesCheckBoxAndLabel)
{
    TForm form;
    TMemo memo(&form);
    EXPECT_EQ(memo.Lines.Count(), 0);
    memo.Lines.Add("uno");
    memo.Lines.Add("dos ñ");
    EXPECT_EQ(memo.Lines.Count(), 2);
    EXPECT_EQ(memo.Lines[1], AnsiString("dos ñ"));
    // An index past the end gives an empty string instead of failing.
    EXPECT_EQ(memo.Lines[2], AnsiString());
    // Text ends each line with CR LF, the last one included.
    EXPECT_EQ(memo.Lines.Text(), AnsiString("uno\r\ndos ñ\r\n"));
    // CR LF, LF and CR each end a line, and the final break does not start a fourth one.
    memo.Lines.SetText("a\r\nb\rc\n");
    EXPECT_EQ(memo.Lines.Count(), 3);
    EXPECT_EQ(memo.Lines[2], AnsiString("c"));
    memo.Lines.Clear();
    EXPECT_EQ(memo.Lines.Count(), 0);

    TCheckBox box(&form, "Cerrar al Finalizar");
    int clicks = 0;
    box.OnClick = [&](TControl*) { ++clicks; };
    box.Click();
    EXPECT_TRUE(box.Checked());
    box.SetChecked(true);  // no change, no event
    box.SetChecked(false);
    EXPECT_FALSE(box.Checked());
    // One event from Click and one from unchecking; setting the state it already had raised none.
    EXPECT_EQ(clicks, 2);

    TLabel label(&form, "<b>no</b>");
    EXPECT_EQ(label.Caption(), AnsiString("<b>no</b>"));
}

TEST_F(FormsTest, ProgressBarAndGaugeKeepTheirValuesInRange)
{
    TForm form;
    TProgressBar bar(&form);
    struct Step {
        int min, max, pos, wantPos, wantMax;
    };
    // The same bar goes through all steps, so each range must replace the last. In {5, 3, 4} the
    // maximum is below the minimum and is raised to 5, which leaves 5 as the only position.
    const Step steps[] = {
        {0, 100, 50, 50, 100}, {0, 100, 150, 100, 100}, {0, 100, -5, 0, 100},
        {0, 10, 50, 10, 10},   {5, 3, 4, 5, 5},         {0, 0, 7, 0, 0},
    };
    for (const Step& s : steps) {
        bar.SetRange(s.min, s.max);
        bar.SetPosition(s.pos);
        EXPECT_EQ(bar.Position(), s.wantPos) << s.min << ".." << s.max << " @" << s.pos;
        EXPECT_EQ(bar.Max(), s.wantMax);
    }
    bar.SetRange(0, INT32_MAX);
    bar.SetPosition(INT32_MAX - 1);
    // The plain sum would overflow an int; the position must stop at the maximum instead of
    // wrapping to a negative value.
    bar.StepBy(INT32_MAX);
    EXPECT_EQ(bar.Position(), INT32_MAX);

    TCGauge gauge(&form);
    gauge.SetMaxValue(200);
    gauge.SetProgress(50);
    // 50 of 0..200 is 25 percent; the minimum is still the initial 0.
    EXPECT_EQ(gauge.PercentDone(), 25);
    gauge.AddProgress(1000);
    EXPECT_EQ(gauge.Progress(), 200);
    EXPECT_EQ(gauge.PercentDone(), 100);
    // The span is now 4294967295, more than an int can hold, and 0 lies 2147483648 above the
    // minimum, so the percentage needs wider arithmetic.
    gauge.SetMinValue(INT32_MIN);
    gauge.SetMaxValue(INT32_MAX);
    gauge.SetProgress(0);
    EXPECT_EQ(gauge.PercentDone(), 50);
    gauge.SetMaxValue(INT32_MIN);  // empty range
    // Minimum and maximum are equal, so the span is zero and must not be used as a divisor.
    EXPECT_EQ(gauge.PercentDone(), 0);
    form.SetClientSize(100, 40);
    gauge.SetBounds(0, 0, 100, 20);
    form.Show();
    // Paints at once, while the range is still empty, so drawing has to cope with that as well.
    gauge.Widget()->repaint();
    form.Hide();
}

TEST_F(FormsTest, TimerFiresOnTheProgramClock)
{
    TManualClock clock;
    // The manual clock stands in for the program clock and must be in place before the timer
    // starts counting.
    TClockScope scope(clock);
    clock.SetTicks(1000);
    TTimer timer;
    int fired = 0;
    timer.OnTimer = [&](TTimer*) { ++fired; };
    timer.SetInterval(500);
    EXPECT_FALSE(timer.CheckDue());
    // Started at 1000 with an interval of 500, the timer is due at 1500: not at 1499, but at 1500,
    // and then only once.
    clock.Advance(499);
    EXPECT_FALSE(timer.CheckDue());
    clock.Advance(1);
    EXPECT_TRUE(timer.CheckDue());
    EXPECT_FALSE(timer.CheckDue());
    timer.SetEnabled(false);
    clock.Advance(5000);
    EXPECT_FALSE(timer.CheckDue());
    EXPECT_EQ(fired, 1);

    // The toolkit's timer runs the check by itself.
    timer.SetEnabled(true);
    clock.Advance(500);
    QEventLoop loop;
    timer.OnTimer = [&](TTimer*) {
        ++fired;
        loop.quit();
    };
    // Real time, unlike the manual clock: if the timer never fires, the loop still ends after five
    // seconds and the count below fails.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(fired, 2);
}

// Records the WPARAM of each WM_USER message and passes everything else on, so the form otherwise
// behaves as a plain TForm.
class MessageForm : public TForm {
public:
    LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg == WM_USER) {
            got.push_back(w);
            return 0;
        }
        return TForm::WndProc(msg, w, l);
    }
    std::vector<WPARAM> got;
};

TEST_F(FormsTest, MessagesPostedFromAnotherThreadReachTheForm)
{
    MessageForm form;
    // The handle is obtained on this thread first; the other thread gets only the handle and never
    // touches the form.
    HWND h = form.Handle();
    ASSERT_TRUE(IsWindow(h));
    std::thread t([h] { EXPECT_TRUE(PostMessage(h, WM_USER, 7, 0)); });
    t.join();
    // After the join the message is already posted, but it arrives only while this thread handles
    // events. The 200 rounds keep a lost message from hanging the test.
    for (int i = 0; i < 200 && form.got.empty(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(form.got.size(), 1u);
    EXPECT_EQ(form.got[0], 7u);
}

} // namespace
