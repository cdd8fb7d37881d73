/*
 * Wraps toolkit widgets as a scroll bar with VCL-style positions and as a tool bar that mirrors
 * actions. The scroll bar's own fields hold the truth: its setters end in Apply, which copies them
 * to the widget, while a user's scrolling comes back through the valueChanged handler, and
 * applying_ keeps the first path from setting off the second. Tool buttons copy their action's
 * state when built and again on UpdateFromAction, so a later change of the action needs that call
 * or UpdateButtons to show.
 */
#include "platform/ui/ToolControls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>

#include "platform/vcl/Cp1252.h"

namespace {

QString ToQt(const AnsiString& s) { return QString::fromStdString(Cp1252ToUtf8(s)); }
AnsiString FromQt(const QString& s) { return Utf8ToCp1252(s.toStdString()); }

} // namespace

// ===== TScrollBar =====

TScrollBar::TScrollBar(TControl* parent, TScrollBarKind kind)
    : TControl(parent, new QScrollBar(kind == sbHorizontal ? Qt::Horizontal : Qt::Vertical)), kind_(kind)
{
    auto* s = static_cast<QScrollBar*>(Widget());
    Apply();
    // A user's drag or click: the toolkit's value becomes the position.
    QObject::connect(s, &QScrollBar::valueChanged, [this](int value) {
        if (applying_ || value == position_) return;
        position_ = std::clamp(value, min_, MaxPosition());
        if (OnChange) OnChange(this);
    });
}

int TScrollBar::MaxPosition() const
{
    // With range 0..100 and page size 10 the top is 91, where the page covers 91..100. The sum is
    // done in 64 bits so that extreme ranges cannot overflow.
    const int64_t top = pageSize_ > 0 ? int64_t(max_) - pageSize_ + 1 : int64_t(max_);
    return int(std::clamp<int64_t>(top, min_, max_));
}

void TScrollBar::Apply()
{
    auto* s = static_cast<QScrollBar*>(Widget());
    if (!s) return;
    applying_ = true;
    // The range goes before the value because the toolkit clamps a value to its current range.
    // Both calls can emit valueChanged, which applying_ silences.
    s->setRange(min_, MaxPosition());
    s->setPageStep(std::max(pageSize_ > 0 ? pageSize_ : largeChange_, 1));
    s->setSingleStep(std::max(smallChange_, 1));
    s->setValue(position_);
    applying_ = false;
}

void TScrollBar::SetParams(int position, int min, int max)
{
    min_ = min;
    max_ = std::max(max, min);
    // A page may not exceed the range: page size 50 with a new range 0..20 becomes 21, which
    // leaves 0 as the only position.
    pageSize_ = int(std::min<int64_t>(pageSize_, int64_t(max_) - min_ + 1));
    const int old = position_;
    position_ = std::clamp(position, min_, MaxPosition());
    Apply();
    // Runs after Apply, so the handler finds fields and widget in agreement and may set the
    // position again.
    if (position_ != old && OnChange) OnChange(this);
}

void TScrollBar::SetPosition(int position) { SetParams(position, min_, max_); }

void TScrollBar::SetPageSize(int pageSize)
{
    pageSize_ = int(std::clamp<int64_t>(pageSize, 0, int64_t(max_) - min_ + 1));
    // A larger page can lower the top position; SetParams then moves the position and reports it.
    // In 0..100, position 100 becomes 91 with page size 10.
    SetParams(position_, min_, max_);
}

void TScrollBar::SetLargeChange(int n)
{
    largeChange_ = std::max(n, 1);
    Apply();
}

void TScrollBar::SetSmallChange(int n)
{
    smallChange_ = std::max(n, 1);
    Apply();
}

// ===== TToolButton =====

TToolButton::TToolButton(TToolBar* bar, TAction* action) : TControl(bar, new QToolButton), action_(action)
{
    auto* b = static_cast<QToolButton*>(Widget());
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QObject::connect(b, &QToolButton::clicked, [this] { Click(); });
    UpdateFromAction();
}

AnsiString TToolButton::Caption() const
{
    auto* b = static_cast<QToolButton*>(Widget());
    return b ? FromQt(b->text()) : AnsiString();
}

AnsiString TToolButton::Hint() const
{
    auto* b = static_cast<QToolButton*>(Widget());
    return b ? FromQt(b->toolTip()) : AnsiString();
}

void TToolButton::UpdateFromAction()
{
    auto* b = static_cast<QToolButton*>(Widget());
    if (!b || !action_) return;
    b->setText(ToQt(action_->Caption));
    b->setToolTip(ToQt(action_->Hint));
    SetEnabled(action_->Enabled);
    SetVisible(action_->Visible);
}

void TToolButton::Click()
{
    QWidget* w = Widget();
    // isVisibleTo asks whether the button would show if its window did, so a click also works
    // before the window is shown.
    if (!w || !w->isEnabled() || !w->isVisibleTo(w->window()) || !action_) return;
    action_->Execute();
}

// ===== TToolBar =====

TToolBar::TToolBar(TControl* parent) : TControl(parent, new QFrame)
{
    auto* layout = new QHBoxLayout(Widget());
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addStretch(1);
}

TToolBar::~TToolBar() = default;

void TToolBar::AddControl(TControl* control)
{
    auto* layout = static_cast<QHBoxLayout*>(Widget() ? Widget()->layout() : nullptr);
    if (!layout || !control || !control->Widget()) return;
    // Before the closing stretch.
    layout->insertWidget(layout->count() - 1, control->Widget());
}

TToolButton* TToolBar::AddButton(TAction* action)
{
    // The bar owns the button. Growth of the vector moves the pointers, not the buttons, so the
    // returned pointer holds for the bar's lifetime.
    buttons_.push_back(std::make_unique<TToolButton>(this, action));
    AddControl(buttons_.back().get());
    return buttons_.back().get();
}

void TToolBar::AddSeparator()
{
    auto* layout = static_cast<QHBoxLayout*>(Widget() ? Widget()->layout() : nullptr);
    if (!layout) return;
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    // Inserting into the layout gives the line the bar's widget as parent, which then deletes it.
    layout->insertWidget(layout->count() - 1, line);
}

void TToolBar::UpdateButtons()
{
    for (auto& b : buttons_) b->UpdateFromAction();
}
