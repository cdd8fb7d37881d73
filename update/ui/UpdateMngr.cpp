/*
 * Finds out whether the server offers a newer release of this program and takes the user through
 * its download. The manager works out its own product and version, has the query object list the
 * product's releases, and CompareLatest() filters them, picks the newest and posts a message to
 * the main window if it beats the running version. ShowNewVersion() then opens the dialog, whose
 * button downloads the installer, verifies it, saves it and opens its folder. In a background
 * check the comparison runs on the query's worker thread; in an interactive one, on the caller's.
 */
#include "update/ui/UpdateMngr.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "foundation/Strings.h"
#include "platform/ui/UiHost.h"
#include "update/Installer.h"
#include "update/UpdateSettings.h"

// ===== product identities =====

namespace {

// Rows must stay in ascending Id order, because FindProduct() stops at the first Id that is not
// below the one sought. The row with Id 0 ends both lookups.
const FWPRODUCT kProducts[] = {
    {513, "kmcfg", "KM Config", "Configurador de Monitores"},
    {514, "telrn", "Tellurion", "Generador de Mapas de Siembra"},
    {515, "kmfwu", "KM Firmware", "Actualizador de Firmware"},
    {516, "kmcrd", "KM Card", "Herramientas de Tarjeta"},
    {517, "kmlog", "KM Log", "Lector de Registros"},
    {518, "kmrx", "KM Prescripciones", "Editor de Prescripciones"},
    {519, "kmgps", "KM GPS", "Configurador de GPS"},
    {520, "kmsim", "KM Simulador", "Simulador de Monitor"},
    {521, "kmdrv", "KM Drivers", "Controladores USB"},
    {522, "kmsrv", "KM Servicio", "Herramientas de Servicio"},
    {0, nullptr, nullptr, nullptr},
};

// Reads three unsigned numbers as "%<w>u%<w>u%<w>u" after the code (width 0
// = any); true when all three were read.
bool ReadVersion(const char* p, const int widths[3], unsigned out[3])
{
    // With widths 2,2,2 the text "210305" gives 21, 3 and 5. Text after the third number is
    // ignored.
    for (int i = 0; i < 3; ++i) {
        // %u skips white space and takes an optional sign, as the C scanner.
        while (std::isspace(uint8_t(*p))) ++p;
        int w = widths[i];
        int used = 0;
        bool neg = false;
        if (*p == '+' || *p == '-') {
            neg = *p == '-';
            ++p;
            // The sign uses up one column of the width, so a signed number in a field of width 1
            // fails.
            ++used;
        }
        if (!std::isdigit(uint8_t(*p)) || (w && used >= w)) return false;
        uint64_t v = 0;
        while (std::isdigit(uint8_t(*p)) && (!w || used < w)) {
            v = v * 10 + uint64_t(*p - '0');
            // Held at the 32-bit maximum, so a long run of digits cannot wrap round to a small
            // version.
            if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
            ++p;
            ++used;
        }
        // A negative number wraps as in unsigned arithmetic: "-3" becomes 4294967293.
        out[i] = neg ? unsigned(0u - unsigned(v)) : unsigned(v);
    }
    return true;
}

} // namespace

const FWPRODUCT* CFWPrgId::Products() { return kProducts; }

int CFWPrgId::FindProduct(int32_t id)
{
    int i = 0;
    while (kProducts[i].Id != 0 && kProducts[i].Id < id) ++i;
    // An id above the last product stops at the end row, whose Id 0 does not match, and gives -1.
    return kProducts[i].Id == id && kProducts[i].Id != 0 && kProducts[i].Code ? i : -1;
}

// Compares only the part before the first digit, ignoring case, and accepts an abbreviation:
// "KMF12" finds the row of "kmfwu". The first row that fits wins; Parse() then demands the full
// code.
int CFWPrgId::FindProductByCode(const char* text)
{
    if (!text || std::strlen(text) < 3) return -1;
    size_t n = 0;
    while (text[n] && !std::isdigit(uint8_t(text[n]))) ++n;
    for (int i = 0; kProducts[i].Id != 0; ++i) {
        const char* code = kProducts[i].Code;
        if (!code) continue;
        if (std::strlen(code) >= n && strncasecmp(code, text, n) == 0) return i;
    }
    return -1;
}

void CFWPrgId::Clear()
{
    Id = Ver = SubVer = Rev = 0;
    Code = Name = Description = AnsiString();
}

bool CFWPrgId::Set(int32_t id, int32_t ver, int32_t subVer, int32_t rev)
{
    // Cleared first, so an unknown id leaves an empty identity and not the previous one.
    Clear();
    int row = FindProduct(id);
    if (row < 0) return false;
    Id = id;
    Ver = ver;
    SubVer = subVer;
    Rev = rev;
    Code = kProducts[row].Code;
    Name = kProducts[row].Name;
    Description = kProducts[row].Description;
    return true;
}

bool CFWPrgId::SetPacked(int32_t id, uint32_t packed)
{
    // The version takes the high 16 bits, the other two numbers 8 bits each: 0x00010203 is 1.2r3.
    return Set(id, int32_t(packed >> 16), int32_t((packed >> 8) & 0xFF), int32_t(packed & 0xFF));
}

bool CFWPrgId::Parse(const char* text)
{
    Clear();
    int row = FindProductByCode(text);
    if (row < 0) return false;
    // Filled before the version is tried. A bare code such as "telrn" makes this method return
    // false, yet the product stays identified; the manager's constructor relies on that and sets
    // the numbers itself.
    Id = kProducts[row].Id;
    Code = kProducts[row].Code;
    Name = kProducts[row].Name;
    Description = kProducts[row].Description;
    size_t n = std::strlen(kProducts[row].Code);
    // The code must match exactly, case included.
    if (std::strncmp(text, kProducts[row].Code, n) != 0) return false;
    // The widest pattern goes first: "010203" is 1.2r3, but widths 1,1,2 would read it as 0.1r2.
    // "1203" fails the first pattern for want of a third number and gives 1.2r3 with the second.
    static const int patterns[3][3] = {{2, 2, 2}, {1, 1, 2}, {1, 1, 1}};
    for (const auto& w : patterns) {
        unsigned v[3];
        if (ReadVersion(text + n, w, v)) {
            Ver = int32_t(v[0]);
            SubVer = int32_t(v[1]);
            Rev = int32_t(v[2]);
            return true;
        }
    }
    return false;
}

bool CFWPrgId::IsNewerThan(const CFWPrgId& o) const
{
    const int32_t a[4] = {Id, Ver, SubVer, Rev}, b[4] = {o.Id, o.Ver, o.SubVer, o.Rev};
    // The first field that differs decides, so 1.3r0 is newer than 1.2r9; equal identities are not
    // newer.
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return uint32_t(a[i]) > uint32_t(b[i]);
    return false;
}

// ===== manager =====

CFWPRGUpdateMngr::CFWPRGUpdateMngr(const char* caption, const char* productCode, const char* versionText,
                                   HWND mainWindow, UINT notifyMessage)
    : mainWindow_(mainWindow), notifyMessage_(notifyMessage), productCode_(productCode), caption_(caption)
{
    own_.Parse(productCode);
    const char* v = versionText ? versionText : "";
    // Skips one leading letter, as in "v1.2r3".
    if (*v && uint8_t(*v) > uint8_t('9')) ++v;
    int parts[3] = {0, 0, 0};
    // "%d.%dr%d": the parts read stay, the others 0.
    const char* p = v;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        long n = std::strtol(p, &end, 10);
        if (end == p) break;
        // long can be wider than int, so the value is clamped before it is narrowed.
        parts[i] = int(std::max<long>(INT32_MIN, std::min<long>(INT32_MAX, n)));
        p = end;
        char sep = i == 0 ? '.' : 'r';
        // A missing separator ends the reading: "1.2" gives 1.2r0.
        if (i < 2 && *p != sep) break;
        ++p;
    }
    own_.Ver = parts[0];
    own_.SubVer = parts[1];
    own_.Rev = parts[2];
}

CFWPRGUpdateMngr::~CFWPRGUpdateMngr() { Stop(); }

void CFWPRGUpdateMngr::CreateForms()
{
    if (!form_) form_ = std::make_unique<TFormNewPRGVersion>(nullptr, this);
    // Interactive checks and downloads need this window; Start() refuses a modal command without
    // it.
    query_.CreateProgressForm();
}

// An interactive check blocks and returns whether a newer release exists. A background check
// returns only whether it was started; its outcome arrives as the notify message.
bool CFWPRGUpdateMngr::CheckForUpdate(bool interactive)
{
    CFWPrgId id(productCode_.c_str());
    if (!id.IsValid()) return false;
    // After an earlier Stop() the flag would make OnQueryProgress() refuse every report.
    stop_ = false;
    if (!interactive) return query_.ListById(id.Id, &CFWPRGUpdateMngr::OnQueryProgress, this);
    if (query_.ListById(id.Id, nullptr, nullptr)) {
        if (!CompareLatest())
            MessageBox(mainWindow_, "Usted posee la \372ltima versi\363n disponible para este software.", caption_.c_str(),
                       MB_ICONINFORMATION);
        return newer_;
    }
    AnsiString text;
    // A busy worker leaves the last message: say why here.
    FormatStr(text, "No se pudo verificar la actualizaci\363n del software\n\n%s",
              query_.IsBusy() ? "" : query_.ResultMsg.c_str());
    MessageBox(mainWindow_, text.c_str(), "ERROR", MB_ICONERROR);
    return false;
}

bool CFWPRGUpdateMngr::OnQueryProgress(void* user, int32_t code, int32_t, const char*, int32_t)
{
    auto* m = static_cast<CFWPRGUpdateMngr*>(user);
    if (code == 1) {
        m->latest_.Clear();
        m->newer_ = false;
    } else if (code == 2) {
        // The worker has filled Results before it sends code 2 and is still marked busy, so no new
        // query can replace them during the comparison.
        m->CompareLatest();
    }
    return !m->stop_;
}

bool CFWPRGUpdateMngr::CompareLatest()
{
    // Only releases of this very product, whose installer's name says so.
    records_.RemoveAll();
    for (int i = 0; i < query_.Results.Count(); ++i) {
        const CFirmWareDBReg* r = query_.Results[size_t(i)];
        if (int32_t(r->Id) != own_.Id) continue;
        const AnsiString& name = r->FileName;
        // Only a bare file name passes, without folder or drive, because the dialog later saves
        // the installer under this name.
        if (name.IsEmpty() || CHTTPQRY::FileNameOf(name) != name || name.str().find_first_of("\\:") != std::string::npos)
            continue;
        CFWPrgId fromName;
        // The name must carry the same version as the record: "telrn010203.exe" is accepted for
        // 1.2r3 alone. A mismatch would offer one version and download another.
        if (!fromName.Parse(name.c_str()) || fromName.Id != own_.Id || uint32_t(fromName.Ver) != r->Ver ||
            uint32_t(fromName.SubVer) != r->SubVer || uint32_t(fromName.Rev) != r->Rev)
            continue;
        records_.AddCopy(*r);
    }
    bool newer = false;
    if (records_.Count() > 0) {
        records_.Sort(true);
        latestRecord_ = *records_[0];
        // Used only to fill in the product's names. The numbers are assigned directly, since the
        // packed form would cut a revision of 300 to 44.
        latest_.SetPacked(int32_t(latestRecord_.Id), 0);
        latest_.Ver = int32_t(latestRecord_.Ver);
        latest_.SubVer = int32_t(latestRecord_.SubVer);
        latest_.Rev = int32_t(latestRecord_.Rev);
        newer = latest_.IsNewerThan(own_);
    }
    newer_ = newer;
    // Posted, not sent, so a comparison on the worker thread does not wait for the main window.
    if (newer) PostMessage(mainWindow_, notifyMessage_, 0, 0);
    return newer;
}

void CFWPRGUpdateMngr::ShowNewVersion()
{
    if (form_ && !form_->Modal()) form_->ShowModal();
}

void CFWPRGUpdateMngr::Stop()
{
    stop_ = true;
    if (form_) {
        form_->Close();
        // A dialog still inside ShowModal() cannot be deleted under its own loop; it stays until
        // the manager goes.
        if (!form_->Modal()) form_.reset();
    }
    query_.Stop();
}

// ===== new-version dialog =====

TFormNewPRGVersion::TFormNewPRGVersion(TForm* owner, CFWPRGUpdateMngr* manager) : TForm(owner), manager_(manager)
{
    SetBorderStyle(bsDialog);
    SetClientSize(392, 190);
    SetPosition(poDesktopCenter);
    lTitle.SetBounds(8, 20, 377, 20);
    lMsg.SetBounds(8, 44, 377, 49);
    lMsg.SetWordWrap(true);
    sbtnFWInternet.SetBounds(8, 104, 113, 76);
    btnCancel.SetBounds(296, 104, 84, 76);
    btnCancel.Cancel = true;
    sbtnFWInternet.OnClick = [this](TControl* s) { sbtnFWInternetClick(s); };
    btnCancel.OnClick = [this](TControl* s) { btnCancelClick(s); };
    OnShow = [this](TForm* f) { FormShow(f); };
    SetCaption(manager->Caption());
    AnsiString title;
    FormatStr(title, "Hay una nueva versi\363n de \"%s\" lista para ser descargada:", manager->Own().Name.c_str());
    lTitle.SetCaption(title);
}

void TFormNewPRGVersion::FormShow(TForm*)
{
    // Read at each showing, because a later check can change the record while the dialog object
    // lives on.
    const CFirmWareDBReg& r = manager_->LatestRecord();
    AnsiString msg;
    FormatStr(msg, "Haga click en \"Descargar e Instalar\" para descargar y ejecutar el instalador\r\nde %s v%d.%dr%d",
              manager_->Own().Name.c_str(), int(r.Ver), int(r.SubVer), int(r.Rev));
    lMsg.SetCaption(msg);
    // The sound "IDS_ATENTION" is not among the program's resources.
}

void TFormNewPRGVersion::sbtnFWInternetClick(TControl*)
{
    HWND self = Handle();
    CAQRYFirmWare& q = manager_->Query();
    // One copy serves the whole handler, so the file downloaded and the name it is saved under
    // belong to the same release.
    const CFirmWareDBReg record = manager_->LatestRecord();
    // Without a callback the download is modal, so Data is complete when the call returns. Fewer
    // than 100000 bytes count as a failure even if the transfer succeeded.
    if (!q.Download(record.FileName, nullptr, nullptr) || q.Data.GetSize() < 100000) {
        MessageBox(self, "Se produjo un error durante la descarga.\nInt\351ntelo nuevamente.", "ERROR", MB_ICONERROR);
        Close();
        return;
    }
    CInstallerFile file;
    if (!file.Write(q.Data)) {
        MessageBox(self, "Error al escribir en disco", "ERROR", MB_ICONERROR);
        Close();
        return;
    }
    const CUpdateSettings& s = UpdateSettings();
    AnsiString saved;
    // The order matters: a failed signature check ends the condition, so such a file is not saved
    // to the downloads folder.
    if (!file.Verify(s.Publisher, s.TrustFile, s.VerifyTimeoutMs) ||
        !file.SaveInto(GetDownloadsFolder(), record.FileName, &saved)) {
        MessageBox(self, "No se pudo ejecutar el instalador", "ERROR", MB_ICONERROR);
        Close();
        return;
    }
    // This system cannot run the installer: its folder is shown instead.
    AnsiString folder = GetDownloadsFolder();
    if (!ShellOpen(folder)) MessageBox(self, "No se pudo ejecutar el instalador", "ERROR", MB_ICONERROR);
    Close();
}
