// The VCL form: a top-level window holding controls, shown modelessly or
// modally. UI thread only.
//
// Closing (Close(), the close box, or a ModalResult set while modal) asks
// OnCloseQuery first (CanClose false keeps the form open), then OnClose
// (Action caNone keeps it open; caHide, caFree and caMinimize hide it: the
// owner of the C++ object deletes it). A modal form closed without a result
// answers mrCancel. Enter clicks the form's Default button, Escape its Cancel
// button.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/Controls.h"

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
// fsStayOnTop keeps the form above the other windows.
enum TFormStyle { fsNormal, fsStayOnTop };
enum TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };

class TForm : public TControl {
public:
    // owner: the form it is centred on with poOwnerFormCenter (may be null).
    explicit TForm(TForm* owner = nullptr);
    ~TForm() override;

    TForm* Owner() const { return owner_; }
    AnsiString Caption() const override;
    void SetCaption(const AnsiString& text) override;
    void SetClientSize(int width, int height);
    int ClientWidth() const;
    int ClientHeight() const;
    void SetBorderStyle(TFormBorderStyle style);
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetFormStyle(TFormStyle style);
    TFormStyle FormStyle() const { return formStyle_; }
    void SetPosition(TPosition position);
    // How the form shows: wsMaximized fills the screen's work area.
    TWindowState WindowState() const { return windowState_; }
    void SetWindowState(TWindowState state);

    // Shows the form and runs a modal loop until it closes; answers the
    // modal result. Refused (mrNone) while the form is already modal.
    TModalResult ShowModal();
    bool Modal() const { return modal_; }
    TModalResult ModalResult() const { return modalResult_; }
    // While modal, a result other than mrNone closes the form (after the
    // close questions).
    void SetModalResult(TModalResult result);

    void SetVisible(bool visible) override;
    // Asks to close (see above); answers whether the form closed.
    bool Close();

    // The window of the form, made on first use: messages sent or posted to
    // it (from any thread) reach WndProc on the UI thread.
    HWND Handle();
    // WM_CLOSE asks to close the form; everything else goes to
    // DefWindowProc. Forms that take messages override it.
    virtual LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);

    std::function<void(TForm* Sender, bool& CanClose)> OnCloseQuery;
    std::function<void(TForm* Sender, TCloseAction& Action)> OnClose;
    std::function<void(TForm* Sender)> OnShow;
    // After every change of the form's size.
    std::function<void(TForm* Sender)> OnResize;
    // The wheel turned over the form or over a control that does not take
    // it: Shift (4 when Shift is down, plus 8 with Ctrl), the wheel delta
    // and the cursor's screen position; Handled stops it there.
    std::function<void(TForm* Sender, int Shift, int WheelDelta, TPoint MousePos, bool& Handled)> OnMouseWheel;

    // Used by TButton: the buttons that answer Enter and Escape.
    void RegisterButton(TButton* button);
    void UnregisterButton(TButton* button);
    // Enter (VK_RETURN) or Escape (VK_ESCAPE) pressed on the form: clicks
    // the visible enabled Default or Cancel button; answers whether one was
    // clicked.
    bool DialogKey(int vk);

private:
    friend class FormWidget;
    bool QueryClose();      // OnCloseQuery then OnClose; true when it may close
    void CloseBoxPressed();  // the close box of the window
    void Shown();
    void Resized();
    void ShowWidget();
    void PlaceOnShow();
    // The window flags of the border and form styles.
    void ApplyWindowFlags();

    TForm* owner_;
    bool modal_ = false;
    bool closing_ = false;
    TModalResult modalResult_ = mrNone;
    TPosition position_ = poDesigned;
    TWindowState windowState_ = wsNormal;
    TFormBorderStyle borderStyle_ = bsSizeable;
    TFormStyle formStyle_ = fsNormal;
    std::vector<TButton*> buttons_;
    void* loop_ = nullptr;  // the running modal loop (QEventLoop)
    HWND handle_ = nullptr;
    bool skipQuery_ = false;  // hidden while modal: ends without the questions
};
