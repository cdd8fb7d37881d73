// The main window's frame: construction, layout, menus, the files that
// reach the project (menu, drop, command line, hand-off), new, save and
// close, the save prompt, the action states, status and caption, and the
// close with its fade.
#include "app/shell/FormMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/shell/FormNotify.h"
#include "app/shell/FormProgress.h"
#include "app/shell/FormSplash.h"
#include "app/shell/Startup.h"
#include "formats/draw/MonDraw.h"
#include "map/FormSRMEdit.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/Cursors.h"
#include "platform/ui/ShellWindow.h"
#include "platform/ui/UiHost.h"
#include "platform/win/Clock.h"
#include "platform/win/Windows.h"
#include "update/ui/UpdateMngr.h"

namespace {
// The program-wide guard of OpenFiles (a job's progress window pumps
// messages, so a drop or hand-off may arrive inside it).
volatile LONG g_openGuard = 0;

// Counts entries instead of waiting. InterlockedExchangeAdd returns the old value, so only the
// caller that finds 0 has entered set. A nested open finds 1 and is refused; its destructor takes
// back its own count and leaves the outer one in place.
struct OpenGuard {
    bool entered;
    OpenGuard() { entered = InterlockedExchangeAdd(&g_openGuard, 1) == 0; }
    ~OpenGuard() { InterlockedExchangeAdd(&g_openGuard, -1); }
};

// Paints the banner picture (a BMP resource) stretched over the window.
void PaintBanner(HWND hwnd)
{
    // The picture without its file header, in aligned storage; its offset
    // of the bits from the header's start; empty when there is none.
    struct Dib {
        std::vector<uint32_t> words;
        size_t bytes = 0, bitsAt = 0;
    };
    // The resource is read and checked once, on the first paint. A failure is remembered as well:
    // dib stays empty and later paints go straight to the white fill.
    static const Dib dib = [] {
        Dib d;
        HRSRC res = FindResource(HInstance, "IDB_BANNER", "BITMAP");
        const auto* data = res ? static_cast<const uint8_t*>(LockResource(LoadResource(HInstance, res))) : nullptr;
        const size_t size = res ? SizeofResource(HInstance, res) : 0;
        // The 14 bytes are the BMP file header; the picture must hold more than that and the info
        // header together.
        if (!data || size <= 14 + sizeof(BITMAPINFOHEADER) || data[0] != 'B' || data[1] != 'M') return d;
        uint32_t offset = 0;
        // Copied by memcpy because byte 10 is not aligned for a 32-bit read.
        std::memcpy(&offset, data + 10, 4);
        if (offset < 14 + sizeof(BITMAPINFOHEADER) || offset >= size) return d;
        d.bytes = size - 14;
        // The offset in the file counts from the file header, which is dropped here: 54 becomes
        // 40.
        d.bitsAt = offset - 14;
        // Rounded up to whole words, so 1001 bytes take 251 words.
        d.words.resize((d.bytes + 3) / 4);
        std::memcpy(d.words.data(), data + 14, d.bytes);
        return d;
    }();
    PAINTSTRUCT ps{};
    // BeginPaint marks the window as painted. It is called even without a picture, since otherwise
    // Windows would keep sending WM_PAINT, and it needs the EndPaint below.
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc{};
    GetClientRect(hwnd, &rc);
    bool drawn = false;
    if (dc && dib.bytes) {
        const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.words.data());
        const auto* bits = reinterpret_cast<const uint8_t*>(dib.words.data()) + dib.bitsAt;
        const BITMAPINFOHEADER& head = info->bmiHeader;
        if (head.biWidth > 0 && head.biHeight != 0) {
            SetStretchBltMode(dc, HALFTONE);
            // A negative biHeight marks a bitmap stored from the top down, so the row count is its
            // absolute value.
            drawn = gdi::StretchDib(dc, 0, 0, rc.right, rc.bottom, 0, 0, head.biWidth, std::abs(head.biHeight), info,
                                    dib.bitsAt, bits, dib.bytes - dib.bitsAt, SRCCOPY) != 0;
        }
    }
    if (dc && !drawn) PatBlt(dc, 0, 0, rc.right, rc.bottom, WHITENESS);
    EndPaint(hwnd, &ps);
}

const char* const kSaveSeedingText = "Ha efectuado cambios en su mapa de siembra\n\r\277Desea guardarlos?";
const char* const kSaveDoseText = "Ha efectuado cambios en su mapa de dosificaci\363n\n\r\277Desea guardarlos?";
} // namespace

// The order matters: the controls come first, then the update manager, which takes the window
// handle and WM_USER as its message, then the map. FormCreate runs last because it uses all of
// them.
TFormMain::TFormMain(bool saveSettings)
{
    BuildControls();
    update_ = std::make_unique<CFWPRGUpdateMngr>(kApplicationTitle, kMainProductCode, kMainVersionText, Handle(),
                                                 WM_USER);
    map_ = std::make_unique<CMainMap>(saveSettings);
    ApplicationTitle() = kApplicationTitle;
    filling_ = 0;
    cbDrawParams->SetItemIndex(0);
    InstallMonMessageBoxes();
    FormCreate();
}

// Callbacks are cut before anything is destroyed, so that no event reaches a half-dismantled form.
// The objects follow, the map control after the parts that use it.
TFormMain::~TFormMain()
{
    OnCloseQuery = nullptr;
    OnClose = nullptr;
    OnResize = nullptr;
    OnMouseWheel = nullptr;
    alive_.reset();
    Project().SeedRateMap.Editor.OnEdit = nullptr;
    Project().SeedRateMap.Editor.OnSelect = nullptr;
    Project().SeedRateMap.OnChange = nullptr;
    doseEditor_.reset();
    timerStart.SetEnabled(false);
    tmrClose.SetEnabled(false);
    DragAcceptFiles(Handle(), FALSE);
    if (HWND banner = ControlWindow(imgBanner.get()); banner && bannerProc_) {
        DragAcceptFiles(banner, FALSE);
        // The banner gets its own procedure back and loses the pointer to this form, so a late
        // message cannot reach a destroyed object.
        SetWindowLongPtr(banner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(bannerProc_));
        SetWindowLongPtr(banner, GWLP_USERDATA, 0);
    }
    tempFiles_.Clear();
    ownPrintPreview_.reset();  // it draws with the map control
    map_.reset();
    update_.reset();
}

// Prefers the window given to Wire. Without one it makes its own progress window on the first job
// and keeps it for the next ones.
IJobWindow& TFormMain::Jobs()
{
    if (JobWindow) return *JobWindow;
    if (!ownJobWindow_) {
        auto progress = std::make_unique<TFormProgress>(this);
        progress->FormCreate(&Project());
        ownJobWindow_ = std::move(progress);
    }
    return *ownJobWindow_;
}

void TFormMain::Wire(TFormNotify& notify, IJobWindow& jobWindow, CGISObject** progressRoot)
{
    // Only the address is kept, so the job window must outlive its use by this form.
    JobWindow = &jobWindow;
    if (progressRoot) *progressRoot = &Project();
    notify.OnBringToFront = [this] {
        if (!Visible()) Show();
    };
    // The prompt waits until the names are served (after any job).
    notify.OnAskSaveChanges = [] { return true; };
    // The names are queued and served from a posted call, so the hand-off handler returns before
    // any prompt or job starts.
    notify.OnOpenFiles = [this](const std::vector<AnsiString>& names) {
        pendingOpens_.push_back(names);
        PostToUiThread([this] { ServePending(); });
    };
    notify.OnCloseMain = [this] { Close(); };
}

LRESULT TFormMain::BannerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Null once the destructor has cleared it; the message then goes to DefWindowProc.
    auto* self = reinterpret_cast<TFormMain*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    // The banner lies behind the panels: what reaches it reaches the form.
    if (self && msg == WM_PAINT) {
        PaintBanner(hwnd);
        return 0;
    }
    if (self && (msg == WM_DROPFILES || msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MOUSEWHEEL))
        return self->WndProc(msg, wParam, lParam);
    return self && self->bannerProc_ ? CallWindowProc(self->bannerProc_, hwnd, msg, wParam, lParam)
                                     : DefWindowProc(hwnd, msg, wParam, lParam);
}

// True while a job runs, while a modal window or prompt counted in modal_ is open, or while
// OpenFiles is at work in any main window.
bool TFormMain::Busy() const { return inJob_ || modal_ > 0 || g_openGuard != 0; }

void TFormMain::ServePending()
{
    // Busy is tested again on each turn because the prompt and the job process messages. The entry
    // leaves the queue before the prompt, so a nested call cannot serve it twice. Two hand-offs
    // that arrived during a load are opened one after the other, each after its own prompt; names
    // whose prompt is cancelled are dropped.
    while (!Busy() && !pendingOpens_.empty()) {
        std::vector<AnsiString> names = pendingOpens_.front();
        pendingOpens_.erase(pendingOpens_.begin());
        if (AskSaveChanges()) OpenFiles(names);
    }
    if (!Busy() && pendingUpdateNotice_) {
        // Cleared before the window opens. Several notices that arrive while busy therefore become
        // one.
        pendingUpdateNotice_ = false;
        // Keeps drops out and hand-offs queued while the notice is open.
        ++modal_;
        update_->ShowNewVersion();
        --modal_;
    }
}

void TFormMain::FormCreate()
{
    update_->CreateForms();
    // Tool tags of the menu items.
    mnuToolDistance->Tag = 8;
    mnuToolDistanceMP->Tag = 9;
    mnuToolArea->Tag = 10;
    mnuToolInfo->Tag = 1;
    mnuToolPan->Tag = 2;
    mnuToolZoom->Tag = 4;
    LoadMapCursors();
    // Of the three about entries, only the Zorvik one ends up visible.
    mnuAboutCorvanta->OwnVisible = false;
    mnuAboutMiralta->OwnVisible = false;
    mnuAboutZorvik->OwnVisible = false;
    mnuAboutZorvik->OwnVisible = true;
    SetMapTool(1);
    ShowGPSSettings();
    pcConfig->SetVisible(true);
    pcConfig->SetEnabled(true);
    pcConfig->SetActivePage(tsMap);
    lSeedKgHa->SetVisible(false);
    ebSeedKgHa->SetVisible(false);
    menuVerVisible = false;
    mnuViewMap->OwnChecked = true;
    mnuViewList->OwnChecked = false;
    // The pages other than tsMap lose their tabs; FormShow repeats this.
    for (int i = 0; i < pcConfig->PageCount(); ++i) pcConfig->Page(i)->SetTabVisible(pcConfig->Page(i) == tsMap);
    tsetMap->SetVisible(false);
    mnuRTK->OwnVisible = false;
    mnuApplyFilters->OwnVisible = false;
    mnuApplyFiltersSep->OwnVisible = false;
    mnuToolIPZSep->OwnVisible = false;
    aToolIPZ.Visible = false;
    mnuSRMSep->OwnVisible = false;
    InstallEditorCallbacks();
    aFileSHPSRMImport.Visible = aFileSHPSRMImport.Enabled = true;
    aFileImport.Visible = aFileImport.Enabled = true;
    toolBarSRMTools->SetVisible(true);
    aToolSRMAdd.Visible = aToolSRMEdit.Visible = aToolSRMInfo.Visible = true;
    DragAcceptFiles(Handle(), TRUE);
    // Files dropped on the window land on the banner behind the panels.
    HWND banner = ControlWindow(imgBanner.get());
    // Stored before the procedure is replaced, because BannerProc looks for the form from its
    // first message on. Until bannerProc_ is assigned, it falls back to DefWindowProc.
    SetWindowLongPtr(banner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    bannerProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(banner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFormMain::BannerProc)));
    DragAcceptFiles(banner, TRUE);
    UpdateFromProject();
    UpdateActions();
    // The tool bars without the buttons of hidden actions.
    LayOut();
}

// Attaches the map to its panel and connects the map's events to this form, which is possible only
// once the panel's window exists. The refresh from the project follows, and the start timer comes
// last.
void TFormMain::FormShow()
{
    if (ShowSplashOnShow) {
        TFormSplash splash;
        // The splash runs its own message loop; the count makes hand-offs that arrive meanwhile
        // wait in the queue.
        ++modal_;
        splash.ShowModal();
        --modal_;
    }
    map_->Attach(ControlWindow(pGBDData.get()));
    const int w = pGBDData->Width(), h = pGBDData->Height();
    // The lower bound keeps the size positive: a panel 6 wide would otherwise give -4.
    map_->SetSize(std::max(1, w - 10), std::max(1, h - 10));
    map_->SetSize(std::max(1, w), std::max(1, h));
    map_->Control().SetOnCursor([this](void*, int32_t cursor) { OnCursor(cursor); }, this);
    map_->Control().SetOnStatusText([this](void*, const AnsiString& text) { SetStatusText(text); }, this);
    map_->Control().SetOnMapLink([](void*, const AnsiString&) {}, this);
    map_->Control().OnNewAreaOwner = this;
    map_->Control().OnNewArea = [this](void*, int32_t& product, int32_t& dose) {
        // The locals give both outputs a defined value even when OnNewArea answers false: product
        // -1 and dose 0 unless it changed them.
        int p = -1, d = 0;
        const bool ok = OnNewArea(p, d);
        product = p;
        dose = d;
        return ok;
    };
    for (int i = 0; i < pcConfig->PageCount(); ++i) pcConfig->Page(i)->SetTabVisible(pcConfig->Page(i) == tsMap);
    pcConfig->SetActivePage(tsMap);
    ShowGPSSettings();
    UpdateFromProject();
    UpdateActions();
    cbDrawParamsChange();
    map_->Refresh();
    // Files from the command line are opened by the timer, so the window is already shown when
    // their job starts.
    timerStart.SetEnabled(true);
}

void TFormMain::FormResize() { LayOut(); }

void TFormMain::FormMouseDown(int, int y)
{
    // Only a click strictly between the upper panels and the status bar takes the focus. While the
    // pages are hidden, the button panel's lower edge is the upper limit.
    const int top = pcConfig->Visible() ? pcConfig->Top() + pcConfig->Height() : pBtns->Top() + pBtns->Height();
    if (y > top && y < sBar->Top()) SetFocus();
}

void TFormMain::timerStartTimer()
{
    // Switched off first, so it fires once. The prompt and the job below process messages, and
    // another tick could otherwise open the files again.
    timerStart.SetEnabled(false);
    if (!CommandLine.empty() && AskSaveChanges()) OpenFiles(CommandLine);
    if (SilentUpdateCheck) update_->CheckForUpdate(false);
    ++StartTimerRuns;
}

LRESULT TFormMain::WndProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_DROPFILES) {
        HDROP drop = reinterpret_cast<HDROP>(wParam);
        // A drop during a job or a modal form is ignored before any prompt.
        if (Busy() || !AskSaveChanges()) {
            // The drop handle is owned here and must be released on this path too.
            DragFinish(drop);
            return 0;
        }
        std::vector<AnsiString> names;
        // The index 0xFFFFFFFF asks for the number of files.
        const UINT n = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
            // With no buffer the call answers the length without the NUL. A name of 12 characters
            // gets 13 bytes, and the resize below removes the NUL again.
            const UINT len = DragQueryFile(drop, i, nullptr, 0);
            std::string buf(size_t(len) + 1, '\0');
            DragQueryFile(drop, i, buf.data(), len + 1);
            buf.resize(len);
            names.push_back(AnsiString(buf));
        }
        // The names are copied by now, so the handle need not stay open during a long load.
        DragFinish(drop);
        OpenFiles(names);
        return 0;
    }
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN) {
        // The 16-bit casts keep the sign, as a coordinate can be negative.
        FormMouseDown(int16_t(LOWORD(lParam)), int16_t(HIWORD(lParam)));
        return 0;
    }
    if (msg == WM_MOUSEWHEEL) {
        const int keys = GET_KEYSTATE_WPARAM(wParam);
        // Shift becomes bit 4 and Control bit 8, so both together pass 12.
        const int shift = ((keys & MK_SHIFT) ? 4 : 0) | ((keys & MK_CONTROL) ? 8 : 0);
        FormMouseWheel(int16_t(LOWORD(lParam)), int16_t(HIWORD(lParam)), GET_WHEEL_DELTA_WPARAM(wParam), shift);
        return 0;
    }
    if (msg == WM_USER) {
        // This is the message number given to the update manager in the constructor. The notice is
        // only marked here and is shown by ServePending when nothing else runs.
        pendingUpdateNotice_ = true;
        ServePending();
        return 0;
    }
    return TForm::WndProc(msg, wParam, lParam);
}

// The first file's extension decides the kind of job: ".GBD" reads the whole list, ".BSM" loads
// only the first file, and any other answers false without starting a job. The list must not be
// empty, which OpenFiles checks.
bool TFormMain::RunOpenJob(const std::vector<AnsiString>& files)
{
    AnsiString ext = files.front();
    const int dot = ext.LastDelimiter(".");
    const int slash = ext.LastDelimiter("/");
    // Positions count from 1. In "/maps/a.gbd" the dot is at 8 and the slash at 6, so 4 characters
    // give ".GBD". A dot in a folder name lies before the last slash and yields no extension.
    ext = dot > slash ? ext.SubString(dot, ext.Length() - dot + 1).UpperCase() : AnsiString();
    CGBDProc proc(map_.get(), &Jobs());
    bool ok = false;
    inJob_ = true;
    try {
        if (ext == ".GBD") {
            TStringList list;
            for (const AnsiString& f : files) list.Add(f);
            ok = proc.OpenGBDFiles(&list);
            if (ok) SwitchOffLotsWithoutSeed();
        } else if (ext == ".BSM") {
            ok = proc.LoadFile(files.front());
        }
    } catch (...) {
        // Caught here so that inJob_ is cleared below; if it stayed set, Busy would hold up the
        // queue for good.
        ok = false;
    }
    inJob_ = false;
    return ok;
}

// Disables lots that recorded no seed at all, provided some other lot did. With fine seed of 120,
// 0 and 80 and no coarse seed, only the second lot is switched off.
void TFormMain::SwitchOffLotsWithoutSeed()
{
    CGBDPjt& p = Project();
    p.UpdateSelections();
    CGBDRecordSel* all = p.GetSel(GBDSEL_ALL);
    if (!all || all->GetCount() <= 1) return;
    all->UpdateStatistics();
    const bool seed = all->Stats.FineSeed > 0 || all->CoarseStats.CoarseSeed > 0;
    // When no lot has seed they all stay as they are; otherwise the whole map would be switched
    // off.
    if (!seed) return;
    bool changed = false;
    for (uint32_t i = 0; i < all->GetCount(); ++i) {
        CGPSBinData* lot = all->GetAt(i);
        const GBDSTATS s = *lot->Points.GetStatistics();
        if (s.FineSeed == 0 && s.CoarseSeed == 0 && lot->Enabled) {
            lot->NotifyAttributesChanged(lot);
            lot->Enabled = 0;
            changed = true;
        }
    }
    if (changed) {
        p.UpdateSelections();
        p.UpdateColorScales(8);
    }
}

// Replaces the project with the files' contents. The old project is cleared before the load and
// does not come back if the load fails, so callers ask AskSaveChanges first. A nested call answers
// false and leaves the project alone.
bool TFormMain::OpenFiles(const std::vector<AnsiString>& files)
{
    OpenGuard guard;
    if (!guard.entered) return false;
    SetCaption(ApplicationTitle() + "    Leyendo ....");
    mnuFileOpen->OwnEnabled = false;
    RefreshMenu();
    SetStatusText("Leyendo archivo.");
    ApplyGPSSettings();
    Project().Reset();
    map_->ZoomAll();
    // No map type is selected while the project is empty; UpdateFromProject then selects the
    // project's own.
    cbDrawParams->SetItemIndex(-1);
    cbDrawParamsChange();
    UpdateFromProject();
    UpdateActions();
    map_->Refresh();

    bool ok = !files.empty() && RunOpenJob(files);
    SetVisible(true);
    if (ok) {
        CGBDPjt& p = Project();
        p.UpdateSelections();
        CGBDRecordSel* all = p.GetSel(GBDSEL_ALL);
        // A job that reports success but brings neither records nor dose areas still counts as a
        // failed open.
        ok = (all && all->GetCount() > 0) || !p.SeedRateMap.IsEmpty();
    }
    if (ok) {
        map_->ZoomAll();
        UpdateFromProject();
        UpdateActions();
        CGBDRecordSel* all = Project().GetSel(GBDSEL_ALL);
        all->Refresh();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d puntos.", int(all->PointCount));
        SetStatusText(buf);
        mnuFileOpen->OwnEnabled = true;
        RefreshMenu();
        ServePendingLater();
        return true;
    }
    Project().Reset();
    // The emptied project becomes the saved state, so what a failed load left behind does not
    // raise a save prompt later.
    Project().MarkSaved();
    map_->ZoomAll();
    mnuFileOpen->OwnEnabled = true;
    UpdateCaption();
    ebTitle->SetText(Project().Title.Text);
    cbDrawParams->SetEnabled(!HasNoSeedingData());
    lbAreas->SetVisible(lbAreas->Count() > 0);
    lAreas->SetVisible(lbAreas->Count() > 0);
    UpdateActions();
    SetStatusText("No se pudo conpletar la operaci\363n.");
    ServePendingLater();
    return false;
}

// Posts the call instead of making it, because OpenFiles still holds its guard here and Busy would
// answer true. By the time the posted call runs, the guard is normally released.
void TFormMain::ServePendingLater()
{
    if (!pendingOpens_.empty() || pendingUpdateNotice_) PostToUiThread([this] { ServePending(); });
}

bool TFormMain::SeedingMapModified()
{
    CGBDPjt& p = Project();
    // Compares with the copies kept from the last save, so a value changed and then changed back
    // does not count as modified.
    return p.SeedInfo.Differs(p.SavedSeedInfo) || !(p.Title.Text == p.SavedTitle);
}

bool TFormMain::DoseMapModified() { return Project().SeedRateMap.AttributesDirty != 0; }

// Answers whether the caller may go on: yes when nothing changed or the user declines to save, no
// on Cancel. When both maps have changes, one prompt appears, with the seeding text.
bool TFormMain::AskSaveChanges()
{
    const char* text = SeedingMapModified() ? kSaveSeedingText : DoseMapModified() ? kSaveDoseText : nullptr;
    if (!text) return true;
    ++modal_;
    const int answer = MessageBox(Handle(), text, "ATENCION!", MB_YESNOCANCEL | MB_ICONQUESTION | MB_TOPMOST);
    --modal_;
    if (answer == IDCANCEL) return false;
    if (answer == IDNO) return true;
    // Yes goes on only when the map was saved.
    return aFileSaveExecute();
}

bool TFormMain::aFileSaveExecute()
{
    if (Project().FileName.IsEmpty()) return aFileSaveAsExecute();
    // The name in the dialog goes first; UpdateFromProject sets it from the project.
    return SaveProjectAs(dlgSave.FileName.IsEmpty() ? Project().FileName : dlgSave.FileName);
}

// Saves on a worker, with inJob_ set so that drops are refused and hand-offs wait. The caption is
// renewed afterwards whether or not the save worked, and what was queued meanwhile is served.
bool TFormMain::SaveProjectAs(const AnsiString& name)
{
    CGBDProc proc(map_.get(), &Jobs());
    inJob_ = true;
    bool ok = false;
    try {
        ok = proc.SaveFile(name);
    } catch (...) {
        ok = false;
    }
    inJob_ = false;
    UpdateCaption();
    ServePendingLater();
    return ok;
}

bool TFormMain::aFileSaveAsExecute()
{
    dlgSave.InitialDir = Project().FileName;
    dlgSave.FileName = Project().FileName;
    ++modal_;
    const bool chosen = dlgSave.Execute();
    --modal_;
    // False also stops the action that raised the save prompt, so cancelling the dialog loses
    // nothing.
    if (!chosen) return false;
    dlgSave.InitialDir = dlgSave.FileName;
    return SaveProjectAs(dlgSave.FileName);
}

void TFormMain::aFileOpenExecute()
{
    // Asked before the file dialog, so a cancel here leaves the project open and shows no dialog.
    if (!AskSaveChanges()) return;
    OpenBinTrkDlg.InitialDir = Project().Settings.WayPointPath;
    ++modal_;
    const bool chosen = OpenBinTrkDlg.Execute();
    --modal_;
    if (chosen) OpenFiles(OpenBinTrkDlg.Files);
}

void TFormMain::aFileCloseProjectExecute()
{
    Project().Reset();
    Project().MarkSaved();
    map_->ZoomAll();
    cbDrawParams->SetItemIndex(-1);
    cbDrawParamsChange();
    UpdateFromProject();
    UpdateActions();
    map_->Refresh();
    mnuFileOpen->OwnEnabled = true;
    SetStatusText("");
    UpdateCaption();
    lbAreas->SetVisible(lbAreas->Count() > 0);
    lAreas->SetVisible(lbAreas->Count() > 0);
    RefreshMenu();
}

void TFormMain::aFileNewPjtExecute()
{
    if (!AskSaveChanges()) return;
    // Reached only after the prompt allows it, since NewProject replaces the current one.
    map_->NewProject();
    SetCaption(ApplicationTitle());
    ApplyGPSSettings();
    cbDrawParams->SetItemIndex(-1);
    cbDrawParamsChange();
    UpdateFromProject();
    UpdateActions();
    mnuFileOpen->OwnEnabled = true;
    SetStatusText("");
    UpdateCaption();
    ebTitle->SetText(Project().Title.Text);
    cbDrawParams->SetEnabled(!HasNoSeedingData());
    lbAreas->SetVisible(lbAreas->Count() > 0);
    lAreas->SetVisible(lbAreas->Count() > 0);
    RefreshMenu();
}

void TFormMain::UpdateCaption() { SetCaption(ApplicationTitle() + "    " + Project().FileName); }

void TFormMain::SetStatusText(const AnsiString& text) { sBar->SetCaption(text); }

// True when the selection has at most 180 points, or is missing, and no other record is enabled.
// With 181 points, or a single enabled record among the others, there is data to show.
bool TFormMain::HasNoSeedingData()
{
    CGBDPjt& p = Project();
    p.UpdateSelections();
    CGBDRecordSel* sel = p.GetSelection();
    if (sel) sel->Refresh();
    const bool few = !sel || sel->PointCount <= 180;
    bool otherEnabled = false;
    if (CGBDRecordSel* other = p.GetSel(GBDSEL_ALL_OTHER))
        for (uint32_t i = 0; i < other->GetCount(); ++i)
            if (other->GetAt(i)->Enabled) otherEnabled = true;
    return few && !otherEnabled;
}

// Copies the project's state into the controls. The lot list is filled here, and UpdateActions
// reads its count to show or hide panels, so this method runs before that one.
void TFormMain::UpdateFromProject()
{
    CGBDPjt& p = Project();
    UpdateCaption();
    dlgSave.FileName = p.FileName;
    ebTitle->SetText(p.Title.Text);
    cbDrawParams->SetEnabled(!HasNoSeedingData());
    cbDrawParams->SetItemIndex(p.MapType);
    chkbBkGrndBlack->SetChecked(!p.WhiteBackground);
    // Style 0 is lines, 1 and 2 share the points button, and the rest select the width button.
    if (p.LineStyle == 0) rbLines->SetChecked(true);
    else if (p.LineStyle == 1 || p.LineStyle == 2) rbPoints->SetChecked(true);
    else rbSurcoWidth->SetChecked(true);
    cbDrawParamsChange();
    FillLotList();
    btnGenMapClick();
}

void TFormMain::UpdateActions()
{
    CGBDPjt& p = Project();
    const bool seeding = !HasNoSeedingData();
    const bool dose = !p.SeedRateMap.IsEmpty();
    // Tool 16 is chosen only when there are dose areas and no seeding data; an empty project gets
    // tool 1.
    SetMapTool(seeding || !dose ? 1 : 16);
    tsetMap->SetVisible(true);
    if (seeding) {
        tsetMap->SetTabIndex(0);
    } else if (dose) {
        int product = 0;
        // Finds the first of at most four layers that has areas. Counts of 0, 0 and 5 give product
        // 2 and tab 3, as tab 0 belongs to the seeding map. With none filled, product stays 0.
        for (int i = 0; i < 4 && i < int(p.SeedRateMap.Layers.GetCount()); ++i)
            if (p.SeedRateMap.Layers[i]->GetCount() > 0) {
                product = i;
                break;
            }
        if (product != p.SeedRateMap.CurrentProduct) {
            p.SeedRateMap.CurrentProduct = product;
            p.SeedRateMap.UpdateExtents();
        }
        tsetMap->SetTabIndex(product + 1);
        SelectEditorProduct(product);
    }
    aFileGenSeedRateMap.Enabled = dose;
    const bool show = seeding || dose;
    btnGenMap->SetEnabled(show);
    pMapCfg->SetVisible(show);
    chkbBkGrndBlack->SetVisible(show);
    pcConfig->SetVisible(lbAreas->Count() > 0);
    pGBDData->SetVisible(lbAreas->Count() > 0);
    // A blanket setting first, then the exceptions: opening, importing, help and quitting must
    // work without a map. The order cannot be swapped, or the loop would undo the exceptions.
    for (TAction* a : AllActions()) a->Enabled = show;
    for (TAction* a : {&aFileOpen, &aFileQuit, &aFileMMCWizzard, &aFileImport, &aFileSHPSRMImport, &aHelpWeb,
                       &aHlpChkPRGUpdate, &aHelpMail, &aHelpShowLicence})
        a->Enabled = true;
    // The prescription export needs dose areas whatever else is shown.
    aFileGenSeedRateMap.Enabled = dose;
    RefreshMenu();
}

// Closing takes two passes. The first asks about changes, refuses the close and starts the fade;
// when the fade ends, tmrCloseTimer sets closeAllowed_ and calls Close again, and that pass is let
// through.
void TFormMain::FormCloseQuery(bool& canClose)
{
    Project().SeedRateMap.Editor.OnSelect = nullptr;
    if (doseEditor_) doseEditor_->EditPolygon(nullptr);
    if (closeAllowed_) {
        canClose = true;
        return;
    }
    canClose = false;
    // A further close request during the fade neither prompts again nor restarts it.
    if (tmrClose.Enabled()) return;
    if (!AskSaveChanges()) {
        // The user stays, so the selection callback removed above has to come back.
        InstallEditorCallbacks();
        return;
    }
    fadeAlpha_ = 255;
    SetWindowAlpha(Handle(), 255);
    fadeHeight_ = Height();
    fadeTop_ = Top();
    closeStart_ = GetTickCount();
    timerStart.SetEnabled(false);
    timerCursor.SetEnabled(false);
    tmrClose.SetEnabled(true);
}

void TFormMain::tmrCloseTimer()
{
    // The unsigned 32-bit difference stays right when the tick counter wraps: from 0xFFFFFF00 to
    // 0x100 gives 512 ms.
    const int64_t e = int64_t(DWORD(GetTickCount() - closeStart_));
    // Falls from 258, cut to 255, to 0 over two seconds; after 1000 ms it is 129.
    int64_t alpha = (2000 - e) * 258 / 2000;
    if (e > 2000 || alpha < 0) alpha = 0;
    if (alpha > 255) alpha = 255;
    fadeAlpha_ = int(alpha);
    SetWindowAlpha(Handle(), BYTE(alpha));
    int64_t h = (4000 - e) * fadeHeight_ / 4000;
    if (h < 0) h = 0;
    // Alpha drops below 20 at 1845 ms and normally ends the fade. The height, which is only
    // computed and not applied, ends it sooner just for a window less than about 74 high.
    if (h < 40 || alpha < 20) {
        tmrClose.SetEnabled(false);
        // Must be set before Close, since FormCloseQuery would otherwise refuse again.
        closeAllowed_ = true;
        Close();
    }
}

void TFormMain::FormClose()
{
    update_->Stop();
    // The files are deleted while the list still has their names; it is cleared afterwards.
    for (int i = 0; i < tempFiles_.GetCount(); ++i) DeleteFile(tempFiles_.GetAt(i).c_str());
    tempFiles_.Clear();
    // Changed GPS settings that were not applied yet are taken over before the window goes.
    if (gpsChanged_) ApplyGPSSettings();
}
