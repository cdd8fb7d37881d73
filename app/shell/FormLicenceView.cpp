/*
 * Shows a text from the program's resources in a rich edit control. The constructor builds the
 * controls and loads the text; the button and the Escape key both end in Close.
 */
#include "app/shell/FormLicenceView.h"

#include "foundation/MemStream.h"

TFormLicenceView::TFormLicenceView(TForm* owner) : TForm(owner)
{
    SetCaption("Contrato de Licencia");
    SetBorderStyle(bsToolWindow);
    SetPosition(poDesktopCenter);
    SetClientSize(463, 471);
    StaticText1 = std::make_unique<TLabel>(this, "Contrato de licencia");
    StaticText1->SetBounds(8, 8, 447, 16);
    reLicence = std::make_unique<TRichEdit>(this);
    reLicence->SetBounds(8, 30, 447, 395);
    btnOk = std::make_unique<TButton>(this, "&Aceptar");
    btnOk->SetBounds(191, 436, 80, 25);
    btnOk->OnClick = [this](TControl*) { btnOkClick(); };

    reLicence->Clear();
    CMemoryStream stream;
    // When the resource cannot be loaded the control stays empty and the window still opens.
    if (stream.LoadFromResource("IDB_LICENCE", "RTFDATA"))
        reLicence->LoadRtf(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetSize()));
    SetKeyPreview(this, [this](int vk, char) { return FormKeyDown(vk); });
}

TFormLicenceView::~TFormLicenceView() = default;

bool TFormLicenceView::FormKeyDown(int vk)
{
    // Other keys answer false, which marks them as not consumed.
    if (vk != 0x1B) return false;
    Close();
    return true;
}
