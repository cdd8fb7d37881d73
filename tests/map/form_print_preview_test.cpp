// The print preview window offscreen: the page panel and the scroll bars
// that FitPage gives for client sizes and zooms, the first show attaching
// the map's preview, closing releasing its bitmaps, the printer-setup action
// turning the page, and printing from the window.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/EncoderSample.h"
#include "common/QtTestApp.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "common/WaitUntil.h"
#include "map/FormPrintPreview.h"
#include "map/GBDMap.h"
#include "platform/ui/Application.h"
#include "platform/ui/Printer.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Classes.h"

namespace fs = std::filesystem;

namespace {

std::string SampleLog()
{
    return test_common::EncoderSampleLog("form_print_preview").string();
}

class PreviewForm : public testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        InitUiHost();
        Application().Title = "Tellurion v4.12r1";
        SetUiHost(&host);
        dir = test_common::TestScratchDir("form_print_preview_pdf");
        fs::remove_all(dir);
        fs::create_directories(dir);
        Printer()->Orientation = poPortrait;
        Printer()->PaperName = "A4";
        Printer()->SetResolution(300);
        map = std::make_unique<CGBDMap>(false);
        map->GetTargetProjection()->SetType(PRJ_UTM);
        map->GetTargetProjection()->SetUTMZone(21, false);
        TStringList names;
        names.Add(AnsiString(SampleLog().c_str()));
        ASSERT_TRUE(map->ReadGBDFiles(&names));
        map->Title.Text = "Lote Sur";
        map->CalcExtents(map.get());
        map->ShowAll();
        setupRuns = 0;
        printSetup.OnExecute = [this] {
            ++setupRuns;
            Printer()->Orientation = poLandscape;
        };
        mapData.OnExecute = [this] { ++mapDataRuns; };
        TPreviewOwner link;
        link.Map = map.get();
        link.PrintSetup = &printSetup;
        link.MapData = &mapData;
        form = std::make_unique<TFormPrintPreview>(nullptr, link);
    }
    void TearDown() override
    {
        form.reset();
        map.reset();
        Printer()->Orientation = poPortrait;
        Printer()->PdfFileName = AnsiString();
        SetUiHost(nullptr);
    }
    // Shows the form at a client size and waits until the preview is drawn.
    void ShowAt(int width, int height)
    {
        form->SetWindowState(wsNormal);
        form->SetClientSize(width, height);
        form->Show();
        ASSERT_TRUE(test_common::WaitUntil(
            [&] {
                PumpUiEvents();
                return form->Attached() && map->m_PrintPreview.MapInfoBmp.GetWidth() > 0;
            },
            10));
    }

    ScriptedUiHost host;
    fs::path dir;
    std::unique_ptr<CGBDMap> map;
    TAction printSetup{"setup", ""};
    TAction mapData{"data", ""};
    int setupRuns = 0, mapDataRuns = 0;
    std::unique_ptr<TFormPrintPreview> form;
};

TEST_F(PreviewForm, CreatedWithTheZoomAtOneHundredPercentAndNoWayToChangeIt)
{
    EXPECT_EQ(form->Caption(), AnsiString("Vista Previa"));
    EXPECT_EQ(form->WindowState(), wsMaximized);
    EXPECT_FALSE(form->pZoom->Visible());
    EXPECT_EQ(form->cbZoom->Text(), AnsiString("100 %"));
    for (TAction* a : {&form->aActionZoomIn, &form->aActionZoomOut, &form->aActionZoomAll}) EXPECT_FALSE(a->Enabled);
    EXPECT_EQ(form->aActionZoomAll.Caption, AnsiString("Ver &Todo el Mapa"));
    // The file tool bar stands for its four actions.
    ASSERT_EQ(form->tbFile->ButtonCount(), 4);
    EXPECT_EQ(form->tbFile->Button(0)->Action(), &form->aFileMapData);
    EXPECT_EQ(form->tbFile->Button(1)->Caption(), AnsiString("&Imprimir"));
    EXPECT_EQ(form->tbFile->Button(3)->Action(), &form->aFileQuit);
}

// A4 at 300 dpi is 2479 x 3508 pixels (width / height 0.70667).
TEST_F(PreviewForm, FitPagePlacesThePanelAndTheScrollBars)
{
    ASSERT_EQ(Printer()->PageWidth, 2479);
    ASSERT_EQ(Printer()->PageHeight, 3508);
    form->SetWindowState(wsNormal);
    const int tool = TFormPrintPreview::kToolHeight;
    struct Case {
        int clientW, clientH, zoomIndex;
        int left, top, width, height;
        bool hBar, vBar;
    };
    const Case cases[] = {
        // Wide client: the height fills, the page is centred.
        {800, 600 + tool, 2, 188, tool, 424, 600, false, false},
        // Narrow client: the width fills, the page is centred vertically.
        {300, 600 + tool, 2, 0, tool + (600 - 424) / 2, 300, 424, false, false},
        // 200 %: both bars, the panel at the bars' origins.
        {800, 600 + tool, 4, 0, tool, 848, 1200, true, true},
        // 150 % on a narrow client: only the height overflows.
        {1000, 400 + tool, 3, (1000 - 423) / 2, tool, 423, 600, false, true},
        // 50 %.
        {800, 600 + tool, 0, (800 - 212) / 2, tool + 150, 212, 300, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clientW << "x" << c.clientH << " zoom " << c.zoomIndex);
        form->SetClientSize(c.clientW, c.clientH);
        form->cbZoom->Choose(c.zoomIndex);
        EXPECT_EQ(form->pImg->Left(), c.left);
        EXPECT_EQ(form->pImg->Top(), c.top);
        EXPECT_EQ(form->pImg->Width(), c.width);
        EXPECT_EQ(form->pImg->Height(), c.height);
        EXPECT_EQ(!form->sbH->Widget()->isHidden(), c.hBar);
        EXPECT_EQ(!form->sbV->Widget()->isHidden(), c.vBar);
        if (c.hBar) {
            EXPECT_EQ(form->sbH->Position(), 0);
            EXPECT_EQ(form->sbH->Max(), c.width);
            EXPECT_EQ(form->sbH->PageSize(), c.clientW);
        }
        if (c.vBar) {
            EXPECT_EQ(form->sbV->Max(), c.height);
            EXPECT_EQ(form->sbV->PageSize(), c.clientH - tool);
        }
    }
    // Scrolling moves the panel against the bars' origins; the range ends
    // where the page's far edge meets the client's.
    form->SetClientSize(800, 600 + tool);
    form->cbZoom->Choose(4);
    form->sbH->SetPosition(30);
    EXPECT_EQ(form->pImg->Left(), -30);
    form->sbH->SetPosition(100);
    EXPECT_EQ(form->sbH->Position(), 848 - 800 + 1);
    EXPECT_EQ(form->pImg->Left(), -49);
    form->sbV->SetPosition(5000);
    EXPECT_EQ(form->sbV->Position(), 1200 - 600 + 1);
    EXPECT_EQ(form->pImg->Top(), tool - 601);
    // Zoom-all brings 100 % back.
    form->aActionZoomAllExecute();
    EXPECT_EQ(form->cbZoom->ItemIndex(), 2);
    EXPECT_EQ(form->pImg->Width(), 424);
    EXPECT_TRUE(form->sbH->Widget()->isHidden());
    // An empty client changes nothing.
    form->SetClientSize(800, tool);
    EXPECT_EQ(form->pImg->Width(), 424);
}

TEST_F(PreviewForm, ShowRendersThePageIntoThePanelAndCloseReleasesTheBitmaps)
{
    ShowAt(800, 600 + TFormPrintPreview::kToolHeight);
    CGBDPrintPreview& pp = map->m_PrintPreview;
    EXPECT_EQ(pp.GetHandle(), ControlWindow(form->pImg.get()));
    EXPECT_EQ(pp.WinWidth, 424);
    EXPECT_EQ(pp.WinHeight, 600);
    EXPECT_GT(pp.SeedInfoBmp.GetWidth(), 0);
    EXPECT_GT(pp.PreviewView.GetWindowWidth(), 0);
    // The panel shows the page: white margins and the map framed in black.
    ASSERT_TRUE(test_common::WaitUntil(
        [&] {
            PumpUiEvents();
            const QImage img = WindowSurfaceImage(pp.GetHandle());
            return img.width() == 424 && (img.pixel(pp.MapRect.left, pp.MapRect.top + 5) & 0xFFFFFF) == 0;
        },
        10));
    const QImage img = WindowSurfaceImage(pp.GetHandle());
    EXPECT_EQ(img.pixel(2, 2) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(img.pixel(img.width() - 3, img.height() - 3) & 0xFFFFFF, 0xFFFFFFu);

    EXPECT_TRUE(form->Close());
    EXPECT_EQ(pp.SeedInfoBmp.GetWidth(), 0);
    EXPECT_EQ(pp.MapInfoBmp.GetWidth(), 0);
    EXPECT_EQ(pp.PreviewView.m_Bitmap.GetWidth(), 0);
    EXPECT_EQ(pp.MapRect, TRect(0, 0, 0, 0));
    // A second show attaches nothing new and renders again.
    ShowAt(800, 600 + TFormPrintPreview::kToolHeight);
    EXPECT_EQ(pp.GetHandle(), ControlWindow(form->pImg.get()));
}

TEST_F(PreviewForm, SetupAndMapDataRunTheMainWindowsActionsThenFitAgain)
{
    form->SetWindowState(wsNormal);
    form->SetClientSize(800, 600 + TFormPrintPreview::kToolHeight);
    form->FitPage();
    EXPECT_LT(form->pImg->Width(), form->pImg->Height());
    form->tbFile->Button(2)->Click(); // printer setup: landscape
    EXPECT_EQ(setupRuns, 1);
    EXPECT_EQ(form->pImg->Width(), 800);
    EXPECT_EQ(form->pImg->Height(), int(800 / (3508.0 / 2479.0)));
    form->tbFile->Button(0)->Click();
    EXPECT_EQ(mapDataRuns, 1);
}

TEST_F(PreviewForm, PrintWritesThePageAndClosesTheWindow)
{
    ShowAt(800, 600 + TFormPrintPreview::kToolHeight);
    const std::string pdf = (dir / "preview.pdf").string();
    Printer()->PdfFileName = AnsiString(pdf.c_str());
    form->aFilePrint.Execute();
    EXPECT_FALSE(form->Visible());
    EXPECT_TRUE(host.Boxes().empty());
    auto r = test_common::RunTool({"pdfinfo", pdf});
    ASSERT_TRUE(r.Ok()) << r.Text();
    EXPECT_NE(r.Text().find("Tellurion v4.12r1 - Lote Sur"), std::string::npos) << r.Text();
    EXPECT_NE(r.Text().find("(A4)"), std::string::npos) << r.Text();
}

// The whole window as people see it, maximised: the tool bar over the page
// centred on the workspace. Kept as a picture when TELLURION_SHOT_DIR names
// a folder (tests/map/xvfb_preview_shot.sh takes it under Xvfb).
TEST_F(PreviewForm, PictureOfTheMaximisedWindow)
{
    form->Show();
    CGBDPrintPreview& pp = map->m_PrintPreview;
    ASSERT_TRUE(test_common::WaitUntil(
        [&] {
            PumpUiEvents();
            return form->Attached() && pp.WinWidth == form->pImg->Width() && pp.MapInfoBmp.GetWidth() > 0;
        },
        10));
    const QImage shot = form->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    // Workspace left of the page, white inside its margin.
    const int midY = form->pImg->Top() + form->pImg->Height() / 2;
    if (form->pImg->Left() > 2) {
        EXPECT_EQ(shot.pixel(form->pImg->Left() / 2, midY) & 0xFFFFFF, 0xABABABu);
    }
    EXPECT_EQ(shot.pixel(form->pImg->Left() + 2, midY) & 0xFFFFFF, 0xFFFFFFu);
    const char* out = std::getenv("TELLURION_SHOT_DIR");
    if (out) {
        fs::create_directories(out);
        EXPECT_TRUE(shot.save(QString::fromStdString((fs::path(out) / "print-preview.png").string())));
    }
    // The same window after a landscape page was chosen.
    Printer()->Orientation = poLandscape;
    form->FitPage();
    EXPECT_GT(form->pImg->Width(), form->pImg->Height());
    ASSERT_TRUE(test_common::WaitUntil(
        [&] {
            PumpUiEvents();
            return pp.WinWidth == form->pImg->Width() && pp.MapInfoBmp.GetWidth() > 0;
        },
        10));
    if (out) {
        const QImage turned = form->Widget()->grab().toImage();
        EXPECT_TRUE(turned.save(QString::fromStdString((fs::path(out) / "print-preview-landscape.png").string())));
    }
}

} // namespace
