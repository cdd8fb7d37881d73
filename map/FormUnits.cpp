/*
 * Two modal dialogs that each answer with one unsigned number kept in value_. A button click
 * parses the text or reads the radio buttons, stores the result and closes the window; Execute
 * returns what is stored once ShowModal comes back. When the input is unusable, the click stores
 * 0, disables the button and leaves the dialog open until an edit or a choice enables it again.
 */
#include "map/FormUnits.h"

#include "platform/ui/ComCtrls.h"

namespace {

// Skips leading blanks and tabs, then reads digits up to the first other character, so "525 mm"
// gives 525 while "-5" and an empty text fail. A value beyond 32 bits also fails: 4294967295
// passes, 4294967296 does not. On failure out is left untouched.
bool ReadUnsigned(const AnsiString& text, uint32_t& out)
{
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + uint64_t(*p - '0');
        if (v > 0xFFFFFFFFu) return false;
    }
    out = uint32_t(v);
    return true;
}

} // namespace

// ===== row spacing =====

TFormGetSeedWidth::TFormGetSeedWidth(TForm* owner) : TForm(owner)
{
    SetClientSize(330, 140);
    SetBorderStyle(bsToolWindow);
    SetPosition(poOwnerFormCenter);
    auto add = [this](TControl* c) {
        controls_.emplace_back(c);
        return c;
    };
    lText = static_cast<TLabel*>(add(new TLabel(
        this, "Para convertir las d\363sis ingresadas de poblaci\363n por hect\341rea a plantas por metro, el asistente "
              "ncecesita conocer el ancho del surco (distancia entre cuerpos de siembra)")));
    lText->SetWordWrap(true);
    lText->SetBounds(8, 8, 314, 56);
    lWidth = static_cast<TLabel*>(add(new TLabel(this, "Distancia entre Cuerpos [mm]")));
    lWidth->SetBounds(8, 76, 180, 16);
    ebSeedWidthMM = static_cast<TEdit*>(add(new TEdit(this)));
    ebSeedWidthMM->SetBounds(196, 72, 80, 21);
    ebSeedWidthMM->SetText("525");
    btnClose = static_cast<TButton*>(add(new TButton(this, "&Aceptar")));
    btnClose->SetBounds(124, 106, 80, 25);
    btnClose->Default = true;
    btnClose->OnClick = [this](TControl* s) { btnCloseClick(s); };
    // Hooked up after the initial text is set, so filling in 525 cannot reach the handler.
    ebSeedWidthMM->OnChange = [this](TControl* s) { ebSeedWidthMMChange(s); };
}

TFormGetSeedWidth::~TFormGetSeedWidth()
{
    while (!controls_.empty()) controls_.pop_back();
}

uint32_t TFormGetSeedWidth::Execute()
{
    // value_ is not reset first, so closing the window without the button answers whatever the
    // last click stored.
    ShowModal();
    return value_;
}

void TFormGetSeedWidth::btnCloseClick(TControl*)
{
    uint32_t v = 0;
    if (ReadUnsigned(ebSeedWidthMM->Text(), v)) {
        value_ = v;
        Close();
        return;
    }
    value_ = 0;
    btnClose->SetEnabled(false);
}

void TFormGetSeedWidth::ebSeedWidthMMChange(TControl*) { btnClose->SetEnabled(true); }

// ===== unit of small seed doses =====

TFormSRMSeedGGUnit::TFormSRMSeedGGUnit(TForm* owner) : TForm(owner)
{
    SetCaption("Qu\351 Unidad?");
    SetClientSize(300, 130);
    SetBorderStyle(bsDialog);
    SetPosition(poOwnerFormCenter);
    lText = new TLabel(this, "Por favor, indique en que unidad est\341n expresadas las d\363sis de semillas del producto 1.");
    controls_.emplace_back(lText);
    lText->SetWordWrap(true);
    lText->SetBounds(8, 8, 284, 36);
    rbPPM = new TRadioButton(this, "[p/m] - Plantas por metro?");
    controls_.emplace_back(rbPPM);
    rbPPM->SetBounds(16, 48, 260, 18);
    rbPP10M = new TRadioButton(this, "[p/10m] - Plantas cada 10 metros?");
    controls_.emplace_back(rbPP10M);
    rbPP10M->SetBounds(16, 70, 260, 18);
    btnOk = new TButton(this, "&Aceptar");
    controls_.emplace_back(btnOk);
    btnOk->SetBounds(110, 98, 80, 25);
    btnOk->Default = true;
    rbPPM->OnClick = [this](TControl* s) { rbPP10MClick(s); };
    rbPP10M->OnClick = [this](TControl* s) { rbPP10MClick(s); };
    btnOk->OnClick = [this](TControl* s) { btnOkClick(s); };
}

TFormSRMSeedGGUnit::~TFormSRMSeedGGUnit()
{
    while (!controls_.empty()) controls_.pop_back();
}

uint32_t TFormSRMSeedGGUnit::Execute()
{
    value_ = 0;
    rbPPM->SetChecked(false);
    rbPP10M->SetChecked(false);
    // Disabled last: if clearing the radio buttons fires their click handler, which enables the
    // button, it still starts disabled.
    btnOk->SetEnabled(false);
    ShowModal();
    return value_;
}

void TFormSRMSeedGGUnit::rbPP10MClick(TControl*) { btnOk->SetEnabled(true); }

void TFormSRMSeedGGUnit::btnOkClick(TControl*)
{
    // A dose of 5 in plants per metre becomes 5 x 10000000 x 10^-6 = 50 tenths; in plants per 10
    // metres it becomes 5 tenths.
    if (rbPPM->Checked())
        value_ = kPlantsPerMetre;
    else if (rbPP10M->Checked())
        value_ = kPlantsPer10Metres;
    else {
        value_ = 0;
        btnOk->SetEnabled(false);
        return;
    }
    Close();
}
