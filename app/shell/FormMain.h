// The main window: tool bars, the page "Mapa" with the seeding-map
// parameters and the lot list, the map panel, the tabs of the dose maps and
// the status bar; its actions open, save, draw, zoom, export and help.
#pragma once

#include <memory>
#include <vector>

#include "app/core/JobRunner.h"
#include "app/shell/Actions.h"
#include "app/shell/MainMap.h"
#include "foundation/Containers.h"
#include "foundation/Strings.h"
#include "gis/GISObjectArea.h"
#include "map/FormOwner.h"
#include "map/FormPrintPreview.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ListControls.h"
#include "platform/ui/Printer.h"
#include "platform/ui/ShellControls.h"

class CFWPRGUpdateMngr;
class TFormNotify;
class TFormSRMEdit;

constexpr const char* kMainVersionText = "4.12r1";
constexpr const char* kMainProductCode = "telrn";

class TFormMain : public TForm {
public:
    // saveSettings: the map control writes the settings file at the end.
    explicit TFormMain(bool saveSettings = true);
    ~TFormMain() override;

    // ---- 6.103: frame, files and projects ----
    bool OpenFiles(const std::vector<AnsiString>& files);
    bool AskSaveChanges();
    void UpdateFromProject();
    void UpdateActions();
    void UpdateCaption();
    void SetStatusText(const AnsiString& text);
    bool HasNoSeedingData();
    // Whether the seeding map or the dose map changed since the last load
    // or save.
    bool SeedingMapModified();
    bool DoseMapModified();

    void FormCreate();
    void FormShow();
    void timerStartTimer();
    void tmrCloseTimer();
    void FormCloseQuery(bool& canClose);
    void FormClose();
    // A click on the form between the page control and the status bar
    // gives the keys back to the form (x, y in the form's coordinates).
    void FormMouseDown(int x, int y);
    // The wheel turned with the cursor at a screen point: zooms the map there
    // when the point lies on it; answers whether the map took it.
    bool FormMouseWheel(int screenX, int screenY, int delta, int shift);
    // Places the controls for the window's client size.
    void FormResize();
    // The map control's cursor number (1-17, 0 the default arrow) shown
    // over the map panel.
    void OnCursor(int cursor);
    // Loads the map cursors into the screen's cursor table (once a program).
    static void LoadMapCursors();

    void aFileNewPjtExecute();
    void aFileOpenExecute();
    // Answers whether the project was saved.
    bool aFileSaveExecute();
    bool aFileSaveAsExecute();
    void aFileCloseProjectExecute();
    void aFileQuitExecute() { Close(); }

    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The hand-off window's channel: opens what a second start handed over.
    void Wire(TFormNotify& notify, IJobWindow& jobWindow, CGISObject** progressRoot = nullptr);

    // ---- 6.104: seeding-map parameters, lot list, GPS settings ----
    void ShowGPSSettings();
    void ApplyGPSSettings();
    void FillLotList();
    bool BuildColorScale(int& lineStyle);
    void btnGenMapClick();
    void cbDrawParamsChange();
    void lbAreasClickCheck();
    void rbModeGGClick();
    void ebSeedKgHaUsedChange();
    void MarkStale() { stale_ = true; }
    bool Stale() const { return stale_; }
    void chkbBkGrndBlackClick();
    void aFileApplyFiltersExecute();
    // Keys accepted by the numeric parameter edits.
    static bool AcceptParamKey(char ch);

    // ---- 6.105: tools, views, dose-map tabs ----
    void SetMapTool(int tool);
    void tsetMapChange();
    bool FormKeyDown(int vk, int shift);
    void ZoomAtCentre(double factor);
    // Selects a product (-1 none) in the dose editor's product list.
    void SelectEditorProduct(int product);
    void mnuViewMapClick();
    void mnuViewListClick();
    void mnuViewPreviewClick();
    bool OnNewArea(int& product, int& dose);

    // ---- 6.107: printing, exports, imports, help ----
    void aFileExportExecute();
    void aActionGoogleEarthExecute();
    void aFileImportExecute();
    void aHelpWebExecute();
    void aHelpMailExecute();
    void aHelpShowLicenceExecute();
    void aHlpChkPRGUpdateExecute();
    void aFileMMCWizzardExecute();
    void aFileGenSeedRateMapExecute();
    void aFileImportSRMFileExecute();
    void aFileSHPSRMImportExecute();
    void aFilePrintExecute();
    void aFilePrintCfgExecute();
    void aFilePrintPreviewExecute();
    // The print preview form: the one the program made at start-up, else
    // one made on first use.
    TFormPrintPreview& PrintPreviewForm();
    void SetPrintPreviewForm(TFormPrintPreview* form) { printPreview_ = form; }
    // What the print preview needs of this window.
    TPreviewOwner PreviewOwner();
    // The box of a prescription: every product's dose areas grown by 15 %
    // of the width and height on each side.
    CGISObjectArea PrescriptionBox();
    // The dose editor (made on first use).
    TFormSRMEdit& DoseEditor();
    // The KML name for the Google Earth view (temp folder, else beside the
    // program); empty when none can be made.
    static AnsiString MakeKMLFileName(const AnsiString& tempFolder, const AnsiString& programFile);

    CMainMap& Map() { return *map_; }
    CGBDPjt& Project() { return map_->Project(); }
    CFWPRGUpdateMngr* UpdateManager() { return update_.get(); }
    // Rebuilds the menu bar from the items' states.
    void RefreshMenu();
    std::vector<TAction*> AllActions();
    std::vector<TMenuItem*> AllMenuItems();

    // Test seams: the job window (the progress window in the program) and
    // whether the start timer runs the silent update check.
    IJobWindow* JobWindow = nullptr;
    bool SilentUpdateCheck = true;
    // How often the start timer ran.
    int StartTimerRuns = 0;
    // Whether FormShow shows the splash window first.
    bool ShowSplashOnShow = true;
    // The command line the start timer opens.
    std::vector<AnsiString> CommandLine;
    // Web site and support mail address.
    AnsiString WebAddress = "https://tellurion.invalid/";
    AnsiString SupportMail = "soporte@tellurion.invalid";

    // ---- actions ----
    TAction aFileNewPjt{"&Nuevo", "iniciar un Mapa Nuevo"};
    TAction aFileOpen{"&Abrir", "Cargar datos registrados"};
    TAction aFileSave{"&Guardar", "Guardar el mapa"};
    TAction aFileSaveAs{"Guardar &Como", "Guardar el mapa en otro archivo"};
    TAction aFileCloseProject{"&Cerrar proyecto", ""};
    TAction aFileQuit{"&Salir", "Cerrar el programa"};
    TAction aFileExport{"&Exportar Mapa de Siembra",
                        "Exporta los datos registrados a formato shape para ser usados en otro programa"};
    TAction aFileGenSeedRateMap{"&Exportar Prescripci\363n - KESTRA MAX",
                                "Use esta opci\363n para generar el Mapa de Prescripci\363n que debe colocar en la "
                                "tarjeta de la KESTRA MAX"};
    TAction aFileSHPSRMImport{"Importar Mapa de &Dosificaci\363n",
                              "El asistente de Importaci\363n de Mapas de Dosificaci\363n, le permite Exportar su "
                              "Mapa de Dosificaci\363n en el formato KESTRA MAX adem\341s de Visualizarlo y "
                              "Editarlo con Tellurion"};
    TAction aFileImportSRMFile{"Importar Mapa de Dosificaci\363n KESTRA", ""};
    TAction aFileImport{"Importar Per\355metro del Mapa",
                        "Para poder crear un Mapa de Dosificaci\363n, debe cargar el contorno registrado con su "
                        "COMPUTADORA DE SIEMBRA KESTRA o un GPS Garmin"};
    TAction aFileRTK{"&RTK", ""};
    TAction aFileMMCWizzard{"&Tarjeta",
                            "Mantenimiento de la tarjeta de registro de la COMPUTADORA DE SIEMBRA KESTRA"};
    TAction aFileApplyFilters{"Aplicar &Filtros", ""};
    TAction aFileMapData{"&Datos del mapa", "Editar informe de la siembra"};
    TAction aFilePrintPreview{"&Vista Previa", ""};
    TAction aFilePrintCfg{"&Configurar Impresora", "Configurar Impresora"};
    TAction aFilePrint{"&Imprimir", "Imprimir el Mapa"};
    TAction aToolInfo{"&Informaci\363n", "Muestra informaci\363n del punto se\361alado"};
    TAction aToolPan{"&Desplazar", "Le permite desplazar el Mapa con el Mouse"};
    TAction aToolZoom{"&Acercar/Alejar", "Le permite cambiar la escala de visualizaci\363n"};
    TAction aToolDistancePP{"D&istancia", "Al arrastrar el mouse mide la distancia entre dos puntos"};
    TAction aToolDistanceMP{"&Longitud", "Haga click en los puntos de quiebre de la trayectoria que desea medir"};
    TAction aToolArea{"A&rea", "Haga click en los v\351rtices del \341rea a medir"};
    TAction aToolIPZ{"Multi Funci\363n", "Herramienta m\372ltiple. Info+Arrastre+Zoom"};
    TAction aToolSRMAdd{"Agregar Area al Mapa de Dosificaci\363n", "Agregar Area de Dosificaci\363n"};
    TAction aToolSRMEdit{"Editar Mapa de Dosificaci\363n", "Editar Regi\363n de Dosificaci\363n"};
    TAction aToolSRMInfo{"Dosificaci\363n", "Info de Areas de Dosificaci\363n"};
    TAction aActionZoomIn{"Acercar", "Acercar", 0x71};
    TAction aActionZoomOut{"Alejar", "Alejar", 0x72};
    TAction aActionZoomAll{"Ver &Todo el Mapa", "Ver Todo el Mapa", 0x73};
    TAction aActionGoogleEarth{"&Visualizar en Google Earth",
                               "Visualizar en Google Earth. Debe tener instalado Google Earth en su equipo"};
    TAction aHlpChkPRGUpdate{"Buscar actualizaciones",
                             "Verifica si hay una nueva versi\363n de Tellurion disponible en internet"};
    TAction aHelpWeb{"&Sitio web", "Visite nuestra p\341gina web"};
    TAction aHelpMail{"&Cont\341ctenos", "Env\355enos un correo electr\363nico"};
    TAction aHelpShowLicence{"&Contrato de uso", ""};

    // ---- menu items (menus: 0 Archivo, 1 Ver, 2 Zoom, 3 Herramientas, 4 Ayuda) ----
    std::vector<std::unique_ptr<TMenuItem>> menuItems;
    TMenuItem* Nuevo1 = nullptr;
    TMenuItem* mnuFileOpen = nullptr;
    TMenuItem* mnuImportSRM = nullptr;
    TMenuItem* mnuRTK = nullptr;
    TMenuItem* mnuApplyFiltersSep = nullptr;
    TMenuItem* mnuApplyFilters = nullptr;
    TMenuItem* mnuViewMap = nullptr;
    TMenuItem* mnuViewList = nullptr;
    TMenuItem* mnuViewPreview = nullptr;
    TMenuItem* mnuToolInfo = nullptr;
    TMenuItem* mnuToolPan = nullptr;
    TMenuItem* mnuToolZoom = nullptr;
    TMenuItem* mnuToolDistance = nullptr;
    TMenuItem* mnuToolDistanceMP = nullptr;
    TMenuItem* mnuToolArea = nullptr;
    TMenuItem* mnuToolIPZSep = nullptr;
    TMenuItem* mnuToolIPZ = nullptr;
    TMenuItem* mnuSRMSep = nullptr;
    TMenuItem* mnuTutorial = nullptr;
    TMenuItem* mnuTutorialSep = nullptr;
    TMenuItem* mnuAboutCorvanta = nullptr;
    TMenuItem* mnuAboutZorvik = nullptr;
    TMenuItem* mnuAboutMiralta = nullptr;
    bool menuVerVisible = false;
    bool menuEnabled = true;

    // ---- controls ----
    // Behind every panel; takes the files dropped on the window.
    std::unique_ptr<TImage> imgBanner;
    std::unique_ptr<TMenuBar> mainMenu;
    std::unique_ptr<TPanel> pBtns;
    std::unique_ptr<TPanel> toolBarFile, toolBarTools, toolBarSRMTools, toolBarActions;
    std::vector<std::pair<std::unique_ptr<TSpeedButton>, TAction*>> toolButtons;
    std::unique_ptr<TPageControl> pcConfig;
    TTabSheet* tsFilter = nullptr;
    TTabSheet* tsOutput = nullptr;
    TTabSheet* tsTracks = nullptr;
    TTabSheet* tsMap = nullptr;
    TTabSheet* tsMonStatus = nullptr;
    TTabSheet* tsMonConfig = nullptr;
    TTabSheet* tsMonId = nullptr;
    std::vector<std::unique_ptr<TTabSheet>> pages;
    std::unique_ptr<TPanel> pMaps;
    std::unique_ptr<TLabel> lDrawParams;
    std::unique_ptr<TComboBox> cbDrawParams;
    std::unique_ptr<TPanel> pAreas, pSpeedParamsAVG, pSeedP10MParams, pSeedKGHAParams, pAlarmParams;
    std::unique_ptr<TCheckListBox> lbAreas;
    std::unique_ptr<TLabel> lAreas;
    std::unique_ptr<TRadioButton> rbModeGG, rbModeGF;
    std::unique_ptr<TEdit> ebspeedPAvg, ebspeedPAvgErr;
    int cspebPColorsAvg = 3;
    std::unique_ptr<TEdit> ebseedPPP10m, ebseedPPP10mErr;
    std::unique_ptr<TEdit> ebSeedKgHaUsed, ebSeedKgHaErr, ebSeedKgHa;
    std::unique_ptr<TLabel> lSeedKgHa;
    std::vector<std::pair<std::unique_ptr<TCheckBox>, int>> alarmBoxes;  // box, bit
    std::unique_ptr<TPanel> pMapCfg;
    std::unique_ptr<TRadioButton> rbLines, rbPoints, rbSurcoWidth;
    std::unique_ptr<TEdit> ebTitle, ebTrkWidth;
    std::unique_ptr<TCheckBox> chkbBkGrndBlack;
    std::unique_ptr<TButton> btnGenMap;
    // GPS settings (hidden pages).
    int cspebGFSeedDelay = 9;
    std::unique_ptr<TEdit> ebGMTime, ebMaxTrkP2PTime, ebMaxPDOP, ebMinSpeed, ebMaxDeltaV, ebMaxDeltaH,
        ebMaxDeltaDir, ebProjectionTo;
    std::unique_ptr<TCheckBox> chkbCompressTrk;
    std::unique_ptr<TPanel> pGBDData;
    // The point list (shown with "&Lista"; nothing fills it) and the lists
    // of the hidden monitor pages.
    std::unique_ptr<TListView> lvGbd, lvMonStatus, lvMonConfig, lvMonId;
    std::unique_ptr<TTabSet> tsetMap;
    std::unique_ptr<TStatusBar> sBar;
    TTimer timerStart, tmrClose, timerCursor;
    TOpenDialog OpenBinTrkDlg, dlgOpenImport, dlgOpenSRM, dlgOpenSHPImport;
    TSaveDialog dlgSave, dlgExport, dlgSRM;
    TPrintDialog dlgPrint;
    TPrinterSetupDialog dlgPrnCfg;

    bool GPSSettingsChanged() const { return gpsChanged_; }
    const CArray<int>& LotIndexList() const { return lotIndex_; }
    const CStringList& TempFiles() const { return tempFiles_; }
    bool Fading() const { return tmrClose.Enabled(); }

private:
    void BuildControls();
    void BuildMenus();
    void LayOut();
    void ResetAfterOpen(bool ok);
    void OpenOrFail();
    bool RunOpenJob(const std::vector<AnsiString>& files);
    // Saves the project under the name as a job; true when it was saved.
    bool SaveProjectAs(const AnsiString& name);
    void SwitchOffLotsWithoutSeed();
    TEdit* NumEdit(TControl* parent, int maxLen);
    void ShowParamPanel(TControl* panel);
    void EnableMainMenu(bool enabled);
    bool Busy() const;
    void ServePending();
    void ServePendingLater();
    void InstallEditorCallbacks();
    // After a dose-map import: screen points, view, controls, status, tool
    // 16 and the product shown.
    void ShowImportedDoseMap(bool firstProductWithAreas);
    int SelectedAlarmMask();
    IJobWindow& Jobs();

    std::unique_ptr<CFWPRGUpdateMngr> update_;
    bool gpsChanged_ = false;
    std::unique_ptr<CMainMap> map_;
    int filling_ = 0;
    CArray<int> lotIndex_;
    CStringList tempFiles_;
    bool stale_ = false;
    DWORD closeStart_ = 0;
    int fadeAlpha_ = 255;
    int fadeHeight_ = 0, fadeTop_ = 0;
    bool inJob_ = false;
    bool closeAllowed_ = false;
    bool built_ = false;
    WNDPROC bannerProc_ = nullptr;
    static LRESULT BannerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    std::vector<std::vector<AnsiString>> pendingOpens_;
    bool pendingUpdateNotice_ = false;
    int modal_ = 0;
    std::unique_ptr<IJobWindow> ownJobWindow_;
    TMapOwner mapOwner_;
    // Expires with the window (for work posted from the worker).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<TFormSRMEdit> doseEditor_;
    TFormPrintPreview* printPreview_ = nullptr;
    std::unique_ptr<TFormPrintPreview> ownPrintPreview_;
};
