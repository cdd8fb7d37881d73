/*
 * Runs a step-by-step assistant that recovers data from a memory card, checks it, repairs it and
 * formats it. ShowStep switches to the page of a step, sets the buttons and, for a working step,
 * runs RunRecovery, RunScan, RunVerify or RunFormat before it returns; NextStep and PrevStep pick
 * the step to show. The card is chosen in lvDisksClick, which reads and pins m_card, and the
 * working methods get it back through GetSelectedDisk, which reads it afresh. They leave their
 * outcome in m_status, from which ShowReport composes the closing text. The logs of each run share
 * m_abort and m_busy with the form, so a cancel during a run just raises m_abort.
 */
#include "card/FWizzard.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "card/Card.h"
#include "card/Recover.h"
#include "card/WizzardLog.h"
#include "foundation/Files.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Devices.h"
#include "platform/win/Paths.h"

namespace {

// Media filter handed to the disk reads and list refreshes here; RefreshDisks also compares it
// with each disk's mediaType before adding a row.
constexpr int32_t kRemovableMedia = 11;
const char* const kBack = "&Atras";
const char* const kNext = "&Siguiente";
const char* const kCancel = "&Cancelar";
const char* const kRerun = "Vuelva a ejecutar el asistente antes de usar su tarjeta en la COMPUTADORA DE SIEMBRA.";
const char* const kNotReady = "LA TARJETA NO ESTA LISTA PARA SU USO.";

void Place(TControl& c, int l, int t, int w, int h) { c.SetBounds(l, t, w, h); }

void Text(TMemo& m, const char* text, int l, int t, int w, int h)
{
    m.SetReadOnly(true);
    m.Lines.SetText(text);
    Place(m, l, t, w, h);
}

AnsiString CurrentFolder()
{
    // getcwd fails when the path does not fit the buffer; the answer is then an empty string,
    // which FormClose takes as "nothing to go back to".
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? FromSystemPath(buf) : AnsiString();
}

// The "dev" number of a sysfs block folder, "MAJ:MIN".
std::string DevOf(const std::string& folder)
{
    // A missing or unreadable "dev" leaves the string empty. That can't match in IsProgramOnDisk,
    // whose wanted text has at least the colon.
    std::ifstream f(folder + "/dev");
    std::string s;
    std::getline(f, s);
    return s;
}

} // namespace

// The body lays the controls out, wires their events, fills in the recovery folder and then calls
// Initialise, which needs the pages and buttons in place because it ends by showing the first
// step. The handlers capture this, so the form must outlive the events of its controls.
TFormWizzard::TFormWizzard(TForm* owner)
    : TForm(owner), pImg(this), aviWizzard(&pImg), pSeparator(this), btnPrev(this, kBack), btnNext(this, kNext),
      btnCancel(this, kCancel), imglstDisks(16, 16), pcWizzard(this), tsStart(&pcWizzard), Memo1(&tsStart),
      Memo3(&tsStart), tsSelDisk(&pcWizzard), mmoSelDisk(&tsSelDisk), lvDisks(&tsSelDisk),
      tsQueryGBDRecover(&pcWizzard), mmoQueryGBDRecover(&tsQueryGBDRecover),
      rbNotGBDRecover(&tsQueryGBDRecover, "He &recuperado la totalidad de mis registros"),
      rbGBDRecover(&tsQueryGBDRecover, "&No puedo acceder a todos mis registros"),
      lGBDRecoverDir(&tsQueryGBDRecover, "Los registros recuperados se guardar\341n en:"),
      ebGBDRecoverDir(&tsQueryGBDRecover), btnGBDRecoverDir(&tsQueryGBDRecover, "&Buscar destino"),
      tsGBDRecover(&pcWizzard), mmoGBDRecovering(&tsGBDRecover), pGBDRecoverProgress(&tsGBDRecover),
      stGBDRecoverStatus(&pGBDRecoverProgress, "Estado"), stGBDRecoverStatusInfo(&pGBDRecoverProgress, "Registros"),
      cgGBDRecovering(&pGBDRecoverProgress), pGBDRecoverFiles(&tsGBDRecover), lvGBDRecoverFiles(&pGBDRecoverFiles),
      tsLog(&pcWizzard), mmoReport(&tsLog), stReport(&tsLog), cgReport(&tsLog), tsQueryRepair(&pcWizzard),
      mmoQueryRepair(&tsQueryRepair), Memo6(&tsQueryRepair), rbNotRepair(&tsQueryRepair, "&No Reparar"),
      rbRepair(&tsQueryRepair, "&Reparar (recomendado)"), tsQueryFormat(&pcWizzard), mmoQueryFormat(&tsQueryFormat),
      Memo4(&tsQueryFormat), Memo5(&tsQueryFormat), rbNotFormat(&tsQueryFormat, "&No Formatear"),
      rbFormat(&tsQueryFormat, "&Dar Formato"), tsFinished(&pcWizzard), mmoFinished(&tsFinished),
      tsReport(&pcWizzard), Memo2(&tsReport)
{
    SetClientSize(542, 349);
    SetBorderStyle(bsToolWindow);
    SetPosition(poOwnerFormCenter);

    Place(pImg, 0, 0, 160, 300);
    Place(aviWizzard, 5, 5, 150, 290);
    // The page area is 372 wide. Full-width controls on the pages start at 8 and are 356 wide, so
    // they end at 364 and leave the same margin of 8 on the right.
    Place(pcWizzard, 165, 5, 372, 290);
    Place(pSeparator, 0, 302, 542, 2);
    // Buttons are 82 wide with gaps of 6: 278 + 82 + 6 = 366, then 366 + 82 + 6 = 454. The last
    // one ends at 536, 6 short of the client width of 542.
    Place(btnPrev, 278, 314, 82, 26);
    Place(btnNext, 366, 314, 82, 26);
    Place(btnCancel, 454, 314, 82, 26);
    btnNext.Default = true;
    btnCancel.Cancel = true;
    btnNext.OnClick = [this](TControl*) { btnNextClick(); };
    btnPrev.OnClick = [this](TControl*) { btnPrevClick(); };
    btnCancel.OnClick = [this](TControl*) { btnCancelClick(); };

    imglstDisks.AddBuiltIn(TImageList::kImageCard);
    imglstDisks.AddBuiltIn(TImageList::kImageFile);

    Text(Memo1, "Bienvenido al asistente de mantenimiento de tarjetas SD/MMC.", 8, 8, 356, 50);
    // Accented letters are written as octal escapes of their single-byte codes. An octal escape
    // takes three digits at most, so the text right after it is not swallowed, as a hex escape
    // would do with a following letter such as "a" or "e".
    Text(Memo3,
         "Este asistente lo guiar\341 en el mantenimiento, recuperaci\363n de datos y preparaci\363n de las tarjetas SD/MMC "
         "para su uso en la COMPUTADORA DE SIEMBRA KESTRA.\n\r\n\rPulse siguiente para continuar.",
         8, 64, 356, 200);

    Text(mmoSelDisk, "Inserte la tarjeta y seleccione la unidad", 8, 8, 356, 40);
    Place(lvDisks, 8, 52, 356, 228);
    lvDisks.SetColumnCaption("Unidades de SD/MMC");
    lvDisks.SetSmallImages(&imglstDisks);
    lvDisks.OnClick = [this](TControl*) { lvDisksClick(); };

    Text(mmoQueryGBDRecover,
         "Si no puede acceder a todos los datos registrados, elija \n\r\"No puedo acceder a todos mis registros\".\n\r"
         "Esta es la opci\363n m\341s eficaz para recuperar informaci\363n registrada por su monitor cuando se hayan "
         "producido errores en la alimentaci\363n del equipo o extracciones de la tarjeta mientras el monitor estaba "
         "trabajando.",
         8, 8, 356, 120);
    Place(rbNotGBDRecover, 8, 134, 356, 22);
    Place(rbGBDRecover, 8, 160, 356, 22);
    Place(lGBDRecoverDir, 8, 192, 356, 18);
    Place(ebGBDRecoverDir, 8, 214, 356, 24);
    // 244 + 120 = 364, which lines the button up with the right edge of the folder box above it.
    Place(btnGBDRecoverDir, 244, 244, 120, 26);
    // Both radio buttons share one handler, because it reads the state of the pair and does not
    // care which of them was clicked. The repair and format pairs below are wired the same way.
    rbNotGBDRecover.OnClick = [this](TControl*) { rbNotGBDRecoverClick(); };
    rbGBDRecover.OnClick = [this](TControl*) { rbNotGBDRecoverClick(); };
    btnGBDRecoverDir.OnClick = [this](TControl*) { btnGBDRecoverDirClick(); };
    lGBDRecoverDir.SetEnabled(false);
    ebGBDRecoverDir.SetEnabled(false);
    btnGBDRecoverDir.SetEnabled(false);

    Text(mmoGBDRecovering, "Buscando registros de siembra...", 8, 8, 356, 110);
    Place(pGBDRecoverProgress, 8, 122, 356, 60);
    Place(stGBDRecoverStatus, 0, 0, 356, 18);
    Place(stGBDRecoverStatusInfo, 0, 20, 356, 18);
    Place(cgGBDRecovering, 0, 40, 356, 18);
    cgGBDRecovering.Hide();
    Place(pGBDRecoverFiles, 8, 186, 356, 96);
    Place(lvGBDRecoverFiles, 0, 0, 356, 96);
    lvGBDRecoverFiles.SetColumnCaption("Archivos recuperados");
    lvGBDRecoverFiles.SetSmallImages(&imglstDisks);

    Text(mmoReport, "Analizando estructura de datos...", 8, 8, 356, 220);
    Place(stReport, 8, 234, 356, 18);
    Place(cgReport, 8, 256, 356, 20);
    stReport.Hide();
    cgReport.Hide();
    cgReport.ShowText = false;

    Text(mmoQueryRepair,
         "Se detectaron errores en la estructura de datos de su tarjeta, elija \"Reparar\" para intentar corregir los "
         "errores",
         8, 8, 356, 70);
    Text(Memo6,
         "ADVERTENCIA:\nSe aconseja realizar una copia de seguridad de los datos contenidos en la tarjeta antes de "
         "intentar repararla",
         8, 84, 356, 70);
    Place(rbNotRepair, 8, 164, 356, 22);
    Place(rbRepair, 8, 190, 356, 22);
    rbNotRepair.OnClick = [this](TControl*) { rbNotRepairClick(); };
    rbRepair.OnClick = [this](TControl*) { rbNotRepairClick(); };

    Text(mmoQueryFormat, "El formateo de la tarjeta la prepara para su uso en la COMPUTADORA DE SIEMBRA KESTRA", 8, 8,
         356, 44);
    Text(Memo4,
         "Se recomienda para garantizar el buen funcionamiento de esta tarjeta en su COMPUTADORA DE SIEMBRA KESTRA", 8,
         56, 356, 44);
    Text(Memo5,
         "ADVERTENCIA:\n\rEste proceso borra todo lo contenido en la tarjeta. Si desea conservar los datos, antes de "
         "continuar copielos a su disco duro.",
         8, 104, 356, 80);
    Place(rbNotFormat, 8, 194, 356, 22);
    Place(rbFormat, 8, 220, 356, 22);
    rbNotFormat.OnClick = [this](TControl*) { rbNotFormatClick(); };
    rbFormat.OnClick = [this](TControl*) { rbNotFormatClick(); };

    Text(mmoFinished, "", 8, 8, 356, 270);
    Text(Memo2, "La tarjeta est\341 lista para ser usada en su computadora de siembra", 8, 8, 356, 60);

    // Milliseconds between two polls of the disk list. WndProc refreshes the list as well when a
    // volume arrival or removal is announced.
    tmFindDisks.SetInterval(2000);
    tmFindDisks.OnTimer = [this](TTimer*) { tmFindDisksTimer(); };
    OnShow = [this](TForm*) { FormShow(); };
    OnCloseQuery = [this](TForm*, bool& canClose) {
        // A running step is never torn down: closing only asks it to stop.
        if (m_busy) {
            m_abort = 1;
            canClose = false;
        }
    };
    OnClose = [this](TForm*, TCloseAction&) { FormClose(); };

    FormCreate();
    {
        // The default recovery folder (created on the way).
        CGBDRecover recover;
        ebGBDRecoverDir.SetText(recover.GetTargetFolder());
    }
    Initialise();
    // Initialise has left m_step at kStart. With -1 RefreshDisks turns down calls until a step is
    // shown again, and both ShowStep and NextStep clamp the value to 0 when they start from it.
    m_step = -1;
}

TFormWizzard::~TFormWizzard()
{
    // The tick handler uses the list, the buttons and m_disks, so it is stopped and unhooked
    // before the members are destroyed.
    tmFindDisks.SetEnabled(false);
    tmFindDisks.OnTimer = nullptr;
}

void TFormWizzard::FormCreate() { aviWizzard.SetResName("IDAVI_WIZZARD"); }

void TFormWizzard::FormClose()
{
    // Undoes the change of working folder made in Initialise. m_folder is empty when that folder
    // could not be determined, and then there is nothing to restore.
    if (!m_folder.IsEmpty()) {
        if (::chdir(ToSystemPath(m_folder).c_str()) != 0) {
            // The folder went away meanwhile: stay where we are.
        }
    }
}

bool TFormWizzard::FormKeyPress(char key)
{
    // 13 is Enter and 27 is Escape; other keys are left to the caller by answering false. For
    // these two the answer is true even if the button is disabled or hidden, so the key counts as
    // handled and nothing is clicked.
    TButton* b = key == 13 ? &btnNext : key == 27 ? &btnCancel : nullptr;
    if (!b) return false;
    if (b->Enabled() && b->Visible()) b->Click();
    return true;
}

void TFormWizzard::btnCancelClick()
{
    // The flag is raised first, so a running step can notice it. While busy the page stays as it
    // is and the step ends by itself; when idle, the first cancel leads to the closing page and a
    // second one there closes the form. ShowStep lowers the flag again.
    m_abort = 1;
    if (m_busy) return;
    if (pcWizzard.ActivePage() == &tsFinished) Close();
    else ShowStep(kFinished);
}

void TFormWizzard::lvDisksClick()
{
    // Also called by RefreshDisks on each poll, not just on a click, so it must be cheap when
    // nothing has changed: the card is read again only for another disk number or after a failed
    // attempt.
    const int i = lvDisks.Selected();
    if (i >= 0) {
        const int32_t number = int32_t(lvDisks.ItemData(i));
        if (number != m_selectedDisk || !m_cardRead) {
            // The card is pinned now: every later step works on this device
            // or on none.
            m_card = CDiskStruct();
            // A new object replaces the old one first, so no pin of an earlier card remains. Pin
            // comes after a successful Read, and m_cardRead becomes true only if both worked;
            // otherwise the next refresh tries again.
            m_cardRead = m_card.Read(nullptr, number, kRemovableMedia) && m_card.Pin();
        }
        m_selectedDisk = number;
        btnNext.SetEnabled(true);
    } else {
        // Reached when no row is selected, for instance after the chosen card has been pulled out
        // and the list rebuilt. Forgetting the number makes GetSelectedDisk answer null.
        m_selectedDisk = -1;
        m_cardRead = false;
        btnNext.SetEnabled(false);
    }
}

void TFormWizzard::tmFindDisksTimer()
{
    // Stopped during the refresh, so that a scan slower than the interval can't have a second tick
    // start inside it.
    tmFindDisks.SetEnabled(false);
    RefreshDisks();
    tmFindDisks.SetEnabled(true);
}

void TFormWizzard::rbNotGBDRecoverClick()
{
    // Next needs one of the two answers; the folder controls matter only to recovery. With neither
    // button checked, as after UncheckRadios, everything here is disabled.
    const bool any = rbNotGBDRecover.Checked() || rbGBDRecover.Checked();
    const bool dir = rbGBDRecover.Checked();
    btnNext.SetEnabled(any);
    lGBDRecoverDir.SetEnabled(dir);
    ebGBDRecoverDir.SetEnabled(dir);
    btnGBDRecoverDir.SetEnabled(dir);
}

void TFormWizzard::btnGBDRecoverDirClick()
{
    // The box supplies the starting value and is changed only when the dialog answers true, so a
    // cancelled dialog keeps the old folder.
    AnsiString folder = ebGBDRecoverDir.Text();
    if (BrowseForFolder(Handle(), folder, "Seleccione la carpeta")) ebGBDRecoverDir.SetText(folder);
}

LRESULT TFormWizzard::WndProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // lParam is read as a device header only for these two events and only when it is not null,
    // since other messages use it differently. The message goes on to the base class in either
    // case.
    if (msg == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam) {
        const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        if (hdr->dbch_devicetype == DBT_DEVTYP_VOLUME) RefreshDisks();
    }
    return TForm::WndProc(msg, wParam, lParam);
}

void TFormWizzard::Initialise()
{
    // Must be taken before the chdir below, because FormClose returns to this folder.
    m_folder = CurrentFolder();
    const AnsiString temp = GetTempFolder();
    if (!temp.IsEmpty() && ::chdir(ToSystemPath(temp).c_str()) != 0) {
        // Without a temporary folder the current one stays.
    }
    m_noAdmin = m_busy = m_abort = m_verified = 0;
    m_selectedDisk = -1;
    m_cardRead = false;
    SetCaption("Asistente de mantenimiento de tarjetas SD/MMC");
    m_step = -1;
    std::fill(std::begin(m_status), std::end(m_status), 0);
    // With the tabs hidden the user can't jump between pages, so the page follows m_step, as
    // ShowStep sets it.
    for (int i = 0; i < pcWizzard.PageCount(); ++i) pcWizzard.Page(i)->SetTabVisible(false);
    UncheckRadios(rbNotGBDRecover, rbGBDRecover);
    rbNotGBDRecoverClick();
    cgGBDRecovering.SetProgress(0);
    cgReport.SetProgress(0);
    mmoFinished.Lines.SetText("Pulse \"Salir\" para terminar el asistente");
    ShowStep(kStart);
}

void TFormWizzard::UncheckRadios(TRadioButton& a, TRadioButton& b)
{
    a.SetChecked(false);
    b.SetChecked(false);
}

void TFormWizzard::SetButtonsVisible(bool cancel, bool next, bool back)
{
    btnCancel.SetVisible(cancel);
    btnNext.SetVisible(next);
    btnPrev.SetVisible(back);
}

void TFormWizzard::SetButtonsEnabled(bool cancel, bool next, bool back)
{
    btnCancel.SetEnabled(cancel);
    btnNext.SetEnabled(next);
    btnPrev.SetEnabled(back);
}

void TFormWizzard::SetButtonCaptions(const char* cancel, const char* next, const char* back)
{
    // A null caption keeps the one the button has, so a step can change Next and leave the others
    // alone.
    if (cancel) btnCancel.SetCaption(cancel);
    if (next) btnNext.SetCaption(next);
    if (back) btnPrev.SetCaption(back);
}

void TFormWizzard::WorkingState(bool back)
{
    // Cancel stays enabled as the way to stop a running step, while Next and Back are blocked so
    // that no second step starts during it. The back argument just decides whether Back is
    // visible.
    SetButtonsVisible(true, true, back);
    SetButtonsEnabled(true, false, false);
}

void TFormWizzard::ShowStep(int32_t step)
{
    // A negative step means "show the current one again". m_step is set before the switch because
    // the code called from it, RefreshDisks above all, tests it.
    if (step < 0) step = m_step;
    step = std::clamp(step, 0, 10);
    m_step = step;
    // Clears a cancel left from an earlier step; otherwise the next run would see it and stop at
    // once.
    m_abort = 0;
    aviWizzard.SetActive(false);
    switch (step) {
    case kStart:
        pcWizzard.SetActivePage(&tsStart);
        SetButtonsVisible(true, true, false);
        SetButtonsEnabled(true, true, false);
        SetButtonCaptions(kCancel, kNext, kBack);
        break;
    case kSelectCard:
        pcWizzard.SetActivePage(&tsSelDisk);
        SetButtonsVisible(true, true, false);
        // Next is disabled before RefreshDisks, because that call ends in lvDisksClick, which
        // enables it again if a row is selected. The page must be active by then too, or the
        // refresh is refused.
        SetButtonsEnabled(true, false, false);
        SetButtonCaptions(kCancel, kNext, kBack);
        // Nothing may follow this call in the case: without access to the disks it shows kFinished
        // from inside, and later button changes would spoil that page.
        RefreshDisks();
        break;
    case kAskRecovery:
        pcWizzard.SetActivePage(&tsQueryGBDRecover);
        UncheckRadios(rbNotGBDRecover, rbGBDRecover);
        rbNotGBDRecoverClick();
        SetButtonsVisible(true, true, true);
        SetButtonsEnabled(true, false, true);
        SetButtonCaptions(nullptr, kNext, nullptr);
        break;
    case kRecovery:
        pcWizzard.SetActivePage(&tsGBDRecover);
        mmoGBDRecovering.Lines.Clear();
        stGBDRecoverStatus.Hide();
        cgGBDRecovering.Hide();
        SetButtonsVisible(true, true, true);
        SetButtonsEnabled(true, false, false);
        aviWizzard.SetActive(true);
        // Runs to its end before the buttons are released. Its result is not used here, so the
        // user can go on whether or not records were recovered.
        RunRecovery();
        aviWizzard.SetActive(false);
        SetButtonsEnabled(true, true, true);
        SetButtonCaptions(nullptr, kNext, nullptr);
        break;
    case kAnalysis:
        pcWizzard.SetActivePage(&tsLog);
        mmoReport.Lines.Clear();
        WorkingState(true);
        aviWizzard.SetActive(true);
        m_analysis = RunScan(false);
        aviWizzard.SetActive(false);
        // Zero means errors that a repair may fix, so the question comes up without waiting for
        // Next. A clean or corrected result goes straight to verification. Failures and cancels
        // fall through and leave the report on screen with the buttons enabled.
        if (m_analysis == 0) return ShowStep(kAskRepair);
        if (m_status[kAnalysisStatus] == kOk) return ShowStep(kVerify);
        SetButtonsEnabled(true, true, true);
        break;
    case kAskRepair:
        pcWizzard.SetActivePage(&tsQueryRepair);
        UncheckRadios(rbNotRepair, rbRepair);
        SetButtonsVisible(true, true, true);
        SetButtonsEnabled(true, false, true);
        break;
    case kRepair:
        pcWizzard.SetActivePage(&tsLog);
        WorkingState(true);
        aviWizzard.SetActive(true);
        // After a failed repair the step is set as if verification had been done. Next then leaves
        // from kVerify to the step after it, so the verification run is skipped.
        if (RunScan(true) == 0) m_step = kVerify;
        aviWizzard.SetActive(false);
        SetButtonsEnabled(true, true, true);
        break;
    case kVerify:
        pcWizzard.SetActivePage(&tsLog);
        WorkingState(false);
        aviWizzard.SetActive(true);
        m_analysis = RunVerify();
        aviWizzard.SetActive(false);
        SetButtonsEnabled(true, true, false);
        break;
    case kAskFormat:
        pcWizzard.SetActivePage(&tsQueryFormat);
        UncheckRadios(rbNotFormat, rbFormat);
        // Next starts disabled here, since both radio buttons have just been unchecked.
        WorkingState(false);
        break;
    case kFormat: {
        pcWizzard.SetActivePage(&tsLog);
        WorkingState(true);
        aviWizzard.SetActive(true);
        RunFormat();
        aviWizzard.SetActive(false);
        SetButtonsEnabled(true, true, true);
        break;
    }
    case kFinished:
        pcWizzard.SetActivePage(&tsFinished);
        ShowReport();
        SetButtonsVisible(true, false, false);
        SetButtonsEnabled(true, false, false);
        SetButtonCaptions("&Cerrar", nullptr, nullptr);
        break;
    }
}

void TFormWizzard::NextStep()
{
    // Works out the following step and hands it to ShowStep. A case that leaves step unchanged,
    // such as a question without an answer, shows the same step again.
    int32_t step = std::clamp(m_step, 0, 10);
    switch (step) {
    case kStart: case kRecovery: case kRepair: case kVerify: case kFormat:
        ++step;
        break;
    case kSelectCard: {
        if (lvDisks.Selected() < 0) break;
        // The disk may be null when the card has gone or can't be read. The wizard still moves on,
        // and the working steps then ask for the card again and log that it is missing.
        CDiskStruct* disk = GetSelectedDisk(nullptr);
        if (disk && IsProgramOnDisk(disk)) {
            MessageBox(Handle(),
                       "Usted est\341 ejecutando este programa desde la tarjeta que est\341 intentando reparar.\n"
                       "Eso no es posible, debe ejecutar el programa desde su disco duro.",
                       "ADVERTENCIA:", MB_ICONINFORMATION);
            break;
        }
        step = kAskRecovery;
        break;
    }
    case kAskRecovery:
        if (rbNotGBDRecover.Checked()) step = kAnalysis;
        else if (rbGBDRecover.Checked()) step = kRecovery;
        break;
    case kAnalysis:
        // Zero comes only from errors left on the card, so it leads to the repair question; other
        // outcomes, failures included, go on to verification.
        step = m_analysis ? kVerify : kAskRepair;
        break;
    case kAskRepair:
        // Declining the repair is fine when the analysis or an earlier repair ended well, and the
        // card is then verified. Otherwise it still has errors, and formatting is offered instead.
        if (rbNotRepair.Checked())
            step = (m_status[kAnalysisStatus] == kOk || m_status[kRepairStatus] == kOk) ? kVerify : kAskFormat;
        else if (rbRepair.Checked()) step = kRepair;
        break;
    case kAskFormat:
        if (rbNotFormat.Checked()) step = kFinished;
        else if (rbFormat.Checked()) step = kFormat;
        break;
    default:
        break;
    }
    ShowStep(step);
}

void TFormWizzard::PrevStep()
{
    int32_t step = m_step;
    switch (step) {
    // Each group goes back to the last step where the user had a choice or a result, passing over
    // the ones that merely ran.
    case 2: case 3: case 4: step = 1; break;
    case 5: case 6: step = 4; break;
    case 9: step = 8; break;
    case 0: case 1: case 7: case 8: case 10: break;
    default: step = 10; break;
    }
    // Goes back by standing one step before the target and moving forward. From step 3 the target
    // is 1, so m_step becomes 0 and NextStep makes the move to 1. This relies on the step before
    // the target being one that NextStep simply increments.
    m_step = step - 1;
    NextStep();
}

bool TFormWizzard::RefreshDisks()
{
    // Later steps look their card up in m_disks, so polls and device messages must not change the
    // list once the user has moved past the choice of a card. The active page is checked as well
    // as the step number.
    if (m_step != kStart && m_step != kSelectCard) return false;
    TTabSheet* page = pcWizzard.ActivePage();
    if (page != &tsStart && page != &tsSelDisk) return false;
    const int before = int(m_disks.GetCount());
    m_disks.Refresh(nullptr, true, kRemovableMedia);
    // Without access to the disks no step can work, so the wizard jumps to the closing page, where
    // m_noAdmin takes precedence over the other results.
    if (m_disks.lastError == 2) {
        m_noAdmin = 1;
        ShowStep(kFinished);
        return false;
    }
    const bool onDiskPage = page == &tsSelDisk;
    // Same number of disks as before and one row for each: the rows are updated in place, which
    // avoids clearing the list on each poll. If a disk was filtered out, say 2 disks but 1 row,
    // the test fails and the list is rebuilt, so row i stands for m_disks[i].
    if (int(m_disks.GetCount()) == before && before == lvDisks.Count()) {
        for (int i = 0; i < before; ++i)
            lvDisks.SetItem(i, DiskCaption(m_disks[i]), 0, m_disks[i]->number);
        if (onDiskPage) lvDisksClick();
        return false;
    }
    // Saved before the rows go, because lvDisksClick resets m_selectedDisk when it finds nothing
    // selected.
    const int32_t keep = m_selectedDisk;
    lvDisks.Clear();
    if (onDiskPage) btnNext.SetEnabled(false);
    for (uint32_t i = 0; i < m_disks.GetCount(); ++i) {
        CDiskStruct* d = m_disks[i];
        if (d->mediaType != uint32_t(kRemovableMedia)) continue;
        const int item = lvDisks.Add(DiskCaption(d), 0, d->number);
        // A card still present stays selected.
        if (d->number == keep) lvDisks.SetSelected(item);
    }
    if (onDiskPage) lvDisksClick();
    return true;
}

bool TFormWizzard::ReadSelected(CLog* log)
{
    // Refreshes m_card in place. The checks run left to right, so the device is touched only if a
    // card was chosen and had been read and pinned.
    if (m_selectedDisk < 0 || !m_cardRead || !m_card.Read(nullptr, m_selectedDisk, kRemovableMedia)) {
        if (log) log->AddMessage("La tarjeta no est\341 insertada.");
        return false;
    }
    return true;
}

CDiskStruct* TFormWizzard::GetSelectedDisk(CLog* log)
{
    // Answers the form's own m_card, read again just now, or null. The caller must not delete it,
    // and a new choice in the list overwrites it. The number must also still be in m_disks, so a
    // card dropped by a later refresh is refused without touching the device.
    bool listed = false;
    for (uint32_t i = 0; i < m_disks.GetCount(); ++i) listed |= m_disks[i]->number == m_selectedDisk;
    if (!listed || !ReadSelected(log)) {
        // ReadSelected is not called for an unlisted card, so just one of the two methods logs the
        // message.
        if (!listed && log) log->AddMessage("La tarjeta no est\341 insertada.");
        return nullptr;
    }
    return &m_card;
}

void TFormWizzard::SetError(TControl* control, uint32_t code)
{
    m_errorCode = code;
    if (!control) return;
    AnsiString text = control->Caption();
    // The code is added to the present caption, so a second call appends a second line. Code 5
    // gives "ERROR #000005:".
    text.cat_sprintf("\nERROR #%06X:", code);
    control->SetCaption(text);
}

bool TFormWizzard::IsProgramOnDisk(CDiskStruct* disk)
{
    // The device holding the program's file, compared with the card's
    // block device and its partitions through sysfs.
    struct stat st {};
    // A lookup that fails answers false, and NextStep then lets the user continue.
    if (::stat(ToSystemPath(GetExecutablePath()).c_str(), &st) != 0) return false;
    DeviceIdentity id;
    // Physical disks are numbered from 128 in this program, so disk 128 is drive 0 here.
    if (!disk || !GetPhysicalDriveIdentity(disk->number - 128, id) || id.kind != 2) return false;
    const std::string want = std::to_string(major(dev_t(id.device))) + ":" + std::to_string(minor(dev_t(id.device)));
    char real[PATH_MAX];
    const std::string link = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // The sysfs entry is a link; resolving it gives the real folder, in which a partition lies
    // inside the folder of its disk.
    if (!::realpath(link.c_str(), real)) return false;
    const std::string self(real);
    // Matches when the file system lies directly on the whole card, without partitions.
    if (DevOf(self) == want) return true;
    const size_t slash = self.rfind('/');
    // For a partition the parent folder is the disk. With the program on 8:17 the path ends in
    // sdb/sdb1; 8:17 differs from the card's 8:16, but the "dev" of sdb is 8:16 and matches.
    return slash != std::string::npos && DevOf(self.substr(0, slash)) == want;
}

bool TFormWizzard::Verify(CardWizardState& state, CLog* log) { return VerifyCard(state, log); }

bool TFormWizzard::RunRecovery()
{
    // The file panel stays hidden until at least one file has been recovered, so rows of an
    // earlier run don't show. Files found before a failure are listed too.
    pGBDRecoverFiles.Hide();
    CWizzardLog log("", &pGBDRecoverProgress, &stGBDRecoverStatus, &stGBDRecoverStatusInfo, &cgGBDRecovering,
                    &mmoGBDRecovering, &m_abort, &m_busy, Handle());
    m_status[kRecoverStatus] = kRunning;
    CDiskStruct* disk = GetSelectedDisk(&log);
    if (!disk) return false;
    CStringList files;
    const AnsiString folder = ebGBDRecoverDir.Text();
    const bool ok = RecoverLogs(&log, disk, &m_errorCode, &files, folder.c_str());
    if (files.GetCount() > 0) {
        lvGBDRecoverFiles.Clear();
        for (int i = 0; i < files.GetCount(); ++i) lvGBDRecoverFiles.Add(files.GetAt(i), 1);
        pGBDRecoverFiles.Show();
    }
    // RecoverLogs can succeed although the user stopped it, so the log is asked before the status
    // becomes kOk.
    if (ok) m_status[kRecoverStatus] = log.IsAborted() ? kCancelled : kOk;
    return ok;
}

uint8_t TFormWizzard::RunScan(bool repair)
{
    // Shared by analysis and repair, each with its own status entry. For an analysis 0 means
    // "errors left, offer a repair" and 1 covers the other outcomes, with the status telling them
    // apart. For a repair 0 means that it did not succeed.
    int32_t& status = m_status[repair ? kRepairStatus : kAnalysisStatus];
    status = kRunning;
    CWizzardLog report("", nullptr, nullptr, nullptr, &cgReport, &mmoReport, &m_abort, &m_busy, Handle());
    CWizzardLog progress("", nullptr, nullptr, nullptr, &cgReport, nullptr, &m_abort, &m_busy, Handle());
    CDiskStruct* disk = GetSelectedDisk(&report);
    // A missing card must not lead to the repair question, so the analysis answers 1; for a repair
    // it counts as not done.
    if (!disk) return repair ? 0 : 1;
    const char* first = repair ? "Intentando reparaci\363n..." : "Analizando la unidad...";
    report.AddMessage("%s", first);
    if (!disk->Read(nullptr, disk->number, kRemovableMedia)) {
        status = kFailed;
        report.AddMessage("%s", GetDiskErrorText(disk->lastError, false).c_str());
        return 1;
    }
    // A single record starting at offset 0 leaves no partition table to check. The analysis counts
    // as passed in both modes and the scan ends before either checker runs.
    if (disk->IsUnpartitioned()) {
        m_status[kAnalysisStatus] = kOk;
        report.AddMessage("%s", "");
        return 1;
    }
    // Checks the partition table first, because ScanDisk relies on the partition record it
    // describes. An analysis runs check only; a repair writes without asking.
    int result = ScanPartition(disk, &progress, &report, !repair, true, false);
    if (result == kScanOk) {
        report.AddMessage(nullptr);
        report.AddMessage("%s", first);
    }
    // The table on the card has changed, so the records are read again before ScanDisk uses entry
    // 0.
    if (repair && result == kScanCorrected) disk->Read(nullptr, disk->number, kRemovableMedia);
    if (result == kScanOk || result == kScanCorrected) {
        // The file system of the first partition; lost chains that start
        // with a monitor log block are saved as ".GBD" files.
        CGBDRecover recogniser {AnsiString()};
        // The flags after the two logs are check only, automatic, salvage, test, verify, list,
        // verbose and atari. Result now holds the file system's outcome and replaces that of the
        // table check.
        result = ScanDisk(disk, 0, &progress, &report, !repair, true, true, false, true, false, false, false,
                          &recogniser);
    }
    // RefreshDisks does nothing at this step, so the list is read directly. If the card is gone,
    // the next GetSelectedDisk no longer finds it.
    auto refresh = [&] { m_disks.Refresh(nullptr, true, kRemovableMedia); };
    if (!repair) {
        switch (result) {
        case kScanOk:
            report.AddMessage(nullptr);
            report.AddMessage("No se detectaron errores.");
            status = kOk;
            return 1;
        case kScanCorrected: status = kOk; return 1;
        // The status stays at kRunning, which is not kOk: declining the repair then leads to the
        // format question, and ShowReport doesn't call the card ready.
        case kScanErrorsLeft: return 0;
        case kScanCancelled: status = kCancelled; refresh(); return 1;
        case kScanFailed: case kScanNoAccess: case kScanNoMemory: case 6:
            status = kFailed;
            report.AddMessage("%s", "");
            report.AddMessage("No se pudo completar la operaci\363n.");
            refresh();
            return 1;
        default: refresh(); return 1;
        }
    }
    switch (result) {
    case kScanOk:
        report.AddMessage(nullptr);
        report.AddMessage("No se detectaron errores.");
        status = kOk;
        return 1;
    case kScanCorrected: disk->Read(nullptr, disk->number, kRemovableMedia); status = kOk; return 1;
    case kScanErrorsLeft:
        // Any value other than kNotRun and kOk makes ShowReport say that the repair failed, unless
        // a later format decides the outcome.
        status = kRunning;
        report.AddMessage(nullptr);
        report.AddMessage("La unidad no pudo ser reparada.");
        report.AddMessage("Debe formatear la tarjeta.");
        return 0;
    case kScanCancelled:
        status = kCancelled;
        report.AddMessage("%s", "");
        report.AddMessage("Cancelado por el usuario.");
        refresh();
        return 0;
    case kScanFailed: case kScanNoAccess: case kScanNoMemory: case 6:
        status = kFailed;
        report.AddMessage("%s", "");
        report.AddMessage("No se pudo completar la operaci\363n.");
        refresh();
        return 0;
    default: refresh(); return 0;
    }
}

uint8_t TFormWizzard::RunVerify()
{
    CWizzardLog log("", nullptr, &stReport, nullptr, &cgReport, &mmoReport, &m_abort, &m_busy, Handle());
    CardWizardState state;
    // Read again here, so after a format the check sees what is on the card now and not the
    // records from before.
    state.selected = GetSelectedDisk(&log);
    state.errorCode = m_errorCode;
    state.verified = m_verified;
    state.verifyStatus = m_status[kVerifyStatus];
    // The form's values go into the state and come back from it afterwards. With no card the check
    // is not run and the status is set to kFailed, so an older success can't survive.
    const bool ok = state.selected && Verify(state, &log);
    m_errorCode = state.errorCode;
    m_verified = state.verified;
    m_status[kVerifyStatus] = state.selected ? state.verifyStatus : kFailed;
    return ok ? 1 : 0;
}

bool TFormWizzard::RunFormat()
{
    m_status[kFormatStatus] = kRunning;
    CWizzardLog log("", nullptr, &stReport, nullptr, &cgReport, &mmoReport, &m_abort, &m_busy, Handle());
    CDiskStruct* disk = GetSelectedDisk(&log);
    if (!disk) {
        m_status[kFormatStatus] = kFailed;
        return false;
    }
    if (!disk->Read(nullptr, disk->number, kRemovableMedia)) {
        m_status[kFormatStatus] = kFailed;
        log.AddMessage("%s", GetDiskErrorText(disk->lastError, false).c_str());
        return false;
    }
    // The order matters: partition, read, format, read. Each read brings the records up to date
    // for what follows, and the chain stops at the first failure, so nothing is formatted on a
    // partition that could not be prepared.
    if (!PrepareCardPartition(&log, disk, m_errorCode) || !disk->Read(nullptr, disk->number, kRemovableMedia) ||
        !FormatCard(&log, disk, m_errorCode, false) || !disk->Read(nullptr, disk->number, kRemovableMedia)) {
        m_status[kFormatStatus] = kFailed;
        return false;
    }
    // The card is ready only when it passes the verification afterwards.
    if (RunVerify() == 0) {
        m_status[kFormatStatus] = kFailed;
        return false;
    }
    m_status[kFormatStatus] = kOk;
    return true;
}

void TFormWizzard::ShowReport()
{
    CWizzardLog log("", nullptr, nullptr, nullptr, nullptr, &mmoFinished, &m_abort, &m_busy, Handle());
    const int32_t analysis = m_status[kAnalysisStatus], repair = m_status[kRepairStatus];
    const int32_t verify = m_status[kVerifyStatus], format = m_status[kFormatStatus];
    // The first matching case wins, so the order is part of the rule. A format that was tried
    // decides alone, good or bad. Without one, the card is ready when verification passed and
    // either analysis or repair ended well: analysis kRunning, repair kOk and verify kOk still
    // gives "ready".
    if (m_noAdmin) {
        log.AddMessage("Este programa debe ser corrido desde un usuario con derechos administrativos.");
    } else if (format != kNotRun && format != kOk) {
        log.AddMessage("No se pudo dar formato a la tarjeta.");
        log.AddMessage("%s", kNotReady);
        log.AddMessage("%s", "");
        log.AddMessage("%s", kRerun);
    } else if (format == kOk || (verify == kOk && (analysis == kOk || repair == kOk))) {
        log.AddMessage("Su tarjeta cumple con el estandar usado por la COMPUTADORA DE SIEMBRA KESTRA v3.3 o superior.");
        log.AddMessage("%s", "");
        // Called without a log, so if the card has been removed meanwhile the recording time is
        // left out and no message appears.
        if (CDiskStruct* disk = GetSelectedDisk(nullptr)) ReportRecordingTime(&log, disk);
    } else if (repair != kNotRun && repair != kOk) {
        log.AddMessage("No se pudo reparar la tarjeta.");
        log.AddMessage("%s", kNotReady);
        log.AddMessage("%s", "");
        log.AddMessage("%s", kRerun);
    } else if (analysis == kNotRun) {
        log.AddMessage("No se ha verificado la compatibilidad de su tarjeta con la COMPUTADORA DE SIEMBRA KESTRA");
        log.AddMessage("%s", "");
        log.AddMessage("%s", kRerun);
    } else if (analysis == kOk) {
        log.AddMessage("%s", kRerun);
    } else {
        log.AddMessage("%s", kNotReady);
        log.AddMessage("%s", "");
        log.AddMessage("%s", kRerun);
    }
    log.AddMessage("%s", "");
    log.AddMessage("Pulse \"Cerrar\" para salir del asistente");
}
