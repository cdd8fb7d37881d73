/*
 * Two timers carry the form through its life. Showing it sets a low opacity and starts the fade
 * timer, the last fade tick starts the stay timer, and that timer's tick closes the form. A key
 * press or a click takes the same way out through Close, and the close handler stops whichever
 * timer is running.
 */
#include "app/shell/FormSplash.h"

#include "app/shell/Startup.h"
#include "platform/ui/ShellWindow.h"

TFormSplash::TFormSplash(TForm* owner) : TForm(owner)
{
    SetBorderStyle(bsNone);
    SetPosition(poDesktopCenter);
    SetClientSize(472, 305);
    Image1 = std::make_unique<TImage>(this);
    Image1->SetBounds(0, 0, 472, 305);
    Image1->LoadFromResource("IDB_SPLASH");
    Image1->OnClick = [this](TControl*) { Image1Click(); };
    lSoftware = std::make_unique<TLabel>(this, ApplicationTitle());
    lSoftware->SetBounds(240, 280, 224, 16);
    tmrStart = std::make_unique<TTimer>();
    tmrStart->SetInterval(10);
    // Started by FormShow: a fade that ran before the showing would close
    // a splash shown later too early.
    tmrStart->SetEnabled(false);
    tmrStart->OnTimer = [this](TTimer*) { tmrStartTimer(); };
    tmrSplash = std::make_unique<TTimer>();
    tmrSplash->SetInterval(5000);
    tmrSplash->SetEnabled(false);
    tmrSplash->OnTimer = [this](TTimer*) { tmrSplashTimer(); };
    OnShow = [this](TForm*) { FormShow(); };
    OnClose = [this](TForm*, TCloseAction& action) { FormClose(action); };
    SetKeyPreview(this, [this](int, char ch) {
        FormKeyPress(ch);
        return true;
    });
}

TFormSplash::~TFormSplash() = default;

void TFormSplash::SetAlpha(int value)
{
    // Kept uncapped, as the fade counts on from it. Only the byte given to the window stops at
    // 255, since 256 would wrap to 0.
    alpha_ = value;
    SetWindowAlpha(Handle(), BYTE(value > 255 ? 255 : value));
}

void TFormSplash::FormShow()
{
    SetAlpha(20);
    tmrStart->SetEnabled(true);
}

void TFormSplash::tmrStartTimer()
{
    SetAlpha(alpha_ + 2);
    // From 20 the value first passes 250 at 252, on the 116th tick, so the fade lasts about 1.16
    // seconds.
    if (alpha_ > 250) {
        tmrStart->SetEnabled(false);
        tmrSplash->SetEnabled(true);
    }
}

void TFormSplash::tmrSplashTimer()
{
    tmrSplash->SetEnabled(false);
    Close();
}

void TFormSplash::FormKeyPress(char) { Close(); }

void TFormSplash::Image1Click() { Close(); }

void TFormSplash::FormClose(TCloseAction&)
{
    // Both timers: a fade still running would otherwise start the stay
    // timer of a closed splash.
    tmrStart->SetEnabled(false);
    tmrSplash->SetEnabled(false);
}
