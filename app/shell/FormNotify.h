// The hidden window through which a second start reaches the running
// program (class "TFormNotify", caption "Tellurion").
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/Forms.h"

constexpr UINT WM_NOTIFY_OPEN = WM_USER;         // open the pending names
constexpr UINT WM_NOTIFY_CLOSEMAIN = WM_USER + 1; // close the main window
constexpr UINT WM_NOTIFY_CMDLINE = WM_USER + 2;   // wParam: block length

class TFormNotify : public TForm {
public:
    // Publishes the window to later starts of the program (under the claim
    // taken by NotifyRunningInstance, or a new one).
    explicit TFormNotify(TForm* owner = nullptr);
    ~TFormNotify() override;

    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The names handed over by the last WM_USER+2.
    const std::vector<AnsiString>& Pending() const { return pending_; }
    bool Published() const { return published_; }

    // What the main window does for the channel.
    std::function<void()> OnBringToFront;
    // The save prompt: false when the user cancels (or the save failed).
    std::function<bool()> OnAskSaveChanges;
    std::function<void(const std::vector<AnsiString>& names)> OnOpenFiles;
    std::function<void()> OnCloseMain;

private:
    std::vector<AnsiString> pending_;
    bool published_ = false;
};
