/*
 * Asks for the dose of a prescription area and, for an existing polygon, writes it back.
 * QueryNewDose asks without a polygon and EditPolygon binds one; both normally run the dialog
 * through RunModal and return whether it was accepted. After OK, FormCloseQuery checks the text
 * and the product before CommitDose changes the polygon's value and grey. A dose is an integer, in
 * tenths for product index 0 and in whole units for 1 to 3, so the product must be settled before
 * the text is read or written.
 */
#include "map/FormSRMEdit.h"

#include <cmath>
#include <cstdlib>

#include "gis/Polygon.h"
#include "map/GBDPjt.h"
#include "map/SeedRateMap.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/ShellControls.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/CLocale.h"
#include "platform/vcl/SysUtils.h"

namespace {

const char* const kProducts[] = {"Producto 1 [p/m]", "Producto 2 [Kg/Ha]", "Producto 3 [Kg/Ha]",
                                 "Producto 4 [Kg/Ha]"};
const char* const kBadParameter = "Par\341metro no v\341lido";

bool IsBlank(const AnsiString& s)
{
    for (int i = 1; i <= s.Length(); ++i)
        if (s[i] != ' ' && s[i] != '\t') return false;
    return true;
}

} // namespace

template <class T, class... A>
T* TFormSRMEdit::Make(A&&... args)
{
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = c.get();
    controls_.push_back(std::move(c));
    return raw;
}

TFormSRMEdit::TFormSRMEdit(TForm* ownerForm, TMapOwner* owner) : TForm(ownerForm), owner_(owner)
{
    SetCaption("Mapa de Dosificaci\363n");
    SetClientSize(293, 93);
    SetBorderStyle(bsToolWindow);
    SetFormStyle(fsStayOnTop);

    pSRMEdit = Make<TPanel>(this);
    pSRMEdit->SetBounds(0, 0, 293, 93);
    pMain = Make<TPanel>(pSRMEdit);
    pMain->SetBounds(0, 0, 150, 93);
    lSRMVal = Make<TLabel>(pMain, "Densidad");
    lSRMVal->SetBounds(8, 8, 60, 16);
    ebSRMVal = Make<TEdit>(pMain);
    ebSRMVal->SetBounds(8, 26, 60, 21);
    ebSRMVal->SetMaxLength(4);
    ebSRMVal->SetText("0");
    lUnit = Make<TLabel>(pMain, "");
    lUnit->SetBounds(72, 30, 60, 16);
    pPolygonArea = Make<TPanel>(pMain);
    pPolygonArea->SetBounds(8, 50, 130, 14);
    pPolygonArea->SetCaption("0.0 ha");
    btnOk = Make<TButton>(pMain, "&Aceptar");
    btnOk->SetBounds(8, 66, 64, 23);
    btnCancel = Make<TButton>(pMain, "&Cancelar");
    btnCancel->SetBounds(76, 66, 64, 23);
    lbProduct = Make<TListBox>(pSRMEdit);
    lbProduct->SetBounds(152, 4, 137, 85);
    for (const char* p : kProducts) lbProduct->Add(p);

    ebSRMVal->OnChange = [this](TControl* s) { ebSRMValChange(s); };
    ebSRMVal->OnKeyDown = [this](TControl* s, WORD& key) { ebSRMValKeyDown(s, key); };
    lbProduct->OnClick = [this](TControl* s) { lbProductClick(s); };
    btnOk->OnClick = [this](TControl* s) { btnOkClick(s); };
    btnCancel->OnClick = [this](TControl* s) { btnCancelClick(s); };
    OnShow = [this](TForm* s) { FormShow(s); };
    OnCloseQuery = [this](TForm* s, bool& canClose) { FormCloseQuery(s, canClose); };
    SetKeyPreview(this, [this](int vk, char) { return FormKeyDown(vk); });
    // Setting the design text marked the dose as typed.
    doseChanged_ = 0;
}

TFormSRMEdit::~TFormSRMEdit()
{
    // Children before their parents.
    while (!controls_.empty()) controls_.pop_back();
}

CSeedRateMap* TFormSRMEdit::Map() const
{
    return owner_ && owner_->Project ? &owner_->Project->SeedRateMap : nullptr;
}

void TFormSRMEdit::Redraw()
{
    if (owner_ && owner_->Redraw) owner_->Redraw();
}

bool TFormSRMEdit::RunModal()
{
    // Closed any other way than by OK, the dialog counts as cancelled.
    cancelled_ = 1;
    ShowModal();
    return !cancelled_;
}

// Refused while the dialog is already modal. The accepted dose is only left in the edit box, as
// there is no polygon to take it.
bool TFormSRMEdit::QueryNewDose()
{
    if (Modal()) return false;
    // A change typed for a polygon edited before goes to that polygon, and
    // the new area's dose goes to no polygon.
    CommitDose();
    polygon_ = nullptr;
    newArea_ = 1;
    pMain->Show();
    btnOk->Show();
    btnCancel->Show();
    pPolygonArea->Hide();
    return RunModal();
}

bool TFormSRMEdit::EditPolygon(DPolygon* polygon)
{
    newArea_ = 0;
    pPolygonArea->Show();
    SetPolygon(polygon, true);
    if (!polygon) {
        // SetPolygon returns early when there was no polygon before, so a visible dialog may still
        // have to be closed here.
        if (Visible()) Close();
        return !cancelled_;
    }
    // While the dialog is already modal only its polygon is switched; no second modal loop is
    // started.
    if (Modal()) return !cancelled_;
    return RunModal();
}

void TFormSRMEdit::SetPolygon(DPolygon* polygon, bool commit)
{
    // Must run before polygon_ changes, or the typed dose would go to the wrong polygon.
    if (commit) CommitDose();
    if (polygon == polygon_) return;
    polygon_ = polygon;
    if (!polygon) {
        pMain->Hide();
        if (Visible()) {
            // Set before Close so that FormCloseQuery lets the form go without checking or storing
            // the dose.
            cancelled_ = 1;
            Close();
        }
        return;
    }
    pMain->Show();
    pPolygonArea->SetCaption(AreaText(polygon->Spare1));
    // The polygon belongs to the map's current product: its dose is shown
    // in that product's units.
    if (CSeedRateMap* map = Map()) product_ = map->CurrentProduct;
    if (!SetDose(polygon->Value)) ebSRMVal->SetText("");
    // SetDose changes the text and so marks the dose as typed; the flag is cleared after it, or an
    // untouched dose would be committed.
    doseChanged_ = 0;
}

AnsiString TFormSRMEdit::AreaText(double squareMetres)
{
    // The negated test gives an empty text for NaN as well as for zero and negative areas. 25000
    // gives "Area 2.5 ha" and 9999 gives "Area 9999 m2".
    if (!(squareMetres > 0)) return AnsiString();
    if (squareMetres >= 10000) return AnsiString(FormatC("Area %.1f ha", squareMetres * 0.0001).c_str());
    return AnsiString(FormatC("Area %.0f m2", squareMetres).c_str());
}

TColor TFormSRMEdit::DoseGrey(int dose)
{
    // Dose 42 gives 0x2A2A2A; doses from 255 up are all white and can't be told apart by colour.
    const int level = dose < 0 ? 0 : dose > 255 ? 255 : dose;
    return TColor(uint32_t(level) * 0x010101u);
}

bool TFormSRMEdit::CommitDose()
{
    // An untouched dose of an existing polygon is left alone, so merely opening the dialog and
    // pressing OK changes nothing.
    if ((!newArea_ && !doseChanged_) || !polygon_) return false;
    // An empty or too large dose is never written into a polygon.
    if (IsBlank(ebSRMVal->Text())) return false;
    // The blank test has to come first, as GetDose reads a blank text as 0 and rewrites the box.
    const int dose = GetDose();
    if (dose < 0 || dose > kMaxDose) return false;
    if (polygon_->Value != dose) {
        polygon_->Value = dose;
        polygon_->NotifyAttributesChanged(polygon_, 0);
    }
    doseChanged_ = 0;
    const TColor grey = DoseGrey(dose);
    if (polygon_->LineColor != grey) {
        polygon_->LineColor = grey;
        polygon_->NotifyAttributesChanged(polygon_, 0);
    }
    if (polygon_->FillColor != grey) {
        polygon_->FillColor = grey;
        polygon_->NotifyAttributesChanged(polygon_, 0);
    }
    Redraw();
    return true;
}

// Besides returning the dose, this rewrites the text as it was understood, by the product picked
// in the list and not by product_. Without a valid product it returns 0 and leaves the text alone.
int TFormSRMEdit::GetDose()
{
    const AnsiString text = ebSRMVal->Text();
    const int product = lbProduct->ItemIndex();
    int dose = 0;
    if (!IsBlank(text) && product >= 0 && product < 4) {
        if (product == 0) {
            char* end = nullptr;
            const double v = StrToDoubleC(text.c_str(), &end);
            if (end != text.c_str() && std::isfinite(v)) {
                // Tenths, exact for a text of one decimal ("4.2" is 42, not 41).
                const double tenths = v * 10;
                const double nearest = std::round(tenths);
                // A value within 1e-6 of a whole tenth is rounded, anything else is cut: "4.25"
                // gives 42 and the box then shows 4.2.
                dose = SaturateToInt32(std::fabs(tenths - nearest) < 1e-6 ? nearest : std::trunc(tenths));
            }
        } else {
            // Digits only: a sign or anything else reads as 0.
            const char* p = text.c_str();
            while (*p == ' ' || *p == '\t') ++p;
            uint64_t v = 0;
            // The loop stops once v passes 32 bits, so the 64-bit value cannot overflow;
            // "5000000000" ends as 2147483647.
            for (; *p >= '0' && *p <= '9' && v <= 0xFFFFFFFFu; ++p) v = v * 10 + uint64_t(*p - '0');
            dose = v > 0x7FFFFFFFu ? 0x7FFFFFFF : int(v);
        }
    }
    const uint8_t changed = doseChanged_;
    if (product >= 0 && product < 4) {
        const int32_t saved = product_;
        // SetDose formats by product_ and its text change sets doseChanged_; both are put back
        // afterwards, so reading the dose does not count as an edit.
        product_ = product;
        SetDose(dose);
        product_ = saved;
    }
    doseChanged_ = changed;
    return dose;
}

bool TFormSRMEdit::SetDose(int dose)
{
    if (product_ < 0 || product_ > 3) return false;
    // No dose (negative) shows an empty text.
    if (dose < 0) {
        ebSRMVal->SetText("");
        return true;
    }
    if (product_ == 0)
        ebSRMVal->SetText(FormatC("%.1f", double(uint32_t(dose)) * 0.1).c_str());
    else
        ebSRMVal->SetText(FormatC("%d", dose).c_str());
    return true;
}

void TFormSRMEdit::SyncProduct()
{
    CSeedRateMap* map = Map();
    // The map decides the product, -1 without a map; with no valid product the dose is disabled
    // and the focus goes to the list.
    product_ = map ? map->CurrentProduct : -1;
    const bool none = product_ < 0 || product_ > 3;
    ebSRMVal->SetEnabled(!none);
    lSRMVal->SetEnabled(!none);
    ebSRMVal->SetColor(none ? clBtnFace : clWindow);
    if (none)
        lbProduct->SetFocus();
    else
        ebSRMVal->SetFocus();
}

void TFormSRMEdit::FormShow(TForm*)
{
    CSeedRateMap* map = Map();
    lbProduct->SetItemIndex(map ? map->CurrentProduct : -1);
    if (owner_ && owner_->DataPanelRect) {
        const TRect r = owner_->DataPanelRect();
        // The right edges line up and the form starts one form height below the panel's top: for a
        // panel with right 1000 and top 100, a 300 by 120 form goes to 700, 220.
        SetBounds(r.right - Width(), r.top + Height(), Width(), Height());
    }
    SyncProduct();
}

void TFormSRMEdit::lbProductClick(TControl*)
{
    // Picking a product counts as a change, so CommitDose no longer skips a number that was not
    // retyped.
    doseChanged_ = 1;
    product_ = lbProduct->ItemIndex();
    lUnit->SetCaption(product_ == 0 ? "p/m" : product_ >= 1 && product_ <= 3 ? "Kg/Ha" : "");
    CSeedRateMap* map = Map();
    if (!map || product_ < 0 || product_ > 3 || product_ == map->CurrentProduct) return;
    // Has to be set before SyncProduct, which reads the product back from the map.
    map->CurrentProduct = product_;
    map->UpdateExtents();
    SyncProduct();
    Redraw();
    if (owner_ && owner_->ShowProductTab) owner_->ShowProductTab(product_ + 1);
}

void TFormSRMEdit::ebSRMValChange(TControl*) { doseChanged_ = 1; }

void TFormSRMEdit::ebSRMValKeyDown(TControl*, WORD& Key)
{
    const bool pass = Key == VK_BACK || Key == VK_CLEAR || Key == VK_LEFT || Key == VK_RIGHT ||
                      Key == VK_DELETE || (Key >= '0' && Key <= '9');
    if (!pass) Key = 0;
}

void TFormSRMEdit::btnOkClick(TControl*)
{
    cancelled_ = 0;
    Close();
}

void TFormSRMEdit::btnCancelClick(TControl*)
{
    cancelled_ = 1;
    Close();
}

bool TFormSRMEdit::FormKeyDown(int vk)
{
    if (vk == VK_ESCAPE) {
        btnCancelClick(this);
        return true;
    }
    if (vk == VK_RETURN) {
        btnOkClick(this);
        return true;
    }
    return false;
}

void TFormSRMEdit::FormCloseQuery(TForm*, bool& CanClose)
{
    // A cancelled dialog may close with blank or invalid input; nothing is stored.
    if (cancelled_) return;
    if (IsBlank(ebSRMVal->Text())) {
        MessageBox(Handle(), "Debe indicar la dosis del producto", kBadParameter, MB_OK | MB_ICONERROR);
        CanClose = false;
        ebSRMVal->SetFocus();
        return;
    }
    const int product = lbProduct->ItemIndex();
    if (product < 0 || product > 3) {
        MessageBox(Handle(), "Debe indicar el producto", kBadParameter, MB_OK | MB_ICONERROR);
        CanClose = false;
        lbProduct->SetFocus();
        return;
    }
    product_ = product;
    // The limit is compared with the stored integer, so for product index 0 it counts tenths of
    // p/m.
    if (GetDose() > kMaxDose) {
        const std::string text = product == 0 ? std::string("La dosis del producto 1 no puede superar 999.9 p/m")
                                              : FormatC("La dosis del producto %d no puede superar %d Kg/Ha",
                                                        product + 1, kMaxDose);
        MessageBox(Handle(), text.c_str(), kBadParameter, MB_OK | MB_ICONERROR);
        CanClose = false;
        ebSRMVal->SetFocus();
        return;
    }
    // Reached only when every check above has passed; for a new area polygon_ is null and nothing
    // is written.
    CommitDose();
}
