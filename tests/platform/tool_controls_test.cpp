// Scroll bars, tool bars bound to actions, and the print and printer-setup
// dialogs answered through the scripted UI host.
#include <gtest/gtest.h>

#include <QScrollBar>

#include "common/QtTestApp.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Printer.h"
#include "platform/ui/ToolControls.h"
#include "platform/ui/UiHost.h"

namespace {

TEST(ScrollBar, PositionStaysWithinTheRangeLessThePageAndChangesAreReported)
{
    test_common::EnsureQtApp();
    TForm form;
    TScrollBar bar(&form, sbHorizontal);
    int changes = 0;
    bar.OnChange = [&](TControl*) { ++changes; };
    bar.SetParams(0, 0, 848);
    bar.SetPageSize(800);
    EXPECT_EQ(bar.MaxPosition(), 49);
    EXPECT_EQ(changes, 0);
    struct Step {
        int to, position, changes;
    };
    for (const Step& s : {Step{30, 30, 1}, Step{30, 30, 1}, Step{500, 49, 2}, Step{-7, 0, 3}}) {
        bar.SetPosition(s.to);
        EXPECT_EQ(bar.Position(), s.position) << s.to;
        EXPECT_EQ(changes, s.changes) << s.to;
    }
    // A user's drag arrives through the toolkit's bar.
    auto* q = static_cast<QScrollBar*>(bar.Widget());
    EXPECT_EQ(q->maximum(), 49);
    EXPECT_EQ(q->pageStep(), 800);
    q->setValue(12);
    EXPECT_EQ(bar.Position(), 12);
    EXPECT_EQ(changes, 4);
    // A smaller range pulls the position in (and reports it); a page larger
    // than the range is cut to it; a maximum below the minimum is the minimum.
    bar.SetParams(bar.Position(), 0, 805);
    EXPECT_EQ(bar.Position(), 6);
    EXPECT_EQ(changes, 5);
    bar.SetPageSize(5000);
    EXPECT_EQ(bar.PageSize(), 806);
    EXPECT_EQ(bar.MaxPosition(), 0);
    bar.SetParams(0, 10, 3);
    EXPECT_EQ(bar.Max(), 10);
    EXPECT_EQ(bar.Position(), 10);
}

TEST(ToolBar, ButtonsFollowTheirActionsAndExecuteThem)
{
    test_common::EnsureQtApp();
    TForm form;
    TToolBar bar(&form);
    TAction print("&Imprimir", "Imprimir el Mapa");
    int runs = 0;
    print.OnExecute = [&] { ++runs; };
    TToolButton* b = bar.AddButton(&print);
    form.Show();
    EXPECT_EQ(b->Caption(), AnsiString("&Imprimir"));
    EXPECT_EQ(b->Hint(), AnsiString("Imprimir el Mapa"));
    b->Click();
    EXPECT_EQ(runs, 1);
    print.Enabled = false;
    bar.UpdateButtons();
    EXPECT_FALSE(b->Enabled());
    b->Click();
    EXPECT_EQ(runs, 1);
    print.Enabled = true;
    print.Visible = false;
    bar.UpdateButtons();
    b->Click();
    EXPECT_EQ(runs, 1);
    form.Hide();
}

class PrinterDialogs : public testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        SetUiHost(&host);
        Printer()->Orientation = poPortrait;
        Printer()->PaperName = "A4";
        Printer()->PrinterName = AnsiString();
        Printer()->SetResolution(300);
    }
    void TearDown() override
    {
        Printer()->Orientation = poPortrait;
        Printer()->PaperName = "A4";
        Printer()->PrinterName = AnsiString();
        SetUiHost(nullptr);
    }
    ScriptedUiHost host;
};

TEST_F(PrinterDialogs, SetupChoiceIsKeptByThePrinterAndCancelChangesNothing)
{
    TPrinterSetupDialog setup;
    TPrintDialog print;
    PrinterDialogRequest letter;
    letter.paper = "Letter";
    letter.landscape = true;
    host.QueuePrinterChoice(letter);
    EXPECT_TRUE(setup.Execute());
    EXPECT_EQ(Printer()->Orientation, poLandscape);
    EXPECT_EQ(Printer()->PaperName, AnsiString("Letter"));
    // 11 x 8.5 inches at 300 dpi.
    EXPECT_EQ(Printer()->PageWidth, 3300);
    EXPECT_EQ(Printer()->PageHeight, 2550);

    host.QueuePrinterCancel();
    EXPECT_FALSE(print.Execute());
    EXPECT_EQ(Printer()->Orientation, poLandscape);
    EXPECT_EQ(Printer()->PaperName, AnsiString("Letter"));
    // No answer queued: cancelled too.
    EXPECT_FALSE(setup.Execute());

    // A paper we do not know is taken as A4.
    PrinterDialogRequest odd;
    odd.paper = "B0";
    host.QueuePrinterChoice(odd);
    EXPECT_TRUE(print.Execute());
    EXPECT_EQ(Printer()->PaperName, AnsiString("A4"));
    EXPECT_EQ(Printer()->Orientation, poPortrait);
    EXPECT_EQ(Printer()->PageWidth, 2479);

    // Each dialog was shown the printer's settings of the moment.
    const auto asked = host.PrinterRequests();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_FALSE(asked[0].print);
    EXPECT_EQ(asked[0].paper, AnsiString("A4"));
    EXPECT_FALSE(asked[0].landscape);
    EXPECT_TRUE(asked[1].print);
    EXPECT_EQ(asked[1].paper, AnsiString("Letter"));
    EXPECT_TRUE(asked[1].landscape);
}

} // namespace
