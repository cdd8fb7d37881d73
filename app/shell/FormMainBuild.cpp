// The main window's controls, menus and layout.
#include "app/shell/FormMain.h"

#include <algorithm>

#include "app/shell/FormAbout.h"
#include "map/FormMapData.h"
#include "platform/ui/ShellControls.h"

namespace {
// Heights in pixels of the horizontal bands that LayOut stacks. The menu, the button rows and the
// config pages are measured down from the top, the status bar and the tabs up from the bottom, and
// the map panel gets the remainder. A change here moves the bands without further edits, because
// LayOut derives the positions from these values.
constexpr int kMenuHeight = 24;
constexpr int kButtonsHeight = 30;
constexpr int kConfigHeight = 160;
constexpr int kTabsHeight = 26;
constexpr int kStatusHeight = 22;
} // namespace

// Returns a raw pointer that the caller must own; the callers in BuildControls hand it straight to
// a unique_ptr with reset(). Nothing here restricts the input to digits: maxLen is the one limit
// set, which is why the map title can use it too.
TEdit* TFormMain::NumEdit(TControl* parent, int maxLen)
{
    auto* e = new TEdit(parent);
    e->SetMaxLength(maxLen);
    return e;
}

// Builds parents before children, since a control's constructor takes its parent. Default texts
// and check marks are set before the change handlers are attached, so filling in a default does
// not count as a user's edit. Menus, layout and the window events come last because they rely on
// the controls and actions prepared above.
void TFormMain::BuildControls()
{
    SetClientSize(1000, 720);
    // Its window paints the banner picture (FormMain.cpp).
    imgBanner = std::make_unique<TImage>(this);
    mainMenu = std::make_unique<TMenuBar>(this);
    pBtns = std::make_unique<TPanel>(this);
    toolBarFile = std::make_unique<TPanel>(pBtns.get());
    toolBarTools = std::make_unique<TPanel>(pBtns.get());
    toolBarSRMTools = std::make_unique<TPanel>(pBtns.get());
    toolBarActions = std::make_unique<TPanel>(pBtns.get());
    // Ties a flat button to an action. The action pointer is captured by value because the
    // parameter is gone by the time of a click. The pair kept in toolButtons lets RefreshMenu copy
    // the action's state to the button and lets LayOut skip buttons whose action is hidden.
    auto button = [this](TPanel* bar, TAction* action, const char* text) {
        auto b = std::make_unique<TSpeedButton>(bar, text);
        b->SetFlat(true);
        b->OnClick = [action](TControl*) { action->Execute(); };
        toolButtons.emplace_back(std::move(b), action);
    };
    button(toolBarFile.get(), &aFileOpen, "Abrir");
    button(toolBarFile.get(), &aFileSave, "Guardar");
    button(toolBarFile.get(), &aFileExport, "Exportar");
    button(toolBarFile.get(), &aFileMapData, "Datos");
    button(toolBarFile.get(), &aFileMMCWizzard, "Tarjeta");
    button(toolBarFile.get(), &aFilePrint, "Imprimir");
    button(toolBarTools.get(), &aToolPan, "Desplazar");
    button(toolBarTools.get(), &aToolZoom, "Zoom");
    button(toolBarTools.get(), &aToolInfo, "Info");
    button(toolBarTools.get(), &aToolDistancePP, "Distancia");
    button(toolBarTools.get(), &aToolDistanceMP, "Longitud");
    button(toolBarTools.get(), &aToolArea, "Area");
    button(toolBarTools.get(), &aToolIPZ, "Multi");
    button(toolBarSRMTools.get(), &aToolSRMAdd, "Agregar");
    button(toolBarSRMTools.get(), &aToolSRMEdit, "Editar");
    button(toolBarSRMTools.get(), &aToolSRMInfo, "Dosis");
    button(toolBarActions.get(), &aActionZoomIn, "Acercar");
    button(toolBarActions.get(), &aActionZoomOut, "Alejar");
    button(toolBarActions.get(), &aActionZoomAll, "Todo");
    button(toolBarActions.get(), &aActionGoogleEarth, "Google Earth");

    pcConfig = std::make_unique<TPageControl>(this);
    // The vector pages owns the sheets and the ts... members are plain pointers to them. They stay
    // valid when the vector grows, because only the unique_ptrs move and not the sheets.
    auto page = [this](const char* caption) {
        auto p = std::make_unique<TTabSheet>(pcConfig.get());
        p->SetCaption(caption);
        TTabSheet* raw = p.get();
        pages.push_back(std::move(p));
        return raw;
    };
    tsFilter = page("Filtro");
    tsOutput = page("Salida de Datos");
    // The accented letters are single bytes written as octal escapes. An octal escape ends after
    // three digits, so a letter or digit that follows is not swallowed as it could be with a hex
    // escape.
    tsTracks = page("Generaci\363n de Tracks");
    tsMap = page("Mapa");
    tsMonStatus = page("Estado del Monitor");
    tsMonConfig = page("Configuraci\363n del Monitor");
    tsMonId = page("Id del Monitor");

    pMaps = std::make_unique<TPanel>(tsMap);
    lDrawParams = std::make_unique<TLabel>(pMaps.get(), "Par\341metro");
    cbDrawParams = std::make_unique<TComboBox>(pMaps.get());
    // The position in this list is the parameter number used elsewhere: it selects the case in
    // BuildColorScale and cbDrawParamsChange, the entry in ColorScales and the project's MapType.
    // Inserting or reordering an item means changing those as well.
    for (const char* item : {"Selecci\363n de Lotes", "Velocidad", "Densidad [p/m]", "Densidad [Kg/Ha]",
                             "Fertilizante Primario", "Fertilizante Secundario", "Alarmas", "Fecha y Hora"})
        cbDrawParams->Add(item);
    cbDrawParams->OnChange = [this](TControl*) {
        MarkStale();
        cbDrawParamsChange();
    };

    pAreas = std::make_unique<TPanel>(pMaps.get());
    lAreas = std::make_unique<TLabel>(pAreas.get(), "Areas Registradas");
    lbAreas = std::make_unique<TCheckListBox>(pAreas.get());
    lbAreas->OnClickCheck = [this](TControl*) { lbAreasClickCheck(); };
    rbModeGG = std::make_unique<TRadioButton>(pAreas.get(), "Grueso");
    rbModeGF = std::make_unique<TRadioButton>(pAreas.get(), "Fino");
    // Both mode buttons share one handler, which reads the state of the two buttons itself and so
    // needs no sender.
    rbModeGG->OnClick = [this](TControl*) { rbModeGGClick(); };
    rbModeGF->OnClick = [this](TControl*) { rbModeGGClick(); };

    // Attaches a handler that marks the drawn map as outdated. The inner lambda captures just
    // this, not the local helper or its argument, so it stays usable after BuildControls has
    // returned.
    auto stale = [this](TEdit* e) { e->OnChange = [this](TControl*) { MarkStale(); }; };
    pSpeedParamsAVG = std::make_unique<TPanel>(pMaps.get());
    ebspeedPAvg.reset(NumEdit(pSpeedParamsAVG.get(), 5));
    ebspeedPAvgErr.reset(NumEdit(pSpeedParamsAVG.get(), 2));
    ebspeedPAvg->SetText("7");
    ebspeedPAvgErr->SetText("20");
    stale(ebspeedPAvg.get());
    stale(ebspeedPAvgErr.get());
    pSeedP10MParams = std::make_unique<TPanel>(pMaps.get());
    // Four characters: the clamped target is written back as "50.0".
    ebseedPPP10m.reset(NumEdit(pSeedP10MParams.get(), 4));
    ebseedPPP10mErr.reset(NumEdit(pSeedP10MParams.get(), 2));
    // BuildColorScale multiplies this figure by ten before use, so "10.0" stands for a target of
    // 100 in the colour scale.
    ebseedPPP10m->SetText("10.0");
    ebseedPPP10mErr->SetText("20");
    stale(ebseedPPP10m.get());
    stale(ebseedPPP10mErr.get());
    pSeedKGHAParams = std::make_unique<TPanel>(pMaps.get());
    ebSeedKgHaUsed.reset(NumEdit(pSeedKGHAParams.get(), 5));
    ebSeedKgHaErr.reset(NumEdit(pSeedKGHAParams.get(), 2));
    ebSeedKgHa.reset(NumEdit(pSeedKGHAParams.get(), 5));
    lSeedKgHa = std::make_unique<TLabel>(pSeedKGHAParams.get(), "Kg/Ha *");
    ebSeedKgHa->SetText("100");
    ebSeedKgHaErr->SetText("20");
    ebSeedKgHaUsed->SetText("100");
    stale(ebSeedKgHaErr.get());
    stale(ebSeedKgHa.get());
    // This field does not use the stale helper: its handler marks the map itself and also stores
    // the figure in the current selection. Attaching it after the default text keeps the "100"
    // from being written into the project here.
    ebSeedKgHaUsed->OnChange = [this](TControl*) { ebSeedKgHaUsedChange(); };
    pAlarmParams = std::make_unique<TPanel>(pMaps.get());
    // The number is the bit of the alarm in the 16-bit mask, not the place in the list. Bits 6 and
    // 7 have no box, so a mask put together from the boxes does not contain them. The list order
    // decides the place on the panel, so boxes can be rearranged without touching the mask as long
    // as each keeps its number.
    const std::pair<const char*, int> alarms[] = {
        {"Densidad", 0}, {"Dispersi\363n", 1}, {"Ejes", 2},  {"Velocidad", 3}, {"Surco", 4},
        {"RPM", 5},      {"MMC", 8},          {"GPS", 9},   {"Motor", 10},    {"MAPA", 11},
        {"Posici\363n", 12}, {"Mod. Fer", 13}, {"Sen. Fer.", 14}, {"Mod. Ejes", 15}};
    for (const auto& a : alarms) {
        auto box = std::make_unique<TCheckBox>(pAlarmParams.get(), a.first);
        box->OnClick = [this](TControl*) { MarkStale(); };
        alarmBoxes.emplace_back(std::move(box), a.second);
    }

    pMapCfg = std::make_unique<TPanel>(pMaps.get());
    rbLines = std::make_unique<TRadioButton>(pMapCfg.get(), "L\355neas");
    rbPoints = std::make_unique<TRadioButton>(pMapCfg.get(), "Puntos");
    rbSurcoWidth = std::make_unique<TRadioButton>(pMapCfg.get(), "Ancho real");
    // Checked before the click handlers are attached below, so choosing the default does not mark
    // the map as outdated. With this button checked BuildColorScale reports line style 3.
    rbSurcoWidth->SetChecked(true);
    for (TRadioButton* rb : {rbLines.get(), rbPoints.get(), rbSurcoWidth.get()})
        rb->OnClick = [this](TControl*) { MarkStale(); };
    ebTitle.reset(NumEdit(pMapCfg.get(), 32));
    ebTrkWidth.reset(NumEdit(pMapCfg.get(), 5));
    ebTrkWidth->SetVisible(false);
    chkbBkGrndBlack = std::make_unique<TCheckBox>(pMaps.get(), "Fondo Negro");
    chkbBkGrndBlack->SetChecked(true);
    // The check box has the opposite sense of the project's setting: checked means that
    // SetWhiteBackground receives false.
    chkbBkGrndBlack->OnClick = [this](TControl*) { chkbBkGrndBlackClick(); };
    btnGenMap = std::make_unique<TButton>(pMaps.get(), "Generar &Mapa");
    btnGenMap->OnClick = [this](TControl*) { btnGenMapClick(); };

    // GPS settings on the hidden pages.
    auto gps = [this](TTabSheet* page, std::unique_ptr<TEdit>& e, const char* text) {
        e.reset(NumEdit(page, 8));
        e->SetText(text);
        e->OnChange = [this](TControl*) { gpsChanged_ = true; };
    };
    gps(tsOutput, ebGMTime, "-3");
    gps(tsTracks, ebMaxTrkP2PTime, "5");
    gps(tsTracks, ebMaxPDOP, "30");
    gps(tsTracks, ebMinSpeed, "1");
    gps(tsTracks, ebMaxDeltaV, "8");
    gps(tsTracks, ebMaxDeltaH, "5");
    gps(tsTracks, ebMaxDeltaDir, "7");
    gps(tsOutput, ebProjectionTo, "");
    // Display only: ShowGPSSettings writes the name of the target projection here and
    // ApplyGPSSettings does not read it back.
    ebProjectionTo->SetReadOnly(true);
    chkbCompressTrk = std::make_unique<TCheckBox>(tsTracks, "Aplicar Algoritmo de compresi\363n");
    chkbCompressTrk->OnClick = [this](TControl*) { gpsChanged_ = true; };

    pGBDData = std::make_unique<TPanel>(this);
    lvGbd = std::make_unique<TListView>(pGBDData.get());
    lvGbd->SetVisible(false);
    lvMonStatus = std::make_unique<TListView>(tsMonStatus);
    lvMonConfig = std::make_unique<TListView>(tsMonConfig);
    lvMonId = std::make_unique<TListView>(tsMonId);
    tsetMap = std::make_unique<TTabSet>(this);
    // Tab 0 is the seeding map and the product tabs start at 1. The helper productTab further down
    // depends on this offset.
    for (const char* tab : {"Mapa de SIEMBRA", "Dosif. Prod 1", "Dosif. Prod 2", "Dosif. Prod 3", "Dosif. Prod 4"})
        tsetMap->Add(tab);
    tsetMap->OnChange = [this](TControl*) { tsetMapChange(); };
    sBar = std::make_unique<TStatusBar>(this);

    // The timers are configured but left switched off, so no tick arrives while the window is
    // still being built.
    timerStart.SetEnabled(false);
    timerStart.SetInterval(10);
    timerStart.OnTimer = [this](TTimer*) { timerStartTimer(); };
    tmrClose.SetEnabled(false);
    tmrClose.SetInterval(10);
    tmrClose.OnTimer = [this](TTimer*) { tmrCloseTimer(); };
    timerCursor.SetEnabled(false);
    timerCursor.SetInterval(100);

    OpenBinTrkDlg.Title = "Archivo Binario";
    OpenBinTrkDlg.Filter =
        "Datos binarios (*.gbd)|*.gbd|Mapa de siembra (*.bsm)|*.bsm|Todos los formatos (*.gbd;*.bsm)|*.gbd;*.bsm";
    // Filter positions count from 1, so 3 preselects the last entry, which shows both file types
    // together.
    OpenBinTrkDlg.FilterIndex = 3;
    OpenBinTrkDlg.Options = ofAllowMultiSelect | ofFileMustExist | ofPathMustExist;
    dlgSave.Title = "Guardar mapa como:";
    dlgSave.DefaultExt = "*.bsm";
    dlgSave.Filter = "Mapa de siembra (*.bsm)|*.bsm";
    dlgSave.Options = ofOverwritePrompt;
    dlgExport.Options = ofOverwritePrompt;
    dlgSRM.Options = ofOverwritePrompt;
    dlgOpenSRM.Options = ofFileMustExist | ofPathMustExist;
    dlgOpenSHPImport.Options = ofFileMustExist | ofPathMustExist;
    dlgExport.Title = "Exportar el Mapa en:";
    // Both entries use the same extension, so the file name does not tell points from lines; the
    // position of the chosen filter does.
    dlgExport.Filter = "Formato Shape (.shp) Puntos|*.shp|Formato Shape (.shp) L\355neas|*.shp";
    dlgExport.DefaultExt = "*.shp";
    dlgSRM.Title = "Guardar Mapa de Dosificaci\363n en:";
    dlgSRM.Filter = "Mapa de Dosificaci\363n KESTRA (*.srm)|*.srm";
    dlgSRM.DefaultExt = "*.srm";
    dlgOpenImport.Title = "Cargar Per\355metro del Mapa";
    dlgOpenImport.Filter = "Archivo de exportaci\363n Garnin txt (*.txt)|*.txt|Registro KESTRA (.gbd)|*.gbd";
    dlgOpenImport.Options = ofAllowMultiSelect | ofFileMustExist | ofPathMustExist;
    dlgOpenSRM.Title = "Importar Mapa de Dosificaci\363n KESTRA";
    dlgOpenSRM.Filter = "Mapa de Dosificaci\363n KESTRA (.srm)|*.srm";
    dlgOpenSHPImport.Title = "Importar Mapa de Dosificaci\363n";
    dlgOpenSHPImport.Filter = "Formato Shape (.shp)|*.shp";

    // Menu items and tool buttons run the same action object, so connecting OnExecute once here
    // serves both, and the state of the action governs both.
    aFileNewPjt.OnExecute = [this] { aFileNewPjtExecute(); };
    aFileOpen.OnExecute = [this] { aFileOpenExecute(); };
    aFileSave.OnExecute = [this] { aFileSaveExecute(); };
    aFileSaveAs.OnExecute = [this] { aFileSaveAsExecute(); };
    aFileCloseProject.OnExecute = [this] { aFileCloseProjectExecute(); };
    aFileQuit.OnExecute = [this] { aFileQuitExecute(); };
    aFileExport.OnExecute = [this] { aFileExportExecute(); };
    aFileImport.OnExecute = [this] { aFileImportExecute(); };
    aFileGenSeedRateMap.OnExecute = [this] { aFileGenSeedRateMapExecute(); };
    aFileImportSRMFile.OnExecute = [this] { aFileImportSRMFileExecute(); };
    aFileSHPSRMImport.OnExecute = [this] { aFileSHPSRMImportExecute(); };
    aFileApplyFilters.OnExecute = [this] { aFileApplyFiltersExecute(); };
    // The form works on the project's own SeedInfo through a pointer, so that project has to stay
    // in place while the dialog is open. modal_ is a counter raised just around ShowModal, which
    // lets the window tell that a dialog is running, even a nested one.
    aFileMapData.OnExecute = [this] {
        TFormMapData form(this, &Project().SeedInfo);
        ++modal_;
        form.ShowModal();
        --modal_;
    };
    aFileMMCWizzard.OnExecute = [this] { aFileMMCWizzardExecute(); };
    aFilePrint.OnExecute = [this] { aFilePrintExecute(); };
    aFilePrintCfg.OnExecute = [this] { aFilePrintCfgExecute(); };
    aFilePrintPreview.OnExecute = [this] { aFilePrintPreviewExecute(); };
    // The tool number is what distinguishes these actions. The numbers have gaps and must agree
    // with what SetMapTool expects, so they cannot be renumbered here alone.
    aToolInfo.OnExecute = [this] { SetMapTool(1); };
    aToolPan.OnExecute = [this] { SetMapTool(2); };
    aToolZoom.OnExecute = [this] { SetMapTool(4); };
    aToolDistancePP.OnExecute = [this] { SetMapTool(8); };
    aToolDistanceMP.OnExecute = [this] { SetMapTool(9); };
    aToolArea.OnExecute = [this] { SetMapTool(10); };
    aToolIPZ.OnExecute = [this] { SetMapTool(13); };
    // Brings the tab of the current product to the front; product 0 gives tab 1, as tab 0 is the
    // seeding map. The dosing actions copy this helper into their own lambdas, because the local
    // variable ends with BuildControls.
    auto productTab = [this] { tsetMap->SetTabIndex(Project().SeedRateMap.CurrentProduct + 1); };
    aToolSRMAdd.OnExecute = [this, productTab] {
        SetMapTool(14);
        productTab();
    };
    aToolSRMEdit.OnExecute = [this, productTab] {
        SetMapTool(15);
        productTab();
    };
    aToolSRMInfo.OnExecute = [this, productTab] {
        SetMapTool(16);
        productTab();
    };
    // The two zoom factors are reciprocals, 5/6 times 1.2 being 1, so zooming in once and out once
    // returns to the same scale. The fraction is written with doubles because 5 / 6 in integers
    // would be 0.
    aActionZoomIn.OnExecute = [this] { ZoomAtCentre(5.0 / 6.0); };
    aActionZoomOut.OnExecute = [this] { ZoomAtCentre(1.2); };
    // map_ is looked up when the action runs and not while it is being connected, so it has to
    // exist by the first click but not yet at this point.
    aActionZoomAll.OnExecute = [this] { map_->ZoomAll(); };
    aActionGoogleEarth.OnExecute = [this] { aActionGoogleEarthExecute(); };
    aHlpChkPRGUpdate.OnExecute = [this] { aHlpChkPRGUpdateExecute(); };
    aHelpWeb.OnExecute = [this] { aHelpWebExecute(); };
    aHelpMail.OnExecute = [this] { aHelpMailExecute(); };
    aHelpShowLicence.OnExecute = [this] { aHelpShowLicenceExecute(); };

    // The bars and pages are opaque: the banner shows only where they are
    // hidden.
    for (TControl* c : {static_cast<TControl*>(pBtns.get()), static_cast<TControl*>(pcConfig.get()),
                        static_cast<TControl*>(pMaps.get()), static_cast<TControl*>(tsetMap.get())})
        c->SetColor(clBtnFace);
    for (auto& p : pages) p->SetColor(clBtnFace);
    BuildMenus();
    // Has to follow the creation of the controls, since LayOut dereferences them without checking.
    // built_ is raised only after it.
    LayOut();
    built_ = true;

    SetKeyPreview(this, [this](int vk, char ch) {
        // The high bit of GetKeyState tells that the key is down; the low bit is a toggle state
        // and must be masked out. Shift contributes 4 and Control 8, so both together give 12.
        const int shift = ((GetKeyState(VK_SHIFT) & 0x8000) ? 4 : 0) | ((GetKeyState(VK_CONTROL) & 0x8000) ? 8 : 0);
        (void)ch;
        return FormKeyDown(vk, shift);
    });
    // canClose is passed on by reference, so FormCloseQuery can veto the closing. FormClose
    // belongs to the later event and does not receive the close action.
    OnCloseQuery = [this](TForm*, bool& canClose) { FormCloseQuery(canClose); };
    OnClose = [this](TForm*, TCloseAction&) { FormClose(); };
    OnShow = [this](TForm*) { FormShow(); };
    OnResize = [this](TForm*) {
        if (built_) FormResize();
    };
    // FormMouseWheel takes the position first and the shift state last, unlike the event. Its
    // result becomes handled and so tells the caller whether the wheel was used.
    OnMouseWheel = [this](TForm*, int shift, int delta, TPoint at, bool& handled) {
        handled = FormMouseWheel(at.x, at.y, delta, shift);
    };
}

// Fills one flat list for the five menus. The first argument of an item is the position of its
// menu in the titles that RefreshMenu passes to Rebuild, and the order of the calls is the order
// on screen. It appends without clearing, so it must run once.
void TFormMain::BuildMenus()
{
    // The returned pointer is not owning. It survives later additions because the vector holds
    // unique_ptrs and the items themselves do not move.
    auto item = [this](int menu, const char* caption, TAction* action = nullptr) {
        menuItems.push_back(std::make_unique<TMenuItem>(menu, caption, action));
        return menuItems.back().get();
    };
    // " &Archivo"
    Nuevo1 = item(0, "", &aFileNewPjt);
    mnuFileOpen = item(0, "", &aFileOpen);
    item(0, "", &aFileSave);
    item(0, "", &aFileSaveAs);
    item(0, "-");
    item(0, "", &aFileExport);
    item(0, "", &aFileGenSeedRateMap);
    item(0, "", &aFileSHPSRMImport);
    mnuImportSRM = item(0, "", &aFileImportSRMFile);
    // Hides the menu item and leaves the visibility of the action as it is, so the two can be
    // controlled separately.
    mnuImportSRM->OwnVisible = false;
    item(0, "", &aFileImport);
    mnuRTK = item(0, "", &aFileRTK);
    item(0, "-");
    item(0, "", &aFileMMCWizzard);
    // The separator is remembered along with the item below it, so that both can be hidden
    // together and no stray line remains.
    mnuApplyFiltersSep = item(0, "-");
    mnuApplyFilters = item(0, "", &aFileApplyFilters);
    item(0, "-");
    item(0, "", &aFilePrintPreview);
    item(0, "", &aFilePrintCfg);
    item(0, "", &aFilePrint);
    item(0, "-");
    item(0, "", &aFileQuit);
    // "&Ver"
    mnuViewMap = item(1, "&Mapa");
    mnuViewList = item(1, "&Lista");
    mnuViewPreview = item(1, "Vista &Previa");
    // These items have no action behind them, so they carry their own click handler and do not
    // follow the state of an action.
    mnuViewMap->OnClick = [this] { mnuViewMapClick(); };
    mnuViewList->OnClick = [this] { mnuViewListClick(); };
    mnuViewPreview->OnClick = [this] { mnuViewPreviewClick(); };
    // "&Zoom"
    item(2, "", &aActionZoomIn);
    item(2, "", &aActionZoomOut);
    item(2, "-");
    item(2, "", &aActionZoomAll);
    item(2, "-");
    item(2, "", &aActionGoogleEarth);
    // "&Herramientas"
    mnuToolInfo = item(3, "", &aToolInfo);
    item(3, "-");
    mnuToolPan = item(3, "", &aToolPan);
    mnuToolZoom = item(3, "", &aToolZoom);
    item(3, "-");
    mnuToolDistance = item(3, "", &aToolDistancePP);
    mnuToolDistanceMP = item(3, "", &aToolDistanceMP);
    mnuToolArea = item(3, "", &aToolArea);
    mnuToolIPZSep = item(3, "-");
    mnuToolIPZ = item(3, "", &aToolIPZ);
    mnuSRMSep = item(3, "-");
    item(3, "", &aToolSRMAdd);
    item(3, "", &aToolSRMEdit);
    item(3, "", &aToolSRMInfo);
    // "A&yuda"
    mnuTutorial = item(4, "Tutorial");
    mnuTutorialSep = item(4, "-");
    // The separator is hidden with its item; otherwise the menu would begin with a line.
    mnuTutorial->OwnVisible = mnuTutorialSep->OwnVisible = false;
    item(4, "", &aHlpChkPRGUpdate);
    item(4, "", &aHelpWeb);
    item(4, "", &aHelpMail);
    item(4, "-");
    item(4, "", &aHelpShowLicence);
    item(4, "-");
    mnuAboutCorvanta = item(4, "Acerca de Corvanta");
    mnuAboutZorvik = item(4, "Acerca de Zorvik");
    mnuAboutMiralta = item(4, "Acerca de Miralta");
    // The form lives on the stack: ShowModal returns when the user closes it, and the form is
    // destroyed right after that.
    mnuAboutCorvanta->OnClick = [this] {
        TFormAboutCorvanta about(this);
        about.ShowModal();
    };
    mnuAboutZorvik->OnClick = [this] {
        TFormAboutZorvik about(this);
        about.ShowModal();
    };
    mnuAboutMiralta->OnClick = [this] {
        TFormAboutMiralta about(this);
        about.ShowModal();
    };
    mainMenu->OnChoose = [this](int key) {
        // The key is the index that RefreshMenu gave the entry. It stays valid between rebuilds
        // because items are not removed or reordered, and a key outside the list is ignored. The
        // test for a negative key comes before the conversion to size_t, which would turn it into
        // a huge number.
        if (key >= 0 && size_t(key) < menuItems.size()) menuItems[size_t(key)]->Click();
    };
}

// Rebuilds the whole menu bar from a snapshot of the items and copies the action states to the
// tool buttons. The bar holds copies, so a change to an item or action shows up only after another
// call.
void TFormMain::RefreshMenu()
{
    std::vector<TMenuBar::Entry> entries;
    for (size_t i = 0; i < menuItems.size(); ++i) {
        const TMenuItem& m = *menuItems[i];
        TMenuBar::Entry e;
        e.menu = m.Menu;
        e.caption = m.IsSeparator() ? AnsiString("-") : m.Caption();
        e.visible = m.Visible();
        // menuEnabled is combined here instead of being written into the items. Each item keeps
        // its own state while the menu is locked and gets it back when the lock ends.
        e.enabled = m.Enabled() && menuEnabled;
        e.checked = m.Checked();
        e.key = int(i);
        entries.push_back(e);
    }
    // The place of a title in this list is the menu number stored in the items. The second menu is
    // hidden by its flag rather than left out, because dropping it would shift the numbers of
    // those after it.
    mainMenu->Rebuild({{" &Archivo", true}, {"&Ver", menuVerVisible}, {"&Zoom", true}, {"&Herramientas", true},
                       {"A&yuda", true}},
                      entries);
    // The buttons follow their action alone, so locking the menu with menuEnabled does not grey
    // them. A button shown or hidden here changes no positions; the row closes up or makes room
    // when LayOut runs next.
    for (auto& [b, action] : toolButtons) {
        b->SetVisible(action->Visible);
        b->SetEnabled(action->Enabled);
    }
}

// Hand-kept list of pointers to the form's own actions, valid as long as the form lives. A new
// action has to be entered here too, or code that walks over the list will pass it by.
std::vector<TAction*> TFormMain::AllActions()
{
    return {&aFileNewPjt,      &aFileOpen,         &aFileSave,          &aFileSaveAs,     &aFileCloseProject,
            &aFileQuit,        &aFileExport,       &aFileGenSeedRateMap, &aFileSHPSRMImport, &aFileImportSRMFile,
            &aFileImport,      &aFileRTK,          &aFileMMCWizzard,    &aFileApplyFilters, &aFileMapData,
            &aFilePrintPreview, &aFilePrintCfg,    &aFilePrint,         &aToolInfo,       &aToolPan,
            &aToolZoom,        &aToolDistancePP,   &aToolDistanceMP,    &aToolArea,       &aToolIPZ,
            &aToolSRMAdd,      &aToolSRMEdit,      &aToolSRMInfo,       &aActionZoomIn,   &aActionZoomOut,
            &aActionZoomAll,   &aActionGoogleEarth, &aHlpChkPRGUpdate,  &aHelpWeb,        &aHelpMail,
            &aHelpShowLicence};
}

// Gives non-owning pointers in menu order, separators included. It is a copy of the list, so items
// appended later are not in it.
std::vector<TMenuItem*> TFormMain::AllMenuItems()
{
    std::vector<TMenuItem*> out;
    for (auto& m : menuItems) out.push_back(m.get());
    return out;
}

// A flag and not a counter: after two calls with false, a single call with true unlocks the menu.
void TFormMain::EnableMainMenu(bool enabled)
{
    menuEnabled = enabled;
    RefreshMenu();
}

// Works out positions from the current client size and keeps nothing between calls, so it can be
// repeated after a resize or when buttons appear or disappear. Coordinates are relative to the
// parent, which is why nested panels start again at 0.
void TFormMain::LayOut()
{
    const int W = ClientWidth(), H = ClientHeight();
    imgBanner->SetBounds(0, 0, W, H);
    mainMenu->SetBounds(0, 0, W, kMenuHeight);
    // The tool bars side by side, the buttons as wide as their texts; a bar
    // that does not fit the row any more starts the next row.
    int x = 2, row = 0;
    for (TPanel* bar : {toolBarFile.get(), toolBarTools.get(), toolBarSRMTools.get(), toolBarActions.get()}) {
        int bx = 0;
        for (auto& [b, action] : toolButtons)
            if (b->Parent() == bar && action->Visible) {
                // Estimates seven pixels a letter plus 18 for the margins, and at least 48.
                // "Abrir" gives 5 * 7 + 18 = 53, while "Zoom" would give 46 and is raised to 48.
                const int bw = std::max(48, b->Caption().Length() * 7 + 18);
                b->SetBounds(bx, 2, bw, kButtonsHeight - 4);
                bx += bw + 2;
            }
        // With the buttons all visible the bars are 400, 447, 186 and 285 wide. In a window of
        // 1000 the third would end at 865 + 186 = 1051 and starts row 1. The test x > 2 keeps a
        // bar that is wider than the window from leaving an empty row before it.
        if (x > 2 && x + bx > W) {
            x = 2;
            ++row;
        }
        bar->SetBounds(x, row * kButtonsHeight, bx, kButtonsHeight);
        x += bx + 8;
    }
    // row is the index of the last row used, hence the added one. The extra height pushes down the
    // pages and takes room from the map.
    const int buttonsHeight = (row + 1) * kButtonsHeight;
    pBtns->SetBounds(0, kMenuHeight, W, buttonsHeight);
    const int top = kMenuHeight + buttonsHeight;
    pcConfig->SetBounds(0, top, W, kConfigHeight);
    pMaps->SetBounds(0, 0, W, kConfigHeight);
    lDrawParams->SetBounds(8, 6, 200, 18);
    cbDrawParams->SetBounds(8, 26, 200, 24);
    btnGenMap->SetBounds(8, 60, 200, 30);
    chkbBkGrndBlack->SetBounds(8, 100, 200, 22);
    // These panels share one rectangle, because ShowParamPanel shows at most one of them at a
    // time.
    for (TPanel* p : {pAreas.get(), pSpeedParamsAVG.get(), pSeedP10MParams.get(), pSeedKGHAParams.get(),
                      pAlarmParams.get()})
        p->SetBounds(220, 0, 520, kConfigHeight);
    lAreas->SetBounds(0, 4, 300, 18);
    lbAreas->SetBounds(0, 24, 420, kConfigHeight - 30);
    rbModeGG->SetBounds(430, 24, 90, 22);
    rbModeGF->SetBounds(430, 50, 90, 22);
    ebspeedPAvg->SetBounds(0, 24, 80, 24);
    ebspeedPAvgErr->SetBounds(100, 24, 60, 24);
    ebseedPPP10m->SetBounds(0, 24, 80, 24);
    ebseedPPP10mErr->SetBounds(100, 24, 60, 24);
    ebSeedKgHaUsed->SetBounds(0, 24, 80, 24);
    ebSeedKgHaErr->SetBounds(100, 24, 60, 24);
    ebSeedKgHa->SetBounds(180, 24, 80, 24);
    lSeedKgHa->SetBounds(180, 4, 80, 18);
    for (size_t i = 0; i < alarmBoxes.size(); ++i)
        alarmBoxes[i].first->SetBounds(int(i % 4) * 128, 4 + int(i / 4) * 24, 126, 22);
    // Takes the width right of the parameter panels but not less than 240. A window of 1000 gives
    // 250; in one of 900 the panel keeps 240 and runs past the right edge.
    pMapCfg->SetBounds(750, 0, std::max(240, W - 750), kConfigHeight);
    rbLines->SetBounds(4, 4, 120, 22);
    rbPoints->SetBounds(4, 28, 120, 22);
    rbSurcoWidth->SetBounds(4, 52, 120, 22);
    ebTitle->SetBounds(4, 84, 230, 24);
    // With two button rows and a height of 720 the pages start at 84 and the map at 244, which
    // leaves 720 - 244 - 26 - 22 = 428 for it. In a very low window the height stops at 1 instead
    // of going negative.
    const int mapTop = top + kConfigHeight;
    // The map panel takes what the bars above and below leave.
    pGBDData->SetBounds(0, mapTop, W, std::max(1, H - mapTop - kTabsHeight - kStatusHeight));
    // Reads the panel's height, so the panel must have been given its new bounds first.
    lvGbd->SetBounds(0, 0, W, pGBDData->Height());
    for (TListView* lv : {lvMonStatus.get(), lvMonConfig.get(), lvMonId.get()}) lv->SetBounds(0, 0, W, kConfigHeight);
    tsetMap->SetBounds(0, H - kTabsHeight - kStatusHeight, W, kTabsHeight);
    sBar->SetBounds(0, H - kStatusHeight, W, kStatusHeight);
}
