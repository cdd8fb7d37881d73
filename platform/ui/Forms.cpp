/*
 * Connects a Qt toplevel widget to the form object that holds the state. FormWidget turns Qt
 * events into calls on the form and, once detached, into nothing. Closing runs through QueryClose:
 * Close() calls it directly when modeless, while a modal form only records a result and quits the
 * nested event loop, so that ShowModal asks the questions and decides whether to loop again.
 * Messages sent to the form's window take a separate route, through FormWindowProc to WndProc.
 */
#include "platform/ui/Forms.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "platform/ui/QtBridge.h"
#include "platform/vcl/Cp1252.h"

// The form's toplevel widget: its close box, Enter/Escape and showing reach
// the form.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm* form) : QWidget(nullptr, Qt::Window), form_(form) {}
    // Called when the form is being destroyed. Events that still reach the widget then find a null
    // form_, which every override here tests.
    void Detach() { form_ = nullptr; }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        // The form decides; it hides the widget itself when it closes.
        e->ignore();
        if (form_) form_->CloseBoxPressed();
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // Only unmodified keys count, so Shift+Enter goes on to QWidget, as does a key for which
        // no button was clicked.
        if (form_ && e->modifiers() == Qt::NoModifier) {
            int vk = 0;
            if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) vk = VK_RETURN;
            if (e->key() == Qt::Key_Escape) vk = VK_ESCAPE;
            if (vk && form_->DialogKey(vk)) {
                e->accept();
                return;
            }
        }
        QWidget::keyPressEvent(e);
    }
    void showEvent(QShowEvent* e) override
    {
        QWidget::showEvent(e);
        // Spontaneous events come from the window system, for example on restoring a minimised
        // window. OnShow therefore runs only when the program shows the form.
        if (form_ && !e->spontaneous()) form_->Shown();
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        if (form_) form_->Resized();
    }
    void hideEvent(QHideEvent* e) override
    {
        QWidget::hideEvent(e);
        // A modal form hidden by its owner ends its modal loop.
        if (form_ && !e->spontaneous() && form_->modal_ && form_->loop_ && form_->modalResult_ == mrNone) {
            form_->modalResult_ = mrCancel;
            form_->skipQuery_ = true;
            static_cast<QEventLoop*>(form_->loop_)->quit();
        }
    }

    void wheelEvent(QWheelEvent* e) override
    {
        // A wheel turned over the form or a child that does not take it.
        if (!form_ || !form_->OnMouseWheel) return QWidget::wheelEvent(e);
        const QPoint at = e->globalPosition().toPoint();
        // Shift and Ctrl together give 4 | 8 = 12.
        const int shift = ((e->modifiers() & Qt::ShiftModifier) ? 4 : 0) | ((e->modifiers() & Qt::ControlModifier) ? 8 : 0);
        bool handled = false;
        // A purely horizontal wheel move has y 0: the handler is not called and the event stays
        // unaccepted.
        if (e->angleDelta().y() != 0) form_->OnMouseWheel(form_, shift, e->angleDelta().y(), TPoint(at.x(), at.y()), handled);
        e->setAccepted(handled);
    }

private:
    TForm* form_;
};

namespace {

LRESULT FormWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    // The user data is null once the form's destructor has cleared it; messages arriving after
    // that get the default handling.
    if (form) return form->WndProc(msg, wParam, lParam);
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

} // namespace

// The widget is created before the form's own members exist, so its constructor may only store the
// pointer.
TForm::TForm(TForm* owner) : TControl(nullptr, new FormWidget(this)), owner_(owner) {}

TForm::~TForm()
{
    for (TButton* b : buttons_) b->form_ = nullptr;
    if (auto* w = static_cast<FormWidget*>(Widget())) {
        // Detaching comes before hiding: otherwise hideEvent would still see a modal form and
        // record mrCancel on it.
        w->Detach();
        w->hide();
    }
    if (loop_) static_cast<QEventLoop*>(loop_)->quit();
    if (handle_ && IsWindow(handle_)) {
        // Cleared first, so messages sent during DestroyWindow no longer reach a form that is half
        // gone.
        SetWindowLongPtr(handle_, GWLP_USERDATA, 0);
        DestroyWindow(handle_);
    }
}

AnsiString TForm::Caption() const { return TControl::Caption(); }
void TForm::SetCaption(const AnsiString& text) { TControl::SetCaption(text); }

void TForm::SetClientSize(int width, int height)
{
    QWidget* w = Widget();
    if (!w) return;
    width = std::max(width, 0);
    height = std::max(height, 0);
    // A form whose border does not size keeps the size it is given.
    if (w->minimumSize() == w->maximumSize())
        w->setFixedSize(width, height);
    else
        w->resize(width, height);
}

int TForm::ClientWidth() const { return Width(); }
int TForm::ClientHeight() const { return Height(); }

void TForm::SetBorderStyle(TFormBorderStyle style)
{
    borderStyle_ = style;
    ApplyWindowFlags();
}

void TForm::SetFormStyle(TFormStyle style)
{
    formStyle_ = style;
    ApplyWindowFlags();
}

// Builds the whole flag set from both styles each time, so the order in which the two setters are
// called does not matter.
void TForm::ApplyWindowFlags()
{
    QWidget* w = Widget();
    if (!w) return;
    bool shown = w->isVisible();
    Qt::WindowFlags f = Qt::Window;
    switch (borderStyle_) {
    case bsNone: f |= Qt::FramelessWindowHint; break;
    case bsToolWindow:
    case bsSizeToolWin: f = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint; break;
    case bsDialog:
    case bsSingle: f = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint; break;
    default: break;
    }
    // Added after the switch because the tool and dialog cases replace f instead of adding to it.
    if (formStyle_ == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
    w->setWindowFlags(f);
    // Equal minimum and maximum sizes are also what SetClientSize tests to recognise a fixed form.
    // bsSizeToolWin is left out, so it stays sizeable.
    if (borderStyle_ == bsDialog || borderStyle_ == bsSingle || borderStyle_ == bsToolWindow) w->setFixedSize(w->size());
    // setWindowFlags hides a visible widget, so it has to be shown again, and OnShow runs once
    // more.
    if (shown) w->show();
}

void TForm::SetPosition(TPosition position) { position_ = position; }

// Centres the form on its owner, or on the primary screen when there is no owner to centre on;
// poDesigned and poDefault leave it where it is. With an area of 1000x800 at 0,0 the centre is
// 499,399, so a 400x200 form moves to 299,299.
void TForm::PlaceOnShow()
{
    QWidget* w = Widget();
    if (!w) return;
    QRect area;
    if (position_ == poOwnerFormCenter || position_ == poMainFormCenter) {
        if (owner_ && owner_->Widget()) area = owner_->Widget()->frameGeometry();
    }
    if (area.isNull() && position_ != poDesigned && position_ != poDefault) {
        if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
    }
    if (area.isNull()) return;
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

void TForm::Shown()
{
    if (OnShow) OnShow(this);
}

void TForm::Resized()
{
    if (OnResize) OnResize(this);
}

void TForm::SetWindowState(TWindowState state)
{
    windowState_ = state;
    QWidget* w = Widget();
    // A hidden form only remembers the state; ShowWidget applies it at the next show.
    if (!w || !w->isVisible()) return;
    ShowWidget();
}

void TForm::ShowWidget()
{
    QWidget* w = Widget();
    if (!w) return;
    switch (windowState_) {
    case wsMaximized:
        // The work area's size also where no window manager maximises.
        if (QScreen* screen = QGuiApplication::primaryScreen()) w->setGeometry(screen->availableGeometry());
        w->showMaximized();
        break;
    case wsMinimized: w->showMinimized(); break;
    default: w->show(); break;
    }
}

void TForm::SetVisible(bool visible)
{
    QWidget* w = Widget();
    if (!w) return;
    // Placed only on the change from hidden to shown, so a repeated SetVisible(true) does not pull
    // back a form the user has moved.
    if (visible && !w->isVisible()) {
        PlaceOnShow();
        ShowWidget();
        return;
    }
    w->setVisible(visible);
}

TModalResult TForm::ShowModal()
{
    QWidget* w = Widget();
    if (!w || modal_) return mrNone;
    modal_ = true;
    modalResult_ = mrNone;
    skipQuery_ = false;
    w->setWindowModality(Qt::ApplicationModal);
    PlaceOnShow();
    ShowWidget();
    w->activateWindow();

    QEventLoop loop;
    loop_ = &loop;
    for (;;) {
        // OnShow may already have set a result during ShowWidget, while loop_ was still null and
        // there was nothing to quit. Entering the loop then would wait for a quit that has already
        // been missed.
        if (modalResult_ == mrNone) loop.exec();
        if (modalResult_ == mrNone) break;  // the form is being destroyed
        if (skipQuery_ || QueryClose()) break;
        // Without this reset the next pass would skip exec() and ask the questions again at once.
        modalResult_ = mrNone;  // a close question kept it open
    }
    loop_ = nullptr;
    modal_ = false;
    TModalResult result = modalResult_;
    if (QWidget* still = Widget()) {
        still->hide();
        still->setWindowModality(Qt::NonModal);
    }
    return result;
}

void TForm::SetModalResult(TModalResult result)
{
    modalResult_ = result;
    if (modal_ && loop_ && result != mrNone) static_cast<QEventLoop*>(loop_)->quit();
}

bool TForm::QueryClose()
{
    // Refuses re-entry: a Close() made inside OnCloseQuery or OnClose would otherwise ask the same
    // questions recursively.
    if (closing_) return false;
    closing_ = true;
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    // caHide is the starting value, so a form without an OnClose handler may close.
    TCloseAction action = caHide;
    if (canClose && OnClose) OnClose(this, action);
    closing_ = false;
    return canClose && action != caNone;
}

bool TForm::Close()
{
    if (modal_) {
        // Wakes ShowModal, which asks the close questions itself. A result set earlier is not
        // overwritten by mrCancel.
        if (modalResult_ == mrNone) SetModalResult(mrCancel);
        return true;
    }
    if (!QueryClose()) return false;
    if (QWidget* w = Widget()) w->hide();
    return true;
}

void TForm::CloseBoxPressed() { Close(); }

HWND TForm::Handle()
{
    if (handle_ && IsWindow(handle_)) return handle_;
    QWidget* w = Widget();
    if (!w) return nullptr;
    // A hidden child widget carries the window, so the form's own widget
    // keeps its toolkit handling of keys, painting and closing.
    auto* carrier = new QWidget(w);
    carrier->setGeometry(0, 0, 0, 0);
    carrier->hide();
    handle_ = WindowFromWidget(carrier);
    // Stored before the procedure is installed, so FormWindowProc finds the form from its first
    // message on.
    SetWindowLongPtr(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtr(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FormWindowProc));
    return handle_;
}

LRESULT TForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CLOSE) {
        Close();
        return 0;
    }
    return DefWindowProc(handle_, msg, wParam, lParam);
}

void TForm::RegisterButton(TButton* button)
{
    // A button registered twice keeps its single, first place; that order decides which button
    // DialogKey picks.
    if (std::find(buttons_.begin(), buttons_.end(), button) == buttons_.end()) buttons_.push_back(button);
    button->form_ = this;
}

void TForm::UnregisterButton(TButton* button)
{
    buttons_.erase(std::remove(buttons_.begin(), buttons_.end(), button), buttons_.end());
    button->form_ = nullptr;
}

bool TForm::DialogKey(int vk)
{
    for (TButton* b : buttons_) {
        bool wanted = vk == VK_RETURN ? b->Default : vk == VK_ESCAPE ? b->Cancel : false;
        // isVisibleTo ignores whether the form itself is showing and looks only at the button and
        // the parents between them.
        if (!wanted || !b->Widget() || !b->Widget()->isEnabled() || !b->Widget()->isVisibleTo(Widget())) continue;
        b->Click();
        // Returning at once also avoids walking on through buttons_, which the click handler may
        // have changed.
        return true;
    }
    return false;
}
