/*
 * Builds the seeding-data dialog in code and copies texts between its controls and a CSeedInfo.
 * The constructor creates the controls and lists the edits in record order; showing the form loads
 * them, and OK writes them back by the same index. Nothing reaches the record before OK, so Cancel
 * only has to close. The form owns its controls but not the record, which must stay alive while
 * the form can be shown or confirmed.
 */
#include "map/FormMapData.h"

#include "map/ReportBlocks.h"

template <class T, class... A>
T* TFormMapData::Make(A&&... args)
{
    // The raw pointer stays valid while controls_ grows, because the vector moves the unique_ptr
    // and not the control. A parent has to be made before its children, since the destructor
    // deletes from the back.
    auto control = std::make_unique<T>(std::forward<A>(args)...);
    T* p = control.get();
    controls_.push_back(std::move(control));
    return p;
}

TFormMapData::TFormMapData(TForm* owner, CSeedInfo* info) : TForm(owner), info_(info)
{
    SetCaption("Datos de la siembra");
    SetBorderStyle(bsToolWindow);
    SetClientSize(557, 331);
    SetPosition(poOwnerFormCenter);

    pMapData = Make<TPanel>(this);
    pMapData->SetBounds(0, 0, 557, 296);
    struct Row {
        TEdit** edit;
        const char* label;
    };
    // One group box with its labelled edits, one row every 24 pixels.
    auto group = [&](TGroupBox*& box, const char* caption, int l, int t, int w, int h, int labelWidth,
                     std::initializer_list<Row> rows) {
        box = Make<TGroupBox>(pMapData, caption);
        box->SetBounds(l, t, w, h);
        int y = 16;
        for (const Row& r : rows) {
            TLabel* label = Make<TLabel>(box, r.label);
            label->SetBounds(8, y + 3, labelWidth, 14);
            TEdit* e = Make<TEdit>(box);
            // In the 250 wide seed box with 86 pixel labels the edit starts at 98 and is 144 wide,
            // leaving 8 pixels on the right; its four rows start at 16, 40, 64 and 88.
            e->SetBounds(12 + labelWidth, y, w - 20 - labelWidth, 20);
            e->SetMaxLength(32);
            *r.edit = e;
            y += 24;
        }
    };
    group(gbPlace, "Ubicaci\xF3n", 6, 4, 250, 68, 86, {{&ebPlaceName, "&Establecimiento"}, {&ebLoteName, "&Lote"}});
    group(gbMaquinaria, "Maquinaria", 264, 4, 284, 68, 70,
          {{&ebSembradora, "Sembradora"}, {&ebTractorista, "Tractorista"}});
    group(gbSemilla, "&Semilla:", 6, 76, 250, 140, 86,
          {{&ebSemNombre, "&Nombre"}, {&ebSemVariedad, "&Variedad"}, {&ebSemMarca, "&Marca"},
           {&ebInoculante, "&Inoculante"}});
    group(gbFer1, "Fertilizante &1", 264, 76, 284, 68, 70, {{&ebFer1Tipo, "Tipo"}, {&ebFer1Marca, "&Marca"}});
    group(gbFer2, "Fertilizante &2", 264, 148, 284, 68, 70, {{&ebFer2Tipo, "Tipo"}, {&ebFer2Marca, "&Marca"}});
    gbMemo = Make<TGroupBox>(pMapData, "&Observaciones");
    gbMemo->SetBounds(6, 220, 542, 76);
    mComment = Make<TMemo>(gbMemo);
    mComment->SetBounds(8, 16, 525, 50);
    mComment->SetMaxLength(256);

    btnOk = Make<TButton>(this, "&Aceptar");
    btnOk->SetBounds(380, 300, 80, 25);
    btnOk->Default = true;
    btnOk->OnClick = [this](TControl* s) { btnOkClick(s); };
    btnCancel = Make<TButton>(this, "&Cancelar");
    btnCancel->SetBounds(468, 300, 80, 25);
    btnCancel->Cancel = true;
    btnCancel->OnClick = [this](TControl* s) { btnCancelClick(s); };

    // The order must match CSeedInfo::TextAt, not the order of creation, and there must be at
    // least kTextCount entries, because Edit does no range check.
    edits_ = {ebPlaceName, ebLoteName,    ebSemNombre, ebSemVariedad, ebSemMarca, ebInoculante,
              ebSembradora, ebTractorista, ebFer1Tipo,  ebFer1Marca,   ebFer2Tipo, ebFer2Marca};
    OnShow = [this](TForm* s) { FormShow(s); };
}

TFormMapData::~TFormMapData()
{
    // Children before their parents.
    while (!controls_.empty()) controls_.pop_back();
}

void TFormMapData::FormShow(TForm*)
{
    if (!info_) return;
    for (int i = 0; i < CSeedInfo::kTextCount; ++i) Edit(i)->SetText(*info_->TextAt(i));
    mComment->Lines.SetText(info_->CommentText());
}

void TFormMapData::btnOkClick(TControl*)
{
    if (info_) {
        for (int i = 0; i < CSeedInfo::kTextCount; ++i) *info_->TextAt(i) = Edit(i)->Text();
        info_->Comment.SetText(mComment->Lines.Text());
        info_->Comment.SetLineIndex(0);
    }
    if (Modal())
        SetModalResult(mrOk);
    else
        Close();
}

void TFormMapData::btnCancelClick(TControl*)
{
    if (Modal())
        SetModalResult(mrCancel);
    else
        Close();
}
