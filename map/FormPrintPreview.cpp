/*
 * Shows the page to be printed as a white panel fitted under a tool strip, with the map control's
 * m_PrintPreview drawing into it. The constructor wires the controls, and the first show attaches
 * the preview to the panel's window. Showing, resizing, zooming and the setup and map-data actions
 * end in FitPage, which sizes the panel and renders again. Closing resets the preview, while the
 * destructor detaches it from the window. The map control and the main window's actions are
 * borrowed and may be null.
 */
#include "map/FormPrintPreview.h"

#include <cmath>
#include <cstdio>

#include "map/GBDMap.h"
#include "platform/ui/Printer.h"
#include "platform/vcl/CLocale.h"
#include "platform/vcl/SysUtils.h"

namespace {

// The colour of the area around the page (the application workspace).
constexpr TColor kWorkspaceColour = TColor(0xABABAB);

} // namespace

TFormPrintPreview::TFormPrintPreview(TForm* owner, const TPreviewOwner& link) : TForm(owner), link_(link)
{
    SetCaption("Vista Previa");
    SetColor(kWorkspaceColour);
    SetClientSize(800, 600);
    SetWindowState(wsMaximized);

    pImg = std::make_unique<TPanel>(this);
    pImg->SetColor(clWhite);
    pBtns = std::make_unique<TPanel>(this);
    tbFile = std::make_unique<TToolBar>(pBtns.get());
    tbFile->AddButton(&aFileMapData);
    tbFile->AddButton(&aFilePrint);
    tbFile->AddButton(&aFilePrintCfg);
    tbFile->AddSeparator();
    tbFile->AddButton(&aFileQuit);
    pZoom = std::make_unique<TToolBar>(pBtns.get());
    pZoom->AddButton(&aActionZoomIn);
    pZoom->AddButton(&aActionZoomOut);
    cbZoom = std::make_unique<TComboBox>(pZoom.get());
    for (const char* item : {"50 %", "75 %", "100 %", "150 %", "200 %"}) cbZoom->Add(item);
    // Index 2 is "100 %", the entry aActionZoomAllExecute returns to.
    cbZoom->SetItemIndex(2);
    pZoom->AddControl(cbZoom.get());
    pZoom->AddButton(&aActionZoomAll);
    sbV = std::make_unique<TScrollBar>(this, sbVertical);
    sbH = std::make_unique<TScrollBar>(this, sbHorizontal);
    sbV->Hide();
    sbH->Hide();

    aFileMapData.OnExecute = [this] { aFileMapDataExecute(); };
    aFilePrint.OnExecute = [this] { aFilePrintExecute(); };
    aFilePrintCfg.OnExecute = [this] { aFilePrintCfgExecute(); };
    aFileQuit.OnExecute = [this] { aFileQuitExecute(); };
    aActionZoomIn.OnExecute = [this] { aActionZoomInExecute(); };
    aActionZoomOut.OnExecute = [this] { aActionZoomOutExecute(); };
    aActionZoomAll.OnExecute = [this] { aActionZoomAllExecute(); };
    cbZoom->OnChange = [this](TControl*) { cbZoomChange(); };
    sbH->OnChange = [this](TControl*) { sbHChange(); };
    sbV->OnChange = [this](TControl*) { sbVChange(); };
    OnShow = [this](TForm*) { FormShow(); };
    OnResize = [this](TForm*) { FormResize(); };
    OnClose = [this](TForm*, TCloseAction&) { FormClose(); };

    // The page is always shown whole: the zoom stays at 100 %.
    pZoom->Hide();
    aActionZoomIn.Enabled = false;
    aActionZoomOut.Enabled = false;
    aActionZoomAll.Enabled = false;
    pZoom->UpdateButtons();
    PlaceTools();
}

TFormPrintPreview::~TFormPrintPreview()
{
    // The window goes with the panel; the preview keeps no procedure of it.
    if (attached_ && link_.Map && link_.Map->m_PrintPreview.GetHandle()) link_.Map->m_PrintPreview.Attach(nullptr);
}

void TFormPrintPreview::PlaceTools()
{
    const int c = ClientWidth();
    pBtns->SetBounds(0, 0, c, kToolHeight);
    tbFile->SetBounds(0, 0, 420, kToolHeight);
    pZoom->SetBounds(420, 0, 360, kToolHeight);
}

void TFormPrintPreview::FormShow()
{
    // The panel's window is attached only once, however often the form is shown. This has to come
    // before FitPage, which renders into that window.
    if (!attached_ && link_.Map) {
        link_.Map->m_PrintPreview.Attach(ControlWindow(pImg.get()));
        attached_ = true;
    }
    FitPage();
}

void TFormPrintPreview::FormResize()
{
    PlaceTools();
    FitPage();
}

void TFormPrintPreview::cbZoomChange() { FitPage(); }

void TFormPrintPreview::FormClose()
{
    if (!link_.Map) return;
    link_.Map->m_PrintPreview.ResetAll();
    link_.Map->m_PrintPreview.ResetPrintView();
}

void TFormPrintPreview::sbHChange()
{
    // A bar position of 200 puts the panel's left edge 200 pixels left of HOrigin, which brings
    // the part further right into view.
    pImg->SetBounds(HOrigin - sbH->Position(), pImg->Top(), pImg->Width(), pImg->Height());
}

void TFormPrintPreview::sbVChange()
{
    pImg->SetBounds(pImg->Left(), VOrigin - sbV->Position(), pImg->Width(), pImg->Height());
}

void TFormPrintPreview::FitPage()
{
    double zoom = 1;
    {
        CLocaleScope c;
        float percent = 0;
        // The number is read up to the blank, so "75 %" gives 0.75; a text without a number keeps
        // the zoom at 1.
        if (std::sscanf(cbZoom->Text().c_str(), "%f", &percent) == 1 && std::isfinite(percent)) zoom = percent * 0.01;
    }
    const int pageW = Printer()->PageWidth, pageH = Printer()->PageHeight;
    const int toolH = pBtns->Height();
    const int c = ClientWidth();
    const int k = ClientHeight() - toolH;
    // An empty page or client area would lead to a division by zero or an empty panel, so the old
    // layout stays and nothing is rendered.
    if (pageW <= 0 || pageH <= 0 || c <= 0 || k <= 0) return;
    const double p = double(pageW) / pageH;
    int w, h;
    // The tighter side decides. A page of 2100 by 2970 in an 800 by 600 client area has 568 pixels
    // of height below the tools; 0.707 is less than 800 / 568, so the panel becomes 401 by 568.
    if (p > double(c) / k) {
        w = c;
        h = SaturateToInt32(std::trunc(c / p));
    } else {
        h = k;
        w = SaturateToInt32(std::trunc(k * p));
    }
    w = SaturateToInt32(std::trunc(w * zoom));
    h = SaturateToInt32(std::trunc(h * zoom));
    // Centred below the tools: the 401 pixel panel starts at 199. A panel larger than the area
    // starts before its edge here, and the scroll code below moves it to the origin.
    pImg->SetBounds((c - w) / 2, toolH + (k - h) / 2, w, h);

    if (w > c) {
        HOrigin = 0;
        sbH->SetBounds(0, ClientHeight() - kScrollSize, c, kScrollSize);
        sbH->Show();
        // The range spans the whole panel and the page size its visible part, both in pixels, so
        // the position can be used directly as an offset.
        sbH->SetParams(0, 0, w);
        sbH->SetPageSize(c);
        // The panel follows the bar from the start, so its left edge shows.
        sbHChange();
    } else {
        sbH->Hide();
    }
    if (h > k) {
        VOrigin = toolH;
        sbV->SetBounds(c - kScrollSize, toolH, kScrollSize, k);
        sbV->Show();
        sbV->SetParams(0, 0, h);
        sbV->SetPageSize(k);
        sbVChange();
    } else {
        sbV->Hide();
    }

    if (!link_.Map) return;
    CGBDPrintPreview& preview = link_.Map->m_PrintPreview;
    // The preview lays the page out on the panel's size: make sure it has
    // it even while the panel is not shown.
    if (HWND hwnd = preview.GetHandle();
        hwnd && (preview.WinWidth != pImg->Width() || preview.WinHeight != pImg->Height()))
        SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(pImg->Width()), WORD(pImg->Height())));
    preview.ShowPreview(1.0f);
}

void TFormPrintPreview::aFilePrintExecute()
{
    // Printing comes before Close, which leads to FormClose and resets the preview.
    if (link_.Map) link_.Map->Print();
    Close();
}

void TFormPrintPreview::aFilePrintCfgExecute()
{
    if (link_.PrintSetup && link_.PrintSetup->OnExecute) link_.PrintSetup->OnExecute();
    // The action can have changed the printer's page size, which FitPage reads anew.
    FitPage();
}

void TFormPrintPreview::aFileMapDataExecute()
{
    if (link_.MapData && link_.MapData->OnExecute) link_.MapData->OnExecute();
    FitPage();
}

void TFormPrintPreview::aActionZoomAllExecute()
{
    if (cbZoom->ItemIndex() != 2) cbZoom->SetItemIndex(2);
    FitPage();
}

void TFormPrintPreview::aActionZoomOutExecute()
{
    if (cbZoom->ItemIndex() > 0) cbZoom->SetItemIndex(cbZoom->ItemIndex() - 1);
    FitPage();
}

void TFormPrintPreview::aActionZoomInExecute()
{
    // At the last entry the index stays put, but the page is still fitted and drawn again.
    if (cbZoom->ItemIndex() < cbZoom->Count() - 1) cbZoom->SetItemIndex(cbZoom->ItemIndex() + 1);
    FitPage();
}
