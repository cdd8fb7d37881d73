// The main window's map tools, zoom actions, keys, dose-map tabs, exports,
// imports and help actions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/shell/FormAbout.h"
#include "app/shell/FormLicenceView.h"
#include "app/shell/FormMain.h"
#include "card/FWizzard.h"
#include "map/FormMapData.h"
#include "gis/Polygon.h"
#include "map/FormSRMEdit.h"
#include "map/FormShpImport.h"
#include "map/MonitorExport.h"
#include "platform/vcl/CLocale.h"
#include "foundation/Strings.h"
#include "platform/ui/Cursors.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Windows.h"
#include "update/ui/UpdateMngr.h"

namespace {
// Ties an action of the main window to a map tool number. The action is a pointer to member, so
// the table can be constant and SetMapTool applies it to its own form.
struct ToolEntry {
    TAction TFormMain::*action;
    int tool;
};
// A tool number without a row here would still reach the map control, but would leave each of
// these actions unchecked.
const ToolEntry kTools[] = {
    {&TFormMain::aToolInfo, 1},        {&TFormMain::aToolPan, 2},        {&TFormMain::aToolZoom, 4},
    {&TFormMain::aToolDistancePP, 8},  {&TFormMain::aToolDistanceMP, 9}, {&TFormMain::aToolArea, 10},
    {&TFormMain::aToolIPZ, 13},        {&TFormMain::aToolSRMAdd, 14},    {&TFormMain::aToolSRMEdit, 15},
    {&TFormMain::aToolSRMInfo, 16},
};
} // namespace

void TFormMain::aFilePrintExecute()
{
    if (dlgPrint.Execute()) map_->Control().Print();
}

void TFormMain::aFilePrintCfgExecute() { dlgPrnCfg.Execute(); }

// Hands out addresses of this form's members and of the map control, not copies, so the link must
// not be used after they are gone.
TPreviewOwner TFormMain::PreviewOwner()
{
    TPreviewOwner link;
    link.Map = &map_->Control();
    link.PrintSetup = &aFilePrintCfg;
    link.MapData = &aFileMapData;
    return link;
}

// A preview already set in printPreview_ wins. Otherwise one is built on the first call and kept,
// so later calls return the same window with the owner link it was built with.
TFormPrintPreview& TFormMain::PrintPreviewForm()
{
    if (printPreview_) return *printPreview_;
    if (!ownPrintPreview_) ownPrintPreview_ = std::make_unique<TFormPrintPreview>(this, PreviewOwner());
    return *ownPrintPreview_;
}

void TFormMain::aFilePrintPreviewExecute()
{
    // Raised while the modal loop runs. It is a counter and not a flag, so a dialog closed inside
    // another one does not end the outer one's modal state.
    ++modal_;
    PrintPreviewForm().ShowModal();
    --modal_;
}

// Builds the editor on first use. mapOwner_ is filled in first because the editor receives its
// address, and the callbacks in it act on this form.
TFormSRMEdit& TFormMain::DoseEditor()
{
    if (!doseEditor_) {
        mapOwner_.Project = &Project();
        mapOwner_.Redraw = [this] { map_->Redraw(); };
        mapOwner_.ShowProductTab = [this](int tab) { tsetMap->SetTabIndex(tab); };
        // Worked out at each call, so the editor gets the panel's present bounds even after the
        // window was resized.
        mapOwner_.DataPanelRect = [this] {
            return TRect(pGBDData->Left(), pGBDData->Top(), pGBDData->Left() + pGBDData->Width(),
                         pGBDData->Top() + pGBDData->Height());
        };
        doseEditor_ = std::make_unique<TFormSRMEdit>(this, &mapOwner_);
    }
    return *doseEditor_;
}

void TFormMain::InstallEditorCallbacks()
{
    CGBDEditObj& editor = Project().SeedRateMap.Editor;
    editor.OnEdit = [this](CGBDEditObj*, CGISObject* object) {
        auto* polygon = dynamic_cast<DPolygon*>(object);
        // Only a DPolygon whose Type is 13 goes to the editor, and the editor's answer is passed
        // on. Anything else, null included, closes the current edit and returns false.
        if (object && object->Type == 13 && polygon) return DoseEditor().EditPolygon(polygon);
        DoseEditor().EditPolygon(nullptr);
        return false;
    };
    editor.OnSelect = [this](CGBDEditObj*, CGISObject* object) {
        // Moving to another object of type 13 keeps the editor as it is; any other selection, or
        // none, closes it.
        if (object && object->Type == 13) return;
        // A job's reset clears the selection on the worker: the editor is
        // closed on the UI thread.
        std::weak_ptr<bool> alive = alive_;
        auto close = [this, alive] {
            // A posted call can run after the form is gone, so the token is tested before any
            // member is touched. doseEditor_ is read directly because DoseEditor() would create
            // the window just to close it.
            if (!alive.expired() && doseEditor_) doseEditor_->EditPolygon(nullptr);
        };
        if (IsUiThread()) close();
        else PostToUiThread(close);
    };
    // The prescription map also changes inside jobs on the worker: the
    // action and the menu are updated on the UI thread.
    Project().SeedRateMap.OnChange = [this](CSeedRateMap*) {
        std::weak_ptr<bool> alive = alive_;
        auto update = [this, alive] {
            if (alive.expired()) return;
            // The map is examined when the update runs, not when it is posted, so a late call
            // still shows the current state.
            aFileGenSeedRateMap.Enabled = !Project().SeedRateMap.IsEmpty();
            RefreshMenu();
        };
        if (IsUiThread()) update();
        else PostToUiThread(update);
    };
}

// Checks the one action that matches the tool, then passes the tool on. Leaving tool 15, the one
// of aToolSRMEdit, also hides the editor if it was ever built.
void TFormMain::SetMapTool(int tool)
{
    for (const ToolEntry& t : kTools) (this->*t.action).Checked = t.tool == tool;
    map_->SetTool(tool);
    if (tool != 15 && doseEditor_) doseEditor_->Hide();
    RefreshMenu();
}

// Asks for the product and dose of a new area. Both outputs are written even after a cancel, so
// the caller must go by the result: confirmed with product 2 gives true, confirmed with -1 gives
// false.
bool TFormMain::OnNewArea(int& product, int& dose)
{
    ++modal_;
    const bool confirmed = DoseEditor().QueryNewDose();
    --modal_;
    product = DoseEditor().ProductIndex();
    dose = DoseEditor().GetDose();
    // None selected gives -1, which is below 4 too.
    return confirmed && product >= 0 && product < 4;
}

// Measures the prescription with no single product chosen, by setting CurrentProduct to -1 for the
// measurement and then putting the old value back.
CGISObjectArea TFormMain::PrescriptionBox()
{
    CSeedRateMap& srm = Project().SeedRateMap;
    const int current = srm.CurrentProduct;
    srm.CurrentProduct = -1;
    srm.UpdateExtents();
    CGISObjectArea box(srm.MinX, srm.MinY, srm.MaxX, srm.MaxY);
    srm.CurrentProduct = current;
    // The extents must match the restored product again. If it was -1 already, the ones just
    // computed are right.
    if (current != -1) srm.UpdateExtents();
    box.Inflate(0.15);
    return box;
}

void TFormMain::aFileGenSeedRateMapExecute()
{
    // A name is proposed only until the first accepted choice, which fills InitialDir.
    if (dlgSRM.InitialDir.IsEmpty()) {
        dlgSRM.InitialDir = Project().FileName;
        AnsiString name = Project().FileName;
        const int dot = name.LastDelimiter(".");
        // The dot counts as an extension only after the last slash: "/a/field.gbd" has its dot at
        // 9 and slash at 3 and becomes "/a/field", while "/a.b/field" stays whole. An empty name
        // stays empty, so a bare ".srm" is not proposed.
        if (dot > name.LastDelimiter("/")) name = name.SubString(1, dot - 1);
        dlgSRM.FileName = name.IsEmpty() ? name : name + ".srm";
    }
    ++modal_;
    const bool chosen = dlgSRM.Execute();
    --modal_;
    if (!chosen) return;
    dlgSRM.InitialDir = dlgSRM.FileName;
    AnsiString file = dlgSRM.FileName;
    const int dot = file.LastDelimiter(".");
    // Whatever extension was typed is replaced: "plan.txt" and "plan" both end as "plan.srm".
    if (dot > file.LastDelimiter("/")) file = file.SubString(1, dot - 1);
    file += ".srm";
    // One box serves both writers, so the prescription file and its map cover the same area.
    CGISObjectArea box = PrescriptionBox();
    SetStatusText("Generando la Prescripci\363n...");
    SetLastError(0);
    // The shared error text belongs to this attempt only.
    SetErrorText(AnsiString());
    // A file the user chose to overwrite is not removed when the new one
    // cannot be written (the writer replaces it only on success).
    const bool existed = ::access(ToSystemPath(file).c_str(), F_OK) == 0;
    auto fail = [this](const char* text) {
        SetStatusText("ERROR");
        AnsiString msg = text;
        const AnsiString err = GetErrorText();
        if (!err.IsEmpty()) msg += "\r\r" + err;
        MessageBox(Handle(), msg.c_str(), "ERROR", MB_OK | MB_ICONERROR);
    };
    if (!Project().SeedRateMap.GenerateSRMFile(file, 1, &box)) {
        fail("No se pudo generar la prescripci\363n.");
        if (!existed) DeleteFile(file.c_str());
        return;
    }
    // The prescription file is already written here and stays on disk if only this second output
    // fails.
    if (!ExportSRMGBM(Project().SeedRateMap, *Project().GetTargetProjection(), file, 0.1, &box)) {
        fail("No se pudo generar el mapa de la prescripci\363n.");
        return;
    }
    SetStatusText("Operaci\363n Exitosa");
}

void TFormMain::aFileSHPSRMImportExecute()
{
    // Called for its side effect: it fills mapOwner_, which the wizard is given below.
    DoseEditor();
    bool added = false;
    {
        TFormWizzardSHPImport wizard(this, TShpImportServices{});
        ++modal_;
        added = wizard.Execute(&mapOwner_);
        --modal_;
    }
    if (!added) return;
    ShowImportedDoseMap(false);
}

// Brings the window up to date after either import. The project's selections are refreshed before
// they are tested, and the view zooms out only when nothing is selected.
void TFormMain::ShowImportedDoseMap(bool firstProductWithAreas)
{
    CGBDPjt& p = Project();
    p.UpdateScreen(&map_->Control());
    p.UpdateSelections();
    if (!p.GetSelection() || p.GetSelection()->GetCount() == 0) map_->ZoomAll();
    UpdateFromProject();
    UpdateActions();
    CGBDRecordSel* all = p.GetSel(GBDSEL_ALL);
    all->Refresh();
    SetStatusText(AnsiString(FormatC("%d puntos.", int(all->PointCount))));
    SetMapTool(16);
    int product = 0;
    if (firstProductWithAreas) {
        // Takes the lowest of the first four layers that holds areas: with layer 0 empty and 1 and
        // 2 filled it picks 1. If all are empty, product 0 remains.
        for (int i = 0; i < 4 && i < int(p.SeedRateMap.Layers.GetCount()); ++i)
            if (p.SeedRateMap.Layers[i]->GetCount() > 0) {
                product = i;
                break;
            }
    } else {
        // A negative answer, meaning no product, becomes 0 so that a product tab is shown.
        product = std::max(0, p.SeedRateMap.SelectProduct());
    }
    tsetMap->SetTabIndex(product + 1);
    // Needed when setting the tab has not itself moved CurrentProduct; the extents are recomputed
    // only on a real change.
    if (p.SeedRateMap.CurrentProduct != product) {
        p.SeedRateMap.CurrentProduct = product;
        p.SeedRateMap.UpdateExtents();
    }
    map_->Redraw();
}

void TFormMain::aFileImportSRMFileExecute()
{
    ++modal_;
    const bool chosen = dlgOpenSRM.Execute();
    --modal_;
    if (!chosen) return;
    dlgOpenSRM.InitialDir = dlgOpenSRM.FileName;
    CGBDPjt& p = Project();
    if (!p.SeedRateMap.ImportSRMFile(dlgOpenSRM.FileName)) {
        MessageBox(Handle(), "No se pudo cargar el Mapa", "ERROR", MB_OK | MB_ICONERROR);
        return;
    }
    ShowImportedDoseMap(true);
}

void TFormMain::tsetMapChange()
{
    CSeedRateMap& srm = Project().SeedRateMap;
    // Tab 0 stands for no single product, so tab 0 gives -1 and tab 3 gives product 2.
    const int p = tsetMap->TabIndex() - 1;
    if (p == srm.CurrentProduct) return;
    srm.CurrentProduct = p;
    srm.UpdateExtents();
    map_->Redraw();
    SelectEditorProduct(p);
    // Tools 1 and 16 are exchanged as the view moves between no product and a product. Any other
    // tool, such as pan, stays active.
    if (p >= 0 && map_->Tool() == 1) SetMapTool(16);
    else if (p < 0 && map_->Tool() == 16) SetMapTool(1);
}

void TFormMain::SelectEditorProduct(int product)
{
    // Values outside 0 to 3 clear the list's selection. The editor is created here if it does not
    // exist yet.
    DoseEditor().lbProduct->SetItemIndex(product >= 0 && product < 4 ? product : -1);
}

void TFormMain::LoadMapCursors()
{
    // Slots already filled are skipped, so a repeated call loads nothing twice.
    for (int n = 1; n <= GBDMAP_CUR_COUNT; ++n)
        if (!Screen->Cursors.Get(n)) Screen->Cursors[n] = LoadCursor(HInstance, GBDMapCursorName(n));
}

void TFormMain::OnCursor(int cursor)
{
    // The map control may change its cursor inside a job, on the worker.
    std::weak_ptr<bool> alive = alive_;
    auto show = [this, alive, cursor] {
        if (!alive.expired()) SetControlCursor(pGBDData.get(), TCursor(cursor));
    };
    if (IsUiThread()) show();
    else PostToUiThread(show);
}

// The wheel position arrives in screen coordinates and is converted to the map window's own.
// Without a map window the event is reported as not handled.
bool TFormMain::FormMouseWheel(int screenX, int screenY, int delta, int shift)
{
    HWND mapWindow = map_->Window();
    if (!mapWindow) return false;
    POINT p{screenX, screenY};
    ScreenToClient(mapWindow, &p);
    return map_->MouseWheel(p.x, p.y, delta, shift);
}

void TFormMain::mnuViewMapClick()
{
    mnuViewMap->OwnChecked = true;
    mnuViewList->OwnChecked = false;
    lvGbd->SetVisible(false);
    RefreshMenu();
}

void TFormMain::mnuViewListClick()
{
    mnuViewList->OwnChecked = true;
    mnuViewMap->OwnChecked = false;
    lvGbd->SetVisible(true);
    RefreshMenu();
}

void TFormMain::mnuViewPreviewClick() { map_->Control().DrawSeedInfo(); }

void TFormMain::ZoomAtCentre(double factor)
{
    // The centre of the map area in the map window's coordinates.
    const int x = pGBDData->Width() / 2;
    // Integer halves: a panel of 801 by 600 zooms at 400, 300.
    const int y = pGBDData->Height() / 2;
    map_->ZoomAt(factor, x, y);
}

bool TFormMain::FormKeyDown(int vk, int shift)
{
    // The zoom shortcuts come before the visibility and focus tests, so they work from any
    // control. The key counts as handled whatever Execute returns.
    for (TAction* a : {&aActionZoomIn, &aActionZoomOut, &aActionZoomAll})
        if (a->ShortCut == vk) return a->Execute() || true;
    if (!pGBDData->Visible()) return false;
    // Keys typed in the page control or another active control stay there;
    // the form itself or the map panel pass them to the map tool.
    if (FocusWithin(pcConfig.get())) return false;
    // Rejects the key when focus is in a child of this form other than the map panel or the
    // banner.
    if (FocusWithin(this) && !Focused() && !FocusWithin(pGBDData.get()) && !FocusWithin(imgBanner.get()))
        return false;
    switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_ADD:
    case VK_SUBTRACT:
    case VK_HOME:
        map_->KeyDown(vk, shift);
        return true;
    default:
        return false;
    }
}

void TFormMain::aFileExportExecute()
{
    if (dlgExport.InitialDir.IsEmpty()) {
        dlgExport.InitialDir = Project().FileName;
        AnsiString name = Project().FileName;
        const int dot = name.LastDelimiter(".");
        if (dot > name.LastDelimiter("/")) name = name.SubString(1, dot - 1);
        dlgExport.FileName = name.IsEmpty() ? name : name + ".shp";
    }
    ++modal_;
    const bool chosen = dlgExport.Execute();
    --modal_;
    if (!chosen) return;
    dlgExport.InitialDir = dlgExport.FileName;
    // The filter index counts from 1 and the mode from 0: index 3 gives mode 2, and 0 or less
    // falls back to mode 0.
    const int mode = dlgExport.FilterIndex < 1 ? 0 : dlgExport.FilterIndex - 1;
    if (!Project().ExportSHP(dlgExport.FileName, mode))
        MessageBox(Handle(), "No se pudo completar la operaci\363n", "ERROR!", MB_OK | MB_ICONERROR | MB_TOPMOST);
}

// Tries three places in turn: a new file in a private folder, a name in the temporary folder, and,
// if that folder's name is empty or longer than 259, a name beside the program.
AnsiString TFormMain::MakeKMLFileName(const AnsiString& tempFolder, const AnsiString& programFile)
{
    auto besideProgram = [&] {
        AnsiString name = programFile;
        const int dot = name.LastDelimiter(".");
        if (dot > name.LastDelimiter("/")) name = name.SubString(1, dot - 1);
        return name + ".kml";
    };
    if (tempFolder.Length() < 1 || tempFolder.Length() > 259) return besideProgram();
    // A private folder of this process (mode 0700) holds the documents; each
    // is created there exclusively under its final name and kept.
    static std::string folder;
    // The folder is made once and reused by later calls, whatever tempFolder they pass. After a
    // failure it stays empty, so the next call tries again.
    if (folder.empty()) {
        std::string base = ToSystemPath(tempFolder);
        if (base.empty() || base.back() != '/') base += '/';
        std::string templ = base + "tellurion-kml-XXXXXX";
        // mkdtemp writes the final name over the X characters in place, so templ holds the real
        // path afterwards.
        if (mkdtemp(templ.data())) folder = templ;
    }
    if (!folder.empty()) {
        static unsigned counter = 0;
        for (int tries = 0; tries < 1000; ++tries) {
            char name[64];
            // The counter rises before use, so the first name is TQR0001.kml; the mask keeps four
            // digits, and the 65536th is TQR0000.kml.
            std::snprintf(name, sizeof name, "/TQR%04X.kml", ++counter & 0xFFFFu);
            const std::string path = folder + name;
            // O_EXCL makes an existing name fail, and the loop moves on to the next number. The
            // empty file left behind keeps the name taken until the export writes it.
            const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                return FromSystemPath(path);
            }
        }
    }
    // Reached without a private folder or a free number. "/tmp" and "/opt/app/tool.exe" give
    // "/tmp/tool.kml", which is not created here.
    AnsiString prog = programFile;
    const int slash = prog.LastDelimiter("/");
    if (slash > 0) prog = prog.SubString(slash + 1, prog.Length() - slash);
    AnsiString dir = tempFolder;
    // AnsiString counts from 1, so this is the last character; the length test above guarantees
    // there is one.
    if (dir[dir.Length()] != '/') dir += "/";
    const int dot = prog.LastDelimiter(".");
    if (dot > 0) prog = prog.SubString(1, dot - 1);
    return dir + prog + ".kml";
}

void TFormMain::aActionGoogleEarthExecute()
{
    int style = 3;
    if (!BuildColorScale(style)) return;
    EnableMainMenu(false);
    char temp[300] = {};
    const DWORD n = GetTempPath(sizeof temp, temp);
    char module[1024] = {};
    GetModuleFileName(nullptr, module, sizeof module);
    // A result as large as the buffer means the path did not fit, so an empty folder is passed and
    // the name beside the program is used.
    const AnsiString file = MakeKMLFileName(n > 0 && n < sizeof temp ? AnsiString(temp) : AnsiString(),
                                            AnsiString(module));
    // Listed before the export runs, so the file is recorded even if the export fails.
    tempFiles_.Add(file);
    CGBDProc proc(map_.get(), &Jobs());
    bool ok = false;
    inJob_ = true;
    try {
        ok = proc.ExportKML(file, cbDrawParams->ItemIndex(), style, 100.0f);
    } catch (...) {
        // An exception is turned into a plain failure, so inJob_ is cleared and the menu enabled
        // again on every outcome.
        ok = false;
    }
    inJob_ = false;
    if (ok) ShellOpen(file);
    else MessageBox(Handle(), "No se pudo crear el archivo temporal", "ERROR", MB_OK | MB_ICONERROR);
    EnableMainMenu(true);
    ServePendingLater();
}

void TFormMain::aFileImportExecute()
{
    ++modal_;
    const bool chosen = dlgOpenImport.Execute();
    --modal_;
    if (!chosen) return;
    dlgOpenImport.InitialDir = dlgOpenImport.FileName;
    TStringList list;
    for (const AnsiString& f : dlgOpenImport.Files) list.Add(f);
    CGBDPjt& p = Project();
    bool ok = false;
    if (dlgOpenImport.FilterIndex == 1) ok = p.ImportGarminFiles(&list);
    else if (dlgOpenImport.FilterIndex == 2) ok = p.ImportGBDFiles(&list);
    else return;
    p.UpdateSelections();
    // The selection is tested as well as the result: an import that succeeds but leaves nothing
    // selected is reported as an error too.
    if (!ok || !p.GetSelection() || p.GetSelection()->GetCount() == 0) {
        MessageBox(Handle(), "Error al cargar el archivo\r\n", "ERROR", MB_OK | MB_ICONERROR);
        return;
    }
    FillLotList();
    map_->ZoomAll();
    UpdateActions();
}

void TFormMain::aHelpWebExecute() { ShellOpen(WebAddress); }

void TFormMain::aHelpMailExecute() { ShellOpen("mailto:" + SupportMail); }

void TFormMain::aHelpShowLicenceExecute()
{
    TFormLicenceView view;
    ++modal_;
    view.ShowModal();
    --modal_;
}

void TFormMain::aHlpChkPRGUpdateExecute() { update_->CheckForUpdate(true); }

void TFormMain::aFileMMCWizzardExecute()
{
    TFormWizzard wizard(this);
    ++modal_;
    wizard.ShowModal();
    --modal_;
}
