// The viewer of the usage agreement (resource "IDB_LICENCE", type
// "RTFDATA").
#pragma once

#include <memory>

#include "platform/ui/Forms.h"
#include "platform/ui/ShellControls.h"

class TFormLicenceView : public TForm {
public:
    explicit TFormLicenceView(TForm* owner = nullptr);
    ~TFormLicenceView() override;

    void btnOkClick() { Close(); }
    // Escape closes the viewer; answers whether the key was consumed.
    bool FormKeyDown(int vk);

    std::unique_ptr<TLabel> StaticText1;
    std::unique_ptr<TRichEdit> reLicence;
    std::unique_ptr<TButton> btnOk;
};
