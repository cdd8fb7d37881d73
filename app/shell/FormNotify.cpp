/*
 * Receives file names from another start of the program and passes them to the main window's
 * callbacks. WM_NOTIFY_CMDLINE decodes the shared block into pending_, and a following
 * WM_NOTIFY_OPEN opens those names unless the save prompt says no, so the messages must come in
 * that order. Each callback is optional and runs inside the message handler.
 */
#include "app/shell/FormNotify.h"

#include <algorithm>

#include "app/core/Handoff.h"
#include "foundation/SharedMem.h"
#include "platform/ui/PeerWindows.h"

TFormNotify::TFormNotify(TForm* owner) : TForm(owner)
{
    SetCaption(kNotifyCaption);
    published_ = PublishPeerWindow(Handle(), kNotifyClass, kNotifyCaption);
}

TFormNotify::~TFormNotify()
{
    if (published_) WithdrawPeerWindow(kNotifyClass, kNotifyCaption);
}

LRESULT TFormNotify::WndProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_NOTIFY_CMDLINE: {
        // Emptied first, so a refused or unreadable block leaves no earlier names to open.
        pending_.clear();
        // A declared length beyond the largest block is refused whole.
        if (wParam > 0 && wParam <= kHandoffMaxBytes) {
            CSharedMem block(kSharedLoadName, uint64_t(wParam) + 1, kSharedLoadMutex, true);
            if (block.pView) pending_ = DecodeHandoffBlock(block.pView, block.Size(), uint64_t(wParam));
        }
        if (OnBringToFront) OnBringToFront();
        return 1;
    }
    case WM_NOTIFY_OPEN:
        if (OnBringToFront) OnBringToFront();
        if (!pending_.empty() && (!OnAskSaveChanges || OnAskSaveChanges())) {
            if (OnOpenFiles) OnOpenFiles(pending_);
        }
        return 1;
    case WM_NOTIFY_CLOSEMAIN:
        // Only this program's own code may close its main window.
        if (InPeerSendMessage()) return 0;
        if (OnCloseMain) OnCloseMain();
        return TForm::WndProc(msg, wParam, lParam);
    default:
        return TForm::WndProc(msg, wParam, lParam);
    }
}
