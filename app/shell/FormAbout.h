// The three about boxes: the program's maker and two firms that distribute
// or build the seeders it serves. Firm texts come from FirmSettings().
#pragma once

#include <memory>

#include "platform/ui/Forms.h"
#include "platform/ui/ShellControls.h"

constexpr TColor kLinkHotColor = TColor(0x00FF6496);
constexpr TColor kLinkColor = TColor(0x00FF3232);

// What the three boxes share: the raised panel with the picture, the title,
// the firm's name, address and telephone, two link labels and "Aceptar".
class TFormAboutBase : public TForm {
public:
    explicit TFormAboutBase(TForm* owner);
    ~TFormAboutBase() override;

    void OKButtonClick() { Close(); }
    // The mouse over the panel or the form: both links back to their colour.
    void PanelMouseMove();
    // The mouse over a link: that link lights up.
    static void LinkMouseMove(TLinkLabel* link) { link->SetFontColor(kLinkHotColor); }

    std::unique_ptr<TPanel> Panel1;
    std::unique_ptr<TImage> ProgramIcon;
    std::unique_ptr<TLabel> ProductName;
    std::unique_ptr<TLabel> lAppName;
    std::unique_ptr<TLabel> Label2;   // firm name
    std::unique_ptr<TLabel> Comments; // postal address
    std::unique_ptr<TLabel> Label3;   // telephone
    std::unique_ptr<TButton> OKButton;

protected:
    // Makes a link label (blue, bold, hand cursor) at the given place.
    std::unique_ptr<TLinkLabel> MakeLink(const AnsiString& text, int top);
    TLinkLabel* link1_ = nullptr;
    TLinkLabel* link2_ = nullptr;
};

class TFormAboutCorvanta : public TFormAboutBase {
public:
    explicit TFormAboutCorvanta(TForm* owner = nullptr);
    void lWebClick(TLinkLabel* sender);
    std::unique_ptr<TLinkLabel> lWeb;
    std::unique_ptr<TLinkLabel> lMail;
};

class TFormAboutMiralta : public TFormAboutBase {
public:
    explicit TFormAboutMiralta(TForm* owner = nullptr);
    void lMailMiraltaClick(TLinkLabel* sender);
    std::unique_ptr<TLinkLabel> lMailMiralta;
    std::unique_ptr<TLinkLabel> lMailZorvik;
    std::unique_ptr<TLabel> lNotice;
    std::unique_ptr<TLabel> Label4;
};

class TFormAboutZorvik : public TFormAboutBase {
public:
    explicit TFormAboutZorvik(TForm* owner = nullptr);
    void lwwwZorvikClick();
    void lMailZorvikClick();
    std::unique_ptr<TLinkLabel> lwwwZorvik;
    std::unique_ptr<TLinkLabel> lMailZorvik;
    std::unique_ptr<TLabel> lNotice;
    std::unique_ptr<TLabel> Label4;
};
