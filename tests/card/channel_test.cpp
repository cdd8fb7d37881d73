// The card wizard's channel and its prompts, offscreen, on a hand-set clock
// and with counted message pumps.
#include <gtest/gtest.h>

#include <cstring>

#include "card/Prompts.h"
#include "card/WizzardLog.h"
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include "common/QtTestApp.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/UiHost.h"
#include "platform/win/Clock.h"

// Runs a progress channel over real labels and a gauge, then judges each call by what it leaves in
// those controls, in two flag bytes and in the pump count. The fixture rebuilds the controls for
// each test and resets the channel's static clocks and pump, which outlive any one channel.
// Prompts never wait for a user: a script or a real key event drives the option and text forms,
// and a scripted host answers the yes/no boxes.
TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

namespace {

class Channel : public ::testing::Test {
protected:
    // Order matters: Qt needs its application object before the first widget, and each control
    // needs its parent. ResetClocks clears throttling state left by an earlier test, without which
    // the status test would depend on the order of the run.
    void SetUp() override
    {
        test_common::EnsureQtApp();
        CWizzardLog::ResetClocks();
        CWizzardLog::SetPump([this] { ++pumps; });
        clock.SetTicks(1000);
        form = std::make_unique<TForm>();
        panelOwn = std::make_unique<TPanel>(form.get());
        panel = panelOwn.get();
        captionOwn = std::make_unique<TLabel>(panel);
        caption = captionOwn.get();
        statusOwn = std::make_unique<TLabel>(panel);
        status = statusOwn.get();
        gaugeOwn = std::make_unique<TCGauge>(panel);
        gauge = gaugeOwn.get();
        messagesOwn = std::make_unique<TLabel>(panel);
        messages = messagesOwn.get();
    }
    void TearDown() override
    {
        // The pump captures the fixture and a prompt script may capture a test's locals by
        // reference, so both are dropped before those objects die.
        CWizzardLog::SetPump(nullptr);
        SetPromptScript(nullptr);
        // Released in reverse order of creation, so the panel and the form outlive the controls
        // built on them.
        messagesOwn.reset();
        gaugeOwn.reset();
        statusOwn.reset();
        captionOwn.reset();
        panelOwn.reset();
        form.reset();
    }
    // The channel gets the addresses of abort and busy and writes through them, so it must be
    // destroyed before the fixture. The caller owns it, and its lifetime is what sets and clears
    // busy.
    std::unique_ptr<CWizzardLog> Make()
    {
        return std::make_unique<CWizzardLog>("Paso", panel, caption, status, gauge, messages, &abort, &busy, nullptr);
    }

    TManualClock clock;
    // Declared after clock, so it is destroyed first and the clock is never gone while still
    // installed.
    TClockScope scope {clock};
    int pumps = 0;
    // Both start at the opposite of what construction must leave, so the test can tell a write
    // from an untouched byte.
    uint8_t abort = 1, busy = 0;
    std::unique_ptr<TForm> form;
    std::unique_ptr<TPanel> panelOwn;
    std::unique_ptr<TLabel> captionOwn, statusOwn, messagesOwn;
    std::unique_ptr<TCGauge> gaugeOwn;
    // Borrowed from the owners above; valid from SetUp until TearDown.
    TPanel* panel;
    TLabel* caption;
    TLabel* status;
    TCGauge* gauge;
    TLabel* messages;
};

} // namespace

TEST_F(Channel, LifetimeShowsControlsAndHoldsTheFlags)
{
    {
        auto log = Make();
        EXPECT_EQ(busy, 1);
        EXPECT_EQ(abort, 0);
        EXPECT_EQ(caption->Caption(), AnsiString("Paso"));
        // Set from outside, as a cancel button would: the channel has to read the shared byte, not
        // a copy.
        abort = 1;
        EXPECT_TRUE(log->IsAborted());
        log->BeginStage("Etapa", 10);
        EXPECT_EQ(abort, 0) << "a new stage drops an earlier abort";
        EXPECT_FALSE(log->IsAborted());
        log->AddMessage("queda");
    }
    // Destruction releases busy but leaves the report text. Each line is stored with its newline
    // in front, hence the leading one.
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(messages->Caption(), AnsiString("\nqueda"));
    // A channel without controls or flags is silent.
    CWizzardLog silent(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    silent.BeginStage("x", 5);
    silent.SetProgress(3);
    silent.AddMessage("nada");
    silent.AddMessage(static_cast<const char*>(nullptr));
    EXPECT_FALSE(silent.IsAborted());
}

TEST_F(Channel, ProgressMovesTheGaugeOncePerPercent)
{
    auto log = Make();
    // With a maximum of 400 one percent is 4 positions: 0 gives 0%, 1 and 3 stay there, 4 gives 1%
    // and 5 stays at 1%. Position 0 still counts as a move because a new stage has no percentage
    // yet.
    log->BeginStage("Etapa", 400);
    struct Step { int32_t position; bool moves; };
    for (const Step s : {Step {0, true}, Step {1, false}, Step {3, false}, Step {4, true}, Step {5, false}}) {
        const int before = pumps;
        log->SetProgress(s.position);
        // The clock stands still in this loop, so a pump can come only from a changed percentage.
        EXPECT_EQ(pumps - before, s.moves ? 1 : 0) << s.position;
        if (s.moves) {
            EXPECT_EQ(gauge->Progress(), s.position);
        }
    }
    // Without a change the queue is still served every 100 ms.
    clock.Advance(101);
    int before = pumps;
    log->SetProgress(5);
    EXPECT_EQ(pumps - before, 1);
    log->EndStage();
    EXPECT_EQ(gauge->Progress(), 400) << "the end fills the gauge";
    // Positions far beyond the maximum and stages without a positive
    // maximum divide nothing and overflow nothing.
    log->BeginStage("Grande", 1);
    // 2,147,483,647 of 1 is far more percent than an int32_t holds, so the result is capped at
    // INT32_MAX.
    log->SetProgress(INT32_MAX);
    EXPECT_EQ(log->LastPercentage(), INT32_MAX);
    log->BeginStage("Vacía", 0);
    before = pumps;
    log->SetProgress(7);
    EXPECT_EQ(pumps, before);
    // -1 means that no percentage was computed; a maximum of 0 keeps it there.
    EXPECT_EQ(log->LastPercentage(), -1);
}

TEST_F(Channel, StatusIsThrottled)
{
    auto log = Make();
    log->SetStatus("primera %d", 1);
    EXPECT_EQ(status->Caption(), AnsiString("")) << "the first status of the process is dropped";
    clock.Advance(25);
    log->SetStatus("segunda %d", 2);
    EXPECT_EQ(status->Caption(), AnsiString("segunda 2"));
    // A marker written behind the channel's back: any rewrite of the line would replace it.
    status->SetCaption("tocada");
    log->SetStatus("segunda %d", 2);
    EXPECT_EQ(status->Caption(), AnsiString("tocada")) << "an unchanged line is not rewritten";
    const int before = pumps;
    clock.Advance(100);
    log->SetStatus("tercera");
    EXPECT_EQ(status->Caption(), AnsiString("tercera"));
    EXPECT_EQ(pumps - before, 1);
}

TEST_F(Channel, ReportLines)
{
    auto log = Make();
    log->AddMessage("uno");
    // A repeated text is dropped, but a repeated empty line is kept as spacing: two "uno" give one
    // line, two empty messages give two.
    log->AddMessage("uno");
    log->AddMessage("%s", "");
    log->AddMessage("%s", "");
    // The percent signs arrive in an argument, so they must stay literal; formatting the result a
    // second time would read a missing integer.
    log->AddMessage("%s", "100% listo %d");
    EXPECT_EQ(messages->Caption(), AnsiString("\nuno\n\n\n100% listo %d"));
    log->AddDetail(2, "detalle %u", 7u);
    EXPECT_EQ(messages->Caption(), AnsiString("\nuno\n\n\n100% listo %d\ndetalle 7"));
    log->AddMessage("%s", std::string(400, 'x').c_str());
    // Of the 400 characters 259 survive; a long line is cut, not refused.
    EXPECT_EQ(messages->Caption(), AnsiString(("\nuno\n\n\n100% listo %d\ndetalle 7\n" + std::string(259, 'x')).c_str()));
    int before = pumps;
    // A null format is the command to clear the report, unlike an empty string, which adds a blank
    // line.
    log->AddMessage(static_cast<const char*>(nullptr));
    EXPECT_EQ(messages->Caption(), AnsiString(""));
    EXPECT_EQ(pumps - before, 1);
    CWizzardLog bare(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    before = pumps;
    bare.AddMessage(static_cast<const char*>(nullptr));
    EXPECT_EQ(pumps - before, 1) << "clearing without a report control still pumps";
}

TEST_F(Channel, QuestionsAndPrompts)
{
    auto log = Make();
    std::vector<std::string> shown;
    // Called in place of the modal loop, with the form about to be shown; the cast tells the
    // option form from the text form.
    SetPromptScript([&](TForm* f) {
        auto* o = dynamic_cast<TFormGetOption*>(f);
        shown.push_back(o ? o->mmOptions.Caption().c_str() : "string");
        if (o) {
            // With three answers only A to C count: D is out of range, 1 is no letter, and b is
            // taken in lower case as answer 2.
            for (char k : {'D', '1', 'b'}) o->FormKeyPress(k);
        }
        return mrOk;
    });
    log->SetQuestion("¿Qué hago?");
    EXPECT_EQ(log->AskOption(), -1) << "no answers: no dialog";
    EXPECT_TRUE(shown.empty());
    log->SetQuestion("¿Qué %s?", "hago");
    log->AddOption("Reparar");
    log->AddOption("Copiar %d", 2);
    log->AddOption("Salir");
    EXPECT_EQ(log->AskOption(), 2);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "¿Qué hago?\r\nA: Reparar\r\nB: Copiar 2\r\nC: Salir\r\n");

    // A line of text: cut to the buffer, accepted with Enter only.
    struct Case { std::string typed; int key; bool result; std::string got; };
    // A buffer of 45 holds 44 characters and the terminator. Escape returns false yet still leaves
    // the typed text in the buffer, while an empty entry returns false and keeps the old content.
    const Case cases[] = {{std::string(60, 'n'), 13, true, std::string(44, 'n')},
                          {"abc", 27, false, "abc"},
                          {"", 13, false, "previo"}};
    for (const Case& c : cases) {
        SetPromptScript([&](TForm* f) {
            auto* s = static_cast<TFormGetString*>(f);
            s->ebInput.SetText(c.typed.c_str());
            s->ebInputKeyDown(c.key);
            return mrOk;
        });
        char buf[45];
        std::strcpy(buf, "previo");
        EXPECT_EQ(log->AskString("Nombre:", buf, sizeof buf), c.result) << c.typed;
        EXPECT_EQ(std::string(buf), c.got);
        EXPECT_EQ(FormGetString()->stPrompt.Caption(), AnsiString("Nombre:"));
    }

    ScriptedUiHost host;
    SetUiHost(&host);
    host.QueueAnswer(IDYES);
    host.QueueAnswer(IDNO);
    EXPECT_TRUE(log->AskYesNo("¿Seguro %d?", 1));
    EXPECT_FALSE(log->AskYesNo("%s", "¿Otra vez?"));
    // Uninstalled before the assertions, which may leave the test early and destroy the local
    // host.
    SetUiHost(nullptr);
    ASSERT_EQ(host.Boxes().size(), 2u);
    EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ATENCION!"));
    EXPECT_EQ(host.Boxes()[0].text, AnsiString("¿Seguro 1?"));
    EXPECT_EQ(host.Boxes()[0].type, UINT(MB_ICONQUESTION | MB_YESNO));
}

TEST_F(Channel, KeysReachThePromptsThroughTheToolkit)
{
    TFormGetOption* o = FormGetOption();
    // Set by hand because no AskOption runs here; -1 shows whether a key was ignored.
    o->answers = 3;
    o->chosen = -1;
    QKeyEvent ignored(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, "d");
    QCoreApplication::sendEvent(o->mmOptions.Widget(), &ignored);
    EXPECT_EQ(o->chosen, -1);
    // Sent to the widget rather than to FormKeyPress, so the path from the Qt event to the handler
    // is tested too; c is answer 3.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "c");
    QCoreApplication::sendEvent(o->mmOptions.Widget(), &letter);
    EXPECT_EQ(o->chosen, 3);
    TFormGetString* s = FormGetString();
    s->FormShow();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(s->ebInput.Widget(), &enter);
    EXPECT_EQ(s->accepted, 1);
}
