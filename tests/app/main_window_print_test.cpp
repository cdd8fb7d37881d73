// The main window's print actions under the offscreen platform and a
// scripted UI host: the print dialog, the printer setup turning the page to
// landscape, and the modal print preview; the PDFs are read by pdfinfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app/shell/FormMain.h"
#include "app/shell/FormProgress.h"
#include "common/EncoderSample.h"
#include "common/QtTestApp.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "common/WaitUntil.h"
#include "common/WhenModal.h"
#include "platform/ui/Application.h"
#include "platform/ui/Printer.h"
#include "platform/ui/UiHost.h"

namespace fs = std::filesystem;

namespace {

// Prints from a real main window and checks the resulting PDF files. Open loads the sample log
// through the window's command line, Target names the file for the next print, and answers queued
// in the scripted host stand in for the user, so they must be queued before the action runs.
// PdfField then reads one line of the pdfinfo output. The printer object is global, so the fixture
// sets its page at the start and resets it at the end.
fs::path SampleLog()
{
    return test_common::EncoderSampleLog("main_window_print_log");
}

// Returns the rest of the line that starts with the given name, or an empty string if there is
// none. The name becomes part of the expression unescaped. The text is kept in a variable because
// the match results point into it.
std::string PdfField(const fs::path& pdf, const std::string& name)
{
    auto r = test_common::RunTool({"pdfinfo", pdf.string()});
    EXPECT_TRUE(r.Ok()) << r.Text();
    std::smatch m;
    const std::string text = r.Text();
    if (std::regex_search(text, m, std::regex("(^|\n)" + name + ":\\s*([^\n]*)"))) return m[2];
    return std::string();
}

class MainWindowPrint : public testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        InitUiHost();
        SetUiHost(&host);
        Application().Title = "Tellurion v4.12r1";
        dir = test_common::TestScratchDir("main_window_print");
        // Tests decide by whether a PDF exists, so files of an earlier run must go.
        fs::remove_all(dir);
        fs::create_directories(dir);
        Printer()->Orientation = poPortrait;
        Printer()->PaperName = "A4";
        Printer()->SetResolution(150);
        form = std::make_unique<TFormMain>(false);
        progress = std::make_unique<TFormProgress>(form.get());
        progress->FormCreate(&form->Project());
        form->JobWindow = progress.get();
        form->ShowSplashOnShow = false;
        form->SilentUpdateCheck = false;
    }
    void TearDown() override
    {
        // The form goes first, while the progress window that its JobWindow points to still
        // exists.
        form.reset();
        progress.reset();
        Printer()->Orientation = poPortrait;
        Printer()->PdfFileName = AnsiString();
        // The host is a member of the fixture, so the global pointer to it is cleared before it is
        // destroyed.
        SetUiHost(nullptr);
    }
    bool Open()
    {
        form->CommandLine = {AnsiString(SampleLog().string().c_str())};
        form->Show();
        // The start timer does the loading, so events have to be pumped. A timer run alone would
        // not prove that the log was read, hence the second condition on the areas.
        return test_common::WaitUntil(
            [&] {
                PumpUiEvents();
                return form->StartTimerRuns > 0 && form->Project().Areas.GetCount() > 0;
            },
            60);
    }
    // Call it before each print whose output is to be kept apart: the printer keeps the last name
    // it was given.
    fs::path Target(const char* name)
    {
        const fs::path pdf = dir / name;
        Printer()->PdfFileName = AnsiString(pdf.string().c_str());
        return pdf;
    }

    ScriptedUiHost host;
    fs::path dir;
    std::unique_ptr<TFormMain> form;
    std::unique_ptr<TFormProgress> progress;
};

TEST_F(MainWindowPrint, PrintDialogThenPageAndSetupTurnsItToLandscape)
{
    // Without a map the print actions are off.
    form->UpdateActions();
    EXPECT_FALSE(form->aFilePrint.Enabled);
    ASSERT_TRUE(Open());
    for (TAction* a : {&form->aFilePrint, &form->aFilePrintCfg, &form->aFilePrintPreview}) EXPECT_TRUE(a->Enabled);

    // A cancelled print dialog prints nothing.
    const fs::path cancelled = Target("cancelled.pdf");
    host.QueuePrinterCancel();
    // Execute reports that the action ran, so it is true for a cancelled dialog as well.
    EXPECT_TRUE(form->aFilePrint.Execute());
    EXPECT_FALSE(fs::exists(cancelled));

    const fs::path portrait = Target("portrait.pdf");
    host.QueuePrinterChoice(PrinterDialogRequest());
    form->aFilePrint.Execute();
    ASSERT_TRUE(fs::exists(portrait));
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_EQ(PdfField(portrait, "Pages"), "1");
    EXPECT_EQ(PdfField(portrait, "Page size"), "595 x 842 pts (A4)");
    // Finding the text at position 0 tests for a prefix; what follows it in the title is left
    // open.
    EXPECT_EQ(PdfField(portrait, "Title").rfind("Tellurion v4.12r1 - ", 0), 0u);

    PrinterDialogRequest landscape;
    landscape.landscape = true;
    host.QueuePrinterChoice(landscape);
    form->aFilePrintCfg.Execute();
    EXPECT_EQ(Printer()->Orientation, poLandscape);
    const fs::path turned = Target("landscape.pdf");
    // The print dialog gets the landscape choice too, as its answer carries an orientation of its
    // own.
    host.QueuePrinterChoice(landscape);
    form->aFilePrint.Execute();
    ASSERT_TRUE(fs::exists(turned));
    EXPECT_EQ(PdfField(turned, "Page size"), "842 x 595 pts (A4)");
    const auto asked = host.PrinterRequests();
    // The requests are the cancelled print, the portrait print, the setup and the landscape print,
    // so index 2 is the setup.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_TRUE(asked[0].print);
    EXPECT_FALSE(asked[2].print);
}

TEST_F(MainWindowPrint, PreviewIsModalShowsThePageAndReleasesItOnClose)
{
    ASSERT_TRUE(Open());
    TFormPrintPreview& preview = form->PrintPreviewForm();
    CGBDPrintPreview& pp = form->Map().Control().m_PrintPreview;
    bool seen = false;
    // Registered before the action, because the action does not return until the preview closes.
    // The callback runs inside that modal loop.
    test_common::WhenModal(preview, [&] {
        seen = test_common::WaitUntil(
            [&] {
                PumpUiEvents();
                return preview.Attached() && pp.MapInfoBmp.GetWidth() > 0;
            },
            10);
        // The preview's printer setup is the main window's.
        PrinterDialogRequest landscape;
        landscape.landscape = true;
        host.QueuePrinterChoice(landscape);
        preview.aFilePrintCfg.Execute();
        EXPECT_GT(preview.pImg->Width(), preview.pImg->Height());
        EXPECT_EQ(pp.WinWidth, preview.pImg->Width());
        // Ends the modal loop; without it the Execute below would not come back.
        preview.aFileQuit.Execute();
    });
    form->aFilePrintPreview.Execute();
    // Shows that the callback ran and found the page drawn. The zero widths below show that
    // closing released the bitmaps.
    EXPECT_TRUE(seen);
    EXPECT_FALSE(preview.Visible());
    EXPECT_EQ(pp.SeedInfoBmp.GetWidth(), 0);
    EXPECT_EQ(pp.MapInfoBmp.GetWidth(), 0);
    EXPECT_EQ(pp.PreviewView.m_Bitmap.GetWidth(), 0);
}

} // namespace
