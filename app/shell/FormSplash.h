// The splash: fades in from alpha 20 in steps of 2 every 10 ms until the
// value passes 250, stays 5 seconds and closes; a key or a click on the
// picture closes it at once. The timers run on the program's clock.
#pragma once

#include <memory>

#include "platform/ui/Forms.h"
#include "platform/ui/ShellControls.h"

class TFormSplash : public TForm {
public:
    explicit TFormSplash(TForm* owner = nullptr);
    ~TFormSplash() override;

    void FormShow();
    void tmrStartTimer();
    void tmrSplashTimer();
    void FormKeyPress(char key);
    void Image1Click();
    void FormClose(TCloseAction& action);

    int AlphaBlendValue() const { return alpha_; }

    std::unique_ptr<TImage> Image1;
    std::unique_ptr<TLabel> lSoftware;
    std::unique_ptr<TTimer> tmrStart;
    std::unique_ptr<TTimer> tmrSplash;

private:
    void SetAlpha(int value);
    int alpha_ = 255;
};
