// The splash, the about boxes and the agreement viewer, under the offscreen
// platform, a scripted UI host and a clock set by hand.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "app/core/FirmSettings.h"
#include "app/shell/FormAbout.h"
#include "app/shell/FormLicenceView.h"
#include "app/shell/FormSplash.h"
#include "app/shell/Startup.h"
#include "platform/ui/ShellWindow.h"
#include "platform/ui/UiHost.h"
#include "platform/win/Clock.h"
#include "tests/common/QtTestApp.h"

namespace {

// Time stands still in these tests until clock.Advance is called, and a timer acts only when
// CheckDue is called, so each fade step can be counted without waiting. The scope is declared
// after the clock it refers to and is therefore destroyed before it.
class ShellForms : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        InitUiHost();
        SetUiHost(&host);
    }
    void TearDown() override { SetUiHost(nullptr); }
    ScriptedUiHost host;
    TManualClock clock;
    TClockScope scope{clock};
};

TEST_F(ShellForms, SplashFadesInStaysFiveSecondsAndCloses)
{
    TFormSplash splash;
    EXPECT_FALSE(splash.Image1->Empty());
    // Building the form must not start the fade; the timer is running only after FormShow.
    EXPECT_FALSE(splash.tmrStart->Enabled());
    splash.Show();
    splash.FormShow();
    EXPECT_EQ(splash.AlphaBlendValue(), 20);
    EXPECT_EQ(GetWindowAlpha(splash.Handle()), 20);
    int steps = 0;
    // The limit of 1000 rounds makes a timer that never stops fail the step count instead of
    // hanging the test.
    for (int i = 0; i < 1000 && splash.tmrStart->Enabled(); ++i) {
        EXPECT_FALSE(splash.tmrStart->CheckDue()); // not due before 10 ms
        clock.Advance(10);
        if (splash.tmrStart->CheckDue()) ++steps;
    }
    // The blend value goes from 20 to 252 in 116 steps, which is (252 - 20) / 116 = 2 for each
    // step.
    EXPECT_EQ(steps, 116);
    EXPECT_EQ(splash.AlphaBlendValue(), 252);
    EXPECT_TRUE(splash.tmrSplash->Enabled());
    // Stops one millisecond short of the five seconds, so the next two checks fix the limit
    // exactly: still open at 4999 ms, closed at 5000 ms.
    clock.Advance(4999);
    EXPECT_FALSE(splash.tmrSplash->CheckDue());
    EXPECT_TRUE(splash.Visible());
    clock.Advance(1);
    EXPECT_TRUE(splash.tmrSplash->CheckDue());
    EXPECT_FALSE(splash.Visible());
    EXPECT_FALSE(splash.tmrSplash->Enabled());
}

TEST_F(ShellForms, ClosingTheSplashDuringTheFadeStopsBothTimers)
{
    // Two ways to close early, each on a fresh splash: a click on the picture, then the space key.
    // One fade step runs first, so the close comes in the middle of the fade.
    for (int way = 0; way < 2; ++way) {
        TFormSplash splash;
        splash.Show();
        splash.FormShow();
        clock.Advance(10);
        EXPECT_TRUE(splash.tmrStart->CheckDue());
        if (way == 0) splash.Image1->Click();
        else PressKey(&splash, ' ', ' ');
        EXPECT_FALSE(splash.Visible());
        EXPECT_FALSE(splash.tmrStart->Enabled());
        EXPECT_FALSE(splash.tmrSplash->Enabled());
        // No later timer event reopens or closes anything.
        for (int i = 0; i < 600; ++i) {
            clock.Advance(10);
            EXPECT_FALSE(splash.tmrStart->CheckDue());
            EXPECT_FALSE(splash.tmrSplash->CheckDue());
        }
        EXPECT_FALSE(splash.Visible());
    }
}

TEST_F(ShellForms, AboutBoxesFollowTheTitleAndOpenTheirLinks)
{
    // The title is shared by the whole program, so its value is kept here and put back below,
    // before the last form is built.
    const AnsiString saved = ApplicationTitle();
    ApplicationTitle() = "Tellurion";
    const CFirmSettings& f = FirmSettings();
    {
        TFormAboutCorvanta corvanta;
        TFormAboutMiralta miralta;
        TFormAboutZorvik zorvik;
        // The checks common to the three boxes go through their base class; what differs is
        // checked on the objects themselves.
        for (TFormAboutBase* box : std::vector<TFormAboutBase*>{&corvanta, &miralta, &zorvik}) {
            EXPECT_EQ(box->Caption(), AnsiString("Acerca de Tellurion"));
            EXPECT_EQ(box->lAppName->Caption(), AnsiString("Tellurion"));
            EXPECT_FALSE(box->ProgramIcon->Empty());
        }
        EXPECT_FALSE(corvanta.ProductName->Visible());
        EXPECT_EQ(zorvik.Label4->Caption(), AnsiString("Todos los derechos reservados"));
        EXPECT_EQ(miralta.lNotice->Caption(), f[CFirmSettings::MakerNotice]);

        corvanta.lWeb->Click();
        corvanta.lMail->Click();
        miralta.lMailMiralta->Click();
        miralta.lMailZorvik->Click();
        zorvik.lwwwZorvik->Click();
        zorvik.lMailZorvik->Click();
        // The host records the addresses in click order, so this list follows the six clicks
        // above. Web links open as they stand and mail links get "mailto:" in front. The Zorvik
        // mail appears twice because two of the boxes offer it.
        EXPECT_EQ(host.Opened(), (std::vector<AnsiString>{
                                     f[CFirmSettings::MakerWeb],
                                     AnsiString("mailto:") + f[CFirmSettings::MakerMail],
                                     AnsiString("mailto:") + f[CFirmSettings::MiraltaMail],
                                     AnsiString("mailto:") + f[CFirmSettings::ZorvikMail],
                                     f[CFirmSettings::ZorvikWeb],
                                     AnsiString("mailto:") + f[CFirmSettings::ZorvikMail],
                                 }));

        // Hovering a link lights it; the panel puts both back.
        HoverControl(zorvik.lMailZorvik.get());
        // Only the link under the pointer changes colour; its neighbour keeps the normal one.
        EXPECT_EQ(zorvik.lMailZorvik->FontColor(), kLinkHotColor);
        EXPECT_EQ(zorvik.lwwwZorvik->FontColor(), kLinkColor);
        // Moving over the panel stands for leaving the link, which gets no event of its own in
        // this test.
        zorvik.PanelMouseMove();
        EXPECT_EQ(zorvik.lMailZorvik->FontColor(), kLinkColor);
    }
    // With the old title back, the form built next must show it in full, version included. The
    // caption is thus taken from the current title and is not a fixed text.
    ApplicationTitle() = saved;
    TFormAboutCorvanta titled;
    EXPECT_EQ(titled.Caption(), AnsiString("Acerca de Tellurion v4.12r1"));
}

TEST_F(ShellForms, AgreementShowsTheRichTextAndEscapeClosesIt)
{
    TFormLicenceView view;
    EXPECT_EQ(view.Caption(), AnsiString("Contrato de Licencia"));
    const AnsiString text = view.reLicence->Text();
    EXPECT_NE(std::string(text.c_str()).find("CONTRATO DE LICENCIA DE USO DE TELLURION"), std::string::npos);
    // Accents arrive as cp1252 letters, not escapes.
    EXPECT_NE(std::string(text.c_str()).find("Lea con atenci\xF3n"), std::string::npos);
    // In RTF a backslash and an apostrophe start a hex-coded letter, and font names belong to the
    // font table. Finding either in the text would mean that markup had leaked through the reader.
    EXPECT_EQ(std::string(text.c_str()).find("\\'"), std::string::npos);
    EXPECT_EQ(std::string(text.c_str()).find("Arial"), std::string::npos);
    // The bold runs are gathered apart from the full text, so this shows that the formatting was
    // read and not just dropped.
    EXPECT_NE(std::string(view.reLicence->BoldText().c_str()).find("1. Licencia."), std::string::npos);

    view.Show();
    // Another key must be refused and leave the window open, so that the close below is due to
    // Escape (0x1B) alone.
    EXPECT_FALSE(view.FormKeyDown('A'));
    EXPECT_TRUE(view.Visible());
    PressKey(&view, 0x1B, 0);
    EXPECT_FALSE(view.Visible());
}

} // namespace

namespace {

// Both functions report through the scripted host, so the boxes are recorded in call order and can
// be told apart by index.
TEST_F(ShellForms, ExceptionBoxesOfTheEntryAndTheLoop)
{
    const std::runtime_error ours("Archivo dañado");
    ShowStartupException(&ours);
    // With no exception object there is no message to show, so a fixed text takes its place, as
    // boxes[1] confirms.
    ShowStartupException(nullptr);
    ShowUnhandledException(&ours);
    const auto boxes = host.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, AnsiString("Tellurion v4.12r1: ERROR DE SISTEMA"));
    EXPECT_EQ(boxes[0].text, AnsiString("Archivo dañado"));
    EXPECT_EQ(boxes[0].type & (MB_ICONMASK | MB_TOPMOST), MB_ICONERROR | MB_TOPMOST);
    EXPECT_EQ(boxes[1].text, AnsiString("El programa se cerrará"));
    EXPECT_EQ(boxes[2].caption, AnsiString("ERROR DE SISTEMA"));
    // The box of the running loop differs from the start-up one: its caption has no program title
    // and it is not topmost.
    EXPECT_EQ(boxes[2].type & MB_TOPMOST, 0u);
}

} // namespace
