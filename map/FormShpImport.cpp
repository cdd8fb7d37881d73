/*
 * Runs a wizard that turns an area shapefile and its attribute table into a dose map of four
 * products, which can be exported and merged into the open project. page_ drives it: GoNext does
 * the work of leaving a page and ShowPage sets up the next one. LoadFiles reads both files,
 * BuildPreview makes a polygon for each area in the four layers of preview_, and FillDBFList keeps
 * the table's numbers. A click on a column records it in columns_, and ApplyDoses then writes the
 * doses into the preview, the same map that export and merge receive.
 */
#include "map/FormShpImport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "formats/DbfFieldText.h"
#include "gis/Polygon.h"
#include "foundation/Strings.h"
#include "map/FormUnits.h"
#include "map/MonitorExport.h"
#include "map/SeedRateMap.h"
#include "platform/ui/ListControls.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/CLocale.h"

namespace {

// Accented letters are written as octal escapes, one byte each, so the text does not depend on the
// encoding of the source. An octal escape ends after three digits; a hexadecimal one would swallow
// a following letter such as the a in "vac\355a".
const char* const kProductText1 =
    "Seleccione la columna que contiene la dosificaci\363n para el producto 1 (Semilla Grano Grueso) o pulse "
    "\"Siguiente\" si no desea incluir este produto en el mapa de dosificaci\363n.";
const char* const kProductTextN =
    "Seleccione la columna que contiene la dosificaci\363n para el producto %d o pulse \"Siguiente\" si no desea "
    "incluir este produto en el mapa de dosificaci\363n.";
// Passed to DBFFieldValue as the fallback and compared exactly afterwards, so that FillDBFList can
// tell a cell without a number from a real 0.
constexpr double kValueMissing = -1431655764.6666667;

AnsiString Trim(const AnsiString& s)
{
    // AnsiString counts from 1. For a text of blanks only, a ends at b + 1, so the length b - a +
    // 1 is 0 and the result is empty.
    int a = 1, b = s.Length();
    while (a <= b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b >= a && (s[b] == ' ' || s[b] == '\t')) --b;
    return s.SubString(a, b - a + 1);
}

// The position of the last '.' of the last path component, 0 when none.
int ExtensionPos(const AnsiString& name)
{
    // Searching from the end and stopping at a separator keeps a dot in a folder name from
    // counting: "maps.v2/north" gives 0, "maps.v2/north.shp" gives 14.
    for (int i = name.Length(); i >= 1; --i) {
        if (name[i] == '/' || name[i] == '\\') return 0;
        if (name[i] == '.') return i;
    }
    return 0;
}

bool FileExists(const AnsiString& name)
{
    // A folder of that name does not count, only a regular file.
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsAreaShape(int32_t type)
{
    // Lines (arcs) count as areas as well as polygons, in their plain, Z and M forms. Points and
    // other types fail here and are left out of the preview.
    return type == SHPT_ARC || type == SHPT_POLYGON || type == SHPT_ARCZ || type == SHPT_POLYGONZ ||
           type == SHPT_ARCM || type == SHPT_POLYGONM;
}

// The record count of the index file (".shx") beside a shapefile, -1 when
// there is none readable.
int64_t IndexRecordCount(const AnsiString& shpFile)
{
    const int dot = ExtensionPos(shpFile);
    if (!dot) return -1;
    const AnsiString ext = shpFile.SubString(dot + 1, shpFile.Length() - dot);
    // The first letter of the extension decides the case of the whole new one: "a.SHP" and "a.Shp"
    // both lead to "a.SHX". No other spelling is tried, and the caller has its own way to count
    // when this gives -1.
    const bool upper = ext.Length() > 0 && ext[1] >= 'A' && ext[1] <= 'Z';
    const AnsiString shx = shpFile.SubString(1, dot) + (upper ? "SHX" : "shx");
    struct stat st;
    if (stat(shx.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 100) return -1;
    // An index file is a header of 100 bytes followed by 8 bytes per record, so its size gives the
    // count without reading it: 300 bytes are (300 - 100) / 8 = 25 records.
    return (int64_t(st.st_size) - 100) / 8;
}

} // namespace

void AppendLine(TControl* control, const AnsiString& text)
{
    if (control) control->SetCaption(control->Caption() + "\n" + text);
}

// Creates a control, hands its ownership to controls_ and returns a plain pointer for the member.
// Parents must be made before their children, since the destructor relies on that order. The
// template is defined here, so it can be used in this source only.
template <class T, class... A>
T* TFormWizzardSHPImport::Make(A&&... args)
{
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = c.get();
    controls_.push_back(std::move(c));
    return raw;
}

// Fills in the services the caller left empty, builds all the pages once and connects the events.
// No file is touched here; Restart prepares the state for each run.
TFormWizzardSHPImport::TFormWizzardSHPImport(TForm* owner, TShpImportServices services)
    : TForm(owner), services_(std::move(services))
{
    // The map's own writers and merge unless the caller gives others.
    if (!services_.GenerateSRMFile)
        services_.GenerateSRMFile = [](CSeedRateMap& map, const AnsiString& name) {
            return map.GenerateSRMFile(name, 1, nullptr);
        };
    if (!services_.ExportGBM)
        services_.ExportGBM = [](CGBDPjt& project, const AnsiString& name) {
            return ExportSRMGBM(project.SeedRateMap, project.SeedRateMap.Projection, name, 0.1, nullptr);
        };
    if (!services_.Merge)
        services_.Merge = [](CSeedRateMap& target, CSeedRateMap& source) { return target.Merge(source); };
    if (!services_.LastErrorText) services_.LastErrorText = [] { return GetErrorText(); };

    SetCaption("Asistente de Importaci\363n de mapas de dosificaci\363n");
    SetClientSize(632, 407);
    SetBorderStyle(bsToolWindow);

    pPicture = Make<TPanel>(this);
    pPicture->SetBounds(0, 0, 160, 360);
    pcWizzard = Make<TPageControl>(this);
    pcWizzard->SetBounds(164, 0, 468, 360);
    btnPrev = Make<TButton>(this, "&Atras");
    btnPrev->SetBounds(370, 372, 80, 25);
    btnNext = Make<TButton>(this, "&Siguiente");
    btnNext->SetBounds(454, 372, 80, 25);
    btnNext->Default = true;
    btnCancel = Make<TButton>(this, "&Cancelar");
    btnCancel->SetBounds(544, 372, 80, 25);
    btnCancel->Cancel = true;

    tsStart = Make<TTabSheet>(pcWizzard);
    lWelcome = Make<TLabel>(tsStart, "Bienvenido al asistente de importaci\363n de mapas de Dosificaci\363n");
    lWelcome->SetBounds(8, 8, 450, 40);
    lWelcome->SetWordWrap(true);
    lIntro = Make<TLabel>(
        tsStart, "Este asistente lo guiar\341 en el proceso de importaci\363n de Mapas de Dosificaci\363n guardados en formato "
                 "shape (.shp) para generar el archivo que proporcionar\341 la informaci\363n que su COMPUTADORA de "
                 "SIEMBRA KESTRA necesita para el control de la dosificaci\363n.");
    lIntro->SetBounds(8, 56, 450, 120);
    lIntro->SetWordWrap(true);

    tsQuerySHPFile = Make<TTabSheet>(pcWizzard);
    lExportNote = Make<TLabel>(tsQuerySHPFile,
                               "Su Mapa de Dosificaci\363n creado con otra herramienta, debe ser exportado al formato "
                               "\"shape (.shp)\" para poder ser Importado desde aqu\355.");
    lExportNote->SetBounds(8, 8, 450, 60);
    lExportNote->SetWordWrap(true);
    lSHPFile = Make<TLabel>(tsQuerySHPFile, "Nombre y ubicaci\363n del mapa de dosificaci\363n a importar:");
    lSHPFile->SetBounds(8, 80, 450, 16);
    ebSHPFile = Make<TEdit>(tsQuerySHPFile);
    ebSHPFile->SetBounds(8, 100, 360, 21);
    btnFindSHP = Make<TButton>(tsQuerySHPFile, "&Buscar");
    btnFindSHP->SetBounds(376, 98, 75, 25);

    tsDBFInfo = Make<TTabSheet>(pcWizzard);
    mmoSelDBFField = Make<TLabel>(tsDBFInfo, "");
    mmoSelDBFField->SetBounds(8, 4, 450, 48);
    mmoSelDBFField->SetWordWrap(true);
    lvDBF = Make<TListView>(tsDBFInfo);
    lvDBF->SetBounds(8, 56, 450, 140);
    lvDBF->SetGridLines(true);
    pSRMMapFrame = Make<TPanel>(tsDBFInfo);
    pSRMMapFrame->SetBounds(8, 200, 450, 150);
    pSRMMapFrame->SetColor(clWhite);
    pSRMMap = Make<TPanel>(pSRMMapFrame);
    pSRMMap->SetBounds(2, 2, 446, 146);

    tsSRMKESTRA = Make<TTabSheet>(pcWizzard);
    mmoSRMKESTRA = Make<TLabel>(tsSRMKESTRA, "");
    mmoSRMKESTRA->SetBounds(8, 8, 450, 100);
    mmoSRMKESTRA->SetWordWrap(true);
    chkbSRMKESTRASave = Make<TCheckBox>(
        tsSRMKESTRA, "&Exportar el Mapa de Dosificaci\363n para la computadora de siembra KESTRA MAX");
    chkbSRMKESTRASave->SetBounds(8, 116, 450, 20);
    lSRMKESTRAFile = Make<TLabel>(tsSRMKESTRA, "Nombre y ubicaci\363n del mapa de dosificaci\363n a exportar");
    lSRMKESTRAFile->SetBounds(8, 144, 450, 16);
    ebSRMKESTRAFile = Make<TEdit>(tsSRMKESTRA);
    ebSRMKESTRAFile->SetBounds(8, 164, 400, 21);
    btnSRMKESTRAFile = Make<TButton>(tsSRMKESTRA, "...");
    btnSRMKESTRAFile->SetBounds(414, 162, 30, 25);

    tsSRMEdit = Make<TTabSheet>(pcWizzard);
    mmoSRMEdit = Make<TLabel>(tsSRMEdit, "");
    mmoSRMEdit->SetBounds(8, 8, 450, 100);
    mmoSRMEdit->SetWordWrap(true);
    chkbSRMEdit = Make<TCheckBox>(tsSRMEdit, "Agregar el Mapa al proyecto actual");
    chkbSRMEdit->SetBounds(8, 116, 450, 20);

    tsFinished = Make<TTabSheet>(pcWizzard);
    mmoFinished = Make<TLabel>(tsFinished, "");
    mmoFinished->SetBounds(8, 8, 450, 100);
    mmoFinished->SetWordWrap(true);

    dlgOpenSHPImport.Title = "Importar Mapa de Dosificaci\363n";
    dlgOpenSHPImport.Filter = "Formato Shape (.shp)|*.shp";
    dlgOpenSHPImport.Options = ofFileMustExist | ofPathMustExist;
    dlgSRM.Title = "Guardar Mapa de Dosificaci\363n en:";
    dlgSRM.Filter = "Mapa de Dosificaci\363n KESTRA (*.srm)|*.srm";
    dlgSRM.DefaultExt = "*.srm";
    dlgSRM.Options = ofOverwritePrompt;

    FormGetSeedWidth = std::make_unique<TFormGetSeedWidth>(this);
    FormSRMSeedGGUnit = std::make_unique<TFormSRMSeedGGUnit>(this);

    btnNext->OnClick = [this](TControl* s) { btnNextClick(s); };
    btnPrev->OnClick = [this](TControl* s) { btnPrevClick(s); };
    btnCancel->OnClick = [this](TControl* s) { btnCancelClick(s); };
    btnFindSHP->OnClick = [this](TControl* s) { btnFindSHPClick(s); };
    btnSRMKESTRAFile->OnClick = [this](TControl* s) { btnSRMKESTRAFileClick(s); };
    // The test of page_ keeps a change of the text on another page from altering the Next button,
    // whose state belongs to the page shown.
    ebSHPFile->OnChange = [this](TControl*) {
        if (page_ == 1) btnNext->SetEnabled(!ebSHPFile->Text().IsEmpty());
    };
    // The check box and the file name both decide whether Next is allowed on page 6, so both lead
    // to the same update.
    chkbSRMKESTRASave->OnClick = [this](TControl*) { UpdateExportControls(); };
    ebSRMKESTRAFile->OnChange = [this](TControl*) { UpdateExportControls(); };
    lvDBF->OnColumnClick = [this](TListView*, int column) { lvDBFColumnClick(column); };
    lvDBF->OnCellColors = [this](TListView*, int, int column, TColor& font, TColor& back) {
        SetCellColours(column, font, back);
    };
    // savedDir_ is empty when Restart could not read the current folder, and then nothing is
    // restored. A failing chdir has no further effect on closing.
    OnClose = [this](TForm*, TCloseAction&) {
        // Dialogs may have changed the current folder.
        if (!savedDir_.IsEmpty() && chdir(savedDir_.c_str()) != 0) {
        }
    };
}

TFormWizzardSHPImport::~TFormWizzardSHPImport()
{
    // The preview lets go of its panel's window before the panel goes.
    preview_.Attach(nullptr);
    Release();
    // The two question dialogs were created with this form as owner and go while it is still
    // whole. The loop below then destroys the controls from the last to the first, so children go
    // before their parents; a vector's own clean-up promises no such order.
    FormGetSeedWidth.reset();
    FormSRMSeedGGUnit.reset();
    while (!controls_.empty()) controls_.pop_back();
}

// Drops the data read from the files. columns_, factor_ and loadedFile_ stay, so that LoadFiles
// can keep the user's columns when the same file is loaded again; the preview is emptied
// separately by ResetPreview.
void TFormWizzardSHPImport::Release()
{
    shapes_.RemoveAll();
    table_.Close();
    ranges_.clear();
    records_.clear();
    // Swapping with an empty vector gives the memory back at once, while clear() would keep the
    // capacity.
    std::vector<double>().swap(values_);
    // With valueFields_ at 0, ApplyDoses no longer takes values_ as filled.
    valueFields_ = valueRows_ = 0;
}

void TFormWizzardSHPImport::Error(const AnsiString& text)
{
    MessageBox(Handle(), text.c_str(), "ERROR", MB_OK | MB_ICONERROR | MB_TOPMOST);
}

// Adds the last error text of the services below the given message, or returns the message alone
// when there is none.
AnsiString TFormWizzardSHPImport::ServiceError(const char* text) const
{
    AnsiString message = text;
    const AnsiString last = services_.LastErrorText ? services_.LastErrorText() : AnsiString();
    if (!last.IsEmpty()) message += "\r\r" + last;
    return message;
}

// Runs the wizard once, modally. target may be null: the merge page is then skipped. The result is
// true only when the map was merged into the target's project; an export alone gives false.
// merged_ survives the clean-up, and target_ is held for the run only.
bool TFormWizzardSHPImport::Execute(TMapOwner* target)
{
    target_ = target;
    Restart();
    ShowModal();
    ResetPreview(true);
    Release();
    target_ = nullptr;
    return merged_;
}

void TFormWizzardSHPImport::Restart()
{
    preview_.AttachPreview(ControlWindow(pSRMMap), pSRMMap->Width(), pSRMMap->Height());
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    savedDir_ = ec ? AnsiString() : AnsiString(cwd.string().c_str());
    SetCaption("Asistente de Importaci\363n de mapas de dosificaci\363n");
    // No page is active while the state is set up, so the event handlers that test page_ do
    // nothing until ShowPage(0).
    page_ = -1;
    selected_ = -1;
    // -1 stands for "no column" in columns_ and in selected_.
    for (int32_t& c : columns_) c = -1;
    merged_ = false;
    loadedFile_ = AnsiString();
    ResetPreview();
    Release();
    // The tabs are hidden so that pages change through the buttons alone, because GoNext does
    // loading and saving between them.
    for (int i = 0; i < pcWizzard->PageCount(); ++i) pcWizzard->Page(i)->SetTabVisible(false);
    mmoFinished->SetCaption("Pulse \"Cerrar\" para terminar el asistente");
    ShowPage(0);
}

// Sets sheet, buttons and texts for one step. Nine steps share six sheets: 0 welcome, 1 file, 2 to
// 5 the columns of the four products, 6 export, 7 merge, 8 end.
void TFormWizzardSHPImport::ShowPage(int page)
{
    page = std::clamp(page, 0, 8);
    // Set before anything else, because RefreshPreview and UpdateExportControls, called below, act
    // by page_.
    page_ = page;
    btnCancel->SetCaption("&Cancelar");
    btnNext->SetCaption("&Siguiente");
    btnPrev->SetCaption("&Atras");
    // The first three flags show Cancel, Next and Back, the last three enable them in the same
    // order.
    auto buttons = [this](bool cancelV, bool nextV, bool prevV, bool cancelE, bool nextE, bool prevE) {
        btnCancel->SetVisible(cancelV);
        btnNext->SetVisible(nextV);
        btnPrev->SetVisible(prevV);
        btnCancel->SetEnabled(cancelE);
        btnNext->SetEnabled(nextE);
        btnPrev->SetEnabled(prevE);
    };
    switch (page) {
    case 0:
        pcWizzard->SetActivePage(tsStart);
        buttons(true, true, false, true, true, false);
        btnNext->SetFocus();
        break;
    case 1:
        pcWizzard->SetActivePage(tsQuerySHPFile);
        buttons(true, true, false, true, !ebSHPFile->Text().IsEmpty(), false);
        btnCancel->SetFocus();
        break;
    case 2: case 3: case 4: case 5:
        pcWizzard->SetActivePage(tsDBFInfo);
        buttons(true, true, true, true, true, true);
        // Page 2 belongs to index 0, so page 4 takes columns_[2] and its text says product 3 (page
        // - 1). A column chosen earlier is thus marked again on return.
        selected_ = columns_[page - 2];
        mmoSelDBFField->SetCaption(page == 2 ? AnsiString(kProductText1)
                                             : AnsiString(FormatC(kProductTextN, page - 1).c_str()));
        // Must follow buttons(), which enables Next: on page 5 this call disables it again when no
        // product has a column.
        RefreshPreview();
        btnNext->SetFocus();
        break;
    case 6:
        pcWizzard->SetActivePage(tsSRMKESTRA);
        buttons(true, true, true, true, false, false);
        mmoSRMKESTRA->SetCaption(
            "Si desea generar el Mapa de Dosificaci\363n para su computadora de siembra KESTRA Max  tilde la casilla "
            "de verificaci\363n e indique la ubicaci\363n y nombre del archivo.\r\n\r\nPulse \"Siguiente\" para continuar");
        // Export starts switched off on each visit. The file name is proposed only when the box is
        // empty, so a name the user typed is kept.
        chkbSRMKESTRASave->SetChecked(false);
        if (ebSRMKESTRAFile->Text().IsEmpty()) ebSRMKESTRAFile->SetText(SrmFileName(ebSHPFile->Text()));
        // Next was disabled above; this call enables it, as the box is not ticked.
        UpdateExportControls();
        chkbSRMKESTRASave->SetFocus();
        break;
    case 7:
        pcWizzard->SetActivePage(tsSRMEdit);
        buttons(false, true, true, false, true, false);
        mmoSRMEdit->SetCaption("Tilde la casilla de verificaci\363n si desea agregar el Mapa de Dosificaci\363n al "
                               "proyecto actual.\r\n\r\nPulse \"Siguiente\" para continuar");
        chkbSRMEdit->SetChecked(true);
        btnNext->SetCaption("&Finalizar");
        btnNext->SetFocus();
        break;
    default:
        pcWizzard->SetActivePage(tsFinished);
        buttons(true, false, false, true, false, false);
        btnCancel->SetCaption("&Cerrar");
        btnCancel->SetFocus();
        break;
    }
}

AnsiString TFormWizzardSHPImport::SrmFileName(const AnsiString& name)
{
    // An empty name stays empty instead of becoming ".srm", which keeps the test for a missing
    // name working. Otherwise "north.shp" and "north" both give "north.srm".
    if (name.IsEmpty()) return name;
    const int dot = ExtensionPos(name);
    return (dot ? name.SubString(1, dot - 1) : name) + ".srm";
}

// Finds the table that belongs to a shapefile: first the same name with the extension in the case
// of the shapefile's own, then any spelling of that name in the folder, which matters where file
// names are case sensitive. With no match the first name is returned, so that the caller's message
// can show it.
AnsiString TFormWizzardSHPImport::TableFileName(const AnsiString& shpFile)
{
    const int dot = ExtensionPos(shpFile);
    const AnsiString stem = dot ? shpFile.SubString(1, dot - 1) : shpFile;
    const AnsiString ext = dot ? shpFile.SubString(dot + 1, shpFile.Length() - dot) : AnsiString();
    const bool upper = ext.Length() > 0 && ext[1] >= 'A' && ext[1] <= 'Z';
    const AnsiString first = stem + (upper ? ".DBF" : ".dbf");
    if (FileExists(first)) return first;
    // Another case of the same name in the shapefile's folder.
    std::error_code ec;
    const std::filesystem::path wanted(first.c_str());
    std::filesystem::path folder = wanted.parent_path();
    // "." serves only to list the folder. The result is joined with the original parent path, so a
    // relative name stays relative.
    if (folder.empty()) folder = ".";
    // Only the letters A to Z are folded; accented letters must match byte for byte.
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    };
    const std::string name = lower(wanted.filename().string());
    std::filesystem::directory_iterator it(folder, ec), end;
    // A folder that cannot be listed sets ec and ends the search at once. The guard limits the
    // search to 100000 entries.
    for (int guard = 0; !ec && it != end && guard < 100000; it.increment(ec), ++guard) {
        if (lower(it->path().filename().string()) != name) continue;
        if (!it->is_regular_file(ec)) continue;
        const std::string found = (wanted.parent_path() / it->path().filename()).string();
        return AnsiString(found.c_str());
    }
    return first;
}

// Loads the shapefile and its table and checks them, with a message for each refusal. The caller
// moves on to the column page only on true. The order matters: counts are compared before the
// preview is built, and the extents tested below exist only after BuildPreview.
bool TFormWizzardSHPImport::LoadFiles()
{
    const AnsiString file = ebSHPFile->Text();
    Release();
    if (!ReadSHPFile(shapes_, file)) {
        Release();
        Error(FormatC("%s\r\n\r\nNo se pudo cargar.", file.c_str()).c_str());
        return false;
    }
    if (shapes_.GetCount() == 0) {
        Error("El archivo est\341 vacio.");
        return false;
    }
    const AnsiString tableName = TableFileName(file);
    if (!table_.Open(tableName, true)) {
        Error(FormatC("No se encontr\363 la base de datos asociada\r\n\r\n%s.", tableName.c_str()).c_str());
        return false;
    }
    if (table_.GetFieldCount() == 0 || table_.GetRecordCount() == 0) {
        table_.Close();
        Error(FormatC("La base de datos esta vac\355a\r\n\r\n%s.", tableName.c_str()).c_str());
        return false;
    }
    // Shapes and rows go together by record number; both files must hold
    // the same records.
    int64_t elements = IndexRecordCount(file);
    // Without an index file the highest record number stands in for the count. Record starts at 1,
    // so shapes with records 1, 2 and 5 give 5 elements, not 3.
    if (elements < 0) {
        elements = 0;
        for (uint32_t i = 0; i < shapes_.GetCount(); ++i) elements = std::max<int64_t>(elements, shapes_[i]->Record);
    }
    if (int64_t(table_.GetRecordCount()) != elements) {
        // The row count is taken before the table is closed, for use in the message.
        const uint32_t rows = table_.GetRecordCount();
        table_.Close();
        Error(FormatC("La base de datos no corresponde al mapa: %u registros para %lld elementos.\r\n\r\n%s.", rows,
                      static_cast<long long>(elements), tableName.c_str())
                  .c_str());
        return false;
    }
    // Another file than the one loaded before: its columns mean nothing here.
    if (file != loadedFile_) {
        for (int32_t& c : columns_) c = -1;
        selected_ = -1;
    }
    loadedFile_ = file;
    BuildPreview();
    CSeedRateMap& srm = preview_.SeedRateMap;
    // Extents with Min above Max mean that no area was found. Written as negated comparisons, the
    // test also catches values that are not numbers.
    if (!(srm.MinX <= srm.MaxX) || !(srm.MinY <= srm.MaxY)) {
        Error("No se detectaron superficies.\r\n\r\nEl Mapa de Dosificaci\363n solo\r\npuede contener AREAS de DOSIS "
              "CONSTANTE.\r\nEl importador ignor\363 los puntos y/o\r\nl\355neas detectados");
        return false;
    }
    // Coordinates are degrees here, so 1/3600 is one second of arc, about 31 m from south to
    // north. Both the width and the height must reach it.
    if (srm.MaxX - srm.MinX < 1.0 / 3600 || srm.MaxY - srm.MinY < 1.0 / 3600) {
        Error("El area importada es muy peque\361a.");
        return false;
    }
    // Values outside the range of degrees point to another projection, for example one in metres.
    // Longitudes may lie on the limit of 180; latitudes must stay strictly inside 85.
    if (!(srm.MinX >= -180 && srm.MaxX <= 180 && srm.MinY > -85 && srm.MaxY < 85)) {
        Error("El mapa debe ser exportado en proyecci\363n \"WGS84\"");
        return false;
    }
    FillDBFList();
    // The preview was built without doses: only columns kept from before
    // (back from page 3) have any to apply.
    bool anyColumn = false;
    for (int32_t c : columns_) anyColumn = anyColumn || c >= 0;
    if (anyColumn) ApplyDoses();
    return true;
}

// Empties the preview map and makes it geographic again. With freeBlocks the memory of the point
// blocks is returned as well, as at the end of a run; otherwise the capacity is kept for the next
// load.
void TFormWizzardSHPImport::ResetPreview(bool freeBlocks)
{
    // The polygons go first: their points lie in the blocks.
    preview_.Reset();
    preview_.SeedRateMap.Projection.SetType(PRJ_GEOGRAPHIC);
    for (std::vector<double>& b : pointBlocks_) {
        if (freeBlocks)
            std::vector<double>().swap(b);
        else
            b.clear();
    }
}

// Makes the polygons of all four product layers from the loaded shapes, without doses. It goes
// through the shapes three times, to count, to copy points and to create polygons, and the same
// filter must stand in each loop or the offsets into the blocks would no longer match.
void TFormWizzardSHPImport::BuildPreview()
{
    ResetPreview();
    CSeedRateMap& srm = preview_.SeedRateMap;
    records_.clear();
    // Room for every area at once, and the points of each layer in one
    // block: a polygon's own allocations are the bulk of the cost here.
    uint32_t areas = 0;
    uint64_t points = 0;
    for (uint32_t s = 0; s < shapes_.GetCount(); ++s) {
        const ShapeItem* shape = shapes_[s];
        if (!shape || !IsAreaShape(shape->ShapeType) || shape->Record < 1) continue;
        ++areas;
        points += shape->Points.GetCount();
    }
    for (uint32_t layer = 0; layer < 4; ++layer)
        if (CGISPolygonLayer* l = srm.Layers.GetAt(layer)) l->SetCapacity(std::max<uint32_t>(areas, 1));
    records_.reserve(areas);
    std::vector<double>& first = pointBlocks_[0];
    // Each point takes two doubles, x then y. The blocks get their full size before a polygon
    // adopts a pointer into them, because a later resize could move the memory away under the
    // polygons.
    first.resize(size_t(points) * 2);
    size_t at = 0;
    for (uint32_t s = 0; s < shapes_.GetCount(); ++s) {
        const ShapeItem* shape = shapes_[s];
        if (!shape || !IsAreaShape(shape->ShapeType) || shape->Record < 1) continue;
        for (uint32_t i = 0; i < shape->Points.GetCount(); ++i, at += 2) {
            first[at] = shape->Points[i].x;
            first[at + 1] = shape->Points[i].y;
        }
    }
    // Each layer has its own copy of the points, so no two layers share memory.
    for (int layer = 1; layer < 4; ++layer) pointBlocks_[layer] = first;
    at = 0;
    for (uint32_t s = 0; s < shapes_.GetCount(); ++s) {
        const ShapeItem* shape = shapes_[s];
        if (!shape || !IsAreaShape(shape->ShapeType) || shape->Record < 1) continue;
        const uint32_t n = shape->Points.GetCount();
        for (uint32_t layer = 0; layer < 4; ++layer) {
            CGISPolygonLayer* l = srm.Layers.GetAt(layer);
            DPolygon* p = l ? l->Add() : nullptr;
            if (!p) continue;
            // Shapes of 5 and 4 points need 18 doubles: the first starts at 0, the second at 2 * 5
            // = 10. A shape without points adopts nothing but still gets its polygon, so the
            // numbering holds.
            if (n) p->AdoptPoints(pointBlocks_[layer].data() + at, n);
            p->SetParts(shape->Parts);
            // -1 means that no dose is set yet.
            p->Value = -1;
        }
        at += 2 * size_t(n);
        // Entry k of records_ is the table row of polygon k in the layers. Record counts from 1
        // and rows from 0, hence the - 1. ApplyDoses depends on this pairing.
        records_.push_back(uint32_t(shape->Record - 1));
    }
    srm.CurrentProduct = 0;
    srm.UpdateExtents();
    preview_.ZoomAllPreview();
}

// Fills the list with a sample of the table, then reads the whole table once for the range of each
// column and, if it is small enough, for the values themselves.
void TFormWizzardSHPImport::FillDBFList()
{
    lvDBF->ClearColumns();
    const uint32_t fields = table_.GetFieldCount();
    const uint32_t records = table_.GetRecordCount();
    std::vector<int> widest(fields, 0);
    for (uint32_t f = 0; f < fields; ++f) {
        const AnsiString name = Trim(table_.GetField(f).GetName());
        const int width = std::max(lvDBF->TextWidth(" " + name + " ") * 11 / 10 + 10, lvDBF->TextWidth(name) + 3);
        lvDBF->AddColumn(name, width);
    }
    // Up to 20 records are shown in full, a longer table by its first ten: 20 records give 20
    // rows, 21 give 10. Blank rows fill the list up to six.
    const uint32_t rows = records <= 20 ? records : 10;
    for (uint32_t r = 0; r < rows; ++r) {
        if (!table_.GoTo(r)) break;
        const int item = lvDBF->Add("", -1);
        for (uint32_t f = 0; f < fields; ++f) {
            const AnsiString text = Trim(DBFFieldText(table_.GetField(f)));
            lvDBF->SetCell(item, int(f), text);
            widest[f] = std::max(widest[f], lvDBF->TextWidth(" " + text + " "));
        }
    }
    while (lvDBF->Count() < 6) lvDBF->Add("", -1);
    for (uint32_t f = 0; f < fields; ++f) {
        // Columns only grow, and the contents count for at most 100: a column 60 wide whose widest
        // text needs 140 becomes 110, while one already 105 wide stays as it is.
        const int w = std::min(widest[f], 100);
        if (lvDBF->ColumnWidth(int(f)) < w) lvDBF->SetColumnWidth(int(f), w + 10);
    }
    // A column without any usable number keeps these starting values; lvDBFColumnClick refuses a
    // column whose Min is above its Max.
    ranges_.assign(fields, Range{kNoMin, kNoMax});
    // The values the doses are taken from, kept while the table is not too
    // large, so that choosing a column reads no record again.
    const bool keep = uint64_t(fields) * records <= kMaxKeptValues;
    values_.assign(keep ? size_t(fields) * records : 0, 0.0);
    // 0 here tells ApplyDoses to read the table itself.
    valueFields_ = keep ? fields : 0;
    valueRows_ = 0;
    for (uint32_t r = 0; r < records; ++r) {
        if (!table_.GoTo(r)) break;
        for (uint32_t f = 0; f < fields; ++f) {
            const CDBF::Field field = table_.GetField(f);
            const double v = DBFFieldValue(field, kValueMissing);
            // A dose reads an unreadable value as 0.
            if (keep) values_[size_t(r) * fields + f] = v == kValueMissing ? DBFFieldValue(field, 0) : v;
            // Missing and non-finite values must not enter the range, since its maximum decides
            // how the column is interpreted.
            if (v == kValueMissing || !std::isfinite(v)) continue;
            ranges_[f].Min = std::min(ranges_[f].Min, v);
            ranges_[f].Max = std::max(ranges_[f].Max, v);
        }
        // Counts the rows really read. If GoTo fails part way, ApplyDoses gives no dose to the
        // rows after that point.
        valueRows_ = r + 1;
    }
    lvDBF->Invalidate();
}

// Colours a list cell by the use of its column: the product's colour once assigned, grey while
// merely selected, else the normal colours.
void TFormWizzardSHPImport::SetCellColours(int column, TColor& font, TColor& back) const
{
    static const TColor products[4] = {clBlue, clGreen, clRed, TColor(0x00FFFF)};
    for (int i = 0; i < 4; ++i) {
        // The test for column >= 0 is needed because -1 in columns_ means none and would otherwise
        // match a column of -1.
        if (column >= 0 && column == columns_[i]) {
            font = clWhite;
            back = products[i];
            return;
        }
    }
    // Reached while a choice is pending, as when lvDBFColumnClick asks for a factor: selected_ is
    // already set, but columns_ changes only on acceptance.
    if (column >= 0 && column == selected_) {
        font = clWhite;
        back = TColor(0x808080);
        return;
    }
    font = clWindowText;
    back = ebSHPFile->Color() == clNone ? clWindow : ebSHPFile->Color();
}

// Writes the doses of all four products into the preview from the chosen columns. Products without
// a column get -1 throughout, so this also removes the doses of a column that was just deselected.
void TFormWizzardSHPImport::ApplyDoses()
{
    if (!table_.IsOpen()) return;
    CSeedRateMap& srm = preview_.SeedRateMap;
    const uint32_t fields = table_.GetFieldCount();
    bool anyColumn = false;
    for (int32_t c : columns_) anyColumn = anyColumn || (c >= 0 && uint32_t(c) < fields);
    const bool kept = fields > 0 && valueFields_ == fields;
    for (size_t k = 0; k < records_.size(); ++k) {
        const uint32_t record = records_[k];
        // One GoTo serves all four products when the values were not kept. Without any column the
        // table is not read at all.
        const bool row = anyColumn && (kept ? record < valueRows_ : table_.GoTo(record));
        for (int i = 0; i < 4; ++i) {
            double dose = -1;
            const int col = columns_[i];
            if (row && col >= 0 && uint32_t(col) < fields) {
                double v = kept ? values_[size_t(record) * fields + uint32_t(col)]
                                : DBFFieldValue(table_.GetField(uint32_t(col)), 0);
                // Only the first product is scaled, by factor_ in millionths: a factor of 1000000
                // leaves the value as it is, while 700 turns 80750 into 56.525, stored as 56. The
                // fraction is cut off, not rounded.
                if (i == 0) v *= double(factor_) * 0.000001;
                // A negative or unreadable value gives no dose.
                dose = std::isfinite(v) && v >= 0 ? std::trunc(v) : -1;
            }
            srm.SetDose(i, int(k), dose);
        }
    }
    RefreshPreview();
}

// Repaints the list and the map for the current page. On the pages without a product the map keeps
// the product shown last.
void TFormWizzardSHPImport::RefreshPreview()
{
    lvDBF->Invalidate();
    CSeedRateMap& srm = preview_.SeedRateMap;
    const int product = page_ - 2;
    if (product >= 0 && product < 4 && product != srm.CurrentProduct) {
        srm.CurrentProduct = product;
        // Each product has its own layer, so the extents are worked out again after a change of
        // product.
        srm.UpdateExtents();
    }
    preview_.RedrawPreview();
    // Single products may be skipped, but the last product page lets the user go on only if at
    // least one of the four has a column.
    if (page_ == 5) {
        bool any = false;
        for (int32_t c : columns_) any = any || c >= 0;
        btnNext->SetEnabled(any);
    }
}

// Assigns the clicked column to the product of the page, or removes it when it was already
// selected. selected_ is only a proposal until the checks pass; each refusal sets it back to
// columns_[product], leaving the earlier choice and its doses as they were.
void TFormWizzardSHPImport::lvDBFColumnClick(int column)
{
    if (page_ < 2 || page_ > 5 || column < 0 || size_t(column) >= ranges_.size()) return;
    const int product = page_ - 2;
    if (ranges_[size_t(column)].Min > ranges_[size_t(column)].Max) {
        Error("El campo [" + Trim(table_.GetField(uint32_t(column)).GetName()) + "] no contiene valores de dosificaci\363n");
        return;
    }
    selected_ = column == selected_ ? -1 : column;
    // A column can serve one product only. One taken by another product is refused without a
    // message; its colour in the list shows why.
    for (int i = 0; i < 4; ++i) {
        if (i != product && selected_ >= 0 && columns_[i] == selected_) {
            selected_ = columns_[product];
            RefreshPreview();
            return;
        }
    }
    // 100 passes the limit test below, so deselecting never reaches the message there, which needs
    // a valid selected_.
    double largest = 100;
    // A local copy, because the factor of the earlier choice must survive if this one is refused.
    uint32_t factor = factor_;
    if (selected_ >= 0) {
        const double v = ranges_[size_t(selected_)].Max;
        if (product > 0) {
            largest = std::trunc(v);
        } else if (v > 10000) {
            // For the first product the column's maximum decides the unit. Above 10000 and below
            // 50 the user is asked for a factor; from 50 to 10000 the values are taken unchanged.
            // With a maximum of 62000 and an answer of 700, largest is 43 (43.4 cut off).
            factor = FormGetSeedWidth->Execute();
            largest = std::trunc(double(factor) * v * 0.000001);
        } else if (v >= 50) {
            factor = 1000000;
            largest = std::trunc(v);
        } else {
            factor = FormSRMSeedGGUnit->Execute();
            largest = std::trunc(double(factor) * v * 0.000001);
        }
        // No answer from a question: the choice is dropped.
        if (factor == 0) {
            selected_ = columns_[product];
            RefreshPreview();
            return;
        }
    }
    // The limits apply to the value after cutting off the fraction: for the first product a
    // maximum of 500.9 passes as 500, while 600 is refused. The other products may go up to 9999.
    if ((product == 0 && largest > 500) || largest > 9999) {
        Error(FormatC("El campo seleccionado [%s], no contiene un rango de d\363sis v\341lido",
                      Trim(table_.GetField(uint32_t(selected_)).GetName()).c_str())
                  .c_str());
        selected_ = columns_[product];
        RefreshPreview();
        return;
    }
    columns_[product] = selected_;
    // Stored before ApplyDoses, which scales by factor_. Deselecting leaves the factor alone.
    if (product == 0 && selected_ >= 0) factor_ = factor;
    ApplyDoses();
}

// Lets the file name be edited only while export is ticked. On page 6 Next is blocked in one case,
// export ticked with an empty name.
void TFormWizzardSHPImport::UpdateExportControls()
{
    const bool on = chkbSRMKESTRASave->Checked();
    lSRMKESTRAFile->SetEnabled(on);
    ebSRMKESTRAFile->SetEnabled(on);
    btnSRMKESTRAFile->SetEnabled(on);
    ebSRMKESTRAFile->SetColor(on ? clWindow : clBtnFace);
    if (page_ == 6) btnNext->SetEnabled(!(on && ebSRMKESTRAFile->Text().IsEmpty()));
}

// Does the work that belongs to leaving the current page and shows the next one. When a step
// fails, page_ does not advance and the user can correct the input and try again.
void TFormWizzardSHPImport::GoNext()
{
    const int page = std::clamp(page_, 0, 8);
    switch (page) {
    case 0:
        ShowPage(1);
        break;
    case 1:
        if (ebSHPFile->Text().IsEmpty()) break;
        if (LoadFiles()) ShowPage(2);
        break;
    case 2: case 3: case 4:
        ShowPage(page + 1);
        break;
    case 5:
        ShowPage(6);
        break;
    case 6:
        if (chkbSRMKESTRASave->Checked()) {
            // One name for both files.
            const AnsiString name = SrmFileName(ebSRMKESTRAFile->Text());
            if (!services_.GenerateSRMFile || !services_.GenerateSRMFile(preview_.SeedRateMap, name)) {
                Error(ServiceError("No se pudo guardar el fichero."));
                // Leaves the switch, so the wizard stays on page 6, where the user can change the
                // name or untick the export. The second file is attempted only after the first one
                // succeeded.
                break;
            }
            if (!services_.ExportGBM || !services_.ExportGBM(preview_, name)) {
                Error(ServiceError("No se pudo generar el mapa de la pescripci\363n."));
                break;
            }
        }
        // Without a target there is nothing to merge into, so the wizard goes straight to the end.
        ShowPage(target_ ? 7 : 8);
        break;
    case 7:
        if (target_ && target_->Project && chkbSRMEdit->Checked() && services_.Merge) {
            // The result is kept for Execute. The last page follows whether or not the merge
            // succeeded, and the target is redrawn only if it did.
            merged_ = services_.Merge(target_->Project->SeedRateMap, preview_.SeedRateMap);
            if (merged_ && target_->Redraw) target_->Redraw();
        }
        ShowPage(8);
        break;
    default:
        break;
    }
}

// Goes back by setting page_ one step before the wanted page and letting GoNext enter it. From
// page 4 it sets 2, and GoNext shows page 3. From page 3 it sets 1, so the files are loaded again
// before page 2 appears; LoadFiles keeps the columns as long as the file name is the same.
void TFormWizzardSHPImport::GoBack()
{
    int page = page_;
    if (page == 2 || page == 6 || page == 7)
        page = 1;
    else if (page >= 3 && page <= 5)
        page = page - 1;
    page_ = page - 1;
    GoNext();
}

void TFormWizzardSHPImport::btnNextClick(TControl*) { GoNext(); }
void TFormWizzardSHPImport::btnPrevClick(TControl*) { GoBack(); }

// Cancelling leads to the last page first; only there does the same button, now labelled as close,
// end the dialog.
void TFormWizzardSHPImport::btnCancelClick(TControl*)
{
    if (page_ == 8)
        Close();
    else
        ShowPage(8);
}

void TFormWizzardSHPImport::btnFindSHPClick(TControl*)
{
    // The search starts in the folder of the name already typed.
    const std::filesystem::path current(ebSHPFile->Text().c_str());
    dlgOpenSHPImport.InitialDir = current.parent_path().string().c_str();
    if (dlgOpenSHPImport.Execute()) ebSHPFile->SetText(dlgOpenSHPImport.FileName);
    btnNext->SetFocus();
}

void TFormWizzardSHPImport::btnSRMKESTRAFileClick(TControl*)
{
    // A name is proposed from the shapefile only while the dialog has none; later calls start from
    // the file chosen before.
    if (dlgSRM.FileName.IsEmpty()) dlgSRM.FileName = SrmFileName(ebSHPFile->Text());
    if (dlgSRM.Execute()) ebSRMKESTRAFile->SetText(dlgSRM.FileName);
}
