/*
 * Builds three about boxes on one base. The base constructor lays out the shared panel with empty
 * firm labels; each derived constructor then sets its size, fills the labels from FirmSettings()
 * and adds two links through MakeLink. A link's caption is also its target: a click passes it to
 * ShellOpen, with "mailto:" in front for mail. Link colours change on mouse movement, hot over a
 * link and normal again through PanelMouseMove.
 */
#include "app/shell/FormAbout.h"

#include "app/core/FirmSettings.h"
#include "app/shell/Startup.h"
#include "platform/ui/UiHost.h"

namespace {

// Takes a bare address and adds the scheme itself, so the setting must not contain "mailto:".
void OpenMail(const AnsiString& address) { ShellOpen(AnsiString("mailto:") + address); }

} // namespace

TFormAboutBase::TFormAboutBase(TForm* owner) : TForm(owner)
{
    SetPosition(poOwnerFormCenter);
    // The title is read once here, so ApplicationTitle() must be set before a box is constructed.
    SetCaption(AnsiString("Acerca de ") + ApplicationTitle());
    Panel1 = std::make_unique<TPanel>(this);
    Panel1->SetBounds(8, 8, 300, 240);
    ProgramIcon = std::make_unique<TImage>(Panel1.get());
    ProgramIcon->SetBounds(8, 8, 64, 64);
    ProgramIcon->LoadFromResource("IDB_ABOUT");
    ProductName = std::make_unique<TLabel>(Panel1.get(), "Generador de Mapas de Siembra");
    ProductName->SetBounds(80, 8, 210, 16);
    lAppName = std::make_unique<TLabel>(Panel1.get(), ApplicationTitle());
    lAppName->SetBounds(80, 28, 210, 16);
    // The firm's three labels start without text; the derived constructors fill them.
    Label2 = std::make_unique<TLabel>(Panel1.get());
    Label2->SetBounds(8, 90, 284, 16);
    Comments = std::make_unique<TLabel>(Panel1.get());
    Comments->SetBounds(8, 110, 284, 16);
    Label3 = std::make_unique<TLabel>(Panel1.get());
    Label3->SetBounds(8, 130, 284, 16);
    // The button gets no bounds here because its place depends on the client size that each
    // derived box chooses.
    OKButton = std::make_unique<TButton>(this, "Aceptar");
    OKButton->Default = true;
    OKButton->ModalResult = mrOk;
    OKButton->OnClick = [this](TControl*) { OKButtonClick(); };
}

TFormAboutBase::~TFormAboutBase() = default;

// Creates a link and also notes it for PanelMouseMove: the first call fills link1_, a later one
// link2_. Those are plain pointers, while the caller owns the label through the returned
// unique_ptr. A box should therefore make no more than two links, or the earlier second one would
// no longer get its colour back.
std::unique_ptr<TLinkLabel> TFormAboutBase::MakeLink(const AnsiString& text, int top)
{
    auto link = std::make_unique<TLinkLabel>(Panel1.get(), text);
    link->SetBounds(8, top, 284, 16);
    link->SetBold(true);
    link->SetFontColor(kLinkColor);
    (link1_ ? link2_ : link1_) = link.get();
    return link;
}

void TFormAboutBase::PanelMouseMove()
{
    // The links are made by the derived constructors, so both pointers are null until then.
    if (link1_) link1_->SetFontColor(kLinkColor);
    if (link2_) link2_->SetFontColor(kLinkColor);
}

TFormAboutCorvanta::TFormAboutCorvanta(TForm* owner) : TFormAboutBase(owner)
{
    SetBorderStyle(bsSingle);
    SetClientSize(369, 311);
    const CFirmSettings& f = FirmSettings();
    ProductName->SetCaption("Generador de Mapas ");
    // This box hides the product line that the base constructor made visible to the others.
    ProductName->Hide();
    Label2->SetCaption(f[CFirmSettings::MakerName]);
    Comments->SetCaption(f[CFirmSettings::MakerAddress]);
    Label3->SetCaption(f[CFirmSettings::MakerPhone]);
    lWeb = MakeLink(f[CFirmSettings::MakerWeb], 160);
    lMail = MakeLink(f[CFirmSettings::MakerMail], 180);
    for (TLinkLabel* l : {lWeb.get(), lMail.get()}) {
        // The lambda keeps the plain pointer l, not the loop's list; the label it points to is a
        // member of this box.
        l->OnClick = [this, l](TControl*) { lWebClick(l); };
        l->OnMouseMove = [l](TControl*) { LinkMouseMove(l); };
    }
    OKButton->SetBounds(145, 270, 80, 25);
}

// One handler serves both links and tells them apart by address: lMail opens as mail, the other as
// it stands.
void TFormAboutCorvanta::lWebClick(TLinkLabel* sender)
{
    if (sender == lMail.get()) OpenMail(sender->Caption());
    else ShellOpen(sender->Caption());
}

TFormAboutMiralta::TFormAboutMiralta(TForm* owner) : TFormAboutBase(owner)
{
    SetBorderStyle(bsSingle);
    SetClientSize(314, 370);
    const CFirmSettings& f = FirmSettings();
    Label2->SetCaption(f[CFirmSettings::MiraltaName]);
    Comments->SetCaption(f[CFirmSettings::MiraltaAddress]);
    Label3->SetCaption(f[CFirmSettings::MiraltaPhone]);
    lMailMiralta = MakeLink(f[CFirmSettings::MiraltaMail], 160);
    lMailZorvik = MakeLink(f[CFirmSettings::ZorvikMail], 180);
    // Both links are mail addresses, of two different firms, so one handler can take the address
    // from the caption of the link clicked.
    for (TLinkLabel* l : {lMailMiralta.get(), lMailZorvik.get()}) {
        l->OnClick = [this, l](TControl*) { lMailMiraltaClick(l); };
        l->OnMouseMove = [l](TControl*) { LinkMouseMove(l); };
    }
    // The notice is the maker's text, not one of the distributor's, and may need two lines, hence
    // the wrap and the height of 32.
    lNotice = std::make_unique<TLabel>(this, f[CFirmSettings::MakerNotice]);
    lNotice->SetBounds(8, 260, 298, 32);
    lNotice->SetWordWrap(true);
    Label4 = std::make_unique<TLabel>(this, "Todos los derechos reservados");
    Label4->SetBounds(8, 296, 298, 16);
    OKButton->SetBounds(117, 330, 80, 25);
}

void TFormAboutMiralta::lMailMiraltaClick(TLinkLabel* sender) { OpenMail(sender->Caption()); }

TFormAboutZorvik::TFormAboutZorvik(TForm* owner) : TFormAboutBase(owner)
{
    SetBorderStyle(bsToolWindow);
    SetClientSize(411, 325);
    const CFirmSettings& f = FirmSettings();
    Label2->SetCaption(f[CFirmSettings::ZorvikName]);
    Comments->SetCaption(f[CFirmSettings::ZorvikAddress]);
    Label3->SetCaption(f[CFirmSettings::ZorvikPhone]);
    lwwwZorvik = MakeLink(f[CFirmSettings::ZorvikWeb], 160);
    lMailZorvik = MakeLink(f[CFirmSettings::ZorvikMail], 180);
    // A web link and a mail link need different calls, so each has its own handler here.
    lwwwZorvik->OnClick = [this](TControl*) { lwwwZorvikClick(); };
    lMailZorvik->OnClick = [this](TControl*) { lMailZorvikClick(); };
    // Only the link under the mouse lights up; the other keeps its colour until PanelMouseMove
    // resets both.
    for (TLinkLabel* l : {lwwwZorvik.get(), lMailZorvik.get()}) l->OnMouseMove = [l](TControl*) { LinkMouseMove(l); };
    lNotice = std::make_unique<TLabel>(this, f[CFirmSettings::MakerNotice]);
    lNotice->SetBounds(8, 250, 395, 32);
    lNotice->SetWordWrap(true);
    Label4 = std::make_unique<TLabel>(this, "Todos los derechos reservados");
    Label4->SetBounds(8, 284, 395, 16);
    OKButton->SetBounds(323, 292, 80, 25);
}

void TFormAboutZorvik::lwwwZorvikClick() { ShellOpen(lwwwZorvik->Caption()); }

void TFormAboutZorvik::lMailZorvikClick() { OpenMail(lMailZorvik->Caption()); }
